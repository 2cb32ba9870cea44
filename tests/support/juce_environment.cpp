/*
 * Sets up JUCE for a gtest program. SetUp installs a non-fatal X error handler when the options
 * ask for a desktop and a display is named, then starts JUCE's GUI runtime, which TearDown
 * destroys. The handler has to be in place before the runtime starts. On other platforms the
 * handler step does nothing.
 */
#include "juce_environment.h"

#include <cstdlib>

#include <juce_events/juce_events.h>

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace test_support {
namespace {
#if defined(__linux__)
// Returning 0 lets Xlib carry on instead of exiting.
int ignoreXError(void*, void*) { return 0; }

// JUCE loads libX11 at run time, so its error handler is reached the same way.
void installNonFatalXErrorHandler() {
  using Handler = int (*)(void*, void*);
  using SetHandler = Handler (*)(Handler);

  auto* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);

  // Without the library nothing is installed, and Xlib's default handler stays.
  if (library == nullptr) return;

  if (auto* setHandler = reinterpret_cast<SetHandler>(dlsym(library, "XSetErrorHandler"))) setHandler(&ignoreXError);
}
#else
void installNonFatalXErrorHandler() {}
#endif
}  // namespace

JuceEnvironment::JuceEnvironment(Options environmentOptions) : options(environmentOptions) {}

JuceEnvironment::~JuceEnvironment() = default;

void JuceEnvironment::SetUp() {
  if (options.desktop && hasDisplay()) installNonFatalXErrorHandler();

  initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

void JuceEnvironment::TearDown() { initialiser.reset(); }

bool hasDisplay() {
  const char* display = std::getenv("DISPLAY");
  // A set but empty DISPLAY counts as no display, the same as an unset one.
  return display != nullptr && *display != '\0';
}

}  // namespace test_support
