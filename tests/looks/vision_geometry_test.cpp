// VISION's overlay geometry as launched: the segments each frame style and marker shape is made
// of, the boxes elements are launched over, a bent link's steps along its curve, and where a tag
// and its backing land.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/kernels/draw.h"
#include "engine/pool.h"
#include "looks/type/text.h"
#include "looks/vision/vision_kernels.h"
#include "looks/vision/vision_overlay.h"
#include "looks/vision/vision_tags.h"
#include "tests/looks/recording_backend.h"

namespace {

using sfx::F4;
using sfx::f4;

using testrec::recorder;

// A cleared overlay on the recording backend.
struct Canvas {
  sfx::Ctx ctx;
  std::vector<F4> pixels;
  sfx::TraceCanvas cv;
  Canvas(int w, int h, float scale = 1.0f) : pixels(static_cast<size_t>(w) * h, f4(0, 0, 0, 0)) {
    ctx.backend = &recorder();
    ctx.pool = &sfx::poolFor(recorder());
    recorder().launches.clear();
    cv.ctx = &ctx;
    cv.overlay = pixels.data();
    cv.W = w;
    cv.H = h;
    cv.scale = scale;
  }
};

struct Seg {
  float ax, ay, bx, by;
  bool dashed;
};

void expectSegments(const std::vector<sfx::TlineBlock>& got, const std::vector<Seg>& want, float dash,
                    const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const sfx::TlineBlock& g = got[i];
    const Seg& w = want[i];
    EXPECT_FLOAT_EQ(g.ax, w.ax) << what << " segment " << i;
    EXPECT_FLOAT_EQ(g.ay, w.ay) << what << " segment " << i;
    EXPECT_FLOAT_EQ(g.bx, w.bx) << what << " segment " << i;
    EXPECT_FLOAT_EQ(g.by, w.by) << what << " segment " << i;
    EXPECT_EQ(g.dashOn, w.dashed ? dash : 0.0f) << what << " segment " << i;
    EXPECT_EQ(g.dashPhase, 0.0f) << what << " segment " << i;
  }
}

TEST(VisionFrameShapes, EachStyleIsMadeOfItsSegments) {
  // A frame 60 wide and 40 tall, so the lengths that depend on the shorter or on each side differ.
  const sfx::TraceRect r{20, 30, 80, 70};
  const F4 colour = f4(0.9f, 0.5f, 0.2f, 1);
  sfx::TraceFrameStyle st;
  st.lineWidth = 2.0f;
  st.dashOn = 7.0f;
  st.dashOff = 5.0f;

  st.style = 1;  // Corners: L = 0.25 * 40 = 10
  {
    Canvas c(120, 100);
    sfx::drawFrame(c.cv, r, st, colour);
    expectSegments(recorder().all<sfx::TlineBlock>("k_tline"),
                   {{20, 30, 30, 30, true}, {20, 30, 20, 40, true}, {80, 30, 70, 30, true}, {80, 30, 80, 40, true},
                    {20, 70, 30, 70, true}, {20, 70, 20, 60, true}, {80, 70, 70, 70, true}, {80, 70, 80, 60, true}},
                   7.0f, "corners");
  }
  st.style = 2;  // Brackets: dashed sides, solid ticks of min(0.3 * 40, 0.18 * 60) = 10.8
  {
    Canvas c(120, 100);
    sfx::drawFrame(c.cv, r, st, colour);
    expectSegments(recorder().all<sfx::TlineBlock>("k_tline"),
                   {{20, 30, 20, 70, true},
                    {80, 30, 80, 70, true},
                    {20, 30, 30.8f, 30, false},
                    {20, 70, 30.8f, 70, false},
                    {80, 30, 69.2f, 30, false},
                    {80, 70, 69.2f, 70, false}},
                   7.0f, "brackets");
  }
  st.style = 4;  // Target: the outline, then solid marks of L = 0.18 * 40 = 7.2 about the centre (50, 50)
  {
    Canvas c(120, 100);
    sfx::drawFrame(c.cv, r, st, colour);
    ASSERT_EQ(recorder().all<sfx::TrectBlock>("k_trect").size(), 1u);
    expectSegments(recorder().all<sfx::TlineBlock>("k_tline"),
                   {{20, 50, 27.2f, 50, false},
                    {72.8f, 50, 80, 50, false},
                    {50, 30, 50, 37.2f, false},
                    {50, 62.8f, 50, 70, false},
                    {46.4f, 50, 53.6f, 50, false},
                    {50, 46.4f, 50, 53.6f, false}},
                   7.0f, "target");
  }
  // Every launch covers the frame grown by the line width and two pixels, clipped to the picture.
  st.style = 0;
  {
    Canvas c(70, 100);
    sfx::drawFrame(c.cv, r, st, colour);
    const auto rect = recorder().all<sfx::TrectBlock>("k_trect");
    ASSERT_EQ(rect.size(), 1u);
    EXPECT_EQ(rect[0].boxX, 16);
    EXPECT_EQ(rect[0].boxY, 26);
    EXPECT_EQ(rect[0].width, 70 - 16);
    EXPECT_EQ(rect[0].height, 74 - 26);
  }
  st.style = 5;  // Circle: the ellipse of the frame, over the same box
  {
    Canvas c(120, 60);
    sfx::drawFrame(c.cv, r, st, colour);
    const auto ring = recorder().all<sfx::TringBlock>("k_tring");
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].boxX, 16);
    EXPECT_EQ(ring[0].boxY, 26);
    EXPECT_EQ(ring[0].width, 84 - 16);
    EXPECT_EQ(ring[0].height, 60 - 26);
    EXPECT_FLOAT_EQ(ring[0].cx, 50.0f);
    EXPECT_FLOAT_EQ(ring[0].cy, 50.0f);
    EXPECT_FLOAT_EQ(ring[0].rx, 30.0f);
    EXPECT_FLOAT_EQ(ring[0].ry, 20.0f);
    EXPECT_EQ(ring[0].dashOn, 7.0f);
    EXPECT_EQ(ring[0].dashOff, 5.0f);
  }
}

TEST(VisionFrameShapes, AMarkerIsLaunchedOverItsReachClippedToThePicture) {
  // Size 5, line width 2: the shape reaches 1.8 * 5 + 2 + 2 = 13 pixels from its centre.
  struct Case {
    float x, y;
    int x0, y0, x1, y1;
  } cases[] = {{50, 40, 37, 27, 63, 53}, {50.5f, 40.2f, 37, 27, 64, 54}, {5, 3, 0, 0, 18, 16}, {115, 97, 102, 84, 120, 100}};
  for (const Case& c : cases) {
    Canvas cv(120, 100);
    sfx::drawMarker(cv.cv, c.x, c.y, 5.0f, 2.0f, 1, f4(1, 1, 1, 1));
    const auto m = recorder().all<sfx::TmarkBlock>("k_tmark");
    ASSERT_EQ(m.size(), 1u) << c.x << "," << c.y;
    EXPECT_EQ(m[0].boxX, c.x0) << c.x << "," << c.y;
    EXPECT_EQ(m[0].boxY, c.y0) << c.x << "," << c.y;
    EXPECT_EQ(m[0].boxX + m[0].width, c.x1) << c.x << "," << c.y;
    EXPECT_EQ(m[0].boxY + m[0].height, c.y1) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(m[0].lineWidth, 1.6f);
  }
  // A marker wholly outside launches nothing.
  Canvas out(120, 100);
  sfx::drawMarker(out.cv, -20, 50, 5.0f, 2.0f, 1, f4(1, 1, 1, 1));
  EXPECT_TRUE(recorder().all<sfx::TmarkBlock>("k_tmark").empty());
}

TEST(VisionFrameShapes, ASegmentIsLaunchedOverItsEndsGrownByItsWidthAndTwoPixels) {
  struct Case {
    float ax, ay, bx, by, width;
    int x0, y0, x1, y1;
  } cases[] = {
      {30.5f, 20.2f, 70.3f, 60.7f, 1.5f, 27, 16, 74, 65},  // margin 3.5
      {70.3f, 60.7f, 30.5f, 20.2f, 1.5f, 27, 16, 74, 65},  // either way round
      {-10, 5, 20, -8, 1.0f, 0, 0, 23, 8},                  // clipped at the top left
      {100, 90, 130, 95, 4.0f, 94, 84, 120, 100},            // and at the bottom right
  };
  for (const Case& c : cases) {
    Canvas cv(120, 100);
    sfx::drawSegment(cv.cv, c.ax, c.ay, c.bx, c.by, c.width, f4(1, 1, 1, 1), 4, 3, 1.5f);
    const auto l = recorder().all<sfx::TlineBlock>("k_tline");
    ASSERT_EQ(l.size(), 1u) << c.ax << "," << c.ay;
    EXPECT_EQ(l[0].boxX, c.x0) << c.ax << "," << c.ay;
    EXPECT_EQ(l[0].boxY, c.y0) << c.ax << "," << c.ay;
    EXPECT_EQ(l[0].boxX + l[0].width, c.x1) << c.ax << "," << c.ay;
    EXPECT_EQ(l[0].boxY + l[0].height, c.y1) << c.ax << "," << c.ay;
    EXPECT_EQ(l[0].dashOn, 4.0f);
    EXPECT_EQ(l[0].dashOff, 3.0f);
    EXPECT_EQ(l[0].dashPhase, 1.5f);
  }
  Canvas away(120, 100);
  sfx::drawSegment(away.cv, 130, 10, 150, 40, 1.0f, f4(1, 1, 1, 1), 0, 0, 0);
  EXPECT_TRUE(recorder().all<sfx::TlineBlock>("k_tline").empty());
}

TEST(VisionFrameShapes, TheOutlineTakesItsCornerRadiusAndOnlyTheFilledStyleItsFill) {
  const sfx::TraceRect r{20, 30, 80, 70};  // 60 x 40
  sfx::TraceFrameStyle st;
  st.cornerRadius = 0.4f;  // 0.4 of half the shorter side: 8
  st.fill = 0.3f;
  for (const int style : {0, 3, 4}) {
    st.style = style;
    Canvas c(120, 100);
    sfx::drawFrame(c.cv, r, st, f4(1, 1, 1, 1));
    const auto rect = recorder().all<sfx::TrectBlock>("k_trect");
    ASSERT_EQ(rect.size(), 1u) << style;
    EXPECT_FLOAT_EQ(rect[0].radius, 8.0f) << style;
    EXPECT_FLOAT_EQ(rect[0].fill, style == 3 ? 0.3f : 0.0f) << style;
  }
}

TEST(VisionFrameShapes, EverySegmentOfEveryMarkerShapeIsDrawn) {
  // Three quarters of the way along each segment of a shape of size 8 the coverage is full.
  const float S = 8.0f;
  struct Seg {
    float ax, ay, bx, by;
  };
  struct Case {
    uint32_t shape;
    std::vector<Seg> segs;
  } cases[] = {
      {2, {{0, -S, 0, S}, {-S, 0, S, 0}}},
      {3, {{-S, S, S, -S}, {-S, -S, S, S}}},
      {7, {{-S, 0.8f * S, 0, -S}, {S, 0.8f * S, -S, 0.8f * S}, {0, -S, S, 0.8f * S}}},
      {8,
       {{0, -1.6f * S, 0, -0.4f * S}, {0, 0.4f * S, 0, 1.6f * S}, {-1.6f * S, 0, -0.4f * S, 0}, {0.4f * S, 0, 1.6f * S, 0}}},
      {9,
       {{S, S, S / 2, S}, {S, -S, S / 2, -S}, {-S, S, -S / 2, S}, {-S, -S, -S / 2, -S}, {S, -S, S, S}, {-S, -S, -S, S}}},
      {10,
       {{0, -S, 0, S},
        {-S, 0, S, 0},
        {-0.7f * S, 0.7f * S, 0.7f * S, -0.7f * S},
        {-0.7f * S, -0.7f * S, 0.7f * S, 0.7f * S}}},
      {12, {{0, -S, 0, S}}},
      {13, {{-S, 0, S, 0}}},
  };
  for (const Case& c : cases)
    for (const Seg& g : c.segs)
      for (const float along : {0.75f, 0.2f}) {
        const float x = g.ax + along * (g.bx - g.ax), y = g.ay + along * (g.by - g.ay);
        EXPECT_NEAR(sfx::traceMarkCoverage(c.shape, x, y, S, 1.0f), 1.0f, 1e-4f)
            << "shape " << c.shape << " at " << x << "," << y;
      }
}

TEST(VisionTagPlace, TheBackingCoversTheSlotsWithAMarginOfItsOwn) {
  // Two slots of 15 at x = 20 for size 25: the backing spans x 17..53 and y 8.5..36.5, the rows
  // outside the glyph cells, so only the backing shows there.
  sfx::Ctx ctx;
  ctx.backend = sfx::cpuBackend();
  ctx.pool = &sfx::poolFor(*ctx.backend);
  std::vector<F4> image(80 * 50, f4(0.5f, 0.5f, 0.5f, 1));
  sfx::TtextBlock b;
  std::memset(&b, 0, sizeof b);
  b.width = 80;
  b.height = 50;
  b.image = image.data();
  b.imageW = 80;
  b.imageH = 50;
  b.atlas = static_cast<const uint8_t*>(sfx::glyphAtlas(ctx).atlas->ptr);
  const std::vector<int32_t> cells = sfx::textToCells("AB", false);
  ASSERT_EQ(cells.size(), 2u);
  b.cells[0] = cells[0];
  b.cells[1] = cells[1];
  b.count = 2;
  b.x = 20;
  b.y = 10;
  b.size = 25;
  b.advance = 15;
  b.colour[0] = b.colour[1] = b.colour[2] = b.colour[3] = 1;
  b.opacity = 1;
  b.backing = 1;
  b.backingColour[3] = 0.8f;
  sfx::cpuBackend()->launch("k_ttext", &b, sizeof b, 80, 50);
  const auto at = [&](int x, int y) { return image[static_cast<size_t>(y) * 80 + x].x; };
  struct Case {
    int x, y;
    bool backed;
  } cases[] = {{16, 8, false}, {17, 8, true},  {52, 8, true},   {53, 8, false}, {30, 7, false},
               {30, 8, true},  {30, 35, true}, {30, 36, false}, {17, 35, true}, {53, 35, false}};
  for (const Case& c : cases) EXPECT_NEAR(at(c.x, c.y), c.backed ? 0.1f : 0.5f, 1e-6f) << c.x << "," << c.y;
}

TEST(VisionLinkCurve, ABentLinkStepsAlongItsCurve) {
  // From (10, 20) to (90, 80), 100 pixels, bend 0.6: the control point lies at the middle
  // (50, 50) moved by 0.6 / 2 of the link turned a quarter: (50 - 18, 50 + 24).
  const std::vector<sfx::LinkItem> items = {{10, 20, 1}, {90, 80, 2}};
  const std::vector<std::pair<int32_t, int32_t>> one = {{0, 1}};
  sfx::TraceColours colours;
  colours.table[0] = f4(1, 1, 1, 1);
  struct Case {
    float scale;
    int steps;  // trunc(100 * (0.6 + 0.5) / (40 * scale)) held to 4..20
  } cases[] = {{1.0f, 4}, {0.25f, 11}, {0.1f, 20}};
  for (const Case& k : cases) {
    Canvas c(200, 200, k.scale);
    sfx::TraceLinkStyle st;
    st.width = 1.5f;
    st.dash = 3.0f;
    st.curvature = 0.6f;
    sfx::drawLinks(c.cv, items, one, st, colours);
    const auto segs = recorder().all<sfx::TlineBlock>("k_tline");
    ASSERT_EQ(segs.size(), static_cast<size_t>(k.steps)) << k.scale;
    float x = 10, y = 20, phase = 0;
    for (int s = 1; s <= k.steps; ++s) {
      const float u = static_cast<float>(s) / k.steps;
      const float qx = (1 - u) * (1 - u) * 10 + 2 * u * (1 - u) * 32 + u * u * 90;
      const float qy = (1 - u) * (1 - u) * 20 + 2 * u * (1 - u) * 74 + u * u * 80;
      const sfx::TlineBlock& g = segs[static_cast<size_t>(s - 1)];
      EXPECT_NEAR(g.ax, x, 1e-3f) << k.scale << " step " << s;
      EXPECT_NEAR(g.ay, y, 1e-3f) << k.scale << " step " << s;
      EXPECT_NEAR(g.bx, qx, 1e-3f) << k.scale << " step " << s;
      EXPECT_NEAR(g.by, qy, 1e-3f) << k.scale << " step " << s;
      EXPECT_NEAR(g.dashPhase, phase, 1e-3f) << k.scale << " step " << s;
      EXPECT_EQ(g.thickness, 1.5f);
      EXPECT_EQ(g.dashOn, 3.0f);
      EXPECT_EQ(g.dashOff, 3.0f);
      phase += std::hypot(qx - x, qy - y);
      x = qx;
      y = qy;
    }
  }
  // A bend of at most 0.01 is a straight line in one step.
  Canvas c(200, 200);
  sfx::TraceLinkStyle st;
  st.curvature = 0.01f;
  sfx::drawLinks(c.cv, items, one, st, colours);
  const auto segs = recorder().all<sfx::TlineBlock>("k_tline");
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_FLOAT_EQ(segs[0].bx, 90.0f);
  EXPECT_FLOAT_EQ(segs[0].by, 80.0f);
}

TEST(VisionLinkCurve, BothWaysBendsEachLinkToTheSideItsIdsPick) {
  // Links straight across, from (20, 50) to (120, 50): the curve's middle lies 0.4 / 2 * 100 below
  // the line, or above it when bit 0 of the ids' mix is set.
  sfx::TraceColours colours;
  colours.table[0] = f4(1, 1, 1, 1);
  int flipped = 0, kept = 0;
  for (int32_t a = 1; a <= 12; ++a) {
    const std::vector<sfx::LinkItem> items = {{20, 50, a}, {120, 50, a + 40}};
    Canvas c(200, 200);
    sfx::TraceLinkStyle st;
    st.curvature = 0.4f;
    st.bothWays = true;
    sfx::drawLinks(c.cv, items, {{0, 1}}, st, colours);
    const auto segs = recorder().all<sfx::TlineBlock>("k_tline");
    ASSERT_EQ(segs.size(), 4u);
    const bool up = sfx::traceMix(static_cast<uint32_t>(a), static_cast<uint32_t>(a + 40)) & 1u;
    // The second step ends at the curve's middle: (70, 50 +- 0.5 * 20).
    EXPECT_NEAR(segs[1].bx, 70.0f, 1e-4f) << a;
    EXPECT_NEAR(segs[1].by, up ? 40.0f : 60.0f, 1e-4f) << a;
    (up ? flipped : kept) += 1;
  }
  EXPECT_GT(flipped, 0);
  EXPECT_GT(kept, 0);
}

TEST(VisionFrameShapes, ARingsCoverageFollowsItsDistanceFromTheEllipse) {
  // Coverage at pixel centres: line width / 2 + 0.5 less the distance from the ring, in pixels of
  // the smaller radius.
  struct Case {
    float rx, ry;
    int x, y;
    float cov;
  } cases[] = {
      {10, 10, 30, 19, 0.98810f}, {10, 10, 30, 20, 0.98810f}, {10, 10, 19, 9, 0.98810f}, {10, 10, 29, 20, 1.0f},
      {10, 10, 31, 20, 0.0f},     {10, 10, 20, 31, 0.0f},     {10, 10, 27, 27, 0.89340f}, {10, 10, 26, 26, 0.69239f},
      {10, 10, 20, 20, 0.0f},     {15, 5, 36, 20, 0.97732f},  {15, 5, 20, 25, 0.99748f},  {15, 5, 20, 26, 0.0f},
  };
  for (const Case& c : cases) {
    std::vector<F4> overlay(48 * 40, f4(0, 0, 0, 0));
    sfx::TringBlock b;
    std::memset(&b, 0, sizeof b);
    b.width = 48;
    b.height = 40;
    b.overlay = overlay.data();
    b.overlayW = 48;
    b.overlayH = 40;
    b.cx = 20;
    b.cy = 20;
    b.rx = c.rx;
    b.ry = c.ry;
    b.lineWidth = 2;
    b.red = b.green = b.blue = b.intensity = 1;
    sfx::cpuBackend()->launch("k_tring", &b, sizeof b, 48, 40);
    EXPECT_NEAR(overlay[static_cast<size_t>(c.y) * 48 + c.x].w, c.cov, 1e-4f) << c.rx << " " << c.x << "," << c.y;
  }
}

TEST(VisionFrameShapes, AFrameIsNeverNarrowerThanTwoPixels) {
  // Padding can shrink a frame, never past one pixel either side of the box's centre; a fixed
  // size or square frames replace both halves.
  sfx::TraceBox b;
  b.x0 = 100;
  b.y0 = 50;
  b.x1 = 140;
  b.y1 = 56;
  struct Case {
    float pad, fixed;
    bool square;
    float x0, y0, x1, y1;
  } cases[] = {
      {-5, 0, false, 105, 52, 135, 54},   // 20 - 5 across, max(1, 3 - 5) down
      {-25, 0, false, 119, 52, 121, 54},  // both at the floor
      {2, 0, true, 98, 31, 142, 75},      // square: the larger half, 22
      {2, 30, false, 105, 38, 135, 68},   // fixed: a square of 30 about the centre
  };
  for (const Case& c : cases) {
    const sfx::TraceRect r = sfx::frameRect(b, c.pad, c.fixed, c.square);
    EXPECT_FLOAT_EQ(r.x0, c.x0) << c.pad << " " << c.fixed;
    EXPECT_FLOAT_EQ(r.y0, c.y0) << c.pad << " " << c.fixed;
    EXPECT_FLOAT_EQ(r.x1, c.x1) << c.pad << " " << c.fixed;
    EXPECT_FLOAT_EQ(r.y1, c.y1) << c.pad << " " << c.fixed;
  }
}

TEST(VisionTagPlace, ATagIsHeldOnePixelInsideThePicture) {
  sfx::Ctx ctx;
  ctx.backend = &recorder();
  ctx.pool = &sfx::poolFor(recorder());
  std::vector<F4> image(160 * 60, f4(0, 0, 0, 1));
  sfx::TagContext tc;
  tc.ctx = &ctx;
  tc.image = image.data();
  tc.atlas = static_cast<const uint8_t*>(sfx::glyphAtlas(ctx).atlas->ptr);
  tc.size = 20;  // slots of 12
  tc.W = 160;
  tc.H = 60;
  struct Case {
    float x, y, wantX, wantY;
  } cases[] = {
      {30, 15, 30, 15},      // inside: where it was put
      {-8, -30, 1, 1},       // above and left: one pixel in
      {150, 50, 123, 39},    // right and below: three slots end a pixel from the right, 20 tall
      {0.5f, 0.2f, 1, 1},
  };
  for (const Case& c : cases) {
    recorder().launches.clear();
    sfx::drawTag(tc, "ABC", c.x, c.y, f4(1, 1, 1, 1), 1.0f, 0);
    const auto t = recorder().all<sfx::TtextBlock>("k_ttext");
    ASSERT_EQ(t.size(), 1u) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(t[0].x, c.wantX) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(t[0].y, c.wantY) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(t[0].size, 20.0f);
    EXPECT_FLOAT_EQ(t[0].advance, 12.0f);
    // The launch box reaches 0.3 of the size around the glyphs, clipped to the picture.
    EXPECT_EQ(t[0].boxX, std::max(0, static_cast<int>(std::floor(c.wantX - 6))));
    EXPECT_EQ(t[0].boxY, std::max(0, static_cast<int>(std::floor(c.wantY - 6))));
    EXPECT_EQ(t[0].boxX + t[0].width, std::min(160, static_cast<int>(std::ceil(c.wantX + 36 + 6))));
    EXPECT_EQ(t[0].boxY + t[0].height, std::min(60, static_cast<int>(std::ceil(c.wantY + 26))));
  }
}

TEST(VisionTagPlace, TheShuffleFollowsTheFrameTheSeedAndTheTagsOwnSeed) {
  // Character i of a tag with tag seed t in frame n, "seed" s: replaced when the shuffle amount
  // / 2 exceeds the share of its hash, by the character its second hash picks from the swaps.
  const auto mix = [](uint32_t a, uint32_t b) {
    uint32_t h = (a * 0x9e3779b1u) ^ (b + 0x9e3779b9u + (a << 6) + (a >> 2));
    h ^= h >> 15;
    h *= 0x85ebca77u;
    return h ^ (h >> 13);
  };
  const std::string text = "TRACKING 0042 LOCKED";
  const char* swaps = "0123456789ABCDEFXYZ#%";
  for (const int64_t n : {0, 1, 17, 400})
    for (const uint32_t s : {0u, 5u})
      for (const uint32_t t : {0u, 31u, 7003u}) {
        std::string want;
        for (size_t k = 0; k < text.size(); ++k) {
          const uint32_t i = static_cast<uint32_t>(k);
          const uint32_t h = mix(t + 7u * i, 3u * static_cast<uint32_t>(n) + s);
          const bool swap = text[k] != ' ' && 0.4f > static_cast<float>(h & 0xffffffu) / 16777215.0f;
          want += swap ? swaps[mix(i, t + static_cast<uint32_t>(n)) % 21u] : text[k];
        }
        EXPECT_EQ(sfx::shuffleTag(text, 0.8f, n, s, t), want) << n << " " << s << " " << t;
      }
}

}  // namespace
