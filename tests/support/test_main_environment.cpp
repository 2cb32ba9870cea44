#include "tests/support/gui_test_support.h"

// One GUI environment for the whole program: JUCE's message manager and, on a
// display, a non-fatal X error handler installed before JUCE opens it.
static testing::Environment* const guiEnvironment = testing::AddGlobalTestEnvironment(new guitest::GuiEnvironment);
