// Our float maths (engine/fmath.h) against the C library and double references: the special
// values as the C library gives them, every one-argument function over a fixed sample of all
// floats (the whole 2^32 is tools/fmath's run), powF and atan2F over dense pairs in the ranges the
// looks use, and the vector form of the branch-free functions against the scalar one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "engine/hd.h"
#include "tests/engine/fmath_edge_values.h"
#include "tools/fmath/fmath_sweep.h"

namespace sfx {
namespace {

using sweep::asBits;
using sweep::asFloat;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using special::specialInputs;

// got is what the C library gives (want) where that is special: both NaN, or the same sign and
// the same zero or infinity. Finite results are held to within an ulp of the double reference
// (the C library's own float functions are not always that close).
::testing::AssertionResult likeLibrary(float got, float want, double ref) {
  if (std::isnan(want) || std::isnan(got)) {
    if (std::isnan(want) && std::isnan(got)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << " want " << want;
  }
  if (std::signbit(got) != std::signbit(want) || std::isinf(got) != std::isinf(want) ||
      (got == 0.0f) != (want == 0.0f))
    return ::testing::AssertionFailure() << "got " << got << " want " << want;
  if (sweep::ulpError(got, ref) >= 1.0) return ::testing::AssertionFailure() << "got " << got << " exact " << ref;
  return ::testing::AssertionSuccess();
}

double asDouble(uint64_t u) {
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

// On Linux the C library itself is the reference, and the committed table of its values is held
// to it (same specials, references within a few double ulps), so the table stays honest. The
// Windows C runtime is not: its sin and cos of large arguments, among others, are far from the
// true values, so there the committed glibc values are the reference instead.
TEST(FloatMaths, SpecialValuesOfOneArgumentAsTheCLibrary) {
  struct Fn {
    const char* name;
    float (*ours)(float);
    float (*lib)(float);
    double (*ref)(double);
  };
  const Fn fns[] = {{"exp", fm::expF, ::expf, ::exp},
                    {"log2", fm::log2F, ::log2f, ::log2},
                    {"log10", fm::log10F, ::log10f, ::log10},
                    {"sin", fm::sinF, ::sinf, ::sin},
                    {"cos", fm::cosF, ::cosf, ::cos}};
  static_assert(std::size(fns) == special::kSpecialFunctions);
  const std::vector<float> xs = specialInputs();
  ASSERT_EQ(xs.size(), static_cast<size_t>(special::kSpecialInputs));
  for (int f = 0; f < special::kSpecialFunctions; ++f)
    for (int i = 0; i < special::kSpecialInputs; ++i) {
      const Fn& fn = fns[f];
      const float x = xs[static_cast<size_t>(i)];
      const special::LibraryValue& t = special::kLibraryValues[f * special::kSpecialInputs + i];
      const float tableWant = asFloat(t.want);
      const double tableRef = asDouble(t.ref);
#if defined(_WIN32)
      EXPECT_TRUE(likeLibrary(fn.ours(x), tableWant, tableRef)) << fn.name << "(" << x << ")";
#else
      const float want = fn.lib(x);
      const double ref = fn.ref(x);
      EXPECT_TRUE(likeLibrary(fn.ours(x), want, ref)) << fn.name << "(" << x << ")";
      EXPECT_EQ(std::isnan(tableWant), std::isnan(want)) << "table " << fn.name << "(" << x << ")";
      if (!std::isnan(want)) {
        EXPECT_TRUE(std::signbit(tableWant) == std::signbit(want) && std::isinf(tableWant) == std::isinf(want) &&
                    (tableWant == 0.0f) == (want == 0.0f))
            << "table " << fn.name << "(" << x << ") holds " << tableWant << ", the library gives " << want;
      }
      if (std::isnan(ref))
        EXPECT_TRUE(std::isnan(tableRef)) << "table ref " << fn.name << "(" << x << ")";
      else if (std::isinf(ref))
        EXPECT_EQ(tableRef, ref) << "table ref " << fn.name << "(" << x << ")";
      else
        EXPECT_LE(std::fabs(tableRef - ref), 4.0 * std::fabs(ref) * 0x1p-52 + 0x1p-1074)
            << "table ref " << fn.name << "(" << x << ") holds " << tableRef << ", the library gives " << ref;
#endif
    }
}

TEST(FloatMaths, SpecialValuesOfPowAndAtan2AsTheCLibrary) {
  const std::vector<float> v = specialInputs();
  for (float x : v)
    for (float y : v) {
      EXPECT_TRUE(likeLibrary(fm::powF(x, y), ::powf(x, y), std::pow(static_cast<double>(x), y)))
          << "pow(" << x << ", " << y << ")";
      EXPECT_TRUE(likeLibrary(fm::atan2F(y, x), ::atan2f(y, x), std::atan2(static_cast<double>(y), x)))
          << "atan2(" << y << ", " << x << ")";
    }
}

// The cases the C library defines exactly, written out.
TEST(FloatMaths, SpecialValueTable) {
  struct Case {
    float (*f)(float, float);
    float a, b, want;
  };
  auto pw = [](float a, float b) { return fm::powF(a, b); };
  auto at = [](float a, float b) { return fm::atan2F(a, b); };
  auto ex = [](float a, float) { return fm::expF(a); };
  auto l2 = [](float a, float) { return fm::log2F(a); };
  auto l10 = [](float a, float) { return fm::log10F(a); };
  auto sn = [](float a, float) { return fm::sinF(a); };
  auto cs = [](float a, float) { return fm::cosF(a); };
  const float pi = 3.14159274f, pi2 = 1.57079637f;
  const Case cases[] = {
      {pw, kNaN, 0.0f, 1.0f},      {pw, 1.0f, kNaN, 1.0f},      {pw, -1.0f, kInf, 1.0f},     {pw, -1.0f, -kInf, 1.0f},
      {pw, -0.0f, -3.0f, -kInf},   {pw, -0.0f, -2.0f, kInf},    {pw, -0.0f, 3.0f, -0.0f},    {pw, -0.0f, 0.5f, 0.0f},
      {pw, 0.5f, -kInf, kInf},     {pw, 2.0f, -kInf, 0.0f},     {pw, 0.5f, kInf, 0.0f},      {pw, 2.0f, kInf, kInf},
      {pw, -kInf, -3.0f, -0.0f},   {pw, -kInf, -2.0f, 0.0f},    {pw, -kInf, 3.0f, -kInf},    {pw, -kInf, 2.0f, kInf},
      {pw, kInf, -0.5f, 0.0f},     {pw, kInf, 0.5f, kInf},      {pw, -2.0f, 3.0f, -8.0f},    {pw, -2.0f, -2.0f, 0.25f},
      {pw, 2.0f, 127.0f, 1.70141183e38f},                        {pw, 2.0f, 128.0f, kInf},    {pw, 2.0f, -149.0f, asFloat(1u)},
      {pw, 2.0f, -150.0f, 0.0f},   {pw, 10.0f, 3.0f, 1000.0f},  {pw, 4.0f, 0.5f, 2.0f},
      {at, 0.0f, -0.0f, pi},       {at, -0.0f, -0.0f, -pi},     {at, 0.0f, 0.0f, 0.0f},      {at, -0.0f, 0.0f, -0.0f},
      {at, 0.0f, -1.0f, pi},       {at, -0.0f, 1.0f, -0.0f},    {at, -1.0f, 0.0f, -pi2},     {at, 1.0f, -0.0f, pi2},
      {at, 1.0f, -kInf, pi},       {at, -1.0f, kInf, -0.0f},    {at, kInf, 5.0f, pi2},       {at, -kInf, -kInf, -2.3561945f},
      {at, kInf, kInf, 0.78539819f}, {at, 1.0f, 1.0f, 0.78539819f},
      {ex, 0.0f, 0, 1.0f},         {ex, -0.0f, 0, 1.0f},        {ex, kInf, 0, kInf},         {ex, -kInf, 0, 0.0f},
      {ex, 89.0f, 0, kInf},        {ex, -104.0f, 0, 0.0f},      {ex, asFloat(1u), 0, 1.0f},
      {l2, 1.0f, 0, 0.0f},         {l2, 0.0f, 0, -kInf},        {l2, -0.0f, 0, -kInf},       {l2, kInf, 0, kInf},
      {l2, 8.0f, 0, 3.0f},         {l2, asFloat(1u), 0, -149.0f}, {l2, 0.125f, 0, -3.0f},
      {l10, 1.0f, 0, 0.0f},        {l10, 0.0f, 0, -kInf},       {l10, kInf, 0, kInf},        {l10, 1000.0f, 0, 3.0f},
      {l10, 1e-3f, 0, -3.0f},
      {sn, 0.0f, 0, 0.0f},         {sn, -0.0f, 0, -0.0f},       {sn, asFloat(0x80000001u), 0, asFloat(0x80000001u)},
      {cs, 0.0f, 0, 1.0f},         {cs, -0.0f, 0, 1.0f},        {cs, asFloat(1u), 0, 1.0f},
  };
  for (const auto& c : cases) {
    const float got = c.f(c.a, c.b);
    EXPECT_EQ(asBits(got), asBits(c.want)) << "(" << c.a << ", " << c.b << ") gave " << got << " want " << c.want;
  }
  const float nanCases[][2] = {{-2.0f, 0.5f}, {-kInf, kNaN}, {kNaN, 1.0f}, {-1.0f, 1.5f}};
  for (const auto& c : nanCases) EXPECT_TRUE(std::isnan(fm::powF(c[0], c[1]))) << c[0] << "^" << c[1];
  for (float x : {kInf, -kInf, kNaN}) {
    EXPECT_TRUE(std::isnan(fm::sinF(x)));
    EXPECT_TRUE(std::isnan(fm::cosF(x)));
  }
  for (float x : {-1.0f, -kInf, kNaN, asFloat(0x80000001u)}) {
    EXPECT_TRUE(std::isnan(fm::log2F(x)));
    EXPECT_TRUE(std::isnan(fm::log10F(x)));
  }
  EXPECT_TRUE(std::isnan(fm::expF(kNaN)));
  EXPECT_TRUE(std::isnan(fm::atan2F(kNaN, 1.0f)));
  EXPECT_TRUE(std::isnan(fm::atan2F(1.0f, kNaN)));
}

// Every 61st float, so every binade and both signs are sampled; the whole range is the tool's.
// Linux only: the double references are the C library's, and the Windows C runtime's exp, log
// and especially sin and cos of large arguments are not accurate enough to judge an ulp against.
// That the results there are the same bits as here is maths_bits_test's check.
#if !defined(_WIN32)
TEST(FloatMaths, OneArgumentFunctionsWithinAnUlpOverASampleOfAllFloats) {
  for (const auto& u : sweep::unaries()) {
    const sweep::Result r = sweep::sweepUnary(u, 61, 7);
    EXPECT_LT(r.maxUlp, 1.0) << u.name << " at " << r.worstX;
    EXPECT_GT(r.count, 70000000u);
  }
}
#endif

// The curves: gammas of 0.3 to 3 over [0, 1] and codes a little past it, powers of 2 and 10 in
// the log curves' exponents, and the whole range.
TEST(FloatMaths, PowWithinAnUlpOverDensePairs) {
  struct Set {
    const char* what;
    sweep::Range x, y;
  };
  const Set sets[] = {{"curve", {0.0f, 1.0f, false}, {0.3f, 3.0f, false}},
                      {"near zero", {1e-12f, 2.0f, true}, {0.4f, 2.6f, false}},
                      {"powers of two", {2.0f, 2.0f, false}, {-40.0f, 40.0f, false}},
                      {"powers of ten", {10.0f, 10.0f, false}, {-12.0f, 12.0f, false}},
                      {"wide", {1e-30f, 1e30f, true}, {-4.0f, 4.0f, false}},
                      {"large powers", {0.5f, 2.0f, false}, {-150.0f, 150.0f, false}}};
  uint64_t seed = 11;
  for (const auto& s : sets) {
    const sweep::Result r = sweep::sweepPow(8000000, s.x, s.y, seed++);
    EXPECT_LT(r.maxUlp, 1.0) << s.what << " at " << r.worstX << "^" << r.worstY;
  }
}

TEST(FloatMaths, Atan2WithinAnUlpOverDensePoints) {
  const sweep::Result nearUnit = sweep::sweepAtan2(12000000, {1e-3f, 1e4f, true}, 21);
  EXPECT_LT(nearUnit.maxUlp, 1.0) << "atan2(" << nearUnit.worstX << ", " << nearUnit.worstY << ")";
  const sweep::Result wide = sweep::sweepAtan2(8000000, {1e-38f, 1e38f, true}, 22);
  EXPECT_LT(wide.maxUlp, 1.0) << "atan2(" << wide.worstX << ", " << wide.worstY << ")";
}

// A loop the compiler may vectorise against calls through a pointer, which it cannot: the same
// bits, so a row loop and the item function agree.
float (*volatile scalarPow)(float, float) = fm::powF;
float (*volatile scalarLog10)(float) = fm::log10F;
float (*volatile scalarLog2)(float) = fm::log2F;
float (*volatile scalarExp)(float) = fm::expF;

TEST(FloatMaths, LoopFormGivesTheScalarBits) {
  constexpr int n = 4099;
  std::vector<float> x(n), p(n), l10(n), l2(n), e(n);
  for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = asFloat(0x3a000000u + static_cast<uint32_t>(i) * 0x1357u);
  x[0] = 0.0f;
  x[1] = kInf;
  x[2] = kNaN;
  x[3] = -1.0f;
  x[4] = asFloat(5u);
  for (int i = 0; i < n; ++i) p[static_cast<size_t>(i)] = fm::powF(x[static_cast<size_t>(i)], 0.41666666f);
  for (int i = 0; i < n; ++i) l10[static_cast<size_t>(i)] = fm::log10F(x[static_cast<size_t>(i)]);
  for (int i = 0; i < n; ++i) l2[static_cast<size_t>(i)] = fm::log2F(x[static_cast<size_t>(i)]);
  for (int i = 0; i < n; ++i) e[static_cast<size_t>(i)] = fm::expF(x[static_cast<size_t>(i)] - 20.0f);
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    ASSERT_EQ(asBits(p[k]), asBits(scalarPow(x[k], 0.41666666f))) << x[k];
    ASSERT_EQ(asBits(l10[k]), asBits(scalarLog10(x[k]))) << x[k];
    ASSERT_EQ(asBits(l2[k]), asBits(scalarLog2(x[k]))) << x[k];
    ASSERT_EQ(asBits(e[k]), asBits(scalarExp(x[k] - 20.0f))) << x[k];
  }
}

}  // namespace
}  // namespace sfx
