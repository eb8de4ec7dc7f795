// Our own float transcendental functions, one source for the CPU and the GPU module: IEEE float
// and double arithmetic and integer steps in a fixed order (no fused multiply-add, no library
// calls, no tables but one constant inside a function), so every platform and the GPU give the
// same bits. engine/hd.h puts them behind the wrappers the kernels call (expF, powF, sinF ...).
//
// Error bounds, against the exact result, over every float input (exhaustively checked for the
// one-argument functions, over dense samples for powF and atan2F; tests/engine/fmath_test.cpp
// and tools/fmath):
//   expF, log2F, log10F, powF, sinF, cosF, atan2F: below 0.8 ulp; their steps run in doubles,
//   which leaves the one rounding to float as nearly the whole error (the polynomials of expF,
//   log2F and powF are of the degree that bound needs, no more). The largest errors found:
//   expF 0.531, log2F 0.5002, log10F 0.5001, sinF and cosF 0.5001 (all floats); powF 0.543
//   (large powers near 1), 0.532 on the colour curves; atan2F 0.5003 (samples of 10^8 pairs).
// Special values (NaN, infinities, signed zeros, subnormals) follow the C library's functions.
// powF, expF and the logarithms have no branches on the value and are always inlined, so loops
// calling them vectorise; they give the same bits in vector and scalar form. The GPU has doubles
// at a lower rate than floats: the price of the same bits there.
// Kept to C++17 so nvcc takes it; included by engine/hd.h after its types.
#pragma once

namespace sfx {
namespace fm {

// ---------------------------------------------------------------------------------------------
// Bits

SFX_HD_INLINE uint32_t bitsOf(float f) {
#if defined(__CUDA_ARCH__)
  return __float_as_uint(f);
#else
  uint32_t u;
  __builtin_memcpy(&u, &f, sizeof u);
  return u;
#endif
}
SFX_HD_INLINE float floatOf(uint32_t u) {
#if defined(__CUDA_ARCH__)
  return __uint_as_float(u);
#else
  float f;
  __builtin_memcpy(&f, &u, sizeof f);
  return f;
#endif
}
// x when c holds, else y; by bits, so the vectoriser sees a blend and NaN payloads pass.
SFX_HD_INLINE float sel(bool c, float x, float y) {
  const uint32_t m = 0u - (uint32_t)c;
  return floatOf((bitsOf(x) & m) | (bitsOf(y) & ~m));
}
SFX_HD_INLINE float absBits(float v) { return floatOf(bitsOf(v) & 0x7fffffffu); }
SFX_HD_INLINE float withSignOf(float mag, float s) {
  return floatOf((bitsOf(mag) & 0x7fffffffu) | (bitsOf(s) & 0x80000000u));
}
SFX_HD_INLINE float kInf() { return floatOf(0x7f800000u); }
SFX_HD_INLINE float kNaN() { return floatOf(0x7fc00000u); }
// 2^k for k in [-126, 127].
SFX_HD_INLINE float pow2i(int k) { return floatOf((uint32_t)(k + 127) << 23); }
// Nearest integer (ties to even) of |v| < 2^22, as a float.
SFX_HD_INLINE float rintSmall(float v) { return (v + 12582912.0f) - 12582912.0f; }

// ---------------------------------------------------------------------------------------------
// Pairs of floats (hi + lo) for the extra bits of the large-argument sine reduction. Every step
// is exact where the comments say so; nothing relies on a fused multiply-add.

struct FF {
  float hi, lo;
};
SFX_HD_INLINE FF ff(float h, float l) {
  FF r;
  r.hi = h;
  r.lo = l;
  return r;
}
// a + b exactly, |a| >= |b| (or a == 0).
SFX_HD_INLINE FF fastTwoSum(float a, float b) {
  const float s = a + b;
  return ff(s, b - (s - a));
}
// a * b exactly, by halves of 12 bits (|a|, |b| well inside 2^100 and products not subnormal).
SFX_HD_INLINE FF twoProd(float a, float b) {
  const float ca = 4097.0f * a, cb = 4097.0f * b;
  const float ah = ca - (ca - a), al = a - ah;
  const float bh = cb - (cb - b), bl = b - bh;
  const float p = a * b;
  return ff(p, ((ah * bh - p) + ah * bl + al * bh) + al * bl);
}
// (a.hi + a.lo) * (b.hi + b.lo), to about 2^-44 relative.
SFX_HD_INLINE FF mulFF(FF a, FF b) {
  const FF p = twoProd(a.hi, b.hi);
  return fastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// ---------------------------------------------------------------------------------------------
// Exponentials, logarithms and powers carry their intermediate values in doubles: 53 bits leave
// the one rounding to float as the only error that counts, and the double forms have no
// branches, so loops of them vectorise. Doubles are IEEE on the GPU too, so the module gives the
// same bits.

SFX_HD_INLINE uint64_t bitsOfD(double d) {
#if defined(__CUDA_ARCH__)
  return (uint64_t)__double_as_longlong(d);
#else
  uint64_t u;
  __builtin_memcpy(&u, &d, sizeof u);
  return u;
#endif
}
SFX_HD_INLINE double doubleOf(uint64_t u) {
#if defined(__CUDA_ARCH__)
  return __longlong_as_double((long long)u);
#else
  double d;
  __builtin_memcpy(&d, &u, sizeof d);
  return d;
#endif
}

SFX_HD_INLINE double selD(bool c, double x, double y) {
  const uint64_t m = 0ull - (uint64_t)c;
  return doubleOf((bitsOfD(x) & m) | (bitsOfD(y) & ~m));
}

// The natural logarithm of the mantissa and the power of two of a positive finite x (subnormals
// too): x = 2^e m with m in [sqrt(1/2), sqrt(2)), log m = 2 atanh(s), s = (m - 1)/(m + 1),
// |s| <= 0.1716, to about 2^-35 relative. Other inputs give some value. With subnormals false
// a subnormal x is taken as it stands (its logarithm comes out between -127 and -126), for
// callers whose result underflows or overflows either way.
struct LogParts {
  double logm, e;
};
// m - 1 over m + 1 for the mantissa m of x, and the power of two, as logCore takes them apart.
struct LogArg {
  double s, e;
};
SFX_HD_INLINE LogArg logArg(float x, bool subnormals) {
  const bool sub = (x < 1.17549435e-38f) & subnormals;
  const float xs = sel(sub, x * 8388608.0f, x);
  const uint32_t u = bitsOf(xs);
  const int32_t k = (int32_t)(u - 0x3f3504f3u) >> 23;  // arithmetic shift of the offset exponent
  const double m = (double)floatOf(u - ((uint32_t)k << 23));
  LogArg a;
  a.s = (m - 1.0) / (m + 1.0);  // both exact
  a.e = (double)(k - (int32_t)((0u - (uint32_t)sub) & 23u));
  return a;
}

SFX_HD_INLINE LogParts logCore(float x, bool subnormals = true) {
  const LogArg a = logArg(x, subnormals);
  const double s = a.s;
  const double z = s * s;
  // (log m - 2s)/(s z) to 2^-29.6 on the whole range of z, so log m to 2^-35.7 relative. In two
  // halves joined by z^2 rather than nested: the chain of dependent steps is what limits the row
  // loops, and the halves run side by side.
  const double z2 = z * z;
  const double p = (0x1.5555554bb1b2fp-1 + z * 0x1.9999eb63e774cp-2) + z2 * (0x1.245c40aecf8dfp-2 + z * 0x1.ddcf710109baap-3);
  LogParts r;
  r.logm = s * (2.0 + z * p);
  r.e = a.e;
  return r;
}

// log2 x in double for the powers: logCore's series with 1/log 2 taken into its coefficients,
// one multiplication fewer.
SFX_HD_INLINE double log2Core(float x, bool subnormals = true) {
  const LogArg a = logArg(x, subnormals);
  const double s = a.s;
  const double z = s * s;
  const double z2 = z * z;
  const double q = (0x1.ec709db5b834ap-1 + z * 0x1.2777000ec4f3fp-1) + z2 * (0x1.a5c96ea2303e0p-2 + z * 0x1.58aad365cad63p-2);
  return (a.e + s * 0x1.71547652b82fep+1) + (s * z) * q;
}

// 2^t as a float, t held to [-200, 200] first (past overflow and underflow either way; NaN goes
// to -200, callers pick NaN themselves; with hold false, for callers whose t is within +-1000,
// where the steps below underflow and overflow alike): 2^r for |r| <= 1/2 in double (a polynomial of degree 6
// that leaves 2^-28.5, evaluated in pairs joined by r^2 and r^4 so its steps overlap), times 2^k
// by adding k to the double's exponent (the product stays a normal double), then rounded to
// float once: subnormal results too take that one rounding.
SFX_HD_INLINE float exp2Core(double t, bool hold = true) {
  const double tl = selD(!hold | (t > -200.0), t, -200.0);
  const double tc = selD(!hold | (tl < 200.0), tl, 200.0);
  const double kd = tc + 6755399441055744.0;  // k, the nearest whole number, in the low bits
  const double r = tc - (kd - 6755399441055744.0);  // exact, |r| <= 1/2
  const double r2 = r * r;
  const double r4 = r2 * r2;
  const double a = 1.0 + r * 0x1.62e430d034702p-1;
  const double b = 0x1.ebfbe045f4d3cp-3 + r * 0x1.c6aecc669b6ddp-5;
  const double c = 0x1.3b2a1b7152bfp-7 + r * 0x1.5f48c04f62e7ap-10;
  const double p = (a + r2 * b) + r4 * (c + r2 * 0x1.443fffc90dabep-13);
  // p is in [0.7, 1.5]; k << 52 wraps to k's exponent step in two's complement for negative k.
  return (float)doubleOf(bitsOfD(p) + (bitsOfD(kd) << 52));
}

// ---------------------------------------------------------------------------------------------
// The functions.

SFX_HD_INLINE float expF(float x) {
  const float r = exp2Core((double)x * 0x1.71547652b82fep+0);
  return sel(x != x, x, r);
}

SFX_HD_INLINE float log2F(float x) {
  const LogParts c = logCore(x);
  float r = (float)(c.e + c.logm * 0x1.71547652b82fep+0);
  r = sel(x == 0.0f, -kInf(), r);
  r = sel(x == kInf(), x, r);
  r = sel(x < 0.0f, kNaN(), r);
  return sel(x != x, x, r);
}

SFX_HD_INLINE float log10F(float x) {
  const LogParts c = logCore(x);
  float r = (float)(c.e * 0x1.34413509f79ffp-2 + c.logm * 0x1.bcb7b1526e50ep-2);
  r = sel(x == 0.0f, -kInf(), r);
  r = sel(x == kInf(), x, r);
  r = sel(x < 0.0f, kNaN(), r);
  return sel(x != x, x, r);
}

SFX_HD_INLINE float powF(float x, float y) {
  const float ax = absBits(x), ay = absBits(y);
  const float inf = kInf();
  // Whether y is a whole number, and an odd one.
  const float yr = sel(ay < 8388608.0f, rintSmall(sel(ay < 8388608.0f, ay, 0.0f)), ay);
  const bool whole = yr == ay;
  const float yodd = sel(ay < 16777216.0f, ay, 0.0f);
  const bool odd = whole & ((((int)yodd) & 1) != 0);
  // |x|^y = 2^(y log2 |x|); exp2Core holds the exponent to +-200, past overflow and underflow.
  float r = exp2Core((double)y * log2Core(ax));
  // Negative x: odd powers take the sign, fractional ones have no real value.
  const bool neg = x < 0.0f;
  r = sel(neg & odd, -r, r);
  r = sel(neg & !whole, kNaN(), r);
  // Zeros and infinities of x.
  const bool yneg = y < 0.0f;
  const float zeroPow = sel(yneg, inf, 0.0f);  // |x| = 0
  r = sel(ax == 0.0f, sel(odd, withSignOf(zeroPow, x), zeroPow), r);
  const float infPow = sel(yneg, 0.0f, inf);  // |x| = inf
  r = sel(ax == inf, sel(odd, withSignOf(infPow, x), infPow), r);
  // Infinite y.
  r = sel(ay == inf, sel(ax == 1.0f, 1.0f, sel((ax < 1.0f) == yneg, inf, 0.0f)), r);
  // NaN, then the cases that are 1 even for NaN.
  r = sel((x != x) | (y != y), x + y, r);
  r = sel((y == 0.0f) | (x == 1.0f), 1.0f, r);
  return r;
}

// powF(x, y) for x that is +0 or above (not NaN): the same bits, without the steps for
// negative x and the sign of zero. The colour curves' exponents need fewer steps still, and with
// y a constant the compiler drops the others: for |y| <= 6, |y log2 x| <= 900 and 2^t needs no
// hold; for 1.25 <= |y| <= 6 the plain steps already give the powers of zero, infinity and the
// subnormals (log2 of +0 comes out as -127, of infinity as 128, of a subnormal between -127 and
// -126, and at least 1.25 times that is past underflow or overflow, as the exact powers are).
SFX_HD_INLINE float powNonNegF(float x, float y) {
  const float ay = absBits(y);
  const float inf = kInf();
  const bool small = ay <= 6.0f;
  const bool plain = small & (ay >= 1.25f);
  float r = exp2Core((double)y * log2Core(x, !plain), !small);
  const bool yneg = y < 0.0f;
  r = sel(!plain & (x == 0.0f), sel(yneg, inf, 0.0f), r);
  r = sel(!plain & (x == inf), sel(yneg, 0.0f, inf), r);
  r = sel(ay == inf, sel(x == 1.0f, 1.0f, sel((x < 1.0f) == yneg, inf, 0.0f)), r);
  r = sel(y != y, x + y, r);
  // 1^y is 1 from the steps above for finite y (log 1 and 2^0 are exact); a constant finite y
  // leaves only y == 0 here.
  r = sel((y == 0.0f) | ((x == 1.0f) & !(ay < inf)), 1.0f, r);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Sine and cosine: x = j pi/2 + r, |r| <= pi/4. Arguments from 2^24 on take the bits of 2/pi
// they need in whole-number arithmetic, r coming out as a pair of floats.

struct Reduced {
  FF r;
  int q;  // j mod 4
};

SFX_HD inline Reduced reduceLarge(float ax) {
  // 2/pi in 32-bit words after two words of its whole part (zero).
  const uint32_t w2pi[12] = {0u,          0u,          0xA2F9836Eu, 0x4E441529u, 0xFC2757D1u, 0xF534DDC0u,
                             0xDB629599u, 0x3C439041u, 0xFE5163ABu, 0xDEBBC561u, 0xB7246E3Au, 0x424DD2E0u};
  const uint32_t u = bitsOf(ax);
  const uint64_t m = (u & 0x7fffffu) | 0x800000u;
  const int E = (int)(u >> 23) - 150;  // ax = m 2^E; E >= -16 here
  // Bits of 2/pi from position E - 1 on: 96 of them, as three words.
  const int start = E - 2 + 64;
  const int w = start >> 5, sh = start & 31;
  uint32_t W[3];
  for (int i = 0; i < 3; ++i)
    W[i] = sh == 0 ? w2pi[w + i] : (w2pi[w + i] << sh) | (w2pi[w + i + 1] >> (32 - sh));
  // m * W: 120 bits; the value x 2/pi mod 4 is that times 2^-94.
  const uint64_t p2 = m * W[2], p1 = m * W[1], p0 = m * W[0];
  const uint64_t mid = p1 + (p2 >> 32);
  const uint64_t hi = p0 + (mid >> 32);
  int q = (int)(hi >> 30) & 3;
  // The fraction: the next 62 bits, taken to [-1/2, 1/2).
  uint64_t f = ((hi & 0x3fffffffull) << 32) | (mid & 0xffffffffull);
  int64_t fs = (int64_t)f;
  if (f >= (1ull << 61)) {
    fs = (int64_t)f - (int64_t)(1ull << 62);
    q = (q + 1) & 3;
  }
  // fs 2^-62 as a pair, times pi/2.
  const float fh = (float)fs;
  const float fl = (float)(fs - (int64_t)fh);
  const float k = 0x1p-62f;
  const FF fr = fastTwoSum(fh * k, fl * k);
  Reduced r;
  r.r = mulFF(fr, ff(0x1.921fb6p+0f, -0x1.777a5cp-25f));
  r.q = q;
  return r;
}

// sin r and cos r for |r| <= pi/4 and a bit, in double (the series leave 2^-36).
SFX_HD_INLINE double sinKernelD(double r) {
  const double z = r * r;
  return r + r * z *
                 (-0x1.5555555555555p-3 +
                  z * (0x1.1111111111111p-7 + z * (-0x1.a01a01a01a01ap-13 + z * (0x1.71de3a556c734p-19 + z * -0x1.ae64567f544e4p-26))));
}
SFX_HD_INLINE double cosKernelD(double r) {
  const double z = r * r;
  return 1.0 + z * (-0.5 + z * (0x1.5555555555555p-5 +
                                z * (-0x1.6c16c16c16c17p-10 +
                                     z * (0x1.a01a01a01a01ap-16 + z * (-0x1.27e4fb7789f5cp-22 + z * 0x1.1eed8eff8d898p-29)))));
}

// x = j pi/2 + r with r in double, j mod 4. Below 2^24 in double: pi/2 in a 29-bit head (exact
// products with j < 2^24) and two tails; above, the whole-number reduction.
struct ReducedD {
  double r;
  int q;
};
SFX_HD inline ReducedD reduceD(float x) {
  ReducedD d;
  if (absBits(x) < 16777216.0f) {
    const double xd = (double)x;
    const double j = (xd * 0x1.45f306dc9c883p-1 + 6755399441055744.0) - 6755399441055744.0;
    d.r = ((xd - j * 0x1.921fb54p+0) - j * 0x1.10b4611a62633p-30) - j * 0x1.45c06e0e68948p-86;
    d.q = (int)j & 3;
    return d;
  }
  Reduced r = reduceLarge(absBits(x));
  d.r = (double)r.r.hi + (double)r.r.lo;
  d.q = r.q;
  if (x < 0.0f) {
    d.r = -d.r;
    d.q = (4 - d.q) & 3;
  }
  return d;
}

SFX_HD inline float sinF(float x) {
  if (!(absBits(x) < kInf())) return x - x;  // NaN for NaN and the infinities
  if (absBits(x) < 0x1p-12f) return x;        // sin x rounds to x; keeps the sign of zero
  const ReducedD d = reduceD(x);
  const double v = (d.q & 1) ? cosKernelD(d.r) : sinKernelD(d.r);
  return (float)((d.q & 2) ? -v : v);
}

SFX_HD inline float cosF(float x) {
  if (!(absBits(x) < kInf())) return x - x;
  const ReducedD d = reduceD(x);
  const double v = (d.q & 1) ? sinKernelD(d.r) : cosKernelD(d.r);
  return (float)(((d.q + 1) & 2) ? -v : v);
}

// ---------------------------------------------------------------------------------------------
// atan2: the angle of (x, y) from atan of the smaller over the larger magnitude, in double (the
// ratio of two floats never leaves the double range), then the octant.

// atan(t) for |t| <= tan(pi/8) and a bit (the series leave 2^-33).
SFX_HD_INLINE double atanSmallD(double t) {
  const double z = t * t;
  const double p =
      -0x1.5555555555555p-2 +
      z * (0x1.999999999999ap-3 +
           z * (-0x1.2492492492492p-3 +
                z * (0x1.c71c71c71c71cp-4 +
                     z * (-0x1.745d1745d1746p-4 +
                          z * (0x1.3b13b13b13b14p-4 +
                               z * (-0x1.1111111111111p-4 +
                                    z * (0x1.e1e1e1e1e1e1ep-5 +
                                         z * (-0x1.af286bca1af28p-5 + z * (0x1.8618618618618p-5 + z * -0x1.642c8590b2164p-5)))))))));
  return t + t * z * p;
}

SFX_HD inline float atan2F(float y, float x) {
  const float pi = 0x1.921fb6p+1f, pi2 = 0x1.921fb6p+0f;
  if (x != x || y != y) return x + y;
  const float ax = absBits(x), ay = absBits(y);
  const bool xneg = (bitsOf(x) >> 31) != 0;
  const float inf = kInf();
  if (ay == inf) return withSignOf(ax == inf ? (xneg ? 0x1.2d97c8p+1f : 0x1.921fb6p-1f) : pi2, y);
  if (ax == inf) return withSignOf(xneg ? pi : 0.0f, y);
  if (ay == 0.0f) return withSignOf(xneg ? pi : 0.0f, y);
  if (ax == 0.0f) return withSignOf(pi2, y);
  const bool swap = ay > ax;
  const double n = (double)(swap ? ax : ay), d = (double)(swap ? ay : ax);
  double a;
  if (n <= 0x1.a827999fcef32p-2 * d) {
    a = atanSmallD(n / d);
  } else {
    // atan(n/d) = pi/4 + atan((n - d)/(n + d)); n - d and n + d are exact.
    a = 0x1.921fb54442d18p-1 + (atanSmallD((n - d) / (n + d)) + 0x1.1a62633145c07p-55);
  }
  if (swap) a = 0x1.921fb54442d18p+0 + (0x1.1a62633145c07p-54 - a);
  if (xneg) a = 0x1.921fb54442d18p+1 + (0x1.1a62633145c07p-53 - a);
  return withSignOf((float)a, y);
}

}  // namespace fm
}  // namespace sfx
