// VISION markers on sharp pictures: many cells tie at the top strength, and the markers kept
// must spread over the frame rather than fill its top rows, the same way on every render.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "looks/vision/vision_detect.h"
#include "tests/looks/vision_fixture.h"

namespace {

using visiontest::F4;

constexpr int kAw = 160, kAh = 90;
constexpr float kW = 1600.0f, kH = 900.0f;

// Saturated edges on a lattice of isolated cells every third column and row (each a peak), plus
// weaker ones between them, as a sharp photograph gives.
std::vector<F4> saturatedLattice() {
  std::vector<F4> cells(kAw * kAh, sfx::f4(0, 0, 0, 1));
  for (int y = 0; y < kAh; ++y)
    for (int x = 0; x < kAw; ++x) {
      const bool top = x % 3 == 0 && y % 3 == 0;
      const float e = top ? 1.0f : 0.2f * static_cast<float>((x * 7 + y * 3) % 5) / 5.0f;
      cells[static_cast<size_t>(y) * kAw + x] = sfx::f4(e, e, 0, 1);
    }
  return cells;
}

// Markers per cell of a 4 x 4 grid over the frame.
std::vector<int> perPart(const std::vector<sfx::TraceMarker>& ms) {
  std::vector<int> n(16, 0);
  for (const sfx::TraceMarker& m : ms) {
    const int px = std::min(3, static_cast<int>(m.x / kW * 4)), py = std::min(3, static_cast<int>(m.y / kH * 4));
    ++n[static_cast<size_t>(py * 4 + px)];
  }
  return n;
}

TEST(VisionMarkerSpread, TiedPeaksSpreadOverTheWholeFrame) {
  const std::vector<F4> cells = saturatedLattice();
  for (int count : {16, 120}) {
    SCOPED_TRACE(count);
    const std::vector<sfx::TraceMarker> ms = sfx::findMarkers(cells, kAw, kAh, false, count, kW, kH, {}, false);
    ASSERT_EQ(ms.size(), static_cast<size_t>(count));
    for (const sfx::TraceMarker& m : ms) EXPECT_EQ(m.strength, 1.0f);
    // Every sixteenth of the frame holds its share, within one marker of it for 16 and within
    // half of it for 120.
    const std::vector<int> n = perPart(ms);
    const int share = count / 16;
    for (int k = 0; k < 16; ++k) {
      EXPECT_GE(n[static_cast<size_t>(k)], count == 16 ? share : share / 2) << "part " << k;
      EXPECT_LE(n[static_cast<size_t>(k)], count == 16 ? share + 1 : share * 3 / 2 + 1) << "part " << k;
    }
  }
}

TEST(VisionMarkerSpread, StrengthStillRanksFirstAndTheOrderIsTheSameEveryTime) {
  std::vector<F4> cells = saturatedLattice();
  // One stronger peak low in the frame beats every tied one; weaker peaks come after them all.
  cells[static_cast<size_t>(80) * kAw + 150] = sfx::f4(1.5f, 1.5f, 0, 1);
  const std::vector<sfx::TraceMarker> a = sfx::findMarkers(cells, kAw, kAh, false, 40, kW, kH, {}, false);
  ASSERT_EQ(a.size(), 40u);
  EXPECT_EQ(a[0].strength, 1.5f);
  EXPECT_FLOAT_EQ(a[0].x, 1505.0f);
  EXPECT_FLOAT_EQ(a[0].y, 805.0f);
  for (size_t i = 1; i < a.size(); ++i) EXPECT_EQ(a[i].strength, 1.0f);
  const std::vector<sfx::TraceMarker> b = sfx::findMarkers(cells, kAw, kAh, false, 40, kW, kH, {}, false);
  ASSERT_EQ(b.size(), a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x);
    EXPECT_EQ(a[i].y, b[i].y);
  }
}

}  // namespace
