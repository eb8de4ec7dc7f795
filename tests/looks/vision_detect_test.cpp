// VISION detection on synthetic score maps: exact box extents, joining, the smallest and largest
// shape rules, the automatic level, markers and the analysis grid.
#include <gtest/gtest.h>

#include <vector>

#include "looks/vision/vision_detect.h"
#include "looks/vision/vision_tables.h"
#include "tests/looks/vision_fixture.h"

namespace {

using namespace visiontest;
using namespace sfx::trace;

// A 64 x 32 map over a 640 x 320 frame: ten pixels per cell.
constexpr int kAw = 64, kAh = 32;
constexpr float kW = 640.0f, kH = 320.0f;

struct Map {
  std::vector<F4> cells = std::vector<F4>(kAw * kAh, sfx::f4(0, 0, 0, 1));
  // Sets cells [x0, x1) x [y0, y1) to score v (edge e).
  Map& rect(int x0, int y0, int x1, int y1, float v, float e = 0.0f) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) cells[static_cast<size_t>(y) * kAw + x] = sfx::f4(v, e, 0, 1);
    return *this;
  }
};

sfx::Params fixedLevel(double t = 0.5) {
  sfx::Params p = defaults();
  p.values[adaptive] = 0;
  p.values[threshold] = t;
  p.values[mergeNearby] = 0;
  p.values[minBlob] = 0;
  p.values[maxBlob] = 1;
  return p;
}

void expectBox(const sfx::TraceBox& b, float x0, float y0, float x1, float y1) {
  EXPECT_FLOAT_EQ(b.x0, x0);
  EXPECT_FLOAT_EQ(b.y0, y0);
  EXPECT_FLOAT_EQ(b.x1, x1);
  EXPECT_FLOAT_EQ(b.y1, y1);
  EXPECT_EQ(b.id, 0);
}

TEST(VisionDetect, ABlobGivesItsCellsExtentScoreAndMean) {
  Map m;
  m.rect(10, 5, 15, 9, 0.8f);
  m.cells[5 * kAw + 10].x = 0.6f;  // one weaker cell moves the sum and the mean
  const auto boxes = sfx::detect(m.cells, kAw, kAh, fixedLevel(), kW, kH);
  ASSERT_EQ(boxes.size(), 1u);
  expectBox(boxes[0], 100, 50, 150, 90);
  EXPECT_NEAR(boxes[0].score, 19 * 0.8f + 0.6f, 1e-4);
  EXPECT_NEAR(boxes[0].conf, (19 * 0.8f + 0.6f) / 20, 1e-6);
}

TEST(VisionDetect, OnlyCellsStrictlyAboveTheLevelPass) {
  Map m;
  m.rect(10, 5, 12, 7, 0.5f).rect(30, 5, 32, 7, 0.51f);
  const auto boxes = sfx::detect(m.cells, kAw, kAh, fixedLevel(0.5), kW, kH);
  ASSERT_EQ(boxes.size(), 1u);
  expectBox(boxes[0], 300, 50, 320, 70);
}

TEST(VisionDetect, JoiningClosesGapsButTheBoxSpansOnlyTheBlobs) {
  Map m;
  m.rect(10, 5, 13, 8, 0.9f).rect(15, 6, 18, 9, 0.9f);  // two cells apart
  sfx::Params p = fixedLevel();
  auto apart = sfx::detect(m.cells, kAw, kAh, p, kW, kH);
  ASSERT_EQ(apart.size(), 2u);
  p.values[mergeNearby] = 1;
  const auto joined = sfx::detect(m.cells, kAw, kAh, p, kW, kH);
  ASSERT_EQ(joined.size(), 1u);
  expectBox(joined[0], 100, 50, 180, 90);
  EXPECT_NEAR(joined[0].score, 18 * 0.9f, 1e-4);
  EXPECT_NEAR(joined[0].conf, 0.9f, 1e-6);
  // Three cells apart need a reach of two (the dilation grows both blobs).
  Map far;
  far.rect(10, 5, 13, 8, 0.9f).rect(16, 5, 19, 8, 0.9f);
  p.values[mergeNearby] = 1;
  EXPECT_EQ(sfx::detect(far.cells, kAw, kAh, p, kW, kH).size(), 2u);
  p.values[mergeNearby] = 2;
  EXPECT_EQ(sfx::detect(far.cells, kAw, kAh, p, kW, kH).size(), 1u);
  // Blobs near the start of a line do not spread along it.
  Map edge;
  edge.rect(1, 1, 2, 2, 0.9f).rect(20, 1, 22, 2, 0.9f).rect(30, 30, 31, 31, 0.9f);
  p.values[mergeNearby] = 1;
  EXPECT_EQ(sfx::detect(edge.cells, kAw, kAh, p, kW, kH).size(), 3u);
  // Diagonal neighbours are not 4-connected.
  Map diag;
  diag.rect(10, 5, 11, 6, 0.9f).rect(11, 6, 12, 7, 0.9f);
  p.values[mergeNearby] = 0;
  EXPECT_EQ(sfx::detect(diag.cells, kAw, kAh, p, kW, kH).size(), 2u);
}

TEST(VisionDetect, AShapeAtTheSmallestSizeStaysAndASmallerOneGoes) {
  Map m;
  m.rect(2, 2, 6, 3, 0.9f).rect(20, 2, 23, 3, 0.9f);  // 40 and 30 pixels wide
  sfx::Params p = fixedLevel();
  p.values[minBlob] = 40.0 / 640.0;
  const auto boxes = sfx::detect(m.cells, kAw, kAh, p, kW, kH);
  ASSERT_EQ(boxes.size(), 1u);
  expectBox(boxes[0], 20, 20, 60, 30);
}

struct OversizedCase {
  int rule;
  int expected;
};
class VisionOversized : public ::testing::TestWithParam<OversizedCase> {};

TEST_P(VisionOversized, ARegionTwoAndAHalfLimitsWideFollowsTheRule) {
  Map m;
  m.rect(10, 4, 30, 8, 0.6f);  // 200 x 40 pixels; the limit is 80
  sfx::Params p = fixedLevel();
  p.values[maxBlob] = 80.0 / 640.0;
  p.values[largeBlobs] = GetParam().rule;
  const auto boxes = sfx::detect(m.cells, kAw, kAh, p, kW, kH);
  ASSERT_EQ(static_cast<int>(boxes.size()), GetParam().expected);
  if (GetParam().rule == 2) expectBox(boxes[0], 100, 40, 300, 80);
  if (GetParam().rule == 1) {
    const float edges[] = {100.0f, 100.0f + 200.0f / 3, 100.0f + 400.0f / 3, 300.0f};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(boxes[k].x0, edges[k], 1e-3);
      EXPECT_NEAR(boxes[k].x1, edges[k + 1], 1e-3);
      EXPECT_FLOAT_EQ(boxes[k].y0, 40);
      EXPECT_FLOAT_EQ(boxes[k].y1, 80);
      EXPECT_NEAR(boxes[k].score, 80 * 0.6f / 3, 1e-4);
      EXPECT_NEAR(boxes[k].conf, 0.6f, 1e-6);
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Rules, VisionOversized,
                         ::testing::Values(OversizedCase{0, 0}, OversizedCase{1, 3}, OversizedCase{2, 1}));

TEST(VisionDetect, ATallRegionBreaksIntoRowsOfTilesEmittedRowByRow) {
  Map m;
  m.rect(10, 0, 14, 25, 0.7f);  // 40 x 250 pixels, limit 100: 3 rows of 1
  sfx::Params p = fixedLevel();
  p.values[maxBlob] = 100.0 / 640.0;
  const auto boxes = sfx::detect(m.cells, kAw, kAh, p, kW, kH);
  ASSERT_EQ(boxes.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(boxes[k].y0, 250.0f / 3 * k, 1e-3);
    EXPECT_NEAR(boxes[k].y1, 250.0f / 3 * (k + 1), 1e-3);
    EXPECT_NEAR(boxes[k].score, 100 * 0.7f / 3, 1e-3);
  }
}

TEST(VisionDetect, ARegionLargeBothWaysBreaksIntoAGridOfTiles) {
  Map m;
  m.rect(0, 0, 30, 16, 0.6f);  // 300 x 160 pixels; a limit of 150 gives 2 rows of 2
  sfx::Params p = fixedLevel();
  p.values[maxBlob] = 150.0 / 640.0;
  const auto boxes = sfx::detect(m.cells, kAw, kAh, p, kW, kH);
  ASSERT_EQ(boxes.size(), 4u);
  const float x0[] = {0, 150, 0, 150}, y0[] = {0, 0, 80, 80};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(boxes[k].x0, x0[k], 1e-3);
    EXPECT_NEAR(boxes[k].y0, y0[k], 1e-3);
    EXPECT_NEAR(boxes[k].x1, x0[k] + 150, 1e-3);
    EXPECT_NEAR(boxes[k].y1, y0[k] + 80, 1e-3);
    EXPECT_NEAR(boxes[k].score, 480 * 0.6f / 4, 1e-3);
  }
}

TEST(VisionDetect, BoxesComeStrongestFirstAndEqualScoresKeepTheirRegionOrder) {
  Map m;
  m.rect(40, 2, 42, 4, 0.9f).rect(2, 20, 4, 22, 0.6f).rect(20, 10, 22, 12, 0.6f).rect(50, 25, 53, 28, 0.6f);
  const auto boxes = sfx::detect(m.cells, kAw, kAh, fixedLevel(), kW, kH);
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_FLOAT_EQ(boxes[0].x0, 500);  // 9 cells of 0.6
  EXPECT_FLOAT_EQ(boxes[1].x0, 400);  // 4 of 0.9
  // The two of equal score in scan order of their first cell.
  EXPECT_FLOAT_EQ(boxes[2].x0, 200);
  EXPECT_FLOAT_EQ(boxes[3].x0, 20);
}

TEST(VisionDetect, AnEmptyMapFindsNothingWithOrWithoutTheAutomaticLevel) {
  Map m;
  sfx::Params p = fixedLevel(0.05);
  EXPECT_TRUE(sfx::detect(m.cells, kAw, kAh, p, kW, kH).empty());
  p.values[adaptive] = 1;
  EXPECT_TRUE(sfx::detect(m.cells, kAw, kAh, p, kW, kH).empty());
}

TEST(VisionDetect, TheAutomaticLevelKeepsTheTopFewPercentOfCells) {
  // Every cell a different score: the level keeps the cells above the selected one.
  Map m;
  for (int i = 0; i < kAw * kAh; ++i) m.cells[static_cast<size_t>(i)].x = static_cast<float>(i) / (kAw * kAh);
  sfx::Params p = fixedLevel(0.45);
  p.values[adaptive] = 1;
  const auto boxes = sfx::detect(m.cells, kAw, kAh, p, kW, kH);
  ASSERT_EQ(boxes.size(), 1u);
  // q = 1 - (0.55 * 0.07 + 0.004) = 0.9575 of 2048 cells: index 1960 is the level, 87 pass.
  EXPECT_NEAR(boxes[0].conf * 87, boxes[0].score, 1e-2);
  EXPECT_FLOAT_EQ(boxes[0].y1, kH);
  EXPECT_FLOAT_EQ(boxes[0].y0, 30 * 10);  // cells 1961.. start in row 30
  // The same scores out of order: the level is still the 1960th smallest, not whatever cell
  // happens to sit at that index, and the same 87 cells pass (in scattered boxes now).
  Map shuffled;
  for (int i = 0; i < kAw * kAh; ++i)
    shuffled.cells[static_cast<size_t>(i * 1297 % (kAw * kAh))].x = static_cast<float>(i) / (kAw * kAh);
  double sum = 0.0;
  for (const sfx::TraceBox& b : sfx::detect(shuffled.cells, kAw, kAh, p, kW, kH)) sum += b.score;
  EXPECT_NEAR(sum, boxes[0].score, 1e-2);
}

TEST(VisionDetect, SaturatedScoresStillPassWhenTheLevelReachesTheTop) {
  // A busy picture: a tenth of the cells at the top score, more than the level keeps.
  Map m;
  m.rect(0, 0, 64, 32, 0.2f).rect(8, 8, 24, 21, 1.0f);
  sfx::Params p = fixedLevel();
  p.values[adaptive] = 1;
  const auto boxes = sfx::detect(m.cells, kAw, kAh, p, kW, kH);
  ASSERT_EQ(boxes.size(), 1u);
  expectBox(boxes[0], 80, 80, 240, 210);
}

TEST(VisionDetect, AShortOrEmptyMapGivesNoBoxes) {
  Map m;
  EXPECT_TRUE(sfx::detect({}, kAw, kAh, fixedLevel(), kW, kH).empty());
  EXPECT_TRUE(sfx::detect(m.cells, kAw, kAh + 1, fixedLevel(), kW, kH).empty());
  EXPECT_TRUE(sfx::detect(m.cells, 0, 0, fixedLevel(), kW, kH).empty());
}

TEST(VisionMarkers, PeaksAwayFromTheBorderStrongestFirst) {
  Map m;
  m.rect(10, 10, 11, 11, 0.0f, 0.5f)   // edge 0.5, score 0: mean 0.25
      .rect(30, 20, 31, 21, 0.8f, 0.8f)  // mean 0.8
      .rect(1, 15, 2, 16, 1.0f, 1.0f)    // in the outer two columns
      .rect(40, 30, 41, 31, 1.0f, 1.0f)  // in the outer two rows
      .rect(50, 5, 51, 6, 0.1f, 0.1f);   // below 0.12
  const auto pts = sfx::findMarkers(m.cells, kAw, kAh, false, 10, kW, kH, {}, false);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_FLOAT_EQ(pts[0].x, 305);
  EXPECT_FLOAT_EQ(pts[0].y, 205);
  EXPECT_FLOAT_EQ(pts[0].strength, 0.8f);
  EXPECT_FLOAT_EQ(pts[1].strength, 0.25f);
  // Corner mode reads the edge strength alone.
  const auto corners = sfx::findMarkers(m.cells, kAw, kAh, true, 10, kW, kH, {}, false);
  ASSERT_EQ(corners.size(), 2u);
  EXPECT_FLOAT_EQ(corners[1].strength, 0.5f);
  // The count cut and the inside-only rule.
  EXPECT_EQ(sfx::findMarkers(m.cells, kAw, kAh, false, 1, kW, kH, {}, false).size(), 1u);
  EXPECT_TRUE(sfx::findMarkers(m.cells, kAw, kAh, false, 0, kW, kH, {}, false).empty());
  sfx::TraceBox b;
  b.x0 = 100;
  b.y0 = 100;
  b.x1 = 106;
  b.y1 = 106;
  const auto inside = sfx::findMarkers(m.cells, kAw, kAh, false, 10, kW, kH, {b}, true);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_FLOAT_EQ(inside[0].x, 105);
  b.x1 = 105;  // the right edge is outside
  EXPECT_TRUE(sfx::findMarkers(m.cells, kAw, kAh, false, 10, kW, kH, {b}, true).empty());
}

TEST(VisionMarkers, EveryCellOfAFlatPlateauIsAMarker) {
  Map m;
  m.rect(10, 10, 13, 12, 0.3f, 0.3f);
  EXPECT_EQ(sfx::findMarkers(m.cells, kAw, kAh, false, 100, kW, kH, {}, false).size(), 6u);
  // A stronger cell suppresses the plateau cells within two cells of it (column 12).
  m.rect(14, 10, 15, 11, 0.4f, 0.4f);
  EXPECT_EQ(sfx::findMarkers(m.cells, kAw, kAh, false, 100, kW, kH, {}, false).size(), 5u);
  // The window reaches two rows down and up as well.
  Map col;
  col.rect(20, 10, 21, 11, 0.3f, 0.3f).rect(20, 12, 21, 13, 0.5f, 0.5f).rect(40, 15, 41, 16, 0.5f, 0.5f)
      .rect(40, 13, 41, 14, 0.3f, 0.3f);
  EXPECT_EQ(sfx::findMarkers(col.cells, kAw, kAh, false, 100, kW, kH, {}, false).size(), 2u);
}

struct GridCase {
  double detail;
  int W, H;
  int aw, ah;
};
class VisionGrid : public ::testing::TestWithParam<GridCase> {};
TEST_P(VisionGrid, KeepsTheFrameShapeWithinItsBounds) {
  const GridCase& c = GetParam();
  const sfx::TraceGrid g = sfx::traceGrid(c.detail, c.W, c.H);
  EXPECT_EQ(g.aw, c.aw);
  EXPECT_EQ(g.ah, c.ah);
}
INSTANTIATE_TEST_SUITE_P(Sizes, VisionGrid,
                         ::testing::Values(GridCase{320, 1920, 1080, 320, 180}, GridCase{64, 1080, 1920, 64, 114},
                                           GridCase{320, 1920, 20, 320, 16}, GridCase{640, 100, 100000, 640, 640},
                                           GridCase{10, 1920, 1080, 64, 36}, GridCase{5000, 1920, 1080, 640, 360},
                                           GridCase{319.5, 1920, 1080, 320, 180}));

}  // namespace
