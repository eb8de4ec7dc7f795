// The short form of powF for x that is +0 or above (what powPosF hands the colour curves) gives
// powF's own bits, for ordinary pairs, for the exponents the looks use and for the special values
// of both arguments, in a loop the compiler may vectorise as well as through a pointer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/hd.h"
#include "tools/fmath/fmath_sweep.h"

namespace sfx {
namespace {

using sweep::asBits;
using sweep::asFloat;

float (*volatile scalarPowNonNeg)(float, float) = fm::powNonNegF;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(FloatMathsNonNegativePow, SameBitsAsPowForEveryNonNegativeBase) {
  std::vector<float> xs = {0.0f, asFloat(1u), asFloat(0x007fffffu), 1.17549435e-38f, 0.5f, 1.0f, 2.0f, 10.0f,
                           3.4028235e38f, kInf};
  for (uint32_t i = 0; i < 3000; ++i) xs.push_back(asFloat(0x00100000u + i * 0xad5f3u));  // subnormals up to 2^126
  const float ys[] = {2.2f,  0.45454544f, 2.4f,   0.41666666f, 18.0f,  0.7f,   3.0f,   -3.0f, 2.0f,   -2.0f, 0.5f,
                      -0.5f, 0.0f,        -0.0f,  1.0f,        -1.0f,  150.0f, -150.0f, 1e10f, -1e10f, kInf, -kInf,
                      kNaN,  asFloat(1u), 16777217.0f};
  for (float y : ys) {
    std::vector<float> got(xs.size());
    for (size_t k = 0; k < xs.size(); ++k) got[k] = fm::powNonNegF(xs[k], y);
    for (size_t k = 0; k < xs.size(); ++k) {
      const uint32_t want = asBits(fm::powF(xs[k], y));
      ASSERT_EQ(asBits(got[k]), want) << xs[k] << " ^ " << y;
      ASSERT_EQ(asBits(scalarPowNonNeg(xs[k], y)), want) << xs[k] << " ^ " << y;
    }
  }
}

TEST(FloatMathsNonNegativePow, CurveFormTakesNegativesAndNaNAsZero) {
  EXPECT_EQ(asBits(powPosF(-0.25f, 2.2f)), asBits(0.0f));
  EXPECT_EQ(asBits(powPosF(kNaN, 2.2f)), asBits(0.0f));
  EXPECT_EQ(asBits(powPosF(-0.0f, -1.0f)), asBits(kInf));
  EXPECT_EQ(asBits(powPosF(0.25f, 0.5f)), asBits(0.5f));
}

}  // namespace
}  // namespace sfx
