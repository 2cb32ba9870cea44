/*
 * Tests the process-wide config parser registry. EmptyConfig stores a tag, so a test can tell
 * which registered parser produced a config. Registering a name a second time throws and keeps the
 * first parser. Lookups match the name exactly as passed. An exception thrown inside a parser
 * reaches the caller unchanged. The registry is one shared instance for the whole test binary, so
 * each test registers under its own architecture name to avoid the duplicate-name failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/registry.h"

namespace {

using testing::Field;
using testing::StrEq;
using testing::Throws;
using testing::ThrowsMessage;

// Builds a bare DSP with no weights. The tag is the only thing that identifies which parser ran.
class EmptyConfig : public amp::ModelConfig {
 public:
  explicit EmptyConfig(int tag_) : tag(tag_) {}
  std::unique_ptr<amp::DSP> create(std::vector<float>, double rate) override {
    return std::make_unique<amp::DSP>(1, 1, rate);
  }
  int tag;
};

amp::ConfigParser parser_with_tag(int tag) {
  return [tag](const nlohmann::json&, double) { return std::make_unique<EmptyConfig>(tag); };
}

// Parses with an empty config object and rate 48000, then casts to a reference. A config of
// another type makes the cast throw std::bad_cast.
int tag_of(const std::string& name) {
  auto config = amp::ConfigParserRegistry::instance().parse(name, nlohmann::json::object(), 48000.0);
  return dynamic_cast<EmptyConfig&>(*config).tag;
}

// The second registration throws, and a parse afterwards still returns tag 1, showing the first
// parser was kept.
TEST(ParserRegistry, SecondRegistrationFailsAndKeepsTheFirst) {
  auto& registry = amp::ConfigParserRegistry::instance();
  registry.register_parser("RegistryTestArch", parser_with_tag(1));
  EXPECT_THAT([&] { registry.register_parser("RegistryTestArch", parser_with_tag(2)); },
              ThrowsMessage<std::runtime_error>(StrEq("Config parser already registered for: RegistryTestArch")));
  EXPECT_EQ(tag_of("RegistryTestArch"), 1);
}

// A change of case, a trailing space, the empty string and an unregistered name all fail, and each
// message carries the name exactly as passed. The correct name still resolves afterwards.
TEST(ParserRegistry, UnknownNamesAreReportedExactlyAsPassed) {
  amp::ConfigParserRegistry::instance().register_parser("CaseTestArch", parser_with_tag(3));
  for (const std::string name : {"casetestarch", "CASETESTARCH", "CaseTestArch ", "", "NoSuchThing"}) {
    EXPECT_THAT([&] { return tag_of(name); },
                ThrowsMessage<std::runtime_error>("No config parser registered for architecture: " + name))
        << name;
  }
  EXPECT_EQ(tag_of("CaseTestArch"), 3);
}

// The parser calls at() on a key that is not there. The resulting json::out_of_range, id 403,
// reaches the caller of parse unchanged.
TEST(ParserRegistry, ParserExceptionsPassThrough) {
  amp::ConfigParserRegistry::instance().register_parser(
      "ThrowingArch", [](const nlohmann::json& config, double) -> std::unique_ptr<amp::ModelConfig> {
        return std::make_unique<EmptyConfig>(config.at("missing").get<int>());
      });
  EXPECT_THAT(
      [] { return amp::ConfigParserRegistry::instance().parse("ThrowingArch", nlohmann::json::object(), 48000.0); },
      Throws<nlohmann::json::out_of_range>(Field(&nlohmann::json::out_of_range::id, 403)));
}

}  // namespace
