// Feeds mutated copies of the shipped profiles to model building: JSON nested
// far past its limit, condition models and containers chained around and
// inside a profile, and out-of-range, fractional and huge numbers in integer
// keys (also after turning the document into another architecture). Each
// document must be built or refused with a std::exception: no crash, no stack
// overflow, no unbounded allocation, no undefined behaviour (run it under the
// sanitizers) and no hang.
//
// Builds run on a thread with a 1 MB stack, the default of a Windows thread,
// inside a forked child with a deadline. The mutations are drawn from fixed
// seeds, so a failure names a document that the same run makes again.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dsp.h"
#include "engine/model_document.h"
#include "engine/registry.h"
#include "forked_run.h"

namespace {

using nlohmann::json;

constexpr std::size_t kRecordSize = 4096;
constexpr std::size_t kBuildStackBytes = std::size_t{1} << 20;
constexpr rlim_t kChildMemoryBytes = rlim_t{8} << 30;
constexpr int kIterations = 160;
constexpr int kDeadlineMs = 120000;

std::vector<json> load_profiles() {
  const std::filesystem::path folder = std::filesystem::path(HOLLOWMERE_SOURCE_DIR) / "resources" / "models";
  std::vector<std::filesystem::path> files;
  if (std::filesystem::exists(folder))
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".amp") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<json> profiles;
  for (const auto& file : files) {
    std::ifstream stream(file);
    profiles.push_back(json::parse(stream));
  }
  return profiles;
}

template <typename T>
const T& pick(const std::vector<T>& list, std::mt19937& rng) {
  return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)];
}

bool chance(std::mt19937& rng, double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; }

// Every node of a document down to level 64 that `wanted` accepts, found
// without recursion; the elements of a "weights" list are not visited. (The
// profiles nest 6 levels; what lies deeper is a nest a mutation made.)
std::vector<json::json_pointer> nodes_where(const json& doc, const std::function<bool(const json&)>& wanted) {
  constexpr std::size_t deepest = 64;
  struct Pending {
    const json* node;
    json::json_pointer at;
    std::size_t depth;
  };
  std::vector<json::json_pointer> found;
  std::vector<Pending> pending{{&doc, json::json_pointer(), 0}};
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    if (wanted(*next.node)) found.push_back(next.at);
    if (next.depth == deepest) continue;
    if (next.node->is_object()) {
      for (auto it = next.node->begin(); it != next.node->end(); ++it)
        if (it.key() != "weights") pending.push_back({&it.value(), next.at / it.key(), next.depth + 1});
    } else if (next.node->is_array()) {
      for (std::size_t i = 0; i < next.node->size(); ++i)
        pending.push_back({&(*next.node)[i], next.at / i, next.depth + 1});
    }
  }
  return found;
}

// `levels` arrays or objects (or both, alternating) inside one another, made
// without recursion.
json nest(std::size_t levels, int kind) {
  json value = kind == 1 ? json::object() : json::array();
  for (std::size_t level = 1; level < levels; ++level) {
    const bool object = kind == 1 || (kind == 2 && level % 2 == 1);
    json outer = object ? json::object() : json::array();
    if (object)
      outer["n"] = std::move(value);
    else
      outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// Puts a deep nest anywhere: as a new key of an object, a new element of an
// array (a weight list included) or in place of a value.
void mutate_nesting(json& doc, std::mt19937& rng, std::string& log) {
  static const std::vector<std::size_t> depths = {1,   40,  200, 245, 248,  249,  250,  251,
                                                  252, 253, 254, 260, 1000, 8000, 60000};
  const std::size_t levels = pick(depths, rng);
  const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
  std::vector<json::json_pointer> places = nodes_where(doc, [](const json& node) { return node.is_structured(); });
  places.push_back(json::json_pointer("/weights"));
  const json::json_pointer at = pick(places, rng);
  json& target = doc[at];
  const int how = std::uniform_int_distribution<int>(0, 2)(rng);
  static const char* const kind_names[] = {"arrays", "objects", "mixed"};
  static const char* const how_names[] = {"beside", "into", "replacing"};
  log += std::string(" nest(") + std::to_string(levels) + " " + kind_names[kind] + " " + how_names[how] + " " +
         at.to_string() + ")";
  json value = nest(levels, kind);
  if ((how == 2 && !at.empty()) || !target.is_structured())
    target = std::move(value);
  else if (target.is_object())
    target["fuzz_" + std::to_string(target.size())] = std::move(value);
  else
    target.push_back(std::move(value));
}

// The smallest general WaveNet (8 weights) around `condition`, and a container
// of one submodel: the links of a chain. Both run at the profiles' rate.
json wavenet_around(json condition) {
  const json array = {{"input_size", 1},  {"condition_size", 1},  {"channels", 1},  {"kernel_size", 1},
                      {"dilations", {1}}, {"activation", "Tanh"}, {"head_size", 1}, {"head_bias", false}};
  json doc = {{"version", "0.5.0"},
              {"architecture", "WaveNet"},
              {"config", {{"layers", {array}}, {"head_scale", 1.0}}},
              {"weights", std::vector<float>(8, 0.25f)},
              {"sample_rate", 48000}};
  doc["config"]["condition_dsp"] = std::move(condition);
  return doc;
}

json container_around(json submodel) {
  json entry = {{"max_value", 1.0}};
  entry["model"] = std::move(submodel);
  json doc = {{"version", "0.5.0"},
              {"architecture", "SlimmableContainer"},
              {"config", {{"submodels", json::array()}}},
              {"weights", json::array()},
              {"sample_rate", 48000}};
  doc["config"]["submodels"].push_back(std::move(entry));
  return doc;
}

json linear_leaf() {
  return {{"version", "0.5.0"},
          {"architecture", "Linear"},
          {"config", {{"receptive_field", 1}, {"bias", false}}},
          {"weights", {1.0}},
          {"sample_rate", 48000}};
}

// Chains condition models and containers around the profile, or hangs a
// chain of them under the profile as its own condition model.
void mutate_chain(json& doc, std::mt19937& rng, std::string& log) {
  static const std::vector<int> lengths = {1, 2, 3, 16, 30, 31, 32, 33, 34, 40, 60, 100, 130, 500, 3000};
  const int length = pick(lengths, rng);
  const int mix = std::uniform_int_distribution<int>(0, 2)(rng);  // condition models, containers, either
  const bool around = chance(rng, 0.5);
  static const char* const mix_names[] = {"condition models", "containers", "mixed"};
  log += " chain(" + std::to_string(length) + " " + mix_names[mix] +
         (around ? " around the document)" : " as its condition model)");
  json link = around ? std::move(doc) : linear_leaf();
  for (int i = 0; i < length; ++i) {
    const bool container = mix == 1 || (mix == 2 && chance(rng, 0.5));
    link = container ? container_around(std::move(link)) : wavenet_around(std::move(link));
  }
  if (around) {
    doc = std::move(link);
  } else if (doc.contains("config") && doc["config"].is_object()) {
    doc["config"]["condition_dsp"] = std::move(link);
  }
}

// Values a document may hold where an integer belongs: beyond the int range
// (some wrap to the very value they replace), at its ends, floats it cannot
// represent, fractions and booleans.
const std::vector<json>& hostile_integers() {
  static const std::vector<json> values = {json(std::uint64_t{4294967298}),
                                           json(std::uint64_t{4294967299}),
                                           json(std::uint64_t{4294967297}),
                                           json(std::uint64_t{4294967312}),
                                           json(std::int64_t{-4294967295}),
                                           json(std::uint64_t{2147483648}),
                                           json(std::int64_t{-2147483649}),
                                           json(2147483647),
                                           json(-2147483647 - 1),
                                           json(std::numeric_limits<std::int64_t>::max()),
                                           json(std::numeric_limits<std::uint64_t>::max()),
                                           json(1e30),
                                           json(-1e30),
                                           json(1e300),
                                           json(2147483648.0),
                                           json(-2147483649.5),
                                           json(std::numeric_limits<double>::quiet_NaN()),
                                           json(std::numeric_limits<double>::infinity()),
                                           json(2.5),
                                           json(3.0),
                                           json(-0.5),
                                           json(true),
                                           json(false),
                                           json(0),
                                           json(-1),
                                           json(65536)};
  return values;
}

void mutate_integer(json& doc, std::mt19937& rng, std::string& log) {
  const std::vector<json::json_pointer> integers =
      nodes_where(doc, [](const json& node) { return node.is_number_integer() || node.is_number_unsigned(); });
  if (integers.empty()) return;
  const json::json_pointer at = pick(integers, rng);
  const json& value = pick(hostile_integers(), rng);
  log += " int(" + at.to_string() + " = " + value.dump() + ")";
  doc[at] = value;
}

// Turns the document into another architecture whose integer keys hold small
// sizes or hostile values; the profile's weight list stays.
void mutate_architecture(json& doc, std::mt19937& rng, std::string& log) {
  const auto size = [&rng](std::vector<int> usual) {
    return chance(rng, 0.5) ? json(pick(usual, rng)) : pick(hostile_integers(), rng);
  };
  json config;
  std::string architecture;
  switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
    case 0:
      architecture = "LSTM";
      config = {{"num_layers", size({0, 1, 2, 2147483647})},
                {"input_size", size({1, 2})},
                {"hidden_size", size({1, 8, 20, 100000})}};
      if (chance(rng, 0.3)) config["out_channels"] = size({1, 2});
      break;
    case 1:
      architecture = "ConvNet";
      config = {{"channels", size({1, 2, 8})},
                {"dilations", {size({1, 2}), size({1, 4, 1000000})}},
                {"batchnorm", chance(rng, 0.5)},
                {"activation", "Tanh"},
                {"groups", size({1, 2})}};
      break;
    default:
      architecture = "Linear";
      config = {{"receptive_field", size({1870, 1871, 1 << 30})}, {"bias", chance(rng, 0.5)}};
      if (chance(rng, 0.3)) config["in_channels"] = size({1, 2});
      break;
  }
  log += " architecture(" + architecture + " " + config.dump() + ")";
  doc["architecture"] = architecture;
  doc["config"] = std::move(config);
}

using Mutation = void (*)(json&, std::mt19937&, std::string&);

struct FuzzKind {
  const char* name;
  std::vector<Mutation> mutations;  // each document gets one or two of them
};

const std::vector<FuzzKind>& fuzz_kinds() {
  static const std::vector<FuzzKind> kinds = {
      {"Nesting", {mutate_nesting}},
      {"Chains", {mutate_chain}},
      {"IntegerKeys", {mutate_integer, mutate_architecture}},
      {"Mixed", {mutate_nesting, mutate_chain, mutate_integer, mutate_architecture}},
  };
  return kinds;
}

// A built model must run: one short block at its own channel counts.
void exercise(amp::DSP& model) {
  const int in = model.get_in_channels(), out = model.get_out_channels();
  if (in < 1 || out < 1 || in > 64 || out > 64) return;
  const int frames = 64;
  std::vector<std::vector<double>> inputs(in, std::vector<double>(frames)), outputs(out, std::vector<double>(frames));
  for (auto& channel : inputs)
    for (int t = 0; t < frames; ++t) channel[t] = 0.5 * std::sin(0.05 * t);
  std::vector<double*> ip(in), op(out);
  for (int c = 0; c < in; ++c) ip[c] = inputs[c].data();
  for (int c = 0; c < out; ++c) op[c] = outputs[c].data();
  model.set_max_buffer_size(frames);
  if (auto* slimmable = dynamic_cast<amp::SlimmableModel*>(&model)) slimmable->set_slim_value(0.0);
  model.process(ip.data(), op.data(), frames);
}

struct FuzzRun {
  const FuzzKind* kind;
  const fuzz_test::Record* record;  // shared with the parent: the document being built
  int result = 0;
};

// 0: every document was built or refused; 2: the mutations never built or
// never refused anything; 3: a build returned no model; 4: a build ran out
// of memory (sizes must be refused before they are allocated); 6: no profiles.
int fuzz(const FuzzKind& kind, const fuzz_test::Record& record) {
  const std::vector<json> profiles = load_profiles();
  if (profiles.empty()) return 6;
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(kind.name)));
  int built = 0, refused = 0;
  for (int i = 0; i < kIterations; ++i) {
    const std::size_t profile = static_cast<std::size_t>(i) % profiles.size();
    json doc = profiles[profile];
    std::string log = kind.name + std::string(" #") + std::to_string(i) + ", profile " + std::to_string(profile) + ":";
    const int count = std::uniform_int_distribution<int>(1, 2)(rng);
    for (int m = 0; m < count; ++m) pick(kind.mutations, rng)(doc, rng, log);
    record.write(log);
    std::unique_ptr<amp::DSP> model;
    try {
      model = amp::create_dsp(doc, std::nullopt);
    } catch (const std::bad_alloc&) {
      return 4;
    } catch (const std::exception&) {
      ++refused;
      continue;
    }
    if (!model) return 3;
    ++built;
    exercise(*model);
  }
  record.write(std::to_string(built) + " built, " + std::to_string(refused) + " refused");
  return built > 0 && refused > 0 ? 0 : 2;
}

void* fuzz_on_this_thread(void* argument) {
  auto* run = static_cast<FuzzRun*>(argument);
  run->result = fuzz(*run->kind, *run->record);
  return nullptr;
}

class HostileDocumentFuzz : public ::testing::TestWithParam<FuzzKind> {};

TEST_P(HostileDocumentFuzz, EveryDocumentIsBuiltOrRefused) {
  for (const char* name : {"WaveNet", "LSTM", "ConvNet", "Linear", "SlimmableContainer"})
    ASSERT_TRUE(amp::ConfigParserRegistry::instance().has(name)) << name;
  const auto outcome =
      fuzz_test::run_forked(kRecordSize, kChildMemoryBytes, kDeadlineMs, [&](const fuzz_test::Record& record) {
        FuzzRun run{&GetParam(), &record};
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kBuildStackBytes);
        pthread_t thread;
        if (pthread_create(&thread, &attributes, fuzz_on_this_thread, &run) != 0) return 5;
        pthread_join(thread, nullptr);
        return run.result;
      });
  const std::string& last = outcome.last;
  ASSERT_TRUE(outcome.started) << last;
  ASSERT_TRUE(outcome.finished) << "no answer within " << kDeadlineMs / 1000 << " s for document:\n" << last;
  const int status = outcome.status;
  ASSERT_TRUE(WIFEXITED(status)) << "died with signal " << WTERMSIG(status) << " on document:\n" << last;
  EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 4   ? "ran out of memory on document:\n"
                                        : WEXITSTATUS(status) == 6 ? "no profiles found "
                                                                   : "")
                                    << last;
  std::cout << GetParam().name << ": " << last << "\n";
}

INSTANTIATE_TEST_SUITE_P(Mutations, HostileDocumentFuzz, ::testing::ValuesIn(fuzz_kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
