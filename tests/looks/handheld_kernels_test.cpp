// HANDHELD's kernels through the CPU backend: the warp resampler (row keys, edges, linear-light
// blur) and the diagnostic graph and path.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/backend.h"
#include "engine/kernel_entry.h"
#include "engine/pixel.h"
#include "looks/handheld/handheld_kernels.h"

namespace {

using sfx::F4;

struct Frame {
  int w, h;
  std::vector<uint32_t> px;
  Frame(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_) {}
  void set(int x, int y, F4 c) { px[static_cast<size_t>(y) * w + x] = sfx::packPixel(c); }
};

// A ramp: red follows the column, green the row, blue a checker; alpha half.
Frame ramp(int w, int h) {
  Frame f(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f.set(x, y, sfx::f4((x + 1) / 16.0f, (y + 1) / 16.0f, ((x + y) & 1) ? 0.8f : 0.2f, 0.33f));
  return f;
}

// Through the launch, or with items set through the item function row by row (the launch runs
// the CPU row loop instead).
std::vector<F4> warp(const Frame& src, const std::vector<float>& table, int keys, int subs, int edge, int linear,
                     bool items = false) {
  std::vector<F4> out(src.px.size(), sfx::f4(-1, -1, -1, -1));
  sfx::OpwarpBlock b{};
  b.width = src.w;
  b.height = src.h;
  b.src = src.px.data();
  b.srcW = src.w;
  b.srcH = src.h;
  b.table = table.data();
  b.rowKeys = keys;
  b.subSamples = subs;
  b.edge = edge;
  b.linear = linear;
  b.out = out.data();
  if (items)
    sfx::kernelRows<sfx::OpwarpBlock, sfx::opwarpItem>(b, 0, src.h);
  else
    sfx::cpuBackend()->launch("k_opwarp", &b, sizeof b, src.w, src.h);
  return out;
}

const std::vector<float> kIdentity = {1, 0, 0, 0, 1, 0};
std::vector<float> shiftX(float dx) { return {1, 0, dx, 0, 1, 0}; }

TEST(HandheldWarpKernel, IdentityReproducesTheSourceWithOpaqueAlpha) {
  const Frame src = ramp(5, 3);
  for (int edge : {0, 1, 2}) {
    const std::vector<F4> out = warp(src, kIdentity, 1, 1, edge, 0);
    for (int i = 0; i < 15; ++i) {
      const F4 want = sfx::unpackPixel(src.px[static_cast<size_t>(i)]);
      EXPECT_EQ(out[i].x, want.x);
      EXPECT_EQ(out[i].y, want.y);
      EXPECT_EQ(out[i].z, want.z);
      EXPECT_EQ(out[i].w, 1.0f);
    }
  }
}

TEST(HandheldWarpKernel, EdgeModesBeyondTheRightEdge) {
  const Frame src = ramp(4, 2);
  const float last = sfx::unpackPixel(src.px[3]).x;
  // Half a pixel past the last centre still clamps; beyond it black edges give black.
  EXPECT_FLOAT_EQ(warp(src, shiftX(0.5f), 1, 1, 2, 0)[3].x, last);
  const std::vector<F4> black = warp(src, shiftX(0.75f), 1, 1, 2, 0);
  EXPECT_EQ(black[3].x, 0.0f);
  EXPECT_EQ(black[3].w, 1.0f);
  EXPECT_GT(black[2].x, 0.0f);
  // Clamping repeats the last column.
  EXPECT_FLOAT_EQ(warp(src, shiftX(2.0f), 1, 1, 0, 0)[3].x, last);
  // Mirroring folds a position e past the edge back to e inside it: centre 3.5 + 1.5 is 5 = 4 + 1,
  // read at 4 - 1 = 3, i.e. halfway between the last two centres (clamping would give the last).
  const float between = warp(src, shiftX(-0.5f), 1, 1, 0, 0)[3].x;
  EXPECT_FLOAT_EQ(warp(src, shiftX(1.5f), 1, 1, 1, 0)[3].x, between);
  EXPECT_LT(between, last);
  // And on the left: centre 0.5 - 1.5 is -1, read at +1, halfway between the first two.
  EXPECT_FLOAT_EQ(warp(src, shiftX(-1.5f), 1, 1, 1, 0)[0].x, warp(src, shiftX(0.5f), 1, 1, 0, 0)[0].x);
}

TEST(HandheldWarpKernel, MirrorFoldsPositionsIntoTheFrame) {
  const float n = 10.0f;
  for (float e : {0.25f, 1.0f, 3.5f}) {
    EXPECT_FLOAT_EQ(sfx::opMirror(n - 0.5f + e, n) + 0.5f, n - e) << e;
    EXPECT_FLOAT_EQ(sfx::opMirror(-0.5f - e, n) + 0.5f, e) << e;
  }
  EXPECT_FLOAT_EQ(sfx::opMirror(2.0f * n + 3.0f, n), 3.0f);  // a whole period on
}

TEST(HandheldWarpKernel, LinearLightBlurOfBlackAndWhite) {
  Frame src(2, 1);
  src.set(0, 0, sfx::f4(0, 0, 0, 1));
  src.set(1, 0, sfx::f4(1, 1, 1, 1));
  // Two sub-samples for output pixel 0: one reads pixel 0 (black), one pixel 1 (white).
  const std::vector<float> table = {1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  EXPECT_NEAR(warp(src, table, 1, 2, 2, 1)[0].x, std::pow(0.5f, 1.0f / 2.2f), 1e-5);
  EXPECT_NEAR(warp(src, table, 1, 2, 2, 1)[0].x, 0.7297f, 1e-3);
  EXPECT_FLOAT_EQ(warp(src, table, 1, 2, 2, 0)[0].x, 0.5f);
}

TEST(HandheldWarpKernel, RowKeysInterpolateDownTheFrame) {
  // 17 rows, two keys: the top key shifts by 0, the bottom by 2 pixels; row y is at
  // (y + 0.5) / 17 of the way down.
  Frame src(8, 17);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 8; ++x) src.set(x, y, sfx::f4(x / 8.0f, 0, 0, 1));
  std::vector<float> table = kIdentity;
  const std::vector<float> bottom = shiftX(2.0f);
  table.insert(table.end(), bottom.begin(), bottom.end());
  const std::vector<F4> out = warp(src, table, 2, 1, 0, 0);
  for (int y : {0, 8, 16}) {
    const float shift = 2.0f * (y + 0.5f) / 17.0f;
    const float want = (2.0f + shift) / 8.0f;  // pixel 2 read at 2 + shift, red linear in x
    EXPECT_NEAR(out[static_cast<size_t>(y) * 8 + 2].x, want, 2e-3) << y;
  }
}

TEST(HandheldWarpKernel, RowsBetweenKeysBlendTheirTwoNeighbouringKeys) {
  // Eight rows, three keys shifting by 0, 1 and 4 pixels: row y sits (y + 0.5) / 4 of a key
  // step down, so rows 0..3 blend the first two keys and rows 4..7 the last two.
  Frame src(16, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) src.set(x, y, sfx::f4(x / 16.0f, 0, 0, 1));
  std::vector<float> table;
  for (float dx : {0.0f, 1.0f, 4.0f}) {
    const std::vector<float> key = shiftX(dx);
    table.insert(table.end(), key.begin(), key.end());
  }
  struct Row {
    int y;
    float shift;
  };
  const Row rows[] = {{1, 0.375f}, {3, 0.875f}, {5, 2.125f}, {7, 3.625f}};
  for (bool items : {false, true}) {
    SCOPED_TRACE(items ? "item function" : "launch");
    const std::vector<F4> out = warp(src, table, 3, 1, 0, 0, items);
    for (const Row& r : rows)
      EXPECT_NEAR(out[static_cast<size_t>(r.y) * 16 + 4].x, (4.0f + r.shift) / 16.0f, 2e-3) << r.y;
  }
}

TEST(HandheldWarpKernel, BottomRowsBlendWithTheLastSourceRow) {
  // Green steps down a 3 by 4 frame. A quarter pixel below row 2 is a quarter of the way to
  // row 3; row 3 itself and anything below it give row 3.
  Frame src(3, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) src.set(x, y, sfx::f4(0.5f, (y + 1) / 5.0f, 0.5f, 1));
  const float g2 = sfx::unpackPixel(src.px[7]).y, g3 = sfx::unpackPixel(src.px[10]).y;
  const float between = g2 + (g3 - g2) * 0.25f;
  EXPECT_NEAR(sfx::opSample(src.px.data(), 3, 4, 1.0f, 2.25f).y, between, 1e-5);
  EXPECT_NEAR(sfx::opSample(src.px.data(), 3, 4, 1.0f, 3.0f).y, g3, 1e-5);
  EXPECT_NEAR(sfx::opSample(src.px.data(), 3, 4, 1.0f, 3.5f).y, g3, 1e-5);
  // The same through the warp: shifted a quarter pixel down, output rows 2 and 3 read there.
  const std::vector<float> down = {1, 0, 0, 0, 1, 0.25f};
  for (bool items : {false, true}) {
    SCOPED_TRACE(items ? "item function" : "launch");
    const std::vector<F4> out = warp(src, down, 1, 1, 0, 0, items);
    EXPECT_NEAR(out[7].y, between, 1e-5);
    EXPECT_NEAR(out[10].y, g3, 1e-5);
  }
}

TEST(HandheldWarpKernel, MissingSourceOrTableWritesTransparentBlack) {
  std::vector<F4> out(4, sfx::f4(9, 9, 9, 9));
  sfx::OpwarpBlock b{};
  b.width = 2;
  b.height = 2;
  b.srcW = 2;
  b.srcH = 2;
  b.rowKeys = 1;
  b.subSamples = 1;
  b.out = out.data();
  sfx::cpuBackend()->launch("k_opwarp", &b, sizeof b, 2, 2);
  for (const F4& c : out) EXPECT_EQ(c.x + c.y + c.z + c.w, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// k_opdebug.

struct Debug {
  int w = 40, h = 20;
  std::vector<F4> image;
  std::vector<float> graph, path;
  sfx::OpdebugBlock b{};
  Debug() : image(static_cast<size_t>(w) * h, sfx::f4(0.5f, 0.5f, 0.5f, 1.0f)) {
    b.width = w;
    b.height = h;
    b.boxLeft = 4;
    b.boxTop = 10;
    b.boxWidth = 32;
    b.boxHeight = 8;
    b.graphScale = 1.0f;
    b.uiScale = 1.0f;
  }
  void run() {
    b.image = image.data();
    b.graph = graph.empty() ? nullptr : graph.data();
    b.path = path.empty() ? nullptr : path.data();
    sfx::cpuBackend()->launch("k_opdebug", &b, sizeof b, w, h);
  }
  F4 at(int x, int y) const { return image[static_cast<size_t>(y) * w + x]; }
};

TEST(HandheldDebugKernel, NothingToDrawLeavesTheImage) {
  Debug d;
  d.graph = {0, 0, 0};  // one sample is no graph
  d.b.graphCount = 1;
  d.path = {20, 5};
  d.b.pathCount = 0;
  d.run();
  for (const F4& c : d.image) EXPECT_EQ(c.x, 0.5f);
}

TEST(HandheldDebugKernel, GraphBoxDarkensAndDrawsCurvesOnlyInside) {
  Debug d;
  // Pan high (at the scale: 45 % of the box above the centre), tilt and roll on the zero line.
  d.graph = {1, 0, 0, 1, 0, 0, 1, 0, 0};
  d.b.graphCount = 3;
  d.run();
  EXPECT_EQ(d.at(3, 12).x, 0.5f) << "left of the box";
  EXPECT_EQ(d.at(10, 9).x, 0.5f) << "above the box";
  EXPECT_EQ(d.at(10, 18).x, 0.5f) << "below the box";
  // Inside, away from lines: darkened by 0.55.
  const F4 dark = d.at(6, 16);
  EXPECT_NEAR(dark.x, 0.5f * 0.45f, 1e-6);
  // The pan curve sits at y = 14 - 0.45 * 8 = 10.4: row 10's centre is 0.1 away, red.
  const F4 pan = d.at(8, 10);
  EXPECT_GT(pan.x, 0.9f);
  EXPECT_LT(pan.y, 0.5f);
  // The tilt and roll curves lie on the centre line (y = 14); roll is drawn last, blue wins.
  const F4 zero = d.at(8, 13);
  EXPECT_GT(zero.z, zero.x);
}

TEST(HandheldDebugKernel, PathDotsFadeWithAge) {
  Debug d;
  d.path = {10.5f, 4.5f, 30.5f, 4.5f};
  d.b.pathCount = 2;
  d.run();
  const F4 old = d.at(10, 4), recent = d.at(30, 4);
  // Full coverage at the centre: older points at 30 %, the newest at 0.7 * 1 / 2 + 0.3.
  EXPECT_NEAR(old.x, 0.5f + 0.5f * 0.3f, 1e-5);
  EXPECT_NEAR(recent.x, 0.5f + 0.5f * 0.65f, 1e-5);
  EXPECT_EQ(d.at(20, 4).x, 0.5f);
  EXPECT_EQ(d.at(10, 10).x, 0.5f);
}

}  // namespace
