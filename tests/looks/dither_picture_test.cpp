// What a DITHER user sees, worked out by hand on small frames: each palette's colours, each
// pattern's dots, the strength of the intensity choices, each screen finish, the line colour and
// the meaning of values past their range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <functional>
#include <string>

#include "look_rig.h"
#include "looks/dither/dither_look.h"
#include "looks/dither/dither_render.h"

namespace {

using lookrig::grey;
using lookrig::Image;
using lookrig::near;
using lookrig::Rig;
using lookrig::Values;
using sfx::F4;
using sfx::f4;

const sfx::Look& look() { return sfx::ditherLook(); }

// One cell per pixel, no screen: what the palette and the pattern alone make of the frame.
Values plain() {
  Values v(look());
  v.set("method", 0).set("display", 0).set("pixelSize", 1).set("paper", 0);
  return v;
}

F4 rgb8(int r, int g, int b) { return f4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

// Renders a flat frame of colour c at 8 by 8 and returns the one colour it became (all pixels
// must agree).
F4 flatResult(const Values& v, F4 c) {
  Rig rig(look(), 8, 8, lookrig::flat(c));
  const Image out = rig.render(v);
  for (const F4& p : out.px) EXPECT_TRUE(near(p, out.px[0], 0.0f));
  return out.px[0];
}

TEST(DitherPicture, EachPaletteMapsBlackWhiteAndMidGreyToItsOwnColours) {
  struct Case {
    double palette;
    F4 black, white, mid;  // what flat black, flat white and flat grey 0.5 become
  };
  // Ramps pick by luma (at 4 tone steps grey 0.5 is entry 2 of 4, or entry 1 of 2); the fixed
  // sets pick the nearest colour by the weighted distance 2 dr^2 + 4 dg^2 + 3 db^2.
  const float t = 2.0f / 3.0f;
  const Case cases[] = {
      {0, rgb8(15, 56, 15), rgb8(155, 188, 15), rgb8(139, 172, 15)},
      {1, rgb8(0, 0, 0), rgb8(245, 245, 235), rgb8(245, 245, 235)},
      {2, rgb8(0, 0, 0), rgb8(255, 255, 255), rgb8(255, 85, 255)},
      {3, rgb8(0, 0, 0), rgb8(255, 255, 255), rgb8(170, 170, 170)},
      {4, rgb8(0, 0, 0), rgb8(255, 255, 255), rgb8(108, 108, 108)},
      {5, rgb8(0, 0, 0), rgb8(255, 255, 255), rgb8(215, 215, 215)},
      {6, rgb8(0, 0, 0), rgb8(255, 241, 232), rgb8(131, 118, 156)},
      {7, f4(0.02f, 0.06f, 0.03f, 1), f4(0.35f, 1.0f, 0.5f, 1), f4(0.02f + 0.33f * t, 0.06f + 0.94f * t, 0.03f + 0.47f * t, 1)},
      {8, f4(0.07f, 0.03f, 0.0f, 1), f4(1.0f, 0.69f, 0.0f, 1), f4(0.07f + 0.93f * t, 0.03f + 0.66f * t, 0.0f, 1)},
      {9, f4(0.1f, 0.08f, 0.3f, 1), f4(1.0f, 0.45f, 0.55f, 1),
       f4(0.1f + 0.9f * t, 0.08f + 0.37f * t, 0.3f + 0.25f * t, 1)},
      {11, f4(0, 0, 0, 1), f4(1, 1, 1, 1), f4(t, t, t, 1)},
      {12, f4(0.09f, 0.08f, 0.08f, 1), f4(0.93f, 0.91f, 0.86f, 1), f4(0.93f, 0.91f, 0.86f, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "palette " << c.palette);
    Values v = plain();
    v.set("palette", c.palette);
    EXPECT_TRUE(near(flatResult(v, grey(0.0f)), c.black, 1e-6f));
    EXPECT_TRUE(near(flatResult(v, grey(1.0f)), c.white, 1e-6f));
    EXPECT_TRUE(near(flatResult(v, grey(0.5f)), c.mid, 1e-6f));
  }
}

TEST(DitherPicture, ClipColoursAndPaletteIndicesPastTheListGiveTheFramesOwnColour) {
  // A flat frame has one colour, so every colour found in it is that colour.
  const F4 colour = f4(0.3f, 0.6f, 0.2f, 1.0f);
  const F4 seen = sfx::unpackPixel(sfx::packPixel(colour));
  for (double palette : {10.0, 13.0, 99.0, -1.0}) {
    Values v = plain();
    v.set("palette", palette).set("foundCount", 3);
    // The thumbnail and the k-means means round in 32-bit floats.
    EXPECT_TRUE(near(flatResult(v, colour), seen, 2e-4f)) << "palette " << palette;
  }
}

// Lit pixels (red channel 1) of an 8 by 8 flat grey through two channel levels.
int litCount(const Image& im, const std::function<bool(int, int)>& want, std::string* where) {
  int n = 0;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) {
      const bool lit = im.at(x, y).x > 0.5f;
      n += lit;
      if (want && lit != want(x, y) && where->empty()) *where = std::to_string(x) + "," + std::to_string(y);
    }
  return n;
}

TEST(DitherPicture, EachPatternPlacesItsDots) {
  struct Case {
    double method;
    float grey;
    int lit;                          // of the 64 pixels
    std::function<bool(int, int)> at;  // where, when the pattern fixes it
  };
  // A channel lights when grey + 0.5 + threshold reaches 1. At grey 0.5 every threshold of zero
  // or more lights: half of each ordered matrix. At grey 0.125 only thresholds of 0.375 and more.
  const Case cases[] = {
      {0, 0.5f, 64, [](int, int) { return true; }},
      {1, 0.5f, 32, [](int x, int y) { return ((x + y) & 1) == 1; }},
      {2, 0.5f, 32, [](int x, int y) { return ((x + y) & 1) == 1; }},
      {4, 0.5f, 32, [](int, int y) { return (y & 3) >= 2; }},  // horizontal bands, 4 rows apart
      {5, 0.5f, 32, [](int x, int y) { return ((x + y) & 3) >= 2; }},  // diagonal bands
      {1, 0.125f, 16, [](int x, int y) { return x % 2 == 0 && y % 2 == 1; }},
      {2, 0.125f, 8, [](int x, int y) { return x % 2 == 0 && y % 2 == 1 && (((x >> 1) ^ (y >> 1)) & 1) == 1; }},
      {3, 0.1f, 6, nullptr},  // thresholds (k + 0.5) / 64 - 0.5 of at least 0.4003: k = 58..63
      {2, 0.1f, 8, nullptr},  // the 4 by 4 matrix has only sixteenths: k = 14, 15 in each 4 by 4
      // Indices past the list draw no pattern, like "None".
      {57, 0.5f, 64, nullptr},
      {-3, 0.5f, 64, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << " grey " << c.grey);
    Values v = plain();
    v.set("palette", 11).set("levels", 2).set("method", c.method);
    Rig rig(look(), 8, 8, lookrig::flat(grey(c.grey)));
    std::string where;
    EXPECT_EQ(litCount(rig.render(v), c.at, &where), c.lit);
    EXPECT_EQ(where, "") << "first pixel off the pattern";
  }
}

TEST(DitherPicture, BlueNoiseThresholdsAtHandWorkedPixels) {
  // f = frac(0.06711056 x + 0.00583715 y), threshold frac(52.982918 f) - 0.5: at (1, 0) it is
  // 0.056 (lit at grey 0.5), at (0, 0) -0.5, at (2, 0) -0.389, at (0, 1) -0.191 and at (4, 0)
  // -0.277 (dark); at (3, 0) 0.167, at (1, 1) 0.365 and at (0, 5) 0.046 (lit).
  Values v = plain();
  v.set("palette", 11).set("levels", 2).set("method", 6);
  Rig rig(look(), 8, 8, lookrig::flat(grey(0.5f)));
  const Image out = rig.render(v);
  struct Px {
    int x, y;
    bool lit;
  };
  for (const Px& p : {Px{1, 0, true}, Px{0, 0, false}, Px{2, 0, false}, Px{0, 1, false}, Px{3, 0, true},
                      Px{1, 1, true}, Px{4, 0, false}, Px{0, 5, true}})
    EXPECT_EQ(out.at(p.x, p.y).x > 0.5f, p.lit) << p.x << "," << p.y;
}

TEST(DitherPicture, TwoColourCellsPutTheHalfwayToneOnTheDarkSide) {
  // One block of a black, a white and a mid-grey cell over black and white: the grey lies exactly
  // halfway (t = 0.5), which is not above 0.5, so it takes the dark colour.
  sfx::DitherPalette pal{};
  pal.mode = sfx::kDitherNearest;
  pal.count = 2;
  pal.levels = 2;
  pal.amplitude = 1.0f / std::sqrt(2.0f);
  for (int c = 0; c < 3; ++c) pal.colours[1][c] = 1.0f;
  const std::vector<F4> cells = {grey(0.0f), grey(0.5f), grey(1.0f)};
  const std::vector<F4> out = sfx::twoColourCells(cells, 3, 1, pal, 0, 1.0f, 4);
  EXPECT_EQ(out[0].x, 0.0f);
  EXPECT_EQ(out[1].x, 0.0f);
  EXPECT_EQ(out[2].x, 1.0f);
  // With a pattern the threshold moves it: Bayer 2x2 at (1, 0) adds 0.125 and the grey turns light.
  EXPECT_EQ(sfx::twoColourCells(cells, 3, 1, pal, 1, 1.0f, 4)[1].x, 1.0f);
}

TEST(DitherPicture, OnePixelCellsKeepEveryPixel) {
  // Cells of one pixel average four taps of that pixel: a picture of pure black and white
  // through two channel levels comes back unchanged, edges and last row and column included.
  Rig rig(look(), 7, 5, [](int x, int y, int) {
    return f4((x + y) % 2 ? 1.0f : 0.0f, x == 6 ? 1.0f : 0.0f, y == 4 ? 1.0f : 0.0f, 1.0f);
  });
  Values v = plain();
  v.set("palette", 11).set("levels", 2);
  const Image out = rig.render(v);
  const Image src = rig.source(12);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_TRUE(near(out.at(x, y), src.at(x, y), 0.0f)) << x << "," << y;
}

TEST(DitherPicture, NearestColourPatternOffsetsPushTowardsTheBrighterColour) {
  // EGA holds the greys 85 and 170; grey 0.5 with Bayer 2x2 offsets times 1/sqrt(16) lands on
  // 170 where the threshold is positive ((x + y) odd) and on 85 where it is negative.
  Values v = plain();
  v.set("palette", 3).set("method", 1);
  Rig rig(look(), 4, 4, lookrig::flat(grey(0.5f)));
  const Image out = rig.render(v);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_TRUE(near(out.at(x, y), (x + y) % 2 ? rgb8(170, 170, 170) : rgb8(85, 85, 85), 1e-6f)) << x << "," << y;
}

TEST(DitherPicture, NearestColourOffsetsReachEveryChannel) {
  // Two colours that differ in one channel only, a cell halfway between: a positive offset takes
  // the higher one, a negative one the lower, whichever channel it is.
  for (int ch = 0; ch < 3; ++ch) {
    SCOPED_TRACE(ch);
    sfx::DitherPalette pal{};
    pal.mode = sfx::kDitherNearest;
    pal.count = 2;
    pal.amplitude = 1.0f;
    for (int k = 0; k < 2; ++k)
      for (int c = 0; c < 3; ++c) pal.colours[k][c] = c == ch ? 0.4f + 0.2f * k : 0.5f;
    const F4 up = sfx::ditherQuantise(pal, grey(0.5f), 0.05f), down = sfx::ditherQuantise(pal, grey(0.5f), -0.05f);
    EXPECT_FLOAT_EQ((&up.x)[ch], 0.6f);
    EXPECT_FLOAT_EQ((&down.x)[ch], 0.4f);
  }
}

TEST(DitherPicture, EveryTileOfATwoRowGridShowsItsOwnPipeline) {
  // "Tiles" 2 on a square frame is 2 by 2; tile i = row * 2 + column shows the cell pipeline run
  // with that tile's own pattern, size, palette and seed.
  Rig rig(look(), 64, 64, [](int x, int y, int) { return f4(x / 64.0f, 1.0f - y / 64.0f, 0.5f * (x + y) / 64.0f, 1); });
  Values v(look());
  v.set("tiles", 2).set("display", 0).set("palette", 3);
  const Image out = rig.render(v);
  const std::shared_ptr<sfx::DBuf> frame = rig.fetch(12.0);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << "tile " << i);
    const sfx::DitherTileSettings t = sfx::ditherTileSettings(i, 2, 4.0f, 3);
    const sfx::DitherTile tile = sfx::ditherCore(rig.ctx, frame, v, t.pattern, t.pixelSize, t.palette, t.seed);
    const std::vector<F4> cells =
        lookrig::download<F4>(tile.image, static_cast<size_t>(tile.cellsW) * static_cast<size_t>(tile.cellsH));
    for (int y = (i / 2) * 32; y < (i / 2) * 32 + 32; ++y)
      for (int x = (i % 2) * 32; x < (i % 2) * 32 + 32; ++x) {
        const int cx = std::min(static_cast<int>(x / tile.cellW), tile.cellsW - 1);
        const int cy = std::min(static_cast<int>(y / tile.cellH), tile.cellsH - 1);
        ASSERT_TRUE(near(out.at(x, y), cells[static_cast<size_t>(cy) * tile.cellsW + cx], 0.0f)) << x << "," << y;
      }
  }
}

TEST(DitherPicture, ErrorDiffusionDownAOneCellColumn) {
  // One column of three cells of grey 0.45 at two levels: the first rounds down and passes its
  // error down (5/16 for Floyd-Steinberg, 1/8 to each of the next two cells for Atkinson), so the
  // second rounds up and its negative error keeps the third down. Every channel alike.
  for (int pattern : {8, 9}) {
    SCOPED_TRACE(pattern);
    sfx::DitherPalette pal{};
    pal.mode = sfx::kDitherLevels;
    pal.count = 2;
    pal.levels = 2;
    const std::vector<F4> out = sfx::diffuseError({grey(0.45f), grey(0.45f), grey(0.45f)}, 1, 3, pal, pattern, 1.0f);
    EXPECT_TRUE(near(out[0], grey(0.0f), 0.0f));
    EXPECT_TRUE(near(out[1], grey(1.0f), 0.0f));
    EXPECT_TRUE(near(out[2], grey(0.0f), 0.0f));
  }
}

TEST(DitherPicture, ClipColoursOfATwoColourFrameDarkestFirst) {
  // Half a reddish, half a bluish colour: the two colours found are those two, the bluish (luma
  // 0.229) before the reddish (0.270); the thumbnail's column across the seam mixes them a little.
  const F4 red = f4(0.9f, 0.1f, 0.1f, 1.0f), blue = f4(0.1f, 0.2f, 0.9f, 1.0f);
  Rig rig(look(), 32, 16, [&](int x, int, int) { return x < 16 ? red : blue; });
  const auto found = sfx::buildClipPalette(rig.ctx, rig.fetch(12.0), 2);
  ASSERT_EQ(found.size(), 2u);
  const F4 b = sfx::unpackPixel(sfx::packPixel(blue)), r = sfx::unpackPixel(sfx::packPixel(red));
  EXPECT_TRUE(near(f4(found[0][0], found[0][1], found[0][2], 1), b, 0.01f));
  EXPECT_TRUE(near(f4(found[1][0], found[1][1], found[1][2], 1), r, 0.01f));
}

TEST(DitherPicture, LcdGridLinesFromCellsOfThreePixels) {
  // The grid needs cells of at least 3 pixels; at 3 the first column and row of each are dark.
  Values v = plain();
  v.set("palette", 11).set("levels", 2).set("pixelSize", 3).set("display", 1).set("displayAmount", 0.5);
  Rig rig(look(), 9, 6, lookrig::flat(grey(1.0f)));
  rig.ctx.scale = 1.0f;
  const Image out = rig.render(v);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_TRUE(near(out.at(x, y), x % 3 == 0 || y % 3 == 0 ? grey(0.65f) : grey(1.0f), 2e-6f)) << x << "," << y;
}

TEST(DitherPicture, LcdShadesACellBrighterThanTheOneUpAndLeft) {
  // Cells of 4 pixels, black left of x = 4 and white right of it, amount 0.5: a white pixel whose
  // neighbour half a cell up and left is black is shaded by 1 - 0.5 * 0.25 * (1 - 0).
  Values v = plain();
  v.set("palette", 11).set("levels", 2).set("pixelSize", 4).set("display", 1).set("displayAmount", 0.5);
  Rig rig(look(), 8, 8, [](int x, int, int) { return x < 4 ? grey(0.0f) : grey(1.0f); });
  rig.ctx.scale = 1.0f;
  const Image out = rig.render(v);
  EXPECT_TRUE(near(out.at(5, 2), grey(0.875f), 2e-6f));
  EXPECT_TRUE(near(out.at(7, 2), grey(1.0f), 2e-6f)) << "its neighbour is white too";
  EXPECT_TRUE(near(out.at(2, 2), grey(0.0f), 2e-6f));
}

TEST(DitherPicture, ExtraTilesDrawTheirPaletteFromTheShortList) {
  // A tile past the first changes palette when hash2(i, 7) > 0.5, to entry trunc(8 hash2(i, 8))
  // of Pocket LCD, Mac 1-bit, CGA 4, PICO-8, Two-Tone, Newsprint, EGA 16, Green Phosphor.
  const int list[8] = {0, 1, 2, 6, 9, 12, 3, 7};
  int changed = 0;
  for (int i = 1; i < 16; ++i) {
    const sfx::DitherTileSettings t = sfx::ditherTileSettings(i, 2, 4.0f, 5);
    const uint32_t u = static_cast<uint32_t>(i);
    const int want = sfx::hash2(u, 7) > 0.5f ? list[static_cast<int>(sfx::hash2(u, 8) * 8.0f) & 7] : 5;
    EXPECT_EQ(t.palette, want) << i;
    changed += want != 5;
  }
  EXPECT_GT(changed, 2);
}

TEST(DitherPicture, NoisePatternsAndDiffusionKeepTheToneOfAFlatGrey) {
  // Patterns without a fixed layout still light about as many pixels as the grey asks for and
  // scatter them, unlike one of the ordered matrices.
  for (double method : {6.0, 7.0, 8.0, 9.0}) {
    SCOPED_TRACE(testing::Message() << "method " << method);
    Values v = plain();
    v.set("palette", 11).set("levels", 2).set("method", method);
    Rig rig(look(), 16, 16, lookrig::flat(grey(0.5f)));
    const Image out = rig.render(v);
    std::string unused;
    const int lit = litCount(out, nullptr, &unused);
    EXPECT_GT(lit, 256 * 3 / 10);
    EXPECT_LT(lit, 256 * 7 / 10);
    int rowsDiffer = 0;
    for (int y = 1; y < 16; ++y) rowsDiffer += out.at(3, y).x != out.at(3, y - 1).x;
    EXPECT_GT(rowsDiffer, 2);
  }
}

TEST(DitherPicture, IntensityAndPatternStrengthScaleTheThresholds) {
  // Bayer 8x8 over grey 0.3: a pixel lights when threshold times strength reaches 0.2, with
  // thresholds (k + 0.5) / 64 - 0.5 for k = 0..63 once each. Light is 0.55, Heavy 1.5.
  struct Case {
    double intensity, strength;
    int lit;
  };
  const Case cases[] = {{1, 1, 19}, {0, 1, 9}, {2, 1, 23}, {1, 2, 26}, {1, 0, 0},
                        // Any intensity other than Light and Heavy is Standard.
                        {3, 1, 19}, {-1, 1, 19}, {2.6, 1, 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "intensity " << c.intensity << " strength " << c.strength);
    Values v = plain();
    v.set("palette", 11).set("levels", 2).set("method", 3).set("intensity", c.intensity).set("ditherStrength", c.strength);
    Rig rig(look(), 8, 8, lookrig::flat(grey(0.3f)));
    std::string unused;
    EXPECT_EQ(litCount(rig.render(v), nullptr, &unused), c.lit);
  }
}

TEST(DitherPicture, ToneStepsPastSixteenStillStepTheChannels) {
  // Channel levels round to "levels" steps: 0.5 at 30 steps is 15 / 29.
  Values v = plain();
  v.set("palette", 11).set("levels", 30);
  EXPECT_NEAR(flatResult(v, grey(0.5f)).x, 15.0f / 29.0f, 1e-6f);
  v.set("levels", 4);
  EXPECT_NEAR(flatResult(v, grey(0.5f)).x, 2.0f / 3.0f, 1e-6f);
}

TEST(DitherPicture, ExposureAndContrastActBeforeThePalette) {
  // Sixteen channel levels (steps of 1/15). Exposure +1 doubles 0.2 to 0.4 (step 6); contrast
  // pivots about 0.45, so contrast 2 takes 0.685 to 0.92 (step 14) where a pivot of 0.5 would
  // give 0.87 (step 13).
  struct Case {
    double exposure, contrast;
    float in, out;
  };
  const Case cases[] = {{0, 1, 0.2f, 3.0f / 15}, {1, 1, 0.2f, 6.0f / 15}, {-1, 1, 0.8f, 6.0f / 15},
                        {0, 2, 0.685f, 14.0f / 15}, {0, 2, 0.3f, 2.0f / 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "exposure " << c.exposure << " contrast " << c.contrast);
    Values v = plain();
    v.set("palette", 11).set("levels", 16).set("exposure", c.exposure).set("contrast", c.contrast);
    EXPECT_NEAR(flatResult(v, grey(c.in)).x, c.out, 1e-6f);
  }
}

TEST(DitherPicture, EachScreenFinishOnAWhiteFrame) {
  // Cells of 4 by 4 pixels (scale 1), white after two channel levels.
  struct Case {
    double display;
    std::function<F4(int, int)> want;
  };
  const auto crt = [](int x, int y) {
    // Amount 0.5, phosphor 0.3: one scanline per cell row, the column's own channel brighter.
    const float fy = static_cast<float>(y % 4) / 4.0f;
    const float w = 0.5f - 0.5f * std::cos(6.28318530718f * fy);
    const float s = (1.0f - (1.0f - w) * 0.85f * 0.5f) * (1.0f + 0.35f * 0.5f);
    const float g = 0.6f * 0.3f, h = 1.0f + 0.6f * g;
    const float bright = s * h, dim = s * (1.0f - g) * h;
    return f4(x % 3 == 0 ? bright : dim, x % 3 == 1 ? bright : dim, x % 3 == 2 ? bright : dim, 1.0f);
  };
  const Case cases[] = {
      {0, [](int, int) { return f4(1, 1, 1, 1); }},
      // LCD, amount 0.5: a dark line along the top and left of every cell.
      {1, [](int x, int y) { return x % 4 == 0 || y % 4 == 0 ? grey(0.65f) : grey(1.0f); }},
      {2, crt},
      // Print without paper grain or ink offset keeps only its paper tint.
      {3, [](int, int) { return f4(0.97f, 0.95f, 0.89f, 1); }},
      // Screen indices past the list show no screen.
      {4, [](int, int) { return f4(1, 1, 1, 1); }},
      {-1, [](int, int) { return f4(1, 1, 1, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "display " << c.display);
    Values v = plain();
    v.set("palette", 11).set("levels", 2).set("pixelSize", 4).set("display", c.display).set("displayAmount", 0.5)
        .set("crtMask", 0.3).set("misreg", 0).set("paper", 0);
    Rig rig(look(), 12, 8, lookrig::flat(grey(1.0f)));
    rig.ctx.scale = 1.0f;
    const Image out = rig.render(v);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 12; ++x) ASSERT_TRUE(near(out.at(x, y), c.want(x, y), 2e-6f)) << x << "," << y;
  }
}

TEST(DitherPicture, VignetteDarkensTowardsTheCorners) {
  Values v = plain();
  v.set("palette", 11).set("levels", 2).set("vignette", 0.5);
  Rig rig(look(), 8, 8, lookrig::flat(grey(1.0f)));
  const Image out = rig.render(v);
  // u = x / width * 2 - 1: the corner (0, 0) is at u = v = -1, the pixel (4, 4) at the centre.
  EXPECT_TRUE(near(out.at(0, 0), grey(1.0f - 0.5f * 0.6f * 2.0f), 1e-6f));
  EXPECT_TRUE(near(out.at(4, 4), grey(1.0f), 1e-6f));
  EXPECT_TRUE(near(out.at(0, 4), grey(1.0f - 0.5f * 0.6f), 1e-6f));
}

TEST(DitherPicture, InkOffsetShiftsOnlyTheRedToTheLeftAndUp) {
  // A white frame with a black block from x = 8: the red ink reads ahead of the pixel, so the
  // red edge of the block sits misreg pixels further left than the green and blue edge. The
  // offset is given on a 1080-line frame: 1.5 at scale 2 is 3 pixels (cells of 2 pixels).
  Values v = plain();
  v.set("palette", 11).set("levels", 2).set("display", 3).set("misreg", 1.5).set("paper", 0);
  Rig rig(look(), 16, 8, [](int x, int, int) { return x >= 8 ? grey(0.0f) : grey(1.0f); });
  rig.ctx.scale = 2.0f;
  const Image out = rig.render(v);
  for (int x = 0; x < 16; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(out.at(x, 0).x > 0.5f, x + 3 < 8) << "red";
    EXPECT_EQ(out.at(x, 0).y > 0.5f, x < 8) << "green";
  }
}

TEST(DitherPicture, LineArtTakesTheDarkestOrLightestColour) {
  // CGA: grey 0.5 becomes magenta, black stays black. The step from grey to black at x = 4 puts
  // a line on column 3 (it compares with the cell to its right); the last column compares with
  // itself and keeps its colour.
  const F4 magenta = rgb8(255, 85, 255), black = f4(0, 0, 0, 1), white = f4(1, 1, 1, 1);
  struct Case {
    double edges, colour;
    F4 line;
  };
  const Case cases[] = {{1, 0, black}, {1, 1, white}, {1, -1, white}, {1, 5, white}, {0, 1, magenta}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "edges " << c.edges << " colour " << c.colour);
    Values v = plain();
    v.set("palette", 2).set("edges", c.edges).set("edgeColour", c.colour).set("edgeThreshold", 0.25);
    Rig rig(look(), 8, 4, [](int x, int, int) { return x < 4 ? grey(0.5f) : grey(0.0f); });
    const Image out = rig.render(v);
    for (int y = 0; y < 4; ++y) {
      EXPECT_TRUE(near(out.at(2, y), magenta, 1e-6f));
      EXPECT_TRUE(near(out.at(3, y), c.line, 1e-6f));
      EXPECT_TRUE(near(out.at(4, y), black, 1e-6f));
      EXPECT_TRUE(near(out.at(7, y), black, 1e-6f));
    }
  }
}

TEST(DitherPicture, AHugeColourCellIsOneBlockOfTheWholeGrid) {
  Values v = plain();
  v.set("palette", 3).set("clash", 1).set("method", 2);
  Rig rig(look(), 12, 8, [](int x, int y, int) { return f4(x / 12.0f, y / 8.0f, 0.5f, 1.0f); });
  v.set("clashCell", 12);
  const Image whole = rig.render(v);
  v.set("clashCell", 1e7);
  EXPECT_TRUE(lookrig::same(rig.render(v), whole));
}

}  // namespace
