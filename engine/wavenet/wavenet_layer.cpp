/*
 * Builds and runs one residual layer of the stack, together with the pieces it uses: FiLM
 * modulation, gated and blended activations, and cost estimates made from the parameters alone.
 * Layer::process feeds the input through an optional FiLM into the dilated convolution and the
 * condition through the input mixin. It sums both into z, activates z, then forms the residual
 * output and the head output. Callers must call set_max_buffer_size before process, because
 * process ignores blocks wider than its buffers. set_weights reads in a fixed order that footprint
 * and film_positions mirror. check_params validates everything without allocating, and the
 * constructor runs it before building any member.
 */
#include "engine/wavenet/wavenet_layer.h"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace amp::wavenet {

namespace {

// G, the convolution's output rows. Any mode other than NONE splits z into two halves of B rows,
// so B = 8 gives 16 rows in GATED or BLENDED mode and 8 in NONE.
int conv_rows(const LayerParams& p) { return p.gating_mode == NONE ? p.bottleneck : 2 * p.bottleneck; }
// The same count where the bottleneck has not been bounded yet.
long long wide_conv_rows(const LayerParams& p) { return p.gating_mode == NONE ? p.bottleneck : 2LL * p.bottleneck; }

// The dilated convolution maps C input rows to G rows with a bias, grouped by groups_input. It is
// only called after checked(p) in the constructor's initializer list, so its sizes have already
// passed check_params.
Conv1D make_conv(const LayerParams& p) {
  Conv1D conv;
  conv.set_size(p.channels, conv_rows(p), p.kernel_size, true, p.dilation, p.groups_input);
  return conv;
}

// Turns a failed lookup into an exception. check_params calls this only for the throw and discards
// the result, while the constructor keeps what it returns.
std::shared_ptr<activations::Activation> fetch_activation(const activations::ActivationConfig& config) {
  auto activation = activations::get_activation(config);
  if (!activation) throw std::invalid_argument("WaveNet layer: unsupported activation");
  return activation;
}

// An inactive FiLM yields null, and Layer skips any null FiLM at every stage. With shift on, the
// inner convolution produces 2*dim rows instead of dim.
std::unique_ptr<FiLM> make_film(const FiLMParams& params, int condition_size, int dim) {
  if (!params.active) return nullptr;
  return std::make_unique<FiLM>(condition_size, dim, params.shift, params.groups);
}

// Lets the constructor run check_params inside its member initializer list, before conv_ is built,
// so invalid parameters throw before any member allocates.
const LayerParams& checked(const LayerParams& p) {
  Layer::check_params(p);
  return p;
}

// The modulation positions in weight order: their settings, whether the FiLM
// exists, and the rows it modulates (G, B, C, S, H as in the layer).
struct FilmPosition {
  // Refers into the LayerParams passed to film_positions, so the returned array must not outlive
  // those parameters.
  const FiLMParams& film;
  // The two post-1x1 FiLMs exist only when their 1x1 convolution is active, which matches the
  // guards in the Layer constructor.
  bool exists;
  // Held in long long because G may still be an unchecked 2B that would overflow int.
  long long dim;
};

// Lists the FiLMs in the same order Layer::set_weights reads them. This keeps check_params and
// footprint consistent with what is actually built and read.
std::array<FilmPosition, 8> film_positions(const LayerParams& p) {
  const long long c = p.channels, b = p.bottleneck, s = p.condition_size, g = wide_conv_rows(p);
  return {{{p.conv_pre_film, p.conv_pre_film.active, c},
           {p.conv_post_film, p.conv_post_film.active, g},
           {p.input_mixin_pre_film, p.input_mixin_pre_film.active, s},
           {p.input_mixin_post_film, p.input_mixin_post_film.active, g},
           {p.activation_pre_film, p.activation_pre_film.active, g},
           {p.activation_post_film, p.activation_post_film.active, b},
           {p.layer1x1_post_film, p.layer1x1_post_film.active && p.layer1x1.active, c},
           {p.head1x1_post_film, p.head1x1_post_film.active && p.head1x1.active, p.head1x1.out_channels}}};
}

}  // namespace

// Adds each field component by component, so costs of layers, arrays and the head can be
// accumulated into running totals.
Footprint& Footprint::operator+=(const Footprint& other) {
  weights += other.weights;
  stored_values += other.stored_values;
  history_values += other.history_values;
  block_rows += other.block_rows;
  return *this;
}

// Example: in=4, out=8, kernel 3, dilation 2, groups 2, bias. Then weights = 3*8*(4/2)+8 = 56,
// stored = 3*(8*4)+8 = 104 because the grouped matrix is kept whole, history = 4*2*2*2 = 32, and
// block_rows = 12.
Footprint conv1d_footprint(double in, double out, double kernel_size, double dilation, double groups, bool bias) {
  // When every channel is its own group, the stored matrix counts only `in` values per tap, not
  // out*in.
  const bool depthwise = groups == in && in == out;
  const double bias_values = bias ? out : 0.0;
  Footprint f;
  f.weights = kernel_size * out * (in / groups) + bias_values;
  f.stored_values = kernel_size * (depthwise ? in : out * in) + bias_values;
  f.history_values = in * 2.0 * (kernel_size - 1.0) * dilation;
  f.block_rows = in + out;  // the history's block part and the output block
  return f;
}

// The same counts without taps or history. Example: in=16, out=8, groups 1, with bias gives 8*16+8
// = 136 weights and 136 stored values.
Footprint conv1x1_footprint(double in, double out, double groups, bool bias) {
  const bool depthwise = groups == in && in == out;
  const double bias_values = bias ? out : 0.0;
  Footprint f;
  f.weights = out * (in / groups) + bias_values;
  f.stored_values = (depthwise ? in : out * in) + bias_values;
  f.block_rows = out;  // the output block
  return f;
}

// Copies the array's shared settings and takes entry i from each per-layer list: kernel sizes,
// dilations, activations, gating modes and secondary activations. The index is not checked here,
// so i must be valid for all five lists.
LayerParams LayerParams::from_array(const LayerArrayParams& a, int i) {
  LayerParams p;
  p.condition_size = a.condition_size;
  p.channels = a.channels;
  p.bottleneck = a.bottleneck;
  p.kernel_size = a.kernel_sizes[i];
  p.dilation = a.dilations[i];
  p.activation = a.activation_configs[i];
  p.gating_mode = a.gating_modes[i];
  p.groups_input = a.groups_input;
  p.groups_input_mixin = a.groups_input_mixin;
  p.layer1x1 = a.layer1x1;
  p.head1x1 = a.head1x1;
  p.secondary_activation = a.secondary_activation_configs[i];
  p.conv_pre_film = a.conv_pre_film;
  p.conv_post_film = a.conv_post_film;
  p.input_mixin_pre_film = a.input_mixin_pre_film;
  p.input_mixin_post_film = a.input_mixin_post_film;
  p.activation_pre_film = a.activation_pre_film;
  p.activation_post_film = a.activation_post_film;
  p.layer1x1_post_film = a.layer1x1_post_film;
  p.head1x1_post_film = a.head1x1_post_film;
  return p;
}

// ---------------------------------------------------------------------------
// FiLM

FiLM::FiLM(int condition_size, int dim, bool shift, int groups)
    : conv_(condition_size, shift ? 2 * dim : dim, true, groups), shift_(shift), dim_(dim) {}

// Negative frame counts clamp to an empty buffer. output_ holds dim rows, so every later process
// call must use at most this many frames.
void FiLM::set_max_buffer_size(int frames) {
  conv_.set_max_buffer_size(frames);
  output_.resize(dim_, std::max(0, frames));
}

void FiLM::set_weights(WeightCursor& weights) { conv_.set_weights(weights); }

// Row r of the input is multiplied by row r of the condition convolution and, with shift, offset
// by row dim+r. Example with dim=3 and shift on: the convolution gives 6 rows, and out =
// input*rows 0..2 + rows 3..5.
void FiLM::process(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                   int frames) {
  // A non-positive frame count leaves output_ as it was.
  if (frames <= 0) return;
  conv_.process(condition, frames);
  const Eigen::MatrixXf& film = conv_.get_output();
  auto out = output_.leftCols(frames);
  out = input.leftCols(frames).cwiseProduct(film.topRows(dim_).leftCols(frames));
  if (shift_) out += film.middleRows(dim_, dim_).leftCols(frames);
}

// The result is built in output_ first and copied back afterwards. This is why matrix can be a
// view into another object's buffer, such as a convolution's output.
void FiLM::process_in_place(Eigen::Ref<Eigen::MatrixXf> matrix, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                            int frames) {
  if (frames <= 0) return;
  process(matrix, condition, frames);
  matrix.leftCols(frames) = output_.leftCols(frames);
}

// ---------------------------------------------------------------------------
// Gating and blending

GatingActivation::GatingActivation(std::shared_ptr<activations::Activation> primary,
                                   std::shared_ptr<activations::Activation> secondary, int channels)
    : primary_(std::move(primary)), secondary_(std::move(secondary)), channels_(channels) {
  // This uses the same text as check_params, so a layer fails with an identical message whether
  // the check or the construction catches it.
  if (channels <= 0) throw std::invalid_argument("GatingActivation: number of input channels must be positive");
  // One-column scratch buffers: the activations are applied to one column at a time.
  first_.setZero(channels, 1);
  second_.setZero(channels, 1);
}

// For each column, rows 0..channels-1 go through primary and rows channels..2*channels-1 go
// through secondary, and the two are multiplied. Each column is copied into scratch before its
// output is written, which is why output may be the top half of input. Example with channels=2:
// (a,b,c,d) becomes (p(a)*s(c), p(b)*s(d)).
void GatingActivation::apply(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output) {
  const Eigen::Index n = input.cols();
  for (Eigen::Index j = 0; j < n; ++j) {
    first_.col(0) = input.col(j).head(channels_);
    primary_->apply(first_);
    second_.col(0) = input.col(j).segment(channels_, channels_);
    secondary_->apply(second_);
    output.col(j) = first_.col(0).cwiseProduct(second_.col(0));
  }
}

BlendingActivation::BlendingActivation(std::shared_ptr<activations::Activation> primary,
                                       std::shared_ptr<activations::Activation> secondary, int channels)
    : primary_(std::move(primary)), secondary_(std::move(secondary)), channels_(channels) {
  // Unlike gating, a non-positive channel count does not throw here; it is clamped to empty
  // buffers.
  raw_.setZero(std::max(0, channels), 1);
  activated_.setZero(std::max(0, channels), 1);
  blend_.setZero(std::max(0, channels), 1);
}

// Blends the activated top half with the raw top half, weighted by the activated bottom half.
// Example: raw 2, primary gives 0.5, secondary gives 0.25, so the result is 0.25*0.5 + 0.75*2 =
// 1.625.
void BlendingActivation::apply(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output) {
  const Eigen::Index n = input.cols();
  for (Eigen::Index j = 0; j < n; ++j) {
    raw_.col(0) = input.col(j).head(channels_);
    // The raw value is kept apart because primary_ activates in place, and the (1 - a) term still
    // needs the unactivated input.
    activated_.col(0) = raw_.col(0);
    primary_->apply(activated_);
    blend_.col(0) = input.col(j).segment(channels_, channels_);
    secondary_->apply(blend_);
    output.col(j) = blend_.col(0).cwiseProduct(activated_.col(0)) +
                    (1.0f - blend_.col(0).array()).matrix().cwiseProduct(raw_.col(0));
  }
}

// ---------------------------------------------------------------------------
// Layer

void Layer::check_params(const LayerParams& p) {
  // Computed wide, so an oversized bottleneck reaches check_size as its true value instead of
  // wrapping around.
  const long long g = wide_conv_rows(p);
  Conv1D::check_size(p.channels, g, p.kernel_size, p.dilation, p.groups_input);
  Conv1x1::check_size(p.condition_size, g, p.groups_input_mixin);
  // Only the lookup's throw matters here; the activation itself is discarded.
  fetch_activation(p.activation);
  if (p.layer1x1.active) {
    Conv1x1::check_size(p.bottleneck, p.channels, p.layer1x1.groups);
  } else {
    // Without layer1x1, the residual adds the B activated rows directly to the C input rows, so
    // the two counts must match.
    if (p.bottleneck != p.channels)
      throw std::invalid_argument("When layer1x1.active is false, bottleneck (" + std::to_string(p.bottleneck) +
                                  ") must equal channels (" + std::to_string(p.channels) + ")");
    if (p.layer1x1_post_film.active)
      throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
  }
  if (p.head1x1.active) {
    Conv1x1::check_size(p.bottleneck, p.head1x1.out_channels, p.head1x1.groups);
  } else if (p.head1x1_post_film.active) {
    throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");
  }
  // Both modes need a secondary activation. GATED also refuses a non-positive bottleneck, the only
  // condition GatingActivation's constructor would otherwise throw on.
  if (p.gating_mode == GATED) {
    fetch_activation(p.secondary_activation);
    if (p.bottleneck <= 0) throw std::invalid_argument("GatingActivation: number of input channels must be positive");
  } else if (p.gating_mode == BLENDED) {
    fetch_activation(p.secondary_activation);
  }
  // Each existing FiLM's convolution maps S condition rows to dim rows, or 2*dim with shift, under
  // its own groups.
  for (const FilmPosition& position : film_positions(p))
    if (position.exists)
      Conv1x1::check_size(p.condition_size, position.film.shift ? 2 * position.dim : position.dim,
                          position.film.groups);
}

// Assumes the parameters passed check_params. It is computed in double throughout, so unbounded
// sizes cannot overflow it.
Footprint Layer::footprint(const LayerParams& p) {
  const double c = p.channels, b = p.bottleneck, s = p.condition_size, g = static_cast<double>(wide_conv_rows(p));
  const double h = p.head1x1.out_channels;
  // The order of set_weights: conv, input mixin, layer1x1, head1x1, FiLMs.
  Footprint f = conv1d_footprint(c, g, p.kernel_size, p.dilation, p.groups_input, true);
  // The input mixin has no bias, matching its construction with bias false.
  f += conv1x1_footprint(s, g, p.groups_input_mixin, false);
  if (p.layer1x1.active) f += conv1x1_footprint(b, c, p.layer1x1.groups, true);
  if (p.head1x1.active) f += conv1x1_footprint(b, h, p.head1x1.groups, true);
  for (const FilmPosition& position : film_positions(p)) {
    if (!position.exists) continue;
    const double dim = static_cast<double>(position.dim);
    f += conv1x1_footprint(s, position.film.shift ? 2.0 * dim : dim, position.film.groups, true);
    // Each FiLM also keeps a dim-row output buffer sized to the maximum block.
    f.block_rows += dim;  // the FiLM's output
  }
  // head_output is counted with head1x1's rows or with B, just as set_max_buffer_size sizes it
  // through get_head_rows.
  f.block_rows += g + c + (p.head1x1.active ? h : b);  // z, output, head_output
  return f;
}

Layer::Layer(const LayerParams& p)
    : conv_(make_conv(checked(p))),
      input_mixin_(p.condition_size, conv_rows(p), false, p.groups_input_mixin),
      activation_(fetch_activation(p.activation)),
      gating_mode_(p.gating_mode),
      bottleneck_(p.bottleneck),
      channels_(p.channels) {
  // check_params has refused a missing layer1x1 with B != C and the post
  // FiLMs of absent 1x1 convolutions.
  if (p.layer1x1.active) layer1x1_ = std::make_unique<Conv1x1>(p.bottleneck, p.channels, true, p.layer1x1.groups);
  // check_params has already refused head1x1_post_film without head1x1, so both FiLM guards below
  // are consistent with it.
  if (p.head1x1.active)
    head1x1_ = std::make_unique<Conv1x1>(p.bottleneck, p.head1x1.out_channels, true, p.head1x1.groups);
  // In NONE mode G equals B, so z is exactly the activated signal. get_head_output can then return
  // z_ with no copy.
  head_from_z_ = !p.head1x1.active && p.gating_mode == NONE;
  if (p.gating_mode == GATED)
    gating_activation_ =
        std::make_unique<GatingActivation>(activation_, fetch_activation(p.secondary_activation), p.bottleneck);
  else if (p.gating_mode == BLENDED)
    blending_activation_ =
        std::make_unique<BlendingActivation>(activation_, fetch_activation(p.secondary_activation), p.bottleneck);

  // Safe in int here, because check_params has already bounded the bottleneck.
  const int g = conv_rows(p);
  const int s = p.condition_size;
  conv_pre_film_ = make_film(p.conv_pre_film, s, p.channels);
  conv_post_film_ = make_film(p.conv_post_film, s, g);
  // The pre-mixin FiLM modulates the condition by itself, so its dim is S.
  input_mixin_pre_film_ = make_film(p.input_mixin_pre_film, s, s);
  input_mixin_post_film_ = make_film(p.input_mixin_post_film, s, g);
  activation_pre_film_ = make_film(p.activation_pre_film, s, g);
  activation_post_film_ = make_film(p.activation_post_film, s, p.bottleneck);
  if (p.layer1x1.active) layer1x1_post_film_ = make_film(p.layer1x1_post_film, s, p.channels);
  if (p.head1x1.active) head1x1_post_film_ = make_film(p.head1x1_post_film, s, p.head1x1.out_channels);
}

// head1x1's output width when it exists, else B.
int Layer::get_head_rows() const { return head1x1_ ? head1x1_->get_out_channels() : bottleneck_; }

// Must run before process. process returns without doing anything when frames exceeds output_'s
// width, and before this call that width is 0.
void Layer::set_max_buffer_size(int frames) {
  frames = std::max(0, frames);
  conv_.set_max_buffer_size(frames);
  input_mixin_.set_max_buffer_size(frames);
  z_.resize(conv_.get_out_channels(), frames);
  if (layer1x1_) layer1x1_->set_max_buffer_size(frames);
  output_.resize(channels_, frames);
  head_output_.setZero(get_head_rows(), frames);
  if (head1x1_) head1x1_->set_max_buffer_size(frames);
  for (FiLM* film :
       {conv_pre_film_.get(), conv_post_film_.get(), input_mixin_pre_film_.get(), input_mixin_post_film_.get(),
        activation_pre_film_.get(), activation_post_film_.get(), layer1x1_post_film_.get(), head1x1_post_film_.get()})
    if (film) film->set_max_buffer_size(frames);
}

// Reads in this exact order from the shared cursor: conv, mixin, layer1x1, head1x1, then the FiLMs
// in film_positions order. Any change here must be mirrored in footprint and film_positions, or
// the weight count and layout will drift.
void Layer::set_weights(WeightCursor& weights) {
  conv_.set_weights(weights);
  input_mixin_.set_weights(weights);
  if (layer1x1_) layer1x1_->set_weights(weights);
  if (head1x1_) head1x1_->set_weights(weights);
  for (FiLM* film :
       {conv_pre_film_.get(), conv_post_film_.get(), input_mixin_pre_film_.get(), input_mixin_post_film_.get(),
        activation_pre_film_.get(), activation_post_film_.get(), layer1x1_post_film_.get(), head1x1_post_film_.get()})
    if (film) film->set_weights(weights);
}

void Layer::process(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                    int frames) {
  // Oversized or empty blocks leave every buffer untouched, including the outputs of the previous
  // block.
  if (frames <= 0 || frames > output_.cols()) return;

  // Dilated convolution of the (optionally modulated) input.
  if (conv_pre_film_) {
    conv_pre_film_->process(input, condition, frames);
    conv_.process(conv_pre_film_->get_output(), frames);
  } else {
    conv_.process(input, frames);
  }
  Eigen::MatrixXf& conv_out = conv_.get_output();
  // The FiLM modulates the convolution's own output buffer in place, through the non-const
  // reference.
  if (conv_post_film_) conv_post_film_->process_in_place(conv_out.leftCols(frames), condition, frames);

  // Input mixin of the (optionally self-modulated) condition.
  if (input_mixin_pre_film_) {
    // The condition is both the signal and its own modulator.
    input_mixin_pre_film_->process(condition, condition, frames);
    input_mixin_.process(input_mixin_pre_film_->get_output(), frames);
  } else {
    input_mixin_.process(condition, frames);
  }
  Eigen::MatrixXf& mixin_out = input_mixin_.get_output();
  if (input_mixin_post_film_) input_mixin_post_film_->process_in_place(mixin_out.leftCols(frames), condition, frames);

  // Both terms have G rows: the dilated convolution and the input mixin.
  z_.leftCols(frames) = conv_out.leftCols(frames) + mixin_out.leftCols(frames);
  if (activation_pre_film_) activation_pre_film_->process_in_place(z_.leftCols(frames), condition, frames);

  // Activation: the first `frames` columns of z are contiguous, so the flat
  // form covers exactly them. Gating and blending write their result into the
  // top B rows of z.
  switch (gating_mode_) {
    case GATED:
      // Input and output overlap inside z; GatingActivation copies each column before it writes.
      gating_activation_->apply(z_.leftCols(frames), z_.topRows(bottleneck_).leftCols(frames));
      break;
    case BLENDED:
      blending_activation_->apply(z_.leftCols(frames), z_.topRows(bottleneck_).leftCols(frames));
      break;
    default:
      activation_->apply(z_.data(), static_cast<int>(z_.rows()) * frames);
      break;
  }
  // The top B rows hold the activated signal in every mode. In NONE mode that is all of z.
  auto activated = z_.topRows(bottleneck_).leftCols(frames);
  if (activation_post_film_) activation_post_film_->process_in_place(activated, condition, frames);

  if (layer1x1_) {
    layer1x1_->process(activated, frames);
    if (layer1x1_post_film_)
      layer1x1_post_film_->process_in_place(layer1x1_->get_output().leftCols(frames), condition, frames);
  }

  if (head1x1_) {
    head1x1_->process(activated, frames);
    if (head1x1_post_film_)
      head1x1_post_film_->process_in_place(head1x1_->get_output().leftCols(frames), condition, frames);
    head_output_.leftCols(frames) = head1x1_->get_output().leftCols(frames);
  } else if (!head_from_z_) {
    head_output_.leftCols(frames) = activated;
  }

  // Residual: the layer input as passed in, not the conv_pre_film output.
  // Without layer1x1 the activated signal is added directly (an identity 1x1).
  if (layer1x1_)
    output_.leftCols(frames) = input.leftCols(frames) + layer1x1_->get_output().leftCols(frames);
  else
    output_.leftCols(frames) = input.leftCols(frames) + activated;
}

}  // namespace amp::wavenet
