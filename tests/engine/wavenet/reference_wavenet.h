/*
 * An independent double-precision WaveNet that reads the same flat weight list as the engine and
 * checks its output. RefModel and RefArray describe a model, and array_json, config_json and
 * to_document turn that description into the JSON document the engine parses. read_model walks the
 * weights with a Cursor into Conv, FilmLayer and LayerRef objects. It follows one fixed order, and
 * that order must match the engine's order exactly. run then pushes the whole signal through
 * arrays, layers and the optional post-stack head. A nested condition model is built and run
 * first, on the same input.
 */
#pragma once

// An independent, naive WaveNet in double precision: the whole signal at once,
// plain loops over channels, taps and frames. A test describes a model with
// RefModel, turns it into a document (to_document) and compares the engine's
// block-wise float output with reference_output on the same weights.

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wavenet_reference {

using Signal = std::vector<std::vector<double>>;  // [channel][frame]
using json = nlohmann::json;

// Maps an activation name to its formula for one sample. Any name not listed throws, so a
// misspelled name in a test description fails loudly rather than falling back to a default.
inline double activate(const std::string& name, double x) {
  if (name == "Tanh") return std::tanh(x);
  if (name == "Sigmoid") return 1.0 / (1.0 + std::exp(-x));
  if (name == "ReLU") return x > 0 ? x : 0.0;
  if (name == "LeakyReLU") return x > 0 ? x : 0.01 * x;
  if (name == "SiLU") return x / (1.0 + std::exp(-x));
  if (name == "Softsign") return x / (std::fabs(x) + 1.0);
  if (name == "Hardtanh") return x < -1 ? -1.0 : (x > 1 ? 1.0 : x);
  throw std::runtime_error("reference: unknown activation " + name);
}

// Per-slot FiLM switch. shift doubles the number of rows the FiLM convolution produces, and groups
// splits its 1x1 weights into blocks.
struct Film {
  bool active = false;
  bool shift = false;
  int groups = 1;
};

// The numeric values are stored in RefArray::gating and are turned into the "none", "gated" and
// "blended" strings by array_json.
enum Gating { kNone = 0, kGated = 1, kBlended = 2 };

struct RefArray {
  int input_size = 1, condition_size = 1, channels = 2, bottleneck = 2;
  int head_size = 1, head_kernel_size = 1, head_dilation = 1;
  bool head_bias = false;
  std::vector<int> kernel_sizes, dilations;
  std::vector<std::string> activations;  // per layer
  std::vector<int> gating;               // per layer
  std::vector<std::string> secondaries;  // per layer (used by gated/blended)
  int groups_input = 1, groups_input_mixin = 1;
  bool layer1x1 = true;
  int layer1x1_groups = 1;
  bool head1x1 = false;
  int head1x1_out = 0, head1x1_groups = 1;
  // Indexed in the same order as film_key and as LayerRef::films, so index 6 is layer1x1_post and
  // 7 is head1x1_post.
  Film films[8];  // conv_pre, conv_post, mixin_pre, mixin_post, act_pre, act_post, layer1x1_post, head1x1_post
};

struct RefHead {
  int channels = 1, out_channels = 1;
  std::vector<int> kernel_sizes;
  std::string activation = "Tanh";
};

struct RefModel {
  int in_channels = 1;
  std::vector<RefArray> arrays;
  std::optional<RefHead> head;
  std::shared_ptr<RefModel> condition;  // a nested WaveNet document
  std::vector<float> condition_weights;
  float configured_head_scale = 0.5f;
};

// The index must be in 0..7. Each of the eight key strings is a config key that array_json writes
// once per array.
inline const char* film_key(int i) {
  static const char* keys[] = {"conv_pre_film",         "conv_post_film",      "input_mixin_pre_film",
                               "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                               "layer1x1_post_film",    "head1x1_post_film"};
  return keys[i];
}

// Architecture name under which the tests register the general parser, so a
// nested condition model builds without the production factory.
inline constexpr const char* kTestArchitecture = "TestGeneralWaveNet";

// Always writes the head in object form, not the legacy head_size/head_bias form. It writes
// kernel_sizes, activation, gating_mode and secondary_activation as per-layer arrays. Each
// inactive FiLM is written as false rather than left out.
inline json array_json(const RefArray& a) {
  json j;
  j["input_size"] = a.input_size;
  j["condition_size"] = a.condition_size;
  j["channels"] = a.channels;
  j["bottleneck"] = a.bottleneck;
  j["head"] = {{"out_channels", a.head_size},
               {"kernel_size", a.head_kernel_size},
               {"head_dilation", a.head_dilation},
               {"bias", a.head_bias}};
  j["dilations"] = a.dilations;
  j["kernel_sizes"] = a.kernel_sizes;
  j["activation"] = a.activations;
  json modes = json::array();
  for (int g : a.gating) modes.push_back(g == kNone ? "none" : g == kGated ? "gated" : "blended");
  j["gating_mode"] = modes;
  j["secondary_activation"] = a.secondaries;
  j["groups_input"] = a.groups_input;
  j["groups_input_mixin"] = a.groups_input_mixin;
  j["layer1x1"] = {{"active", a.layer1x1}, {"groups", a.layer1x1_groups}};
  j["head1x1"] = {{"active", a.head1x1}, {"out_channels", a.head1x1_out}, {"groups", a.head1x1_groups}};
  for (int i = 0; i < 8; ++i) {
    if (a.films[i].active)
      j[film_key(i)] = {{"active", true}, {"shift", a.films[i].shift}, {"groups", a.films[i].groups}};
    else
      j[film_key(i)] = false;
  }
  return j;
}

// The head_scale written here is only the configured value; the reference itself scales by the
// last entry of the weight list (see read_model).
inline json config_json(const RefModel& m) {
  json config;
  config["in_channels"] = m.in_channels;
  config["head_scale"] = m.configured_head_scale;
  config["layers"] = json::array();
  for (const RefArray& a : m.arrays) config["layers"].push_back(array_json(a));
  if (m.head)
    config["head"] = {{"channels", m.head->channels},
                      {"out_channels", m.head->out_channels},
                      {"kernel_sizes", m.head->kernel_sizes},
                      {"activation", m.head->activation}};
  // The condition model becomes a whole nested document with its own weight list, under the test
  // architecture name and at 48000 Hz. Its rate is therefore the same as the outer document's.
  if (m.condition) {
    config["condition_dsp"] = {{"version", "0.5.4"},
                               {"architecture", kTestArchitecture},
                               {"config", config_json(*m.condition)},
                               {"weights", m.condition_weights},
                               {"sample_rate", 48000}};
  }
  return config;
}

// The weights must be in read_model's order and must number weight_count(m) for the document to be
// read consistently.
inline json to_document(const RefModel& m, const std::vector<float>& weights) {
  return {{"version", "0.5.4"},
          {"architecture", kTestArchitecture},
          {"config", config_json(m)},
          {"weights", weights},
          {"sample_rate", 48000}};
}

// ---------------------------------------------------------------------------
// Computation

struct Cursor {
  // Holds a reference to the weight list, so the list must outlive the cursor.
  const std::vector<float>& list;
  std::size_t position = 0;
  // at() throws std::out_of_range once the list is used up, so a weight list that is too short
  // fails instead of reading garbage.
  double next() { return list.at(position++); }
};

struct Conv {
  int in = 0, out = 0, kernel_size = 1, dilation = 1;
  std::vector<std::vector<std::vector<double>>> taps;  // [k][out][in]
  std::vector<double> bias;

  // Weights are read row by row, then by in-group column, then by tap, and the biases follow all
  // taps. Example: in 6, out 4, groups 2 gives o 2 and i 3. Row 3 lies in group 3/2 = 1, so it
  // fills columns 3..5, and the columns outside a row's group stay 0. in and out must be divisible
  // by groups.
  void read(Cursor& c, int in_, int out_, int k_, int d_, int groups, bool with_bias) {
    in = in_, out = out_, kernel_size = k_, dilation = d_;
    taps.assign(k_, std::vector<std::vector<double>>(out, std::vector<double>(in, 0.0)));
    const int o = out / groups, i = in / groups;
    for (int row = 0; row < out; ++row)
      for (int j = 0; j < i; ++j)
        for (int k = 0; k < k_; ++k) taps[k][row][(row / o) * i + j] = c.next();
    bias.assign(out, 0.0);
    if (with_bias)
      for (double& b : bias) b = c.next();
  }

  // Causal dilated convolution over the whole signal. The last tap (k = K-1) reads the current
  // frame, and frames before 0 count as silence. Example: K 3, dilation 2, t 1: k 0 gives s -3 and
  // k 1 gives s -1, both skipped, and only k 2 (s 1) adds.
  Signal apply(const Signal& x) const {
    const int frames = static_cast<int>(x[0].size());
    Signal y(out, std::vector<double>(frames));
    for (int r = 0; r < out; ++r)
      for (int t = 0; t < frames; ++t) {
        double sum = bias[r];
        for (int k = 0; k < kernel_size; ++k) {
          const int s = t - (kernel_size - 1 - k) * dilation;
          if (s < 0) continue;
          for (int c = 0; c < in; ++c) sum += taps[k][r][c] * x[c][s];
        }
        y[r][t] = sum;
      }
    return y;
  }
};

// Feature-wise modulation driven by the condition signal. A 1x1 convolution with bias produces dim
// scale rows, plus dim shift rows when shift is set.
struct FilmLayer {
  bool active = false, shift = false;
  int dim = 0;
  Conv conv;
  void read(Cursor& c, const Film& f, int condition_size, int dim_) {
    active = f.active;
    // An inactive FiLM reads no weights, so the weights that follow shift down accordingly.
    if (!active) return;
    shift = f.shift, dim = dim_;
    conv.read(c, condition_size, shift ? 2 * dim : dim, 1, 1, f.groups, true);
  }
  Signal apply(const Signal& x, const Signal& condition) const {
    if (!active) return x;
    const Signal film = conv.apply(condition);
    Signal y = x;
    for (int r = 0; r < dim; ++r)
      for (std::size_t t = 0; t < x[r].size(); ++t) y[r][t] = x[r][t] * film[r][t] + (shift ? film[dim + r][t] : 0.0);
    return y;
  }
};

struct LayerRef {
  int gating = kNone, bottleneck = 0;
  std::string activation, secondary;
  Conv conv, mixin, layer1x1, head1x1;
  bool has_layer1x1 = false, has_head1x1 = false;
  FilmLayer films[8];

  // Reads, in order: the dilated conv with bias, the mixin without bias, layer1x1, head1x1, then
  // the eight FiLMs. g doubles the bottleneck for gated and blended layers, because the second
  // half of the rows drives the secondary activation.
  void read(Cursor& c, const RefArray& a, int i) {
    gating = a.gating[i];
    bottleneck = a.bottleneck;
    activation = a.activations[i];
    secondary = a.secondaries[i];
    const int g = gating == kNone ? a.bottleneck : 2 * a.bottleneck;
    conv.read(c, a.channels, g, a.kernel_sizes[i], a.dilations[i], a.groups_input, true);
    mixin.read(c, a.condition_size, g, 1, 1, a.groups_input_mixin, false);
    has_layer1x1 = a.layer1x1;
    if (has_layer1x1) layer1x1.read(c, a.bottleneck, a.channels, 1, 1, a.layer1x1_groups, true);
    has_head1x1 = a.head1x1;
    if (has_head1x1) head1x1.read(c, a.bottleneck, a.head1x1_out, 1, 1, a.head1x1_groups, true);
    // Row count each FiLM modulates. The mixin_pre FiLM (index 2) acts on the raw condition, so
    // its size is condition_size.
    const int dims[8] = {a.channels, g, a.condition_size, g, g, a.bottleneck, a.channels, a.head1x1_out};
    for (int f = 0; f < 8; ++f) {
      Film film = a.films[f];
      // Films 6 and 7 are forced off when their 1x1 is absent, so that description's weights are
      // never read for them.
      if (f == 6 && !a.layer1x1) film.active = false;
      if (f == 7 && !a.head1x1) film.active = false;
      films[f].read(c, film, a.condition_size, dims[f]);
    }
  }

  // Returns {output, head contribution}.
  std::pair<Signal, Signal> apply(const Signal& x, const Signal& condition) const {
    // u is the input passing through conv_pre FiLM, the dilated conv and conv_post FiLM. v is the
    // condition passing through mixin_pre FiLM, the 1x1 mixin and mixin_post FiLM. Both have g
    // rows.
    const Signal u = films[1].apply(conv.apply(films[0].apply(x, condition)), condition);
    const Signal v = films[3].apply(mixin.apply(films[2].apply(condition, condition)), condition);
    Signal z = u;
    for (std::size_t r = 0; r < z.size(); ++r)
      for (std::size_t t = 0; t < z[r].size(); ++t) z[r][t] += v[r][t];
    z = films[4].apply(z, condition);
    const std::size_t frames = z[0].size();
    Signal act(bottleneck, std::vector<double>(frames));
    for (int r = 0; r < bottleneck; ++r)
      for (std::size_t t = 0; t < frames; ++t) {
        const double top = z[r][t];
        if (gating == kNone) {
          act[r][t] = activate(activation, top);
        } else if (gating == kGated) {
          act[r][t] = activate(activation, top) * activate(secondary, z[bottleneck + r][t]);
        } else {
          const double w = activate(secondary, z[bottleneck + r][t]);
          act[r][t] = w * activate(activation, top) + (1.0 - w) * top;
        }
      }
    act = films[5].apply(act, condition);
    Signal residual = act;
    if (has_layer1x1) residual = films[6].apply(layer1x1.apply(act), condition);
    Signal head = act;
    if (has_head1x1) head = films[7].apply(head1x1.apply(act), condition);
    // The residual connection adds either the layer1x1 output or the activation itself to the
    // layer input.
    Signal out = x;
    for (std::size_t r = 0; r < out.size(); ++r)
      for (std::size_t t = 0; t < frames; ++t) out[r][t] += residual[r][t];
    return {out, head};
  }
};

// Holds the weights in parsed form: one ArrayRef per layer array, the post-stack head
// convolutions, the head_scale read from the weights, and an optional nested condition model.
struct ModelRef {
  struct ArrayRef {
    Conv rechannel, head_rechannel;
    std::vector<LayerRef> layers;
  };
  std::vector<ArrayRef> arrays;
  std::vector<Conv> head_convs;
  std::vector<std::string> head_activations;
  double head_scale = 0.0;
  std::shared_ptr<ModelRef> condition;
};

// Reads the weights in the model's order; `consumed` tells how many it took.
inline ModelRef read_model(const RefModel& m, const std::vector<float>& weights, std::size_t* consumed) {
  // Order per array: the rechannel (no bias), each layer, then the head rechannel. After all
  // arrays come the post-stack head convs and, last, head_scale.
  ModelRef model;
  Cursor c{weights};
  for (const RefArray& a : m.arrays) {
    ModelRef::ArrayRef ar;
    ar.rechannel.read(c, a.input_size, a.channels, 1, 1, 1, false);
    for (std::size_t i = 0; i < a.dilations.size(); ++i) {
      ar.layers.emplace_back();
      ar.layers.back().read(c, a, static_cast<int>(i));
    }
    // The head rechannel takes the head1x1 output when head1x1 is active, and otherwise the
    // bottleneck activation.
    const int head_rows = a.head1x1 ? a.head1x1_out : a.bottleneck;
    ar.head_rechannel.read(c, head_rows, a.head_size, a.head_kernel_size, a.head_dilation, 1, a.head_bias);
    model.arrays.push_back(std::move(ar));
  }
  if (m.head) {
    int in = m.arrays.back().head_size;
    for (std::size_t i = 0; i < m.head->kernel_sizes.size(); ++i) {
      // Every head conv but the last maps to head->channels, and the last maps to out_channels.
      // Example: kernel_sizes {3, 1} with channels 4 and out_channels 2 gives head_size->4 and
      // then 4->2.
      const int out = i + 1 == m.head->kernel_sizes.size() ? m.head->out_channels : m.head->channels;
      Conv conv;
      conv.read(c, in, out, m.head->kernel_sizes[i], 1, 1, true);
      model.head_convs.push_back(conv);
      model.head_activations.push_back(m.head->activation);
      in = out;
    }
  }
  model.head_scale = c.next();
  // consumed is taken before the condition model is read, because that model draws on its own
  // weight list, not on this one.
  if (consumed) *consumed = c.position;
  if (m.condition) model.condition = std::make_shared<ModelRef>(read_model(*m.condition, m.condition_weights, nullptr));
  return model;
}

inline Signal run(const ModelRef& model, const Signal& x) {
  // Without a condition model, the input itself serves as the condition signal.
  const Signal condition = model.condition ? run(*model.condition, x) : x;
  Signal layer_input = x;
  Signal head_sum;
  for (std::size_t ai = 0; ai < model.arrays.size(); ++ai) {
    const auto& ar = model.arrays[ai];
    Signal h = ar.rechannel.apply(layer_input);
    Signal sum;
    for (const LayerRef& layer : ar.layers) {
      auto [out, head] = layer.apply(h, condition);
      // The head sum is seeded on the first layer of each array. Array 0 starts from zeros, and
      // each later array starts from the previous array's head_rechannel output, so head
      // contributions chain across arrays.
      if (sum.empty()) {
        sum = ai == 0 ? Signal(head.size(), std::vector<double>(head[0].size(), 0.0)) : head_sum;
      }
      for (std::size_t r = 0; r < sum.size(); ++r)
        for (std::size_t t = 0; t < sum[r].size(); ++t) sum[r][t] += head[r][t];
      h = out;
    }
    head_sum = ar.head_rechannel.apply(sum);
    layer_input = h;
  }
  Signal y = head_sum;
  // head_scale is applied before the post-stack head. Each head stage then activates first and
  // convolves second.
  for (auto& row : y)
    for (double& v : row) v *= model.head_scale;
  for (std::size_t i = 0; i < model.head_convs.size(); ++i) {
    for (auto& row : y)
      for (double& v : row) v = activate(model.head_activations[i], v);
    y = model.head_convs[i].apply(y);
  }
  return y;
}

// Number of weights the model reads (head_scale included).
inline std::size_t weight_count(const RefModel& m) {
  // Reads from a pool of 200000 zeros and reports how far the cursor got. A description that needs
  // more throws std::out_of_range. The condition is dropped because its weights live in a separate
  // list.
  std::vector<float> pool(200000, 0.0f);
  std::size_t consumed = 0;
  RefModel copy = m;
  copy.condition = nullptr;
  read_model(copy, pool, &consumed);
  return consumed;
}

}  // namespace wavenet_reference
