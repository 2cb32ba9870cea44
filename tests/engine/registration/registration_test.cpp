// Links the engine and names no architecture's code: every parser must still
// be registered, which proves the linker kept each architecture's static
// registration object.
#include <gtest/gtest.h>

#include <string>

#include "engine/registry.h"

namespace {

class RegisteredAtLoad : public ::testing::TestWithParam<std::string> {};

TEST_P(RegisteredAtLoad, ParserIsPresent) {
  EXPECT_TRUE(amp::ConfigParserRegistry::instance().has(GetParam())) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Architectures, RegisteredAtLoad,
                         ::testing::Values("Linear", "LSTM", "WaveNet", "ConvNet", "SlimmableContainer"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(RegisteredAtLoad, SlimmableWavenetIsLeftToTheProcessor) {
  EXPECT_FALSE(amp::ConfigParserRegistry::instance().has("SlimmableWavenet"));
}

}  // namespace
