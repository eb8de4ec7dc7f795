#include "tools/render/transfer.h"

#include <cstdint>
#include <cstring>

namespace sfx::cli {
namespace {

// log2 of a positive finite normal float, to about 1e-16 relative: t = 2^e m with m within
// [sqrt(1/2), sqrt(2)), log(m) = 2 atanh((m - 1) / (m + 1)) as an odd series.
[[gnu::always_inline]] inline double log2Of(float t) {
  uint32_t bits;
  std::memcpy(&bits, &t, 4);
  int32_t e = static_cast<int32_t>(bits >> 23) - 127;
  uint32_t mbits = (bits & 0x007fffffu) | 0x3f800000u;
  const uint32_t big = mbits > 0x3fb504f3u ? 1u : 0u;  // m above sqrt(2): halve it
  mbits -= big << 23;
  e += static_cast<int32_t>(big);
  float m;
  std::memcpy(&m, &mbits, 4);
  const double md = m;
  const double s = (md - 1.0) / (md + 1.0), s2 = s * s;
  // |s| <= 0.1716, so s2 <= 0.0295: terms to s^23 leave under 1e-18.
  double p = 1.0 / 23;
  p = p * s2 + 1.0 / 21;
  p = p * s2 + 1.0 / 19;
  p = p * s2 + 1.0 / 17;
  p = p * s2 + 1.0 / 15;
  p = p * s2 + 1.0 / 13;
  p = p * s2 + 1.0 / 11;
  p = p * s2 + 1.0 / 9;
  p = p * s2 + 1.0 / 7;
  p = p * s2 + 1.0 / 5;
  p = p * s2 + 1.0 / 3;
  p = p * s2 + 1.0;
  constexpr double kTwoOverLn2 = 2.8853900817779268147;  // 2 / ln 2
  return static_cast<double>(e) + s * p * kTwoOverLn2;
}

// 2^y for |y| < 1000: y = n + f with n whole (rounded to nearest through the 1.5 * 2^52 shift) and
// |f| <= 1/2; 2^f as the Taylor series of e^(f ln 2) to the 14th term.
[[gnu::always_inline]] inline double exp2Of(double y) {
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
  const double shifted = y + kShift;
  const double n = shifted - kShift;
  int64_t nbits, shiftBits;
  std::memcpy(&nbits, &shifted, 8);
  std::memcpy(&shiftBits, &kShift, 8);
  const int64_t whole = nbits - shiftBits;
  const double u = (y - n) * 0.69314718055994530942;
  double p = 1.0 / 6227020800.0;       // 1/13!
  p = p * u + 1.0 / 479001600.0;       // 1/12!
  p = p * u + 1.0 / 39916800.0;
  p = p * u + 1.0 / 3628800.0;
  p = p * u + 1.0 / 362880.0;
  p = p * u + 1.0 / 40320.0;
  p = p * u + 1.0 / 5040.0;
  p = p * u + 1.0 / 720.0;
  p = p * u + 1.0 / 120.0;
  p = p * u + 1.0 / 24.0;
  p = p * u + 1.0 / 6.0;
  p = p * u + 0.5;
  p = p * u + 1.0;
  p = p * u + 1.0;
  const int64_t scaleBits = (whole + 1023) << 52;
  double scale;
  std::memcpy(&scale, &scaleBits, 8);
  return p * scale;
}

[[gnu::always_inline]] inline uint32_t bitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

[[gnu::always_inline]] inline float floatOf(uint32_t b) {
  float v;
  std::memcpy(&v, &b, 4);
  return v;
}

// `a` where the mask is all ones, else `b`: a select by bits, which the loops below vectorise
// where a branch would not.
[[gnu::always_inline]] inline float pick(uint32_t mask, float a, float b) { return floatOf((bitsOf(a) & mask) | (bitsOf(b) & ~mask)); }

// All ones when t is above 0 and below infinity.
[[gnu::always_inline]] inline uint32_t finitePositive(float t) { return 0u - static_cast<uint32_t>(bitsOf(t) - 1u < 0x7f7fffffu); }

// t ^ p rounded to float, for t > 0; infinities and NaN pass through.
[[gnu::always_inline]] inline float powerOf(float t, double p) {
  const uint32_t ok = finitePositive(t);
  const float v = static_cast<float>(exp2Of(p * log2Of(pick(ok, t, 1.0f))));
  return pick(ok, v, t);
}

constexpr double kToLinear = static_cast<double>(2.4f);
constexpr double kToSrgb = static_cast<double>(1.f / 2.4f);

[[gnu::always_inline]] inline float toLinear(float x) {
  const float low = x * (1.0f / 12.92f);
  const float high = powerOf((x + 0.055f) * (1.0f / 1.055f), kToLinear);
  return pick(0u - static_cast<uint32_t>(x <= 0.04045f), low, high);
}

[[gnu::always_inline]] inline float toSrgb(float x) {
  const float low = 12.92f * x;
  const float high = 1.055f * powerOf(x, kToSrgb) - 0.055f;
  return pick(0u - static_cast<uint32_t>(x <= 0.0031308f), low, high);
}

// The curve over RGBA pixels in chunks: unpremultiplied colour out, the curve over it in one
// branch-free loop, then premultiplied back. Dividing and multiplying by 1 where alpha is left
// alone keeps those values exact.
template <float (*Curve)(float)>
[[gnu::always_inline]] inline void rgbaRows(float* rgba, size_t pixels) {
  constexpr size_t kChunk = 256;
  float values[kChunk * 3];
  float factors[kChunk];
  for (size_t start = 0; start < pixels; start += kChunk) {
    const size_t n = pixels - start < kChunk ? pixels - start : kChunk;
    float* px = rgba + start * 4;
    for (size_t i = 0; i < n; ++i) {
      const float a = px[i * 4 + 3];
      // Finite and neither 0 nor 1 (a NaN fails every comparison).
      const uint32_t scale = 0u - static_cast<uint32_t>(a > 0.0f && a != 1.0f && a <= 3.4028234663852886e38f);
      factors[i] = pick(scale, a, 1.0f);
    }
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) values[i * 3 + c] = px[i * 4 + c] / factors[i];
    for (size_t j = 0; j < n * 3; ++j) values[j] = Curve(values[j]);
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) px[i * 4 + c] = values[i * 3 + c] * factors[i];
  }
}

}  // namespace

float srgbToLinear(float x) { return toLinear(x); }
float linearToSrgb(float x) { return toSrgb(x); }
// Wider lanes where the processor has them (AVX2: four doubles, AVX-512: eight): the same
// operations (no fused multiply-add), so the same results. Chosen by a test at run time, not by
// the loader (an ifunc resolver runs before the sanitizers are ready).
namespace {
[[gnu::target("avx2")]] void toLinearAvx2(float* rgba, size_t pixels) { rgbaRows<toLinear>(rgba, pixels); }
[[gnu::target("avx2")]] void toSrgbAvx2(float* rgba, size_t pixels) { rgbaRows<toSrgb>(rgba, pixels); }
[[gnu::target("avx512f,avx512dq,avx512bw,avx512vl")]] void toLinearAvx512(float* rgba, size_t pixels) {
  rgbaRows<toLinear>(rgba, pixels);
}
[[gnu::target("avx512f,avx512dq,avx512bw,avx512vl")]] void toSrgbAvx512(float* rgba, size_t pixels) {
  rgbaRows<toSrgb>(rgba, pixels);
}

bool has(RowForm form) {
  switch (form) {
    case RowForm::Portable: return true;
    case RowForm::Avx2: return __builtin_cpu_supports("avx2");
    case RowForm::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  }
  return false;
}

RowForm widest() {
  static const RowForm form = has(RowForm::Avx512) ? RowForm::Avx512 : has(RowForm::Avx2) ? RowForm::Avx2 : RowForm::Portable;
  return form;
}

void toLinearIn(RowForm form, float* rgba, size_t pixels) {
  switch (form) {
    case RowForm::Avx512: toLinearAvx512(rgba, pixels); return;
    case RowForm::Avx2: toLinearAvx2(rgba, pixels); return;
    case RowForm::Portable: break;
  }
  rgbaRows<toLinear>(rgba, pixels);
}

void toSrgbIn(RowForm form, float* rgba, size_t pixels) {
  switch (form) {
    case RowForm::Avx512: toSrgbAvx512(rgba, pixels); return;
    case RowForm::Avx2: toSrgbAvx2(rgba, pixels); return;
    case RowForm::Portable: break;
  }
  rgbaRows<toSrgb>(rgba, pixels);
}
}  // namespace

void srgbToLinearRgba(float* rgba, size_t pixels) { toLinearIn(widest(), rgba, pixels); }
void linearToSrgbRgba(float* rgba, size_t pixels) { toSrgbIn(widest(), rgba, pixels); }

bool srgbToLinearRgbaIn(RowForm form, float* rgba, size_t pixels) {
  if (!has(form)) return false;
  toLinearIn(form, rgba, pixels);
  return true;
}
bool linearToSrgbRgbaIn(RowForm form, float* rgba, size_t pixels) {
  if (!has(form)) return false;
  toSrgbIn(form, rgba, pixels);
  return true;
}

}  // namespace sfx::cli
