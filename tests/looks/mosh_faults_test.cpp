// MOSH's stream faults: how many of a frame's candidate faults are kept at a given strength, and
// the full-saturation hue wheel that recolours their rows.
#include <gtest/gtest.h>

#include <cmath>

#include "looks/mosh/mosh_kernels.h"
#include "looks/mosh/mosh_render.h"

namespace {

// A frame has floor(3 f (1 + u)) candidates for a uniform u, and keeps each with chance
// min(0.6 f, 1): the mean number of faults a frame carries, worked out over u.
double expectedFaults(double f) {
  double candidates = 0.0;
  const int steps = 100000;
  for (int i = 0; i < steps; ++i) candidates += std::floor(3.0 * f * (1.0 + (i + 0.5) / steps));
  return candidates / steps * std::fmin(0.6 * f, 1.0);
}

TEST(MoshFaults, TheShareOfFaultsKeptGrowsWithTheStrength) {
  for (const float f : {0.5f, 0.9f, 1.44f}) {
    double total = 0.0;
    const int frames = 4000;
    for (int n = -frames / 2; n < frames / 2; ++n) total += sfx::meltFaults(n, f, 200, 100, 1.0f).count;
    const double mean = total / frames;
    const double want = expectedFaults(f);
    EXPECT_NEAR(mean, want, 0.1 * want) << "strength " << f;
  }
}

TEST(MoshFaults, AFramesFaultsAreDifferentFaults) {
  int frames = 0;
  for (int n = 0; n < 200; ++n) {
    const sfx::MeltFaults f = sfx::meltFaults(n, 1.44f, 200, 100, 1.0f);
    if (f.count < 2) continue;
    ++frames;
    for (int k = 1; k < f.count; ++k) EXPECT_NE(f.hue[k], f.hue[0]) << "frame " << n << " fault " << k;
  }
  EXPECT_GT(frames, 100);
}

TEST(MoshFaults, HueWheelAtFullSaturation) {
  struct Case {
    float q;
    float r, g, b;  // at value 0.8
  };
  const Case cases[] = {
      {0.0f, 0.8f, 0.0f, 0.0f}, {0.5f, 0.8f, 0.4f, 0.0f}, {1.5f, 0.4f, 0.8f, 0.0f}, {2.5f, 0.0f, 0.8f, 0.4f},
      {3.5f, 0.0f, 0.4f, 0.8f}, {4.25f, 0.2f, 0.0f, 0.8f}, {5.5f, 0.8f, 0.0f, 0.4f}, {6.0f, 0.8f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const sfx::F4 got = sfx::meltHue(c.q, 0.8f);
    EXPECT_NEAR(got.x, c.r, 1e-6f) << c.q;
    EXPECT_NEAR(got.y, c.g, 1e-6f) << c.q;
    EXPECT_NEAR(got.z, c.b, 1e-6f) << c.q;
    EXPECT_EQ(got.w, 1.0f) << c.q;
  }
}

}  // namespace
