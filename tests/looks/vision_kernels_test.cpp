// VISION score and grade kernels: the inside/outside partition of one rectangle, the treatments
// that read the source, grain bounds, a few score modes and the composite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "looks/vision/vision_kernels.h"
#include "tests/looks/vision_fixture.h"

namespace {

using namespace visiontest;

// Checks the VISION kernels on the CPU backend against values worked out by hand, and calls the
// thermal, style and mark coverage functions directly. A kernel test zeroes a parameter block,
// points it at small synthetic buffers, launches the kernel by name and downloads the result.
// GradeRig wraps these steps for the grade kernel, while scoreOf does so for one score cell on a
// flat colour. Block fields persist between launches, so a test can change one setting and run
// again. The blocks hold raw pointers, so the owning buffers must outlive each launch.
constexpr int kW = 40, kH = 30;

// A colour ramp over kW x kH, with the grade block pointing at it.
struct GradeRig {
  // Red rises by 1/40 per column and green by 1/30 per row while blue stays fixed, so each pixel
  // has its own colour and a misplaced read shows up.
  Rig rig{kW, kH, [](int x, int y, int) {
            return sfx::f4(static_cast<float>(x) / kW, static_cast<float>(y) / kH, 0.3f, 1.0f);
          }};
  std::shared_ptr<sfx::DBuf> out = sfx::acquireBuffer(*rig.ctx.pool, sizeof(F4) * kW * kH);
  std::shared_ptr<sfx::DBuf> rects;
  sfx::TgradeBlock b;
  GradeRig() {
    // Every setting a test does not touch is therefore 0: style, treatments, dim, grain and
    // pattern. The fields set to 1 below are the neutral or full values a test starts from.
    std::memset(&b, 0, sizeof b);
    b.width = kW;
    b.height = kH;
    // The rig's frame cache owns this buffer, which keeps the raw pointer valid for the life of
    // the rig.
    b.frame = static_cast<const uint32_t*>(rig.frameAt(0)->ptr);
    b.frameW = kW;
    b.frameH = kH;
    b.contrast = 1.0f;
    b.insideAmount = 1.0f;
    b.insidePunch = 1.0f;
    b.outsideAmount = 1.0f;
    b.scale = 1.0f;
    b.out = static_cast<F4*>(out->ptr);
  }
  // Takes four floats per rectangle, in the order x0, y0, x1, y1, and sets count from them. A test
  // that wants no rectangles must therefore set count to 0 after this call, not before.
  void setRects(const std::vector<float>& r) {
    // At least 16 bytes, the size of one rectangle, so that an empty list still yields a real
    // buffer. The member holds the buffer because b.rects is only a raw pointer.
    rects = sfx::acquireBuffer(*rig.ctx.pool, std::max<size_t>(16, r.size() * sizeof(float)));
    if (!r.empty()) std::memcpy(rects->ptr, r.data(), r.size() * sizeof(float));
    b.rects = static_cast<const float*>(rects->ptr);
    b.count = static_cast<int32_t>(r.size() / 4);
  }
  // Returns a copy, so an earlier result stays intact when the block is changed and run again into
  // the same buffer.
  std::vector<F4> run() {
    rig.ctx.backend->launch("k_tgrade", &b, sizeof b, kW, kH);
    return download<F4>(rig.ctx, out, kW * kH);
  }
  // Unpacks the stored pixel instead of recomputing the ramp, so the expected values carry the
  // same packing rounding as the kernel's input.
  F4 source(int x, int y) { return sfx::unpackPixel(b.frame[static_cast<size_t>(y) * kW + x]); }
};

TEST(VisionGrade, ThermalRunsThroughItsFourBands) {
  struct Case {
    float v, r, g, b;
  };
  // The last two inputs pin the ends of the range: 1 gives a pale yellow rather than white, and 0
  // a dark blue rather than black.
  const Case cases[] = {{0.1f, 0.132f, 0.0f, 0.292f}, {0.3f, 0.41f, 0.02f, 0.51f}, {0.6f, 0.91f, 0.3f, 0.23f},
                        {0.9f, 1.0f, 0.84f, 0.47f},   {1.0f, 1.0f, 1.0f, 0.75f},  {0.0f, 0.02f, 0.0f, 0.12f}};
  for (const Case& c : cases) {
    const F4 t = sfx::traceThermal(c.v);
    EXPECT_NEAR(t.x, c.r, 1e-5) << c.v;
    EXPECT_NEAR(t.y, c.g, 1e-5) << c.v;
    EXPECT_NEAR(t.z, c.b, 1e-5) << c.v;
  }
}

TEST(VisionGrade, BaseStylesOfOneColour) {
  // r, g, b = 0.8, 0.4, 0.2 at contrast 1: luma 0.4986.
  const F4 c = sfx::f4(0.8f, 0.4f, 0.2f, 1);
  // The terms are 0.17008, 0.28608 and 0.01444, so L is 0.4706.
  const float L = 0.2126f * 0.8f + 0.7152f * 0.4f + 0.0722f * 0.2f;
  struct Case {
    int style;
    float r, g, b;
  };
  // The negative is 0.2, 0.6, 0.8, which makes n 0.5294. Style 4 moves each channel 55% of the way
  // to it: red becomes 0.2 + 0.3294 * 0.55, about 0.381.
  const float n = 0.2126f * 0.2f + 0.7152f * 0.6f + 0.0722f * 0.8f;  // luma of the negative
  // Apart from 0 and 4, these styles depend on the colour through L alone. Styles 2 and 6 are not
  // in the table: 6 is checked below, and the thermal curve behind 2 has its own test.
  const Case cases[] = {
      {0, 0.8f, 0.4f, 0.2f},
      {1, L, L, L},
      {3, 0.35f * L + 0.02f, 0.62f * L + 0.05f, 0.85f * L + 0.12f},
      {4, 0.2f + (n - 0.2f) * 0.55f, 0.6f + (n - 0.6f) * 0.55f, 0.8f + (n - 0.8f) * 0.55f},
      {5, L, 0.12f * L, 0.1f * L},
      {7, 0.25f * L, 0.95f * L, 0.4f * L},
      {8, L + 0.04f, 0.82f * L + 0.02f, 0.6f * L},
      {9, 0.12f * L + 0.01f, 0.42f * L + 0.03f, 0.48f * L + 0.05f},
      {10, 0.55f * L + 0.04f, 0.2f * L + 0.01f, 0.95f * L + 0.06f},
      {11, 0.95f * L + 0.03f, 0.72f * L + 0.02f, 0.3f * L},
      {12, 0.6f * L + 0.18f, 0.6f * L + 0.18f, (0.6f * L + 0.18f) * 1.02f},
      {13, 0.85f * L + 0.05f, 0.6f * L + 0.04f, 0.5f * L + 0.04f},
  };
  for (const Case& k : cases) {
    const F4 g = sfx::traceGradeStyle(k.style, c, 1.0f);
    EXPECT_NEAR(g.x, k.r, 1e-5) << k.style;
    EXPECT_NEAR(g.y, k.g, 1e-5) << k.style;
    EXPECT_NEAR(g.z, k.b, 1e-5) << k.style;
    EXPECT_EQ(g.w, 1.0f);
  }
  // Contrast pivots on mid grey and clamps; the hue loop of a grey is a grey-based rainbow.
  const F4 k2 = sfx::traceGradeStyle(0, c, 2.0f);
  // Each channel is (c - 0.5) * 2 + 0.5: 0.8 gives 1.1 and clamps to 1, 0.4 gives 0.3, and 0.2
  // gives -0.1 and clamps to 0.
  EXPECT_NEAR(k2.x, 1.0f, 1e-6);
  EXPECT_NEAR(k2.y, 0.3f, 1e-6);
  EXPECT_NEAR(k2.z, 0.0f, 1e-6);
  const F4 loop = sfx::traceGradeStyle(6, sfx::f4(0.5f, 0.5f, 0.5f, 1), 1.0f);  // t = 0.4 * 6 = 2.4
  // The hue colour at t = 2.4 is 0, 1, 0.4. Mixed three quarters over the grey it gives 0.125,
  // 0.875 and 0.425.
  EXPECT_NEAR(loop.x, 0.5f + (0.0f - 0.5f) * 0.75f, 1e-5);
  EXPECT_NEAR(loop.y, 0.5f + (1.0f - 0.5f) * 0.75f, 1e-5);
  EXPECT_NEAR(loop.z, 0.5f + (0.4f - 0.5f) * 0.75f, 1e-5);
}

TEST(VisionGrade, InsideIsTheRectanglesHalfOpenPixelCentres) {
  GradeRig g;
  // Three edges fall exactly on pixel centres to test the boundary rule. The left edge 10.5 is the
  // centre of column 10, which counts as inside; the right edge 20.5 and the bottom edge 15.5 are
  // the centres of column 20 and row 15, which do not.
  g.setRects({10.5f, 5.0f, 20.5f, 15.5f});
  g.b.inside = 2;   // Invert
  g.b.outside = 1;  // Darken: a quarter is left at full amount
  const std::vector<F4> px = g.run();
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const F4 c = g.source(x, y), p = px[static_cast<size_t>(y) * kW + x];
      const bool in = x >= 10 && x < 20 && y >= 5 && y < 15;  // centres x + 0.5 in [10.5, 20.5)
      if (in) {
        EXPECT_NEAR(p.x, 1.0f - c.x, 1e-6) << x << "," << y;
        EXPECT_NEAR(p.y, 1.0f - c.y, 1e-6);
      } else {
        EXPECT_NEAR(p.x, c.x * 0.25f, 1e-6) << x << "," << y;
        EXPECT_NEAR(p.z, c.z * 0.25f, 1e-6);
      }
      EXPECT_EQ(p.w, 1.0f);
    }
}

TEST(VisionGrade, WithNoRectangleEveryPixelIsOutside) {
  GradeRig g;
  g.setRects({-1, -1, -1, -1});
  g.b.count = 0;
  g.b.inside = 2;
  g.b.outside = 1;
  const std::vector<F4> px = g.run();
  for (int i = 0; i < kW * kH; ++i) EXPECT_NEAR(px[i].x, g.source(i % kW, i / kW).x * 0.25f, 1e-6);
  // A rectangle that is there but not counted is not read.
  g.setRects({0, 0, 100, 100});
  // setRects has just set count to 1. The rectangle covers the whole frame, so if it were read,
  // pixel 5 would be inverted to about 0.875 instead of darkened to about 0.031.
  g.b.count = 0;
  EXPECT_NEAR(g.run()[5].x, g.source(5, 0).x * 0.25f, 1e-6);
}

TEST(VisionGrade, AnInsidePixelNeverGetsTheOutsideTreatment) {
  GradeRig g;
  // Together the two cover all 40 columns and share columns 10 to 19, so no pixel may show the
  // outside darkening.
  g.setRects({0, 0, 20, 30, 10, 0, 40, 30});  // overlapping: the first that holds a pixel counts
  g.b.inside = 0;
  g.b.outside = 1;
  g.b.style = 1;  // Mono
  g.b.dim = 0.5f;
  const std::vector<F4> px = g.run();
  for (int i = 0; i < kW * kH; ++i) {
    const F4 c = g.source(i % kW, i / kW);
    const float L = std::clamp(0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z, 0.0f, 1.0f);
    // A dim of 0.5 leaves half the luma. In the shared columns it must still apply once: a second
    // pass would leave a quarter.
    EXPECT_NEAR(px[i].x, L * 0.5f, 1e-6);
    EXPECT_EQ(px[i].x, px[i].z);
  }
}

TEST(VisionGrade, CleanInsideShowsTheUngradedSource) {
  GradeRig g;
  g.setRects({0, 0, 20, 30});
  // Treatment 7 bypasses both the style and the dim, so column 5 must equal the source. Column 30
  // lies outside and gets both, hence the factor 0.7 = 1 - 0.3.
  g.b.inside = 7;
  g.b.style = 2;  // Thermal outside
  g.b.dim = 0.3f;
  const std::vector<F4> px = g.run();
  for (int y = 0; y < kH; ++y) {
    const F4 c = g.source(5, y), p = px[static_cast<size_t>(y) * kW + 5];
    EXPECT_NEAR(p.x, c.x, 1e-6);
    EXPECT_NEAR(p.y, c.y, 1e-6);
    EXPECT_NEAR(p.z, c.z, 1e-6);
    const F4 t = sfx::traceGradeStyle(2, g.source(30, y), 1.0f), q = px[static_cast<size_t>(y) * kW + 30];
    EXPECT_NEAR(q.x, t.x * 0.7f, 1e-6);
  }
}

TEST(VisionGrade, LowPunchMonoFlattensTheInsideTowardsGrey) {
  GradeRig g;
  g.setRects({0, 0, 40, 30});
  g.b.inside = 6;
  g.b.insidePunch = 0.3f;
  for (const F4& p : g.run()) {
    // The bounds lie 0.16 either side of mid grey: 0.3 of the half range 0.5 is 0.15, and 0.01 is
    // slack.
    EXPECT_GT(p.x, 0.34f);
    EXPECT_LT(p.x, 0.66f);
  }
}

TEST(VisionGrade, DuotoneRunsFromTheDarkToTheLightColour) {
  GradeRig g;
  g.setRects({0, 0, 40, 30});
  g.b.inside = 4;
  // Pure blue and pure red share no channel, so the blue and red of a result read directly as the
  // weights of the dark and the light colour.
  g.b.dark = sfx::f4(0, 0, 1, 1);
  g.b.light = sfx::f4(1, 0, 0, 1);
  const std::vector<F4> px = g.run();
  const F4 a = px[0], b = px[kW * kH - 1];  // dark corner, light corner
  EXPECT_GT(a.z, a.x);
  EXPECT_GT(b.x, b.z);
  // The weights add up to one, so the mix is a straight interpolation with nothing lost or added.
  for (const F4& p : px) EXPECT_NEAR(p.x + p.z, 1.0f, 1e-5);
  g.b.inside = 5;  // negative: the other way round
  const std::vector<F4> neg = g.run();
  // With the weights swapped, the red of the dark corner equals the blue it had before.
  EXPECT_NEAR(neg[0].x, a.z, 1e-5);
}

TEST(VisionGrade, GrainStaysWithinAnEighthAndChangesWithTheSeed) {
  GradeRig g;
  g.setRects({-1, -1, -1, -1});
  g.b.count = 0;
  // The run without grain is the baseline; subtracting it leaves the noise alone.
  const std::vector<F4> plain = g.run();
  g.b.grain = 1.0f;
  g.b.grainSeed = 5;
  const std::vector<F4> grained = g.run();
  float lo = 0, hi = 0;
  for (int i = 0; i < kW * kH; ++i) {
    const float d = grained[i].x - plain[i].x;
    // Green moves by the same amount as red, so the grain changes brightness and not hue.
    EXPECT_NEAR(grained[i].y - plain[i].y, d, 1e-6);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  EXPECT_GE(lo, -0.125f);
  EXPECT_LE(hi, 0.125f);
  // The two checks above would also pass with no grain at all. These demand that the noise comes
  // close to both limits somewhere among the 1200 pixels.
  EXPECT_LT(lo, -0.1f);
  EXPECT_GT(hi, 0.1f);
  g.b.grainSeed = 6;
  EXPECT_NE(g.run()[3].x, grained[3].x);
}

TEST(VisionGrade, DotMatrixCoversTheWholePictureWithoutRectangles) {
  GradeRig g;
  g.setRects({-1, -1, -1, -1});
  g.b.count = 0;
  g.b.outside = 2;
  g.b.scale = 1.0f;  // cells of 7 pixels
  const std::vector<F4> px = g.run();
  // The middle of a cell is lit by its dot (unless black), its corner is dark.
  const F4 mid = px[static_cast<size_t>(10) * kW + 31], corner = px[static_cast<size_t>(7) * kW + 28];
  // With cells of 7 pixels, column 28 and row 7 each start a cell, and pixel (31, 10) is three
  // further on both ways, the middle of 0 to 6.
  EXPECT_GT(mid.x + mid.y + mid.z, corner.x + corner.y + corner.z + 0.2f);
  EXPECT_NEAR(corner.x, 0.0f, 0.02f);
  for (const F4& p : px) EXPECT_FLOAT_EQ(p.w, 1.0f);
}

TEST(VisionGrade, PatternsShadeTheInsideOnly) {
  GradeRig g;
  g.setRects({0, 0, 20, 30});
  g.b.inside = 7;
  g.b.pattern = 2;  // Lines
  g.b.patternSize = 6;
  const std::vector<F4> px = g.run();
  bool darkened = false;
  for (int y = 0; y < kH; ++y) {
    const F4 c = g.source(10, y), p = px[static_cast<size_t>(y) * kW + 10];
    // The pattern may only darken, and never below 15% of the source. Walking down one column
    // crosses the lines, so some row must fall under half; without that check a pattern that drew
    // nothing would pass.
    EXPECT_LE(p.x, c.x + 1e-6f);
    EXPECT_GE(p.x, c.x * 0.15f - 1e-6f);
    darkened = darkened || p.x < c.x * 0.5f;
    EXPECT_FLOAT_EQ(px[static_cast<size_t>(y) * kW + 30].x, g.source(30, y).x);
  }
  EXPECT_TRUE(darkened);
}

// One score cell run on the CPU.
F4 scoreOf(int mode, const F4& colour, const F4* prevColour, float key[3], float tol) {
  // Frame 0 is the current colour and any other number reads prevColour, so frame 1 may be built
  // only when prevColour is not null. The lambda holds references, which is enough because both
  // frames are built before this function returns.
  Rig rig(64, 32, [&](int, int, int n) { return n == 0 ? colour : *prevColour; });
  auto out = sfx::acquireBuffer(*rig.ctx.pool, sizeof(F4) * 64 * 16);
  sfx::TscoreBlock b;
  std::memset(&b, 0, sizeof b);
  b.width = 64;
  b.height = 16;
  b.frame = static_cast<const uint32_t*>(rig.frameAt(0)->ptr);
  // A null prev stands for no previous frame, the case the motion mode must score as 0.
  b.prev = prevColour ? static_cast<const uint32_t*>(rig.frameAt(1)->ptr) : nullptr;
  b.frameW = 64;
  b.frameH = 32;
  b.mode = mode;
  b.keyR = key[0];
  b.keyG = key[1];
  b.keyB = key[2];
  b.hueTol = tol;
  b.out = static_cast<F4*>(out->ptr);
  rig.ctx.backend->launch("k_tscore", &b, sizeof b, 64, 16);
  // Cell (20, 5) sits well away from the borders, though on a flat frame its neighbours hold the
  // same colour anyway.
  return download<F4>(rig.ctx, out, 64 * 16)[5 * 64 + 20];
}

TEST(VisionScore, ModesOnFlatColours) {
  float red[3] = {1, 0, 0}, grey[3] = {0.5f, 0.5f, 0.5f};
  const F4 orange = sfx::f4(1, 0.2f, 0.1f, 1), other = sfx::f4(0.2f, 0.4f, 0.9f, 1);
  // Flat frames have no edges; luma rides in z.
  const F4 flat = scoreOf(0, orange, nullptr, red, 0.08f);
  EXPECT_EQ(flat.x, 0.0f);
  EXPECT_EQ(flat.y, 0.0f);
  // The luma is 0.2126 + 0.14304 + 0.00722, about 0.363. The tolerance is wide because packing
  // rounds the channels; the next check compares against flat.z, which carries the same rounding,
  // and can be far tighter.
  EXPECT_NEAR(flat.z, 0.2126f + 0.7152f * 0.2f + 0.0722f * 0.1f, 2e-3);
  EXPECT_NEAR(scoreOf(2, orange, nullptr, red, 0.08f).x, 1.0f - flat.z, 1e-6);
  // Motion: none without a previous frame, full for a big change.
  EXPECT_EQ(scoreOf(3, orange, nullptr, red, 0.08f).x, 0.0f);
  EXPECT_EQ(scoreOf(3, orange, &other, red, 0.08f).x, 1.0f);
  // Colour key: the key colour itself scores 1, a far colour 0.
  float orangeKey[3] = {1, 0.2f, 0.1f};
  EXPECT_NEAR(scoreOf(4, orange, nullptr, orangeKey, 0.08f).x, 1.0f, 5e-3);  // packing rounds the colour
  EXPECT_EQ(scoreOf(4, other, nullptr, orangeKey, 0.08f).x, 0.0f);
  // Hue key: a grey key compares against red.
  EXPECT_EQ(scoreOf(5, orange, nullptr, grey, 0.08f).x, scoreOf(5, orange, nullptr, red, 0.08f).x);
  // As a fraction of the colour circle, orange lies about 0.02 from red and the blue about 0.38.
  EXPECT_GT(scoreOf(5, orange, nullptr, red, 0.08f).x, 0.5f);
  EXPECT_EQ(scoreOf(5, other, nullptr, red, 0.08f).x, 0.0f);
  EXPECT_EQ(scoreOf(5, sfx::f4(0.03f, 0, 0, 1), nullptr, red, 0.08f).x, 0.0f);  // too dark
  // Colourful areas and highlights.
  EXPECT_EQ(scoreOf(7, orange, nullptr, red, 0.08f).x, 1.0f);
  // A grey has equal channels and so no colourfulness, whatever its brightness.
  EXPECT_EQ(scoreOf(7, sfx::f4(0.5f, 0.5f, 0.5f, 1), nullptr, red, 0.08f).x, 0.0f);
  EXPECT_EQ(scoreOf(8, sfx::f4(1, 1, 1, 1), nullptr, red, 0.08f).x, 1.0f);
  EXPECT_EQ(scoreOf(8, sfx::f4(0.5f, 0.5f, 0.5f, 1), nullptr, red, 0.08f).x, 0.0f);
  // Skin tones: a warm, moderately saturated colour passes, a blue one does not.
  EXPECT_GT(scoreOf(9, sfx::f4(0.85f, 0.6f, 0.45f, 1), nullptr, red, 0.08f).x, 0.5f);
  EXPECT_EQ(scoreOf(9, other, nullptr, red, 0.08f).x, 0.0f);
  // Local contrast of a flat frame is 0.
  EXPECT_NEAR(scoreOf(10, orange, nullptr, red, 0.08f).x, 0.0f, 1e-6);
}

TEST(VisionScore, EdgesScoreAlongAStepAndInvertFlipsTheScore) {
  Rig rig(128, 64, [](int x, int, int) { return x < 64 ? sfx::f4(0, 0, 0, 1) : sfx::f4(1, 1, 1, 1); });
  auto out = sfx::acquireBuffer(*rig.ctx.pool, sizeof(F4) * 64 * 32);
  sfx::TscoreBlock b;
  std::memset(&b, 0, sizeof b);
  b.width = 64;
  b.height = 32;
  b.frame = static_cast<const uint32_t*>(rig.frameAt(0)->ptr);
  b.frameW = 128;
  b.frameH = 64;
  b.out = static_cast<F4*>(out->ptr);
  rig.ctx.backend->launch("k_tscore", &b, sizeof b, 64, 32);
  const std::vector<F4> s = download<F4>(rig.ctx, out, 64 * 32);
  // A cell spans two frame pixels each way. The step lies between pixels 63 and 64, so cell 31,
  // which covers 62 and 63, borders it, while cell 10 covers 20 and 21 in the flat part.
  EXPECT_EQ(s[10 * 64 + 31].x, 1.0f);
  EXPECT_EQ(s[10 * 64 + 10].x, 0.0f);
  EXPECT_EQ(s[10 * 64 + 31].y, s[10 * 64 + 31].x);
  b.invert = 1;
  rig.ctx.backend->launch("k_tscore", &b, sizeof b, 64, 32);
  const std::vector<F4> inv = download<F4>(rig.ctx, out, 64 * 32);
  EXPECT_EQ(inv[10 * 64 + 31].x, 0.0f);
  EXPECT_EQ(inv[10 * 64 + 10].x, 1.0f);
  EXPECT_EQ(inv[10 * 64 + 31].y, 1.0f);  // the edge channel is never inverted
  // A step between rows scores through the vertical gradient.
  Rig rows(128, 64, [](int, int y, int) { return y < 32 ? sfx::f4(0, 0, 0, 1) : sfx::f4(1, 1, 1, 1); });
  // The frame belongs to the second rig, which must stay alive until the launch below. Its step
  // lies between rows 31 and 32, next to cell row 15; rows 5 and 28 are flat.
  b.frame = static_cast<const uint32_t*>(rows.frameAt(0)->ptr);
  b.invert = 0;
  rig.ctx.backend->launch("k_tscore", &b, sizeof b, 64, 32);
  const std::vector<F4> across = download<F4>(rig.ctx, out, 64 * 32);
  EXPECT_EQ(across[15 * 64 + 20].y, 1.0f);
  EXPECT_EQ(across[5 * 64 + 20].y, 0.0f);
  EXPECT_EQ(across[28 * 64 + 20].y, 0.0f);
  b.frame = static_cast<const uint32_t*>(rig.frameAt(0)->ptr);
  b.mode = 10;
  b.invert = 0;
  rig.ctx.backend->launch("k_tscore", &b, sizeof b, 64, 32);
  const std::vector<F4> lc = download<F4>(rig.ctx, out, 64 * 32);
  // Cell 30 is a whole cell short of the step and still scores, so local contrast looks at a
  // neighbourhood and not at the cell alone. Cell 5 is out of its reach.
  EXPECT_GT(lc[10 * 64 + 30].x, 0.5f);
  EXPECT_EQ(lc[10 * 64 + 5].x, 0.0f);
}

TEST(VisionComposite, OverlayOverGradedWithGlowAndOpaqueAlpha) {
  Rig rig(4, 1, [](int, int, int) { return sfx::f4(0, 0, 0, 1); });
  // The first pixel has alpha 0.2 so that the check for an output alpha of 1 means something.
  const std::vector<F4> graded = {sfx::f4(0.5f, 0.4f, 0.3f, 0.2f), sfx::f4(0.5f, 0.4f, 0.3f, 1), sfx::f4(1, 1, 1, 1),
                                  sfx::f4(0.2f, 0.2f, 0.2f, 1)};
  const std::vector<F4> overlay = {sfx::f4(0, 0, 0, 0), sfx::f4(0.5f, 0, 0, 0.5f), sfx::f4(1, 0, 0, 1),
                                   sfx::f4(0, 0, 0, 0)};
  const std::vector<F4> glow = {sfx::f4(0, 0, 0, 0), sfx::f4(0, 0, 0, 0), sfx::f4(0, 0, 0, 0),
                                sfx::f4(0.1f, 0.2f, 0.3f, 0)};
  auto g = uploadFloats(rig.ctx, graded), o = uploadFloats(rig.ctx, overlay), w = uploadFloats(rig.ctx, glow);
  auto out = sfx::acquireBuffer(*rig.ctx.pool, sizeof(F4) * 4);
  sfx::TcompBlock b;
  std::memset(&b, 0, sizeof b);
  b.width = 4;
  b.height = 1;
  b.graded = static_cast<const F4*>(g->ptr);
  b.overlay = static_cast<const F4*>(o->ptr);
  b.out = static_cast<F4*>(out->ptr);
  rig.ctx.backend->launch("k_tcomp", &b, sizeof b, 4, 1);
  std::vector<F4> px = download<F4>(rig.ctx, out, 4);
  EXPECT_FLOAT_EQ(px[0].x, 0.5f);
  EXPECT_FLOAT_EQ(px[0].w, 1.0f);
  // The overlay is premultiplied: red is 0.5 + 0.5 * (1 - 0.5) = 0.75, and green is 0 + 0.4 * 0.5
  // = 0.2. In the next pixel an opaque overlay hides the white completely, leaving green at 0.
  EXPECT_FLOAT_EQ(px[1].x, 0.75f);
  EXPECT_FLOAT_EQ(px[1].y, 0.2f);
  EXPECT_FLOAT_EQ(px[2].y, 0.0f);
  // glow is still null from the memset, so this launch also covers compositing without a glow
  // layer.
  EXPECT_FLOAT_EQ(px[3].z, 0.2f);
  b.glow = static_cast<const F4*>(w->ptr);
  b.glowStrength = 1.5f;
  rig.ctx.backend->launch("k_tcomp", &b, sizeof b, 4, 1);
  px = download<F4>(rig.ctx, out, 4);
  // Glow is added after scaling by its strength: 0.3 * 1.5 = 0.45. Where the glow is 0, as in
  // pixel 1, the result does not change.
  EXPECT_FLOAT_EQ(px[3].z, 0.2f + 0.45f);
  EXPECT_FLOAT_EQ(px[1].x, 0.75f);
}

TEST(VisionMarks, ShapesCoverWhereTheyShould) {
  // (shape, a point that must be covered, a point that must not), offsets from the centre, S = 6.
  struct Case {
    uint32_t shape;
    float onX, onY, offX, offY;
  };
  // Shape 99 uses the same points as 13, so a number beyond the listed shapes must still draw a
  // mark. With S = 6 the crosshair arms run from 2.4 to 9.6: 9 is covered, 11 is past the end, and
  // 0.5 lies in the gap at the centre.
  const Case cases[] = {
      {0, 0, 0, 5, 0},   {1, 6, 0, 0, 0},   {2, 0, 5, 4, 4},    {3, 4, 4, 0, 5},   {4, 6, 2, 0, 0},
      {5, 5, 5, 8, 0},   {6, 3, 3, 0, 0},   {7, 0, 4.8f, 0, 0}, {8, 0, 7, 0, 0},   {9, 6, 0, 0, 6},
      {10, 3, 3, 5, 2},  {11, 0, 0, 3, 0},  {12, 0, 5, 5, 0},   {13, 5, 0, 0, 5},  {99, 5, 0, 0, 5},
      // The crosshair's four arms run from 0.4 S to 1.6 S.
      {8, 9, 0, 11, 0},  {8, -9, 0, -11, 0}, {8, 0, -9, 0, -11}, {8, 0, 9, 0, 11},  {8, 0, -4.2f, 0, -0.5f},
  };
  for (const Case& c : cases) {
    EXPECT_GT(sfx::traceMarkCoverage(c.shape, c.onX, c.onY, 6, 1.2f), 0.5f) << c.shape;
    EXPECT_EQ(sfx::traceMarkCoverage(c.shape, c.offX, c.offY, 6, 1.2f), 0.0f) << c.shape;
  }
  // A dot ignores the line width; a filled square reaches S + 0.5.
  EXPECT_EQ(sfx::traceMarkCoverage(0, 2, 0, 6, 0.1f), sfx::traceMarkCoverage(0, 2, 0, 6, 5));
  // The edge fades over one pixel: the square ends at 6.5, so a point at 6.25 is covered by 6.5 -
  // 6.25 = 0.25.
  EXPECT_FLOAT_EQ(sfx::traceMarkCoverage(5, 6.25f, 0, 6, 1), 0.25f);
}

TEST(VisionRing, AnEllipseFlatterThanAPixelStillHasACoverageField) {
  Rig rig(40, 20, [](int, int, int) { return sfx::f4(0, 0, 0, 1); });
  std::vector<F4> zeros(40 * 20, sfx::f4(0, 0, 0, 0));
  auto o = uploadFloats(rig.ctx, zeros);
  sfx::TringBlock b;
  std::memset(&b, 0, sizeof b);
  b.width = 40;
  b.height = 20;
  b.overlay = static_cast<F4*>(o->ptr);
  b.overlayW = 40;
  b.overlayH = 20;
  b.cx = 20;
  b.cy = 10;
  b.rx = 15;
  // The ellipse is 30 pixels wide and 0.4 high. Dividing by so small a radius could give
  // infinities or NaN, so each pixel is tested for being finite.
  b.ry = 0.2f;
  b.lineWidth = 2;
  b.red = b.green = b.blue = b.intensity = 1;
  // The ring is drawn into the overlay itself, which is why the buffer starts at zero and is the
  // one downloaded.
  rig.ctx.backend->launch("k_tring", &b, sizeof b, 40, 20);
  const std::vector<F4> px = download<F4>(rig.ctx, o, 40 * 20);
  int lit = 0;
  for (const F4& p : px) {
    EXPECT_TRUE(std::isfinite(p.x));
    lit += p.w > 0;
  }
  // Finite values alone would also pass if nothing were drawn, so at least one pixel must have
  // some alpha.
  EXPECT_GT(lit, 0);
}

}  // namespace
