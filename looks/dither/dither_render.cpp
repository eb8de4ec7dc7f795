/*
 * Renders the picture by fetching the source frame once, running the cell pipeline on it for each
 * tile, and letting k_display compose the tiles into the output. For one tile the pipeline
 * averages the source into cells, builds a palette, quantises the cells on the backend or on the
 * host, and draws line art over them if asked. Kernels are queued with raw pointers into pooled
 * buffers, so the DitherTile objects must own those buffers until the backend has been synced, on
 * the error paths too.
 */
#include "looks/dither/dither_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/hd.h"
#include "engine/render_util.h"
#include "looks/dither/dither_look.h"
#include "looks/dither/dither_params.h"

namespace sfx {

namespace {

using namespace dither;

// A number whose range is 0 to 1, held to it.
float readUnit(const Params& params, int i) { return std::clamp(readFloat(params, i), 0.0f, 1.0f); }

struct Rgb8 {
  unsigned char r, g, b;
};

// Fixed palettes, 8-bit values standing for v / 255.
constexpr Rgb8 kPocketLcd[] = {{15, 56, 15}, {48, 98, 48}, {139, 172, 15}, {155, 188, 15}};
// Entries of a ramp palette must run from dark to light, because ditherQuantise turns luma
// straight into an index: with two entries and no pattern offset, luma 0.4 gives floor(0.4 + 0.5)
// = 0 and luma 0.6 gives 1.
constexpr Rgb8 kMac[] = {{0, 0, 0}, {245, 245, 235}};
constexpr Rgb8 kCga[] = {{0, 0, 0}, {85, 255, 255}, {255, 85, 255}, {255, 255, 255}};
constexpr Rgb8 kEga[] = {{0, 0, 0},       {0, 0, 170},    {0, 170, 0},     {0, 170, 170},
                         {170, 0, 0},     {170, 0, 170},  {170, 85, 0},    {170, 170, 170},
                         {85, 85, 85},    {85, 85, 255},  {85, 255, 85},   {85, 255, 255},
                         {255, 85, 85},   {255, 85, 255}, {255, 255, 85},  {255, 255, 255}};
constexpr Rgb8 kC64[] = {{0, 0, 0},       {255, 255, 255}, {104, 55, 43},  {112, 164, 178},
                         {111, 61, 134},  {88, 141, 67},   {53, 40, 121},  {184, 199, 111},
                         {111, 79, 37},   {67, 57, 0},     {154, 103, 89}, {68, 68, 68},
                         {108, 108, 108}, {154, 210, 132}, {108, 94, 181}, {149, 149, 149}};
// Fifteen entries, all different. A repeated colour would never be picked, since the first of
// equals wins, yet it would raise the count and so shrink the pattern amplitude.
constexpr Rgb8 kZx[] = {{0, 0, 0},     {0, 0, 215},   {215, 0, 0},   {215, 0, 215}, {0, 215, 0},
                        {0, 215, 215}, {215, 215, 0}, {215, 215, 215}, {0, 0, 255}, {255, 0, 0},
                        {255, 0, 255}, {0, 255, 0},   {0, 255, 255}, {255, 255, 0}, {255, 255, 255}};
constexpr Rgb8 kPico[] = {{0, 0, 0},       {29, 43, 83},    {126, 37, 83},   {0, 135, 81},
                          {171, 82, 54},   {95, 87, 79},    {194, 195, 199}, {255, 241, 232},
                          {255, 0, 77},    {255, 163, 0},   {255, 236, 39},  {0, 228, 54},
                          {41, 173, 255},  {131, 118, 156}, {255, 119, 168}, {255, 204, 170}};

// The entry count comes from the table's own length, which must not pass kDitherMaxColours, as
// nothing here checks it.
template <size_t N>
void setFixed(DitherPalette& p, int mode, const Rgb8 (&entries)[N]) {
  p.mode = mode;
  p.count = static_cast<int32_t>(N);
  for (size_t k = 0; k < N; ++k) {
    p.colours[k][0] = static_cast<float>(entries[k].r) / 255.0f;
    p.colours[k][1] = static_cast<float>(entries[k].g) / 255.0f;
    p.colours[k][2] = static_cast<float>(entries[k].b) / 255.0f;
  }
}

void setEntry(DitherPalette& p, int k, float r, float g, float b) {
  p.colours[k][0] = r;
  p.colours[k][1] = g;
  p.colours[k][2] = b;
}

// Palettes the extra tiles may switch to.
constexpr int kTilePalettes[8] = {0, 1, 2, 6, 9, 12, 3, 7};

// Both sides are widened before multiplying, so a large grid does not overflow int.
size_t cellBytes(int w, int h) { return static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(F4); }

void launch(Ctx& ctx, const char* name, const void* block, size_t bytes, int w, int h) {
  ctx.backend->launch(name, block, bytes, w, h);
}


}  // namespace

// Checks the pointers before reading through them, then asks for at least four bytes per pixel: a
// 1920 by 1080 frame needs 8,294,400. A larger buffer passes too.
bool ditherSourceFits(const Ctx& ctx, const std::shared_ptr<DBuf>& source) {
  if (!ctx.backend || !ctx.pool || !source || !source->ptr || ctx.width < 1 || ctx.height < 1) return false;
  return source->bytes >= static_cast<size_t>(ctx.width) * static_cast<size_t>(ctx.height) * sizeof(uint32_t);
}

// Rounds the cell counts up, so a partly covered last column or row still gets a cell: width 1920
// with 7 pixel cells gives 274.3, hence 275. Cells are at least one pixel each way, which keeps
// the counts within the frame size.
DitherGeometry ditherGeometry(int width, int height, float pixelSize, float scale, float aspect) {
  DitherGeometry g;
  g.cellW = maxf(pixelSize * scale, 1.0f);
  g.cellH = maxf(aspect * g.cellW, 1.0f);
  // A cell larger than any frame (an infinite size) still leaves one cell.
  const float cw = std::ceil(static_cast<float>(std::max(width, 0)) / g.cellW);
  const float ch = std::ceil(static_cast<float>(std::max(height, 0)) / g.cellH);
  g.cellsW = std::max(1, ditherIndex(cw, 0, std::max(width, 1)));
  g.cellsH = std::max(1, ditherIndex(ch, 0, std::max(height, 1)));
  return g;
}

// The tiles value is the number of columns, held to 4; the rows follow from the frame's shape so
// that tiles come out roughly square. Four columns at 1920 by 1080 give 1080 * 4 / 1920 = 2.25, so
// 2 rows and 8 tiles. The largest grid, 4 by 4, just fills kDitherMaxTiles.
DitherTileGrid ditherTileGrid(int tiles, int width, int height) {
  if (tiles <= 1 || width < 1 || height < 1) return {1, 1};
  const int tx = std::min(tiles, 4);
  const float down = static_cast<float>(height) * static_cast<float>(tx) / static_cast<float>(width);
  const int ty = ditherIndex(std::round(down), 1, 4);
  return {tx, ty};
}

// Tile 0 keeps the chosen settings. The others are drawn from the tile number alone, so they hold
// still from frame to frame: the cell size is scaled by 0.5 to 2, and the method moves on by 1 to
// 9 places modulo 10 while the hash stays below 1.
DitherTileSettings ditherTileSettings(int tile, int method, float pixelSize, int palette) {
  if (tile <= 0) return {method, pixelSize, palette, 0};
  const uint32_t i = static_cast<uint32_t>(tile);
  DitherTileSettings s;
  s.pattern = (method + static_cast<int>(hash2(i, 5) * 9.0f) + 1) % 10;
  s.pixelSize = pixelSize * (0.5f + 1.5f * hash2(i, 6));
  s.palette = palette;
  // About half the extra tiles draw a palette from the table, which may be the one they already
  // had. The mask keeps the index within its eight entries.
  if (hash2(i, 7) > 0.5f) s.palette = kTilePalettes[static_cast<int>(hash2(i, 8) * 8.0f) & 7];
  s.seed = 13 * tile;
  return s;
}

DitherPalette ditherPalette(Ctx& ctx, const std::shared_ptr<DBuf>& source, const Params& params, int palette) {
  DitherPalette p;
  // Zeroing also supplies the black entry 0 that the channel levels case leaves unset.
  std::memset(&p, 0, sizeof(p));
  // At least two steps, or the ramp below would divide by n - 1 = 0.
  const int steps = std::max(2, readInt(params, kLevels));
  switch (palette) {
    case 0:
      setFixed(p, kDitherRamp, kPocketLcd);
      break;
    case 1:
      setFixed(p, kDitherRamp, kMac);
      break;
    case 2:
      setFixed(p, kDitherNearest, kCga);
      break;
    case 3:
      setFixed(p, kDitherNearest, kEga);
      break;
    case 4:
      setFixed(p, kDitherNearest, kC64);
      break;
    case 5:
      setFixed(p, kDitherNearest, kZx);
      break;
    case 6:
      setFixed(p, kDitherNearest, kPico);
      break;
    case 7:
    case 8:
    case 9: {
      // The ramp stops at 16 entries even when more steps are asked for; p.levels still receives
      // the full number.
      const int n = std::min(steps, static_cast<int>(kDitherMaxColours));
      const float dr = readUnit(params, kDuoDarkR), dg = readUnit(params, kDuoDarkG),
                  db = readUnit(params, kDuoDarkB);
      const float lr = readUnit(params, kDuoLightR), lg = readUnit(params, kDuoLightG),
                  lb = readUnit(params, kDuoLightB);
      p.mode = kDitherRamp;
      p.count = n;
      for (int k = 0; k < n; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(n - 1);
        if (palette == 7)
          setEntry(p, k, 0.02f + 0.33f * t, 0.06f + 0.94f * t, 0.03f + 0.47f * t);
        else if (palette == 8)
          setEntry(p, k, 0.07f + 0.93f * t, 0.03f + 0.66f * t, 0.0f);
        else
          setEntry(p, k, dr + (lr - dr) * t, dg + (lg - dg) * t, db + (lb - db) * t);
      }
      break;
    }
    // In this mode ditherQuantise rounds each channel to p.levels steps and never reads the
    // entries; the count only feeds the amplitude.
    case 11:
      p.mode = kDitherLevels;
      p.count = 2;
      setEntry(p, 1, 1.0f, 1.0f, 1.0f);
      break;
    case 12:
      p.mode = kDitherRamp;
      p.count = 2;
      setEntry(p, 0, 0.09f, 0.08f, 0.08f);
      setEntry(p, 1, 0.93f, 0.91f, 0.86f);
      break;
    default: {  // 10, From The Clip, and anything unknown
      const std::vector<std::array<float, 3>> found = buildClipPalette(ctx, source, readInt(params, kFoundCount));
      p.mode = kDitherNearest;
      p.count = static_cast<int32_t>(found.size());
      for (size_t k = 0; k < found.size(); ++k) setEntry(p, static_cast<int>(k), found[k][0], found[k][1], found[k][2]);
      break;
    }
  }
  p.levels = steps;
  // More colours lie closer together, so the offset shrinks: 4 colours give 0.5 and 16 give 0.25.
  p.amplitude = 1.0f / std::sqrt(static_cast<float>(p.count));
  return p;
}

// Runs one tile's pipeline over the whole frame, not just the tile's share of it. It returns with
// kernels possibly still queued, so the caller must keep the tile until it has synced.
DitherTile ditherCore(Ctx& ctx, const std::shared_ptr<DBuf>& source, const Params& params, int pattern,
                      float pixelSize, int palette, int seed) {
  if (!ditherSourceFits(ctx, source)) throw std::invalid_argument("DITHER: the cell pipeline has no usable source frame");
  seed = std::max(seed, 0);
  DitherTile tile;
  try {
    const DitherGeometry g =
        ditherGeometry(ctx.width, ctx.height, pixelSize, ctx.scale, readFloat(params, kPixelAspect));
    tile.cellW = g.cellW;
    tile.cellH = g.cellH;
    tile.cellsW = g.cellsW;
    tile.cellsH = g.cellsH;
    const int cw = g.cellsW, ch = g.cellsH;
    const size_t bytes = cellBytes(cw, ch);

    tile.cells = acquireBuffer(*ctx.pool, bytes);
    CellsBlock cb;
    cb.width = cw;
    cb.height = ch;
    cb.source = static_cast<const uint32_t*>(source->ptr);
    cb.sourceWidth = ctx.width;
    cb.sourceHeight = ctx.height;
    cb.cellW = g.cellW;
    cb.cellH = g.cellH;
    // Exposure counts in stops: 1 doubles the cell colour, -1 halves it and 0 leaves it.
    cb.gain = powF(2.0f, readFloat(params, kExposure));
    cb.contrast = readFloat(params, kContrast);
    cb.cells = static_cast<F4*>(tile.cells->ptr);
    launch(ctx, "k_cells", &cb, sizeof(cb), cw, ch);

    const DitherPalette pal = ditherPalette(ctx, source, params, palette);

    const int intensity = readInt(params, kIntensity);
    // Any value other than 0 and 2 counts as the middle setting. A dither strength of 0.8 becomes
    // 0.44, 0.8 or 1.2.
    const float factor = intensity == 0 ? 0.55f : (intensity == 2 ? 1.5f : 1.0f);
    const float strength = factor * readFloat(params, kDitherStrength);

    tile.image = acquireBuffer(*ctx.pool, bytes);
    // Channel levels has no colour list to choose pairs from, so the two-colour cells are skipped
    // there.
    const bool clash = readFlag(params, kClash) && pal.mode != kDitherLevels;
    // Patterns 8 and 9 have a threshold of 0 in k_quant and would come out without dots. They and
    // the two-colour cells are worked out on the host, then uploaded to the same image buffer.
    if (clash || pattern == 8 || pattern == 9) {
      std::vector<F4> host(static_cast<size_t>(cw) * static_cast<size_t>(ch));
      ctx.backend->download(host.data(), tile.cells->ptr, bytes);
      const std::vector<F4> out = clash ? twoColourCells(host, cw, ch, pal, pattern, strength, readInt(params, kClashCell))
                                        : diffuseError(host, cw, ch, pal, pattern, strength);
      ctx.backend->upload(tile.image->ptr, out.data(), bytes);
    } else {
      QuantBlock qb;
      // The members fill 244 of the 248 bytes; zeroing defines the tail padding that is handed
      // over with them.
      std::memset(&qb, 0, sizeof(qb));
      qb.width = cw;
      qb.height = ch;
      qb.cells = static_cast<const F4*>(tile.cells->ptr);
      qb.image = static_cast<F4*>(tile.image->ptr);
      qb.palette = pal;
      qb.pattern = pattern;
      qb.seed = seed;
      qb.strength = strength;
      launch(ctx, "k_quant", &qb, sizeof(qb), cw, ch);
    }

    if (readFlag(params, kEdges)) {
      float dark[3] = {0.0f, 0.0f, 0.0f}, light[3] = {1.0f, 1.0f, 1.0f};
      // Finds the darkest and lightest entries by luma, the first of equals. Channel levels keeps
      // plain black and white.
      if (pal.mode != kDitherLevels) {
        int di = 0, li = 0;
        float dl = ditherLuma(pal.colours[0][0], pal.colours[0][1], pal.colours[0][2]), ll = dl;
        for (int k = 1; k < pal.count; ++k) {
          const float l = ditherLuma(pal.colours[k][0], pal.colours[k][1], pal.colours[k][2]);
          if (l > ll) {
            ll = l;
            li = k;
          }
          if (l < dl) {
            dl = l;
            di = k;
          }
        }
        for (int c = 0; c < 3; ++c) {
          dark[c] = pal.colours[di][c];
          light[c] = pal.colours[li][c];
        }
      }
      const float* line = readInt(params, kEdgeColour) != 0 ? light : dark;
      std::shared_ptr<DBuf> outlined = acquireBuffer(*ctx.pool, bytes);
      EdgeBlock eb;
      std::memset(&eb, 0, sizeof(eb));
      eb.width = cw;
      eb.height = ch;
      eb.cells = static_cast<const F4*>(tile.cells->ptr);
      eb.image = static_cast<const F4*>(tile.image->ptr);
      eb.output = static_cast<F4*>(outlined->ptr);
      eb.threshold = readFloat(params, kEdgeThreshold);
      eb.lineColour = f4(line[0], line[1], line[2], 1.0f);
      launch(ctx, "k_edge", &eb, sizeof(eb), cw, ch);
      // The queued k_edge still reads this image, so it is moved to the retired list before being
      // replaced. Dropping it here could return the buffer to the pool too early.
      tile.retired.push_back(std::move(tile.image));
      tile.image = std::move(outlined);
    }
  } catch (...) {
    // Queued kernels may still read the buffers taken so far.
    ctx.backend->sync();
    throw;
  }
  return tile;
}

// Fills the output for one frame, and may replace ctx.scale in the caller's context.
void renderDither(Ctx& ctx, const Params& params) {
  if (!prepareRender(ctx, "DITHER")) return;
  const int width = ctx.width, height = ctx.height;
  // The scale is processing lines over 1080; a context without a usable one gets that ratio.
  if (!(ctx.scale > 0.0f) || !std::isfinite(ctx.scale)) ctx.scale = static_cast<float>(height) / 1080.0f;

  const std::shared_ptr<DBuf> source = fetchFrame(ctx, ctx.time);
  // A missing or short frame yields a cleared output; without this test ditherCore would throw.
  if (!ditherSourceFits(ctx, source)) {
    clearOutput(ctx);
    return;
  }

  const DitherTileGrid grid = ditherTileGrid(readInt(params, kTiles), width, height);
  const int method = readInt(params, kMethod);
  const float pixelSize = readFloat(params, kPixelSize);
  const int palette = readInt(params, kPalette);

  // Declared outside the try block so that the buffers outlive the sync in the handler as well as
  // the one at the end.
  std::vector<DitherTile> tiles;
  try {
    tiles.reserve(static_cast<size_t>(grid.tilesX * grid.tilesY));
    for (int row = 0; row < grid.tilesY; ++row) {
      for (int col = 0; col < grid.tilesX; ++col) {
        // Row by row, the same order in which ditherSampleAt looks tiles up.
        const int i = row * grid.tilesX + col;
        const DitherTileSettings s = ditherTileSettings(i, method, pixelSize, palette);
        tiles.push_back(ditherCore(ctx, source, params, s.pattern, s.pixelSize, s.palette, s.seed));
      }
    }

    DisplayBlock db;
    std::memset(&db, 0, sizeof(db));
    db.width = width;
    db.height = height;
    for (size_t t = 0; t < tiles.size() && t < kDitherMaxTiles; ++t) {
      db.tiles[t] = static_cast<const F4*>(tiles[t].image->ptr);
      db.cellsW[t] = tiles[t].cellsW;
      db.cellsH[t] = tiles[t].cellsH;
      db.cellW[t] = tiles[t].cellW;
      db.cellH[t] = tiles[t].cellH;
    }
    db.tilesX = grid.tilesX;
    db.tilesY = grid.tilesY;
    db.mode = readInt(params, kDisplay);
    db.amount = readUnit(params, kDisplayAmount);
    db.mask = readUnit(params, kCrtMask);
    // At 0.5 the corners are pushed out by a factor of 2; positions that land outside the frame
    // turn black.
    db.curve = std::clamp(readFloat(params, kCrtCurve), 0.0f, 0.5f);
    // Scaled with the frame, so a shift of 2 becomes 4 pixels at scale 2.
    db.misregistration = readFloat(params, kMisreg) * ctx.scale;
    db.paper = std::clamp(readFloat(params, kPaper), 0.0f, 1.0f);
    db.vignette = std::clamp(readFloat(params, kVignette), 0.0f, 1.0f);
    db.scale = ctx.scale;
    db.output = static_cast<F4*>(ctx.output->ptr);
    launch(ctx, "k_display", &db, sizeof(db), width, height);
  } catch (...) {
    ctx.backend->sync();
    throw;
  }
  // Must come before the tiles go out of scope, as k_display reads their images.
  ctx.backend->sync();
}

}  // namespace sfx
