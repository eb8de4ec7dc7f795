// Error sweeps of the float maths in engine/fmath.h against double references: the one-argument
// functions over every float (or every stride-th one), the two-argument ones over pairs drawn
// from given ranges. Shared by the fmath-sweep program and the engine tests.
#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/hd.h"

namespace sfx::sweep {

inline float asFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}
inline uint32_t asBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The error of got in units in the last place of the exact value ref (a double close enough to
// it): the float ulp at |ref|, subnormal spacing below 2^-126, the spacing of the largest binade
// past it. Infinities and NaNs: 0 when got matches what ref rounds to, else a large number.
inline double ulpError(float got, double ref) {
  if (std::isnan(ref)) return std::isnan(got) ? 0.0 : 1e9;
  if (std::isnan(got)) return 1e9;
  const double a = std::fabs(ref);
  if (std::isinf(got) || std::isinf(ref)) {
    if (static_cast<float>(ref) == got) return 0.0;
    // A finite ref beyond FLT_MAX against inf: the distance to 2^128 in top-binade ulps.
    if (std::isinf(got) && !std::isinf(ref) && (got > 0) == (ref > 0)) return (0x1p128 - a) / 0x1p104;
    return 1e9;
  }
  int e;
  std::frexp(a, &e);  // a in [2^(e-1), 2^e)
  const double ulp = std::ldexp(1.0, std::max(e - 1, -126) - 23);
  return std::fabs(static_cast<double>(got) - ref) / ulp;
}

struct Result {
  double maxUlp = 0.0;
  float worstX = 0.0f, worstY = 0.0f;
  uint64_t count = 0;
  uint64_t overHalf = 0;  // results more than half an ulp off (not correctly rounded)
};

inline void merge(Result& into, const Result& r) {
  if (r.maxUlp > into.maxUlp) {
    into.maxUlp = r.maxUlp;
    into.worstX = r.worstX;
    into.worstY = r.worstY;
  }
  into.count += r.count;
  into.overHalf += r.overHalf;
}

inline int threadCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n, 1u, 8u));
}

// Runs body(index range) over [0, n) on the worker threads and merges their results.
template <class Body>
Result parallel(uint64_t n, Body body) {
  const int t = threadCount();
  std::vector<Result> parts(static_cast<size_t>(t));
  std::vector<std::thread> workers;
  std::atomic<uint64_t> next{0};
  constexpr uint64_t kChunk = 1u << 20;
  for (int i = 0; i < t; ++i)
    workers.emplace_back([&, i] {
      for (;;) {
        const uint64_t b = next.fetch_add(kChunk);
        if (b >= n) break;
        body(b, std::min(n, b + kChunk), parts[static_cast<size_t>(i)]);
      }
    });
  for (auto& w : workers) w.join();
  Result all;
  for (const auto& p : parts) merge(all, p);
  return all;
}

inline void note(Result& r, double err, float x, float y) {
  ++r.count;
  if (err > 0.5) ++r.overHalf;
  if (err > r.maxUlp) {
    r.maxUlp = err;
    r.worstX = x;
    r.worstY = y;
  }
}

// A one-argument function and its double reference.
struct Unary {
  const char* name;
  float (*f)(float);
  double (*ref)(double);
};

inline const std::vector<Unary>& unaries() {
  static const std::vector<Unary> list = {
      {"exp", [](float x) { return fm::expF(x); }, [](double x) { return std::exp(x); }},
      {"log2", [](float x) { return fm::log2F(x); }, [](double x) { return std::log2(x); }},
      {"log10", [](float x) { return fm::log10F(x); }, [](double x) { return std::log10(x); }},
      {"sin", [](float x) { return fm::sinF(x); }, [](double x) { return std::sin(x); }},
      {"cos", [](float x) { return fm::cosF(x); }, [](double x) { return std::cos(x); }},
  };
  return list;
}

// Every stride-th float bit pattern from offset on (stride 1: all 2^32 of them).
inline Result sweepUnary(const Unary& u, uint64_t stride, uint64_t offset = 0) {
  const uint64_t n = ((1ull << 32) - offset + stride - 1) / stride;
  return parallel(n, [&](uint64_t b, uint64_t e, Result& r) {
    for (uint64_t i = b; i < e; ++i) {
      const float x = asFloat(static_cast<uint32_t>(offset + i * stride));
      note(r, ulpError(u.f(x), u.ref(static_cast<double>(x))), x, 0.0f);
    }
  });
}

// A small deterministic generator for the pairs.
inline uint64_t mix(uint64_t v) {
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdull;
  v ^= v >> 33;
  v *= 0xc4ceb9fe1a85ec53ull;
  return v ^ (v >> 33);
}
// A value in [lo, hi): uniform, or uniform in the logarithm when logScale (lo > 0).
inline float draw(uint64_t v, float lo, float hi, bool logScale) {
  const double u = static_cast<double>(v >> 11) * 0x1p-53;
  if (logScale) return static_cast<float>(std::exp(std::log(lo) + u * (std::log(hi) - std::log(lo))));
  return static_cast<float>(lo + u * (static_cast<double>(hi) - lo));
}

struct Range {
  float lo, hi;
  bool logScale;
};

// powF over n pairs with x from xs and y from ys.
inline Result sweepPow(uint64_t n, Range xs, Range ys, uint64_t seed) {
  return parallel(n, [&](uint64_t b, uint64_t e, Result& r) {
    for (uint64_t i = b; i < e; ++i) {
      const uint64_t h = mix(seed * 0x9e3779b97f4a7c15ull + i);
      const float x = draw(h, xs.lo, xs.hi, xs.logScale), y = draw(mix(h), ys.lo, ys.hi, ys.logScale);
      note(r, ulpError(fm::powF(x, y), std::pow(static_cast<double>(x), static_cast<double>(y))), x, y);
    }
  });
}

// atan2F over n points: angles all round, radii from rs (so every octant and both near-axis
// sides are dense).
inline Result sweepAtan2(uint64_t n, Range rs, uint64_t seed) {
  return parallel(n, [&](uint64_t b, uint64_t e, Result& r) {
    for (uint64_t i = b; i < e; ++i) {
      const uint64_t h = mix(seed * 0x9e3779b97f4a7c15ull + i);
      const double a = static_cast<double>(h >> 11) * 0x1p-53 * 6.283185307179586 - 3.141592653589793;
      const double rad = draw(mix(h), rs.lo, rs.hi, rs.logScale);
      const float y = static_cast<float>(rad * std::sin(a)), x = static_cast<float>(rad * std::cos(a));
      note(r, ulpError(fm::atan2F(y, x), std::atan2(static_cast<double>(y), static_cast<double>(x))), y, x);
    }
  });
}

}  // namespace sfx::sweep
