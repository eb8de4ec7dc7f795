// TAPE's tape wear, pixel for pixel, with each effect alone: every random value comes from its
// own stream of the frame seed (the row values and the hash and noise streams of the wear), so a
// stream mixed up with another, or a cell read at the wrong size, shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/backend.h"
#include "engine/pixel.h"
#include "looks/tape/tape_kernels.h"

namespace {

using sfx::F4;
using sfx::f4;

// The row value of salt k for row y: a 32-bit mix of the seed, then of the row.
uint32_t mix(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  return v;
}
float unit(uint32_t v) { return static_cast<float>((v ^ (v >> 16)) & 0xFFFFFFu) / 16777215.0f; }
float rowRand(uint32_t seed, uint32_t k, uint32_t y) {
  const uint32_t m = mix(seed + 0x9E3779B9u + k);
  return unit(mix(m ^ (m >> 16) ^ (y * 73856093u)));
}

struct Wear {
  int w, h;
  std::vector<F4> src, dst;
  sfx::FtapeBlock b{};
  Wear(int w_, int h_, F4 (*fn)(int, int)) : w(w_), h(h_) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) src.push_back(fn(x, y));
    dst.assign(src.size(), f4(-9, -9, -9, -9));
    b.width = w;
    b.height = h;
    b.src = src.data();
    b.dst = dst.data();
    b.seed = 4711;
    b.rollSpeed = 1.0f;
  }
  void go() { sfx::cpuBackend()->launch("k_ftape", &b, sizeof b, w, h); }
  const F4& in(int x, int y) const { return src[static_cast<size_t>(y) * w + std::clamp(x, 0, w - 1)]; }
  const F4& out(int x, int y) const { return dst[static_cast<size_t>(y) * w + x]; }
  // The source pixel a row shifted by `shift` shows at x.
  const F4& shifted(int x, int y, float shift) const {
    return in(static_cast<int>(std::floor(shift + static_cast<float>(x) + 0.5f)), y);
  }
};

F4 ramp(int x, int y) { return f4(0.1f + 0.005f * x + 0.0001f * y, 0.05f + 0.001f * x, -0.05f, 1); }
F4 flat(int, int) { return f4(0.4f, 0.1f, -0.1f, 1); }

::testing::AssertionResult same(const F4& a, const F4& b, float tol = 2e-6f) {
  if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol && a.w == b.w)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") against ("
                                       << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

TEST(TapeWearStreams, JitterShiftsEachRowByItsOwnRowValue) {
  Wear t(120, 40, ramp);
  t.b.jitter = 6.0f;
  t.go();
  for (int y = 0; y < 40; ++y) {
    const float shift = (rowRand(4711, 0, static_cast<uint32_t>(y)) - 0.5f) * 2.0f * 6.0f;
    for (int x = 0; x < 120; ++x) ASSERT_TRUE(same(t.out(x, y), t.shifted(x, y, shift))) << x << "," << y;
  }
}

TEST(TapeWearStreams, TheTornBandPullsAndDrainsTheBottomRows) {
  // Band of 10 rows at the bottom of 60, shift scale 16: row y of the band lies a = (y - 50) / 10
  // into it, shifted by (0.6 + 0.4 r) (0.3 + a) 16 and noisy by 0.15 a.
  Wear t(120, 60, ramp);
  t.b.bandRows = 10.0f;
  t.b.bandShift = 16.0f;
  t.go();
  for (int y = 0; y < 60; ++y) {
    const float a = (static_cast<float>(y) - 50.0f) / 10.0f;
    const float r = rowRand(4711, 9, static_cast<uint32_t>(y));
    const float shift = y >= 50 ? (0.6f + 0.4f * r) * (0.3f + a) * 16.0f : 0.0f;
    const float n = y >= 50 ? 0.15f * a : 0.0f;
    for (int x = 0; x < 120; ++x) {
      F4 want = t.shifted(x, y, shift);
      if (n > 0) {
        want.x += (sfx::hash3(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 4711) - 0.5f) * n;
        want.y *= 1.0f - n;
        want.z *= 1.0f - n;
      }
      ASSERT_TRUE(same(t.out(x, y), want)) << x << "," << y;
    }
  }
}

TEST(TapeWearStreams, TheTrackingBandShiftsNoisesAndLiftsAroundItsCentre) {
  // Time 25, half way round: the band's centre at (h + 40) * 0.5 - 20 = 40 on 80 rows; tracking
  // 1: half-width 18 + 6.
  Wear t(120, 80, ramp);
  t.b.tracking = 1.0f;
  t.b.time = 25.0f;
  t.go();
  for (int y = 0; y < 80; ++y) {
    const float d = std::fabs(static_cast<float>(y) - 40.0f);
    const float k = d < 24.0f ? 1.0f - d / 24.0f : 0.0f;
    const float shift = (rowRand(4711, 5, static_cast<uint32_t>(y)) - 0.5f) * 60.0f * k;
    const float n = 0.5f * k;
    for (int x = 0; x < 120; ++x) {
      F4 want = t.shifted(x, y, shift);
      if (n > 0) {
        want.x += (sfx::hash3(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 4711) - 0.5f) * n + 0.15f * k;
        want.y *= 1.0f - n;
        want.z *= 1.0f - n;
      }
      ASSERT_TRUE(same(t.out(x, y), want, 1e-5f)) << x << "," << y;
    }
  }
}

TEST(TapeWearStreams, DropoutsStreaksAndWearComeFromTheirOwnCells) {
  struct Case {
    const char* what;
    float dropouts, streaks, wear;
  } cases[] = {{"dropouts", 40.0f, 0, 0}, {"streaks", 0, 20.0f, 0}, {"wear", 0, 0, 1.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wear t(200, 30, flat);
    t.b.dropouts = c.dropouts;
    t.b.streaks = c.streaks;
    t.b.wear = c.wear;
    t.go();
    int changed = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 200; ++x) {
        const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
        F4 want = flat(x, y);
        if (c.dropouts > 0 && sfx::hash3(ux / 24u, uy, 4711 + 13) < c.dropouts * 0.004f) {
          const float v = 1.0f - std::fabs(std::fmod(static_cast<float>(x), 24.0f) - 12.0f) / 12.0f;
          want.x += 0.9f * v * (1.0f - want.x);
          want.y *= 1.0f - v;
          want.z *= 1.0f - v;
        }
        if (c.streaks > 0 && sfx::hash3(ux / 6u, uy, 4711 + 21) < c.streaks * 0.01f)
          want.x += sfx::hash3(ux, uy, 4711 + 22) * 0.35f;
        if (c.wear > 0)
          want.x += (sfx::valueNoise2D(0.02f * x, 0.4f * y, 4711 + 30) - 0.5f) * 0.08f * c.wear;
        ASSERT_TRUE(same(t.out(x, y), want)) << x << "," << y;
        changed += t.out(x, y).x != 0.4f;
      }
    EXPECT_GT(changed, 100);
  }
}

}  // namespace
