// Copying one fast WaveNet's running state into another of the same document
// and settings. A model that received a copy must go on exactly as a model
// that ran the source's input all along: every block after the copy is
// compared, bit for bit, with such an independent run. A copy that cannot be
// made is refused and leaves its target as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model_document.h"
#include "engine/wavenet/a2_fast_kernel_set.h"
#include "engine/wavenet/a2_fast_shape.h"
#include "engine/wavenet/wavenet_config.h"
#include "tests/support/a2_fixture.h"

namespace {

using amp::wavenet::a2_fast::KernelSet;

constexpr double kRate = 48000.0;

std::unique_ptr<amp::DSP> make_fast_model(int channels, const std::vector<float>& weights) {
  auto config = amp::wavenet::a2_fast::create_a2_fast_config(a2_test::a2_config(channels), kRate);
  return config->create(weights, kRate);
}

// Runs one block through a model and returns its output.
std::vector<double> process_block(amp::DSP& model, const double* input, int frames) {
  std::vector<double> in(input, input + frames);
  std::vector<double> out(static_cast<std::size_t>(frames), 0.0);
  double* in_ptr = in.data();
  double* out_ptr = out.data();
  model.process(&in_ptr, &out_ptr, frames);
  return out;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

// Block sizes cycled from `sizes`, `count` blocks, and where each block starts.
struct Schedule {
  std::vector<int> sizes;
  std::vector<std::size_t> starts;
  std::size_t frames = 0;

  Schedule(const std::vector<int>& cycle, int count) {
    for (int b = 0; b < count; ++b) {
      sizes.push_back(cycle[static_cast<std::size_t>(b) % cycle.size()]);
      starts.push_back(frames);
      frames += static_cast<std::size_t>(sizes.back());
    }
  }
};

// The life of two models, the source and the target, against a reference
// that runs the source's signal from start to end and is never copied into:
//   blocks [0, first_copy): the source runs the signal; the target runs
//     another signal, or sits idle;
//   first_copy: the target copies the source;
//   [first_copy, parting): both run the signal;
//   [parting, second_copy): the source runs on, the target runs other input
//     (or sits idle) again;
//   second_copy: the target copies the source again;
//   [second_copy, blocks): both run the signal; at the first of these blocks
//     the source also copies the target, which is then in step with it.
// From each copy on, both must give the reference's output to the bit.
struct Life {
  std::vector<int> block_cycle;
  int blocks;
  int first_copy;
  int parting;
  int second_copy;
  bool target_runs_other_input;
  bool source_prewarmed;
  bool target_prewarmed;
};

// Makes a model of the pair (reference, source and target are made alike);
// `prewarm` says whether its reset prewarms it.
using ModelMaker = std::function<std::unique_ptr<amp::DSP>(bool prewarm)>;

void live_and_compare(const ModelMaker& make, const Life& life) {
  auto reference = make(life.source_prewarmed);
  auto source = make(life.source_prewarmed);
  auto target = make(life.target_prewarmed);
  const Schedule schedule(life.block_cycle, life.blocks);
  const std::vector<double> signal = a2_test::test_signal(schedule.frames, 17);
  std::vector<double> other = a2_test::test_signal(schedule.frames, 29);
  for (double& x : other) x *= -1.7;

  int compared = 0;
  std::vector<double> all_expected;
  for (int b = 0; b < life.blocks; ++b) {
    const int n = schedule.sizes[static_cast<std::size_t>(b)];
    const double* in = signal.data() + schedule.starts[static_cast<std::size_t>(b)];
    const double* in_other = other.data() + schedule.starts[static_cast<std::size_t>(b)];
    if (b == life.first_copy || b == life.second_copy) {
      ASSERT_TRUE(target->copy_state_from(*source)) << "block " << b;
    }
    if (b == life.second_copy) {
      ASSERT_TRUE(source->copy_state_from(*target)) << "block " << b;
    }

    const bool in_step = (b >= life.first_copy && b < life.parting) || b >= life.second_copy;
    const std::vector<double> expected = process_block(*reference, in, n);
    all_expected.insert(all_expected.end(), expected.begin(), expected.end());
    ASSERT_TRUE(same_bits(process_block(*source, in, n), expected)) << "source, block " << b;
    if (in_step) {
      ASSERT_TRUE(same_bits(process_block(*target, in, n), expected)) << "target, block " << b;
      ++compared;
    } else if (life.target_runs_other_input) {
      process_block(*target, in_other, n);
    }
  }
  ASSERT_GT(compared, 0);
  // The comparison means something only if the reference's output does.
  EXPECT_GT(a2_test::rms(all_expected), 1e-3);
}

struct CopyCase {
  const char* name;
  int channels;
  KernelSet kernels;
  int max_block;
  Life life;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class FastModelStateCopy : public ::testing::TestWithParam<CopyCase> {
 protected:
  void SetUp() override { amp::wavenet::a2_fast::choose_kernel_set_for_testing(GetParam().kernels); }
  void TearDown() override { amp::wavenet::a2_fast::choose_kernel_set_for_testing(std::nullopt); }
};

TEST_P(FastModelStateCopy, TargetContinuesExactlyAsTheSource) {
  const CopyCase& p = GetParam();
  const std::vector<float> weights = a2_test::random_weights(p.channels, 41);
  const ModelMaker make = [&](bool prewarm) {
    auto model = make_fast_model(p.channels, weights);
    model->set_prewarm_on_reset(prewarm);
    model->reset(kRate, p.max_block);
    return model;
  };
  live_and_compare(make, p.life);
}

// With a maximum of at most 1024 frames every history takes 2048 frames of
// blocks before its last frames move back to its front, so the copy points
// below fall just before a move (the target's first block after the copy
// moves its history), just after one, and at offsets that are not a multiple
// of the kernels' register width (the block then starts with frames computed
// again). A maximum of 2048 frames gives a span of 4096.
INSTANTIATE_TEST_SUITE_P(
    Lives, FastModelStateCopy,
    ::testing::Values(
        // 32 x 64 = 2048: the block after the first copy moves every history.
        CopyCase{"block32_copy_before_a_move", 3, KernelSet::avx512, 32, {{32}, 140, 64, 70, 131, true, true, true}},
        CopyCase{"block32_idle_target", 3, KernelSet::avx512, 32, {{32}, 140, 67, 75, 129, false, true, true}},
        CopyCase{"block32_avx2", 3, KernelSet::avx2_fma, 32, {{32}, 140, 64, 70, 131, true, true, true}},
        CopyCase{"block32_baseline", 3, KernelSet::baseline, 32, {{32}, 140, 64, 70, 131, true, true, true}},
        // Single frames: the first copy at offset 2048 (a move next), the
        // second at offset 953, odd for every register width.
        CopyCase{
            "block1_copies_at_odd_offsets", 3, KernelSet::avx512, 1, {{1}, 3100, 2048, 2090, 3001, true, true, true}},
        CopyCase{"block64", 3, KernelSet::avx512, 64, {{64}, 80, 32, 40, 61, true, true, true}},
        CopyCase{"block256", 3, KernelSet::avx512, 256, {{256}, 30, 8, 12, 19, true, true, true}},
        CopyCase{"block256_eight_channels", 8, KernelSet::avx512, 256, {{256}, 30, 8, 12, 19, true, true, true}},
        CopyCase{
            "block256_eight_channels_baseline", 8, KernelSet::baseline, 256, {{256}, 30, 8, 12, 19, true, true, true}},
        // The chunks a 44.1 kHz host's 256-frame blocks become: offset 1953
        // after seven, and the eighth runs past the span.
        CopyCase{"block279_chunks", 3, KernelSet::avx512, 279, {{279, 279, 278}, 24, 7, 9, 14, true, true, true}},
        CopyCase{
            "block279_chunks_avx2", 3, KernelSet::avx2_fma, 279, {{279, 279, 278}, 24, 7, 9, 14, true, true, true}},
        CopyCase{"block279_chunks_eight_channels",
                 8,
                 KernelSet::avx2_fma,
                 279,
                 {{279, 279, 278}, 24, 7, 9, 14, true, true, true}},
        CopyCase{"blocks_at_the_maximum", 3, KernelSet::avx512, 2048, {{2048}, 9, 2, 4, 6, true, true, true}},
        CopyCase{"mixed_blocks_up_to_the_maximum",
                 3,
                 KernelSet::avx512,
                 512,
                 {{512, 1, 37, 256, 17, 500, 3}, 40, 9, 15, 26, true, true, true}},
        // Before any block: the target, reset without prewarm, takes the
        // prewarmed source's settled state; a prewarmed target takes an
        // unwarmed source's silent one.
        CopyCase{"onto_an_unwarmed_target_at_the_start",
                 3,
                 KernelSet::avx512,
                 256,
                 {{256}, 30, 0, 5, 19, true, true, false}},
        CopyCase{"from_an_unwarmed_source_at_the_start",
                 3,
                 KernelSet::avx512,
                 256,
                 {{256}, 30, 0, 5, 19, true, false, true}},
        CopyCase{"unwarmed_pair_mid_stream", 8, KernelSet::avx512, 64, {{64, 63}, 90, 40, 47, 70, true, false, false}}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// The plug-in's case: two models of one shipped profile, built through the
// model document, reset and prewarmed as the processor does.
TEST(FastModelStateCopyShippedProfile, TargetContinuesExactlyAsTheSource) {
  const std::filesystem::path folder = std::filesystem::path(HOLLOWMERE_SOURCE_DIR) / "resources" / "models";
  std::vector<std::filesystem::path> profiles;
  if (std::filesystem::exists(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".amp") profiles.push_back(entry.path());
  }
  if (profiles.empty()) GTEST_SKIP() << "no profiles in " << folder;
  std::sort(profiles.begin(), profiles.end());
  std::ifstream file(profiles.front());
  const nlohmann::json document = nlohmann::json::parse(file);
  const ModelMaker make = [&](bool prewarm) {
    auto model = amp::create_dsp(document, prewarm);
    model->reset(kRate, 256);
    return model;
  };
  live_and_compare(make, Life{{256, 64, 32}, 60, 11, 20, 37, true, true, true});
}

// --- Refusals ---

// A source and a target that the copy must refuse, each made afresh.
struct RefusalCase {
  const char* name;
  std::function<std::unique_ptr<amp::DSP>()> make_source;
  std::function<std::unique_ptr<amp::DSP>()> make_target;
  // The two differ only where the processor has kernels wider than the
  // baseline.
  bool needs_wider_kernels = false;
};

std::unique_ptr<amp::DSP> fast(int channels, int max_block, std::optional<KernelSet> kernels = std::nullopt) {
  amp::wavenet::a2_fast::choose_kernel_set_for_testing(kernels);
  auto model = make_fast_model(channels, a2_test::random_weights(channels, 41));
  amp::wavenet::a2_fast::choose_kernel_set_for_testing(std::nullopt);
  model->reset(kRate, max_block);
  return model;
}

std::unique_ptr<amp::DSP> general_wavenet(int channels, int max_block) {
  amp::wavenet::WaveNetConfig config = amp::wavenet::parse_wavenet_config(a2_test::a2_config(channels), kRate);
  auto model = config.create(a2_test::random_weights(channels, 41), kRate);
  model->reset(kRate, max_block);
  return model;
}

std::unique_ptr<amp::DSP> linear_model(int max_block) {
  std::vector<float> weights(33, 0.01f);
  weights[0] = 0.9f;
  const nlohmann::json document = {{"version", "0.7.0"},
                                   {"architecture", "Linear"},
                                   {"config", {{"receptive_field", 32}, {"bias", true}}},
                                   {"weights", weights},
                                   {"sample_rate", 48000}};
  auto model = amp::create_dsp(document, true);
  model->reset(kRate, max_block);
  return model;
}

// A fast model that met a block longer than its maximum and grew to it.
std::unique_ptr<amp::DSP> grown_fast(int channels) {
  auto model = fast(channels, 256);
  const std::vector<double> block = a2_test::test_signal(300, 3);
  process_block(*model, block.data(), 300);
  return model;
}

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class StateCopyRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The target and its twin run the same signal; the source runs another. The
// refused copy must leave the target exactly like its twin.
TEST_P(StateCopyRefusal, RefusesAndLeavesTheTargetAsItWas) {
  const RefusalCase& p = GetParam();
  if (p.needs_wider_kernels && amp::wavenet::a2_fast::widest_kernel_set() == KernelSet::baseline) {
    GTEST_SKIP() << "this processor runs only the baseline kernels";
  }
  auto source = p.make_source();
  auto target = p.make_target();
  auto twin = p.make_target();
  const std::vector<double> signal = a2_test::test_signal(4000, 5);
  const std::vector<double> other = a2_test::test_signal(4000, 6);
  for (std::size_t start = 0; start < 2000; start += 250) {
    process_block(*source, other.data() + start, 250);
    process_block(*target, signal.data() + start, 250);
    process_block(*twin, signal.data() + start, 250);
  }
  EXPECT_FALSE(target->copy_state_from(*source));
  for (std::size_t start = 2000; start < 4000; start += 250) {
    const std::vector<double> expected = process_block(*twin, signal.data() + start, 250);
    ASSERT_TRUE(same_bits(process_block(*target, signal.data() + start, 250), expected)) << "frame " << start;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateCopyRefusal,
    ::testing::Values(
        RefusalCase{"another_maximum_block", [] { return fast(3, 512); }, [] { return fast(3, 256); }},
        RefusalCase{"a_smaller_maximum_block", [] { return fast(3, 256); }, [] { return fast(3, 512); }},
        RefusalCase{"a_source_grown_by_an_oversize_block", [] { return grown_fast(3); }, [] { return fast(3, 256); }},
        RefusalCase{"another_channel_count", [] { return fast(8, 256); }, [] { return fast(3, 256); }},
        RefusalCase{"another_channel_count_as_target", [] { return fast(3, 256); }, [] { return fast(8, 256); }},
        RefusalCase{"another_kernel_set", [] { return fast(3, 256, KernelSet::baseline); }, [] { return fast(3, 256); },
                    true},
        RefusalCase{"a_general_wavenet_source", [] { return general_wavenet(3, 256); }, [] { return fast(3, 256); }},
        RefusalCase{"a_general_wavenet_target", [] { return fast(3, 256); }, [] { return general_wavenet(3, 256); }},
        RefusalCase{"a_linear_source", [] { return linear_model(256); }, [] { return fast(3, 256); }},
        RefusalCase{"a_linear_target", [] { return fast(3, 256); }, [] { return linear_model(256); }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(StateCopy, CopyingAModelIntoItselfChangesNothing) {
  auto model = fast(3, 256);
  auto twin = fast(3, 256);
  const std::vector<double> signal = a2_test::test_signal(3000, 8);
  for (std::size_t start = 0; start < 1500; start += 250) {
    process_block(*model, signal.data() + start, 250);
    process_block(*twin, signal.data() + start, 250);
  }
  EXPECT_TRUE(model->copy_state_from(*model));
  for (std::size_t start = 1500; start < 3000; start += 250) {
    const std::vector<double> expected = process_block(*twin, signal.data() + start, 250);
    ASSERT_TRUE(same_bits(process_block(*model, signal.data() + start, 250), expected)) << "frame " << start;
  }
}

}  // namespace
