// The sRGB curve of the render command against the curve computed in double precision by the C
// library, over every 16-bit input: each half-float value and each 16-bit integer code.
#include <gtest/gtest.h>

#include <OpenImageIO/color.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tools/render/transfer.h"

using namespace sfx::cli;

namespace {

// The curves as defined, the power in double precision rounded once to float; the float steps
// around the power are those of OpenImageIO's scalar functions.
float refToLinear(float x) {
  if (x <= 0.04045f) return x * (1.0f / 12.92f);
  const float t = (x + 0.055f) * (1.0f / 1.055f);
  return static_cast<float>(std::pow(static_cast<double>(t), static_cast<double>(2.4f)));
}
float refToSrgb(float x) {
  if (x <= 0.0031308f) return 12.92f * x;
  return 1.055f * static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(1.f / 2.4f))) - 0.055f;
}

uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b); }

// Distance in floats between two finite values of one sign.
int64_t ulps(float a, float b) { return std::llabs(static_cast<int64_t>(bits(a)) - static_cast<int64_t>(bits(b))); }

// The value of a half float's bits.
float halfValue(uint32_t h) {
  const float sign = (h & 0x8000u) ? -1.0f : 1.0f;
  const int e = static_cast<int>((h >> 10) & 31u);
  const float m = static_cast<float>(h & 1023u);
  if (e == 31) return m == 0 ? sign * std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
  if (e == 0) return sign * std::ldexp(m, -24);
  return sign * std::ldexp(1024.0f + m, e - 25);
}

std::vector<float> everySixteenBitInput() {
  std::vector<float> v;
  for (uint32_t h = 0; h < 65536; ++h) v.push_back(halfValue(h));
  for (uint32_t k = 0; k < 65536; ++k) v.push_back(static_cast<float>(k) / 65535.0f);
  return v;
}

// The rows of `rgba` through one form of the loop (-1: the one the row functions choose); false
// when the processor lacks that form.
constexpr int kWidestForm = static_cast<int>(RowForm::Avx512);
bool rows(int form, bool toLinear, std::vector<float>& rgba) {
  const size_t pixels = rgba.size() / 4;
  if (form < 0) {
    (toLinear ? srgbToLinearRgba : linearToSrgbRgba)(rgba.data(), pixels);
    return true;
  }
  return (toLinear ? srgbToLinearRgbaIn : linearToSrgbRgbaIn)(static_cast<RowForm>(form), rgba.data(), pixels);
}

}  // namespace

TEST(Transfer, EverySixteenBitInputIsTheNearestFloatOfTheCurve) {
  const std::vector<float> inputs = everySixteenBitInput();
  int differFromOld = 0, compared = 0;
  for (float x : inputs) {
    ASSERT_TRUE(same(srgbToLinear(x), refToLinear(x))) << "to linear " << x;
    ASSERT_TRUE(same(linearToSrgb(x), refToSrgb(x))) << "to sRGB " << x;
    // OpenImageIO's scalar functions (float powf) agree to the last bit but for the values where
    // powf is not the nearest float, and there by one unit of the power: one unit of the result to
    // linear, one unit of the power scaled by 1.055 and the two roundings after it to sRGB.
    if (!std::isfinite(x) || std::fabs(x) > 1e30f) continue;
    const float lin = srgbToLinear(x), oldLin = OIIO::sRGB_to_linear(x);
    const float enc = linearToSrgb(x), oldEnc = OIIO::linear_to_sRGB(x);
    compared += 2;
    if (!same(lin, oldLin)) {
      ++differFromOld;
      EXPECT_LE(ulps(lin, oldLin), 1) << x;
    }
    if (!same(enc, oldEnc)) {
      ++differFromOld;
      EXPECT_LE(std::fabs(enc - oldEnc), 1.05 * std::ldexp(2 * std::fabs(oldEnc) + 0.055, -23)) << x;
    }
  }
  EXPECT_LT(differFromOld, compared / 500);
}

TEST(Transfer, RowsMatchTheValueFunctionsAndKeepAlpha) {
  // Alpha: opaque, clear, partial, above 1, NaN and infinite (the last four unpremultiplied or not
  // as the value functions expect); colours across both pieces of the curve, out of range and NaN.
  const float alphas[] = {1.0f, 0.0f, 0.5f, 2.0f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()};
  const float colours[] = {0.0f, 0.002f, 0.03f, 0.2f, 0.5f, 1.0f, 7.5f, -0.25f,
                           std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  // More pixels than one chunk of the row loop, and a remainder.
  std::vector<float> rgba;
  for (int rep = 0; rep < 9; ++rep)
    for (float a : alphas)
      for (float c : colours) rgba.insert(rgba.end(), {c, c * 0.5f, c * 0.25f, a});
  // The form the row functions choose, then each form of the loop the processor has.
  for (int form = -1; form <= kWidestForm; ++form)
    for (bool toLinear : {true, false}) {
      SCOPED_TRACE(testing::Message() << "form " << form << (toLinear ? " to linear" : " to sRGB"));
      std::vector<float> row = rgba;
      if (!rows(form, toLinear, row)) continue;  // not on this processor
      for (size_t i = 0; i < row.size(); i += 4) {
        const float a = rgba[i + 3];
        ASSERT_TRUE(same(row[i + 3], a));
        const bool scale = a > 0.0f && a != 1.0f && std::isfinite(a);
        for (size_t c = i; c < i + 3; ++c) {
          const float v = scale ? rgba[c] / a : rgba[c];
          const float u = toLinear ? srgbToLinear(v) : linearToSrgb(v);
          ASSERT_TRUE(same(row[c], scale ? u * a : u)) << "pixel " << i / 4 << " value " << rgba[c] << " alpha " << a;
        }
      }
    }
}

TEST(Transfer, EveryFormOfTheRowsGivesTheValueFunctionsResultsOverEverySixteenBitInput) {
  // Opaque pixels, so the rows run the curve on the values as they stand.
  const std::vector<float> inputs = everySixteenBitInput();
  std::vector<float> rgba;
  for (size_t i = 0; i < inputs.size(); i += 3)
    rgba.insert(rgba.end(), {inputs[i], inputs[std::min(i + 1, inputs.size() - 1)], inputs[std::min(i + 2, inputs.size() - 1)], 1.0f});
  int formsRun = 0;
  for (int form = -1; form <= kWidestForm; ++form)
    for (bool toLinear : {true, false}) {
      SCOPED_TRACE(testing::Message() << "form " << form << (toLinear ? " to linear" : " to sRGB"));
      std::vector<float> row = rgba;
      if (!rows(form, toLinear, row)) continue;
      ++formsRun;
      for (size_t i = 0; i < row.size(); ++i) {
        const float want = i % 4 == 3 ? 1.0f : toLinear ? srgbToLinear(rgba[i]) : linearToSrgb(rgba[i]);
        ASSERT_TRUE(same(row[i], want)) << "value " << rgba[i];
      }
    }
  EXPECT_GE(formsRun, 4);  // the chosen form and the portable one, both ways
}
