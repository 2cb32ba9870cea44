// The version a host reads from the built HOLLOWMERE.vst3 bundle agrees with
// the version the About panel shows.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/about_overlay.h"

namespace {
juce::File builtBundle() {
  // <bundle>/Contents/<arch>-linux/HOLLOWMERE.so
  return juce::File(HOLLOWMERE_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
}

TEST(AboutVersionHosted, HostSeesTheVersionTheAboutPanelShows) {
  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> types;
  format.findAllTypesForFile(types, builtBundle().getFullPathName());
  ASSERT_EQ(types.size(), 1) << builtBundle().getFullPathName();

  const auto hostVersion = types[0]->version;
  EXPECT_EQ(hostVersion, "3.2.0");
  EXPECT_EQ(hostVersion, juce::String(AboutOverlay::versionText) + ".0");
}
}  // namespace
