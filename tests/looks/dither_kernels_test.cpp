// DITHER kernels through the CPU backend, and the pattern thresholds they share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "dither_fixture.h"
#include "looks/dither/dither_kernels.h"

namespace {

using dithertest::download;
using dithertest::upload;
using sfx::F4;
using sfx::f4;

// Rank 0..n*n-1 of a pattern's threshold: (t + 0.5) * n * n - 0.5 undone.
int rank(int pattern, int x, int y, int n) {
  // A threshold of -0.375 with n = 2 gives 0.125 * 4 - 0.5 = 0, and 0.125 gives 2. Rounding
  // absorbs float error. n must be the side of the pattern's own matrix, or the ranks come out
  // wrong.
  return static_cast<int>(std::lround((sfx::ditherThreshold(pattern, x, y) + 0.5f) * n * n - 0.5f));
}

TEST(DitherThreshold, BayerPatternsGiveTheirMatrices) {
  const int b2[2][2] = {{0, 2}, {3, 1}};
  const int b4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // The loop covers 4 x 4 pixels, so this also checks that the 2 x 2 matrix repeats.
      EXPECT_EQ(rank(1, x, y, 2), b2[y % 2][x % 2]) << x << "," << y;
      EXPECT_EQ(rank(2, x, y, 4), b4[y][x]) << x << "," << y;
      // Tiled with period 4.
      EXPECT_EQ(rank(2, x + 8, y + 4, 4), b4[y][x]);
    }
  // Just the first row of the 8 x 8 matrix is spelled out; the set covers the rest by showing that
  // its 64 ranks are all different and peak at 63.
  const int row0[8] = {0, 32, 8, 40, 2, 34, 10, 42};
  std::set<int> seen;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      seen.insert(rank(3, x, y, 8));
      if (y == 0) {
        EXPECT_EQ(rank(3, x, 0, 8), row0[x]);
      }
    }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(*seen.rbegin(), 63);
  // Ranks 0, 2, 3 and 1 as thresholds: rank 3, for instance, is (3 + 0.5) / 4 - 0.5 = 0.375. The
  // half step centres the four values on zero.
  EXPECT_FLOAT_EQ(sfx::ditherThreshold(1, 0, 0), -0.375f);
  EXPECT_FLOAT_EQ(sfx::ditherThreshold(1, 1, 0), 0.125f);
  EXPECT_FLOAT_EQ(sfx::ditherThreshold(1, 0, 1), 0.375f);
  EXPECT_FLOAT_EQ(sfx::ditherThreshold(1, 1, 1), -0.125f);
}

TEST(DitherThreshold, LinesCrosshatchAndNoise) {
  // Pattern 4 must depend on the row alone, so widely spaced columns have to agree. Rows 0, 3 and
  // 6 have ranks 0, 3 and 2 of four.
  for (int x : {0, 5, 1000}) {
    EXPECT_FLOAT_EQ(sfx::ditherThreshold(4, x, 0), -0.375f);
    EXPECT_FLOAT_EQ(sfx::ditherThreshold(4, x, 3), 0.375f);
    EXPECT_FLOAT_EQ(sfx::ditherThreshold(4, x, 6), 0.125f);
  }
  // Crosshatch: 4 ((x + y) & 3) + ((x - y) & 3), two diagonal families of period 4.
  const int hatch[2][4] = {{0, 5, 10, 15}, {7, 8, 13, 2}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      // At (2, 1) the sums give 4 * 3 + 1 = 13, and at (3, 1) the first term wraps to 0, leaving
      // 2.
      EXPECT_EQ(rank(5, x, y, 4), hatch[y][x]) << x << "," << y;
      EXPECT_EQ(rank(5, x + 4, y + 4, 4), hatch[y][x]);
    }
  // (x - y) wraps: at (0, 1) it is -1, whose low two bits are 3.
  EXPECT_FLOAT_EQ(sfx::ditherThreshold(5, 0, 1), (4.0f * 1 + 3 + 0.5f) / 16.0f - 0.5f);

  EXPECT_FLOAT_EQ(sfx::ditherThreshold(6, 0, 0), -0.5f);
  EXPECT_NEAR(sfx::ditherThreshold(7, 0, 0), 0.43556127f - 0.5f, 1e-6);
  // Pattern 0 and numbers outside 1 to 7 give a zero offset, so they add no dither rather than
  // failing.
  for (int p : {0, 8, 9, 42, -1}) EXPECT_EQ(sfx::ditherThreshold(p, 3, 7), 0.0f) << p;
  double sum = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      for (int p = 1; p <= 7; ++p) {
        const float t = sfx::ditherThreshold(p, x, y);
        ASSERT_GE(t, -0.5f);
        ASSERT_LE(t, 0.5f);
      }
      sum += sfx::ditherThreshold(6, x, y);
    }
  // A mean away from zero would brighten or darken the whole picture. The sum runs over 64 * 64 =
  // 4096 pixels.
  EXPECT_NEAR(sum / 4096.0, 0.0, 0.02) << "blue noise is centred";
}

struct KernelRig {
  sfx::Ctx ctx;
  KernelRig() {
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
  }
  std::shared_ptr<sfx::DBuf> f4s(const std::vector<F4>& v) { return upload(ctx, v.data(), v.size() * sizeof(F4)); }
  // Nothing is written here, so a test must run a kernel that fills the buffer before it reads
  // results from it.
  std::shared_ptr<sfx::DBuf> blank(size_t n) { return sfx::acquireBuffer(*ctx.pool, n * sizeof(F4)); }
  template <class B>
  void run(const char* name, const B& b) {
    // The block is passed as raw bytes with its size, and its own width and height set the grid of
    // items. The name must therefore belong to the kernel that expects block type B, as the
    // compiler cannot check the pairing.
    ctx.backend->launch(name, &b, sizeof(b), b.width, b.height);
  }
};

// Zeroing first gives the fields not set below a defined value. The count of 2 and the amplitude
// of about 0.707 stay the same whatever number of levels is passed.
sfx::DitherPalette levelsPalette(int levels) {
  sfx::DitherPalette p;
  std::memset(&p, 0, sizeof(p));
  p.mode = sfx::kDitherLevels;
  p.count = 2;
  p.levels = levels;
  p.amplitude = 1.0f / std::sqrt(2.0f);
  return p;
}

TEST(DitherKernels, CellsAverageFourTapsAndPivotContrast) {
  KernelRig k;
  // 4 x 2 frame; cells of 2 x 2 pixels sample every pixel once.
  const uint32_t codes[8] = {100, 300, 512, 512, 200, 400, 512, 512};
  std::vector<uint32_t> words;
  // The same 10-bit code goes into all three colour fields, with the top two bits set for full
  // alpha.
  for (uint32_t c : codes) words.push_back(c | (c << 10) | (c << 20) | (3u << 30));
  auto frame = upload(k.ctx, words.data(), words.size() * 4);
  auto cells = k.blank(2);
  sfx::CellsBlock b{2, 1, static_cast<const uint32_t*>(frame->ptr), 4, 2, 2.0f, 2.0f, 1.0f, 1.0f,
                    static_cast<F4*>(cells->ptr)};
  k.run("k_cells", b);
  auto out = download<F4>(k.ctx, cells, 2);
  // Cell 0 covers the two left columns of both rows: (100 + 300 + 200 + 400) / 4 = 250.
  EXPECT_NEAR(out[0].x, 250.0f / 1023.0f, 1e-6);
  EXPECT_NEAR(out[0].w, 1.0f, 1e-6);

  // Contrast spreads values about 0.45 rather than 0.5, so even a cell close to middle grey moves.
  b.contrast = 2.0f;
  k.run("k_cells", b);
  out = download<F4>(k.ctx, cells, 2);
  EXPECT_NEAR(out[1].x, (512.0f / 1023.0f - 0.45f) * 2.0f + 0.45f, 1e-6);  // about 0.55

  // Contrast is still 2 here; gain 4 takes the cell well past 1 whichever of the two is applied
  // first.
  b.gain = 4.0f;  // bright cells clip at 1
  k.run("k_cells", b);
  out = download<F4>(k.ctx, cells, 2);
  EXPECT_EQ(out[1].y, 1.0f);
}

TEST(DitherKernels, QuantLevelsRoundAndSeedShiftsThePattern) {
  KernelRig k;
  // Values just under and exactly at one half sit in different channels of the same cell, so the
  // test shows that 0.5 rounds up and that each channel is quantised by itself.
  auto cells = k.f4s({f4(0.49f, 0.5f, 0.49f, 1), f4(0.5f, 0.49f, 0.0f, 1)});
  auto image = k.blank(2);
  sfx::QuantBlock q;
  std::memset(&q, 0, sizeof(q));
  q.width = 2;
  q.height = 1;
  q.cells = static_cast<const F4*>(cells->ptr);
  q.image = static_cast<F4*>(image->ptr);
  q.palette = levelsPalette(2);
  q.pattern = 0;
  q.strength = 1.0f;
  k.run("k_quant", q);
  auto out = download<F4>(k.ctx, image, 2);
  EXPECT_EQ(out[0].x, 0.0f);
  EXPECT_EQ(out[0].y, 1.0f);
  EXPECT_EQ(out[1].x, 1.0f);
  EXPECT_EQ(out[1].y, 0.0f);
  EXPECT_EQ(out[1].w, 1.0f);

  // Bayer 2x2 on a flat 0.45: offset -0.375 at column 0 keeps 0, +0.125 at column 1 lifts to 1;
  // a seed of 1 swaps them.
  auto flat = k.f4s({f4(0.45f, 0.45f, 0.45f, 1), f4(0.45f, 0.45f, 0.45f, 1)});
  // Only the cells and the pattern change; the strength of 1 and the seed of 0 carry over from the
  // first run. The sums are 0.45 - 0.375 = 0.075 and 0.45 + 0.125 = 0.575, on either side of one
  // half.
  q.cells = static_cast<const F4*>(flat->ptr);
  q.pattern = 1;
  k.run("k_quant", q);
  out = download<F4>(k.ctx, image, 2);
  EXPECT_EQ(out[0].x, 0.0f);
  EXPECT_EQ(out[1].x, 1.0f);
  q.seed = 1;
  k.run("k_quant", q);
  out = download<F4>(k.ctx, image, 2);
  EXPECT_EQ(out[0].x, 1.0f);
  EXPECT_EQ(out[1].x, 0.0f);
}

TEST(DitherKernels, QuantRulesOfRampAndNearest) {
  sfx::DitherPalette p;
  std::memset(&p, 0, sizeof(p));
  p.mode = sfx::kDitherRamp;
  p.count = 2;
  // Entry 0 stays black from the memset, so the ramp runs from black to white and switches between
  // 0.49 and 0.51.
  p.colours[1][0] = p.colours[1][1] = p.colours[1][2] = 1.0f;
  EXPECT_EQ(sfx::ditherQuantise(p, f4(0.49f, 0.49f, 0.49f, 1), 0.0f).x, 0.0f);
  EXPECT_EQ(sfx::ditherQuantise(p, f4(0.51f, 0.51f, 0.51f, 1), 0.0f).x, 1.0f);
  EXPECT_EQ(sfx::ditherQuantise(p, f4(NAN, 0.5f, 0.5f, 1), 0.0f).x, 0.0f) << "a NaN cell takes entry 0";

  // Nearest colour weighs the channels 2, 4, 3: black is nearer (0.2, 0, 0) than (0, 0.15, 0),
  // though plain distance says the opposite; of two equal entries the first wins.
  p.mode = sfx::kDitherNearest;
  // Entries 2 and 3 are both made white to set up the tie.
  p.count = 4;
  p.colours[0][0] = 0.2f;
  p.colours[0][1] = p.colours[0][2] = 0.0f;
  p.colours[1][0] = p.colours[1][2] = 0.0f;
  p.colours[1][1] = 0.15f;
  for (int k = 2; k < 4; ++k) p.colours[k][0] = p.colours[k][1] = p.colours[k][2] = 1.0f;
  // Weighted squared distances from black are 2 * 0.04 = 0.08 for entry 0 and 4 * 0.0225 = 0.09
  // for entry 1; unweighted, 0.0225 would beat 0.04.
  EXPECT_EQ(sfx::ditherNearestIndex(p, 0.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(sfx::ditherNearestIndex(p, 1.0f, 1.0f, 1.0f), 2);
  p.amplitude = 1.0f;
  // Without the offset, grey 0.5 would be nearest to entry 1, at about 1.74 against 2.25 for
  // white, and x would be 0. So a result of 1 proves that the offset was applied before the
  // search.
  EXPECT_EQ(sfx::ditherQuantise(p, f4(0.5f, 0.5f, 0.5f, 1), 0.4f).x, 1.0f) << "the offset pushes towards white";
}

TEST(DitherKernels, EdgeKeepsFlatImagesAndDrawsSteps) {
  KernelRig k;
  const F4 g = f4(0.3f, 0.3f, 0.3f, 1), w = f4(1, 1, 1, 1);
  auto flatCells = k.f4s({g, g, g, g, g, g});
  // The image differs from the cells on purpose: steps are looked for in the cells, while pixels
  // without a line take their colour from the image. The white pixel at index 3 must thus pass
  // through without drawing a line.
  auto image = k.f4s({f4(0.1f, 0.2f, 0.3f, 1), g, g, w, g, g});
  auto out = k.blank(6);
  sfx::EdgeBlock e;
  std::memset(&e, 0, sizeof(e));
  e.width = 3;
  e.height = 2;
  e.cells = static_cast<const F4*>(flatCells->ptr);
  e.image = static_cast<const F4*>(image->ptr);
  e.output = static_cast<F4*>(out->ptr);
  e.threshold = 0.02f;
  e.lineColour = f4(1, 0, 0, 1);
  k.run("k_edge", e);
  auto r = download<F4>(k.ctx, out, 6);
  EXPECT_FLOAT_EQ(r[0].z, 0.3f);
  EXPECT_FLOAT_EQ(r[3].x, 1.0f);
  EXPECT_FLOAT_EQ(r[3].y, 1.0f);

  // A bright cell at (2, 0): its left neighbour and the cell under it see the step; the last
  // row and column compare with themselves on one side.
  auto stepCells = k.f4s({g, g, w, g, g, g});
  e.cells = static_cast<const F4*>(stepCells->ptr);
  k.run("k_edge", e);
  r = download<F4>(k.ctx, out, 6);
  // The index is y * 3 + x. Cell (1, 0) differs from the bright cell on its right, and the bright
  // cell (2, 0) differs from the one below it. Cell (2, 1) stays clear because comparisons look
  // right and down, not up.
  const bool expectLine[6] = {false, true, true, false, false, false};
  // Red must be 1 and green 0 together, since the image's own white pixel also has a red of 1.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r[i].y == 0.0f && r[i].x == 1.0f, expectLine[i]) << i;
}

TEST(DitherKernels, SmallIsIdentityAtTheSameSize) {
  KernelRig k;
  std::vector<uint32_t> words(96 * 8);
  // 37 is odd and there are 768 words, fewer than 1024, so each word gets a different code in its
  // lowest ten bits and a misplaced pixel would show.
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i * 37 % 1024) | (3u << 30);
  auto frame = upload(k.ctx, words.data(), words.size() * 4);
  auto out = k.blank(words.size());
  sfx::SmallBlock s{96, 8, static_cast<const uint32_t*>(frame->ptr), 96, 8, static_cast<F4*>(out->ptr)};
  k.run("k_small", s);
  auto r = download<F4>(k.ctx, out, words.size());
  // Packing again and comparing whole words demands an exact round trip, not one within a
  // tolerance.
  for (size_t i = 0; i < words.size(); ++i) ASSERT_EQ(sfx::packPixel(r[i]), words[i]) << i;
}

// A display block over one tile image.
struct DisplayCase {
  KernelRig k;
  // The block holds raw pointers into these buffers, so they are kept as members to stay alive for
  // every run.
  std::shared_ptr<sfx::DBuf> tile, out;
  sfx::DisplayBlock d;
  int w, h;
  // The cell list must hold at least cw * ch entries in row order. Tests change fields of d
  // between runs, and whatever they leave alone carries over.
  DisplayCase(int width, int height, const std::vector<F4>& cells, int cw, int ch, float cellW, float cellH)
      : w(width), h(height) {
    tile = k.f4s(cells);
    out = k.blank(static_cast<size_t>(w) * h);
    std::memset(&d, 0, sizeof(d));
    d.width = w;
    d.height = h;
    d.tiles[0] = static_cast<const F4*>(tile->ptr);
    d.cellsW[0] = cw;
    d.cellsH[0] = ch;
    d.cellW[0] = cellW;
    d.cellH[0] = cellH;
    d.tilesX = d.tilesY = 1;
    d.scale = 1.0f;
    d.output = static_cast<F4*>(out->ptr);
  }
  std::vector<F4> run() {
    k.run("k_display", d);
    return download<F4>(k.ctx, out, static_cast<size_t>(w) * h);
  }
};

TEST(DitherKernels, DisplayCurveBlanksCornersAndKeepsTheCentre) {
  std::vector<F4> cells;
  // Red encodes the cell's index in sixteenths, so a pixel's red tells which cell it was read
  // from.
  for (int i = 0; i < 16; ++i) cells.push_back(f4(i / 16.0f, 0.5f, 0.25f, 1));
  DisplayCase c(8, 8, cells, 4, 4, 2.0f, 2.0f);
  auto plain = c.run();
  EXPECT_FLOAT_EQ(plain[0].x, 0.0f);
  // Pixel (7, 7) lies in cell (3, 3), index 3 * 4 + 3 = 15.
  EXPECT_FLOAT_EQ(plain[7 * 8 + 7].x, 15.0f / 16.0f);
  EXPECT_EQ(plain[3].w, 1.0f);
  c.d.curve = 0.5f;
  auto bent = c.run();
  EXPECT_EQ(bent[0].x, 0.0f);
  // Green is the telling channel: cell 0 already has a red of 0, but its green is 0.5, so zero
  // here means the corner was blanked.
  EXPECT_EQ(bent[0].y, 0.0f);
  EXPECT_EQ(bent[0].w, 1.0f);
  // Pixel (4, 4) lies in cell (2, 2), which spans pixels 4 and 5 each way, and must still read red
  // 10/16 after the bend.
  EXPECT_EQ(bent[4 * 8 + 4].x, plain[4 * 8 + 4].x) << "the centre pixel is unwarped";
  EXPECT_EQ(bent[4 * 8 + 4].y, plain[4 * 8 + 4].y);
}

TEST(DitherKernels, DisplayCrtAndPrintFactors) {
  const F4 grey = f4(0.5f, 0.5f, 0.5f, 1);
  DisplayCase c(6, 4, {grey, grey, grey}, 3, 1, 2.0f, 4.0f);
  c.d.mode = sfx::kDitherDisplayCrt;
  auto r = c.run();
  for (const F4& p : r) ASSERT_FLOAT_EQ(p.x, 0.5f) << "amount 0 and mask 0 change nothing";
  c.d.amount = 1.0f;
  r = c.run();
  // The factors multiply to 0.2025, so grey 0.5 falls to about 0.101.
  EXPECT_NEAR(r[0].x, 0.5f * 0.15f * 1.35f, 1e-6) << "row 0 is the top of its cell";
  c.d.mask = 1.0f;
  r = c.run();
  // The mask multiplies on top of the row factor: in column 1 green becomes 0.5 * 0.2025 * 1.36,
  // about 0.138, and red gets 0.4 of that, about 0.055.
  const float s = 0.15f * 1.35f, h = 1.0f + 0.36f;
  EXPECT_NEAR(r[1].y, 0.5f * s * h, 1e-6) << "column 1 lights green";
  EXPECT_NEAR(r[1].x, 0.5f * s * 0.4f * h, 1e-6);

  c.d.mode = sfx::kDitherDisplayPrint;
  // With both strengths at zero a tint remains in print mode, so white would not stay white; each
  // channel has its own factor.
  c.d.amount = c.d.mask = 0.0f;
  r = c.run();
  EXPECT_NEAR(r[5].x, 0.5f * 0.97f, 1e-6);
  EXPECT_NEAR(r[5].y, 0.5f * 0.95f, 1e-6);
  EXPECT_NEAR(r[5].z, 0.5f * 0.89f, 1e-6);
}

TEST(DitherKernels, DisplayLcdDrawsCellGridAndShadesBrightEdges) {
  // Cells of 4 pixels: the first pixel column and row of each cell (fraction below 0.14) lie on
  // the grid; a cell brighter than its upper-left neighbour is shaded by the luma step.
  const F4 dark = f4(0.2f, 0.2f, 0.2f, 1), bright = f4(1, 1, 1, 1);
  DisplayCase c(8, 4, {dark, bright}, 2, 1, 4.0f, 4.0f);
  c.d.mode = sfx::kDitherDisplayLcd;
  c.d.amount = 0.5f;
  auto r = c.run();
  // Pixel 0 has its centre at 0.5 / 4 = 0.125 of the cell, under the 0.14 limit, while pixel 1 at
  // 0.375 is clear of it.
  EXPECT_NEAR(r[0].x, 0.2f * 0.65f, 1e-6) << "grid corner of the dark cell";
  EXPECT_NEAR(r[1 * 8 + 1].x, 0.2f, 1e-6) << "inside the dark cell nothing changes";
  // Two pixels up and left of (5, 2) is (3, 0), in the dark cell. The luma step of 0.8 takes off
  // 0.5 * 0.25 * 0.8 = 0.1, leaving 0.9.
  EXPECT_NEAR(r[2 * 8 + 5].x, 1.0f - 0.5f * 0.25f * (1.0f - 0.2f), 1e-5) << "bright cell next to a dark one";
  EXPECT_NEAR(r[2 * 8 + 7].x, 1.0f, 1e-6) << "its neighbour two pixels up-left is itself";
  // The cell height is still 4, so row 0 would lie on a horizontal grid line. An unchanged 0.2 at
  // full amount shows that a narrow cell width switches off the lines of both directions.
  c.d.cellW[0] = 2.0f;  // narrower than 3 pixels: no grid
  c.d.cellsW[0] = 2;
  c.d.amount = 1.0f;
  r = c.run();
  EXPECT_NEAR(r[0].x, 0.2f, 1e-6);
}

TEST(DitherKernels, DisplayPrintOffsetsOnlyTheRedInk) {
  const F4 red = f4(1, 0, 0, 1), blue = f4(0, 0, 1, 1);
  DisplayCase c(4, 1, {red, blue}, 2, 1, 2.0f, 1.0f);
  c.d.mode = sfx::kDitherDisplayPrint;
  c.d.misregistration = 2.0f;
  auto r = c.run();
  // Pixels 0 and 1 are red and 2 and 3 blue. Pixel 0 takes its red from pixel 2, which has none,
  // while its green and blue stay its own.
  EXPECT_NEAR(r[0].x, 0.0f, 1e-6) << "red ink comes from two pixels to the right";
  EXPECT_NEAR(r[2].z, 0.89f, 1e-6);
  // Two pixels to the right of pixel 3 is past the edge; the result must still be 0, as in the
  // last cell, and not wrap round to the red one.
  EXPECT_NEAR(r[3].x, 0.0f, 1e-6);
}

TEST(DitherKernels, DisplayPicksTilesByFloatingPointSplit) {
  // Width 10 in 3 tiles: tiles are 3.33 pixels wide, so pixel 3 still belongs to tile 0
  // (whole-number division would make them 3 wide and put it into tile 1).
  KernelRig k;
  auto a = k.f4s({f4(1, 0, 0, 1)}), b = k.f4s({f4(0, 1, 0, 1)}), c = k.f4s({f4(0, 0, 1, 1)});
  auto out = k.blank(10);
  sfx::DisplayBlock d;
  std::memset(&d, 0, sizeof(d));
  d.width = 10;
  d.height = 1;
  const std::shared_ptr<sfx::DBuf> tiles[3] = {a, b, c};
  for (int t = 0; t < 3; ++t) {
    d.tiles[t] = static_cast<const F4*>(tiles[t]->ptr);
    d.cellsW[t] = d.cellsH[t] = 1;
    // Cells are far larger than the frame, so every pixel of a tile reads its single cell and the
    // colour identifies the tile.
    d.cellW[t] = 100.0f;
    d.cellH[t] = 100.0f;
  }
  d.tilesX = 3;
  d.tilesY = 1;
  d.output = static_cast<F4*>(out->ptr);
  k.run("k_display", d);
  auto r = download<F4>(k.ctx, out, 10);
  // The split goes by the pixel's left edge: 3 * 3 / 10 = 0.9 is tile 0 and 7 * 3 / 10 = 2.1 is
  // tile 2. Using the centre, 3.5, would give 1.05 and move pixel 3 to tile 1.
  const int expected[10] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2};
  for (int x = 0; x < 10; ++x) {
    const int t = r[x].x == 1.0f ? 0 : (r[x].y == 1.0f ? 1 : 2);
    EXPECT_EQ(t, expected[x]) << x;
  }
}

}  // namespace
