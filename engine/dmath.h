// Our own double functions for the host-side maths whose results go into parameter blocks and
// pictures (camera paths and matrices, hand-held motion, gains): plain double arithmetic in a
// fixed order, no library calls but the exact sqrt, so a block is the same bytes on every
// platform. Host code only (the GPU side uses the float functions of engine/fmath.h).
//
// Error bounds against the exact result (tests/engine/dmath_test.cpp):
//   sinD, cosD: below 1 ulp for |x| < 2^20 pi/2; beyond, the reduction keeps only the bits of
//               x j pi/2 can be formed with, so the error grows with |x| (still the same bytes).
//   tanD: below 1 ulp in the same range.  expD, exp2D, hypotD: below 1 ulp.
// NaN and the infinities as the C library gives them.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

namespace sfx {
namespace dm {

struct DD {
  double hi, lo;
};
inline DD twoSumD(double a, double b) {
  const double s = a + b, bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}
inline DD fastTwoSumD(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}
// Nearest integer of |v| < 2^51, ties to even, as a double.
inline double rintD(double v) { return (v + 6755399441055744.0) - 6755399441055744.0; }
// 2^k for k in [-1022, 1023].
inline double pow2D(int k) {
  const uint64_t u = static_cast<uint64_t>(k + 1023) << 52;
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}
inline double scaleD(double p, int k) {  // p 2^k, k in [-2000, 2000]; rounds once
  const int k1 = k / 2;
  return (p * pow2D(k1)) * pow2D(k - k1);
}

// x = j pi/2 + r, r as a pair, j mod 4.
struct ReducedD {
  DD r;
  int q;
};
inline ReducedD reduceD(double x) {
  const double j = rintD(x * 0x1.45f306dc9c883p-1);
  const double a = x - j * 0x1.921fb544p+0;  // exact for |j| < 2^20
  const DD s1 = twoSumD(a, -(j * 0x1.0b4611a6p-34));
  const DD s2 = twoSumD(s1.hi, -(j * 0x1.3198a2ep-69));
  const DD r = fastTwoSumD(s2.hi, (s1.lo + s2.lo) - j * 0x1.b839a252049c1p-104);
  // j mod 4 from the double (|j| < 2^51 here).
  const double j4 = j - 4.0 * std::floor(j * 0.25);
  return {r, static_cast<int>(j4) & 3};
}
inline DD sinPairD(DD r) {
  const double x = r.hi, z = x * x;
  const double p =
      z * (-0x1.5555555555555p-3 +
           z * (0x1.1111111111111p-7 +
                z * (-0x1.a01a01a01a01ap-13 +
                     z * (0x1.71de3a556c734p-19 +
                          z * (-0x1.ae64567f544e4p-26 +
                               z * (0x1.6124613a86d09p-33 + z * (-0x1.ae7f3e733b81fp-41 + z * 0x1.952c77030ad4ap-49)))))));
  return fastTwoSumD(x, r.lo * (1.0 - 0.5 * z) + x * p);
}
inline double sinKernelD(DD r) {
  const DD s = sinPairD(r);
  return s.hi + s.lo;
}
inline DD cosPairD(DD r) {
  const double x = r.hi, z = x * x;
  const double hz = 0.5 * z, w = 1.0 - hz;
  const double c =
      z * z *
      (0x1.5555555555555p-5 +
       z * (-0x1.6c16c16c16c17p-10 +
            z * (0x1.a01a01a01a01ap-16 +
                 z * (-0x1.27e4fb7789f5cp-22 +
                      z * (0x1.1eed8eff8d898p-29 +
                           z * (-0x1.93974a8c07c9dp-37 + z * (0x1.ae7f3e733b81fp-45 + z * -0x1.6827863b97d97p-53)))))));
  // z = x * x rounds; its error is put back through the exact product of the halves of x.
  const double cx = 134217729.0 * x, xh = cx - (cx - x), xl = x - xh;
  const double zerr = ((xh * xh - z) + 2.0 * xh * xl) + xl * xl;
  return fastTwoSumD(w, (((1.0 - w) - hz) - 0.5 * zerr) + (c - x * r.lo));
}
inline double cosKernelD(DD r) {
  const DD c = cosPairD(r);
  return c.hi + c.lo;
}
// n / d for pairs, the quotient's residual formed exactly.
inline double divPairD(DD n, DD d) {
  const double q = n.hi / d.hi;
  const double cq = 134217729.0 * q, qh = cq - (cq - q), ql = q - qh;
  const double cd = 134217729.0 * d.hi, dh = cd - (cd - d.hi), dl = d.hi - dh;
  const double p = q * d.hi, pe = ((qh * dh - p) + qh * dl + ql * dh) + ql * dl;
  return q + (((n.hi - p) - pe) + n.lo - q * d.lo) / d.hi;
}

inline double sinD(double x) {
  if (!(std::fabs(x) < INFINITY)) return x - x;
  if (std::fabs(x) < 0x1p-27) return x;
  const ReducedD d = reduceD(x);
  const double v = (d.q & 1) ? cosKernelD(d.r) : sinKernelD(d.r);
  return (d.q & 2) ? -v : v;
}
inline double cosD(double x) {
  if (!(std::fabs(x) < INFINITY)) return x - x;
  if (std::fabs(x) < 0x1p-27) return 1.0;
  const ReducedD d = reduceD(x);
  const double v = (d.q & 1) ? sinKernelD(d.r) : cosKernelD(d.r);
  return ((d.q + 1) & 2) ? -v : v;
}
inline double tanD(double x) {
  if (!(std::fabs(x) < INFINITY)) return x - x;
  if (std::fabs(x) < 0x1p-27) return x;
  const ReducedD d = reduceD(x);
  const DD s = sinPairD(d.r), c = cosPairD(d.r);
  return (d.q & 1) ? -divPairD(c, s) : divPairD(s, c);
}

// e^r for |r| <= ln2/2 and a bit, r as a pair.
inline double expKernelD(DD r) {
  const double x = r.hi;
  const double p =
      x * x *
      (0.5 +
       x * (0x1.5555555555555p-3 +
            x * (0x1.5555555555555p-5 +
                 x * (0x1.1111111111111p-7 +
                      x * (0x1.6c16c16c16c17p-10 +
                           x * (0x1.a01a01a01a01ap-13 +
                                x * (0x1.a01a01a01a01ap-16 +
                                     x * (0x1.71de3a556c734p-19 +
                                          x * (0x1.27e4fb7789f5cp-22 +
                                               x * (0x1.ae64567f544e4p-26 +
                                                    x * (0x1.1eed8eff8d898p-29 + x * 0x1.6124613a86d09p-33)))))))))));
  const DD one = fastTwoSumD(1.0, x);
  return one.hi + (one.lo + (r.lo * (1.0 + x) + p));
}
inline double expD(double x) {
  if (x != x) return x;
  const double xc = x > -800.0 ? (x < 800.0 ? x : 800.0) : -800.0;
  const double k = rintD(xc * 0x1.71547652b82fep+0);
  const double a = xc - k * 0x1.62e42feep-1;  // exact: k has at most 11 bits
  const DD r = fastTwoSumD(a, -(k * 0x1.a39ef35793c76p-33));
  return scaleD(expKernelD(r), static_cast<int>(k));
}
inline double exp2D(double x) {
  if (x != x) return x;
  const double xc = x > -1200.0 ? (x < 1200.0 ? x : 1200.0) : -1200.0;
  const double k = rintD(xc);
  const double f = xc - k;  // exact
  // f ln2 as a pair: the halves of f times ln2's high part (32 bits) are exact.
  const double cf = 134217729.0 * f, fh = cf - (cf - f), fl = f - fh;
  const DD a = fastTwoSumD(fh * 0x1.62e42feep-1, fl * 0x1.62e42feep-1);
  const DD r = fastTwoSumD(a.hi, a.lo + f * 0x1.a39ef35793c76p-33);
  return scaleD(expKernelD(r), static_cast<int>(k));
}

// sqrt(a^2 + b^2) without overflow or underflow on the way.
inline double hypotD(double a, double b) {
  const double x = std::fabs(a), y = std::fabs(b);
  if (x == INFINITY || y == INFINITY) return INFINITY;
  if (x != x || y != y) return a + b;
  const double big = x > y ? x : y, small = x > y ? y : x;
  if (big == 0.0) return 0.0;
  int e;
  std::frexp(big, &e);
  const double bs = scaleD(big, -e), ss = scaleD(small, -e);  // big to [1/2, 1); exact
  // The squares and their sum with the rounding errors carried, then one square root.
  const double cb = 134217729.0 * bs, bh = cb - (cb - bs), bl = bs - bh;
  const double cs = 134217729.0 * ss, sh = cs - (cs - ss), sl = ss - sh;
  const double b2 = bs * bs, b2e = ((bh * bh - b2) + 2.0 * bh * bl) + bl * bl;
  const double s2 = ss * ss, s2e = ((sh * sh - s2) + 2.0 * sh * sl) + sl * sl;
  const DD sum = twoSumD(b2, s2);
  const double hs = sum.hi + (sum.lo + (b2e + s2e));
  const double root = std::sqrt(hs);
  // One Newton step on the pair: root + (sum - root^2) / (2 root).
  const double cr = 134217729.0 * root, rh = cr - (cr - root), rl = root - rh;
  const double r2 = root * root, r2e = ((rh * rh - r2) + 2.0 * rh * rl) + rl * rl;
  const double resid = ((sum.hi - r2) - r2e) + (sum.lo + (b2e + s2e));
  return scaleD(root + resid / (2.0 * root), e);
}

}  // namespace dm

using dm::cosD;
using dm::exp2D;
using dm::expD;
using dm::hypotD;
using dm::sinD;
using dm::tanD;

}  // namespace sfx
