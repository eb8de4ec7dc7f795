// The fixed palettes of DITHER's "palette" choice, entry by entry: a colour off by one step of
// 255 is a different colour of the machine the palette stands for.
#include <gtest/gtest.h>

#include <vector>

#include "dither_fixture.h"
#include "looks/dither/dither_render.h"

namespace {

// Compares the palettes that ditherPalette returns for fixed choices with tables written out here,
// checking mode, count and each colour channel. Choices 0 to 6 are listed as 8-bit values and
// walked in one loop, while choice 12 has a test of its own because its colours are decimals.
// Comparisons are exact, so a changed rounding fails as surely as a changed colour.
struct Rgb {
  int r, g, b;
};

struct FixedPalette {
  // The palette choice handed to ditherPalette; the name beside it only labels failures.
  int index;
  const char* name;
  int mode;
  std::vector<Rgb> entries;  // 8-bit values v standing for v / 255
};

// Order counts as well as content, since entry k is compared with colour k. The two ramp palettes
// run from dark to light. ZX Spectrum has 15 entries, not 16: eight at level 215 and seven at 255,
// as black is the same at both levels.
const FixedPalette kFixed[] = {
    {0, "Pocket LCD", sfx::kDitherRamp, {{15, 56, 15}, {48, 98, 48}, {139, 172, 15}, {155, 188, 15}}},
    {1, "Mac 1-bit", sfx::kDitherRamp, {{0, 0, 0}, {245, 245, 235}}},
    {2, "CGA 4", sfx::kDitherNearest, {{0, 0, 0}, {85, 255, 255}, {255, 85, 255}, {255, 255, 255}}},
    {3,
     "EGA 16",
     sfx::kDitherNearest,
     {{0, 0, 0},
      {0, 0, 170},
      {0, 170, 0},
      {0, 170, 170},
      {170, 0, 0},
      {170, 0, 170},
      {170, 85, 0},
      {170, 170, 170},
      {85, 85, 85},
      {85, 85, 255},
      {85, 255, 85},
      {85, 255, 255},
      {255, 85, 85},
      {255, 85, 255},
      {255, 255, 85},
      {255, 255, 255}}},
    {4,
     "C64",
     sfx::kDitherNearest,
     {{0, 0, 0},
      {255, 255, 255},
      {104, 55, 43},
      {112, 164, 178},
      {111, 61, 134},
      {88, 141, 67},
      {53, 40, 121},
      {184, 199, 111},
      {111, 79, 37},
      {67, 57, 0},
      {154, 103, 89},
      {68, 68, 68},
      {108, 108, 108},
      {154, 210, 132},
      {108, 94, 181},
      {149, 149, 149}}},
    {5,
     "ZX Spectrum",
     sfx::kDitherNearest,
     {{0, 0, 0},
      {0, 0, 215},
      {215, 0, 0},
      {215, 0, 215},
      {0, 215, 0},
      {0, 215, 215},
      {215, 215, 0},
      {215, 215, 215},
      {0, 0, 255},
      {255, 0, 0},
      {255, 0, 255},
      {0, 255, 0},
      {0, 255, 255},
      {255, 255, 0},
      {255, 255, 255}}},
    {6,
     "PICO-8",
     sfx::kDitherNearest,
     {{0, 0, 0},
      {29, 43, 83},
      {126, 37, 83},
      {0, 135, 81},
      {171, 82, 54},
      {95, 87, 79},
      {194, 195, 199},
      {255, 241, 232},
      {255, 0, 77},
      {255, 163, 0},
      {255, 236, 39},
      {0, 228, 54},
      {41, 173, 255},
      {131, 118, 156},
      {255, 119, 168},
      {255, 204, 170}}},
};

TEST(DitherFixedPalettes, EveryEntryIsTheMachinesColour) {
  for (const FixedPalette& fp : kFixed) {
    SCOPED_TRACE(fp.name);
    sfx::Ctx ctx;
    const sfx::DitherPalette p = sfx::ditherPalette(ctx, nullptr, dithertest::defaults(), fp.index);
    EXPECT_EQ(p.mode, fp.mode);
    // Stops here on a different count, because the loop below would otherwise read colours the
    // palette does not have.
    ASSERT_EQ(p.count, static_cast<int>(fp.entries.size()));
    for (size_t k = 0; k < fp.entries.size(); ++k) {
      SCOPED_TRACE(k);
      // The expected value is a single-precision division, 170 giving 170 / 255.0f. Multiplying by
      // a rounded 1/255 could differ in the last bit and fail.
      EXPECT_EQ(p.colours[k][0], static_cast<float>(fp.entries[k].r) / 255.0f);
      EXPECT_EQ(p.colours[k][1], static_cast<float>(fp.entries[k].g) / 255.0f);
      EXPECT_EQ(p.colours[k][2], static_cast<float>(fp.entries[k].b) / 255.0f);
    }
  }
}

TEST(DitherFixedPalettes, NewsprintIsPaperAndInkInDecimals) {
  sfx::Ctx ctx;
  const sfx::DitherPalette p = sfx::ditherPalette(ctx, nullptr, dithertest::defaults(), 12);
  EXPECT_EQ(p.mode, sfx::kDitherRamp);
  ASSERT_EQ(p.count, 2);
  // Ink first, then paper, dark to light as in the other ramps. These are not whole steps of 255
  // (0.09 would be 22.95), so they cannot go into the 8-bit table.
  const float want[2][3] = {{0.09f, 0.08f, 0.08f}, {0.93f, 0.91f, 0.86f}};
  for (int k = 0; k < 2; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p.colours[k][c], want[k][c]) << k << "," << c;
}

}  // namespace
