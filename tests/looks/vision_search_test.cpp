// VISION's marker search on hand-made score maps: a peak hides a weaker one only inside its
// 5 x 5 neighbourhood, corner mode reads the edge strength alone, and markers keep to the boxes
// when asked to.
#include <gtest/gtest.h>

#include <vector>

#include "looks/vision/vision_detect.h"

namespace {

using sfx::F4;
using sfx::f4;

constexpr int kAw = 32, kAh = 24;

// Score and edge both v at the listed cells, 0 elsewhere; the frame is 10 pixels per cell.
std::vector<F4> peaks(const std::vector<std::pair<std::pair<int, int>, float>>& at) {
  std::vector<F4> m(kAw * kAh, f4(0, 0, 0, 1));
  for (const auto& [cell, v] : at) m[static_cast<size_t>(cell.second) * kAw + cell.first] = f4(v, v, 0, 1);
  return m;
}

TEST(VisionSearch, APeakHidesAWeakerOneOnlyWithinTwoCells) {
  struct Case {
    int dx, dy;
    size_t markers;
  } cases[] = {{3, 0, 2}, {0, 3, 2}, {-3, 0, 2}, {0, -3, 2}, {3, 3, 2}, {2, 0, 1},
               {0, 2, 1}, {-2, 0, 1}, {0, -2, 1}, {2, 2, 1}, {-2, 2, 1}, {1, -1, 1}};
  for (const Case& c : cases) {
    const auto m = peaks({{{12, 10}, 0.5f}, {{12 + c.dx, 10 + c.dy}, 0.6f}});
    const auto found = sfx::findMarkers(m, kAw, kAh, false, 10, 320, 240, {}, false);
    ASSERT_EQ(found.size(), c.markers) << c.dx << "," << c.dy;
    // The stronger first, at the centre of its cell.
    EXPECT_FLOAT_EQ(found[0].x, 10.0f * (12 + c.dx + 0.5f));
    EXPECT_FLOAT_EQ(found[0].y, 10.0f * (10 + c.dy + 0.5f));
    EXPECT_FLOAT_EQ(found[0].strength, 0.6f);
  }
}

TEST(VisionSearch, CornerModeReadsTheEdgeAloneAndTheOtherTheMeanOfBoth) {
  std::vector<F4> m(kAw * kAh, f4(0, 0, 0, 1));
  m[static_cast<size_t>(8) * kAw + 8] = f4(0.0f, 0.3f, 0, 1);   // edge only
  m[static_cast<size_t>(16) * kAw + 20] = f4(0.2f, 0.0f, 0, 1);  // score only
  const auto corners = sfx::findMarkers(m, kAw, kAh, true, 10, 320, 240, {}, false);
  ASSERT_EQ(corners.size(), 1u);
  EXPECT_FLOAT_EQ(corners[0].strength, 0.3f);
  EXPECT_FLOAT_EQ(corners[0].x, 85.0f);
  const auto both = sfx::findMarkers(m, kAw, kAh, false, 10, 320, 240, {}, false);
  ASSERT_EQ(both.size(), 1u);  // 0.15 and 0.1: only the first reaches 0.12
  EXPECT_FLOAT_EQ(both[0].strength, 0.15f);
}

TEST(VisionSearch, InsideOnlyKeepsTheMarkersWithinABoxHalfOpen) {
  const auto m = peaks({{{5, 5}, 0.5f}, {{15, 5}, 0.5f}, {{25, 15}, 0.5f}});
  sfx::TraceBox b;
  b.x0 = 50;
  b.y0 = 50;
  b.x1 = 155;  // holds the marker at x 55, and the one at 155 only if the edge were closed
  b.y1 = 60;
  const auto in = sfx::findMarkers(m, kAw, kAh, false, 10, 320, 240, {b}, true);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_FLOAT_EQ(in[0].x, 55.0f);
  b.x1 = 155.5f;
  EXPECT_EQ(sfx::findMarkers(m, kAw, kAh, false, 10, 320, 240, {b}, true).size(), 2u);
  EXPECT_EQ(sfx::findMarkers(m, kAw, kAh, false, 10, 320, 240, {b}, false).size(), 3u);
  EXPECT_EQ(sfx::findMarkers(m, kAw, kAh, false, 2, 320, 240, {b}, false).size(), 2u);
  EXPECT_TRUE(sfx::findMarkers(m, kAw, kAh, false, 0, 320, 240, {b}, false).empty());
}

}  // namespace
