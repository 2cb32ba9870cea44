// Exponential, logistic sigmoid and tanh in single precision, within a few
// units in the last place of the C library's std::exp and std::tanh over the
// whole float range, written without branches or calls so that a loop over a
// gate vector becomes vector instructions: std::exp and std::tanh are calls
// per element that no compiler vectorises. Like lstm_cell_kernels.h this
// header has internal linkage and includes nothing: the including file
// includes <bit> and <cstdint> before it switches the instruction set, so
// every form is compiled for its own set only.
#pragma once

namespace amp::lstm {
namespace {

// e^x = 2^n e^r with n = round(x / ln 2) and r = x - n ln 2, |r| <= ln 2 / 2.
// ln 2 is split into a part with few significant bits (n times it is exact)
// and the rest, so r keeps its precision. e^r is its Taylor polynomial to
// degree 7 (truncation error below 6e-9 relative on that interval). 2^n is
// built in the exponent field as two factors, so that n from -150 to 128
// needs no special case: the products overflow to infinity above ln(FLT_MAX)
// and round into the subnormals below ln(FLT_MIN), as the C library does.
inline float exact_exp(float x) {
  constexpr float kHighest = 88.8f;   // e^x is infinite from 88.7228 on
  constexpr float kLowest = -104.0f;  // e^x rounds to 0 below -103.97
  constexpr float kLog2e = 1.44269504088896341f;
  constexpr float kLn2High = 0.693359375f;
  constexpr float kLn2Low = -2.12194440e-4f;
  constexpr float kRoundingShift = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
  // Written so that NaN passes both comparisons unchanged and comes out NaN.
  const float clamped = x > kHighest ? kHighest : (x < kLowest ? kLowest : x);
  const float shifted = clamped * kLog2e + kRoundingShift;
  const float n = shifted - kRoundingShift;
  const std::int32_t whole = std::bit_cast<std::int32_t>(shifted) - std::bit_cast<std::int32_t>(kRoundingShift);
  float r = clamped - n * kLn2High;
  r = r - n * kLn2Low;
  float p = 1.0f / 5040.0f;
  p = p * r + 1.0f / 720.0f;
  p = p * r + 1.0f / 120.0f;
  p = p * r + 1.0f / 24.0f;
  p = p * r + 1.0f / 6.0f;
  p = p * r + 0.5f;
  p = p * r + 1.0f;
  p = p * r + 1.0f;
  const std::int32_t half = whole >> 1;
  const float scale1 = std::bit_cast<float>((half + 127) << 23);
  const float scale2 = std::bit_cast<float>((whole - half + 127) << 23);
  return p * scale1 * scale2;
}

inline float exact_sigmoid(float x) { return 1.0f / (1.0f + exact_exp(-x)); }

// tanh(x) for |x| < 0.625 is its Taylor series to x^21, x + x^3 q(x^2) with
// the leading x added last (each term is about 0.16 of the one before there,
// so the first term left out is below 2e-9 relative); above, the sign of x
// times 1 - 2 / (e^(2|x|) + 1), which loses nothing to cancellation there and
// reaches exactly 1 where tanh rounds to 1. The coefficients are
// 2^2k (2^2k - 1) B_2k / (2k)! with the Bernoulli numbers B_2k.
inline float exact_tanh(float x) {
  const float a = x < 0.0f ? -x : x;
  const float x2 = x * x;
  float q = 9.691537956929451e-05f;
  q = q * x2 - 0.00023912911424355248f;
  q = q * x2 + 0.000590027440945586f;
  q = q * x2 - 0.0014558343870513183f;
  q = q * x2 + 0.003592128036572481f;
  q = q * x2 - 0.008863235529902197f;
  q = q * x2 + 0.021869488536155203f;
  q = q * x2 - 0.05396825396825397f;
  q = q * x2 + 0.13333333333333333f;
  q = q * x2 - 0.3333333333333333f;
  const float series = x + x * x2 * q;
  const float far = 1.0f - 2.0f / (exact_exp(2.0f * a) + 1.0f);
  const float signedFar = x < 0.0f ? -far : far;
  return a < 0.625f ? series : signedFar;
}

}  // namespace
}  // namespace amp::lstm
