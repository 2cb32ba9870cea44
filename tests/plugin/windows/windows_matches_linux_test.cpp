// The Windows VST3, hosted through JUCE's VST3 hosting classes as a Windows
// DAW would, plays every profile in both pedals at 44100 and 48000 Hz like the
// Linux build of the same sources: same input samples, same parameter values,
// the Linux build's outputs read from the folder in HOLLOWMERE_LINUX_REFERENCE_DIR
// (written by hollowmere_write_hosted_reference). The two builds may pick
// different compiled kernels and use different maths libraries, so the outputs
// agree to float rounding, not bit for bit.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <sstream>

#include "hosted_reference_run.h"

namespace ref = hollowmere_hosted_reference;

namespace {

// Far above the rounding differences of two float builds, far below any
// audible or modelling difference (the outputs peak near 1).
constexpr double tolerance = 2e-5;

juce::File referenceFolder() {
  const char* folder = std::getenv("HOLLOWMERE_LINUX_REFERENCE_DIR");
  return folder != nullptr && *folder != 0 ? juce::File(juce::String::fromUTF8(folder)) : juce::File();
}

class WindowsBundle : public testing::TestWithParam<ref::Run> {};

TEST_P(WindowsBundle, PlaysLikeTheLinuxBuild) {
  const auto& run = GetParam();
  const auto folder = referenceFolder();
  ASSERT_NE(folder, juce::File()) << "HOLLOWMERE_LINUX_REFERENCE_DIR names no folder of Linux reference runs";

  std::string error;
  const auto input = ref::readAudio(folder.getChildFile(ref::inputFileName(run.rate)), error);
  ASSERT_TRUE(input.has_value()) << error;
  const auto expected = ref::readAudio(folder.getChildFile(ref::outputFileName(run)), error);
  ASSERT_TRUE(expected.has_value()) << error;
  ASSERT_EQ(input->channels, 1);
  ASSERT_EQ(expected->rate, run.rate);
  ASSERT_EQ(expected->frames(), input->frames());

  // A silent reference would match a silent plug-in.
  double energy = 0.0;
  for (float x : expected->samples) energy += static_cast<double>(x) * x;
  ASSERT_GT(std::sqrt(energy / static_cast<double>(expected->samples.size())), 1e-3) << "the Linux run is silent";

  // A fresh instance, as for the reference run.
  juce::String loadError;
  const auto plugin = ref::loadPlugin(juce::String(HOLLOWMERE_VST3_BUNDLE) + "/Contents/x86_64-win/HOLLOWMERE.vst3",
                                      run.rate, loadError);
  ASSERT_NE(plugin, nullptr) << loadError;
  EXPECT_EQ(plugin->getName(), "HOLLOWMERE");

  juce::String playError;
  const auto out = ref::play(*plugin, run, input->samples, playError);
  ASSERT_TRUE(playError.isEmpty()) << playError;
  EXPECT_EQ(out.latency, expected->latency);
  ASSERT_EQ(out.channels, expected->channels);
  ASSERT_EQ(out.samples.size(), expected->samples.size());

  double largest = 0.0;
  size_t where = 0;
  int notFinite = 0;
  for (size_t i = 0; i < out.samples.size(); ++i) {
    if (!std::isfinite(out.samples[i])) ++notFinite;
    const double d = std::fabs(static_cast<double>(out.samples[i]) - expected->samples[i]);
    if (!(d <= largest)) {
      largest = d;
      where = i;
    }
  }
  EXPECT_EQ(notFinite, 0);
  EXPECT_LE(largest, tolerance) << "at channel " << where / input->samples.size() << " frame "
                                << where % input->samples.size() << ": Windows " << out.samples[where] << ", Linux "
                                << expected->samples[where];
  std::ostringstream difference;
  difference << std::setprecision(3) << largest;
  RecordProperty("max_difference", difference.str());
}

INSTANTIATE_TEST_SUITE_P(EveryProfile, WindowsBundle, testing::ValuesIn(ref::allRuns()),
                         [](const testing::TestParamInfo<ref::Run>& info) { return ref::runName(info.param); });

}  // namespace
