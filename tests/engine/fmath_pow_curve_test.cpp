// The colour curves call powNonNegF with a constant exponent, and for such exponents the compiler
// leaves out the steps the exponent does not need (the hold on 2^t, and for 1.25 <= |y| <= 6 the
// steps for zero, infinite and subnormal bases). Every non-negative base must still give powF's
// bits: over every subnormal and a dense sample of the rest, for the exponents the looks use and
// for exponents just outside those ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/hd.h"
#include "tools/fmath/fmath_sweep.h"

namespace sfx {
namespace {

using sweep::asBits;
using sweep::asFloat;

float (*volatile fullPow)(float, float) = fm::powF;

constexpr uint32_t kInfBits = 0x7f800000u;

// Bases with bits from `from` up to `to` in steps of `stride`, a run of 256 at a time through
// powNonNegF with the literal exponent Y (a loop the compiler may vectorise); the first base whose
// bits differ from powF's, or 0xffffffff. The range is shared out over all cores.
template <float Y>
uint32_t differsIn(uint32_t from, uint32_t to, uint32_t stride) {
  const uint64_t count = (to - from) / stride + 1;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<uint32_t> worst{0xffffffffu};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      float xs[256], got[256];
      for (uint64_t i0 = t * 256ull; i0 < count; i0 += 256ull * threads) {
        const int n = static_cast<int>(std::min<uint64_t>(256, count - i0));
        for (int k = 0; k < n; ++k) xs[k] = asFloat(static_cast<uint32_t>(from + (i0 + k) * stride));
        for (int k = 0; k < n; ++k) got[k] = fm::powNonNegF(xs[k], Y);
        for (int k = 0; k < n; ++k)
          if (asBits(got[k]) != asBits(fullPow(xs[k], Y))) {
            uint32_t seen = worst.load();
            const uint32_t b = asBits(xs[k]);
            while (b < seen && !worst.compare_exchange_weak(seen, b)) {
            }
            break;
          }
      }
    });
  for (auto& th : pool) th.join();
  return worst.load();
}

// +0 and every subnormal, then every `stride`-th float up to +inf.
template <float Y>
uint32_t firstDifference(uint32_t stride) {
  const uint32_t sub = differsIn<Y>(0u, 0x00800000u, 1);
  return sub != 0xffffffffu ? sub : differsIn<Y>(0x00800000u, kInfBits, stride);
}

TEST(FloatMathsCurvePow, LinearLightExponentsGivePowBits) {
  EXPECT_EQ(firstDifference<2.2f>(7), 0xffffffffu) << "x ^ 2.2";
  EXPECT_EQ(firstDifference<0.45454544f>(7), 0xffffffffu) << "x ^ 0.45454544";
}

TEST(FloatMathsCurvePow, OtherExponentsGivePowBits) {
  constexpr uint32_t kStride = 251;
  EXPECT_EQ((firstDifference<2.4f>(kStride)), 0xffffffffu) << "x ^ 2.4";
  EXPECT_EQ((firstDifference<0.41666666f>(kStride)), 0xffffffffu) << "x ^ 0.41666666";
  EXPECT_EQ((firstDifference<1.25f>(kStride)), 0xffffffffu) << "x ^ 1.25, the lowest plain exponent";
  EXPECT_EQ((firstDifference<-1.25f>(kStride)), 0xffffffffu) << "x ^ -1.25";
  EXPECT_EQ((firstDifference<6.0f>(kStride)), 0xffffffffu) << "x ^ 6, the highest without the hold";
  EXPECT_EQ((firstDifference<-6.0f>(kStride)), 0xffffffffu) << "x ^ -6";
  EXPECT_EQ((firstDifference<1.1f>(kStride)), 0xffffffffu) << "x ^ 1.1, which keeps every step";
  EXPECT_EQ((firstDifference<6.5f>(kStride)), 0xffffffffu) << "x ^ 6.5, which keeps the hold";
  EXPECT_EQ((firstDifference<10.0f>(kStride)), 0xffffffffu) << "x ^ 10, past what 2^t takes unheld";
  EXPECT_EQ((firstDifference<-10.0f>(kStride)), 0xffffffffu) << "x ^ -10";
  EXPECT_EQ((firstDifference<18.0f>(kStride)), 0xffffffffu) << "x ^ 18";
  EXPECT_EQ((firstDifference<0.7f>(kStride)), 0xffffffffu) << "x ^ 0.7";
}

TEST(FloatMathsCurvePow, EdgesOfThePlainRange) {
  // +0, the smallest and largest subnormals, the smallest normal, 1, the largest float and +inf,
  // at exponents on both sides of the bounds.
  const uint32_t xs[] = {0u, 1u, 0x007fffffu, 0x00800000u, 0x3f800000u, 0x7f7fffffu, kInfBits};
  for (uint32_t b : xs) {
    const float x = asFloat(b);
    EXPECT_EQ(asBits(fm::powNonNegF(x, 1.25f)), asBits(fullPow(x, 1.25f))) << b;
    EXPECT_EQ(asBits(fm::powNonNegF(x, 1.2499999f)), asBits(fullPow(x, 1.2499999f))) << b;
    EXPECT_EQ(asBits(fm::powNonNegF(x, -1.25f)), asBits(fullPow(x, -1.25f))) << b;
    EXPECT_EQ(asBits(fm::powNonNegF(x, 6.0f)), asBits(fullPow(x, 6.0f))) << b;
    EXPECT_EQ(asBits(fm::powNonNegF(x, 6.0000005f)), asBits(fullPow(x, 6.0000005f))) << b;
    EXPECT_EQ(asBits(fm::powNonNegF(x, -6.0f)), asBits(fullPow(x, -6.0f))) << b;
  }
}

}  // namespace
}  // namespace sfx
