#include "editor/about_overlay.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

// The panel shows the major and minor version of the plug-in the host sees.
TEST(AboutVersion, PanelShowsThePluginsMajorAndMinorVersion) {
  const juce::String pluginVersion(HOLLOWMERE_PLUGIN_VERSION_STRING);
  const auto parts = juce::StringArray::fromTokens(pluginVersion, ".", "");

  ASSERT_EQ(parts.size(), 3) << pluginVersion;
  EXPECT_EQ(pluginVersion, "3.2.0");
  EXPECT_EQ(juce::String(AboutOverlay::versionText), parts[0] + "." + parts[1]);
}
