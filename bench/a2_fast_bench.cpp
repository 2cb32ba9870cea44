// The fast fixed-shape WaveNet against the general WaveNet on the same
// fixed-shape document (C = 3, the shipped shape, and C = 8), one block at a
// time as the audio thread runs it: blocks of 32 to 2048 frames, and the
// chunks of 278 and 279 frames that the resampling wrapper hands a model for
// host blocks of 256 at 44.1 kHz. Counters: "rtf", seconds of 48 kHz audio per
// second of computation, and "peak_fraction", the model's multiply-adds per
// second over the core's measured peak (bench/fma_peak.h). The fast model runs
// the widest kernels this processor has unless the name says otherwise. Also
// the cost of copying one fast model's running state into another.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/fma_peak.h"
#include "engine/model_document.h"
#include "engine/wavenet/a2_fast_kernel_set.h"
#include "engine/wavenet/wavenet_config.h"
#include "engine/wavenet/wavenet_model.h"
#include "tests/support/a2_fixture.h"

namespace {

constexpr double kSampleRate = 48000.0;
// Argument meaning "the chunk sizes of a 256-frame host block at 44.1 kHz".
constexpr int kChunks44k = 278;

using amp::wavenet::a2_fast::KernelSet;

// Multiply-adds per frame: rechannel, per layer the taps, the mixin and the
// 1x1 mixer, and the head.
double multiply_adds_per_frame(int channels) {
  double total = channels + a2_test::kHeadTaps * channels;
  for (int l = 0; l < a2_test::kLayers; ++l)
    total += channels * channels * a2_test::kKernelSizes[l] + channels + channels * channels;
  return total;
}

std::unique_ptr<amp::DSP> make_model(bool fast, int channels) {
  const std::vector<float> weights = a2_test::random_weights(channels, 7);
  if (fast) return amp::create_dsp(a2_test::a2_document(channels, weights), false);
  amp::wavenet::WaveNetConfig config = amp::wavenet::parse_wavenet_config(a2_test::a2_config(channels), kSampleRate);
  return config.create(weights, kSampleRate);
}

void run_model(benchmark::State& state, bool fast, int channels, std::optional<KernelSet> kernels = std::nullopt) {
  const int arg = static_cast<int>(state.range(0));
  // 279, 279, 278: the mean chunk of a 256-frame block at 44.1 kHz (278.6).
  const std::vector<int> blocks = arg == kChunks44k ? std::vector<int>{279, 279, 278} : std::vector<int>{arg};
  const int largest = blocks.front();
  if (kernels && amp::wavenet::a2_fast::widest_kernel_set() < *kernels) {
    state.SkipWithError("this processor lacks that kernel set");
    return;
  }
  amp::wavenet::a2_fast::choose_kernel_set_for_testing(kernels);
  auto model = make_model(fast, channels);
  amp::wavenet::a2_fast::choose_kernel_set_for_testing(std::nullopt);
  model->reset(kSampleRate, largest);
  model->prewarm();
  const std::vector<double> signal = a2_test::test_signal(48000, 9);
  std::vector<double> output(static_cast<std::size_t>(largest));
  std::size_t position = 0;
  std::size_t which = 0;
  double frames = 0.0;
  for (auto _ : state) {
    const int n = blocks[which];
    which = which + 1 == blocks.size() ? 0 : which + 1;
    if (position + static_cast<std::size_t>(n) > signal.size()) position = 0;
    double* in = const_cast<double*>(signal.data() + position);
    double* out = output.data();
    model->process(&in, &out, n);
    position += static_cast<std::size_t>(n);
    frames += n;
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  bench_support::set_speed_counters(state, frames / kSampleRate, frames * multiply_adds_per_frame(channels));
}

void BM_A2Fast_C3(benchmark::State& state) { run_model(state, true, 3); }
void BM_A2Fast_C8(benchmark::State& state) { run_model(state, true, 8); }
void BM_A2Fast_Avx2_C3(benchmark::State& state) { run_model(state, true, 3, KernelSet::avx2_fma); }
void BM_A2Fast_Baseline_C3(benchmark::State& state) { run_model(state, true, 3, KernelSet::baseline); }
void BM_A2Fast_Baseline_C8(benchmark::State& state) { run_model(state, true, 8, KernelSet::baseline); }
void BM_GeneralWaveNet_C3(benchmark::State& state) { run_model(state, false, 3); }
void BM_GeneralWaveNet_C8(benchmark::State& state) { run_model(state, false, 8); }

// Copying one fast model's running state into another of the same document,
// as the plug-in does when a pedal's two channels, run as one while their
// inputs were equal, part: the cost of the block in which they part, on top
// of running both models.
void BM_A2Fast_CopyState(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  auto source = make_model(true, channels);
  auto target = make_model(true, channels);
  source->reset(kSampleRate, 256);
  target->reset(kSampleRate, 256);
  const std::vector<double> signal = a2_test::test_signal(2000, 9);
  std::vector<double> output(signal.size());
  double* in = const_cast<double*>(signal.data());
  double* out = output.data();
  // After 1750 frames the next block starts 6 frames into a cache line, so
  // the copy also takes the frames its kernels compute again.
  for (int done = 0; done < 1750; done += 250) {
    double* block_in = in + done;
    double* block_out = out + done;
    source->process(&block_in, &block_out, 250);
  }
  bool copied = true;
  for (auto _ : state) {
    copied = target->copy_state_from(*source) && copied;
    benchmark::ClobberMemory();
  }
  if (!copied) state.SkipWithError("the copy was refused");
}

void model_blocks(benchmark::internal::Benchmark* b) {
  for (int block : {32, 64, 128, 256, 2048, kChunks44k}) b->Arg(block);
  bench_support::add_extreme_statistics(b);
}

void few_blocks(benchmark::internal::Benchmark* b) {
  for (int block : {32, 256}) b->Arg(block);
  bench_support::add_extreme_statistics(b);
}

BENCHMARK(BM_A2Fast_C3)->Apply(model_blocks);
BENCHMARK(BM_A2Fast_Avx2_C3)->Apply(model_blocks);
BENCHMARK(BM_A2Fast_Baseline_C3)->Apply(few_blocks);
BENCHMARK(BM_A2Fast_C8)->Apply(few_blocks);
BENCHMARK(BM_A2Fast_Baseline_C8)->Apply(few_blocks);
BENCHMARK(BM_A2Fast_CopyState)->Arg(3)->Arg(8)->Apply(bench_support::add_extreme_statistics);
BENCHMARK(BM_GeneralWaveNet_C3)->Arg(256)->Apply(bench_support::add_extreme_statistics);
BENCHMARK(BM_GeneralWaveNet_C8)->Arg(256)->Apply(bench_support::add_extreme_statistics);

}  // namespace
