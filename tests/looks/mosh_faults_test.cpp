// MOSH's stream faults: how many of a frame's candidate faults are kept at a given strength, and
// the full-saturation hue wheel that recolours their rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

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

TEST(MoshFaults, EachFrameDrawsItsOwnFaultsAndRowCountsSpanTwoToThirtyRows) {
  std::set<float> firstHues;
  int lists = 0, fewest = 1000, most = 0;
  for (int n = 0; n < 100; ++n) {
    const sfx::MeltFaults f = sfx::meltFaults(n, 1.44f, 200, 100, 1.0f);
    if (f.count == 0) continue;
    ++lists;
    firstHues.insert(f.hue[0]);
    for (int k = 0; k < f.count; ++k) {
      fewest = std::min(fewest, f.rowCount[k]);
      most = std::max(most, f.rowCount[k]);
    }
  }
  EXPECT_GT(lists, 80);
  EXPECT_EQ(firstHues.size(), static_cast<size_t>(lists)) << "frames repeat one another's faults";
  // At scale 1 a fault covers 2 + 28 u rows.
  EXPECT_GE(fewest, 2);
  EXPECT_LE(most, 29);
  EXPECT_GE(most, 27);
}

TEST(MoshFaults, HoleMaskOfABlockOnTheFramesEdge) {
  // A moving block at either end of a 5 by 1 row and of a 1 by 5 column marks its own place.
  for (const auto& [across, down] : {std::pair{5, 1}, std::pair{1, 5}})
    for (const int at : {0, 4}) {
      std::vector<sfx::F4> field(5, sfx::f4(0, 0, 0, 0));
      field[static_cast<size_t>(at)].z = 1.0f;
      const std::vector<float> mask = sfx::meltHoleMask(field, across, down, 0);
      for (int i = 0; i < 5; ++i)
        EXPECT_EQ(mask[static_cast<size_t>(i)], i == at ? 1.0f : 0.0f) << across << "x" << down << " " << at << ": " << i;
    }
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
