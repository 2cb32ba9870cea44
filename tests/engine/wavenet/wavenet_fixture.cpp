/*
 * Generates random WaveNet descriptions for the reference implementation, and provides helpers
 * that build a model from a document, run it block by block and measure output differences.
 * random_model picks the input channel count, an optional nested condition model, a chain of one
 * to three layer arrays and an optional post-stack head. It hands each array to random_array with
 * the sizes that the chain requires. random_array draws flags, layers and FiLM slots, then takes
 * every group count from common_divisor, so each grouped matrix divides all the row counts it
 * touches. A static registration at load time maps the test architecture name to the general
 * parser, and build reaches that parser through create_dsp.
 */
#include "wavenet_fixture.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/model_document.h"
#include "engine/registry.h"
#include "engine/wavenet/wavenet_config.h"

namespace wavenet_test {

namespace {

// The general parser under a name of its own, so these tests do not depend on
// the production "WaveNet" factory and its fixed-shape dispatch.
const amp::ConfigParserRegistration register_test_parser{
    wavenet_reference::kTestArchitecture, [](const nlohmann::json& config, double rate) {
      // The parsed config is returned through a unique_ptr to the base ModelConfig, which is the
      // form the registry's factory returns.
      return std::unique_ptr<amp::ModelConfig>(
          new amp::wavenet::WaveNetConfig(amp::wavenet::parse_wavenet_config(config, rate)));
    }};

// uniform_int_distribution is closed on both ends, so rand_int(rng, 1, 3) can return 1, 2 or 3.
int rand_int(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
// Returns true with probability p; the default of 0.5 gives a fair coin.
bool coin(std::mt19937& rng, double p = 0.5) { return std::bernoulli_distribution(p)(rng); }

// A random common divisor of all sizes (the largest when prefer_large).
int common_divisor(std::mt19937& rng, const std::vector<int>& sizes, bool prefer_large) {
  // Starting from 0 works because gcd(0, s) is s. For sizes {4, 6, 2}, g ends at 2 and the
  // candidate divisors are {1, 2}.
  int g = 0;
  for (int s : sizes) g = std::gcd(g, s);
  std::vector<int> divisors;
  for (int d = 1; d <= g; ++d)
    if (g % d == 0) divisors.push_back(d);
  // The divisors are pushed in ascending order, so back() is g itself: the largest group count
  // that divides every size.
  if (prefer_large) return divisors.back();
  return divisors[rand_int(rng, 0, static_cast<int>(divisors.size()) - 1)];
}

// The pool that random_activation draws from, for both primary and secondary activations.
const std::vector<std::string> kActivations = {"Tanh", "Sigmoid", "ReLU", "LeakyReLU", "SiLU", "Softsign", "Hardtanh"};

std::string random_activation(std::mt19937& rng) {
  return kActivations[rand_int(rng, 0, static_cast<int>(kActivations.size()) - 1)];
}

// forced_head_rows > 0 means this array's head rows must equal the previous array's head_size; -1
// leaves them free. head_size is this array's own output row count toward the next array.
wavenet_reference::RefArray random_array(std::mt19937& rng, const GeneratorOptions& o, int input_size,
                                         int condition_size, int channels, int forced_head_rows, int head_size) {
  using namespace wavenet_reference;
  RefArray a;
  a.input_size = input_size;
  a.condition_size = condition_size;
  a.channels = channels;
  a.head_size = head_size;
  // layer1x1 is on with probability 0.75 and head1x1 with probability 0.4, before the forced-rows
  // adjustment below.
  a.layer1x1 = coin(rng, 0.75);
  a.head1x1 = coin(rng, 0.4);
  // Without layer1x1 the bottleneck must equal channels, which is the same rule the layer
  // constructor enforces.
  if (!a.layer1x1)
    a.bottleneck = channels;
  else
    a.bottleneck = forced_head_rows > 0 && !a.head1x1 ? forced_head_rows : rand_int(rng, 1, 4);
  // Head rows are the bottleneck without head1x1, or head1x1_out with it. If a forced row count
  // cannot come from the bottleneck, head1x1 is switched on so that its output can supply it.
  // Example: with channels 3, forced 2 and layer1x1 off, the bottleneck is 3, so head1x1 turns on
  // and head1x1_out becomes 2.
  if (forced_head_rows > 0 && !a.head1x1 && a.bottleneck != forced_head_rows) a.head1x1 = true;
  a.head1x1_out = a.head1x1 ? (forced_head_rows > 0 ? forced_head_rows : rand_int(rng, 1, 3)) : channels;

  // Each array gets one to three layers, and each layer draws its own kernel, dilation,
  // activations and gating mode.
  const int layers = rand_int(rng, 1, 3);
  std::vector<int> conv_rows;
  for (int i = 0; i < layers; ++i) {
    a.kernel_sizes.push_back(rand_int(rng, 1, 4));
    // A dilation of 0 is drawn one time in ten; the model accepts dilations >= 0.
    a.dilations.push_back(coin(rng, 0.1) ? 0 : rand_int(rng, 1, 4));
    a.activations.push_back(random_activation(rng));
    // A non-negative o.gating forces this mode on every layer; otherwise a mode from 0 to 2 is
    // drawn.
    a.gating.push_back(o.gating >= 0 ? o.gating : rand_int(rng, 0, 2));
    a.secondaries.push_back(coin(rng) ? "Sigmoid" : random_activation(rng));
    // In the ungated mode the convolution yields bottleneck rows. The other modes yield twice as
    // many, which the gating or blending activation halves.
    conv_rows.push_back(a.gating.back() == kNone ? a.bottleneck : 2 * a.bottleneck);
  }
  std::vector<int> with_channels = conv_rows;
  with_channels.push_back(channels);
  // groups_input must divide the output rows of every layer's convolution and also the channels it
  // reads.
  a.groups_input = common_divisor(rng, with_channels, o.grouped);
  std::vector<int> with_condition = conv_rows;
  with_condition.push_back(condition_size);
  // The mixin reads condition rows and writes convolution rows, so its group count must divide
  // both.
  a.groups_input_mixin = common_divisor(rng, with_condition, o.grouped);
  a.layer1x1_groups = common_divisor(rng, {a.bottleneck, channels}, o.grouped);
  a.head1x1_groups = a.head1x1 ? common_divisor(rng, {a.bottleneck, a.head1x1_out}, o.grouped) : 1;

  // Eight FiLM slots. Slot 6 depends on layer1x1 and slot 7 on head1x1, so each is forced off when
  // its 1x1 is absent.
  for (int f = 0; f < 8; ++f) {
    Film& film = a.films[f];
    film.active = o.all_films || coin(rng, 0.3);
    if (f == 6 && !a.layer1x1) film.active = false;
    if (f == 7 && !a.head1x1) film.active = false;
    if (!film.active) continue;
    film.shift = coin(rng);
    // With shift, a FiLM produces a scale and a shift per row, so its output rows double.
    const int m = film.shift ? 2 : 1;
    // The condition size is always included because every FiLM reads the condition rows.
    std::vector<int> sizes = {condition_size};
    switch (f) {
      case 0:
      case 6:
        sizes.push_back(m * channels);
        break;
      case 2:
        sizes.push_back(m * condition_size);
        break;
      case 5:
        sizes.push_back(m * a.bottleneck);
        break;
      case 7:
        sizes.push_back(m * a.head1x1_out);
        break;
      default:
        // The remaining slots (1, 3 and 4) modulate the convolution output, so their group count
        // must divide every layer's convolution rows.
        for (int r : conv_rows) sizes.push_back(m * r);
    }
    film.groups = common_divisor(rng, sizes, o.grouped);
  }
  // The head kernel is drawn from 1 to 3 and its dilation from 1 to 2.
  a.head_kernel_size = rand_int(rng, 1, 3);
  a.head_dilation = rand_int(rng, 1, 2);
  a.head_bias = coin(rng);
  return a;
}

}  // namespace

// Goes through the normal document path with no override, so the architecture name in the document
// picks the parser.
std::unique_ptr<amp::DSP> build(const nlohmann::json& document) { return amp::create_dsp(document, std::nullopt); }

// x must have at least one row and block_sizes at least one entry. The input is copied because
// process takes non-const pointers, and the output starts at zero.
Signal run_in_blocks(amp::DSP& model, const Signal& x, const std::vector<int>& block_sizes) {
  const int frames = static_cast<int>(x[0].size());
  Signal input = x;
  Signal output(model.get_out_channels(), std::vector<double>(frames, 0.0));
  std::vector<double*> in(input.size()), out(output.size());
  int start = 0;
  std::size_t b = 0;
  while (start < frames) {
    // The block sizes are cycled and the last block is clipped. For 10 frames and sizes {4}, the
    // blocks are 4, 4 and 2. A size of 0 sends an empty block and moves on to the next size.
    const int n = std::min(block_sizes[b++ % block_sizes.size()], frames - start);
    // Each channel pointer is offset to the block start, so the model sees one contiguous slice
    // per channel.
    for (std::size_t c = 0; c < in.size(); ++c) in[c] = input[c].data() + start;
    for (std::size_t c = 0; c < out.size(); ++c) out[c] = output[c].data() + start;
    // The model writes its output directly into the result rows at the same offset.
    model.process(in.data(), out.data(), n);
    start += n;
  }
  return output;
}

// The shape of a drives the loops, so b must have at least as many rows and frames as a.
double max_abs_difference(const Signal& a, const Signal& b) {
  double m = 0.0;
  for (std::size_t r = 0; r < a.size(); ++r)
    for (std::size_t t = 0; t < a[r].size(); ++t) m = std::max(m, std::fabs(a[r][t] - b[r][t]));
  return m;
}

double max_abs(const Signal& a) {
  double m = 0.0;
  for (const auto& row : a)
    for (double v : row) m = std::max(m, std::fabs(v));
  return m;
}

// Every option left at -1 is drawn at random; options given by the caller are used as they stand.
wavenet_reference::RefModel random_model(std::mt19937& rng, const GeneratorOptions& o) {
  using namespace wavenet_reference;
  RefModel m;
  m.in_channels = o.in_channels > 0 ? o.in_channels : rand_int(rng, 1, 2);
  int condition_size = m.in_channels;
  // Without a forced choice, the nested condition model appears one time in four.
  const bool with_condition = o.condition >= 0 ? o.condition == 1 : coin(rng, 0.25);
  if (with_condition) {
    // The condition model reads the outer input. Its single array's head_size becomes the
    // condition_size of every outer array.
    auto condition = std::make_shared<RefModel>();
    condition->in_channels = m.in_channels;
    // Default options leave the condition array fully random, whatever the caller forced for the
    // outer arrays.
    GeneratorOptions inner;
    condition->arrays.push_back(
        random_array(rng, inner, m.in_channels, m.in_channels, rand_int(rng, 1, 3), -1, rand_int(rng, 1, 3)));
    condition_size = condition->arrays.back().head_size;
    // The condition model's head scale is fixed at 1.
    condition->configured_head_scale = 1.0f;
    // The condition model's weights are drawn here, from the same generator, as a list separate
    // from the outer weights.
    m.condition_weights = uniform_values(rng, weight_count(*condition), 0.5f);
    m.condition = condition;
  }
  const int arrays = o.arrays > 0 ? o.arrays : rand_int(rng, 1, 3);
  int input_size = m.in_channels;
  int channels = rand_int(rng, 1, 4);
  int forced_head_rows = -1;
  // Chaining rule: array i + 1 reads the channels of array i as input, uses the head_size of array
  // i as its channels, and must produce head rows equal to that same head_size.
  for (int i = 0; i < arrays; ++i) {
    const bool last = i + 1 == arrays;
    // The last array's head_size is kept at 1 or 2; earlier arrays draw from 1 to 4.
    const int head_size = last ? rand_int(rng, 1, 2) : rand_int(rng, 1, 4);
    m.arrays.push_back(random_array(rng, o, input_size, condition_size, channels, forced_head_rows, head_size));
    input_size = channels;
    channels = head_size;
    forced_head_rows = head_size;
  }
  const bool with_head = o.head >= 0 ? o.head == 1 : coin(rng, 0.3);
  // Without a forced choice, the post-stack head appears with probability 0.3.
  if (with_head) {
    // The head draws its channels, output channels, one to three kernel sizes and one activation.
    RefHead head;
    head.channels = rand_int(rng, 1, 3);
    head.out_channels = rand_int(rng, 1, 2);
    const int count = rand_int(rng, 1, 3);
    for (int i = 0; i < count; ++i) head.kernel_sizes.push_back(rand_int(rng, 1, 3));
    head.activation = random_activation(rng);
    m.head = head;
  }
  return m;
}

}  // namespace wavenet_test
