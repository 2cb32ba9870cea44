// The shipped profiles against the trainer's own float64 forward pass: for
// each reference pair in tests/data/trainer_reference/, the profile document
// built through the engine must reproduce the expected output. The profiles
// use LeakyReLU only, so the fast-tanh switch plays no part here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model_document.h"
#include "engine/wavenet/a2_fast_kernel_set.h"
#include "tests/support/a2_fixture.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

json read_json(const fs::path& path) {
  std::ifstream file(path);
  return json::parse(file);
}

double relative_rms_error(const std::vector<double>& actual, const std::vector<double>& expected, std::size_t from) {
  double error = 0.0;
  double energy = 0.0;
  for (std::size_t t = from; t < expected.size(); ++t) {
    error += (actual[t] - expected[t]) * (actual[t] - expected[t]);
    energy += expected[t] * expected[t];
  }
  return std::sqrt(error / energy);
}

// The committed pairs; the trainer can point the test at pairs for every new
// document through HOLLOWMERE_TRAINER_REFERENCE_DIR.
std::vector<fs::path> reference_files() {
  std::vector<fs::path> files;
  const char* override_folder = std::getenv("HOLLOWMERE_TRAINER_REFERENCE_DIR");
  const fs::path folder = override_folder != nullptr && *override_folder != '\0'
                              ? fs::path(override_folder)
                              : fs::path(HOLLOWMERE_SOURCE_DIR) / "tests" / "data" / "trainer_reference";
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  return files;
}

// Once per compiled form of the fast model's kernels (a form the processor
// lacks falls back to the widest it has).
class TrainerReference : public ::testing::TestWithParam<amp::wavenet::a2_fast::KernelSet> {
 protected:
  void SetUp() override { amp::wavenet::a2_fast::choose_kernel_set_for_testing(GetParam()); }
  void TearDown() override { amp::wavenet::a2_fast::choose_kernel_set_for_testing(std::nullopt); }
};

TEST_P(TrainerReference, ProfilesReproduceTheTrainersOutput) {
  const std::vector<fs::path> files = reference_files();
  if (files.empty()) GTEST_SKIP() << "no reference pairs yet";
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    const json reference = read_json(path);
    const json document =
        read_json(fs::path(HOLLOWMERE_SOURCE_DIR) / "resources" / "models" / reference.at("model").get<std::string>());
    const auto input = reference.at("input").get<std::vector<double>>();
    const auto expected = reference.at("output").get<std::vector<double>>();
    ASSERT_EQ(input.size(), expected.size());
    const std::size_t leading_silence = reference.at("leading_silence").get<std::size_t>();

    // Freshly sized: every sample counts, in blocks that wrap the rings.
    auto fresh = amp::create_dsp(document, false);
    fresh->set_max_buffer_size(512);
    const std::vector<double> output = a2_test::run_in_blocks(*fresh, input, {512, 100, 37});
    EXPECT_LT(relative_rms_error(output, expected, 0), 1e-4);

    // As the processor runs it: prewarmed; only samples after the leading
    // silence are comparable.
    auto prewarmed = amp::create_dsp(document, false);
    prewarmed->reset(48000.0, 256);
    prewarmed->prewarm();
    const std::vector<double> after_prewarm = a2_test::run_in_blocks(*prewarmed, input, {256});
    EXPECT_LT(relative_rms_error(after_prewarm, expected, leading_silence), 1e-4);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, TrainerReference,
                         ::testing::Values(amp::wavenet::a2_fast::KernelSet::baseline,
                                           amp::wavenet::a2_fast::KernelSet::avx2_fma,
                                           amp::wavenet::a2_fast::KernelSet::avx512),
                         [](const ::testing::TestParamInfo<amp::wavenet::a2_fast::KernelSet>& info) {
                           using amp::wavenet::a2_fast::KernelSet;
                           return std::string(info.param == KernelSet::baseline   ? "baseline"
                                              : info.param == KernelSet::avx2_fma ? "avx2"
                                                                                  : "avx512");
                         });

}  // namespace
