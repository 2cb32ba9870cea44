// Feeds thousands of mutated model documents of every architecture to model
// building. Each must either be refused with an exception or give a model
// that processes audio; nothing may crash (run it under the sanitizers).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dsp.h"
#include "engine/model_document.h"
#include "engine/registry.h"
#include "forked_run.h"

#if defined(__SANITIZE_ADDRESS__)
// Stops a child whose document slipped past the size checks before it
// exhausts a shared machine.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=2048:hard_rss_limit_mb=4096"; }
#endif

namespace {

using nlohmann::json;

// Mutates valid model documents of each architecture family and checks that model building either
// throws or returns a model that can process audio. seeds() supplies valid starting documents,
// mutate() applies one to three random edits drawn from interesting_values(), and fuzz_family()
// builds each result with amp::create_dsp and drives any model through exercise(). Everything runs
// in a child forked by fuzz_test::run_forked. Each document is written to the shared record before
// it is built, so after a crash, a timeout or a nonzero exit code the parent can print the last
// document. The generator is seeded from the family name, so a family replays the same sequence
// each run of a given build.
constexpr size_t kRecordSize = 1 << 16;
// Memory limit for the child, 8 << 30 bytes (8 GiB), passed to run_forked.
constexpr rlim_t kChildMemoryBytes = rlim_t{8} << 30;

// Deterministic, nonzero weights bounded by 0.3 in magnitude, so each seed carries exactly the
// weight count its config needs.
std::vector<float> ramp(size_t count) {
  std::vector<float> w(count);
  for (size_t i = 0; i < count; ++i) w[i] = 0.3f * std::sin(0.7f * static_cast<float>(i));
  return w;
}

// Wraps one architecture's config and a weight count in the full top-level layout. For a seed to
// build, the count must match what that architecture expects.
json document(const std::string& architecture, const json& config, size_t weights) {
  return {{"version", "0.5.0"},
          {"architecture", architecture},
          {"config", config},
          {"weights", ramp(weights)},
          {"sample_rate", 48000}};
}

// Submodel thresholds are evenly spaced up to 1, so three models get max_value 1/3, 2/3 and 1. The
// container itself carries no weights.
json container(const std::vector<json>& models) {
  json list = json::array();
  for (size_t i = 0; i < models.size(); ++i)
    list.push_back({{"max_value", (i + 1.0) / static_cast<double>(models.size())}, {"model", models[i]}});
  return {{"version", "0.5.0"},
          {"architecture", "SlimmableContainer"},
          {"config", {{"submodels", list}}},
          {"weights", json::array()},
          {"sample_rate", 48000}};
}

// Valid documents of one architecture family; the mutations start here.
std::vector<json> seeds(const std::string& family) {
  // One layer with hidden size 3 needs 4*3*4 + 18 + 4 = 70 weights.
  const json lstm = document("LSTM", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 3}}, 4 * 3 * 4 + 18 + 4);
  // Five taps plus one bias weight gives 6.
  const json linear = document("Linear", {{"receptive_field", 5}, {"bias", true}}, 6);
  // Two dilations with batchnorm needs 13 + 17 + 3 = 33 weights.
  const json convnet =
      document("ConvNet", {{"channels", 2}, {"dilations", {1, 2}}, {"batchnorm", true}, {"activation", "Tanh"}},
               (4 + 9) + (8 + 9) + 3);
  // A single layer-array config, used below as the only entry of "layers".
  const json wavenet_array = {{"input_size", 1},  {"condition_size", 1}, {"channels", 2},
                              {"kernel_size", 2}, {"dilations", {1, 2}}, {"activation", "Tanh"},
                              {"gated", false},   {"head_size", 1},      {"head_bias", false}};
  // With no head, 41 weights in total.
  const json wavenet =
      document("WaveNet", {{"layers", json::array({wavenet_array})}, {"head", nullptr}, {"head_scale", 0.02}}, 41);
  // The second LSTM seed has two layers and two input and output channels: (32 + 12) * 2 + 6 = 94
  // weights.
  if (family == "LSTM")
    return {
        lstm,
        document("LSTM",
                 {{"num_layers", 2}, {"input_size", 2}, {"hidden_size", 2}, {"in_channels", 2}, {"out_channels", 2}},
                 (4 * 2 * 4 + 12) + (4 * 2 * 4 + 12) + 2 * 3)};
  // With 300 taps and no bias the weight count equals the tap count; "fft" forces the partitioned
  // path.
  if (family == "Linear")
    return {linear, document("Linear", {{"receptive_field", 300}, {"bias", false}, {"implementation", "fft"}}, 300)};
  // The second ConvNet seed adds groups, extra channels and PReLU with one slope per dilation: 12
  // + 20 + 10 = 42 weights.
  if (family == "ConvNet")
    return {convnet, document("ConvNet",
                              {{"channels", 4},
                               {"dilations", {1, 3}},
                               {"batchnorm", false},
                               {"activation", {{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2}}}},
                               {"groups", 2},
                               {"in_channels", 2},
                               {"out_channels", 2}},
                              (8 + 4) + (16 + 4) + 10)};
  // A container over three different families, so mutations can reach nested submodel documents.
  if (family == "SlimmableContainer") return {container({lstm, linear, convnet})};
  // The container seed nests a WaveNet inside SlimmableContainer, so WaveNet parsing is also
  // reached through the container.
  if (family == "WaveNet") return {wavenet, container({wavenet, linear})};
  // Any other family name gets an empty list.
  return {};
}

// Boundary and wrong-type replacements: 0 and ±1, the 32-bit signed limits, 2^32, huge and
// fractional doubles, booleans, null, strings, and empty or small arrays and objects. The list is
// built once on first use.
const std::vector<json>& interesting_values() {
  static const std::vector<json> values = {0,
                                           1,
                                           -1,
                                           2,
                                           3,
                                           7,
                                           64,
                                           1000,
                                           65536,
                                           2147483647,
                                           -2147483648LL,
                                           4294967296LL,
                                           1e12,
                                           0.5,
                                           -2.5,
                                           1e300,
                                           true,
                                           false,
                                           nullptr,
                                           "x",
                                           "Tanh",
                                           "fft",
                                           json::array(),
                                           json::object(),
                                           json::array({1, 2}),
                                           json::array({-1}),
                                           json{{"type", "LeakyReLU"}}};
  return values;
}

// The same five names the test suite is instantiated with; case 5 of mutate() draws from this
// list.
const std::vector<std::string>& architectures() {
  static const std::vector<std::string> names = {"LSTM", "Linear", "ConvNet", "SlimmableContainer", "WaveNet"};
  return names;
}

// Every node of the document; a weight list counts as one node.
void collect(const json& node, const json::json_pointer& at, std::vector<json::json_pointer>& out) {
  // The current node is recorded before its children, so the root is always entry 0, which
  // mutate() never picks.
  out.push_back(at);
  if (node.is_object()) {
    // A weight list is not descended into, so thousands of float leaves cannot crowd out the
    // config keys. The list itself can still be picked as one node.
    for (auto it = node.begin(); it != node.end(); ++it)
      if (it.key() != "weights")
        collect(it.value(), at / it.key(), out);
      else
        out.push_back(at / it.key());
  } else if (node.is_array()) {
    // Array elements are addressed by index.
    for (size_t i = 0; i < node.size(); ++i) collect(node[i], at / i, out);
  }
}

// Picks one non-root node and applies one of seven edits. Cases 0 and 1 both replace the node with
// an interesting value, so replacement is drawn twice as often as any other edit.
void mutate(json& doc, std::mt19937& rng) {
  std::vector<json::json_pointer> nodes;
  collect(doc, json::json_pointer(), nodes);
  // The draw starts at 1 so the root is never replaced.
  const json::json_pointer target = nodes[std::uniform_int_distribution<size_t>(1, nodes.size() - 1)(rng)];
  // The pointer was just collected, so this refers to an existing node.
  json& node = doc[target];
  const auto& values = interesting_values();
  switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
    case 0:
    case 1:
      node = values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng)];
      break;
    case 2: {  // remove the node from its parent
      // A member of an object is erased by key. An element of an array is not erased at its own
      // index: the array loses its last element instead.
      json& parent = doc[target.parent_pointer()];
      if (parent.is_object())
        parent.erase(target.back());
      else if (parent.is_array() && !parent.empty())
        parent.erase(parent.size() - 1);
      break;
    }
    case 3:  // grow or shrink a number, or an array
      // Integers move by -3 to +3, and a shift of 0 leaves them unchanged. Arrays shrink by one or
      // grow by duplicating their last element, and an empty array gains a 1. Floats, strings and
      // other types are left alone by this case.
      if (node.is_number_integer())
        node = node.get<long long>() + std::uniform_int_distribution<int>(-3, 3)(rng);
      else if (node.is_array() && !node.empty() && std::uniform_int_distribution<int>(0, 1)(rng))
        node.erase(node.size() - 1);
      else if (node.is_array())
        node.push_back(node.empty() ? json(1) : node.back());
      break;
    case 4:
      // Replaces a random element of a non-empty array, or the node itself otherwise.
      if (node.is_array() && !node.empty())
        node[std::uniform_int_distribution<size_t>(0, node.size() - 1)(rng)] =
            values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng)];
      else
        node = values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng)];
      break;
    case 5:
      // Ignores the picked node and switches the architecture, so a config meets a parser it was
      // not written for.
      doc["architecture"] = architectures()[std::uniform_int_distribution<size_t>(0, architectures().size() - 1)(rng)];
      break;
    default:
      // Case 6 puts an interesting value into the top-level sample rate instead of the picked
      // node.
      doc["sample_rate"] = values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng)];
      break;
  }
}

// A built model must run: a few blocks, some longer than announced, some in
// place, with size changes between them.
void exercise(amp::DSP& model, std::mt19937& rng) {
  // A failed ASSERT here returns from exercise only.
  const int in = model.get_in_channels(), out = model.get_out_channels();
  ASSERT_GE(in, 1);
  ASSERT_GE(out, 1);
  // Skips running models with more than 64 channels on either side, while still counting them as
  // built.
  if (in > 64 || out > 64) return;  // legal, but not worth the time here
  const int frames = 300;
  // 300 frames per channel, more than the largest announced buffer size of 128, so some blocks
  // exceed the announced maximum.
  std::vector<std::vector<double>> inputs(in, std::vector<double>(frames)), outputs(out, std::vector<double>(frames));
  std::uniform_real_distribution<double> sample(-1.0, 1.0);
  for (auto& channel : inputs)
    for (auto& v : channel) v = sample(rng);
  std::vector<double*> ip(in), op(out);
  // reset is called, with sample rate 48000 and a random maximum of 1 to 128 frames, only when
  // prewarm_samples is at most 4096. Otherwise only the maximum buffer size is announced.
  if (model.prewarm_samples() <= 4096)
    model.reset(48000.0, std::uniform_int_distribution<int>(1, 128)(rng));
  else
    model.set_max_buffer_size(std::uniform_int_distribution<int>(1, 128)(rng));
  // For slimmable models the slim value is redrawn each round, so sizes can change between blocks.
  auto* slimmable = dynamic_cast<amp::SlimmableModel*>(&model);
  for (int round = 0; round < 3; ++round) {
    if (slimmable) slimmable->set_slim_value(std::uniform_real_distribution<double>(0.0, 1.0)(rng));
    // Block lengths span 0 to 300 frames, and 0 frames is included.
    const int n = std::uniform_int_distribution<int>(0, frames)(rng);
    // In-place processing is possible only when the input and output channel counts match; the
    // output pointers then alias the inputs.
    const bool in_place = in == out && std::uniform_int_distribution<int>(0, 1)(rng);
    for (int c = 0; c < in; ++c) ip[c] = inputs[c].data();
    for (int c = 0; c < out; ++c) op[c] = in_place ? inputs[c].data() : outputs[c].data();
    model.process(ip.data(), op.data(), n);
  }
}

// Runs one family's mutations and returns an exit code: 0 when every
// document was refused or ran, 2 when the mutations were too weak or too
// strong to exercise both outcomes. A crash or a sanitizer report ends the
// process; the record then holds the document that caused it.
int fuzz_family(const std::string& family, const fuzz_test::Record& record, int iterations) {
  // Returns 0, 2, 3 (a null model without an exception) or 4 (bad_alloc).
  const std::vector<json> corpus = seeds(family);
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(family)));
  int built = 0, refused = 0;
  // Seeds are built outside any try block. The record is written first, so a seed that fails to
  // build is still reported with its document.
  for (const json& seed : corpus) {
    record.write(seed.dump());
    auto model = amp::create_dsp(seed, std::nullopt);  // the seeds themselves are valid
    exercise(*model, rng);
  }
  for (int i = 0; i < iterations; ++i) {
    // Cycles through the seeds in turn, and each iteration mutates a fresh copy.
    json doc = corpus[static_cast<size_t>(i) % corpus.size()];
    const int mutations = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int m = 0; m < mutations; ++m) mutate(doc, rng);
    // Written before building, so a crash inside create_dsp leaves this document in the record.
    record.write(doc.dump());
    std::unique_ptr<amp::DSP> model;
    try {
      // Values 0 and 1 pass false and true, and 2 passes nullopt, so all three values of the
      // optional flag are used.
      const int setting = std::uniform_int_distribution<int>(0, 2)(rng);
      model = amp::create_dsp(doc, setting == 2 ? std::nullopt : std::optional<bool>(setting == 1));
    } catch (const std::bad_alloc&) {
      return 4;  // sizes must be checked before anything is allocated
    } catch (const std::exception&) {
      ++refused;
      continue;
    }
    if (!model) return 3;
    ++built;
    exercise(*model, rng);
  }
  // Written last, so on success the parent's `last` is this summary, which it prints.
  record.write(std::to_string(built) + " built, " + std::to_string(refused) + " refused");
  // With 1000 iterations both counts must exceed 50.
  return built > iterations / 20 && refused > iterations / 20 ? 0 : 2;
}

// Each family runs in a child process with a deadline, so that a crash or a
// hang in one architecture is reported with the document that caused it
// instead of taking the test runner down.
class ModelDocumentFuzz : public ::testing::TestWithParam<std::string> {};

// The child runs 1000 mutated documents with a 64 KiB record, 8 GiB of memory and a deadline of
// 60000 ms.
TEST_P(ModelDocumentFuzz, EveryMutatedDocumentIsRefusedOrRuns) {
  const std::string family = GetParam();
  // Families absent from the registry are skipped rather than failed.
  if (!amp::ConfigParserRegistry::instance().has(family)) GTEST_SKIP() << family << " is not registered";
  const auto outcome =
      fuzz_test::run_forked(kRecordSize, kChildMemoryBytes, 60000,
                            [&](const fuzz_test::Record& record) { return fuzz_family(family, record, 1000); });
  const std::string& last = outcome.last;
  ASSERT_TRUE(outcome.started) << last;
  ASSERT_TRUE(outcome.finished) << family << ": no answer within 60 s for document:\n" << last;
  const int status = outcome.status;
  // A child that did not exit normally was killed by a signal, such as a sanitizer abort or a
  // crash.
  ASSERT_TRUE(WIFEXITED(status)) << family << ": died with signal " << WTERMSIG(status) << " on document:\n" << last;
  // Exit code 4 gets its own out-of-memory message. Codes 2 and 3 show only the last record.
  EXPECT_EQ(WEXITSTATUS(status), 0) << family
                                    << (WEXITSTATUS(status) == 4 ? ": ran out of memory on document:\n" : ": ") << last;
  std::cout << family << ": " << last << "\n";
}

// Each test is named after its family.
INSTANTIATE_TEST_SUITE_P(Architectures, ModelDocumentFuzz,
                         ::testing::Values("LSTM", "Linear", "ConvNet", "SlimmableContainer", "WaveNet"),
                         [](const auto& info) { return info.param; });

}  // namespace
