// TIMESLIP's kernels launched by name on the CPU backend with hand-filled blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/backend.h"
#include "engine/pixel.h"
#include "looks/timeslip/timeslip_kernels.h"

namespace {

// A packed frame of one colour.
std::vector<uint32_t> flat(int w, int h, sfx::F4 c) {
  // Both factors are widened before the multiply, so a large frame is not limited by the range of
  // int. The colour is packed once and repeated.
  return std::vector<uint32_t>(static_cast<size_t>(w) * static_cast<size_t>(h), sfx::packPixel(c));
}

// Packing rounds each colour channel to a step of 1/1023, so 0.2 comes back as 205/1023, about
// 0.2004. Expected values must start from this rounded colour, because the raw one would miss a
// tolerance of 1e-6.
sfx::F4 unpacked(sfx::F4 c) { return sfx::unpackPixel(sfx::packPixel(c)); }

// Block can be any kernel block with width and height members, which also set the launch size. The
// block travels as an untyped pointer and a byte count, so the compiler cannot check that the name
// and the block type belong together.
template <class Block>
void run(const char* name, const Block& b) {
  sfx::cpuBackend()->launch(name, &b, sizeof b, b.width, b.height);
}

// A tolerance of 0 asks for exact equality. The checks are non-fatal, so one failure still reports
// the other channels.
void expectNear(sfx::F4 got, sfx::F4 want, float tol, const char* what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
  EXPECT_NEAR(got.w, want.w, tol) << what;
}

TEST(TimeslipKernels, EchoBlends) {
  const int W = 3, H = 2;
  const sfx::F4 c = sfx::f4(0.2f, 0.4f, 0.6f, 1.0f);
  const sfx::F4 u = unpacked(c);
  const std::vector<uint32_t> frame = flat(W, H, c);
  const std::vector<uint32_t> black = flat(W, H, sfx::f4(0.0f, 0.0f, 0.0f, 1.0f));
  std::vector<sfx::F4> out(static_cast<size_t>(W) * H);
  // weightOfOlder and olderBlack apply to frames 1 and up; frame 0 keeps weight 1 and the colour
  // c.
  struct Case {
    const char* what;
    int blend, count;
    float weightOfOlder;
    bool olderBlack;
    sfx::F4 want;
  };
  // Expected values build on u, the rounded input. Add takes half of each older frame, so two
  // equal frames give u + 0.5u = 1.5u. Under darken a weight below 1 lifts the older frame towards
  // white: for red, 1 - 0.5 x (1 - 0.2004) is about 0.6, so the minimum stays at 0.2004.
  const Case cases[] = {
      {"average of four identical frames", 0, 4, 1.0f, false, u},
      {"add of two identical frames", 4, 2, 1.0f, false, sfx::f4(1.5f * u.x, 1.5f * u.y, 1.5f * u.z, 1.0f)},
      {"lighten with weight 0 keeps frame 0", 1, 5, 0.0f, false, u},
      {"darken under black", 3, 2, 1.0f, true, sfx::f4(0.0f, 0.0f, 0.0f, 1.0f)},
      {"screen of one frame", 2, 1, 1.0f, false, u},
      {"screen of two", 2, 2, 1.0f, false,
       sfx::f4(1 - (1 - u.x) * (1 - u.x), 1 - (1 - u.y) * (1 - u.y), 1 - (1 - u.z) * (1 - u.z), 1.0f)},
      {"average with black", 0, 2, 1.0f, true, sfx::f4(u.x / 2, u.y / 2, u.z / 2, 1.0f)},
      {"darken by a half-weighted copy", 3, 2, 0.5f, false,
       sfx::f4(std::min(u.x, 1 - 0.5f * (1 - u.x)), std::min(u.y, 1 - 0.5f * (1 - u.y)),
               std::min(u.z, 1 - 0.5f * (1 - u.z)), 1.0f)},
  };
  for (const Case& k : cases) {
    // A fresh zeroed block for each case keeps frame pointers and weights of a longer case, such
    // as the one with five frames, out of the next.
    sfx::EchoBlock b{};
    b.width = W;
    b.height = H;
    b.count = k.count;
    b.blend = k.blend;
    for (int i = 0; i < k.count; ++i) {
      b.frames[i] = (i > 0 && k.olderBlack) ? black.data() : frame.data();
      b.weights[i] = i == 0 ? 1.0f : k.weightOfOlder;
    }
    b.out = out.data();
    run("k_echo", b);
    // Index 4 on a frame 3 wide is column 1 of row 1, so the second row has to be addressed
    // correctly as well.
    expectNear(out[4], k.want, 1e-6f, k.what);
  }
}

TEST(TimeslipKernels, EchoTintsOnlyWhatMovedAndSplitKeepsRed) {
  const int W = 2, H = 1;
  const std::vector<uint32_t> now = flat(W, H, sfx::f4(0.5f, 0.5f, 0.5f, 1.0f));
  const std::vector<uint32_t> moved = flat(W, H, sfx::f4(1.0f, 1.0f, 1.0f, 1.0f));
  std::vector<sfx::F4> out(2);
  sfx::EchoBlock b{};
  b.width = W;
  b.height = H;
  b.count = 2;
  b.frames[0] = now.data();
  b.weights[0] = b.weights[1] = 1.0f;
  // Tints lie three floats to a frame, so index 3 is the red of frame 1. Its green and blue stay 0
  // from the zeroed block.
  b.tints[3] = 1.0f;  // the older frame tinted pure red
  b.colourMode = 2;
  b.keepStill = 1;
  b.blend = 1;
  b.out = out.data();
  // A still older frame keeps its colour under keepStill.
  b.frames[1] = now.data();
  run("k_echo", b);
  // 0.5 x 1023 is 511.5, which has no code of its own, so the expected grey is taken from the
  // round trip.
  const float half = unpacked(sfx::f4(0.5f, 0, 0, 0)).x;
  expectNear(out[0], sfx::f4(half, half, half, 1.0f), 1e-6f, "still");
  // A changed one becomes its luminance in the tint colour, times 1.35.
  b.frames[1] = moved.data();
  run("k_echo", b);
  // White has luminance 1, so the tinted echo is (1.35, 0, 0). Lighten (blend 1) takes the larger
  // value per channel against the grey of frame 0, giving 1.35, half, half; the result may exceed
  // 1.
  expectNear(out[0], sfx::f4(1.35f, half, half, 1.0f), 1e-5f, "moved");
  // RGB split: red from frame 0 whatever the blend gives.
  b.colourMode = 4;
  run("k_echo", b);
  // Green and blue are 1 because lighten picks the untinted white frame. Red would be 1 too if it
  // came from the blend.
  expectNear(out[0], sfx::f4(half, 1.0f, 1.0f, 1.0f), 1e-6f, "split");
}

TEST(TimeslipKernels, MotionStyles) {
  const int W = 1, H = 1;
  const std::vector<uint32_t> a = flat(W, H, sfx::f4(0.6f, 0.6f, 0.6f, 1.0f));
  // A copy has its own storage, so the still case compares equal contents in two separate buffers.
  const std::vector<uint32_t> same = a;
  std::vector<sfx::F4> out(1);
  sfx::MotionBlock b{};
  b.width = W;
  b.height = H;
  b.current = a.data();
  b.old = same.data();
  b.gain = 3.0f;
  b.dark = 0.5f;
  b.out = out.data();
  b.style = 0;
  run("k_motion", b);
  expectNear(out[0], sfx::f4(0.5f, 0.5f, 0.5f, 1.0f), 0.0f, "emboss of a still picture");
  const std::vector<uint32_t> darker = flat(W, H, sfx::f4(0.4f, 0.5f, 0.6f, 1.0f));
  b.old = darker.data();
  run("k_motion", b);
  const sfx::F4 ca = unpacked(sfx::f4(0.6f, 0.6f, 0.6f, 1.0f)), cd = unpacked(sfx::f4(0.4f, 0.5f, 0.6f, 1.0f));
  // Emboss is 0.5 plus half the gain times the difference: roughly 0.5 + 1.5 x 0.2 = 0.8 in red,
  // 0.65 in green and 0.5 in blue, where nothing changed.
  expectNear(out[0],
             sfx::f4(0.5f + 1.5f * (ca.x - cd.x), 0.5f + 1.5f * (ca.y - cd.y), 0.5f + 1.5f * (ca.z - cd.z), 1.0f),
             1e-6f, "emboss of a change");
  b.old = same.data();
  b.style = 1;
  run("k_motion", b);
  const float c = unpacked(sfx::f4(0.6f, 0, 0, 0)).x;
  // With no movement only the dimmed picture is left, scaled by 1 - dark: about 0.6 x 0.5 = 0.3.
  // That is also why dark = 1 gives pure black further down.
  expectNear(out[0], sfx::f4(c * 0.5f, c * 0.5f, c * 0.5f, 1.0f), 1e-6f, "glow of a still picture");
  b.style = 2;
  run("k_motion", b);
  expectNear(out[0], sfx::f4(c * 0.5f, c * 0.5f, c * 0.5f, 1.0f), 1e-6f, "coloured motion dims still areas");
  b.style = 3;
  b.dark = 1.0f;
  run("k_motion", b);
  expectNear(out[0], sfx::f4(0, 0, 0, 1.0f), 0.0f, "motion on black of a still picture");
}

TEST(TimeslipKernels, HeatRamp) {
  // Motion on black with Heat: q = gain for a full change (largest difference 1).
  const std::vector<uint32_t> white = flat(1, 1, sfx::f4(1, 1, 1, 1));
  const std::vector<uint32_t> black = flat(1, 1, sfx::f4(0, 0, 0, 1));
  std::vector<sfx::F4> out(1);
  sfx::MotionBlock b{};
  b.width = b.height = 1;
  b.current = white.data();
  b.old = black.data();
  b.style = 3;
  b.dark = 1.0f;
  b.colourMode = 2;
  b.out = out.data();
  struct Case {
    float q;
    sfx::F4 want;
  };
  // The inputs cover both ends of the ramp and two points inside it. A q of 7 must give the same
  // colour as 1, so the ramp is held at its end.
  for (const Case& k : {Case{0.25f, sfx::f4(0.35f, 0.0f, 0.55f, 1)}, Case{0.6f, sfx::f4(0.97f, 0.32f, 0.06f, 1)},
                        Case{0.0f, sfx::f4(0, 0, 0, 1)}, Case{1.0f, sfx::f4(1, 1, 0.85f, 1)},
                        Case{7.0f, sfx::f4(1, 1, 0.85f, 1)}}) {
    b.gain = k.q;
    run("k_motion", b);
    expectNear(out[0], k.want, 1e-5f, "heat");
  }
  // Single colour: the colour times q; dimming below 1 adds half the dimmed picture.
  b.colourMode = 1;
  b.colourR = 1.0f;
  b.colourG = 0.5f;
  b.colourB = 0.0f;
  b.gain = 0.5f;
  b.dark = 0.0f;
  run("k_motion", b);
  // Red is 1 x 0.5 from the colour plus 0.5 from the undimmed white picture, green 0.5 x 0.5 + 0.5
  // = 0.75, and blue only the picture's 0.5.
  expectNear(out[0], sfx::f4(0.5f + 0.5f, 0.25f + 0.5f, 0.5f, 1), 1e-6f, "single colour");
}

TEST(TimeslipKernels, FinishNeutralLeavesPixelsAndGradesOtherwise) {
  const int W = 4, H = 3;
  std::vector<sfx::F4> img(static_cast<size_t>(W) * H);
  for (size_t i = 0; i < img.size(); ++i)
    img[i] = sfx::f4(0.1f * static_cast<float>(i % 7), 0.3f, 1.7f, 0.25f * static_cast<float>(i % 4));
  // k_finish works in place, so the input must be copied before the first run. Blue at 1.7 and the
  // varying alpha would reveal clamping or a changed alpha.
  const std::vector<sfx::F4> before = img;
  sfx::FinishBlock b{};
  b.width = W;
  b.height = H;
  b.image = img.data();
  b.gain = 1.0f;
  b.contrast = 1.0f;
  b.saturation = 1.0f;
  b.frame = 9;
  run("k_finish", b);
  for (size_t i = 0; i < img.size(); ++i) expectNear(img[i], before[i], 1e-6f, "neutral");
  // Saturation 0 greys to the luminance; alpha stays.
  b.saturation = 0.0f;
  run("k_finish", b);
  const sfx::F4 p = before[5];
  const float l = 0.2126f * p.x + 0.7152f * p.y + 0.0722f * p.z;
  // Pixel 5 is (0.5, 0.3, 1.7) with alpha 0.25, so its luminance is about 0.106 + 0.215 + 0.123 =
  // 0.444. It can be worked out from the copy because the neutral run left the image as it was.
  expectNear(img[5], sfx::f4(l, l, l, p.w), 1e-6f, "grey");
  // Vignette darkens the corners and leaves the centre.
  std::vector<sfx::F4> one(static_cast<size_t>(W) * H, sfx::f4(0.5f, 0.5f, 0.5f, 1.0f));
  b.image = one.data();
  b.saturation = 1.0f;
  b.vignette = 1.0f;
  run("k_finish", b);
  // Positions run from -1 to 1 on both axes, so a corner has squared radius 2 and ends at 0.5 x (1
  // - 1.2) = -0.1. The negative value is kept.
  EXPECT_NEAR(one[0].x, 0.5f * (1.0f - 2.0f * 0.6f), 1e-6f);
  // A width of 4 has no middle column. Column 2 lies at 2 x 2/3 - 1 = 1/3 and row 1 at 0, so the
  // squared radius is 1/9 and the result about 0.467.
  EXPECT_NEAR(one[static_cast<size_t>(1) * W + 2].x, 0.5f * (1.0f - (1.0f / 9.0f) * 0.6f), 1e-6f);
}

TEST(TimeslipKernels, GrainIsAFixedPatternPerFrame) {
  const int W = 16, H = 4;
  // Each call builds a new grey image, since a second run on the same one would add grain to
  // grain.
  auto grained = [&](int frame) {
    std::vector<sfx::F4> img(static_cast<size_t>(W) * H, sfx::f4(0.5f, 0.5f, 0.5f, 1.0f));
    sfx::FinishBlock b{};
    b.width = W;
    b.height = H;
    b.image = img.data();
    b.gain = b.contrast = b.saturation = 1.0f;
    b.grain = 1.0f;
    b.frame = frame;
    run("k_finish", b);
    return img;
  };
  const auto a = grained(3), again = grained(3), other = grained(4);
  bool differs = false;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, again[i].x);
    EXPECT_EQ(a[i].x, a[i].z) << "the same on every channel";
    // At full strength on mid grey the grain moves a value by at most 0.125 either way; the extra
    // 1e-6 covers float rounding.
    EXPECT_LE(std::abs(a[i].x - 0.5f), 0.125f + 1e-6f);
    // One differing pixel is enough, as two patterns may agree in places.
    differs = differs || a[i].x != other[i].x;
  }
  EXPECT_TRUE(differs) << "a new pattern every frame";
}

TEST(TimeslipKernels, ContactCellsAt1920) {
  // 2 by 2 cells with a gutter of 10 on 1920 by 1080: cells of 945 by 525.
  const int W = 1920, H = 1080;
  // Each pixel carries its origin: red is 100 times the frame number, green half its column, blue
  // half its row. Halving is needed because a channel holds 10 bits: column 1919 becomes 959,
  // while 1919 itself would spill into the next channel.
  std::vector<std::vector<uint32_t>> frames;
  for (int i = 0; i < 4; ++i) {
    std::vector<uint32_t> f(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        f[static_cast<size_t>(y) * W + x] = static_cast<uint32_t>(i * 100) | (static_cast<uint32_t>(x / 2) << 10) |
                                            (static_cast<uint32_t>(y / 2) << 20) | (3u << 30);
    frames.push_back(std::move(f));
  }
  std::vector<sfx::F4> out(static_cast<size_t>(W) * H);
  sfx::ContactBlock b{};
  b.width = W;
  b.height = H;
  for (int i = 0; i < 4; ++i) b.frames[i] = frames[static_cast<size_t>(i)].data();
  b.cols = b.rows = 2;
  b.gap = 10.0f;
  // Two cells need three gaps, one on each side and one between, so 30 pixels come off each
  // dimension.
  b.cellW = (1920.0f - 30.0f) / 2.0f;
  b.cellH = (1080.0f - 30.0f) / 2.0f;
  EXPECT_EQ(b.cellW, 945.0f);
  EXPECT_EQ(b.cellH, 525.0f);
  b.out = out.data();
  run("k_contact", b);
  const auto at = [&](int x, int y) { return out[static_cast<size_t>(y) * W + x]; };
  expectNear(at(10, 10), sfx::unpackPixel(frames[0][0]), 0.0f, "top left corner of the first frame");
  expectNear(at(5, 5), sfx::f4(0.03f, 0.03f, 0.03f, 1.0f), 0.0f, "outer margin");
  // The first cell covers columns 10 to 954 and the second starts at 10 + 945 + 10 = 965, so
  // column 960 is in the gutter.
  expectNear(at(960, 300), sfx::f4(0.03f, 0.03f, 0.03f, 1.0f), 0.0f, "gutter between columns");
  EXPECT_NEAR(at(10 + 955, 10).x * 1023.0f, 100.0f, 1e-3f) << "second cell";
  EXPECT_NEAR(at(10 + 955, 10 + 535).x * 1023.0f, 300.0f, 1e-3f) << "last cell";
  // The middle of the first cell shows the middle of its frame (rows are coded by half).
  const sfx::F4 mid = at(10 + 472, 10 + 262);
  // Column 472 of a cell's 0 to 944 is its exact middle and maps to 959.5 in the frame, between
  // codes 479 and 480. Likewise row 262 maps to 539.5, between codes 269 and 270. The tolerance of
  // 1 accepts either neighbour or a mix.
  EXPECT_NEAR(mid.y * 1023.0f, 479.5f, 1.0f);
  EXPECT_NEAR(mid.z * 1023.0f, 269.5f, 1.0f);
}

TEST(TimeslipKernels, ContactSheetPastItsLastColumnAndRowIsBackground) {
  // 2 by 2 cells of 10 by 5 with 2 pixel gaps end at x 26 and y 16 on a 40 by 24 frame; every
  // slot has a white frame, so only the background can be dark.
  const int W = 40, H = 24;
  const std::vector<uint32_t> f = flat(W, H, sfx::f4(1, 1, 1, 1));
  std::vector<sfx::F4> out(static_cast<size_t>(W) * H);
  sfx::ContactBlock b{};
  b.width = W;
  b.height = H;
  // Eight slots are filled though the sheet has four cells. A position past the last column that
  // was taken for a further cell would then show white instead of passing by way of a null frame.
  for (int i = 0; i < 8; ++i) b.frames[i] = f.data();
  b.cols = b.rows = 2;
  b.gap = 2.0f;
  b.cellW = 10.0f;
  b.cellH = 5.0f;
  b.out = out.data();
  run("k_contact", b);
  const auto at = [&](int x, int y) { return out[static_cast<size_t>(y) * W + x]; };
  // Columns start at 2 and 14, rows at 2 and 9, so (15, 10) lies just inside the fourth cell.
  EXPECT_EQ(at(15, 10).x, 1.0f) << "inside the last cell";
  EXPECT_EQ(at(30, 3).x, 0.03f) << "right of the last column";
  EXPECT_EQ(at(3, 17).x, 0.03f) << "below the last row";
  EXPECT_EQ(at(30, 17).x, 0.03f) << "past both";
}

TEST(TimeslipKernels, BadBlocksReadNothingOutside) {
  // Null frames, counts and slots out of range and degenerate sizes give defined pixels.
  const int W = 3, H = 2;
  const std::vector<uint32_t> f = flat(W, H, sfx::f4(1, 1, 1, 1));
  // No expected value is -1, so a pixel the first kernel skips is noticed. The later launches
  // reuse this buffer.
  std::vector<sfx::F4> out(static_cast<size_t>(W) * H, sfx::f4(-1, -1, -1, -1));
  sfx::SlitBlock s{};
  s.width = W;
  s.height = H;
  s.count = 500;
  s.frames[0] = f.data();
  s.shape = -4;
  s.mirrors = 3;
  s.out = out.data();
  run("k_slit", s);
  // The top row shows frame 0, the one slot that is set. Pixel 5, in the bottom row, reaches a
  // later slot, which is null.
  EXPECT_EQ(out[0].w, 1.0f);
  EXPECT_EQ(out[5].w, 0.0f) << "a null frame reads as transparent black";
  const std::vector<int32_t> map(1, 999);
  sfx::BlocksBlock bl{};
  bl.width = W;
  bl.height = H;
  bl.frames[0] = f.data();
  bl.tileMap = map.data();
  bl.cols = bl.rows = 1;
  bl.tileW = 0.0f;
  bl.tileH = 1e-30f;
  bl.out = out.data();
  run("k_blocks", bl);
  // The map sends the single tile to slot 999. Alpha 0 also proves the pixel was rewritten, since
  // the slit run left 1 here.
  EXPECT_EQ(out[0].w, 0.0f);
  sfx::ContactBlock c{};
  c.width = W;
  c.height = H;
  c.cols = c.rows = 8;
  c.gap = -1.0f;
  c.cellW = 1.0f;
  c.cellH = 1e-38f;
  c.out = out.data();
  run("k_contact", c);
  // All frame pointers are null here, and pixel 3, the start of the second row, still gets the
  // background grey.
  EXPECT_EQ(out[3].x, 0.03f);
  sfx::StripBlock st{};
  st.width = W;
  st.height = H;
  st.count = 0;
  st.speed = 0.0f;
  st.slitPos = 1e30f;
  st.slitWidth = 1.0f;
  st.frames[0] = f.data();
  st.out = out.data();
  run("k_strip", st);
  // White can only come from frame 0, so it is read even with a count of 0, and the slit position
  // of 1e30 still ends up on a pixel of the frame.
  EXPECT_EQ(out[2].x, 1.0f);
}

}  // namespace
