// The processor takes mono to mono and stereo to stereo and refuses every other
// layout, so a host never hands it channels the chain would leave unprocessed.
#include <gtest/gtest.h>

#include "tests/support/bus_layout_cases.h"
#include "tests/support/processor_fixture.h"

namespace {

using processor_fixture::makeProcessor;

using bus_layout_cases::LayoutCase;

class BusLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(BusLayouts, ProcessorAcceptsExactlyMonoAndStereoPairs) {
  const auto& c = GetParam();
  auto processor = makeProcessor();
  const auto layout = bus_layout_cases::toLayout(c);
  EXPECT_EQ(processor->checkBusesLayoutSupported(layout), c.supported);

  // Applying the layout succeeds exactly when it is supported; a refused one
  // leaves the stereo default in place.
  EXPECT_EQ(processor->setBusesLayout(layout), c.supported);
  const auto& expected =
      c.supported ? c : LayoutCase{"", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true};
  EXPECT_EQ(processor->getChannelLayoutOfBus(true, 0), expected.input);
  EXPECT_EQ(processor->getChannelLayoutOfBus(false, 0), expected.output);
}

INSTANTIATE_TEST_SUITE_P(Named, BusLayouts, testing::ValuesIn(bus_layout_cases::namedLayouts()),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Unusual, BusLayouts, testing::ValuesIn(bus_layout_cases::unusualLayouts()),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(BusLayouts, ALayoutWithASecondBusIsRefused) {
  auto processor = makeProcessor();
  juce::AudioProcessor::BusesLayout layout;
  layout.inputBuses.add(juce::AudioChannelSet::stereo());
  layout.inputBuses.add(juce::AudioChannelSet::stereo());
  layout.outputBuses.add(juce::AudioChannelSet::stereo());
  EXPECT_FALSE(processor->isBusesLayoutSupported(layout));
}

}  // namespace
