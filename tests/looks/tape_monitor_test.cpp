// TAPE's monitor and night glow at the output size: where each output pixel samples the working
// image, the colour conversion, the tube's curvature and scanlines, the viewfinder grid, the
// night colouring over its whole range, corner darkening, the glow's edges and strength, and the
// edges of the viewfinder's battery icon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/backend.h"
#include "engine/pixel.h"
#include "looks/tape/tape_kernels.h"
#include "tape_test_rig.h"

namespace {

using sfx::F4;
using sfx::f4;

using taperig::Monitor;

::testing::AssertionResult rgbNear(const F4& p, float r, float g, float b, float tol = 2e-6f) {
  if (std::fabs(p.x - r) <= tol && std::fabs(p.y - g) <= tol && std::fabs(p.z - b) <= tol && p.w == 1.0f)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << p.x << ", " << p.y << ", " << p.z << ", " << p.w << ") want ("
                                       << r << ", " << g << ", " << b << ", 1)";
}

TEST(TapeScreen, EachOutputPixelSamplesTheWorkingImageUnderIt) {
  // A working image of 8 x 6 whose luma tells the position: 0.01 per column, 0.1 per row. The
  // picture sits between bars: columns 8..55 of 64 show it, so output column x samples working
  // column 8 * (x + 0.5 - 8) / 48 - 0.5, and row y samples (y + 0.5) * 6 / 36 - 0.5.
  Monitor m(64, 36, 8, 6);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 8; ++c) m.src[static_cast<size_t>(r) * 8 + c] = f4(0.01f * c + 0.1f * r, 0, 0, 1);
  m.b.xOff = 8.0f;
  m.b.activeW = 48.0f;
  struct Case {
    int x, y;
    float bilinear, nearest;
  } cases[] = {
      {20, 10, 0.1408333f, 0.12f},  // (1.583, 1.25)
      {8, 0, 0.0f, 0.0f},           // before the first column and row: held there
      {55, 35, 0.57f, 0.57f},       // past the last: held there
      {32, 18, 0.2941667f, 0.34f},  // (3.583, 2.583)
      {11, 29, 0.4425f, 0.4f},      // (0.083, 4.417)
      {45, 4, 0.0825f, 0.06f},      // (5.75, 0.25)
  };
  for (const Case& c : cases) {
    m.b.nearest = 0;
    m.go();
    EXPECT_TRUE(rgbNear(m.at(c.x, c.y), c.bilinear, c.bilinear, c.bilinear, 1e-5f)) << c.x << "," << c.y;
    m.b.nearest = 1;
    m.go();
    EXPECT_TRUE(rgbNear(m.at(c.x, c.y), c.nearest, c.nearest, c.nearest, 1e-5f)) << c.x << "," << c.y << " nearest";
  }
}

TEST(TapeScreen, ColourDifferencesBecomeRgb) {
  struct Case {
    F4 working;
    float r, g, b;
  } cases[] = {
      {f4(0.5f, 0.1f, -0.1f, 1), 0.5f - 0.1403f, 0.5f - 0.0344f + 0.0714f, 0.5f + 0.177f},
      {f4(0.5f, -0.2f, 0.15f, 1), 0.5f + 0.21045f, 0.5f + 0.0688f - 0.1071f, 0.5f - 0.354f},
      {f4(0.9f, 0.2f, 0.2f, 1), 1.0f, 0.9f - 0.0688f - 0.1428f, 1.0f},  // red and blue clamp
      {f4(0.1f, -0.2f, -0.2f, 1), 0.0f, 0.1f + 0.0688f + 0.1428f, 0.0f},
  };
  for (const Case& c : cases) {
    Monitor m(4, 4, 2, 2, c.working);
    m.go();
    EXPECT_TRUE(rgbNear(m.at(1, 1), c.r, c.g, c.b, 1e-5f)) << c.working.y << " " << c.working.z;
  }
}

TEST(TapeScreen, TheTubeDarkensTowardsTheCornersAndAcrossEachLine) {
  // 32 x 32 output of an 8 x 8 working image: four output rows per working line, whose middle
  // rows 1 and 2 take the scanline darkening. Grey 0.5 through the warm tube: 1.06, 1.02, 1.
  struct Case {
    int x, y;
    float amount, scanlines, k;
  } cases[] = {
      {16, 1, 0.0f, 1.0f, 0.61590097f},   // line centre
      {16, 3, 0.0f, 1.0f, 0.93409903f},   // line border
      {0, 0, 1.0f, 0.0f, 0.32153320f},    // corner: nx = -0.96875, ny = -1
      {16, 16, 1.0f, 0.0f, 0.99965820f},  // middle
      {31, 8, 0.5f, 0.5f, 0.76591927f},   // both at once
  };
  for (const Case& c : cases) {
    Monitor m(32, 32, 8, 8);
    m.b.monitor = 1;
    m.b.amount = c.amount;
    m.b.scanlines = c.scanlines;
    m.go();
    EXPECT_TRUE(rgbNear(m.at(c.x, c.y), 0.53f * c.k, 0.51f * c.k, 0.5f * c.k)) << c.x << "," << c.y;
  }
  // The curvature follows the active area, not the whole output: with bars the picture's own
  // left edge is as dark as a full frame's.
  Monitor barred(48, 32, 8, 8);
  barred.b.monitor = 1;
  barred.b.amount = 1.0f;
  barred.b.xOff = 8.0f;
  barred.b.activeW = 32.0f;
  barred.go();
  EXPECT_TRUE(rgbNear(barred.at(8, 0), 0.53f * 0.32153320f, 0.51f * 0.32153320f, 0.5f * 0.32153320f));
  // The black-and-white monitor takes a lighter scanline and a faint blue.
  Monitor bw(32, 32, 8, 8);
  bw.b.monitor = 3;
  bw.b.scanlines = 1.0f;
  bw.go();
  EXPECT_TRUE(rgbNear(bw.at(16, 1), 0.37196699f, 0.37196699f, 0.38312600f));
  EXPECT_TRUE(rgbNear(bw.at(16, 3), 0.5f * (1.0f - 0.3f * 0.14644661f), 0.5f * (1.0f - 0.3f * 0.14644661f),
                      1.03f * 0.5f * (1.0f - 0.3f * 0.14644661f)));
  // Without a tube no line structure: every row alike.
  Monitor none(32, 32, 8, 8);
  none.b.scanlines = 1.0f;
  none.b.amount = 1.0f;
  none.go();
  EXPECT_TRUE(rgbNear(none.at(16, 1), 0.5f, 0.5f, 0.5f));
  EXPECT_TRUE(rgbNear(none.at(0, 0), 0.5f, 0.5f, 0.5f));
}

TEST(TapeScreen, TheViewfinderGridRunsEveryTwoWorkingPixels) {
  // 80 output pixels over 8 working ones: a grid line where the working position times a half
  // has a fraction below 0.12, i.e. output columns and rows 0-1, 20-21, 40-41 and 60-61.
  Monitor m(80, 80, 8, 8);
  m.b.monitor = 2;
  m.b.amount = 1.0f;
  m.go();
  const float open = 0.85f * 0.5f + 0.06f, shaded = open * 0.65f;
  const auto gridAt = [](int i) { return i % 20 < 2; };
  for (int x = 0; x < 80; ++x) {
    EXPECT_NEAR(m.at(x, 10).x, gridAt(x) ? shaded : open, 1e-6f) << x;
    EXPECT_NEAR(m.at(x, 10).z, (0.9f * 0.5f + 0.07f) * (gridAt(x) ? 0.65f : 1.0f), 1e-6f) << x;
  }
  for (int y = 0; y < 80; ++y) EXPECT_NEAR(m.at(33, y).x, gridAt(y) ? shaded : open, 1e-6f) << y;
  // The columns count from the active area's edge.
  Monitor barred(100, 80, 8, 8);
  barred.b.monitor = 2;
  barred.b.amount = 0.5f;
  barred.b.xOff = 10.0f;
  barred.b.activeW = 80.0f;
  barred.go();
  for (int x = 10; x < 90; ++x)
    EXPECT_NEAR(barred.at(x, 10).x, gridAt(x - 10) ? open * 0.825f : open, 1e-6f) << x;
}

TEST(TapeScreen, NightColouringOverItsWholeRangeAndAfterTheMonitor) {
  struct Case {
    const char* what;
    F4 working;
    int monitor;
    float night;
    float r, g, b;
  } cases[] = {
      {"upper tones", f4(0.7f, 0, 0, 1), 0, 1.0f, 0.77027778f, 0.88805556f, 0.83277778f},
      {"upper tones, half way", f4(0.7f, 0, 0, 1), 0, 0.5f, 0.73513889f, 0.79402778f, 0.76638889f},
      {"the viewfinder's raised black", f4(0, 0, 0, 1), 2, 1.0f, 0.0608f, 0.11805f, 0.10175f},
      {"just above the bend", f4(0.5f, 0, 0, 1), 0, 1.0f, 0.50916667f, 0.71583333f, 0.62166667f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Monitor m(16, 16, 16, 16, c.working);
    m.b.monitor = c.monitor;
    m.b.night = c.night;
    m.go();
    EXPECT_TRUE(rgbNear(m.at(8, 8), c.r, c.g, c.b, 1e-5f));
  }
}

TEST(TapeScreen, CornerDarkeningGrowsWithTheDistanceFromTheMiddle) {
  Monitor m(16, 16, 16, 16);
  m.b.corner = 0.5f;
  m.go();
  // (8, 8): nx = 0.0625, ny = 0; (0, 0): nx = -0.9375, ny = -1. Gain 1 - r2 * 0.35.
  EXPECT_TRUE(rgbNear(m.at(8, 8), 0.5f * 0.99863281f, 0.5f * 0.99863281f, 0.5f * 0.99863281f));
  EXPECT_TRUE(rgbNear(m.at(0, 0), 0.5f * 0.34238281f, 0.5f * 0.34238281f, 0.5f * 0.34238281f));
}

TEST(TapeScreen, ThePictureAndTheGlowStartAtAPixelCentreOnTheAreaEdge) {
  // An active area from 2.5 to 13.5: pixel 2's centre lies on its left edge and is inside,
  // pixel 13's centre lies on its right edge and is outside.
  Monitor m(16, 2, 4, 2, f4(0.6f, 0, 0, 1));
  m.b.xOff = 2.5f;
  m.b.activeW = 11.0f;
  m.go();
  for (int x = 0; x < 16; ++x) {
    const bool inside = x >= 2 && x <= 12;
    EXPECT_TRUE(rgbNear(m.at(x, 1), inside ? 0.6f : 0.0f, inside ? 0.6f : 0.0f, inside ? 0.6f : 0.0f, 1e-6f)) << x;
  }

  std::vector<F4> img(16 * 2, f4(0.2f, 0.2f, 0.2f, 0.5f));
  std::vector<F4> glow(img.size(), f4(0.5f, 0.85f, 0.2f, 1));
  sfx::FglowBlock g{};
  g.width = 16;
  g.height = 2;
  g.image = img.data();
  g.glow = glow.data();
  g.strength = 2.0f;
  g.threshold = 0.35f;
  g.xOff = 2.5f;
  g.activeW = 11.0f;
  sfx::cpuBackend()->launch("k_fglow", &g, sizeof g, 16, 2);
  for (int x = 0; x < 16; ++x) {
    const F4 p = img[static_cast<size_t>(16 + x)];
    if (x >= 2 && x <= 12) {
      // e = (0.5 - 0.35) * 2 = 0.3 for red; green's e = 1, past which the glow cannot go.
      EXPECT_NEAR(p.x, 1.0f - 0.8f * 0.7f, 1e-6f) << x;
      EXPECT_NEAR(p.y, 1.0f, 1e-6f) << x;
      EXPECT_NEAR(p.z, 0.2f, 1e-6f) << x;
      EXPECT_EQ(p.w, 1.0f) << x;
    } else {
      EXPECT_EQ(std::memcmp(&p, &img[0], sizeof p), 0) << x;
    }
  }
}

TEST(TapeScreen, TheBatteryIconsOutlineTerminalBarsAndHaloEdges) {
  // Body at (20, 20), 40 x 20, stroke 2: the terminal spans x 60..63.2 and y 26..34, its halo
  // x 62..67.2 and y 24..36; charge bars start 4 in from the body and cover 0.78 of each third.
  const F4 bg = f4(0.5f, 0.3f, 0.2f, 1);
  std::vector<F4> img(80 * 50, bg);
  sfx::FviewBlock b{};
  b.width = 80;
  b.height = 50;
  b.image = img.data();
  b.bodyX = 20;
  b.bodyY = 20;
  b.bodyW = 40;
  b.bodyH = 20;
  b.stroke = 2;
  sfx::cpuBackend()->launch("k_fview", &b, sizeof b, 80, 50);
  enum Look { Picture, Icon, Halo };
  struct Case {
    int x, y;
    Look look;
  } cases[] = {
      {20, 30, Icon},    {19, 30, Halo},    {17, 30, Picture}, {58, 30, Icon},    {57, 30, Picture},
      {60, 30, Icon},    {62, 30, Icon},    {63, 30, Halo},    {66, 30, Halo},    {67, 30, Picture},
      {63, 24, Halo},    {63, 23, Picture}, {63, 35, Halo},    {63, 36, Picture}, {61, 25, Halo},
      {24, 30, Icon},    {23, 30, Picture}, {28, 30, Icon},    {33, 30, Picture}, {35, 30, Icon},
      {52, 30, Icon},    {54, 30, Picture}, {28, 24, Icon},    {28, 23, Picture}, {28, 35, Icon},
      {28, 36, Picture}, {40, 21, Icon},    {40, 18, Halo},    {40, 17, Picture}, {40, 41, Halo},
  };
  const F4 halo = bg + (f4(0, 0, 0, 1) - bg) * 0.6f;
  for (const Case& c : cases) {
    const F4 p = img[static_cast<size_t>(c.y) * 80 + c.x];
    const F4 want = c.look == Icon ? f4(0.96f, 0.96f, 0.96f, 1) : (c.look == Halo ? halo : bg);
    EXPECT_TRUE(rgbNear(p, want.x, want.y, want.z, 1e-6f)) << c.x << "," << c.y;
  }
}

}  // namespace
