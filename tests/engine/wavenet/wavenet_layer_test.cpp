/*
 * Unit tests for the WaveNet layer building blocks, built on hand-made matrices and weight lists.
 * They cover the gating and blending activations applied in place, FiLM with scale only and with
 * shift, the order in which Layer construction checks fail, the head row count, the number of
 * weights a layer reads, and the residual path under a pre-convolution FiLM.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/activations.h"
#include "engine/wavenet/wavenet_layer.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

namespace wn = amp::wavenet;
using amp::activations::ActivationConfig;
using amp::activations::ActivationType;

// Builds an activation from a default config with only the type set.
std::shared_ptr<amp::activations::Activation> activation(ActivationType type) {
  ActivationConfig config;
  config.type = type;
  return amp::activations::get_activation(config);
}

TEST(GatingActivation, ZeroTopHalfGivesZeroWhateverTheGate) {
  // The gate takes a 4-row input as two halves of 2 rows. Each output row is tanh of a top row
  // times sigmoid of the matching bottom row; 1 / (1 + exp(-x)) in the expected values is that
  // sigmoid.
  wn::GatingActivation gate(activation(ActivationType::Tanh), activation(ActivationType::Sigmoid), 2);
  Eigen::MatrixXf z(4, 3);
  z << 0, 0.5, -1,  //
      0, 2.0, 0.3,  //
      5, -3, 0.7,   //
      -9, 1, 0.1;
  Eigen::MatrixXf expected(2, 3);
  for (int r = 0; r < 2; ++r)
    for (int t = 0; t < 3; ++t) expected(r, t) = std::tanh(z(r, t)) / (1.0f + std::exp(-z(r + 2, t)));
  // In place: the output is the top half of the input.
  gate.apply(z, z.topRows(2));
  // tanh(0) is 0, so column 0 comes out exactly zero even though its gate inputs are 5 and -9.
  EXPECT_EQ(z(0, 0), 0.0f);
  EXPECT_EQ(z(1, 0), 0.0f);
  EXPECT_TRUE(z.topRows(2).isApprox(expected, 1e-6f));
}

// The bottom rows pass through Hardtanh to give the blend weight. Column 0 has weight 1 and column
// 1 has weight 0, which pins both ends of the blend.
TEST(BlendingActivation, BlendWeightOneGivesPrimaryAndZeroGivesRawTop) {
  // Hardtanh as the blend activation maps 1 to 1 and 0 to 0 exactly.
  wn::BlendingActivation blend(activation(ActivationType::Tanh), activation(ActivationType::Hardtanh), 2);
  Eigen::MatrixXf z(4, 2);
  z << 0.7, 0.7,  //
      -2, -2,     //
      1, 0,       //
      1, 0;
  blend.apply(z, z.topRows(2));
  // Weight 1 yields the primary activation of the top row.
  EXPECT_FLOAT_EQ(z(0, 0), std::tanh(0.7f));
  EXPECT_FLOAT_EQ(z(1, 0), std::tanh(-2.0f));
  // Weight 0 yields the raw top row unchanged.
  EXPECT_FLOAT_EQ(z(0, 1), 0.7f);
  EXPECT_FLOAT_EQ(z(1, 1), -2.0f);
}

TEST(FiLM, ScaleOnlyAndShiftOnly) {
  // Condition of one row holding 1; weights 0 and biases set the outputs.
  Eigen::MatrixXf condition = Eigen::MatrixXf::Ones(1, 4);
  Eigen::MatrixXf signal(2, 4);
  signal << 1, 2, 3, 4, -1, -2, -3, -4;

  // One condition row, two signal rows and no shift. Scale = 0 * condition + 1 = 1, so the output
  // must equal the signal exactly.
  wn::FiLM scale_only(1, 2, false, 1);
  const std::vector<float> ones = {0, 0, 1, 1};  // 2 weights, 2 biases
  amp::WeightCursor c1(ones, "x");
  scale_only.set_weights(c1);
  // The buffer size is set before process, as both FiLMs here do.
  scale_only.set_max_buffer_size(4);
  scale_only.process(signal, condition, 4);
  EXPECT_EQ(Eigen::MatrixXf(scale_only.get_output()), signal);

  wn::FiLM shift(1, 2, true, 1);
  // With shift there are two outputs per signal row. All weights are 0, so the scales are 0 and
  // the signal is erased, leaving only the shift biases 5 and 6.
  const std::vector<float> w = {0, 0, 0, 0, 0, 0, 5, 6};  // 4 weights, biases: scales 0, shifts 5, 6
  amp::WeightCursor c2(w, "x");
  shift.set_weights(c2);
  // at_end confirms that the shift FiLM read exactly these 8 values.
  EXPECT_TRUE(c2.at_end());
  shift.set_max_buffer_size(4);
  Eigen::MatrixXf copy = signal;
  shift.process_in_place(copy, condition, 4);
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(copy(0, t), 5.0f);
    EXPECT_EQ(copy(1, t), 6.0f);
  }
}

// A valid starting point for each case: 2 channels, bottleneck 2, kernel 2, condition 1, layer1x1
// on with one group and head1x1 off.
wn::LayerParams base_params() {
  wn::LayerParams p;
  p.condition_size = 1;
  p.channels = 2;
  p.bottleneck = 2;
  p.kernel_size = 2;
  p.dilation = 1;
  p.activation.type = ActivationType::Tanh;
  p.secondary_activation.type = ActivationType::Sigmoid;
  p.layer1x1 = {true, 1};
  p.head1x1 = {false, 2, 1};
  return p;
}

// Each case breaks more than one rule, so the expected text shows which check runs first.
// Bottleneck against channels comes before the layer1x1 FiLM check, which comes before the head1x1
// FiLM check, which comes before the gate's positive-size check.
TEST(Layer, ConstructionChecksInOrder) {
  struct Case {
    std::function<void(wn::LayerParams&)> edit;
    const char* message;
  } cases[] = {
      {[](auto& p) { p.layer1x1.active = false, p.bottleneck = 1, p.layer1x1_post_film.active = true; },
       "When layer1x1.active is false, bottleneck (1) must equal channels (2)"},
      {[](auto& p) {
         // Comma expressions make the three assignments in sequence.
         p.layer1x1.active = false, p.layer1x1_post_film.active = true, p.head1x1_post_film.active = true;
       },
       "layer1x1_post_film cannot be active when layer1x1 is not active"},
      {[](auto& p) { p.head1x1_post_film.active = true, p.gating_mode = wn::GATED, p.bottleneck = 0; },
       "Do not use post-head 1x1 FiLM if there is no head 1x1"},
      {[](auto& p) { p.gating_mode = wn::GATED, p.bottleneck = 0; },
       "GatingActivation: number of input channels must be positive"},
  };
  for (const Case& c : cases) {
    wn::LayerParams p = base_params();
    c.edit(p);
    EXPECT_THAT([&] { wn::Layer layer(p); }, ThrowsMessage<std::invalid_argument>(StrEq(c.message)));
  }
  // Without layer1x1, with B == C: builds and reads no layer1x1 weights
  // (conv 2x2x2 + 2, mixin 2).
  wn::LayerParams p = base_params();
  // Expected weights: conv 2 x 2 x 2 + 2 biases = 10, plus a mixin of 2, gives 12. The extra 13th
  // value must stay unread.
  p.layer1x1.active = false;
  wn::Layer layer(p);
  const std::vector<float> weights(12 + 1, 0.0f);
  amp::WeightCursor cursor(weights, "x");
  layer.set_weights(cursor);
  EXPECT_EQ(cursor.remaining(), 1u);
}

TEST(Layer, HeadContributionRows) {
  wn::LayerParams p = base_params();
  // With gating the convolution yields 6 rows, but the head contribution keeps the bottleneck
  // count of 3.
  p.bottleneck = 3;
  p.gating_mode = wn::GATED;
  EXPECT_EQ(wn::Layer(p).get_head_rows(), 3);
  // An active head1x1 replaces the bottleneck by its out_channels, which is 5.
  p.head1x1 = {true, 5, 1};
  EXPECT_EQ(wn::Layer(p).get_head_rows(), 5);
}

TEST(Layer, ResidualAddsTheInputAsPassedEvenWithConvPreFilm) {
  // conv_pre_film with scale 0 silences the convolution input; the layer1x1
  // output is then its bias, and the residual adds the unmodulated input.
  wn::LayerParams p = base_params();
  p.channels = 1, p.bottleneck = 1, p.kernel_size = 1;
  // The FiLM is active, has no shift and uses one group; its weight 0 and bias 0 give a scale of
  // 0.
  p.conv_pre_film = {true, false, 1};
  wn::Layer layer(p);
  // conv w, conv b, mixin; layer1x1 w, b; film w, b
  const std::vector<float> weights = {3, 0, 0, 1, 0.25f, 0, 0};
  amp::WeightCursor cursor(weights, "x");
  layer.set_weights(cursor);
  EXPECT_TRUE(cursor.at_end());
  layer.set_max_buffer_size(2);
  Eigen::MatrixXf x(1, 2);
  x << 1.5f, -2.0f;
  Eigen::MatrixXf condition = Eigen::MatrixXf::Ones(1, 2);
  // Trace: the FiLM zeroes the convolution input, so z = 3 * 0 + 0 + 0 * condition = 0. layer1x1
  // gives 1 * tanh(0) + 0.25, and the residual adds x, giving 1.5 + 0.25 and -2 + 0.25.
  layer.process(x, condition, 2);
  // z = 3 * 0 = 0, tanh(0) = 0, layer1x1 = 0.25.
  EXPECT_FLOAT_EQ(layer.get_output()(0, 0), 1.75f);
  EXPECT_FLOAT_EQ(layer.get_output()(0, 1), -1.75f);
}

}  // namespace
