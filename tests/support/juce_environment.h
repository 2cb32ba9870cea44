#pragma once

// JUCE for a whole test program: the message manager that parameters, timers,
// editors and hosted plug-ins expect, started before the first test and shut
// down after the last (which also clears JUCE's singletons). A program gets
// it through hollowmere_add_tests(... JUCE_ENVIRONMENT headless|desktop).

#include <memory>

#include <gtest/gtest.h>

namespace juce {
class ScopedJuceInitialiser_GUI;
}

namespace test_support {

class JuceEnvironment : public testing::Environment {
 public:
  struct Options {
    // The program puts windows on an X display. Under a bare virtual X server
    // JUCE's window creation sets off a harmless X protocol error, which
    // Xlib's default handler would turn into an exit, so a non-fatal handler
    // is installed before JUCE opens the display.
    bool desktop = false;
  };

  explicit JuceEnvironment(Options options);
  ~JuceEnvironment() override;

  void SetUp() override;
  void TearDown() override;

 private:
  Options options;
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

// True when an X display is named in the environment.
bool hasDisplay();

}  // namespace test_support

// Skips a test that needs a window when no X display is available.
#define SKIP_WITHOUT_DISPLAY()                                                                  \
  do {                                                                                          \
    if (!test_support::hasDisplay()) GTEST_SKIP() << "needs an X display (run under xvfb-run)"; \
  } while (false)
