#include "engine/wavenet/wavenet_model.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace amp::wavenet {

namespace {

Conv1D make_head_rechannel(const LayerArrayParams& p) {
  Conv1D conv;
  conv.set_size(p.head_rows(), p.head_size, p.head_kernel_size, p.head_bias, p.head_dilation, 1);
  return conv;
}

int output_channels(const std::vector<LayerArrayParams>& arrays, bool with_head,
                    const std::optional<PostStackHeadParams>& head_params) {
  if (arrays.empty()) throw std::runtime_error("WaveNet requires at least one layer array");
  if (with_head && head_params) return head_params->out_channels;
  return arrays.back().head_size;
}

std::string prefix(std::size_t index) { return "Layer array " + std::to_string(index) + ": "; }

}  // namespace

// ---------------------------------------------------------------------------
// LayerArray

LayerArray::LayerArray(const LayerArrayParams& params)
    : rechannel_(params.input_size, params.channels, false, 1),
      head_rechannel_(make_head_rechannel(params)),
      head_rows_(params.head_rows()) {
  layers_.reserve(params.dilations.size());
  for (int i = 0; i < params.num_layers(); ++i) layers_.emplace_back(LayerParams::from_array(params, i));
}

void LayerArray::set_max_buffer_size(int frames) {
  frames = std::max(0, frames);
  rechannel_.set_max_buffer_size(frames);
  head_rechannel_.set_max_buffer_size(frames);
  for (Layer& layer : layers_) layer.set_max_buffer_size(frames);
  layer_outputs_.resize(layers_.empty() ? get_channels() : layers_.front().get_channels(), frames);
  head_inputs_.resize(head_rows_, frames);
}

void LayerArray::set_weights(WeightCursor& weights) {
  rechannel_.set_weights(weights);
  for (Layer& layer : layers_) layer.set_weights(weights);
  head_rechannel_.set_weights(weights);
}

void LayerArray::process_first(const Eigen::Ref<const Eigen::MatrixXf>& input,
                               const Eigen::Ref<const Eigen::MatrixXf>& condition, int frames) {
  if (frames <= 0 || frames > head_inputs_.cols()) return;
  head_inputs_.leftCols(frames).setZero();
  process(input, condition, frames);
}

void LayerArray::process_chained(const Eigen::Ref<const Eigen::MatrixXf>& input,
                                 const Eigen::Ref<const Eigen::MatrixXf>& condition,
                                 const Eigen::Ref<const Eigen::MatrixXf>& previous_head_outputs, int frames) {
  if (frames <= 0 || frames > head_inputs_.cols()) return;
  head_inputs_.leftCols(frames) = previous_head_outputs.leftCols(frames);
  process(input, condition, frames);
}

void LayerArray::process(const Eigen::Ref<const Eigen::MatrixXf>& input,
                         const Eigen::Ref<const Eigen::MatrixXf>& condition, int frames) {
  rechannel_.process(input, frames);
  const Eigen::MatrixXf* layer_input = &rechannel_.get_output();
  for (Layer& layer : layers_) {
    layer.process(*layer_input, condition, frames);
    head_inputs_.leftCols(frames) += layer.get_head_output().leftCols(frames);
    layer_input = &layer.get_output();
  }
  layer_outputs_.leftCols(frames) = layer_input->leftCols(frames);
  head_rechannel_.process(head_inputs_, frames);
}

int LayerArray::get_receptive_field() const {
  int total = 0;
  for (const Layer& layer : layers_) total += (layer.get_kernel_size() - 1) * layer.get_dilation();
  total += (head_rechannel_.get_kernel_size() - 1) * head_rechannel_.get_dilation();
  return total;
}

// ---------------------------------------------------------------------------
// Head

Head::Head(const PostStackHeadParams& params) : in_channels_(params.in_channels), out_channels_(params.out_channels) {
  if (params.kernel_sizes.empty()) throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
  const std::size_t count = params.kernel_sizes.size();
  for (std::size_t i = 0; i < count; ++i) {
    const int kernel_size = params.kernel_sizes[i];
    if (kernel_size < 1) throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
    auto activation = activations::get_activation(params.activation);
    if (!activation) throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
    activations_.push_back(std::move(activation));
    Conv1D conv;
    conv.set_size(i == 0 ? params.in_channels : params.channels, i + 1 == count ? params.out_channels : params.channels,
                  kernel_size, true, 1, 1);
    convs_.push_back(std::move(conv));
  }
}

void Head::set_max_buffer_size(int frames) {
  for (Conv1D& conv : convs_) conv.set_max_buffer_size(frames);
}

void Head::set_weights(WeightCursor& weights) {
  for (Conv1D& conv : convs_) conv.set_weights(weights);
}

void Head::process(Eigen::Ref<Eigen::MatrixXf> input, int frames) {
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

int Head::get_receptive_field() const {
  int total = 1;
  for (const Conv1D& conv : convs_) total += conv.get_kernel_size() - 1;
  return total;
}

// ---------------------------------------------------------------------------
// WaveNet

std::unique_ptr<DSP> WaveNetConfig::create(std::vector<float> weights, double expected_sample_rate) {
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
  if (condition_dsp_ && condition_dsp_->get_in_channels() != in_channels)
    throw std::runtime_error("input channels of WaveNet (" + std::to_string(in_channels) +
                             ") don't match input channels of condition DSP (" +
                             std::to_string(condition_dsp_->get_in_channels()) + "!\n");

  if (with_head && !head_params)
    throw std::runtime_error("WaveNet: with_head is true but head configuration is missing");
  if (!with_head && head_params)
    throw std::runtime_error("WaveNet: head configuration provided but with_head is false");
  if (with_head) {
    const int last_head_size = layer_array_params.back().head_size;
    if (head_params->in_channels != last_head_size)
      throw std::runtime_error("WaveNet head in_channels (" + std::to_string(head_params->in_channels) +
                               ") must match last layer array head_size (" + std::to_string(last_head_size) + ")");
    head_ = std::make_unique<Head>(*head_params);
  }

  const int condition_rows = condition_dsp_ ? condition_dsp_->get_out_channels() : in_channels;
  layer_arrays_.reserve(layer_array_params.size());
  for (std::size_t i = 0; i < layer_array_params.size(); ++i) {
    const LayerArrayParams& params = layer_array_params[i];
    if (condition_dsp_ && condition_dsp_->get_out_channels() != params.condition_size)
      throw std::runtime_error("condition_size of layer " + std::to_string(i) + " (" +
                               std::to_string(params.condition_size) + ") doesn't match output channels of condition DSP (" +
                               std::to_string(condition_dsp_->get_out_channels()) + "!\n");
    // Without a condition model every layer's mixin and FiLMs read the input.
    if (!condition_dsp_ && params.condition_size != condition_rows)
      throw std::runtime_error(prefix(i) + "condition_size (" + std::to_string(params.condition_size) +
                               ") must equal the model's in_channels (" + std::to_string(in_channels) +
                               ") when there is no condition model");
    // Sizes that would divide by zero or index out of range once built.
    check_layer_array_sizes(params, static_cast<int>(i));

    layer_arrays_.emplace_back(params);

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
      if (params.head_rows() != previous.head_size)
        throw std::runtime_error(prefix(i) + "head rows (" + std::to_string(params.head_rows()) +
                                 ", head1x1.out_channels or bottleneck) must equal the head_size of layer array " +
                                 std::to_string(i - 1) + " (" + std::to_string(previous.head_size) + ")");
    } else if (params.input_size != in_channels) {
      throw std::runtime_error(prefix(i) + "input_size (" + std::to_string(params.input_size) +
                               ") must equal the model's in_channels (" + std::to_string(in_channels) + ")");
    }
  }

  set_weights(weights);
  std::vector<float>().swap(weights);

  int count = condition_dsp_ ? condition_dsp_->prewarm_samples() : 1;
  for (const LayerArray& array : layer_arrays_) count += array.get_receptive_field();
  if (head_) count += head_->get_receptive_field() - 1;
  prewarm_samples_ = count;

  piece_input_.assign(in_channels, nullptr);
  piece_output_.assign(out_channels, nullptr);
}

WaveNet::~WaveNet() = default;

void WaveNet::set_weights(std::vector<float>& weights) {
  WeightCursor cursor(weights, "Weight mismatch: provided " + std::to_string(weights.size()) +
                                   " weights, but the model expects more.");
  for (LayerArray& array : layer_arrays_) array.set_weights(cursor);
  if (head_) head_->set_weights(cursor);
  head_scale_ = cursor.next();
  if (!cursor.at_end())
    throw std::runtime_error("Weight mismatch: assigned " + std::to_string(cursor.consumed_from(weights)) +
                             " weights, but " + std::to_string(weights.size()) + " were provided.");
}

void WaveNet::set_prewarm_on_reset(bool prewarm) {
  DSP::set_prewarm_on_reset(prewarm);
  if (condition_dsp_) condition_dsp_->set_prewarm_on_reset(prewarm);
}

void WaveNet::set_max_buffer_size(int frames) {
  frames = std::max(0, frames);
  DSP::set_max_buffer_size(frames);
  input_matrix_.setZero(condition_input_channels(), frames);
  if (condition_dsp_) {
    condition_dsp_->set_max_buffer_size(frames);
    const int outputs = condition_dsp_->get_out_channels();
    condition_.setZero(outputs, frames);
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
    condition_.setZero(condition_input_channels(), frames);
  }
  for (LayerArray& array : layer_arrays_) array.set_max_buffer_size(frames);
  if (head_) {
    head_->set_max_buffer_size(frames);
    head_input_.setZero(head_->get_in_channels(), frames);
  }
}

void WaveNet::set_input(double** input, int frames) {
  for (int c = 0; c < in_channels; ++c)
    for (int t = 0; t < frames; ++t) input_matrix_(c, t) = static_cast<float>(input[c][t]);
}

void WaveNet::process_condition(int frames) {
  if (!condition_dsp_) {
    condition_.leftCols(frames) = input_matrix_.leftCols(frames);
    return;
  }
  for (int c = 0; c < condition_input_channels(); ++c)
    for (int t = 0; t < frames; ++t) condition_input_buffers_[c][t] = static_cast<double>(input_matrix_(c, t));
  condition_dsp_->process(condition_input_pointers_.data(), condition_output_pointers_.data(), frames);
  for (Eigen::Index c = 0; c < condition_.rows(); ++c)
    for (int t = 0; t < frames; ++t) condition_(c, t) = static_cast<float>(condition_output_buffers_[c][t]);
}

void WaveNet::process(double** input, double** output, int frames) {
  if (frames <= 0) return;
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

void WaveNet::process_piece(double** input, double** output, int offset, int frames) {
  for (int c = 0; c < in_channels; ++c) piece_input_[c] = input[c] + offset;
  for (int c = 0; c < out_channels; ++c) piece_output_[c] = output[c] + offset;

  set_input(piece_input_.data(), frames);
  process_condition(frames);

  layer_arrays_.front().process_first(input_matrix_, condition_, frames);
  for (std::size_t i = 1; i < layer_arrays_.size(); ++i) {
    const LayerArray& previous = layer_arrays_[i - 1];
    layer_arrays_[i].process_chained(previous.get_layer_outputs(), condition_, previous.get_head_outputs(), frames);
  }

  const Eigen::MatrixXf& result = layer_arrays_.back().get_head_outputs();
  if (!head_) {
    for (int c = 0; c < out_channels; ++c)
      for (int t = 0; t < frames; ++t) piece_output_[c][t] = static_cast<double>(head_scale_ * result(c, t));
    return;
  }
  head_input_.leftCols(frames) = head_scale_ * result.topRows(head_->get_in_channels()).leftCols(frames);
  head_->process(head_input_, frames);
  const Eigen::MatrixXf& head_output = head_->get_output();
  for (int c = 0; c < out_channels; ++c)
    for (int t = 0; t < frames; ++t) piece_output_[c][t] = static_cast<double>(head_output(c, t));
}

}  // namespace amp::wavenet
