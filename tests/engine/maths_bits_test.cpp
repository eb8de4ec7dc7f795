// Our float and double maths give the same bits on every platform we build for: a hash of the
// results over the accuracy tests' samples and the special inputs, per function, held to
// constants taken on Linux, where those results are also checked against the C library. Where
// the platform's library is no reference (Windows), these are what ties the results to the
// checked ones. A deliberate change to a function changes its hash: run the accuracy tests on
// Linux, then take the new value from this test's failure message.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/dmath.h"
#include "engine/hd.h"
#include "tests/engine/fmath_edge_values.h"
#include "tools/fmath/fmath_sweep.h"

namespace sfx {
namespace {

using sweep::asBits;
using sweep::asFloat;

// The bits of a result, every NaN as one: which NaN an operation on NaN gives (the payload and sign
// of which operand) is up to the instruction order the compiler picks, here as on the GPU, so only
// that it is a NaN is held.
uint64_t fBits(float f) { return f != f ? 0x7fc00000u : asBits(f); }
uint64_t dBits(double d) {
  if (d != d) return 0x7ff8000000000000ull;
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

uint64_t fnv(uint64_t h, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    h ^= (v >> (8 * i)) & 0xffu;
    h *= kFnvPrime;
  }
  return h;
}

// FNV-1a over the bytes of bits(i) for i in [0, n), `bytes` of each: worked in a fixed number of
// blocks on the worker threads, the block hashes then hashed in order, so the value does not
// depend on the thread count.
template <class Bits>
uint64_t hashOver(uint64_t n, int bytes, Bits bits) {
  constexpr uint64_t kBlocks = 64;
  std::vector<uint64_t> block(kBlocks, kFnvBasis);
  std::atomic<uint64_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < sweep::threadCount(); ++t)
    workers.emplace_back([&] {
      for (uint64_t b; (b = next.fetch_add(1)) < kBlocks;) {
        uint64_t h = kFnvBasis;
        for (uint64_t i = n * b / kBlocks, e = n * (b + 1) / kBlocks; i < e; ++i) h = fnv(h, bits(i), bytes);
        block[b] = h;
      }
    });
  for (auto& w : workers) w.join();
  uint64_t h = kFnvBasis;
  for (uint64_t b : block) h = fnv(h, b, 8);
  return h;
}

// The stride and offset of the one-argument accuracy sample.
constexpr uint64_t kStride = 61, kOffset = 7;
constexpr uint64_t kSampleCount = ((1ull << 32) - kOffset + kStride - 1) / kStride;

TEST(MathsBits, FloatOneArgumentFunctionsOverTheSampleAndSpecialInputs) {
  struct Want {
    const char* name;
    uint64_t sample, special;
  };
  const Want want[] = {{"exp", 0x7d21175b1f1d83d9ull, 0x32d3d77bbf06b8f8ull},
                       {"log2", 0xab1a696bee2f75e0ull, 0x88b9c64703415c62ull},
                       {"log10", 0x63a56170a99f4be6ull, 0x8d4c0ba47dcb27ecull},
                       {"sin", 0x830a0ca6ddb17140ull, 0xb8efa9885899f928ull},
                       {"cos", 0x3da35bacceac3d2bull, 0xee5b01921074c591ull}};
  const auto& fns = sweep::unaries();
  ASSERT_EQ(fns.size(), std::size(want));
  const std::vector<float> xs = special::specialInputs();
  for (size_t k = 0; k < fns.size(); ++k) {
    float (*f)(float) = fns[k].f;
    const uint64_t sample = hashOver(kSampleCount, 4, [&](uint64_t i) {
      return fBits(f(asFloat(static_cast<uint32_t>(kOffset + i * kStride))));
    });
    const uint64_t specials = hashOver(xs.size(), 4, [&](uint64_t i) { return fBits(f(xs[i])); });
    EXPECT_EQ(fns[k].name, std::string(want[k].name));
    EXPECT_EQ(sample, want[k].sample) << fns[k].name << " over the sample: 0x" << std::hex << sample << "ull";
    EXPECT_EQ(specials, want[k].special) << fns[k].name << " at the special inputs: 0x" << std::hex << specials << "ull";
  }
}

// powF and atan2F over every pair of special inputs and over pairs drawn by integer and plain
// arithmetic only (no library function picks an input, so the inputs are the same everywhere).
TEST(MathsBits, FloatPowAndAtan2OverSpecialAndDrawnPairs) {
  const std::vector<float> xs = special::specialInputs();
  const uint64_t m = xs.size();
  const uint64_t powSpecial = hashOver(m * m, 4, [&](uint64_t i) { return fBits(fm::powF(xs[i / m], xs[i % m])); });
  const uint64_t atanSpecial = hashOver(m * m, 4, [&](uint64_t i) { return fBits(fm::atan2F(xs[i / m], xs[i % m])); });
  constexpr uint64_t n = 4000000;
  const uint64_t powCurve = hashOver(n, 4, [](uint64_t i) {
    const uint64_t h = sweep::mix(i * 0x9e3779b97f4a7c15ull + 1);
    return fBits(fm::powF(sweep::draw(h, 0.0f, 4.0f, false), sweep::draw(sweep::mix(h), -40.0f, 40.0f, false)));
  });
  const uint64_t powWide = hashOver(n, 4, [](uint64_t i) {
    const uint64_t h = sweep::mix(i * 0x9e3779b97f4a7c15ull + 2);
    return fBits(fm::powF(asFloat(static_cast<uint32_t>(h >> 33)), sweep::draw(sweep::mix(h), -3.0f, 3.0f, false)));
  });
  const uint64_t atanWide = hashOver(n, 4, [](uint64_t i) {
    const uint64_t h = sweep::mix(i * 0x9e3779b97f4a7c15ull + 3);
    return fBits(fm::atan2F(asFloat(static_cast<uint32_t>(h >> 32)), asFloat(static_cast<uint32_t>(h))));
  });
  EXPECT_EQ(powSpecial, 0x28c8ddb0068925b0ull) << "pow at special pairs: 0x" << std::hex << powSpecial << "ull";
  EXPECT_EQ(atanSpecial, 0x507fcd05433522ccull) << "atan2 at special pairs: 0x" << std::hex << atanSpecial << "ull";
  EXPECT_EQ(powCurve, 0x1d4f586dfabb19d0ull) << "pow over the curves: 0x" << std::hex << powCurve << "ull";
  EXPECT_EQ(powWide, 0xbe5b443c8f6558a7ull) << "pow over all positive floats: 0x" << std::hex << powWide << "ull";
  EXPECT_EQ(atanWide, 0x1db120e20c1c0bd8ull) << "atan2 over all float pairs: 0x" << std::hex << atanWide << "ull";
}

// The double accuracy tests' draws.
double uniform(uint64_t i, double lo, double hi) {
  return lo + static_cast<double>(sweep::mix(i) >> 11) * 0x1p-53 * (hi - lo);
}

TEST(MathsBits, DoubleFunctionsOverTheirSamples) {
  // Sine, cosine and tangent: the four ranges, then the points near the multiples of pi/2.
  const double ranges[][2] = {{-0.8, 0.8}, {-7.0, 7.0}, {-400.0, 400.0}, {-1e6, 1e6}};
  auto trigX = [&](uint64_t i) {
    if (i < 4000000) return uniform(i, ranges[i / 1000000][0], ranges[i / 1000000][1]);
    const uint64_t k = i - 4000000;
    const int j = static_cast<int>(k / 7) - 20000, d = static_cast<int>(k % 7) - 3;
    return std::nextafter(j * 1.5707963267948966, d < 0 ? -INFINITY : INFINITY) + d * 1e-13;
  };
  const uint64_t trigN = 4000000 + 40001 * 7;
  const double inf = INFINITY, nan = std::numeric_limits<double>::quiet_NaN();
  const double specials[] = {0.0,  -0.0,  inf,     -inf,   nan,      1.0,   -1.0,    0.5,  1e-300, 5e-324,
                             1e22, 1e308, -1e308,  710.0,  -746.0,   709.7, -745.1,  1024.0, -1074.0, -1075.0,
                             1.5707963267948966, 3.141592653589793, 1e-8, 2.0, 3.0};
  const uint64_t sn = std::size(specials);
  struct Got {
    const char* name;
    uint64_t got, want;
  };
  const Got got[] = {
      {"sin", hashOver(trigN, 8, [&](uint64_t i) { return dBits(sinD(trigX(i))); }), 0x89b0797849aa6efull},
      {"cos", hashOver(trigN, 8, [&](uint64_t i) { return dBits(cosD(trigX(i))); }), 0x22a5b0f3e0dc1f01ull},
      {"tan", hashOver(trigN, 8, [&](uint64_t i) { return dBits(tanD(trigX(i))); }), 0xa8efebd3b11b91b2ull},
      {"exp", hashOver(2000000, 8, [](uint64_t i) { return dBits(expD(uniform(i, -745.0, 709.7))); }), 0x825b504b101d194bull},
      {"exp2", hashOver(2000000, 8, [](uint64_t i) { return dBits(exp2D(uniform(i + 7777777, -1074.0, 1023.9))); }),
       0xbb509cde900badb2ull},
      {"hypot", hashOver(2000000, 8, [](uint64_t i) {
         const double a = uniform(i + 99999999, -2000.0, 2000.0), b = uniform(i + 123456789, -2000.0, 2000.0);
         const double sa = std::ldexp(a, static_cast<int>(i % 2000) - 1000),
                      sb = std::ldexp(b, static_cast<int>(i % 1777) - 888);
         return dBits(hypotD(a, b)) ^ (dBits(hypotD(sa, sb)) * 0x9e3779b97f4a7c15ull);
       }),
       0xc5f0c4bcc1a4d089ull},
      {"special", hashOver(sn * sn, 8, [&](uint64_t i) {
         const double x = specials[i / sn], y = specials[i % sn];
         return dBits(sinD(x)) ^ std::rotl(dBits(cosD(x)), 11) ^ std::rotl(dBits(tanD(x)), 23) ^
                std::rotl(dBits(expD(x)), 37) ^ std::rotl(dBits(exp2D(x)), 47) ^ std::rotl(dBits(hypotD(x, y)), 59);
       }),
       0xc6fa4f16319d064ull},
  };
  for (const auto& g : got) EXPECT_EQ(g.got, g.want) << g.name << ": 0x" << std::hex << g.got << "ull";
}

}  // namespace
}  // namespace sfx
