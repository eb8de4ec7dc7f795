// VISION's overlay geometry as launched: the segments each frame style is made of, a bent link's
// steps along its curve, and where a tag lands when it would leave the picture.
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
