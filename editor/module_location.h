#pragma once

#include <juce_core/juce_core.h>

// Where the loaded module (shared library or executable) holding some code lives
// on disk. A plug-in is a library inside a host's process, so the host's
// executable is the wrong answer when the plug-in looks for files shipped beside
// itself; these functions find the module by an address inside it.

// The module file that contains `address`, or a default (empty) juce::File when
// the address belongs to no loaded module or its file cannot be determined.
juce::File getModuleFileContaining(const void* address);

// The module file that contains this code: the plug-in's own library when the
// editor runs in a host, the executable when it is linked into one statically.
juce::File getPluginModuleFile();
