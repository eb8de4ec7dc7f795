// DITHER renders through the engine on the CPU: palettes, the host quantisers, the clip
// palette, the tile grid, fallbacks and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <tuple>

#include "dither_fixture.h"
#include "looks/dither/dither_params.h"
#include "looks/dither/dither_render.h"

namespace {

using dithertest::colourful;
using dithertest::defaults;
using dithertest::download;
using dithertest::presetParams;
using dithertest::Rig;
using sfx::F4;
using sfx::f4;
namespace d = sfx::dither;

using Rgb = std::tuple<float, float, float>;

Rgb rgb(const F4& c) { return {c.x, c.y, c.z}; }

std::set<Rgb> paletteSet(const sfx::DitherPalette& p) {
  std::set<Rgb> s;
  for (int k = 0; k < p.count; ++k) s.insert({p.colours[k][0], p.colours[k][1], p.colours[k][2]});
  return s;
}

sfx::DitherPalette twoGreys() {
  sfx::DitherPalette p;
  std::memset(&p, 0, sizeof(p));
  p.mode = sfx::kDitherLevels;
  p.count = 2;
  p.levels = 2;
  p.amplitude = 1.0f / std::sqrt(2.0f);
  p.colours[1][0] = p.colours[1][1] = p.colours[1][2] = 1.0f;
  return p;
}

std::vector<F4> flat(int w, int h, float v) { return std::vector<F4>(static_cast<size_t>(w) * h, f4(v, v, v, 1)); }

TEST(DitherRender, NearestColourOutputStaysInThePalette) {
  Rig rig(64, 36, [](int x, int y) { return colourful(x, y, 64, 36); });
  struct Case {
    int palette, method;
  };
  const Case cases[] = {{2, 2}, {3, 7}, {4, 8}, {5, 9}, {6, 6}, {10, 3}, {10, 8}, {3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "palette " << c.palette << " method " << c.method);
    sfx::Params p = defaults();
    p.values[d::kPalette] = c.palette;
    p.values[d::kMethod] = c.method;
    p.values[d::kPixelSize] = 40;  // scale is 1/30: cells of about 1.3 pixels
    const std::vector<F4> out = rig.render(p);
    const std::set<Rgb> allowed = paletteSet(sfx::ditherPalette(rig.ctx, rig.frame, p, c.palette));
    ASSERT_GE(allowed.size(), 2u);
    std::set<Rgb> used;
    for (const F4& px : out) {
      ASSERT_TRUE(allowed.count(rgb(px))) << px.x << " " << px.y << " " << px.z;
      ASSERT_EQ(px.w, 1.0f);
      used.insert(rgb(px));
    }
    EXPECT_GE(used.size(), 2u) << "a colourful frame uses more than one entry";
  }
}

TEST(DitherRender, TwoColoursPerClashBlock) {
  Rig rig(96, 64, [](int x, int y) { return colourful(x, y, 96, 64); });
  for (int method : {0, 2, 6, 8}) {
    for (int block : {2, 5, 8}) {
      SCOPED_TRACE(testing::Message() << "method " << method << " block " << block);
      sfx::Params p = defaults();
      p.values[d::kPalette] = 6;
      p.values[d::kClash] = 1;
      p.values[d::kClashCell] = block;
      const sfx::DitherTile t = sfx::ditherCore(rig.ctx, rig.frame, p, method, 30.0f, 6, 0);
      const int w = t.cellsW, h = t.cellsH;
      const std::vector<F4> img = download<F4>(rig.ctx, t.image, static_cast<size_t>(w) * h);
      size_t twoColourBlocks = 0;
      for (int by = 0; by < h; by += block)
        for (int bx = 0; bx < w; bx += block) {
          std::set<Rgb> colours;
          for (int y = by; y < std::min(by + block, h); ++y)
            for (int x = bx; x < std::min(bx + block, w); ++x) colours.insert(rgb(img[static_cast<size_t>(y) * w + x]));
          ASSERT_LE(colours.size(), 2u) << "block at " << bx << "," << by;
          twoColourBlocks += colours.size() == 2;
        }
      EXPECT_GT(twoColourBlocks, 0u);
    }
  }
}

TEST(DitherRender, TwoColourRuleOnSmallBlocks) {
  // A uniform block takes its one nearest colour; a cell halfway between dark and light with no
  // pattern stays dark.
  sfx::DitherPalette p;
  std::memset(&p, 0, sizeof(p));
  p.mode = sfx::kDitherNearest;
  p.count = 3;
  p.colours[1][0] = p.colours[1][1] = p.colours[1][2] = 1.0f;
  p.colours[2][0] = 1.0f;
  std::vector<F4> cells = flat(2, 2, 0.9f);
  std::vector<F4> out = sfx::twoColourCells(cells, 2, 2, p, 2, 1.0f, 2);
  for (const F4& c : out) EXPECT_EQ(rgb(c), Rgb(1.0f, 1.0f, 1.0f));

  // Three black cells and one white: dark black, light white; a mid cell of luma 0.5 is dark.
  cells = {f4(0, 0, 0, 1), f4(0, 0, 0, 1), f4(1, 1, 1, 1), f4(0.5f, 0.5f, 0.5f, 1)};
  out = sfx::twoColourCells(cells, 2, 2, p, 0, 1.0f, 2);
  EXPECT_EQ(out[2].x, 1.0f);
  EXPECT_EQ(out[3].x, 0.0f) << "0.5 is not above 0.5";
  EXPECT_EQ(out[3].w, 1.0f);

  // Blocks at the right edge are cut at the grid: a 3-wide grid in blocks of 2.
  cells = {f4(0, 0, 0, 1), f4(0, 0, 0, 1), f4(1, 0, 0, 1)};
  out = sfx::twoColourCells(cells, 3, 1, p, 0, 1.0f, 2);
  EXPECT_EQ(rgb(out[2]), Rgb(1.0f, 0.0f, 0.0f));
}

TEST(DitherRender, FloydSteinbergKeepsTheMeanOfFlatGreys) {
  for (float g : {0.1f, 0.3f, 0.5f, 0.62f, 0.9f}) {
    // Only the error pushed past the right and bottom edges is lost.
    const std::vector<F4> out = sfx::diffuseError(flat(128, 128, g), 128, 128, twoGreys(), 8, 1.0f);
    double sum = 0;
    for (const F4& c : out) {
      ASSERT_TRUE(c.x == 0.0f || c.x == 1.0f);
      sum += c.x;
    }
    EXPECT_NEAR(sum / (128.0 * 128.0), g, 0.004) << g;
  }
}

TEST(DitherRender, ErrorDiffusionPatternsOfAKnownField) {
  // A flat 0.25 over 4 by 4 cells, black and white, serpentine.
  const int fs[16] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  const int atkinson[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0};
  const std::vector<F4> a = sfx::diffuseError(flat(4, 4, 0.25f), 4, 4, twoGreys(), 8, 1.0f);
  const std::vector<F4> b = sfx::diffuseError(flat(4, 4, 0.25f), 4, 4, twoGreys(), 9, 1.0f);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(a[i].x, static_cast<float>(fs[i])) << "Floyd-Steinberg cell " << i;
    EXPECT_EQ(b[i].x, static_cast<float>(atkinson[i])) << "Atkinson cell " << i;
    EXPECT_EQ(a[i].w, 1.0f);
  }
  // Strength 0 is plain rounding: nothing lifts a 0.25 to white.
  for (const F4& c : sfx::diffuseError(flat(4, 4, 0.25f), 4, 4, twoGreys(), 8, 0.0f)) EXPECT_EQ(c.x, 0.0f);
  // A grid one cell wide passes only the share straight down: 0.4 + 5/16 of 0.4 rounds up.
  const std::vector<F4> column = sfx::diffuseError(flat(1, 2, 0.4f), 1, 2, twoGreys(), 8, 1.0f);
  EXPECT_EQ(column[0].x, 0.0f);
  EXPECT_EQ(column[1].x, 1.0f);
  const std::vector<F4> lower = sfx::diffuseError(flat(1, 2, 0.37f), 1, 2, twoGreys(), 8, 1.0f);
  EXPECT_EQ(lower[1].x, 0.0f) << "0.37 + 5/16 of it stays under 0.5";
}

TEST(DitherRender, ClipPaletteFindsBothColoursOfATwoColourFrame) {
  // 96 pixels wide, so the thumbnail samples the frame pixel for pixel.
  const F4 dark = f4(0.1f, 0.3f, 0.6f, 1), light = f4(0.9f, 0.8f, 0.2f, 1);
  Rig rig(96, 16, [&](int x, int) { return x < 40 ? light : dark; });
  const std::vector<std::array<float, 3>> pal = sfx::buildClipPalette(rig.ctx, rig.frame, 2);
  ASSERT_EQ(pal.size(), 2u);
  const F4 pd = sfx::unpackPixel(sfx::packPixel(dark)), pl = sfx::unpackPixel(sfx::packPixel(light));
  // Means of about a thousand equal floats, summed in float.
  EXPECT_NEAR(pal[0][0], pd.x, 1e-4) << "the darker colour comes first";
  EXPECT_NEAR(pal[0][1], pd.y, 1e-4);
  EXPECT_NEAR(pal[0][2], pd.z, 1e-4);
  EXPECT_NEAR(pal[1][0], pl.x, 1e-4);
  EXPECT_NEAR(pal[1][1], pl.y, 1e-4);
  EXPECT_NEAR(pal[1][2], pl.z, 1e-4);

  // Counts outside 2..16 are held to it.
  EXPECT_EQ(sfx::buildClipPalette(rig.ctx, rig.frame, 1).size(), 2u);
  EXPECT_EQ(sfx::buildClipPalette(rig.ctx, rig.frame, 40).size(), 16u);
}

TEST(DitherRender, ClipPaletteSeparatesColoursThatDifferInOneChannelEach) {
  // Four bands of 24 columns: a grey and three colours each lifted from it in one channel only,
  // so every channel of the distance decides some memberships. Each band is its own colour.
  const F4 bands[] = {f4(0.2f, 0.2f, 0.2f, 1), f4(0.2f, 0.2f, 0.8f, 1), f4(0.8f, 0.2f, 0.2f, 1),
                      f4(0.2f, 0.8f, 0.2f, 1)};  // in luma order
  Rig rig(96, 8, [&](int x, int) { return bands[x / 24]; });
  const std::vector<std::array<float, 3>> pal = sfx::buildClipPalette(rig.ctx, rig.frame, 4);
  ASSERT_EQ(pal.size(), 4u);
  for (size_t c = 0; c < 4; ++c) {
    SCOPED_TRACE(testing::Message() << "colour " << c);
    const F4 want = sfx::unpackPixel(sfx::packPixel(bands[c]));
    EXPECT_NEAR(pal[c][0], want.x, 1e-4);
    EXPECT_NEAR(pal[c][1], want.y, 1e-4);
    EXPECT_NEAR(pal[c][2], want.z, 1e-4);
  }
}

TEST(DitherRender, ThumbnailHeights) {
  const int cases[][3] = {{1920, 1080, 54}, {1080, 1920, 170}, {2000, 100, 8}, {1, 1, 96}, {0, 0, 8}};
  for (const auto& c : cases) EXPECT_EQ(sfx::ditherThumbnailHeight(c[0], c[1]), c[2]) << c[0] << "x" << c[1];
}

TEST(DitherRender, TileGridAndCellGeometry) {
  struct Grid {
    int tiles, w, h, tx, ty;
  };
  const Grid grids[] = {{1, 1920, 1080, 1, 1}, {0, 1920, 1080, 1, 1}, {2, 1920, 1080, 2, 1},
                        {3, 1920, 1080, 3, 2}, {4, 1080, 1920, 4, 4}, {4, 1920, 1080, 4, 2}};
  for (const Grid& g : grids) {
    const sfx::DitherTileGrid r = sfx::ditherTileGrid(g.tiles, g.w, g.h);
    EXPECT_EQ(r.tilesX, g.tx) << g.tiles << " on " << g.w << "x" << g.h;
    EXPECT_EQ(r.tilesY, g.ty) << g.tiles << " on " << g.w << "x" << g.h;
  }

  sfx::DitherGeometry g = sfx::ditherGeometry(1920, 1080, 4.0f, 1.0f, 1.0f);
  EXPECT_EQ(g.cellsW, 480);
  EXPECT_EQ(g.cellsH, 270);
  g = sfx::ditherGeometry(1920, 1080, 4.0f, 1.0f, 0.5f);
  EXPECT_EQ(g.cellW, 4.0f);
  EXPECT_EQ(g.cellH, 2.0f);
  EXPECT_EQ(g.cellsH, 540);
  g = sfx::ditherGeometry(960, 540, 1.5f, 0.5f, 1.0f);  // below one pixel: 1-pixel cells
  EXPECT_EQ(g.cellW, 1.0f);
  EXPECT_EQ(g.cellsW, 960);
  g = sfx::ditherGeometry(10, 7, 3.0f, 1.0f, 1.0f);  // partial cells at the edges count
  EXPECT_EQ(g.cellsW, 4);
  EXPECT_EQ(g.cellsH, 3);
  g = sfx::ditherGeometry(10, 7, INFINITY, 1.0f, 1.0f);
  EXPECT_EQ(g.cellsW, 1);
  EXPECT_EQ(g.cellsH, 1);

  const sfx::DitherTileSettings base = sfx::ditherTileSettings(0, 3, 4.0f, 5);
  EXPECT_EQ(base.pattern, 3);
  EXPECT_EQ(base.pixelSize, 4.0f);
  EXPECT_EQ(base.palette, 5);
  EXPECT_EQ(base.seed, 0);
  for (int i = 1; i < 16; ++i) {
    const sfx::DitherTileSettings s = sfx::ditherTileSettings(i, 3, 4.0f, 5);
    EXPECT_EQ(s.seed, 13 * i);
    EXPECT_GE(s.pattern, 0);
    EXPECT_LE(s.pattern, 9);
    EXPECT_GE(s.pixelSize, 2.0f);
    EXPECT_LE(s.pixelSize, 8.0f);
    const std::set<int> allowed = {5, 0, 1, 2, 6, 9, 12, 3, 7};
    EXPECT_TRUE(allowed.count(s.palette)) << s.palette;
  }
}

TEST(DitherRender, TilesShowTheirOwnResultInsideTheirRectangle) {
  Rig rig(64, 36, [](int x, int y) { return colourful(x, y, 64, 36); });
  sfx::Params p = defaults();
  p.values[d::kTiles] = 2;  // 2 by 1 tiles
  const std::vector<F4> tiled = rig.render(p);
  p.values[d::kTiles] = 1;
  const std::vector<F4> single = rig.render(p);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(rgb(tiled[static_cast<size_t>(y) * 64 + x]), rgb(single[static_cast<size_t>(y) * 64 + x]))
          << "tile 0 keeps the base settings at " << x << "," << y;
  size_t differ = 0;
  for (int y = 0; y < 36; ++y)
    for (int x = 32; x < 64; ++x)
      differ += rgb(tiled[static_cast<size_t>(y) * 64 + x]) != rgb(single[static_cast<size_t>(y) * 64 + x]);
  EXPECT_GT(differ, 0u) << "tile 1 varies the pattern";
}

TEST(DitherRender, LineArtWithChannelLevelsIsBlackOrWhite) {
  Rig rig(48, 32, [](int x, int) { return x < 24 ? f4(0.2f, 0.6f, 0.4f, 1) : f4(0.9f, 0.1f, 0.5f, 1); });
  for (int colour : {0, 1}) {
    sfx::Params p = defaults();
    p.values[d::kPalette] = 11;
    p.values[d::kMethod] = 0;
    p.values[d::kEdges] = 1;
    p.values[d::kEdgeColour] = colour;
    p.values[d::kEdgeThreshold] = 0.1;
    p.values[d::kClash] = 1;  // no effect with channel levels
    // Scale 32/1080: cells of 4 by 4 pixels, so no cell straddles the step at x = 24.
    const sfx::DitherTile t = sfx::ditherCore(rig.ctx, rig.frame, p, 0, 135.0f, 11, 0);
    const std::vector<F4> img = download<F4>(rig.ctx, t.image, static_cast<size_t>(t.cellsW) * t.cellsH);
    const float line = colour ? 1.0f : 0.0f;
    // The column just left of the step carries the line; the rest keeps its levels.
    const int edgeCol = static_cast<int>(24 / t.cellW) - 1;
    for (int y = 0; y < t.cellsH; ++y) {
      const F4 c = img[static_cast<size_t>(y) * t.cellsW + edgeCol];
      EXPECT_EQ(rgb(c), Rgb(line, line, line)) << "row " << y;
    }
    EXPECT_EQ(t.retired.size(), 1u) << "the replaced image stays held until the render ends";
    const F4 inside = img[0];
    EXPECT_FLOAT_EQ(inside.y, 2.0f / 3.0f) << "0.6 at four levels";
  }
}

TEST(DitherRender, MissingSourceWritesTransparentBlack) {
  Rig rig(16, 9, [](int, int) { return f4(1, 1, 1, 1); });
  const std::vector<F4> before = rig.render(defaults());
  EXPECT_EQ(before[0].w, 1.0f);
  rig.haveFrame = false;
  const std::vector<F4> out = rig.render(defaults());
  EXPECT_GE(rig.fetches, 1);
  for (const F4& c : out) ASSERT_TRUE(c.x == 0.0f && c.y == 0.0f && c.z == 0.0f && c.w == 0.0f);

  // A frame smaller than the processing size is treated as missing, not read past its end.
  rig.haveFrame = true;
  rig.frame = sfx::acquireBuffer(*rig.ctx.pool, 16);
  for (const F4& c : rig.render(defaults())) ASSERT_EQ(c.w, 0.0f);

  // Called directly without a usable frame, the pipeline steps refuse with a clear error.
  EXPECT_THROW(sfx::buildClipPalette(rig.ctx, nullptr, 4), std::invalid_argument);
  EXPECT_THROW(sfx::buildClipPalette(rig.ctx, rig.frame, 4), std::invalid_argument);
  EXPECT_THROW(sfx::ditherCore(rig.ctx, rig.frame, defaults(), 2, 4.0f, 0, 0), std::invalid_argument);
}

TEST(DitherRender, ValuesOutsideTheirRangeKeepTheirMeaningOrAreHeldToIt) {
  Rig rig(40, 24, [](int x, int y) { return colourful(x, y, 40, 24); });
  struct Case {
    int index;
    double wild, held;
  };
  // A value past the range renders as the one it means: a pattern index outside the list draws
  // no pattern, a palette index outside it takes the clip's colours, a screen index outside it
  // no screen, an intensity other than Light and Heavy is Standard; a cell block larger than the
  // grid is one block. Numbers without such a meaning are held to their range.
  const Case cases[] = {{d::kMethod, 57, 0},   {d::kMethod, -4, 0},  {d::kPalette, 99, 10}, {d::kPalette, -1, 10},
                        {d::kTiles, 9, 4},     {d::kLevels, 1e12, 1e9}, {d::kDisplay, 7, 0}, {d::kDisplay, -2, 0},
                        {d::kIntensity, 2.6, 1}, {d::kIntensity, -3, 1},
                        {d::kFoundCount, 0, 2}, {d::kClashCell, 100, 40}, {d::kVignette, 1e30, 1},
                        {d::kDuoDarkR, -1e30, 0}, {d::kDisplayAmount, 1e30, 1}, {d::kCrtMask, 1e30, 1},
                        {d::kCrtCurve, 1e30, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.wild);
    sfx::Params p = defaults();
    p.values[d::kPalette] = c.index == d::kDuoDarkR ? 9 : 10;  // the two-tone ramp reads the duo colours
    p.values[d::kClash] = c.index == d::kClashCell ? 1 : 0;
    if (c.index == d::kDisplayAmount) p.values[d::kDisplay] = 1;
    if (c.index == d::kCrtMask || c.index == d::kCrtCurve) p.values[d::kDisplay] = 2;
    p.values[static_cast<size_t>(c.index)] = c.wild;
    const std::vector<F4> wild = rig.render(p);
    p.values[static_cast<size_t>(c.index)] = c.held;
    const std::vector<F4> held = rig.render(p);
    ASSERT_EQ(0, std::memcmp(wild.data(), held.data(), wild.size() * sizeof(F4)));
  }
  // Non-finite numbers and a short value list fall back to the defaults.
  sfx::Params p = defaults();
  p.values[d::kPixelSize] = NAN;
  p.values[d::kExposure] = INFINITY;
  const std::vector<F4> a = rig.render(p);
  sfx::Params shortList;
  shortList.values = {1.0};
  const std::vector<F4> b = rig.render(shortList);
  const std::vector<F4> c = rig.render(defaults());
  EXPECT_EQ(0, std::memcmp(a.data(), c.data(), a.size() * sizeof(F4)));
  EXPECT_EQ(0, std::memcmp(b.data(), c.data(), b.size() * sizeof(F4)));
  EXPECT_EQ(d::readInt(p, d::kMethod), 2);

  // A context without a usable scale renders as at processing lines over 1080.
  sfx::Params print = presetParams(8);
  const std::vector<F4> good = rig.render(print);
  // The print finish's paper grain is held to its range too.
  sfx::Params grain = print;
  grain.values[d::kDisplay] = 3;
  grain.values[d::kPaper] = 1e30;
  const std::vector<F4> wildGrain = rig.render(grain);
  grain.values[d::kPaper] = 1;
  EXPECT_EQ(0, std::memcmp(wildGrain.data(), rig.render(grain).data(), good.size() * sizeof(F4)));
  for (float bad : {0.0f, -1.0f, NAN}) {
    rig.ctx.scale = bad;
    const std::vector<F4> fixed = rig.render(print);
    EXPECT_EQ(0, std::memcmp(good.data(), fixed.data(), good.size() * sizeof(F4))) << bad;
  }
}

TEST(DitherRender, RendersAreDeterministic) {
  Rig rig(80, 45, [](int x, int y) { return colourful(x, y, 80, 45); });
  for (size_t preset : {size_t{0}, size_t{6}, size_t{11}, size_t{14}, size_t{16}}) {
    const sfx::Params p = presetParams(preset);
    const std::vector<F4> a = rig.render(p);
    const std::vector<F4> b = rig.render(p);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(F4))) << sfx::ditherLook().presets[preset].name;
  }
}

void expectPresetsRender(int w, int h) {
  Rig rig(w, h, [w, h](int x, int y) { return colourful(x, y, w, h); });
  for (size_t i = 0; i < sfx::ditherLook().presets.size(); ++i) {
    SCOPED_TRACE(sfx::ditherLook().presets[i].name);
    std::vector<F4> out;
    ASSERT_NO_THROW(out = rig.render(presetParams(i)));
    for (const F4& c : out) {
      ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z));
      ASSERT_EQ(c.w, 1.0f);
    }
  }
}

TEST(DitherRender, EveryPresetRendersSmallAndOddSizes) {
  for (auto [w, h] : {std::pair{64, 36}, std::pair{7, 5}, std::pair{1, 1}, std::pair{3, 200}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    expectPresetsRender(w, h);
  }
}

TEST(DitherRender, EveryPresetRendersAt1080p) { expectPresetsRender(1920, 1080); }

}  // namespace
