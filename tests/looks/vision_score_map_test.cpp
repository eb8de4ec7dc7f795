// VISION's score map on frames made of flat 4 x 4 pixel cells, one analysis cell each, so every
// score reads a known colour: the hue key over hue, saturation and brightness, skin tones, the
// colour key's distance, motion, the edge strength from the neighbouring cells, the eight taps of
// local contrast, and the inside pattern and dot matrix of the grade at their smallest cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/backend.h"
#include "engine/pixel.h"
#include "looks/vision/vision_kernels.h"

namespace {

using sfx::F4;
using sfx::f4;

constexpr int kAw = 16, kAh = 12;

std::vector<uint32_t> cellFrame(const std::function<F4(int, int)>& cell) {
  std::vector<uint32_t> px(static_cast<size_t>(kAw * 4) * (kAh * 4));
  for (int y = 0; y < kAh * 4; ++y)
    for (int x = 0; x < kAw * 4; ++x) px[static_cast<size_t>(y) * kAw * 4 + x] = sfx::packPixel(cell(x / 4, y / 4));
  return px;
}

struct Score {
  std::vector<uint32_t> frame, prev;
  std::vector<F4> out = std::vector<F4>(kAw * kAh, f4(-1, -1, -1, -1));
  sfx::TscoreBlock b{};
  explicit Score(const std::function<F4(int, int)>& cell) : frame(cellFrame(cell)) {
    b.width = kAw;
    b.height = kAh;
    b.frame = frame.data();
    b.frameW = kAw * 4;
    b.frameH = kAh * 4;
    b.out = out.data();
  }
  const F4& run(int mode, int x = 8, int y = 6) {
    b.mode = mode;
    sfx::cpuBackend()->launch("k_tscore", &b, sizeof b, kAw, kAh);
    return out[static_cast<size_t>(y) * kAw + x];
  }
};

F4 rgb(float r, float g, float b) { return f4(r, g, b, 1); }

TEST(VisionScoreMap, TheHueKeyWeighsHueSaturationAndBrightness) {
  // Key red, tolerance 0.1 of the hue circle. Expected values take the frame's 10-bit codes.
  struct Case {
    F4 colour;
    float score;
  } cases[] = {
      {rgb(1, 0.2f, 0.2f), 1.0f},         // on the key, saturated, bright
      {rgb(1, 0.3f, 0), 0.4998f},         // hue 0.05 off: half
      {rgb(1, 0, 0.3f), 0.4998f},         // 0.05 the other way round the circle
      {rgb(1, 0.75f, 0.75f), 0.8130f},    // pale: saturation 0.25 on the ramp from 0.12 to 0.30
      {rgb(0.1f, 0.02f, 0.02f), 0.4956f}, // dark: brightness 0.1 half way up from 0.05 to 0.15
      {rgb(0.12f, 0.06f, 0.03f), 0.3593f},
      {rgb(0.04f, 0, 0), 0.0f},           // too dark to have a hue
      {rgb(0.2f, 0.2f, 0.9f), 0.0f},      // far round the circle
  };
  for (const Case& c : cases) {
    Score s([&](int, int) { return c.colour; });
    s.b.keyR = 1;
    s.b.hueTol = 0.1f;
    EXPECT_NEAR(s.run(5).x, c.score, 2e-3f) << c.colour.x << " " << c.colour.y << " " << c.colour.z;
  }
  // The tolerance widens the hue window, never below 0.01.
  Score wide([](int, int) { return rgb(1, 0.3f, 0); });
  wide.b.keyR = 1;
  wide.b.hueTol = 0.3f;
  EXPECT_NEAR(wide.run(5).x, 0.8333f, 2e-3f);
  wide.b.hueTol = 0.0f;
  EXPECT_EQ(wide.run(5).x, 0.0f);
  Score onKey([](int, int) { return rgb(1, 0, 0); });
  onKey.b.keyR = 1;
  onKey.b.hueTol = 0.0f;
  EXPECT_NEAR(onKey.run(5).x, 1.0f, 1e-6f);
  // A blue key: a bluish colour 0.021 round the circle from it.
  Score blue([](int, int) { return rgb(0.2f, 0.3f, 1); });
  blue.b.keyB = 1;
  blue.b.hueTol = 0.1f;
  EXPECT_NEAR(blue.run(5).x, 0.7922f, 2e-3f);
}

TEST(VisionScoreMap, SkinTonesWantAWarmHueModerateSaturationAndLight) {
  struct Case {
    F4 colour;
    float score;
  } cases[] = {
      {rgb(0.85f, 0.6f, 0.45f), 1.0f},
      {rgb(1, 0.86f, 0.5f), 0.499f},    // hue 0.12, half way out of the warm band
      {rgb(1, 0.52f, 0.5f), 0.1213f},   // hue barely off red: not yet in the band
      {rgb(0.3f, 0.2f, 0.15f), 0.7416f}, // dim
      {rgb(0.9f, 0.5f, 0.3f), 0.583f},  // saturation 0.67, on the way out
  };
  for (const Case& c : cases) {
    Score s([&](int, int) { return c.colour; });
    EXPECT_NEAR(s.run(9).x, c.score, 2e-3f) << c.colour.x << " " << c.colour.y << " " << c.colour.z;
  }
}

TEST(VisionScoreMap, FlatScoresReadTheCellsColour) {
  const F4 c = rgb(0.6f, 0.3f, 0.1f);
  const F4 u = sfx::unpackPixel(sfx::packPixel(c));
  const float Y = 0.2126f * u.x + 0.7152f * u.y + 0.0722f * u.z;
  Score s([&](int, int) { return c; });
  EXPECT_NEAR(s.run(1).x, Y, 1e-6f);
  EXPECT_NEAR(s.run(2).x, 1.0f - Y, 1e-6f);
  EXPECT_NEAR(s.run(7).x, 1.6f * (u.x - u.z), 1e-6f);
  EXPECT_NEAR(s.run(1).z, Y, 1e-6f);
  EXPECT_EQ(s.run(1).w, 1.0f);
  // Colour key: the distance to the key over twice the tolerance.
  s.b.keyR = 0.5f;
  s.b.keyG = 0.3f;
  s.b.keyB = 0.2f;
  s.b.hueTol = 0.25f;
  const float d = std::sqrt((u.x - 0.5f) * (u.x - 0.5f) + (u.y - 0.3f) * (u.y - 0.3f) + (u.z - 0.2f) * (u.z - 0.2f));
  EXPECT_NEAR(s.run(4).x, 1.0f - d / 0.5f, 1e-5f);
  s.b.hueTol = 0.001f;  // never a window below 0.02
  EXPECT_NEAR(s.run(4).x, std::max(0.0f, 1.0f - d / 0.02f), 1e-5f);
  // Alpha matte: a quarter alpha code of the packed frame.
  Score a([](int, int) { return f4(0.5f, 0.5f, 0.5f, 1.0f / 3.0f); });
  EXPECT_NEAR(a.run(6).x, 1.0f / 3.0f, 1e-6f);
  // Highlights: luma 0.865 lies half way from 0.75 to 0.98.
  Score h([](int, int) { return rgb(0.865f, 0.865f, 0.865f); });
  EXPECT_NEAR(h.run(8).x, 0.5f, 3e-3f);
}

TEST(VisionScoreMap, MotionCountsTheColourChangeTwoAndAHalfTimes) {
  Score s([](int, int) { return rgb(0.5f, 0.4f, 0.3f); });
  s.prev = cellFrame([](int, int) { return rgb(0.54f, 0.38f, 0.3f); });
  s.b.prev = s.prev.data();
  const F4 a = sfx::unpackPixel(sfx::packPixel(rgb(0.5f, 0.4f, 0.3f)));
  const F4 p = sfx::unpackPixel(sfx::packPixel(rgb(0.54f, 0.38f, 0.3f)));
  EXPECT_NEAR(s.run(3).x, 2.5f * (std::fabs(a.x - p.x) + std::fabs(a.y - p.y)), 1e-5f);
}

TEST(VisionScoreMap, EdgeStrengthIsThreeTimesTheLumaGradientAcrossTheNeighbours) {
  // Greys by cell, so luma is the grey: the cells either side of (8, 6) set the gradient.
  struct Case {
    float left, right, up, down, e;
  } cases[] = {
      {0.2f, 0.3f, 0.5f, 0.5f, 0.3f},
      {0.5f, 0.5f, 0.4f, 0.3f, 0.3f},
      {0.2f, 0.3f, 0.3f, 0.4f, 0.42426f},
      {0.1f, 0.6f, 0.5f, 0.5f, 1.0f},  // held at 1
  };
  for (const Case& c : cases) {
    Score s([&](int x, int y) {
      float v = 0.5f;
      if (y == 6 && x == 7) v = c.left;
      if (y == 6 && x == 9) v = c.right;
      if (x == 8 && y == 5) v = c.up;
      if (x == 8 && y == 7) v = c.down;
      return rgb(v, v, v);
    });
    EXPECT_NEAR(s.run(0).x, c.e, 2e-3f) << c.left << " " << c.right << " " << c.up << " " << c.down;
    EXPECT_NEAR(s.run(0).y, c.e, 2e-3f);
  }
  // At the grid's edge the missing neighbour is the cell itself.
  Score edge([](int x, int) { return x == 1 ? rgb(0.4f, 0.4f, 0.4f) : rgb(0.3f, 0.3f, 0.3f); });
  EXPECT_NEAR(edge.run(0, 0, 6).x, 0.3f, 2e-3f);
}

TEST(VisionScoreMap, LocalContrastReadsEightCellsFourAway) {
  // One bright cell among grey 0.2 ones: on one of the eight taps the mean is 0.3, so the score
  // is 3 * 0.1; anywhere else nothing.
  struct Case {
    int dx, dy;
    bool tap;
  } cases[] = {{4, 0, true},  {3, 3, true},  {0, 4, true},   {-3, 3, true}, {-4, 0, true}, {-3, -3, true},
               {0, -4, true}, {3, -3, true}, {2, 2, false},  {4, 1, false}, {1, 0, false}, {4, 4, false}};
  for (const Case& c : cases) {
    Score s([&](int x, int y) { return x == 8 + c.dx && y == 6 + c.dy ? rgb(1, 1, 1) : rgb(0.2f, 0.2f, 0.2f); });
    const float want = c.tap ? 3.0f * (0.2f + 0.8f / 8.0f - 0.2f) : 0.0f;
    EXPECT_NEAR(s.run(10).x, want, 2e-3f) << c.dx << "," << c.dy;
  }
}

// The grade over a flat grey frame at scale 0.1, where the dot matrix and the inside patterns
// fall to their smallest cells: 3 and 2 pixels.
struct Grade {
  static constexpr int w = 24, h = 12;
  std::vector<uint32_t> frame;
  std::vector<F4> out = std::vector<F4>(w * h);
  float rect[4] = {0, 0, w, h};
  sfx::TgradeBlock b{};
  explicit Grade(float grey) : frame(w * h, sfx::packPixel(f4(grey, grey, grey, 1))) {
    b.width = w;
    b.height = h;
    b.frame = frame.data();
    b.frameW = w;
    b.frameH = h;
    b.rects = rect;
    b.contrast = 1.0f;
    b.insideAmount = 1.0f;
    b.insidePunch = 1.0f;
    b.outsideAmount = 1.0f;
    b.scale = 0.1f;
    b.out = out.data();
  }
  float at(int x, int y) {
    sfx::cpuBackend()->launch("k_tgrade", &b, sizeof b, w, h);
    return out[static_cast<size_t>(y) * w + x].x;
  }
};

TEST(VisionScoreMap, AtTheSmallestScaleDotsAndPatternsKeepTheirFloorCells) {
  // Dots on cells of 3 pixels, centred on pixels 1, 4, 7, ...: a grey of 512 codes.
  Grade dots(0.5f);
  dots.b.count = 0;
  dots.b.outside = 2;
  struct Case {
    int x, y;
    float v;
  } onDots[] = {{1, 1, 0.500489f}, {4, 4, 0.500489f}, {0, 1, 0.280864f}, {3, 1, 0.280864f}, {0, 0, 0.073554f},
                {2, 2, 0.073554f}};
  for (const Case& c : onDots) EXPECT_NEAR(dots.at(c.x, c.y), c.v, 1e-5f) << c.x << "," << c.y;
  // Patterns inside a frame on cells of 2 pixels: a grey of 205 codes, shown clean.
  Grade pat(0.2f);
  pat.b.count = 1;
  pat.b.inside = 7;
  pat.b.patternSize = 6;
  pat.b.pattern = 1;  // halftone
  EXPECT_NEAR(pat.at(0, 0), 0.089331f, 1e-5f);
  pat.b.pattern = 2;  // lines
  EXPECT_NEAR(pat.at(0, 0), 0.064192f, 1e-5f);
  pat.b.keepHighlights = 1;
  EXPECT_NEAR(pat.at(0, 0), 0.166258f, 1e-5f);
}

}  // namespace
