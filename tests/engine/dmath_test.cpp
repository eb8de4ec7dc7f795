// Our double functions (engine/dmath.h) against long double references over dense samples of
// the ranges the render functions use and past them, and their special values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/dmath.h"

namespace sfx {
namespace {

// |got - ref| in ulps of the double nearest ref.
double ulpErrorD(double got, long double ref) {
  if (std::isnan(ref)) return std::isnan(got) ? 0.0 : 1e9;
  if (std::isinf(ref) || std::isinf(got)) return static_cast<double>(ref) == got ? 0.0 : 1e9;
  int e;
  std::frexp(static_cast<double>(std::fabs(ref)), &e);
  const long double ulp = std::ldexp(1.0L, std::max(e - 1, -1022) - 52);
  return static_cast<double>(std::fabs(static_cast<long double>(got) - ref) / ulp);
}

uint64_t mixD(uint64_t v) {
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdull;
  v ^= v >> 33;
  v *= 0xc4ceb9fe1a85ec53ull;
  return v ^ (v >> 33);
}
double uniform(uint64_t i, double lo, double hi) {
  return lo + static_cast<double>(mixD(i) >> 11) * 0x1p-53 * (hi - lo);
}

struct Worst {
  double err = 0.0, at = 0.0;
  void note(double e, double x) {
    if (e > err) {
      err = e;
      at = x;
    }
  }
};

// Linux only: there long double sinl, cosl and tanl are accurate to well past a double ulp. The
// Windows runtime's are not (their reduction of large arguments loses the low bits), so they
// cannot serve as the reference there; that our results there are the same bits as here is
// maths_bits_test's check.
#if !defined(_WIN32)
TEST(DoubleMaths, SineCosineTangentWithinTheirBounds) {
  const double ranges[][2] = {{-0.8, 0.8}, {-7.0, 7.0}, {-400.0, 400.0}, {-1e6, 1e6}};
  Worst s, c, t;
  uint64_t i = 0;
  for (const auto& r : ranges)
    for (int k = 0; k < 1000000; ++k, ++i) {
      const double x = uniform(i, r[0], r[1]);
      s.note(ulpErrorD(sinD(x), sinl(x)), x);
      c.note(ulpErrorD(cosD(x), cosl(x)), x);
      t.note(ulpErrorD(tanD(x), tanl(x)), x);
    }
  EXPECT_LT(s.err, 1.0) << "sin at " << s.at;
  EXPECT_LT(c.err, 1.0) << "cos at " << c.at;
  EXPECT_LT(t.err, 1.0) << "tan at " << t.at;
  // Near the multiples of pi/2, where the reduction cancels most.
  Worst n;
  for (int j = -20000; j <= 20000; ++j)
    for (int d = -3; d <= 3; ++d) {
      const double x = std::nextafter(j * 1.5707963267948966, d < 0 ? -INFINITY : INFINITY) + d * 1e-13;
      n.note(ulpErrorD(sinD(x), sinl(x)), x);
      n.note(ulpErrorD(cosD(x), cosl(x)), x);
    }
  EXPECT_LT(n.err, 1.0) << "near a multiple of pi/2 at " << n.at;
}
#endif

TEST(DoubleMaths, ExponentialsAndHypotWithinAnUlp) {
  Worst e, e2, h;
  for (uint64_t i = 0; i < 2000000; ++i) {
    const double x = uniform(i, -745.0, 709.7);
    e.note(ulpErrorD(expD(x), expl(x)), x);
    const double y = uniform(i + 7777777, -1074.0, 1023.9);
    e2.note(ulpErrorD(exp2D(y), exp2l(y)), y);
    const double a = uniform(i + 99999999, -2000.0, 2000.0), b = uniform(i + 123456789, -2000.0, 2000.0);
    h.note(ulpErrorD(hypotD(a, b), hypotl(a, b)), a);
    const double sa = std::ldexp(a, static_cast<int>(i % 2000) - 1000), sb = std::ldexp(b, static_cast<int>(i % 1777) - 888);
    h.note(ulpErrorD(hypotD(sa, sb), hypotl(sa, sb)), sa);
  }
  for (double x = -2.0; x <= 2.0; x += 1.0 / 1024) e.note(ulpErrorD(expD(x), expl(x)), x);
  EXPECT_LT(e.err, 1.0) << "exp at " << e.at;
  EXPECT_LT(e2.err, 1.0) << "exp2 at " << e2.at;
  EXPECT_LT(h.err, 1.0) << "hypot at " << h.at;
}

TEST(DoubleMaths, SpecialValuesAsTheCLibrary) {
  const double inf = INFINITY, nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(sinD(inf)) && std::isnan(cosD(-inf)) && std::isnan(tanD(nan)));
  EXPECT_EQ(std::signbit(sinD(-0.0)), true);
  EXPECT_EQ(sinD(-0.0), 0.0);
  EXPECT_EQ(cosD(0.0), 1.0);
  EXPECT_EQ(std::signbit(tanD(-0.0)), true);
  EXPECT_EQ(expD(0.0), 1.0);
  EXPECT_EQ(expD(inf), inf);
  EXPECT_EQ(expD(-inf), 0.0);
  EXPECT_EQ(expD(710.0), inf);
  EXPECT_EQ(expD(-746.0), 0.0);
  EXPECT_TRUE(std::isnan(expD(nan)));
  EXPECT_EQ(exp2D(10.0), 1024.0);
  EXPECT_EQ(exp2D(-1074.0), 4.9406564584124654e-324);
  EXPECT_EQ(exp2D(1024.0), inf);
  EXPECT_EQ(exp2D(-inf), 0.0);
  EXPECT_EQ(hypotD(3.0, -4.0), 5.0);
  EXPECT_EQ(hypotD(inf, nan), inf);
  EXPECT_EQ(hypotD(nan, -inf), inf);
  EXPECT_TRUE(std::isnan(hypotD(nan, 1.0)));
  EXPECT_EQ(hypotD(0.0, -0.0), 0.0);
  EXPECT_EQ(hypotD(1e308, 1e308), hypotl(1e308L, 1e308L) < 1.8e308L ? static_cast<double>(hypotl(1e308L, 1e308L)) : inf);
  EXPECT_EQ(hypotD(5e-324, 0.0), 5e-324);
}

}  // namespace
}  // namespace sfx
