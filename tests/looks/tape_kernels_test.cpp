// TAPE's kernels on small fixtures through the CPU registry: the sensor, colour bandwidth, tape
// wear, the codec pair, the monitor, the glow and the battery icon.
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

// Hands a kernel its block by value, so the launch size comes from the block's own width and
// height and the caller's block keeps its settings for the next run. The pointers inside are
// copied as they are, so the vectors they refer to must still be in place when this is called.
template <class Block>
void run(const char* name, Block b) {
  sfx::cpuBackend()->launch(name, &b, sizeof b, b.width, b.height);
}

// Fills an image row by row, so pixel (x, y) lies at y * w + x, the layout the rigs below index
// by. The cast to size_t comes before the multiplication, which keeps the product out of int.
std::vector<F4> image(int w, int h, F4 (*fn)(int, int)) {
  std::vector<F4> v(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v[static_cast<size_t>(y) * w + x] = fn(x, y);
  return v;
}

// Smooth detail in every channel, nothing flat.
F4 detail(int x, int y) {
  // With noise in 0..1, luma runs over 0.2..0.8 and each colour channel over -0.1..0.1. The three
  // channels use different seeds and scales, so a kernel that mixes up channels or axes gives a
  // visibly different result.
  return f4(0.2f + 0.6f * sfx::valueNoise2D(x / 3.0f, y / 2.0f, 7u), 0.2f * (sfx::valueNoise2D(x / 2.0f, y / 3.0f, 8u) - 0.5f),
            0.2f * (sfx::valueNoise2D(x / 4.0f, y / 2.0f, 9u) - 0.5f), 1.0f);
}

// Compares bytes, which is stricter than float equality: 0.0 and -0.0 count as different, and the
// alpha channel counts too.
bool same(const F4& a, const F4& b) { return std::memcmp(&a, &b, sizeof(F4)) == 0; }

// ---------------------------------------------------------------------------------------------
// k_fsense

struct SenseRig {
  // The source is twice the output in both directions, so one output pixel stands for 2 x 2 source
  // pixels.
  int srcW = 32, srcH = 24, w = 16, h = 12;
  std::vector<uint32_t> cur, prev;
  std::vector<F4> out;
  sfx::FsenseBlock b{};

  // Both frames are flat colours, and the output starts at -1 so that a pixel the kernel skips
  // can't pass for a result. The block receives raw pointers into these vectors: resizing one, or
  // copying the rig, leaves the block pointing at the old storage. The previous frame isn't passed
  // here; a test that wants it sets b.prev itself.
  SenseRig(F4 curColour, F4 prevColour) {
    cur.assign(static_cast<size_t>(srcW) * srcH, sfx::packPixel(curColour));
    prev.assign(cur.size(), sfx::packPixel(prevColour));
    out.assign(static_cast<size_t>(w) * h, f4(-1, -1, -1, -1));
    taperig::neutralSense(b, cur.data(), srcW, srcH, w, h, out.data());
  }
  void go() { run("k_fsense", b); }
  F4 at(int x, int y) const { return out[static_cast<size_t>(y) * w + x]; }
};

TEST(TapeSensor, NeutralSettingsGiveLumaAndColourDifference) {
  // The colour goes through packing and back first, so the expected values carry the same rounding
  // as the packed frame the kernel reads.
  const F4 c = sfx::unpackPixel(sfx::packPixel(f4(0.6f, 0.3f, 0.2f, 1)));
  SenseRig r(c, c);
  r.go();
  // The weights add up to 1, so a grey has no colour difference. For (0.6, 0.3, 0.2) luma is about
  // 0.378, Cb about (0.2 - 0.378) * 0.565 = -0.10 and Cr about (0.6 - 0.378) * 0.713 = 0.16.
  const float Y = 0.299f * c.x + 0.587f * c.y + 0.114f * c.z;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const F4 p = r.at(x, y);
      EXPECT_NEAR(p.x, Y, 1e-5f);
      EXPECT_NEAR(p.y, (c.z - Y) * 0.565f, 1e-5f);
      EXPECT_NEAR(p.z, (c.x - Y) * 0.713f, 1e-5f);
      EXPECT_EQ(p.w, 1.0f);
    }
}

TEST(TapeSensor, InterlaceReadsOddRowsFromThePreviousFrameWhenThereIsOne) {
  SenseRig r(f4(0.8f, 0.8f, 0.8f, 1), f4(0.2f, 0.2f, 0.2f, 1));
  r.b.interlace = 1;
  r.b.prev = r.prev.data();
  r.go();
  // Row 4 is even and shows the current frame's 0.8; row 5 is odd and shows the previous frame's
  // 0.2. The tolerance leaves room for the rounding of the packed pixels.
  EXPECT_NEAR(r.at(3, 4).x, 0.8f, 2e-3f);
  EXPECT_NEAR(r.at(3, 5).x, 0.2f, 2e-3f);
  r.b.prev = nullptr;  // no previous frame: every row reads the current one
  // Interlace is still on here, so this run covers the fallback for a null previous frame, not the
  // plain path.
  r.go();
  EXPECT_NEAR(r.at(3, 5).x, 0.8f, 2e-3f);
}

TEST(TapeSensor, GainsClipVignetteMonoAndLift) {
  // Exposure doubles, the knee compresses above it, the lift raises black.
  SenseRig r(f4(0.4f, 0.4f, 0.4f, 1), f4(0, 0, 0, 1));
  const float v = sfx::unpackPixel(sfx::packPixel(f4(0.4f, 0, 0, 1))).x;
  r.b.exposureGain = 2.0f;
  r.b.knee = 0.5f;
  r.b.blackLift = 0.1f;
  r.go();
  // Follows the order gain, knee, lift. With v near 0.4 the gain gives 0.8, which is 0.3 above the
  // knee; the curve brings that to about 0.725, and the lift makes it 0.9 * 0.725 + 0.1, about
  // 0.753.
  const float clipped = 0.5f + 0.5f * (1.0f - std::exp(-(2.0f * v - 0.5f) / 0.501f));
  EXPECT_NEAR(r.at(8, 6).x, 0.9f * clipped + 0.1f, 1e-5f);

  // Red white balance and saturation make colour; mono takes it away.
  SenseRig m(f4(0.5f, 0.5f, 0.5f, 1), f4(0, 0, 0, 1));
  m.b.redGain = 1.2f;
  m.go();
  // Red rises from 0.5 to 0.6 and luma to about 0.53, so Cr should be near (0.6 - 0.53) * 0.713 =
  // 0.05, well over the bound.
  EXPECT_GT(m.at(2, 2).z, 0.02f);
  m.b.mono = 1.0f;
  m.go();
  EXPECT_EQ(m.at(2, 2).z, 0.0f);
  EXPECT_EQ(m.at(2, 2).y, 0.0f);
  // Chroma noise still colours a monochrome picture, in blotches around no colour at all.
  SenseRig n(f4(0.5f, 0.5f, 0.5f, 1), f4(0, 0, 0, 1));
  // A larger output gives 6144 samples, enough for the averages below to settle. Assigning the
  // vector may move its storage, so width, height and dst in the block have to be set again before
  // the launch.
  n.w = 96;
  n.h = 64;
  n.out.assign(static_cast<size_t>(n.w) * n.h, f4(0, 0, 0, 0));
  n.b.width = n.w;
  n.b.height = n.h;
  n.b.dst = n.out.data();
  n.b.mono = 1.0f;
  n.b.chromaNoise = 1.0f;
  n.b.seed = 5;
  n.go();
  // Means near zero would also come out if no noise were added at all, so the mean absolute value
  // of Cb has to show that there is some.
  double cb = 0, cr = 0, spread = 0;
  for (const F4& p : n.out) {
    cb += p.y;
    cr += p.z;
    spread += std::fabs(p.y);
  }
  const double count = static_cast<double>(n.out.size());
  EXPECT_NEAR(cb / count, 0.0, 0.006);
  EXPECT_NEAR(cr / count, 0.0, 0.006);
  EXPECT_GT(spread / count, 0.005);
  // Without a frame the sensor writes opaque black.
  n.b.src = nullptr;
  // The output still holds the noise picture from the run before, so black here proves that the
  // kernel wrote the pixel instead of returning early.
  n.go();
  EXPECT_TRUE(same(n.at(3, 3), f4(0, 0, 0, 1)));

  // The vignette darkens the corner (pixel corner (0, 0): nx = ny = -1) and not the middle.
  SenseRig g(f4(0.5f, 0.5f, 0.5f, 1), f4(0, 0, 0, 1));
  g.b.vignette = 1.0f;
  g.go();
  const float mid = sfx::unpackPixel(sfx::packPixel(f4(0.5f, 0.5f, 0.5f, 1))).x;
  // At full strength the corner falls to zero. Pixel (8, 6) of the 16 x 12 output sits at nx = ny
  // = 0, where the vignette has no effect, so the packed grey comes through unchanged.
  EXPECT_NEAR(g.at(0, 0).x, 0.0f, 1e-5f);
  EXPECT_NEAR(g.at(8, 6).x, mid, 1e-5f);
}

TEST(TapeSensor, LumaNoiseFollowsTheSeedOnly) {
  SenseRig a(f4(0.3f, 0.3f, 0.3f, 1), f4(0, 0, 0, 1));
  a.b.noise = 1.0f;
  a.b.seed = 73;
  a.go();
  // A copy is needed because the next run writes into the same output vector. The same seed must
  // repeat the picture byte for byte, and another seed must change it.
  const std::vector<F4> first = a.out;
  a.go();
  EXPECT_EQ(std::memcmp(first.data(), a.out.data(), first.size() * sizeof(F4)), 0);
  a.b.seed = 80;
  a.go();
  EXPECT_NE(std::memcmp(first.data(), a.out.data(), first.size() * sizeof(F4)), 0);
}

TEST(TapeSensor, ChromaticAberrationPushesRedOutAndBlueIn) {
  // A frame whose red and blue ramp across: at the right edge red reads further right (more),
  // blue further left (less) than the plain footprint.
  SenseRig r(f4(0, 0, 0, 1), f4(0, 0, 0, 1));
  for (int y = 0; y < r.srcH; ++y)
    for (int x = 0; x < r.srcW; ++x) {
      // The ramp runs from 0 in column 0 to 1 in column 31. Writing into the existing vector keeps
      // the block's source pointer valid.
      const float u = x / 31.0f;
      r.cur[static_cast<size_t>(y) * r.srcW + x] = sfx::packPixel(f4(u, 0.5f, u, 1));
    }
  r.go();
  // Column 14 of 16 is far enough from the middle for the push to show. The plain result from the
  // same place is the reference, so only the difference made by the aberration is judged.
  const F4 plain = r.at(14, 6);
  r.b.chromAb = 3.0f;
  r.go();
  const F4 pushed = r.at(14, 6);
  // Cr carries red, Cb blue; luma is shared.
  EXPECT_GT(pushed.z, plain.z + 1e-3f);
  EXPECT_LT(pushed.y, plain.y - 1e-3f);
}

TEST(TapeSensor, BloomBrightensAroundHighlights) {
  // Luma 0.85 is 0.1 over the bloom threshold 0.75: every channel gains that much.
  SenseRig r(f4(0.85f, 0.85f, 0.85f, 1), f4(0, 0, 0, 1));
  r.go();
  // The expected value is built from the measured one, about 0.85, so packing errors cancel: 0.85
  // + 0.10 = 0.95. In a flat frame the surroundings have the same excess as the pixel itself, so
  // the blur doesn't change the amount.
  const float before = r.at(5, 5).x;
  r.b.bloom = 1.0f;
  r.go();
  EXPECT_NEAR(r.at(5, 5).x, before + (before - 0.75f), 1e-5f);
}

// ---------------------------------------------------------------------------------------------
// k_fchroma

struct ImageRig {
  // The order of these members matters: src is built from w and h, and dst takes its size from
  // src. The -9 fill marks pixels that a kernel left unwritten.
  int w, h;
  std::vector<F4> src, dst;
  ImageRig(int w_, int h_, F4 (*fn)(int, int)) : w(w_), h(h_), src(image(w_, h_, fn)), dst(src.size(), f4(-9, -9, -9, -9)) {}
  F4 in(int x, int y) const { return src[static_cast<size_t>(y) * w + x]; }
  F4 out(int x, int y) const { return dst[static_cast<size_t>(y) * w + x]; }
};

// The block starts zeroed, which switches off each effect that a test doesn't set. It takes the
// rig by reference because the block keeps pointers into the rig's vectors.
sfx::FchromaBlock chromaBlock(ImageRig& r) {
  sfx::FchromaBlock b{};
  b.width = r.w;
  b.height = r.h;
  b.src = r.src.data();
  b.dst = r.dst.data();
  return b;
}

TEST(TapeChroma, AllOffCopiesExactly) {
  ImageRig r(20, 10, detail);
  run("k_fchroma", chromaBlock(r));
  for (size_t i = 0; i < r.src.size(); ++i) ASSERT_TRUE(same(r.src[i], r.dst[i])) << i;
}

TEST(TapeChroma, ColourShiftRoundsToWholePixels) {
  struct Case {
    float shift;
    // The expected moves are floor(shift + 0.5), so halves go up: 1.5 gives 2, but -1.5 gives -1,
    // where rounding away from zero would give -2.
    int moved;
  } cases[] = {{1.5f, 2}, {1.4f, 1}, {0.49f, 0}, {-1.5f, -1}, {3.0f, 3}};
  for (const Case& c : cases) {
    ImageRig r(20, 4, detail);
    sfx::FchromaBlock b = chromaBlock(r);
    b.shift = c.shift;
    run("k_fchroma", b);
    // The margin keeps the column that is read inside the image: x = 4 moved by 3 reads column 1,
    // and x = 15 moved by -1 reads column 16 of 20. Edge handling therefore plays no part.
    for (int x = 4; x < 16; ++x) {
      EXPECT_EQ(r.out(x, 1).y, r.in(x - c.moved, 1).y) << c.shift << " at " << x;
      EXPECT_EQ(r.out(x, 1).z, r.in(x - c.moved, 1).z) << c.shift << " at " << x;
      EXPECT_EQ(r.out(x, 1).x, r.in(x, 1).x) << "luma stays";
    }
  }
}

TEST(TapeChroma, RowPairsShareTheirColourAndSmearAverages) {
  ImageRig r(16, 8, detail);
  sfx::FchromaBlock b = chromaBlock(r);
  b.rowPairs = 1;
  b.chromaRadius = 2;
  run("k_fchroma", b);
  for (int y = 0; y < 8; y += 2)
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(r.out(x, y).y, r.out(x, y + 1).y);
      EXPECT_EQ(r.out(x, y).z, r.out(x, y + 1).z);
    }
  float cb = 0;
  // A radius of 2 covers columns 5 to 9, and the row pair adds rows 2 and 3, so the average is
  // over 5 * 2 = 10 samples.
  for (int k = -2; k <= 2; ++k) cb += r.in(7 + k, 2).y + r.in(7 + k, 3).y;
  EXPECT_NEAR(r.out(7, 2).y, cb / 10.0f, 1e-6f);
}

TEST(TapeChroma, LumaBlurAndSharpeningHalo) {
  // A step in luma: the blur softens it, sharpening overshoots on both sides.
  ImageRig r(20, 2, [](int x, int) { return f4(x < 10 ? 0.2f : 0.8f, 0, 0, 1); });
  sfx::FchromaBlock b = chromaBlock(r);
  b.lumaRadius = 1;
  run("k_fchroma", b);
  // Radius 1 averages three pixels: (0.2 + 0.2 + 0.8) / 3 = 0.4 on the dark side of the step and
  // (0.2 + 0.8 + 0.8) / 3 = 0.6 on the bright side.
  EXPECT_NEAR(r.out(9, 0).x, 0.4f, 1e-6f);
  EXPECT_NEAR(r.out(10, 0).x, 0.6f, 1e-6f);
  b.lumaRadius = 0;
  b.sharpen = 1.0f;
  run("k_fchroma", b);
  // Sharpening adds the difference from a local mean, here 0.5 on both sides of the step. The
  // results are -0.1 and 1.1, so this kernel must not clamp luma to 0..1. Column 4 lies in a flat
  // stretch and stays as it was.
  EXPECT_NEAR(r.out(9, 0).x, 0.2f + (0.2f - 0.5f), 1e-6f);
  EXPECT_NEAR(r.out(10, 0).x, 0.8f + (0.8f - 0.5f), 1e-6f);
  EXPECT_NEAR(r.out(4, 0).x, 0.2f, 1e-6f);
}

// ---------------------------------------------------------------------------------------------
// k_ftape

sfx::FtapeBlock tapeBlock(ImageRig& r) {
  // The kinds of damage are off while their fields are zero. The fixed seed makes the random parts
  // repeat from run to run, and the roll speed of 1 lets the tracking tests place the band through
  // time alone.
  sfx::FtapeBlock b{};
  b.width = r.w;
  b.height = r.h;
  b.src = r.src.data();
  b.dst = r.dst.data();
  b.seed = 73;
  b.rollSpeed = 1.0f;
  return b;
}

// The column offset row y was read with, found by matching the output against the source.
int rowShift(const ImageRig& r, int y) {
  // Tries shifts from the most negative up and returns the first that matches the whole row byte
  // for byte. A flat row would match at once with -w + 1, so the image must vary along x, as ramp
  // does. 9999 means that no pure shift explains the row, for example because noise was added.
  for (int s = -r.w + 1; s < r.w; ++s) {
    bool ok = true;
    for (int x = 0; x < r.w && ok; ++x) {
      // Reads past either end repeat the edge column, and the kernel has to do the same for a
      // shifted row to match.
      const int sx = std::min(std::max(x + s, 0), r.w - 1);
      ok = same(r.out(x, y), r.in(sx, y));
    }
    if (ok) return s;
  }
  return 9999;
}

// Luma climbs strictly with x, so a row matches one shift only. The colour is constant, with Cb
// positive and Cr negative, so a test can see either of them change sign.
F4 ramp(int x, int y) { return f4(0.1f + 0.01f * x + 0.001f * y, 0.05f, -0.05f, 1); }

TEST(TapeWear, AllOffCopiesExactly) {
  ImageRig r(24, 12, detail);
  run("k_ftape", tapeBlock(r));
  for (size_t i = 0; i < r.src.size(); ++i) ASSERT_TRUE(same(r.src[i], r.dst[i])) << i;
}

TEST(TapeWear, TornBandShiftsOnlyTheBottomRows) {
  ImageRig r(64, 240, ramp);
  sfx::FtapeBlock b = tapeBlock(r);
  b.bandRows = 8.0f;
  b.bandShift = 20.0f;
  run("k_ftape", b);
  // A shift of 0 needs the whole row to be byte-identical, so this also shows that no noise leaks
  // above the band, which covers rows 232 to 239.
  for (int y = 0; y < 232; ++y) ASSERT_EQ(rowShift(r, y), 0) << y;
  // Row 232 is the band's top: a = 0, shift 0.18..0.3 of 20 pixels, so 4 to 6 columns.
  const int top = rowShift(r, 232);
  EXPECT_GE(top, 4);
  EXPECT_LE(top, 6);
  // Lower rows are pulled further and get noise.
  EXPECT_EQ(rowShift(r, 239), 9999);
}

TEST(TapeWear, JitterMovesRowsByAtMostItsAmplitude) {
  ImageRig r(64, 32, ramp);
  sfx::FtapeBlock b = tapeBlock(r);
  b.jitter = 3.0f;
  run("k_ftape", b);
  int moved = 0;
  for (int y = 0; y < 32; ++y) {
    const int s = rowShift(r, y);
    // A row with added noise would return 9999 and fail here as well, so jitter may move pixels
    // but not change them. The count below keeps a kernel that moves nothing from passing.
    EXPECT_LE(std::abs(s), 3) << y;
    if (s != 0) ++moved;
  }
  EXPECT_GT(moved, 8);
}

TEST(TapeWear, TrackingBandRollsUpAndDrainsColourWithoutInvertingIt) {
  ImageRig r(64, 100, ramp);
  sfx::FtapeBlock b = tapeBlock(r);
  b.tracking = 2.0f;
  // Time 0: the band's centre lies at h + 20, its half-width 42: rows 79-99 are inside.
  b.time = 0.0f;
  run("k_ftape", b);
  // The band's upper edge is at 120 - 42 = 78, where its strength has dropped to nothing, so row
  // 78 still has to match exactly.
  for (int y = 0; y <= 78; ++y) ASSERT_TRUE(same(r.out(5, y), r.in(5, y))) << y;
  EXPECT_FALSE(same(r.out(5, 99), r.in(5, 99)));
  // Time 25: centre (h + 40) / 2 - 20 = 50. With heavy damage the band's noise passes 1 over
  // most rows: the colour is gone there, never turned round or amplified.
  b.time = 25.0f;
  b.tracking = 6.0f;
  run("k_ftape", b);
  for (int y = 0; y < 100; ++y) {
    const F4 o = r.out(10, y);
    EXPECT_GE(o.y, 0.0f) << y;
    // The source holds 0.05 and -0.05, so each result must lie between zero and its source value.
    // A fade factor below 0 would break the bound at zero, and one above 1 the outer bound.
    EXPECT_LE(o.y, 0.05f) << y;
    EXPECT_LE(o.z, 0.0f) << y;
    EXPECT_GE(o.z, -0.05f) << y;
  }
  EXPECT_EQ(r.out(10, 50).y, 0.0f);
  EXPECT_EQ(r.out(10, 50).z, 0.0f);
}

TEST(TapeWear, WobbleBendsRowsAlongTwoSineWaves) {
  ImageRig r(96, 120, ramp);
  sfx::FtapeBlock b = tapeBlock(r);
  b.wobble = 10.0f;
  b.time = 3.0f;
  run("k_ftape", b);
  for (int y = 0; y < 120; y += 7) {
    const float fy = static_cast<float>(y);
    // The second wave has half the amplitude of the first, so the shift stays within 15 of the 96
    // columns. Row 0 gives 10 * sin(2.7) + 5 * sin(6.9), about 4.27 + 2.89 = 7.17, which rounds to
    // 7. A positive shift reads from further right.
    const float shift = 10.0f * std::sin(0.031f * fy + 0.9f * 3.0f) + 5.0f * std::sin(0.11f * fy + 2.3f * 3.0f);
    EXPECT_EQ(rowShift(r, y), static_cast<int>(std::floor(shift + 0.5f))) << y;
  }
}

TEST(TapeWear, TheTrackingBandLiftsItsRows) {
  // Centre row 50 at time 25: the noise averages out over the row, the lift of 0.15 * 2 stays.
  ImageRig r(1024, 100, [](int, int) { return f4(0.3f, 0, 0, 1); });
  sfx::FtapeBlock b = tapeBlock(r);
  b.tracking = 2.0f;
  b.time = 25.0f;
  run("k_ftape", b);
  double mean = 0;
  for (int x = 0; x < 1024; ++x) mean += r.out(x, 50).x;
  // The flat 0.3 plus the lift of 0.3 gives 0.6. Averaging 1024 columns leaves little of the
  // noise, and the tolerance covers what remains.
  EXPECT_NEAR(mean / 1024.0, 0.3 + 0.3, 0.03);
}

TEST(TapeWear, DropoutsAreWhiteColourlessStreaks) {
  ImageRig r(240, 60, [](int, int) { return f4(0.3f, 0.1f, 0.1f, 1); });
  sfx::FtapeBlock b = tapeBlock(r);
  b.dropouts = 250.0f;  // every cell
  run("k_ftape", b);
  // The middle of each 24-pixel cell is the brightest and loses all colour.
  EXPECT_NEAR(r.out(12, 3).x, 0.3f + 0.9f * 0.7f, 1e-6f);
  EXPECT_EQ(r.out(12, 3).y, 0.0f);
  EXPECT_NEAR(r.out(0, 3).x, 0.3f, 1e-6f);
  EXPECT_GT(r.out(6, 3).x, 0.3f);
  EXPECT_LT(r.out(6, 3).x, r.out(12, 3).x);
}

TEST(TapeWear, StreaksAndWearOnlyBrightenOrShadeLuma) {
  ImageRig r(120, 40, [](int, int) { return f4(0.4f, 0.1f, -0.1f, 1); });
  sfx::FtapeBlock b = tapeBlock(r);
  b.streaks = 100.0f;
  run("k_ftape", b);
  int brighter = 0;
  for (int x = 0; x < 120; ++x) {
    // The source is flat, so any difference along the row comes from the streaks: they may add
    // luma but must leave colour exactly alone.
    EXPECT_GE(r.out(x, 7).x, 0.4f);
    EXPECT_EQ(r.out(x, 7).y, 0.1f);
    if (r.out(x, 7).x > 0.41f) ++brighter;
  }
  EXPECT_GT(brighter, 60);
  b.streaks = 0.0f;
  b.wear = 2.0f;
  run("k_ftape", b);
  float lo = 1, hi = 0;
  for (const F4& p : r.dst) {
    lo = std::min(lo, p.x);
    hi = std::max(hi, p.x);
  }
  EXPECT_LT(lo, 0.4f);
  EXPECT_GT(hi, 0.4f);
  // Wear works both ways around the source's 0.4, as the two checks above demand, and this limits
  // the distance between the darkest and brightest pixel at wear 2.
  EXPECT_LE(hi - lo, 0.16f + 1e-6f);
}

// ---------------------------------------------------------------------------------------------
// k_fdct / k_fidct

struct CodecRig {
  int w, h;
  std::vector<F4> src, coeffs, back;
  CodecRig(int w_, int h_, F4 (*fn)(int, int)) : w(w_), h(h_), src(image(w_, h_, fn)), coeffs(src.size()), back(src.size()) {}
  // Runs the forward transform from src into coeffs, then the inverse from coeffs into back,
  // overwriting whatever both held. Only the forward block gets the step, so the coefficients must
  // be stored already multiplied back to their real size, not as whole step counts.
  void go(float step) {
    sfx::FdctBlock d{};
    d.width = w;
    d.height = h;
    d.src = src.data();
    d.dst = coeffs.data();
    d.imgW = w;
    d.imgH = h;
    d.step = step;
    run("k_fdct", d);
    sfx::FidctBlock i{};
    i.width = w;
    i.height = h;
    i.src = coeffs.data();
    i.dst = back.data();
    i.imgW = w;
    i.imgH = h;
    run("k_fidct", i);
  }
};

TEST(TapeCodec, ATinyStepReproducesTheImage) {
  CodecRig r(24, 16, detail);
  // With so small a step the quantisation error almost vanishes, so what is left measures the
  // transform pair itself. Alpha isn't carried through: the coefficients hold 0 there and the
  // inverse writes 1.
  r.go(1e-5f);
  for (size_t i = 0; i < r.src.size(); ++i) {
    EXPECT_NEAR(r.back[i].x, r.src[i].x, 1e-5f) << i;
    EXPECT_NEAR(r.back[i].y, r.src[i].y, 1e-5f) << i;
    EXPECT_NEAR(r.back[i].z, r.src[i].z, 1e-5f) << i;
    EXPECT_EQ(r.coeffs[i].w, 0.0f);
    EXPECT_EQ(r.back[i].w, 1.0f);
  }
}

TEST(TapeCodec, AOnePixelChangeStaysInsideItsBlock) {
  CodecRig a(24, 16, detail), b(24, 16, detail);
  b.src[static_cast<size_t>(10) * 24 + 13].x += 0.5f;  // block (8..15, 8..15)
  a.go(1.0f);
  b.go(1.0f);
  int changedInside = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) {
      const size_t i = static_cast<size_t>(y) * 24 + x;
      const bool inside = x >= 8 && x < 16 && y >= 8;
      // Outside the block the bytes must agree, since a block may depend on nothing beyond its own
      // pixels. Inside, more than half of the 64 pixels have to differ, because a change to one
      // pixel spreads over the block's coefficients.
      if (!inside) ASSERT_TRUE(same(a.back[i], b.back[i])) << x << "," << y;
      else if (!same(a.back[i], b.back[i])) ++changedInside;
    }
  EXPECT_GT(changedInside, 32);
}

TEST(TapeCodec, APartBlockReadsItsLastRowAndColumnAgain) {
  // 12 x 12: the transform of the second blocks runs past the image and repeats its last row
  // and column, as a 16 x 16 image padded that way would.
  CodecRig cut(12, 12, detail);
  // Columns and rows 12 to 15 repeat number 11, which builds by hand the padding that the cut
  // image has to get from the kernel.
  CodecRig padded(16, 16, [](int x, int y) { return detail(std::min(x, 11), std::min(y, 11)); });
  cut.go(1.0f);
  padded.go(1.0f);
  // The cut image has room only for coefficients inside its own 12 x 12 area, so only those are
  // compared. The two buffers have different row lengths, 12 and 16, hence the two index formulas.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      ASSERT_TRUE(same(cut.coeffs[static_cast<size_t>(y) * 12 + x], padded.coeffs[static_cast<size_t>(y) * 16 + x]))
          << x << "," << y;
}

TEST(TapeCodec, FlatBlocksKeepOnlyTheirQuantisedMean) {
  // Luma 0.5 with no colour comes back unchanged at any step.
  for (float step : {0.05f, 1.0f, 6.0f}) {
    CodecRig r(8, 8, [](int, int) { return f4(0.5f, 0, 0, 1); });
    r.go(step);
    // Luma is centred on 0.5 before the transform, so this block's coefficients are zero and no
    // step can alter them. That is why exact equality is asked for.
    for (const F4& p : r.back) EXPECT_EQ(p.x, 0.5f) << step;
  }
  // Luma 0.6: DC (0.6 - 0.5) * 8 = 0.8 is 12.75 steps of 16/255, kept as 13; the rest is 0.
  CodecRig r(8, 8, [](int, int) { return f4(0.6f, 0, 0, 1); });
  r.go(1.0f);
  const float q = 16.0f / 255.0f;
  EXPECT_NEAR(r.coeffs[0].x, 13.0f * q, 1e-5f);
  for (size_t i = 1; i < r.coeffs.size(); ++i) EXPECT_NEAR(r.coeffs[i].x, 0.0f, 1e-6f) << i;
  // The inverse divides the mean coefficient by 8 again: 13 * 16 / 255 / 8 is about 0.102, so the
  // block comes back as about 0.602 instead of 0.6.
  for (const F4& p : r.back) EXPECT_NEAR(p.x, 0.5f + 13.0f * q / 8.0f, 1e-5f);
}

TEST(TapeCodec, EachCoefficientIsQuantisedByTheStandardTables) {
  // The luminance and chrominance tables of the baseline JPEG standard.
  const int luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  int chroma[64];
  // The chrominance table is 99 outside its upper left 4 x 4 corner, so only that corner is
  // written out and copied over the fill.
  for (int i = 0; i < 64; ++i) chroma[i] = 99;
  const int low[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) chroma[v * 8 + u] = low[v][u];
  // A block made from coefficients of 0.6 of each step: quantised, every one rounds to one step.
  const float step = 2.0f;
  CodecRig r(8, 8, [](int, int) { return f4(0, 0, 0, 1); });
  // The first luma coefficient is 0.6 * 16 / 255 * 2, about 0.075, against a step of about 0.125,
  // so it rounds up to one whole step. Cr is the negative of Cb, which checks that rounding treats
  // both signs alike.
  for (int i = 0; i < 64; ++i)
    r.coeffs[static_cast<size_t>(i)] = f4(0.6f * luma[i] / 255.0f * step, 0.6f * chroma[i] / 255.0f * step,
                                          -0.6f * chroma[i] / 255.0f * step, 0);
  sfx::FidctBlock ib{};
  ib.width = ib.imgW = 8;
  ib.height = ib.imgH = 8;
  ib.src = r.coeffs.data();
  // The inverse writes into src, turning the chosen coefficients into the picture that go() then
  // transforms. This must come before go(), which overwrites coeffs. As the luma table isn't
  // symmetric (11 at index 1, 12 at index 8), swapped rows and columns would fail too.
  ib.dst = r.src.data();
  run("k_fidct", ib);
  r.go(step);
  for (int i = 0; i < 64; ++i) {
    EXPECT_NEAR(r.coeffs[static_cast<size_t>(i)].x, luma[i] / 255.0f * step, 1e-6f) << i;
    EXPECT_NEAR(r.coeffs[static_cast<size_t>(i)].y, chroma[i] / 255.0f * step, 1e-6f) << i;
    EXPECT_NEAR(r.coeffs[static_cast<size_t>(i)].z, -chroma[i] / 255.0f * step, 1e-6f) << i;
  }
}

TEST(TapeCodec, ColourIsQuantisedCoarserThanLuma) {
  CodecRig r(16, 16, detail);
  r.go(1.0f);
  double errL = 0, errC = 0;
  for (size_t i = 0; i < r.src.size(); ++i) {
    // Each error is divided by its channel's range, otherwise colour would look better merely
    // because its values are smaller. Cb stands in for both colour channels.
    errL += std::fabs(r.back[i].x - r.src[i].x) / 0.6;  // luma spans 0.6, colour 0.2
    errC += std::fabs(r.back[i].y - r.src[i].y) / 0.2;
  }
  EXPECT_GT(errC, errL);
}

// ---------------------------------------------------------------------------------------------
// k_fdisplay

using DisplayRig = taperig::Monitor;

// Alpha is compared exactly while the colours get a tolerance, as the monitor has to write opaque
// pixels whatever its settings.
void expectRgb(const F4& p, float r, float g, float b, float tol = 1e-5f) {
  EXPECT_NEAR(p.x, r, tol);
  EXPECT_NEAR(p.y, g, tol);
  EXPECT_NEAR(p.z, b, tol);
  EXPECT_EQ(p.w, 1.0f);
}

TEST(TapeMonitor, MonitorsAndNightColouring) {
  struct Case {
    const char* name;
    // The input is luma, Cb, Cr; the last three numbers are the RGB expected. In the red case, Cr
    // = 1 puts red above 1 and green below 0. Both are clamped first, and then the CRT gain makes
    // red 1.06, so the result isn't clamped again. The first case has monitor 0 with amount and
    // scanlines set, which must have no effect.
    F4 working;
    int monitor;
    float amount, scanlines, night;
    float r, g, b;
  } cases[] = {
      {"plain grey", f4(0.5f, 0, 0, 1), 0, 0.6f, 0.3f, 0, 0.5f, 0.5f, 0.5f},
      {"red clamps before the tube", f4(0.5f, 0, 1, 1), 1, 0, 0, 0, 1.06f, 0.0f, 0.5f},
      {"CRT warm gains", f4(0.5f, 0, 0, 1), 1, 0, 0, 0, 0.53f, 0.51f, 0.5f},
      {"LCD raises black", f4(0, 0, 0, 1), 2, 0, 0, 0, 0.06f, 0.06f, 0.07f},
      {"LCD on grey", f4(0.5f, 0, 0, 1), 2, 0, 0, 0, 0.485f, 0.485f, 0.52f},
      {"B&W monitor", f4(0.5f, 0, 0, 1), 3, 0, 0, 0, 0.5f, 0.5f, 0.515f},
      {"night on black", f4(0, 0, 0, 1), 0, 0, 0, 1, 0.03f, 0.075f, 0.065f},
      {"night on white", f4(1, 0, 0, 1), 0, 0, 0, 1, 0.94f, 1.0f, 0.97f},
      {"half night on black", f4(0, 0, 0, 1), 0, 0, 0, 0.5f, 0.015f, 0.0375f, 0.0325f},
      {"night mid tone", f4(0.3f, 0, 0, 1), 0, 0, 0, 1, 0.03f + 0.44f * (0.3375f / 0.55f),
       0.075f + 0.615f * (0.3375f / 0.55f), 0.065f + 0.525f * (0.3375f / 0.55f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayRig r(16, 16, 16, 16, c.working);
    r.b.monitor = c.monitor;
    r.b.amount = c.amount;
    r.b.scanlines = c.scanlines;
    r.b.night = c.night;
    r.go();
    // The picture is flat, so the centre pixel can stand for the colouring alone.
    expectRgb(r.at(8, 8), c.r, c.g, c.b);
  }
}

TEST(TapeMonitor, CurvatureScanlinesAndGridDarken) {
  DisplayRig r(32, 32, 8, 8, f4(0.5f, 0, 0, 1));
  r.b.monitor = 1;
  r.b.amount = 1.0f;
  r.go();
  EXPECT_LT(r.at(0, 0).x, r.at(16, 16).x - 0.05f);  // darker towards the corners
  r.b.amount = 0.0f;
  r.b.scanlines = 1.0f;
  r.go();
  // Working lines are 4 output rows tall: the row at a line's centre is darker than at its border.
  EXPECT_LT(r.at(16, 1).x, r.at(16, 3).x);
  // The centre of row 3 is 3.5 / 4 = 0.875 of the way through its line, and the cosine there
  // equals the one at 0.125. The darkening is 0.45 * 0.146, about 0.066, which leaves about 0.495
  // of 0.53. Row 1 is at 0.375, where the darkening is much stronger.
  EXPECT_NEAR(r.at(16, 3).x, 0.53f * (1.0f - 0.45f * (0.5f - 0.5f * std::cos(0.125f * 6.28318531f))), 1e-5f);

  DisplayRig l(32, 32, 8, 8, f4(0.5f, 0, 0, 1));
  l.b.monitor = 2;
  l.b.amount = 1.0f;
  l.go();
  int dark = 0;
  // Without the grid, grey 0.5 reads 0.485 on this monitor, so a value under 0.4 marks a grid
  // column. There must be some of them, but not the whole row.
  for (int x = 0; x < 32; ++x) dark += l.at(x, 9).x < 0.4f ? 1 : 0;
  EXPECT_GT(dark, 0);
  EXPECT_LT(dark, 32);
}

TEST(TapeMonitor, SideBarsAreOpaqueBlack) {
  DisplayRig r(64, 36, 8, 8, f4(0.7f, 0.1f, 0.1f, 1));
  // The active area covers columns 8 to 55. Night colouring and the LCD both raise black, so a bar
  // that went through either one would no longer be exactly black.
  r.b.xOff = 8.0f;
  r.b.activeW = 48.0f;
  r.b.night = 1.0f;
  r.b.monitor = 2;
  r.go();
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x) {
      const F4 p = r.at(x, y);
      if (x < 8 || x >= 56) {
        ASSERT_TRUE(same(p, f4(0, 0, 0, 1))) << x << "," << y;
      } else {
        ASSERT_GT(p.x, 0.05f) << x << "," << y;
      }
    }
}

TEST(TapeMonitor, NearestRepeatsWorkingLinesAndBilinearBlends) {
  const int sh = 240;
  DisplayRig r(4, 1080, 1, sh, f4(0, 0, 0, 1));
  // Each line has its own value, so two equal neighbours in the output come from the same working
  // line.
  for (int y = 0; y < sh; ++y) r.src[static_cast<size_t>(y)] = f4(static_cast<float>(y) / 1000.0f, 0, 0, 1);
  r.b.nearest = 1;
  r.go();
  std::vector<int> runs;
  int length = 1;
  for (int y = 1; y < 1080; ++y) {
    if (r.at(1, y).x == r.at(1, y - 1).x) ++length;
    else {
      runs.push_back(length);
      length = 1;
    }
  }
  // The loop stores a run only when the value changes, so the last one has to be added here. 1080
  // rows over 240 lines is 4.5 rows a line, hence runs of 4 or 5, and 240 runs show that no line
  // is lost.
  runs.push_back(length);
  EXPECT_EQ(runs.size(), static_cast<size_t>(sh));
  for (int n : runs) EXPECT_TRUE(n == 4 || n == 5) << n;
  r.b.nearest = 0;
  r.go();
  // Bilinear: between two lines the value lies between them.
  EXPECT_GT(r.at(1, 10).x, 0.001f);
  EXPECT_LT(r.at(1, 10).x, 0.002f);
}

// ---------------------------------------------------------------------------------------------
// k_fglow

TEST(TapeGlow, ScreensTheThresholdedGlowInsideTheActiveArea) {
  const int w = 16, h = 4;
  std::vector<F4> img(static_cast<size_t>(w) * h, f4(0.2f, 0.4f, 0.6f, 0.5f));
  // Against the threshold of 0.35, red lies below, green well above and blue exactly on it, so one
  // pixel covers the three cases.
  std::vector<F4> glow(img.size(), f4(0.3f, 0.9f, 0.35f, 1));
  sfx::FglowBlock b{};
  b.width = w;
  b.height = h;
  b.image = img.data();
  b.glow = glow.data();
  b.strength = 1.5f;
  b.threshold = 0.35f;
  b.xOff = 2.0f;
  b.activeW = 12.0f;
  run("k_fglow", b);
  // The active area is columns 2 to 13, so pixels 0 and 14 are outside on either side and keep
  // even their alpha of 0.5, while pixel 5 is inside and becomes opaque. The kernel works in place
  // on the image.
  const F4 bar = img[0], in = img[5];
  EXPECT_TRUE(same(bar, f4(0.2f, 0.4f, 0.6f, 0.5f)));
  EXPECT_TRUE(same(img[14], f4(0.2f, 0.4f, 0.6f, 0.5f)));
  EXPECT_FLOAT_EQ(in.x, 0.2f);  // below the threshold
  const float e = std::min(1.0f, (0.9f - 0.35f) * 1.5f);
  // The glow adds e = 0.55 * 1.5 = 0.825, and screening it over 0.4 gives 1 - 0.6 * 0.175 = 0.895.
  // Blue, with nothing above the threshold, keeps its 0.6.
  EXPECT_FLOAT_EQ(in.y, 1.0f - 0.6f * (1.0f - e));
  EXPECT_FLOAT_EQ(in.z, 0.6f);
  EXPECT_EQ(in.w, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// k_fview

TEST(TapeViewfinder, BatteryIconOutlineBarsTerminalAndHalo) {
  // The 1080-line case: s = 52.488, body at (100, 96.75), 49.86 x 28.87, stroke 3.67.
  const int w = 200, h = 160;
  const float s = 52.488f;
  const F4 bg = f4(0.5f, 0.5f, 0.5f, 1);
  std::vector<F4> img(static_cast<size_t>(w) * h, bg);
  sfx::FviewBlock b{};
  b.width = w;
  b.height = h;
  b.image = img.data();
  b.bodyX = 100.0f;
  // The body's sizes all scale with s: the top is at 81 + 15.75 = 96.75. The checks below hold
  // these products to the figures given above, on which the pixel positions tested later depend.
  b.bodyY = 81.0f + 0.3f * s;
  b.bodyW = 0.95f * s;
  b.bodyH = 0.55f * s;
  b.stroke = 0.07f * s;
  EXPECT_NEAR(b.bodyW, 49.86f, 0.01f);
  EXPECT_NEAR(b.bodyH, 28.87f, 0.01f);
  EXPECT_NEAR(b.stroke, 3.67f, 0.01f);
  run("k_fview", b);
  const auto at = [&](int x, int y) { return img[static_cast<size_t>(y) * w + x]; };
  const F4 white = f4(0.96f, 0.96f, 0.96f, 1);
  // The halo goes 60 percent of the way from the picture to black, so grey 0.5 becomes 0.2.
  // Writing it as the same blend lets the comparison be exact.
  const F4 halo = bg + (f4(0, 0, 0, 1) - bg) * 0.6f;
  EXPECT_TRUE(same(at(101, 110), white));   // left outline
  EXPECT_TRUE(same(at(125, 97), white));    // top outline
  EXPECT_TRUE(same(at(151, 110), white));   // terminal
  EXPECT_TRUE(same(at(98, 110), halo));     // halo left of the outline
  EXPECT_TRUE(same(at(110, 110), white));   // first charge bar
  // Between the outline and the bars, and in the gaps between bars, the picture shows through.
  EXPECT_TRUE(same(at(105, 110), bg));
  int gaps = 0;
  // The bars' area starts 2 strokes inside the body, about column 107.3, and ends about column
  // 142.5. Staying within it means that the picture pixels counted here are gaps between bars, not
  // the space next to the outline.
  for (int x = 108; x < 142; ++x) gaps += same(at(x, 110), bg) ? 1 : 0;
  EXPECT_GE(gaps, 4);
  EXPECT_TRUE(same(at(10, 10), bg));
  EXPECT_TRUE(same(at(125, 140), bg));
  // The bars end 2 strokes above the body's bottom edge: row 117 is bar, 118 shows the picture.
  EXPECT_TRUE(same(at(110, 117), white));
  EXPECT_TRUE(same(at(110, 118), bg));
  EXPECT_TRUE(same(at(110, 103), bg));
}

}  // namespace
