/*
 * Assembles the complete model: an optional condition model, a chain of layer arrays and an
 * optional post-stack head. The constructor validates every size, the exact weight count and
 * model-wide cost limits from Footprints before anything is built. It then reads weights in the
 * order arrays, head, head_scale. set_max_buffer_size must precede processing. process cuts each
 * block into pieces no longer than that maximum. For each piece the input is converted to float
 * and a condition is computed. The first array then starts its head sum at zero, each later array
 * chains on the previous array's outputs, and the scaled result goes out directly or through the
 * head.
 */
#include "engine/wavenet/wavenet_model.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace amp::wavenet {

namespace {

// Maps the array's head rows to head_size with the array's head kernel, dilation and bias,
// ungrouped.
Conv1D make_head_rechannel(const LayerArrayParams& p) {
  Conv1D conv;
  conv.set_size(p.head_rows(), p.head_size, p.head_kernel_size, p.head_bias, p.head_dilation, 1);
  return conv;
}

// Runs in the DSP base initializer, before the constructor body. An empty array list therefore
// throws here, which is why check_before_building can call back() safely. The head's out_channels
// counts only when a head is both enabled and configured.
int output_channels(const std::vector<LayerArrayParams>& arrays, bool with_head,
                    const std::optional<PostStackHeadParams>& head_params) {
  if (arrays.empty()) throw std::runtime_error("WaveNet requires at least one layer array");
  if (with_head && head_params) return head_params->out_channels;
  return arrays.back().head_size;
}

// Example: index 2 gives "Layer array 2: ".
std::string prefix(std::size_t index) { return "Layer array " + std::to_string(index) + ": "; }

// Fixed notation with no decimals, so large totals such as 1.5e9 print as "1500000000" and not in
// exponent form.
std::string whole(double value) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(0) << value;
  return text.str();
}

// The two weight-count texts; construction reports a mismatch it foresees
// with the same texts as the read that would meet it.
std::string too_few_weights(std::size_t provided) {
  // set_weights hands this same text to its WeightCursor. A shortfall therefore reads the same
  // whether it is foreseen before building or met while reading.
  return "Weight mismatch: provided " + std::to_string(provided) + " weights, but the model expects more.";
}

// Used both before building and after reading, when the cursor still has values left over.
std::string too_many_weights(std::size_t assigned, std::size_t provided) {
  return "Weight mismatch: assigned " + std::to_string(assigned) + " weights, but " + std::to_string(provided) +
         " were provided.";
}

// Only an upper bound is checked here; other checks cover too-small sizes.
void check_channels(const std::string& where, const char* key, int value) {
  if (value > max_channels)
    throw std::runtime_error(where + key + " (" + std::to_string(value) + ") exceeds the limit of " +
                             std::to_string(max_channels));
}

// The model-wide limits, on the running total of everything up to `what`.
void check_totals(const Footprint& total, const std::string& where, const char* what) {
  // Checks three limits in order: history, block buffers, stored weights. The first one exceeded
  // throws. Weight counts are checked separately.
  if (total.history_values > max_history_values)
    throw std::runtime_error(where + "the convolution histories would hold " + whole(total.history_values) +
                             " values " + what + " (channels x receptive field), more than the limit of " +
                             whole(max_history_values));
  if (total.block_rows > max_block_rows)
    throw std::runtime_error(where + "the buffers for the maximum block would need " + whole(total.block_rows) +
                             " rows " + what + " (channels x layers), more than the limit of " + whole(max_block_rows));
  if (total.stored_values > max_stored_values)
    throw std::runtime_error(where + "the weight matrices would keep " + whole(total.stored_values) + " values " +
                             what + " (a grouped matrix is kept whole), more than the limit of " +
                             whole(max_stored_values));
}

}  // namespace

// ---------------------------------------------------------------------------
// LayerArray

LayerArray::LayerArray(const LayerArrayParams& params)
    : rechannel_(params.input_size, params.channels, false, 1),
      head_rechannel_(make_head_rechannel(params)),
      head_rows_(params.head_rows()) {
  // Reserving first avoids moving layers while they are being added.
  layers_.reserve(params.dilations.size());
  // Each Layer's constructor runs its own check_params before it allocates.
  for (int i = 0; i < params.num_layers(); ++i) layers_.emplace_back(LayerParams::from_array(params, i));
}

// Checks the input rechannel, the head rechannel and every layer, without building any of them.
void LayerArray::check_params(const LayerArrayParams& p) {
  Conv1x1::check_size(p.input_size, p.channels, 1);
  Conv1D::check_size(p.head_rows(), p.head_size, p.head_kernel_size, p.head_dilation, 1);
  for (int i = 0; i < p.num_layers(); ++i) Layer::check_params(LayerParams::from_array(p, i));
}

// Follows set_weights: rechannel, each layer, then the head rechannel, which carries a bias only
// when head_bias is set.
Footprint LayerArray::footprint(const LayerArrayParams& p) {
  // The order of set_weights: rechannel, layers, head rechannel.
  Footprint f = conv1x1_footprint(p.input_size, p.channels, 1, false);
  for (int i = 0; i < p.num_layers(); ++i) f += Layer::footprint(LayerParams::from_array(p, i));
  f += conv1d_footprint(p.head_rows(), p.head_size, p.head_kernel_size, p.head_dilation, 1, p.head_bias);
  // The array's own buffers: layer_outputs with C rows and head_inputs with the head rows.
  f.block_rows += static_cast<double>(p.channels) + p.head_rows();  // layer_outputs, head_inputs
  return f;
}

// Every layer and both rechannels are sized to the same maximum, so a block that fits one fits all
// of them.
void LayerArray::set_max_buffer_size(int frames) {
  frames = std::max(0, frames);
  rechannel_.set_max_buffer_size(frames);
  head_rechannel_.set_max_buffer_size(frames);
  for (Layer& layer : layers_) layer.set_max_buffer_size(frames);
  // With no layers, the array's own channel count is used.
  layer_outputs_.resize(layers_.empty() ? get_channels() : layers_.front().get_channels(), frames);
  head_inputs_.resize(head_rows_, frames);
}

// The order must match footprint, because all arrays read from one cursor in sequence.
void LayerArray::set_weights(WeightCursor& weights) {
  rechannel_.set_weights(weights);
  for (Layer& layer : layers_) layer.set_weights(weights);
  head_rechannel_.set_weights(weights);
}

// The first array starts its head sum at zero.
void LayerArray::process_first(const Eigen::Ref<const Eigen::MatrixXf>& input,
                               const Eigen::Ref<const Eigen::MatrixXf>& condition, int frames) {
  // A block wider than the buffers is silently skipped.
  if (frames <= 0 || frames > head_inputs_.cols()) return;
  head_inputs_.leftCols(frames).setZero();
  process(input, condition, frames);
}

// A later array starts its head sum from the previous array's head outputs, so head contributions
// accumulate across the whole chain. The model's checks ensure the previous head_size equals this
// array's head rows.
void LayerArray::process_chained(const Eigen::Ref<const Eigen::MatrixXf>& input,
                                 const Eigen::Ref<const Eigen::MatrixXf>& condition,
                                 const Eigen::Ref<const Eigen::MatrixXf>& previous_head_outputs, int frames) {
  if (frames <= 0 || frames > head_inputs_.cols()) return;
  head_inputs_.leftCols(frames) = previous_head_outputs.leftCols(frames);
  process(input, condition, frames);
}

// Each layer reads the previous layer's output through a pointer, which avoids copying. Every
// layer's head output is added to head_inputs_, and the head rechannel then convolves that sum.
void LayerArray::process(const Eigen::Ref<const Eigen::MatrixXf>& input,
                         const Eigen::Ref<const Eigen::MatrixXf>& condition, int frames) {
  rechannel_.process(input, frames);
  const Eigen::MatrixXf* layer_input = &rechannel_.get_output();
  for (Layer& layer : layers_) {
    layer.process(*layer_input, condition, frames);
    head_inputs_.leftCols(frames) += layer.get_head_output().leftCols(frames);
    layer_input = &layer.get_output();
  }
  // The last layer's output is copied into layer_outputs_, the input the next array reads.
  layer_outputs_.leftCols(frames) = layer_input->leftCols(frames);
  head_rechannel_.process(head_inputs_, frames);
}

// Sums (kernel - 1) * dilation over the layers and the head rechannel. Example: kernels of 3 with
// dilations 1, 2 and 4, plus a head kernel of 1, give 2 + 4 + 8 + 0 = 14.
int LayerArray::get_receptive_field() const {
  int total = 0;
  for (const Layer& layer : layers_) total += (layer.get_kernel_size() - 1) * layer.get_dilation();
  total += (head_rechannel_.get_kernel_size() - 1) * head_rechannel_.get_dilation();
  return total;
}

// ---------------------------------------------------------------------------
// Head

Head::Head(const PostStackHeadParams& params) : in_channels_(params.in_channels), out_channels_(params.out_channels) {
  // Validates before any convolution is built.
  check_params(params);
  const std::size_t count = params.kernel_sizes.size();
  for (std::size_t i = 0; i < count; ++i) {
    activations_.push_back(activations::get_activation(params.activation));
    Conv1D conv;
    // Chains in_channels through `channels` to out_channels. With three kernels the maps are
    // in→channels, channels→channels, channels→out. A single kernel maps in→out directly. Each
    // convolution has a bias, dilation 1 and no groups.
    conv.set_size(i == 0 ? params.in_channels : params.channels, i + 1 == count ? params.out_channels : params.channels,
                  params.kernel_sizes[i], true, 1, 1);
    convs_.push_back(std::move(conv));
  }
}

void Head::check_params(const PostStackHeadParams& params) {
  if (params.kernel_sizes.empty()) throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
  const std::size_t count = params.kernel_sizes.size();
  for (std::size_t i = 0; i < count; ++i) {
    const int kernel_size = params.kernel_sizes[i];
    if (kernel_size < 1) throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
    // The same activation config is checked at each step, so the first failure throws.
    if (!activations::get_activation(params.activation))
      throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
    Conv1D::check_size(i == 0 ? params.in_channels : params.channels,
                       i + 1 == count ? params.out_channels : params.channels, kernel_size, 1, 1);
  }
}

// Walks the same channel chain as the constructor, with bias on every convolution.
Footprint Head::footprint(const PostStackHeadParams& params) {
  Footprint f;
  const std::size_t count = params.kernel_sizes.size();
  for (std::size_t i = 0; i < count; ++i)
    f += conv1d_footprint(i == 0 ? params.in_channels : params.channels,
                          i + 1 == count ? params.out_channels : params.channels, params.kernel_sizes[i], 1, 1, true);
  // Counts the model's head_input buffer, which has in_channels rows.
  f.block_rows += params.in_channels;  // the model's head_input
  return f;
}

// Frames are not clamped here; WaveNet passes a value it has already clamped.
void Head::set_max_buffer_size(int frames) {
  for (Conv1D& conv : convs_) conv.set_max_buffer_size(frames);
}

void Head::set_weights(WeightCursor& weights) {
  for (Conv1D& conv : convs_) conv.set_weights(weights);
}

// Each convolution is preceded by an activation applied in place. The first activation modifies
// the caller's input, and each later one modifies the previous convolution's output buffer.
void Head::process(Eigen::Ref<Eigen::MatrixXf> input, int frames) {
  // convs_ is never empty, because check_params refuses an empty kernel list.
  if (frames <= 0 || frames > convs_.front().get_max_frames()) return;
  for (std::size_t i = 0; i < convs_.size(); ++i) {
    // Column by column, so that an activation with one slope per channel
    // (PReLU) sees each column with its rows as channels.
    if (i == 0) {
      for (int t = 0; t < frames; ++t) activations_[i]->apply(input.col(t).data(), static_cast<int>(input.rows()));
      convs_[i].process(input, frames);
    } else {
      Eigen::MatrixXf& previous = convs_[i - 1].get_output();
      for (int t = 0; t < frames; ++t)
        activations_[i]->apply(previous.col(t).data(), static_cast<int>(previous.rows()));
      convs_[i].process(previous, frames);
    }
  }
}

// One frame plus each convolution's lookback. Example: kernels 3 and 1 give 1 + 2 + 0 = 3. The
// constructor subtracts that leading 1 again.
int Head::get_receptive_field() const {
  int total = 1;
  for (const Conv1D& conv : convs_) total += conv.get_kernel_size() - 1;
  return total;
}

// ---------------------------------------------------------------------------
// WaveNet

std::unique_ptr<DSP> WaveNetConfig::create(std::vector<float> weights, double expected_sample_rate) {
  // The config gives up its condition model and head settings on every call. head_params is reset
  // explicitly, because a moved-from optional still holds a value.
  std::unique_ptr<DSP> condition = std::move(condition_dsp);
  std::vector<float> local_weights = std::move(weights);
  std::optional<PostStackHeadParams> head = std::move(head_params);
  head_params.reset();
  return std::make_unique<WaveNet>(in_channels, layer_arrays, head_scale, with_head, std::move(head),
                                   std::move(local_weights), std::move(condition), expected_sample_rate);
}

WaveNet::WaveNet(int in_channels_, const std::vector<LayerArrayParams>& layer_array_params, float head_scale,
                 bool with_head, std::optional<PostStackHeadParams> head_params, std::vector<float> weights,
                 std::unique_ptr<DSP> condition_dsp, double expected_sample_rate)
    : DSP(in_channels_, output_channels(layer_array_params, with_head, head_params), expected_sample_rate),
      condition_dsp_(std::move(condition_dsp)),
      head_scale_(head_scale) {
  // Everything is validated before any array or head is built. The DSP base and output_channels
  // have already run at this point.
  check_before_building(layer_array_params, with_head, head_params, weights.size());

  if (with_head) head_ = std::make_unique<Head>(*head_params);
  layer_arrays_.reserve(layer_array_params.size());
  for (const LayerArrayParams& params : layer_array_params) layer_arrays_.emplace_back(params);

  // Reads every weight and then releases the vector's storage through the swap.
  set_weights(weights);
  std::vector<float>().swap(weights);

  // Starts from the condition model's prewarm, or 1 without one, then adds every receptive field.
  // Example: no condition model, one array of 14 and a head of kernels 3 and 1 give 1 + 14 + 2 =
  // 17.
  int count = condition_dsp_ ? condition_dsp_->prewarm_samples() : 1;
  for (const LayerArray& array : layer_arrays_) count += array.get_receptive_field();
  if (head_) count += head_->get_receptive_field() - 1;
  prewarm_samples_ = count;

  // Per-channel pointer tables, sized once and reused to point into each piece.
  piece_input_.assign(in_channels, nullptr);
  piece_output_.assign(out_channels, nullptr);
}

WaveNet::~WaveNet() = default;

// The order of the checks decides which message a bad configuration gets. Channel matching comes
// first, then each array's own checks, then the weight count, then the size and cost limits.
void WaveNet::check_before_building(const std::vector<LayerArrayParams>& layer_array_params, bool with_head,
                                    const std::optional<PostStackHeadParams>& head_params,
                                    std::size_t weight_count) const {
  // The message text is kept as it stands.
  if (condition_dsp_ && condition_dsp_->get_in_channels() != in_channels)
    throw std::runtime_error("input channels of WaveNet (" + std::to_string(in_channels) +
                             ") don't match input channels of condition DSP (" +
                             std::to_string(condition_dsp_->get_in_channels()) + "!\n");

  if (with_head && !head_params)
    throw std::runtime_error("WaveNet: with_head is true but head configuration is missing");
  if (!with_head && head_params)
    throw std::runtime_error("WaveNet: head configuration provided but with_head is false");
  if (with_head) {
    // back() is valid here because output_channels has already refused an empty list.
    const int last_head_size = layer_array_params.back().head_size;
    if (head_params->in_channels != last_head_size)
      throw std::runtime_error("WaveNet head in_channels (" + std::to_string(head_params->in_channels) +
                               ") must match last layer array head_size (" + std::to_string(last_head_size) + ")");
    Head::check_params(*head_params);
  }

  // Without a condition model the condition is the input itself, with in_channels rows.
  const int condition_rows = condition_dsp_ ? condition_dsp_->get_out_channels() : in_channels;
  for (std::size_t i = 0; i < layer_array_params.size(); ++i) {
    const LayerArrayParams& params = layer_array_params[i];
    if (condition_dsp_ && condition_dsp_->get_out_channels() != params.condition_size)
      throw std::runtime_error("condition_size of layer " + std::to_string(i) + " (" +
                               std::to_string(params.condition_size) +
                               ") doesn't match output channels of condition DSP (" +
                               std::to_string(condition_dsp_->get_out_channels()) + "!\n");
    // Without a condition model every layer's mixin and FiLMs read the input.
    if (!condition_dsp_ && params.condition_size != condition_rows)
      throw std::runtime_error(prefix(i) + "condition_size (" + std::to_string(params.condition_size) +
                               ") must equal the model's in_channels (" + std::to_string(in_channels) +
                               ") when there is no condition model");
    // Sizes that would divide by zero or index out of range once built.
    check_layer_array_sizes(params, static_cast<int>(i));

    // Where the array would be built: its convolutions' and layers' checks.
    LayerArray::check_params(params);

    // Chained arrays must agree with their predecessor on channels, input rows and head rows,
    // because process_chained feeds the previous array's outputs in directly.
    if (i > 0) {
      const LayerArrayParams& previous = layer_array_params[i - 1];
      if (params.channels != previous.head_size)
        throw std::runtime_error("channels of layer " + std::to_string(i) + " (" + std::to_string(params.channels) +
                                 ") doesn't match head_size of preceding layer (" + std::to_string(previous.head_size) +
                                 "!\n");
      // A chained array reads the previous array's layer outputs as its input
      // and starts its head sum from the previous head output.
      if (params.input_size != previous.channels)
        throw std::runtime_error(prefix(i) + "input_size (" + std::to_string(params.input_size) +
                                 ") must equal the channels of layer array " + std::to_string(i - 1) + " (" +
                                 std::to_string(previous.channels) + ")");
      // head_rows() is head1x1.out_channels or the bottleneck; it must match the head sum being
      // carried over.
      if (params.head_rows() != previous.head_size)
        throw std::runtime_error(prefix(i) + "head rows (" + std::to_string(params.head_rows()) +
                                 ", head1x1.out_channels or bottleneck) must equal the head_size of layer array " +
                                 std::to_string(i - 1) + " (" + std::to_string(previous.head_size) + ")");
    } else if (params.input_size != in_channels) {
      throw std::runtime_error(prefix(i) + "input_size (" + std::to_string(params.input_size) +
                               ") must equal the model's in_channels (" + std::to_string(in_channels) + ")");
    }
  }

  // The model's own buffers: input_matrix, condition and, with a condition
  // model, its double buffers (two floats a value).
  Footprint model;
  // The input matrix and the condition buffer.
  model.block_rows = static_cast<double>(in_channels) + condition_rows;
  // The condition model's input and output buffers hold doubles, so each of their rows is counted
  // as two float rows.
  if (condition_dsp_) model.block_rows += 2.0 * (static_cast<double>(in_channels) + condition_rows);
  std::vector<Footprint> arrays;
  Footprint total = model;
  for (const LayerArrayParams& params : layer_array_params) {
    arrays.push_back(LayerArray::footprint(params));
    total += arrays.back();
  }
  if (with_head) total += Head::footprint(*head_params);
  // head_scale is read last as a single value.
  total.weights += 1.0;  // head_scale

  // The weight count as set_weights would meet it, before the weights are
  // given somewhere to go.
  if (total.weights > static_cast<double>(weight_count)) throw std::runtime_error(too_few_weights(weight_count));
  if (total.weights < static_cast<double>(weight_count))
    throw std::runtime_error(too_many_weights(static_cast<std::size_t>(total.weights), weight_count));

  // The totals are checked after each array, so the error names the first array at which a limit
  // is passed.
  Footprint running = model;
  for (std::size_t i = 0; i < layer_array_params.size(); ++i) {
    const LayerArrayParams& p = layer_array_params[i];
    const std::string where = prefix(i);
    check_channels(where, "input_size", p.input_size);
    check_channels(where, "condition_size", p.condition_size);
    check_channels(where, "head_size", p.head_size);
    check_channels(where, "channels", p.channels);
    check_channels(where, "bottleneck", p.bottleneck);
    if (p.head1x1.active) check_channels(where, "head1x1.out_channels", p.head1x1.out_channels);
    // Computed in double, so large kernels times dilations cannot overflow before the comparison.
    double receptive_field = static_cast<double>(p.head_kernel_size - 1) * p.head_dilation;
    for (int layer = 0; layer < p.num_layers(); ++layer)
      receptive_field += static_cast<double>(p.kernel_sizes[layer] - 1) * p.dilations[layer];
    if (receptive_field > max_receptive_field)
      throw std::runtime_error(where + "receptive field (" + whole(receptive_field) +
                               " frames, from kernel_sizes and dilations and the head's kernel_size and "
                               "head_dilation) exceeds the limit of " +
                               whole(max_receptive_field) + " frames");
    // The model's own buffers are counted from the start, and each array's footprint is added in
    // turn.
    running += arrays[i];
    check_totals(running, where, "up to this array");
  }
  if (with_head) {
    const std::string where = "WaveNet head: ";
    check_channels(where, "channels", head_params->channels);
    check_channels(where, "out_channels", head_params->out_channels);
    running += Head::footprint(*head_params);
    check_totals(running, where, "with the head");
  }
}

// The cursor throws too_few_weights's text when the list runs out mid-read.
void WaveNet::set_weights(std::vector<float>& weights) {
  WeightCursor cursor(weights, too_few_weights(weights.size()));
  for (LayerArray& array : layer_arrays_) array.set_weights(cursor);
  if (head_) head_->set_weights(cursor);
  // head_scale comes after every array and the head.
  head_scale_ = cursor.next();
  // Any unread values mean the list is too long.
  if (!cursor.at_end()) throw std::runtime_error(too_many_weights(cursor.consumed_from(weights), weights.size()));
}

// The condition model follows the same prewarm setting.
void WaveNet::set_prewarm_on_reset(bool prewarm) {
  DSP::set_prewarm_on_reset(prewarm);
  if (condition_dsp_) condition_dsp_->set_prewarm_on_reset(prewarm);
}

// Must run before process. Until it does, max_buffer_size stays non-positive and process writes
// silence.
void WaveNet::set_max_buffer_size(int frames) {
  frames = std::max(0, frames);
  DSP::set_max_buffer_size(frames);
  input_matrix_.setZero(condition_input_channels(), frames);
  if (condition_dsp_) {
    condition_dsp_->set_max_buffer_size(frames);
    const int outputs = condition_dsp_->get_out_channels();
    condition_.setZero(outputs, frames);
    // The pointer tables are rebuilt after every resize, because resizing may move the buffers.
    condition_input_buffers_.resize(condition_input_channels());
    condition_output_buffers_.resize(outputs);
    condition_input_pointers_.clear();
    condition_output_pointers_.clear();
    for (auto& buffer : condition_input_buffers_) {
      buffer.resize(frames, 0.0);
      condition_input_pointers_.push_back(buffer.data());
    }
    for (auto& buffer : condition_output_buffers_) {
      buffer.resize(frames, 0.0);
      condition_output_pointers_.push_back(buffer.data());
    }
  } else {
    // Without a condition model the condition has the input's rows and is filled from
    // input_matrix_.
    condition_.setZero(condition_input_channels(), frames);
  }
  for (LayerArray& array : layer_arrays_) array.set_max_buffer_size(frames);
  if (head_) {
    head_->set_max_buffer_size(frames);
    head_input_.setZero(head_->get_in_channels(), frames);
  }
}

// Converts the caller's doubles to float; frames must fit input_matrix_'s width.
void WaveNet::set_input(double** input, int frames) {
  for (int c = 0; c < in_channels; ++c)
    for (int t = 0; t < frames; ++t) input_matrix_(c, t) = static_cast<float>(input[c][t]);
}

// Without a condition model the input is copied as the condition. With one, the block round-trips
// through the double buffers.
void WaveNet::process_condition(int frames) {
  if (!condition_dsp_) {
    condition_.leftCols(frames) = input_matrix_.leftCols(frames);
    return;
  }
  for (int c = 0; c < condition_input_channels(); ++c)
    for (int t = 0; t < frames; ++t) condition_input_buffers_[c][t] = static_cast<double>(input_matrix_(c, t));
  // The condition model writes into condition_output_buffers_ through the pointer table.
  condition_dsp_->process(condition_input_pointers_.data(), condition_output_pointers_.data(), frames);
  for (Eigen::Index c = 0; c < condition_.rows(); ++c)
    for (int t = 0; t < frames; ++t) condition_(c, t) = static_cast<float>(condition_output_buffers_[c][t]);
}

// Blocks longer than the maximum are processed in pieces. Example: 1000 frames with a maximum of
// 256 run as pieces of 256, 256, 256 and 232.
void WaveNet::process(double** input, double** output, int frames) {
  if (frames <= 0) return;
  // max_buffer_size is the base class's value, set by set_max_buffer_size.
  if (max_buffer_size <= 0) {
    // Never sized: there is nowhere to compute into, so the block is silent.
    for (int c = 0; c < out_channels; ++c) std::fill(output[c], output[c] + frames, 0.0);
    return;
  }
  // A block longer than the announced maximum is cut into pieces that fit the
  // buffers; the histories carry across pieces, so the output is unchanged.
  for (int offset = 0; offset < frames; offset += max_buffer_size)
    process_piece(input, output, offset, std::min(max_buffer_size, frames - offset));
}

// Processes one piece of at most max_buffer_size frames, at the given offset into the caller's
// channels.
void WaveNet::process_piece(double** input, double** output, int offset, int frames) {
  // The pointers are offset into the caller's buffers, so no samples are copied at this step.
  for (int c = 0; c < in_channels; ++c) piece_input_[c] = input[c] + offset;
  for (int c = 0; c < out_channels; ++c) piece_output_[c] = output[c] + offset;

  set_input(piece_input_.data(), frames);
  process_condition(frames);

  // The first array reads the converted input; later arrays read the previous array's layer
  // outputs and head outputs.
  layer_arrays_.front().process_first(input_matrix_, condition_, frames);
  for (std::size_t i = 1; i < layer_arrays_.size(); ++i) {
    const LayerArray& previous = layer_arrays_[i - 1];
    layer_arrays_[i].process_chained(previous.get_layer_outputs(), condition_, previous.get_head_outputs(), frames);
  }

  // The last array's head outputs are the stack's result.
  const Eigen::MatrixXf& result = layer_arrays_.back().get_head_outputs();
  if (!head_) {
    for (int c = 0; c < out_channels; ++c)
      for (int t = 0; t < frames; ++t) piece_output_[c][t] = static_cast<double>(head_scale_ * result(c, t));
    return;
  }
  // head_scale is applied before the head. The head's in_channels equals the last head_size, so
  // all rows are taken.
  head_input_.leftCols(frames) = head_scale_ * result.topRows(head_->get_in_channels()).leftCols(frames);
  // The head's first activation works in place on head_input_.
  head_->process(head_input_, frames);
  const Eigen::MatrixXf& head_output = head_->get_output();
  // Each channel of the head's output is written to the piece's offset output pointers.
  for (int c = 0; c < out_channels; ++c)
    for (int t = 0; t < frames; ++t) piece_output_[c][t] = static_cast<double>(head_output(c, t));
}

}  // namespace amp::wavenet
