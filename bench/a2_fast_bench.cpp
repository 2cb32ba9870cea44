// The fast fixed-shape WaveNet against the general WaveNet on the same
// fixed-shape document (C = 3, the shipped shape, and C = 8), one block at a
// time as the audio thread runs it. Reports frames per second
// (items_per_second) and the real-time factor at 48 kHz (rtf: seconds of
// audio per second of computation). The fast model runs the widest kernels
// this processor has; the *_Baseline cases show the x86-64 baseline kernels
// that any processor runs.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/model_document.h"
#include "engine/wavenet/a2_fast_kernel_set.h"
#include "engine/wavenet/wavenet_config.h"
#include "engine/wavenet/wavenet_model.h"
#include "tests/engine/a2_fast/a2_fixture.h"

namespace {

constexpr double kSampleRate = 48000.0;

std::unique_ptr<amp::DSP> make_model(bool fast, int channels) {
  const std::vector<float> weights = a2_test::random_weights(channels, 7);
  if (fast) return amp::create_dsp(a2_test::a2_document(channels, weights), false);
  amp::wavenet::WaveNetConfig config = amp::wavenet::parse_wavenet_config(a2_test::a2_config(channels), kSampleRate);
  return config.create(weights, kSampleRate);
}

void run_model(benchmark::State& state, bool fast, int channels, bool baseline_kernels = false) {
  const int block = static_cast<int>(state.range(0));
  if (baseline_kernels) amp::wavenet::a2_fast::choose_kernel_set_for_testing(amp::wavenet::a2_fast::KernelSet::baseline);
  auto model = make_model(fast, channels);
  amp::wavenet::a2_fast::choose_kernel_set_for_testing(std::nullopt);
  model->reset(kSampleRate, block);
  model->prewarm();
  const std::vector<double> signal = a2_test::test_signal(48000, 9);
  std::vector<double> input(static_cast<std::size_t>(block));
  std::vector<double> output(static_cast<std::size_t>(block));
  std::size_t position = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (double& x : input) {
      x = signal[position];
      position = (position + 1) % signal.size();
    }
    state.ResumeTiming();
    double* in = input.data();
    double* out = output.data();
    model->process(&in, &out, block);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  const double frames = static_cast<double>(state.iterations()) * block;
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["rtf"] = benchmark::Counter(frames / kSampleRate, benchmark::Counter::kIsRate);
}

void BM_A2Fast_C3(benchmark::State& state) { run_model(state, true, 3); }
void BM_GeneralWaveNet_C3(benchmark::State& state) { run_model(state, false, 3); }
void BM_A2Fast_C8(benchmark::State& state) { run_model(state, true, 8); }
void BM_A2Fast_Baseline_C3(benchmark::State& state) { run_model(state, true, 3, true); }
void BM_A2Fast_Baseline_C8(benchmark::State& state) { run_model(state, true, 8, true); }
void BM_GeneralWaveNet_C8(benchmark::State& state) { run_model(state, false, 8); }

BENCHMARK(BM_A2Fast_C3)->Arg(32)->Arg(256)->Arg(2048);
BENCHMARK(BM_GeneralWaveNet_C3)->Arg(32)->Arg(256)->Arg(2048);
BENCHMARK(BM_A2Fast_C8)->Arg(32)->Arg(256)->Arg(2048);
BENCHMARK(BM_GeneralWaveNet_C8)->Arg(32)->Arg(256)->Arg(2048);
BENCHMARK(BM_A2Fast_Baseline_C3)->Arg(32)->Arg(256)->Arg(2048);
BENCHMARK(BM_A2Fast_Baseline_C8)->Arg(32)->Arg(256)->Arg(2048);

}  // namespace
