// LIDAR kernels on the CPU: point sampling through a camera at rest, the drawing primitives and
// their pass rule, the styles over depth-ramp and depth-step fixtures, the clear, glow-source and
// composite kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/backend.h"
#include "engine/pixel.h"
#include "looks/lidar/lidar_kernels.h"
#include "lidar_test_rig.h"

namespace {

using sfx::F4;
using sfx::f4;

// The shared scene with a white solid colour and five graded stops.
struct Scene : lidarrig::SceneBase {
  Scene(int w, int h, int dw, int dh) : SceneBase(w, h, dw, dh) {
    for (int k = 0; k < 5; ++k) b.stops[k] = f4(0.1f * (k + 1), 0.2f, 0.3f, 1.0f);
  }
  void clearTargets() {
    std::fill(splat.begin(), splat.end(), f4(0, 0, 0, 0));
    std::fill(solid.begin(), solid.end(), f4(0, 0, 0, 0));
    std::fill(nearest.begin(), nearest.end(), std::numeric_limits<float>::max());
  }
  // Runs k_ssplat over the grid `gw` x `gh` in the given pass.
  void splatGrid(int gw, int gh, int pass) {
    b.width = gw;
    b.height = gh;
    b.pass = pass;
    sfx::cpuBackend()->launch("k_ssplat", &b, sizeof b, gw, gh);
  }
  F4 at(int x, int y) const { return splat[static_cast<size_t>(y) * W + x]; }
  float coverageSum() const {
    float s = 0;
    for (const F4& p : splat) s += p.w;
    return s;
  }
  // Columns whose splat alpha is above `t` in row y.
  std::vector<int> litColumns(int y, float t) const {
    std::vector<int> c;
    for (int x = 0; x < W; ++x)
      if (at(x, y).w > t) c.push_back(x);
    return c;
  }
};

// A depth map rising left to right from 0 to 1.
void ramp(Scene& s) {
  for (int y = 0; y < s.dH; ++y)
    for (int x = 0; x < s.dW; ++x) s.depth[static_cast<size_t>(y) * s.dW + x] = (x + 0.5f) / s.dW;
}

sfx::SplatPoint sample(const sfx::SplatBlock& b, float u, float v) {
  sfx::SplatPoint p;
  sfx::splatSample(p, b, u, v, 0.0f, 0);
  return p;
}

// ---------------------------------------------------------------------------------------------
// Sampling

TEST(LidarSample, CameraAtRestPutsEveryPointOnItsOwnPixelWhateverItsDepth) {
  Scene s(160, 90, 16, 9);
  for (float d : {0.0f, 0.3f, 1.0f}) {
    std::fill(s.depth.begin(), s.depth.end(), d);
    for (const auto& uv : {std::pair{0.1f, 0.2f}, std::pair{0.5f, 0.5f}, std::pair{0.93f, 0.71f}}) {
      const sfx::SplatPoint p = sample(s.b, uv.first, uv.second);
      ASSERT_TRUE(p.valid);
      EXPECT_NEAR(p.x, uv.first * 160.0f, 2e-3f) << d;
      EXPECT_NEAR(p.y, uv.second * 90.0f, 2e-3f) << d;
      EXPECT_NEAR(p.w, 1.0f + 0.6f * 1.5f * (1.0f - d), 1e-5f);
    }
  }
}

TEST(LidarSample, APointCloserThanTheNearLimitIsNotDrawn) {
  Scene s(64, 36, 8, 8);
  std::fill(s.depth.begin(), s.depth.end(), 1.0f);  // z = 1 at the pivot depth: w = 1 + offset
  s.b.camOffset = -0.9500001f;
  EXPECT_FALSE(sample(s.b, 0.5f, 0.5f).valid);
  s.b.camOffset = -0.95f;
  const sfx::SplatPoint p = sample(s.b, 0.5f, 0.5f);
  EXPECT_TRUE(p.valid);
  EXPECT_GE(p.w, 0.05f);
}

TEST(LidarSample, ColourModes) {
  Scene s(64, 36, 8, 8);
  s.b.stopCount = 3;
  // Solid: the colour field (the last stop in use, filled by the render).
  s.b.colourMode = 0;
  s.b.solidColour = f4(0.9f, 0.1f, 0.4f, 1.0f);
  sfx::SplatPoint p = sample(s.b, 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(p.r, 0.9f);
  EXPECT_FLOAT_EQ(p.b, 0.4f);
  // Gradient by distance at the nearest depth with five stops: exactly the fifth stop.
  s.b.colourMode = 2;
  s.b.mapBy = 1;
  s.b.stopCount = 5;
  s.b.stops[4] = f4(0.7f, 0.6f, 0.5f, 1.0f);
  std::fill(s.depth.begin(), s.depth.end(), 1.0f);
  p = sample(s.b, 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(p.r, 0.7f);
  EXPECT_FLOAT_EQ(p.g, 0.6f);
  EXPECT_FLOAT_EQ(p.b, 0.5f);
  // Half way with three stops is the middle stop; a quarter is between the first two.
  std::fill(s.depth.begin(), s.depth.end(), 0.5f);
  s.b.stopCount = 3;
  p = sample(s.b, 0.5f, 0.5f);
  EXPECT_NEAR(p.r, s.b.stops[1].x, 1e-6f);
  std::fill(s.depth.begin(), s.depth.end(), 0.25f);
  s.b.stops[2] = f4(0.9f, 0.9f, 0.9f, 1.0f);
  p = sample(s.b, 0.5f, 0.5f);
  EXPECT_NEAR(p.r, 0.5f * (s.b.stops[0].x + s.b.stops[1].x), 1e-6f);
  // Source with saturation 0 is the source's luma in every channel.
  s.b.colourMode = 1;
  s.b.saturation = 0.0f;
  std::fill(s.source.begin(), s.source.end(), sfx::packPixel(f4(1.0f, 0.0f, 0.0f, 1.0f)));
  p = sample(s.b, 0.5f, 0.5f);
  EXPECT_NEAR(p.r, 0.2126f, 1e-6f);
  EXPECT_NEAR(p.g, 0.2126f, 1e-6f);
}

TEST(LidarSample, ScanBandsAreBrightAtEachPeriodAndDimBetween) {
  Scene s(64, 64, 8, 8);
  s.b.scanBands = 1;  // rows
  s.b.bandCount = 10.0f;  // one period per picture height
  s.b.bandWidth = 0.3f;
  // E = frac(v): just past the boundary the fall is full; mid-period only the 0.35 floor.
  EXPECT_NEAR(sample(s.b, 0.5f, 0.001f).r, 1.0f * (1.0f * 1.8f + 0.35f), 0.05f);
  EXPECT_NEAR(sample(s.b, 0.5f, 0.5f).r, 0.35f, 1e-5f);
}

TEST(LidarSample, WindScatterMovesEveryPointAtFullScatter) {
  Scene s(64, 36, 8, 8);
  s.b.scatter = 1.0f;
  for (float u : {0.1f, 0.37f, 0.8f}) {
    const sfx::SplatPoint p = sample(s.b, u, 0.5f);
    if (!p.valid) continue;
    EXPECT_GT(std::fabs(p.x - u * 64.0f) + std::fabs(p.y - 18.0f), 0.5f) << u;
  }
  // Scatter 0: nothing moves, whatever the force.
  s.b.scatter = 0.0f;
  s.b.scatterMode = 3;
  EXPECT_NEAR(sample(s.b, 0.37f, 0.5f).x, 0.37f * 64.0f, 2e-3f);
}

TEST(LidarSample, NearPointsGrowAndFarPointsShrink) {
  Scene s(64, 36, 8, 8);
  s.b.sizeByDepth = 1.0f;
  std::fill(s.depth.begin(), s.depth.end(), 1.0f);
  const float nearSize = sample(s.b, 0.5f, 0.5f).size;  // w = 1: K = 1.6
  std::fill(s.depth.begin(), s.depth.end(), 0.0f);
  const float farSize = sample(s.b, 0.5f, 0.5f).size;  // w = 1.9
  EXPECT_NEAR(nearSize, 2.0f * 1.6f, 1e-5f);
  EXPECT_NEAR(farSize, 2.0f * (1.6f / 1.9f), 1e-5f);
}

TEST(LidarSample, ShapeShadingLightsSlopesFacingTheLight) {
  Scene s(64, 64, 64, 64);
  s.b.shapeShading = 1.0f;
  s.b.rolloff = 0.0f;
  s.b.solidColour = f4(0.5f, 0.5f, 0.5f, 1.0f);
  // Flat: normal straight at the camera, lambert 0.7, shade 0.9 * 0.7 + 0.35.
  EXPECT_NEAR(sample(s.b, 0.5f, 0.5f).r, 0.5f * (0.9f * 0.7f + 0.35f), 1e-6f);
  // A slope rising to the right: lit from the right (0 degrees), dark from the left (180).
  ramp(s);
  s.b.lightAngle = 0.0f;
  const float lit = sample(s.b, 0.5f, 0.5f).r;
  s.b.lightAngle = 180.0f;
  const float dark = sample(s.b, 0.5f, 0.5f).r;
  const float gx = (2.0f * 1.5f / 64.0f) * 12.0f * 1.5f, n = 1.0f / std::sqrt(gx * gx + 1.0f);
  EXPECT_NEAR(lit, 0.5f * (0.9f * (gx * n * 0.7f + 0.7f * n) + 0.35f), 1e-4f);
  EXPECT_NEAR(dark, 0.5f * (0.9f * std::max(-gx * n * 0.7f + 0.7f * n, 0.0f) + 0.35f), 1e-4f);
  // Rim light adds where the surface turns away.
  s.b.shapeShading = 0.0f;
  s.b.rim = 1.0f;
  EXPECT_NEAR(sample(s.b, 0.5f, 0.5f).r, 0.5f + (1.0f - n) * (1.0f - n) * 2.0f, 1e-4f);
}

TEST(LidarSample, ChromeColourFollowsTheSlopeOfTheDepth) {
  Scene s(64, 64, 64, 64);
  ramp(s);
  s.b.time = 2.0f;
  const float e = 1.5f / 64.0f;
  const double gx = (2.0 * e) * 14.0 * 1.5, gy = 0.0;  // the ramp rises one unit per map width
  const double q = std::sqrt(gx * gx + 1.0 + gy * gy);
  const double wave = std::sin(2.0 * 0.5 + gx / q * 6.0);
  const double facing = 1.0 - std::fabs(gy / q * 0.5 + gx / q * 0.7 + 0.2);
  const double spec = 1.6 * std::pow(std::max(facing, 0.0), 18.0);
  const double env = (gy / q * -0.8 + wave * 0.4) * 0.5 + 0.5;
  const double L = 0.2126 * 0.2 + 0.7152 * 0.4 + 0.0722 * 0.6;
  const F4 c = sfx::scanChrome(s.b, 0.5f, 0.5f, 0.2f, 0.4f, 0.6f);
  EXPECT_NEAR(c.x, 0.9 * env + spec + 0.15 * L, 1e-4);
  EXPECT_NEAR(c.y, 0.92 * env + spec + 0.15 * L, 1e-4);
  EXPECT_NEAR(c.z, env + spec + 0.18 * L, 1e-4);
  EXPECT_EQ(c.w, 1.0f);
  // Facing the viewer head on (flat) the highlight is near its peak: facing = 0.8.
  std::fill(s.depth.begin(), s.depth.end(), 0.5f);
  const F4 flat = sfx::scanChrome(s.b, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f);
  EXPECT_NEAR(flat.z, (std::sin(1.0) * 0.4) * 0.5 + 0.5 + 1.6 * std::pow(0.8, 18.0), 1e-5);
}

// ---------------------------------------------------------------------------------------------
// Primitives and the pass rule

TEST(LidarPrimitives, ALineLongerThan300PixelsDrawsNothing) {
  Scene s(400, 8, 8, 8);
  sfx::splatLine(s.b, 10.0f, 4.0f, 1.0f, 311.0f, 4.0f, 1.0f, 1.0f, 1, 1, 1, 1.0f);  // 301 px
  EXPECT_EQ(s.coverageSum(), 0.0f);
  sfx::splatLine(s.b, 10.0f, 4.0f, 1.0f, 309.0f, 4.0f, 1.0f, 1.0f, 1, 1, 1, 1.0f);  // 299 px
  EXPECT_GT(s.coverageSum(), 100.0f);
  // Never the far end itself.
  EXPECT_EQ(s.at(309, 4).w, 0.0f);
  EXPECT_GT(s.at(305, 4).w, 0.0f);
}

TEST(LidarPrimitives, PrimitivesStayInsideTheImageAndIgnoreNaN) {
  Scene s(32, 16, 8, 8);
  sfx::splatDot(s.b, -3.0f, 8.0f, 1.0f, 6.0f, 0, 1, 1, 1, 1.0f);
  sfx::splatSquare(s.b, 33.0f, 17.0f, 1.0f, 24.0f, 1, 1, 1, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  sfx::splatDot(s.b, nan, 8.0f, 1.0f, 3.0f, 1, 1, 1, 1, 1.0f);
  sfx::splatSquare(s.b, 8.0f, 8.0f, 1.0f, nan, 1, 1, 1, 1.0f);
  sfx::splatLine(s.b, nan, 1.0f, 1.0f, 5.0f, 5.0f, 1.0f, 1.0f, 1, 1, 1, 1.0f);
  for (const F4& p : s.splat) ASSERT_TRUE(std::isfinite(p.w));
  EXPECT_GT(s.at(0, 8).w, 0.0f);
  EXPECT_GT(s.at(31, 15).w, 0.0f);
}

TEST(LidarPrimitives, HardDotCoverageFallsOffOverHalfAPixel) {
  Scene s(32, 32, 8, 8);
  sfx::splatDot(s.b, 16.0f, 16.0f, 1.0f, 3.0f, 0, 1, 1, 1, 1.0f);
  EXPECT_FLOAT_EQ(s.at(16, 16).w, 1.0f);  // centre distance 0.707 < R - 0.5
  // Pixel (19, 16): centre at distance sqrt(3.5^2 + 0.5^2) = 3.536 -> coverage 3.5 - 3.536 < 0.
  EXPECT_EQ(s.at(19, 16).w, 0.0f);
  // Pixel (18, 15): distance sqrt(2.5^2 + 0.5^2) = 2.55 -> 0.95.
  EXPECT_NEAR(s.at(18, 15).w, 3.5f - std::sqrt(2.5f * 2.5f + 0.25f), 1e-5f);
}

TEST(LidarPassRule, NearestDepthThenOnlyTheNearestPointFillsTheSolidLayer) {
  Scene s(32, 32, 8, 8);
  // Two squares overlap at (12..19, 12..19); the near one (z 1.2) is red, the far one blue.
  auto draw = [&s](int pass) {
    s.b.pass = pass;
    sfx::splatSquare(s.b, 16.0f, 16.0f, 1.8f, 4.0f, 0, 0, 1, 1.0f);
    sfx::splatSquare(s.b, 14.0f, 14.0f, 1.2f, 4.0f, 1, 0, 0, 1.0f);
  };
  draw(0);
  EXPECT_EQ(s.nearest[15 * 32 + 15], 1.2f);
  EXPECT_EQ(s.nearest[19 * 32 + 19], 1.8f);
  draw(1);
  const F4 overlap = s.solid[15 * 32 + 15], farOnly = s.solid[19 * 32 + 19];
  EXPECT_EQ(overlap.x, 1.0f);
  EXPECT_EQ(overlap.z, 0.0f);
  EXPECT_EQ(farOnly.z, 1.0f);
  EXPECT_EQ(farOnly.w, 1.0f);
  // Passes 0 and 1 add nothing to the additive image.
  EXPECT_EQ(s.coverageSum(), 0.0f);
}

TEST(LidarPassRule, HiddenLinesBehindTheSurfaceAreSkippedWithinTolerance) {
  Scene s(16, 16, 8, 8);
  s.b.hideBehind = 1;
  s.b.pass = 2;
  std::fill(s.nearest.begin(), s.nearest.end(), 1.0f);
  sfx::splatWrite(s.b, 2, 2, 1.0f, 1.01f, 1, 1, 1);  // 1 % behind: drawn
  sfx::splatWrite(s.b, 3, 3, 1.0f, 1.05f, 1, 1, 1);  // 5 % behind: hidden
  EXPECT_GT(s.at(2, 2).w, 0.0f);
  EXPECT_EQ(s.at(3, 3).w, 0.0f);
  s.b.hideBehind = 0;
  sfx::splatWrite(s.b, 3, 3, 1.0f, 1.05f, 1, 1, 1);
  EXPECT_GT(s.at(3, 3).w, 0.0f);
}

TEST(LidarPassRule, AdditivePassWeighsByOpacity) {
  Scene s(8, 8, 8, 8);
  s.b.opacity = 0.5f;
  sfx::splatWrite(s.b, 1, 1, 0.8f, 1.0f, 1.0f, 0.5f, 0.25f);
  sfx::splatWrite(s.b, 1, 1, 0.8f, 1.0f, 1.0f, 0.5f, 0.25f);
  EXPECT_FLOAT_EQ(s.at(1, 1).w, 0.8f);
  EXPECT_FLOAT_EQ(s.at(1, 1).x, 0.8f);
  EXPECT_FLOAT_EQ(s.at(1, 1).y, 0.4f);
  EXPECT_FLOAT_EQ(s.at(1, 1).z, 0.2f);
}

// ---------------------------------------------------------------------------------------------
// Styles over fixtures

TEST(LidarStyles, ContourLinesSitAtTheirLevels) {
  Scene s(200, 20, 200, 20);
  ramp(s);
  s.b.style = 6;
  s.b.contourGap = 0.1f;
  s.b.boldEvery = 0;
  s.b.edgeCut = 0.0f;
  s.splatGrid(200, 20, 2);
  // Level boundaries at depth 0.1, 0.2 ... lie at columns 20, 40 ...; the line runs from the
  // grid point before the step to its right neighbour.
  const std::vector<int> lit = s.litColumns(10, 0.05f);
  ASSERT_FALSE(lit.empty());
  for (int x : lit) {
    const int nearest = static_cast<int>(std::lround(x / 20.0)) * 20;
    EXPECT_LE(std::abs(x - nearest), 2) << x;
  }
  for (int level = 20; level < 200; level += 20)
    EXPECT_TRUE(std::any_of(lit.begin(), lit.end(), [level](int x) { return std::abs(x - level) <= 2; })) << level;
  // Far from a level nothing is drawn.
  EXPECT_EQ(s.at(30, 10).w, 0.0f);
  EXPECT_EQ(s.at(110, 10).w, 0.0f);
}

TEST(LidarStyles, ContourOnAFlatMapDrawsNothing) {
  Scene s(100, 20, 50, 10);
  s.b.style = 6;
  s.splatGrid(100, 20, 2);
  EXPECT_EQ(s.coverageSum(), 0.0f);
}

TEST(LidarStyles, EveryNthContourIsBoldAndBrighter) {
  Scene s(200, 20, 200, 20);
  ramp(s);
  s.b.style = 6;
  s.b.contourGap = 0.1f;
  s.b.edgeCut = 0.0f;
  s.b.solidColour = f4(0.5f, 0.5f, 0.5f, 1.0f);
  s.b.boldEvery = 5;
  s.splatGrid(200, 20, 2);
  // Level 5 (depth 0.5, column 100) is an index line: brighter than level 3 (column 60).
  auto peak = [&s](int centre) {
    float m = 0;
    for (int x = centre - 3; x <= centre + 3; ++x) m = std::max(m, s.at(x, 10).x);
    return m;
  };
  EXPECT_GT(peak(100), 1.5f * peak(60));
  // Bold every 0: all lines alike.
  s.clearTargets();
  s.b.boldEvery = 0;
  s.splatGrid(200, 20, 2);
  EXPECT_NEAR(peak(100), peak(60), 0.05f * peak(60));
}

// A far field (0.1) with a near block (0.9) in the middle third of the columns.
void step(Scene& s) {
  for (int y = 0; y < s.dH; ++y)
    for (int x = 0; x < s.dW; ++x)
      s.depth[static_cast<size_t>(y) * s.dW + x] = (x >= s.dW / 3 && x < 2 * s.dW / 3) ? 0.9f : 0.1f;
}

TEST(LidarStyles, APointAtADepthEdgeIsDroppedAndStreaksTrailInstead) {
  Scene s(90, 30, 90, 30);
  step(s);
  s.b.style = 1;
  s.b.pointSize = 1.0f;
  s.b.sizeByDepth = 0.0f;
  s.b.edgeStreaks = 0.0f;
  s.b.edgeCut = 1.0f;
  s.splatGrid(90, 30, 2);
  // The grid point at column 29 has its right neighbour across the step: no dot there.
  EXPECT_LT(s.at(29, 15).w, 0.5f * s.at(15, 15).w);
  EXPECT_GT(s.at(15, 15).w, 0.5f);
  const float without = s.coverageSum();
  s.clearTargets();
  s.b.edgeStreaks = 1.0f;
  s.splatGrid(90, 30, 2);
  EXPECT_GT(s.coverageSum(), without + 1.0f);
  EXPECT_GT(s.at(29, 15).w, 0.5f * s.at(15, 15).w);
}

TEST(LidarStyles, EdgeStreaksRunFromTheNearSideIntoTheFarSideAndFade) {
  // One grid point on a depth step, seen turned, so the six streak dots land apart.
  Scene s(200, 60, 20, 6);
  step(s);
  s.b.style = 1;
  s.b.edgeCut = 1.0f;
  s.b.edgeStreaks = 1.0f;
  s.b.pointSize = 4.0f;
  s.b.sizeByDepth = 0.0f;
  const float a = 30.0f * 0.0174533f;
  s.b.rot[0] = std::cos(a);
  s.b.rot[2] = std::sin(a);
  s.b.rot[6] = -std::sin(a);
  s.b.rot[8] = std::cos(a);
  s.b.width = 20;
  s.b.height = 6;
  s.b.pass = 2;
  // Grid column 12 lies just before the step down from the block (0.9) to the field (0.1).
  const float u = 12.5f / 20.0f, v = 3.5f / 6.0f;
  sfx::ssplatPoint(s.b, 12, 3);
  auto streak = [&](int i) {
    sfx::SplatPoint q;
    sfx::splatSample(q, s.b, u, v, 0.9f + (0.1f - 0.9f) * i / 7.0f, 1);
    return q;
  };
  const sfx::SplatPoint q1 = streak(1), q6 = streak(6);
  ASSERT_GT(std::fabs(q6.x - q1.x), 8.0f);
  // Each dot weighs 0.35 x streaks x (1 - i / 7), radius 0.3 x size (soft): the coverage at the
  // pixel under each dot is the sum of all six there.
  auto expected = [&](int px, int py) {
    double sum = 0;
    for (int i = 1; i <= 6; ++i) {
      const sfx::SplatPoint q = streak(i);
      const double R = std::max(0.3f * q.size, 0.6f);
      const double dx = px + 0.5 - q.x, dy = py + 0.5 - q.y;
      const double c = std::exp(-(dx * dx + dy * dy) / std::max(0.45 * R * R, 0.3)) * 0.35 * (1.0 - i / 7.0);
      if (c > 0.003) sum += c;
    }
    return sum;
  };
  for (int i = 1; i <= 6; ++i) {
    const sfx::SplatPoint q = streak(i);
    const int px = static_cast<int>(q.x), py = static_cast<int>(q.y);
    EXPECT_NEAR(s.at(px, py).w, expected(px, py), 1e-4) << i;
  }
  EXPECT_GT(s.at(static_cast<int>(q1.x), static_cast<int>(q1.y)).w, 0.1f);
}

TEST(LidarStyles, ZBufferedSquaresHideWhatIsBehind) {
  // Seen from the side the near block covers part of the far field: with the z-buffer the solid
  // layer there holds the near block's colour, never a mix.
  Scene s(120, 40, 120, 40);
  step(s);
  s.b.style = 2;
  s.b.colourMode = 2;
  s.b.mapBy = 1;  // colour by distance: near block stop 2, far field mostly stop 1
  s.b.stops[0] = f4(0, 0, 1, 1);
  s.b.stops[1] = f4(1, 0, 0, 1);
  s.b.edgeCut = 0.0f;
  // Yaw 20 degrees about the pivot at depth 1.
  const float a = 20.0f * 0.0174533f;
  s.b.rot[0] = std::cos(a);
  s.b.rot[2] = std::sin(a);
  s.b.rot[6] = -std::sin(a);
  s.b.rot[8] = std::cos(a);
  s.splatGrid(60, 20, 0);
  s.splatGrid(60, 20, 1);
  int nearWins = 0, mixed = 0;
  for (size_t i = 0; i < s.solid.size(); ++i) {
    const F4 c = s.solid[i];
    if (c.w == 0.0f) continue;
    if (c.x > 0.7f && c.z < 0.3f) ++nearWins;
    if (c.x > 0.3f && c.z > 0.3f) ++mixed;
  }
  EXPECT_GT(nearWins, 200);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(s.coverageSum(), 0.0f);
}

TEST(LidarStyles, StylesPastTheListDrawAsSparkle) {
  Scene s(80, 40, 40, 20);
  s.b.style = 12;
  s.b.time = 1.0f;
  s.splatGrid(20, 10, 2);
  const std::vector<F4> sparkle = s.splat;
  ASSERT_GT(s.coverageSum(), 0.0f);
  s.clearTargets();
  s.b.style = 13;
  s.splatGrid(20, 10, 2);
  // The same picture, up to the order in which the atomic adds landed.
  for (size_t i = 0; i < sparkle.size(); ++i) ASSERT_NEAR(sparkle[i].w, s.splat[i].w, 1e-5f) << i;
}

TEST(LidarStyles, SparkleFlickersSixTimesASecondFromTheTickPlusTheSeed) {
  Scene s(80, 40, 40, 20);
  s.b.style = 12;
  auto render = [&s](float time, int seed) {
    s.clearTargets();
    s.b.time = time;
    s.b.seed = seed;
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 10; ++col) sfx::ssplatPoint(s.b, col, row);
    return s.splat;
  };
  auto same = [](const std::vector<F4>& a, const std::vector<F4>& b) {
    return std::memcmp(a.data(), b.data(), a.size() * sizeof(F4)) == 0;
  };
  s.b.width = 10;
  s.b.height = 5;
  const std::vector<F4> a = render(1.0f, 11);          // tick 6
  EXPECT_TRUE(same(a, render(1.1f, 11)));               // still tick 6
  EXPECT_FALSE(same(a, render(1.2f, 11)));              // tick 7
  EXPECT_TRUE(same(a, render(1.0f + 2.0f / 6.0f, 9)));  // tick 8 with seed 9: the same sum
  EXPECT_FALSE(same(a, render(1.0f, 12)));
}

TEST(LidarStyles, EachStyleDrawsOnlyInItsOwnPasses) {
  struct Case {
    int style;
    bool zBuffered;
  };
  for (const Case c : {Case{0, true}, Case{1, false}, Case{2, true}, Case{3, false}, Case{4, false}, Case{5, false},
                       Case{7, true}, Case{8, false}, Case{9, true}, Case{10, true}, Case{11, false}, Case{12, false}}) {
    Scene s(80, 40, 40, 20);
    ramp(s);
    s.b.style = c.style;
    s.b.edgeCut = 0.0f;
    s.splatGrid(40, 20, 2);
    const float additive = s.coverageSum();
    s.splatGrid(40, 20, 0);
    const bool lowered = std::any_of(s.nearest.begin(), s.nearest.end(),
                                     [](float z) { return z < std::numeric_limits<float>::max(); });
    EXPECT_EQ(additive > 0.0f, !c.zBuffered) << c.style;
    EXPECT_EQ(lowered, c.zBuffered) << c.style;
  }
}

TEST(LidarStyles, VoxelsExtrudeADarkerSideFace) {
  Scene s(64, 64, 8, 8);
  s.b.style = 9;
  s.b.cubeGap = 0.5f;
  s.b.extrude = 1;
  s.splatGrid(4, 4, 0);
  s.splatGrid(4, 4, 1);
  // Cube half-size F = 64 / 4 * 1.6 / z * 0.5 * (1 - gap) with z = 1.45: about 4.4 px; the face
  // behind is shifted by 0.35 F down and right and drawn at 0.45 of the colour.
  const float shade = 0.45f * std::pow(0.5f, 0.7f) + 0.55f;
  const F4 front = s.solid[8 * 64 + 8], side = s.solid[13 * 64 + 13];
  EXPECT_NEAR(front.x, shade, 1e-5f);
  EXPECT_NEAR(side.x, 0.45f * shade, 1e-5f);
  // Without extrusion there is no side face.
  s.clearTargets();
  s.b.extrude = 0;
  s.splatGrid(4, 4, 0);
  s.splatGrid(4, 4, 1);
  EXPECT_EQ(s.solid[13 * 64 + 13].w, 0.0f);
  EXPECT_NEAR(s.solid[8 * 64 + 8].x, shade, 1e-5f);
}

// ---------------------------------------------------------------------------------------------
// Clear, glow source, composite

TEST(LidarClear, ImagesBecomeZeroAndNearestTheLargestFloat) {
  std::vector<F4> a(12, f4(1, 2, 3, 4)), b(12, f4(1, 2, 3, 4));
  std::vector<float> n(12, 0.5f);
  sfx::SclearBlock blk{4, 3, a.data(), b.data(), n.data()};
  sfx::cpuBackend()->launch("k_sclear", &blk, sizeof blk, 4, 3);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(a[i].w, 0.0f);
    EXPECT_EQ(b[i].x, 0.0f);
    EXPECT_EQ(sfx::floatBits(n[i]), 0x7F7FFFFFu);
  }
  // Without a solid layer or nearest buffer only the splat image is touched.
  a.assign(12, f4(1, 1, 1, 1));
  sfx::SclearBlock only{4, 3, a.data(), nullptr, nullptr};
  sfx::cpuBackend()->launch("k_sclear", &only, sizeof only, 4, 3);
  EXPECT_EQ(a[11].x, 0.0f);
}

TEST(LidarGlowSource, PointsGlowAndOnlyBrightSurfacesDo) {
  std::vector<F4> splat = {f4(0.2f, 0.1f, 0.0f, 1.0f), f4(0.0f, 0.0f, 0.0f, 0.0f), f4(0.1f, 0.1f, 0.1f, 1.0f)};
  std::vector<F4> solid = {f4(0.5f, 0.5f, 0.5f, 1.0f), f4(1.0f, 1.0f, 1.0f, 1.0f), f4(0.8f, 0.8f, 0.8f, 1.0f)};
  std::vector<F4> glow(3);
  sfx::SglowsrcBlock blk{3, 1, splat.data(), solid.data(), glow.data()};
  sfx::cpuBackend()->launch("k_sglowsrc", &blk, sizeof blk, 3, 1);
  EXPECT_FLOAT_EQ(glow[0].x, 0.2f);  // luma 0.5: below 0.6, no surface glow
  EXPECT_FLOAT_EQ(glow[1].x, 1.0f);  // luma 1: full
  EXPECT_FLOAT_EQ(glow[2].x, 0.1f + 0.8f * 0.5f);  // luma 0.8: half way, smoothstep 0.5
  EXPECT_EQ(glow[1].w, 1.0f);
  sfx::SglowsrcBlock noSolid{3, 1, splat.data(), nullptr, glow.data()};
  sfx::cpuBackend()->launch("k_sglowsrc", &noSolid, sizeof noSolid, 3, 1);
  EXPECT_FLOAT_EQ(glow[1].x, 0.0f);
  EXPECT_FLOAT_EQ(glow[0].y, 0.1f);
}

struct CompRig {
  std::vector<uint32_t> src{sfx::packPixel(f4(0.4f, 0.6f, 0.8f, 1.0f)), sfx::packPixel(f4(0.2f, 0.2f, 0.2f, 1.0f))};
  std::vector<F4> splat{f4(0.1f, 0.1f, 0.1f, 0.5f), f4(0.0f, 0.0f, 0.0f, 0.0f)};
  std::vector<F4> glow{f4(0.2f, 0.2f, 0.2f, 1.0f), f4(0.2f, 0.2f, 0.2f, 1.0f)};
  std::vector<float> depth{0.3f, 0.9f};
  std::vector<F4> out{F4{}, F4{}};
  sfx::ScompBlock b;
  CompRig() {
    std::memset(&b, 0, sizeof b);
    b.width = 2;
    b.height = 1;
    b.source = src.data();
    b.sourceWidth = 2;
    b.sourceHeight = 1;
    b.splat = splat.data();
    b.depth = depth.data();
    b.depthWidth = 2;
    b.depthHeight = 1;
    b.bgRed = 0.5f;
    b.bgGreen = 0.0f;
    b.bgBlue = 0.0f;
    b.finalMix = 1.0f;
    b.output = out.data();
  }
  F4 run(int x = 0) {
    sfx::cpuBackend()->launch("k_scomp", &b, sizeof b, 2, 1);
    return out[x];
  }
  F4 source(int x = 0) const { return sfx::unpackPixel(src[x]); }
};

TEST(LidarComposite, BackgroundModesPictureUnderAndPoints) {
  CompRig r;
  F4 o = r.run();
  EXPECT_FLOAT_EQ(o.x, 0.5f + 0.1f);  // colour background plus the point light
  EXPECT_FLOAT_EQ(o.y, 0.1f);
  EXPECT_EQ(o.w, 1.0f);
  r.b.background = 2;
  r.b.imageUnder = 1.0f;
  o = r.run();
  EXPECT_FLOAT_EQ(o.y, 0.6f * r.source().y + 0.1f);  // black: 60 % of the picture under
  r.b.background = 1;
  o = r.run();
  EXPECT_FLOAT_EQ(o.y, r.source().y + 0.1f);  // the clip itself: picture-under skipped
  r.b.glow = r.glow.data();
  r.b.glowAmount = 0.5f;
  o = r.run();
  EXPECT_FLOAT_EQ(o.y, r.source().y + 0.1f + 0.1f);
}

TEST(LidarComposite, FinalMixShowsThatShareOfTheRendering) {
  CompRig r;
  const F4 full = r.run();
  r.b.finalMix = 0.6f;  // "reveal" 0.2
  F4 o = r.run();
  EXPECT_NEAR(o.x, r.source().x + 0.6f * (full.x - r.source().x), 1e-6f);
  r.b.finalMix = 0.0f;
  o = r.run();
  EXPECT_EQ(o.x, r.source().x);
  EXPECT_EQ(o.y, r.source().y);
  EXPECT_EQ(o.z, r.source().z);
}

TEST(LidarComposite, SubjectMaskKeepsTheSourceAsBaseButAddsLight) {
  CompRig r;
  r.b.affect = 1;  // subject: depth at or above the level is affected
  r.b.subjectLevel = 0.55f;
  F4 o = r.run(0);  // depth 0.3, below the level
  EXPECT_FLOAT_EQ(o.x, r.source(0).x + 0.1f);
  o = r.run(1);  // depth 0.9: the background colour
  EXPECT_FLOAT_EQ(o.x, 0.5f);
  r.b.affect = 2;
  EXPECT_FLOAT_EQ(r.run(1).x, r.source(1).x);
}

TEST(LidarComposite, ShowDepthIgnoresEverythingElse) {
  CompRig r;
  r.b.showDepth = 1;
  r.b.finalMix = 0.0f;
  r.b.glow = r.glow.data();
  r.b.glowAmount = 1.0f;
  EXPECT_FLOAT_EQ(r.run(0).x, 0.3f);
  EXPECT_FLOAT_EQ(r.out[1].y, 0.9f);
  EXPECT_EQ(r.out[1].w, 1.0f);
}

TEST(LidarComposite, TheSolidLayerReplacesTheBase) {
  CompRig r;
  std::vector<F4> solid{f4(0.9f, 0.8f, 0.7f, 1.0f), f4(0.0f, 0.0f, 0.0f, 0.0f)};
  r.b.solid = solid.data();
  EXPECT_FLOAT_EQ(r.run(0).z, 0.7f + 0.1f);
  EXPECT_FLOAT_EQ(r.out[1].x, 0.5f);
}

}  // namespace
