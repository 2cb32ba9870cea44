// Reading model documents: the version gate, the top-level keys and their
// failures, metadata, and the prewarm setting of a build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/model_document.h"
#include "engine/registry.h"
#include "engine/version_support.h"

namespace {

using testing::Field;
using testing::StrEq;
using testing::Throws;
using testing::ThrowsMessage;

using nlohmann::json;

// A model that records the prewarm flag it was constructed with and whether a
// reset made inside the build prewarmed it.
class ProbeModel : public amp::DSP {
 public:
  // The constructor reads get_prewarm_on_reset() before the build has a chance to change the flag
  // on the object. flag_at_construction therefore shows which setting was in force when the model
  // was made.
  explicit ProbeModel(double rate) : amp::DSP(1, 1, rate), flag_at_construction(get_prewarm_on_reset()) {}
  // A nonzero count gives prewarm() work to do. The plain build in the prewarm test expects
  // exactly one prewarm, caused by the reset inside create().
  int prewarm_samples() override { return 1; }
  void prewarm() override { ++prewarms; }
  // Forwarding to inner makes a nested model follow every later change to the outer model's flag.
  // The prewarm test checks that both models end with the same value.
  void set_prewarm_on_reset(bool flag) override {
    amp::DSP::set_prewarm_on_reset(flag);
    if (inner) inner->set_prewarm_on_reset(flag);
  }
  bool flag_at_construction;
  // Counts calls to prewarm(). The prewarm tests use it to see whether the reset inside the build
  // prewarmed the model.
  int prewarms = 0;
  std::unique_ptr<amp::DSP> inner;
};

// "ProbeArch" takes exactly two weights. Its config may hold a nested document
// under "inner", built like a condition model or a submodel, and "fail_after"
// to throw once everything is built.
class ProbeConfig : public amp::ModelConfig {
 public:
  explicit ProbeConfig(json config_) : config(std::move(config_)) {}
  // Building runs in a fixed order: check the weight count, construct, build the nested document,
  // reset, and only then honour fail_after. That way a failing build has already made every model
  // and run the reset before it throws.
  std::unique_ptr<amp::DSP> create(std::vector<float> weights, double rate) override {
    if (weights.size() != 2) throw std::runtime_error("ProbeArch: wrong weight count");
    auto model = std::make_unique<ProbeModel>(rate);
    // The nested document goes through create_dsp with std::nullopt, so it takes whatever default
    // the enclosing build has set. The prewarm test sees this as inner.flag_at_construction being
    // false when the outer build passes false.
    if (config.contains("inner")) model->inner = amp::create_dsp(config["inner"], std::nullopt);
    // This reset is the one the prewarm tests watch. With the build's setting at false it must not
    // call prewarm(). With the default at true it calls prewarm() once.
    model->reset(48000.0, 16);
    if (config.contains("fail_after")) throw std::runtime_error("ProbeArch: asked to fail");
    return model;
  }
  json config;
};

// The initializer registers ProbeArch once, during static initialization, before any test runs.
// The stored bool exists only to force that call, and the lambda ignores the rate.
const bool probe_registered = [] {
  amp::ConfigParserRegistry::instance().register_parser(
      "ProbeArch", [](const json& config, double) { return std::make_unique<ProbeConfig>(config); });
  return true;
}();

// Produces the smallest document that builds: two weights, as ProbeArch requires, and version
// 0.7.0, which the version table rates Full.
json document(const std::string& version = "0.7.0") {
  return json{{"version", version},
              {"architecture", "ProbeArch"},
              {"config", json::object()},
              {"weights", {0.5, -0.25}},
              {"sample_rate", 48000}};
}

// Returns what() from the first exception the build throws, or an empty string when the build
// succeeds. A model that is built is discarded.
std::string build_error(const json& doc) {
  try {
    amp::create_dsp(doc, std::nullopt);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Full covers 0.5.0 through 0.7.0, and leading zeros are allowed ("00.07.00"). A 0.7 patch above
// zero is Partial. Below 0.5 or from 0.8 up is Unsupported. Any string that is not exactly three
// dot-separated numbers is also Unsupported: a missing patch, a prefix, a suffix, a leading space,
// four parts, or the empty string.
TEST(VersionGate, SupportLevels) {
  struct Case {
    const char* version;
    amp::VersionSupport level;
  };
  const Case cases[] = {
      {"0.5.0", amp::VersionSupport::Full},         {"0.6.3", amp::VersionSupport::Full},
      {"0.7.0", amp::VersionSupport::Full},         {"00.07.00", amp::VersionSupport::Full},
      {"0.5.99", amp::VersionSupport::Full},        {"0.7.1", amp::VersionSupport::Partial},
      {"0.7.12", amp::VersionSupport::Partial},     {"0.4.9", amp::VersionSupport::Unsupported},
      {"0.8.0", amp::VersionSupport::Unsupported},  {"1.0.0", amp::VersionSupport::Unsupported},
      {"0.7", amp::VersionSupport::Unsupported},    {"v0.7.0", amp::VersionSupport::Unsupported},
      {"0.7.0b", amp::VersionSupport::Unsupported}, {" 0.7.0", amp::VersionSupport::Unsupported},
      {"", amp::VersionSupport::Unsupported},       {"0.7.0.1", amp::VersionSupport::Unsupported},
  };
  amp::CoreVersionSupportChecker checker;
  // support_level returns an int, so each enum value is cast before the comparison.
  for (const auto& c : cases) EXPECT_EQ(checker.support_level(c.version), static_cast<int>(c.level)) << c.version;
}

// The document holds only a version, so a build that read config or weights first would fail with
// a different message.
TEST(VersionGate, UnsupportedVersionsFailBeforeTheRestIsRead) {
  for (const std::string version : {"0.4.9", "0.8.0", "1.0.0", "0.7", "a0.7.0", "0.7.0x", " 0.7.0"}) {
    // No config and no weights: the version must be the first thing to fail.
    const json doc{{"version", version}};
    EXPECT_EQ(build_error(doc), "Model config is an unsupported version " + version + ".") << version;
  }
}

// A component too large for an int gives std::out_of_range with the whole string in the message.
// It is not reported as an unsupported version.
TEST(VersionGate, ComponentsThatDoNotFitAnIntAreOutOfRange) {
  const std::string version = "12345678901.7.0";
  EXPECT_THAT(
      [&] {
        return amp::create_dsp(json{{"version", version}}, std::nullopt);
      },
      ThrowsMessage<std::out_of_range>("Version string out of range: " + version));
}

// parse_version raises two distinct std::invalid_argument texts: one for a non-numeric part and
// one for a negative part. Leading zeros are read as decimals, so "00.07.03" gives 0, 7 and 3.
TEST(VersionGate, ParseVersionFailures) {
  EXPECT_THAT([] { return amp::parse_version("x.1.2"); },
              ThrowsMessage<std::invalid_argument>(StrEq("Invalid version string: x.1.2")));
  EXPECT_THAT([] { return amp::parse_version("0.-1.2"); },
              ThrowsMessage<std::invalid_argument>(StrEq("Negative version component: 0.-1.2")));
  const amp::Version v = amp::parse_version("00.07.03");
  EXPECT_EQ(v.major, 0);
  EXPECT_EQ(v.minor, 7);
  EXPECT_EQ(v.patch, 3);
}

// A partially supported version writes the same warning line to stderr twice per build, and the
// model is still returned. A Full version writes nothing.
TEST(VersionGate, PartialSupportWarnsTwicePerBuild) {
  for (const std::string version : {"0.7.1", "0.7.12"}) {
    testing::internal::CaptureStderr();
    auto model = amp::create_dsp(document(version), std::nullopt);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line =
        "Model config is a partially-supported version " + version + ". Continuing with partial support.\n";
    EXPECT_EQ(err, line + line);
    EXPECT_NE(model, nullptr);
  }
  testing::internal::CaptureStderr();
  amp::create_dsp(document("0.6.3"), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Each key has its own message, and the missing-weights text is worded differently from the
// others. An empty weights list is not refused by the reader. It reaches ProbeArch, which throws
// its own count error.
TEST(ModelDocument, MissingAndMalformedKeys) {
  struct Case {
    const char* name;
    json doc;
    std::string message;
  };
  json no_weights = document();
  no_weights.erase("weights");
  json no_config = document();
  no_config.erase("config");
  json no_version = document();
  no_version.erase("version");
  json no_arch = document();
  no_arch.erase("architecture");
  json empty_weights = document();
  empty_weights["weights"] = json::array();
  json unknown_arch = document();
  unknown_arch["architecture"] = "Nope";
  const Case cases[] = {
      {"no weights", no_weights, "Corrupted model file is missing weights."},
      {"no config", no_config, "Model document has no \"config\" key"},
      {"no version", no_version, "Model document has no \"version\" key"},
      {"no architecture", no_arch, "Model document has no \"architecture\" key"},
      {"empty weights", empty_weights, "ProbeArch: wrong weight count"},
      {"unknown architecture", unknown_arch, "No config parser registered for architecture: Nope"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_error(c.doc), c.message) << c.name;
}

// Wrong JSON types come out as the library's own json::type_error. Id 305 is operator[] with a
// string key on the top-level array; id 302 is every failed value conversion, including a string
// loudness in metadata.
TEST(ModelDocument, LibraryTypeErrorsPassThrough) {
  struct Case {
    const char* name;
    json doc;
    int id;
  };
  auto with = [](const char* key, json value) {
    json doc = document();
    doc[key] = std::move(value);
    return doc;
  };
  json bad_metadata = document();
  bad_metadata["metadata"] = {{"loudness", "loud"}};
  const Case cases[] = {
      {"top level is an array", json::array({1, 2}), 305},
      {"version is a number", with("version", 7), 302},
      {"weights is an object", with("weights", json::object()), 302},
      {"a weight is a string", with("weights", {0.5, "x"}), 302},
      {"a weight is a boolean", with("weights", {0.5, true}), 302},
      {"a weight is null", with("weights", {0.5, nullptr}), 302},
      {"architecture is a number", with("architecture", 3), 302},
      {"sample rate is null", with("sample_rate", nullptr), 302},
      {"sample rate is a string", with("sample_rate", "48k"), 302},
      {"sample rate is a boolean", with("sample_rate", true), 302},
      {"loudness is a string", bad_metadata, 302},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { return amp::create_dsp(c.doc, std::nullopt); },
                Throws<json::type_error>(Field(&json::type_error::id, c.id)))
        << c.name;
  }
}

// An absent sample_rate reads as -1.0, and a fractional rate is kept exactly (44100.5).
TEST(ModelDocument, SampleRate) {
  EXPECT_EQ(amp::create_dsp(document(), std::nullopt)->get_expected_sample_rate(), 48000.0);
  json doc = document();
  doc.erase("sample_rate");
  EXPECT_EQ(amp::create_dsp(doc, std::nullopt)->get_expected_sample_rate(), -1.0);
  doc["sample_rate"] = 44100.5;
  EXPECT_EQ(amp::create_dsp(doc, std::nullopt)->get_expected_sample_rate(), 44100.5);
}

// A metadata value that is not an object (a string or an array) is ignored without error. A null
// loudness counts as absent, and gain does not set either level flag.
TEST(ModelDocument, Metadata) {
  struct Case {
    const char* name;
    json metadata;  // null: key absent
    bool loudness;
    double loudness_value;
    bool input;
    bool output;
  };
  const Case cases[] = {
      {"absent", json(), false, 0, false, false},
      {"a string", "loud", false, 0, false, false},
      {"an array", json::array({1, 2}), false, 0, false, false},
      {"null loudness", {{"loudness", nullptr}}, false, 0, false, false},
      {"loudness and gain", {{"loudness", -14.6}, {"gain", 0.28}}, true, -14.6, false, false},
      {"levels", {{"input_level_dbu", 12.3}, {"output_level_dbu", -2}}, false, 0, true, true},
  };
  for (const auto& c : cases) {
    json doc = document();
    if (!c.metadata.is_null()) doc["metadata"] = c.metadata;
    auto model = amp::create_dsp(doc, std::nullopt);
    EXPECT_EQ(model->has_loudness(), c.loudness) << c.name;
    if (c.loudness) {
      EXPECT_EQ(model->get_loudness(), c.loudness_value);
    }
    EXPECT_EQ(model->has_input_level(), c.input) << c.name;
    EXPECT_EQ(model->has_output_level(), c.output) << c.name;
  }
  json doc = document();
  doc["metadata"] = {{"input_level_dbu", 12.3}};
  // The input level goes through a float, so 12.3 comes back as 12.3f widened to double, not as
  // the double 12.3.
  EXPECT_EQ(amp::create_dsp(doc, std::nullopt)->get_input_level(), static_cast<double>(12.3f));
}

// The architecture "Nope" alone would raise the registry's runtime_error. Getting a type_error
// instead shows that metadata is read before the architecture lookup.
TEST(ModelDocument, MetadataIsReadBeforeTheArchitectureIsLookedUp) {
  json doc = document();
  doc["architecture"] = "Nope";
  doc["metadata"] = {{"output_level_dbu", "x"}};
  EXPECT_THROW(amp::create_dsp(doc, std::nullopt), json::type_error);
}

TEST(ModelDocument, WeightsReachTheArchitectureAsFloats) {
  // The integer 2 and the doubles are all converted to float in document order.
  const std::vector<float> weights = amp::read_weights(json{{"weights", {0.1, 2, -3.5e-3}}});
  EXPECT_EQ(weights, (std::vector<float>{0.1f, 2.0f, -3.5e-3f}));
}

// Passing false covers every model made in this build, including the nested one. Both are
// constructed with false and the reset inside create() does not prewarm. Afterwards both models,
// and the process default, are back at true.
TEST(PrewarmSetting, AppliesToEveryModelOfTheBuildAndIsRestoredAfterwards) {
  json doc = document();
  doc["config"]["inner"] = document();
  ASSERT_TRUE(amp::get_default_prewarm_on_reset());
  auto model = amp::create_dsp(doc, false);
  auto& probe = dynamic_cast<ProbeModel&>(*model);
  auto& inner = dynamic_cast<ProbeModel&>(*probe.inner);
  EXPECT_FALSE(probe.flag_at_construction);
  EXPECT_FALSE(inner.flag_at_construction);
  EXPECT_EQ(probe.prewarms, 0);  // the reset inside the build did not prewarm
  EXPECT_EQ(inner.prewarms, 0);
  EXPECT_TRUE(probe.get_prewarm_on_reset());  // leaves with the thread's default
  EXPECT_TRUE(inner.get_prewarm_on_reset());
  EXPECT_TRUE(amp::get_default_prewarm_on_reset());

  // With std::nullopt the default true applies. The model is constructed with true and the reset
  // inside create() prewarms it once.
  auto plain = amp::create_dsp(document(), std::nullopt);
  EXPECT_TRUE(dynamic_cast<ProbeModel&>(*plain).flag_at_construction);
  EXPECT_EQ(dynamic_cast<ProbeModel&>(*plain).prewarms, 1);
}

TEST(PrewarmSetting, IsRestoredWhenTheBuildThrows) {
  json doc = document();
  doc["config"]["fail_after"] = true;
  EXPECT_THROW(amp::create_dsp(doc, false), std::runtime_error);
  EXPECT_TRUE(amp::get_default_prewarm_on_reset());

  // exchange_default_prewarm_on_reset sets the default to false and returns the previous value.
  // The test restores that value at its end so later tests see the original default.
  const bool saved = amp::exchange_default_prewarm_on_reset(false);
  EXPECT_THROW(amp::create_dsp(doc, true), std::runtime_error);
  EXPECT_FALSE(amp::get_default_prewarm_on_reset());
  // A successful build passed true makes the model under true, yet the model leaves with the
  // default, now false.
  auto model = amp::create_dsp(document(), true);
  EXPECT_TRUE(dynamic_cast<ProbeModel&>(*model).flag_at_construction);
  EXPECT_FALSE(model->get_prewarm_on_reset());
  amp::restore_default_prewarm_on_reset(saved);
}

}  // namespace
