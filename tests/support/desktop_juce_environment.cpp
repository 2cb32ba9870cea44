// JUCE for a test program that puts windows on the X display.
#include "juce_environment.h"

static testing::Environment* const juceEnvironment =
    testing::AddGlobalTestEnvironment(new test_support::JuceEnvironment({.desktop = true}));
