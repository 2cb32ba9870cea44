#pragma once

// A GoogleTest environment for tests that put JUCE windows on a desktop. Under a
// bare virtual X server JUCE's window creation sets off a harmless X protocol
// error, which Xlib's default handler would turn into an exit; a non-fatal
// handler is installed before JUCE opens the display. JUCE itself loads libX11
// at run time, so the handler is reached the same way.

#include <cstdlib>
#include <memory>

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

inline bool hasDisplay() {
  const auto* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

class DesktopEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (hasDisplay()) installNonFatalXErrorHandler();

    initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
  }

  void TearDown() override { initialiser.reset(); }

 private:
  static int ignoreXError(void*, void*) { return 0; }

  static void installNonFatalXErrorHandler() {
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);

    auto* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);

    if (library == nullptr) return;

    if (auto* setHandler = reinterpret_cast<SetHandler>(dlsym(library, "XSetErrorHandler"))) setHandler(&ignoreXError);
  }

  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

// Skips a test that needs a window when no X display is available.
#define SKIP_WITHOUT_DISPLAY()                                                    \
  do {                                                                            \
    if (!hasDisplay()) GTEST_SKIP() << "needs an X display (run under xvfb-run)"; \
  } while (false)
