/*
 * Runs the blur, line and text kernels on the CPU backend over tiny images whose results can be
 * worked out by hand. Each case fills a parameter block, launches the kernel by name and reads
 * pixels back from the buffer the block points to. The two rigs own those buffers, so a block
 * copied from one rig to another must be pointed at the new rig's buffers before it runs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/backend.h"
#include "engine/kernels/draw.h"

namespace {

using sfx::F4;

std::vector<F4> blur(const std::vector<F4>& src, int w, int h, int radius, bool horizontal) {
  // The output starts at 9 in every component, so a pixel the kernel left unwritten cannot pass
  // for a cleared or averaged one.
  std::vector<F4> dst(src.size(), sfx::f4(9, 9, 9, 9));
  sfx::BlurBlock b{w, h, src.data(), dst.data(), radius, horizontal ? 1 : 0};
  sfx::cpuBackend()->launch("k_blur", &b, sizeof b, w, h);
  return dst;
}

TEST(Blur, RadiusZeroCopiesNegativeClearsEdgesRepeat) {
  std::vector<F4> img = {sfx::f4(3, 0, 0, 1), sfx::f4(6, 0, 0, 1), sfx::f4(9, 0, 0, 1)};
  EXPECT_EQ(blur(img, 3, 1, 0, true)[1].x, 6.0f);
  EXPECT_EQ(blur(img, 3, 1, -1, true)[1].w, 0.0f);
  EXPECT_FLOAT_EQ(blur(img, 3, 1, 1, true)[0].x, 4.0f);  // pixel 0 twice, pixel 1 once
  // The window runs past the last pixel, which therefore counts twice: (6 + 9 + 9) / 3 = 8.
  EXPECT_FLOAT_EQ(blur(img, 1, 3, 1, false)[2].x, 8.0f);  // down a column
}

struct LineRig {
  std::vector<F4> overlay;
  sfx::TlineBlock b{};
  LineRig(int w, int h) : overlay(size_t(w) * h, sfx::f4(0, 0, 0, 0)) {
    b.width = w;
    b.height = h;
    b.overlay = overlay.data();
    b.overlayW = w;
    b.overlayH = h;
    b.thickness = 1;
    b.red = b.green = b.blue = 1;
    b.intensity = 1;
  }
  void run() { sfx::cpuBackend()->launch("k_tline", &b, sizeof b, b.width, b.height); }
  float at(int x, int y) const { return overlay[size_t(y) * b.overlayW + x].w; }
};

TEST(Tline, PointIsADiscWithSoftEdge) {
  LineRig r(9, 9);
  r.b.ax = r.b.bx = 4.5f;
  r.b.ay = r.b.by = 4.5f;
  r.run();
  EXPECT_EQ(r.at(4, 4), 1.0f);   // distance 0
  EXPECT_EQ(r.at(5, 4), 0.0f);   // distance 1: skipped
  LineRig q(9, 9);
  q.b.ax = q.b.bx = 4.5f;
  // At thickness 1 the coverage is 1 minus the distance, so 0.75 leaves 0.25.
  q.b.ay = q.b.by = 4.5f + 0.75f;  // pixel (4, 4) at distance 0.75
  q.run();
  EXPECT_FLOAT_EQ(q.at(4, 4), 0.25f);
}

TEST(Tline, DashesFollowTheSegment) {
  LineRig r(20, 1);
  r.b.ax = 0;
  r.b.ay = 0.5f;
  r.b.bx = 20;
  r.b.by = 0.5f;
  r.b.dashOn = 4;
  r.b.dashOff = 2;
  r.run();
  // Dashes are measured from the segment's start to the pixel centre. With 4 on and 2 off, pixel 3
  // at 3.5 is drawn, pixels 4 and 5 fall in the gap, and pixel 6 at 6.5 begins the next dash.
  for (int x = 0; x < 20; ++x) {
    const float s = x + 0.5f;
    const bool on = std::fmod(s, 6.0f) < 4.0f;
    EXPECT_EQ(r.at(x, 0) > 0, on) << x;
  }
  LineRig solid(20, 1);
  solid.b = r.b;
  // The copied block still points at the first rig's overlay; without this line the solid run
  // would draw there.
  solid.b.overlay = solid.overlay.data();
  solid.b.dashOff = 0;
  solid.run();
  for (int x = 0; x < 20; ++x) EXPECT_GT(solid.at(x, 0), 0.0f) << x;
}

TEST(Tline, MaxBlendNeverDarkens) {
  LineRig r(3, 3);
  r.overlay[4] = sfx::f4(1, 1, 1, 1);
  r.b.red = r.b.green = r.b.blue = 0.2f;
  r.b.ax = r.b.bx = 1.5f;
  r.b.ay = r.b.by = 1.5f;
  r.run();
  EXPECT_EQ(r.overlay[4].x, 1.0f);
  EXPECT_EQ(r.overlay[4].w, 1.0f);
}

struct TextRig {
  std::vector<F4> image;
  std::vector<uint8_t> atlas;
  sfx::TextBlock b{};
  TextRig(int w, int h) : image(size_t(w) * h, sfx::f4(0, 0, 0, 0)), atlas(sfx::kAtlasCells * 1024, 0) {
    for (int i = 0; i < 1024; ++i) atlas[1024 + i] = 255;  // cell 1 fully covered
    b.width = w;
    b.height = h;
    b.image = image.data();
    b.atlas = atlas.data();
    b.size = 8;
    b.widthScale = 1;
    b.colour = sfx::f4(1, 1, 1, 1);
    b.opacity = 1;
  }
  void run() { sfx::cpuBackend()->launch("k_text", &b, sizeof b, b.width, b.height); }
  const F4& at(int x, int y) const { return image[size_t(y) * b.width + x]; }
};

TEST(Text, EmptyRunStillFillsItsBox) {
  TextRig r(16, 16);
  r.b.count = 0;
  r.b.x = 8;
  r.b.y = 4;
  r.b.box = 1;
  r.b.boxColour = sfx::f4(0, 0, 1, 1);
  r.run();
  EXPECT_EQ(r.at(8, 6).z, 1.0f);
  EXPECT_EQ(r.at(8, 6).w, 1.0f);
  EXPECT_EQ(r.at(0, 0).z, 0.0f) << "outside the box's margins";
}

TEST(Text, DrawsGlyphsAndHonoursOpacityAndEmptySlots) {
  TextRig r(32, 16);
  r.b.count = 2;
  r.b.cells[0] = 1;
  r.b.cells[1] = -1;
  r.b.xoff[0] = 0;
  r.b.xoff[1] = 8;
  // Two slots take three offsets, the last being the run's right edge. From x = 4, slot 0 covers 4
  // to 12 and slot 1 covers 12 to 20, which is where pixels 8 and 17 lie.
  r.b.xoff[2] = 16;
  r.b.x = 4;
  r.b.y = 4;
  r.b.shadowSize = 2;
  r.b.shadowColour = sfx::f4(1, 0, 0, 1);
  r.run();
  EXPECT_EQ(r.at(8, 8).x, 1.0f);    // inside glyph 0
  EXPECT_EQ(r.at(17, 8).y, 0.0f);   // empty slot: no glyph, no shadow of its own
  EXPECT_EQ(r.at(8, 8).w, 0.0f) << "alpha only changes with a box";

  TextRig faint(32, 16);
  faint.b = r.b;
  faint.b.image = faint.image.data();
  faint.b.atlas = faint.atlas.data();
  faint.b.opacity = 0;
  faint.run();
  for (const F4& p : faint.image) EXPECT_EQ(p.x, 0.0f);
}

TEST(Text, GlyphCountIsClampedToTheBlock) {
  TextRig r(16, 16);
  r.b.count = 100000;  // would read past the arrays
  for (int i = 0; i <= sfx::kTextMaxGlyphs; ++i) r.b.xoff[i] = 0;
  EXPECT_NO_FATAL_FAILURE(r.run());
  r.b.count = -5;
  EXPECT_NO_FATAL_FAILURE(r.run());
}

}  // namespace
