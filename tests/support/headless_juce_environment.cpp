// JUCE for a test program that opens no windows.
#include "juce_environment.h"

static testing::Environment* const juceEnvironment =
    testing::AddGlobalTestEnvironment(new test_support::JuceEnvironment({.desktop = false}));
