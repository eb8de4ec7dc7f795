// The DITHER cell pipeline: cell geometry, palettes, the host-side quantisers and the clip palette.
#pragma once
#include <array>
#include <memory>
#include <vector>

#include "engine/ctx.h"
#include "looks/dither/dither_kernels.h"

namespace sfx {

// One run of the cell pipeline over the whole frame.
struct DitherTile {
  std::shared_ptr<DBuf> image;  // cellsW x cellsH quantised (and outlined) cells, alpha 1
  std::shared_ptr<DBuf> cells;  // cellsW x cellsH averaged source cells
  int32_t cellsW = 0, cellsH = 0;
  float cellW = 1.0f, cellH = 1.0f;  // one cell in processing pixels
  // Buffers that queued kernels may still read (the image replaced by line art), held until
  // the render's final sync.
  std::vector<std::shared_ptr<DBuf>> retired;
};

// True when the context can run the pipeline on this packed frame: a backend and pool, a
// non-empty processing size and a frame of at least that many pixels.
bool ditherSourceFits(const Ctx& ctx, const std::shared_ptr<DBuf>& source);

// Cell size and grid of a frame: cellW = max(pixelSize * scale, 1), cellH = max(aspect * cellW, 1).
struct DitherGeometry {
  float cellW, cellH;
  int32_t cellsW, cellsH;
};
DitherGeometry ditherGeometry(int width, int height, float pixelSize, float scale, float aspect);

// Tiles across and down for a "tiles" value on a frame.
struct DitherTileGrid {
  int tilesX, tilesY;
};
DitherTileGrid ditherTileGrid(int tiles, int width, int height);

// Per-tile variation of the base settings; tile 0 keeps them.
struct DitherTileSettings {
  int pattern;
  float pixelSize;
  int palette;
  int seed;
};
DitherTileSettings ditherTileSettings(int tile, int method, float pixelSize, int palette);

// Palette of a "palette" index for the given parameters; From The Clip builds its colours from
// the source frame (ctx and source are only read for that index).
DitherPalette ditherPalette(Ctx& ctx, const std::shared_ptr<DBuf>& source, const Params& params, int palette);

// The pipeline over the whole frame for one tile's pattern, pixel size, palette and seed.
DitherTile ditherCore(Ctx& ctx, const std::shared_ptr<DBuf>& source, const Params& params, int pattern,
                      float pixelSize, int palette, int seed);

// K colours of the frame (K limited to 2..16) by k-means over a 96-pixel-wide thumbnail, seeded
// at luma quantiles; in seed order.
std::vector<std::array<float, 3>> buildClipPalette(Ctx& ctx, const std::shared_ptr<DBuf>& source, int k);
// Height of the clip palette's thumbnail for a frame.
int ditherThumbnailHeight(int width, int height);

// Error diffusion over the cells, serpentine: pattern 9 Atkinson, otherwise Floyd-Steinberg.
std::vector<F4> diffuseError(const std::vector<F4>& cells, int cellsW, int cellsH, const DitherPalette& palette,
                             int pattern, float strength);

// Two colours per block of B by B cells, picked from the block's palette histogram.
std::vector<F4> twoColourCells(const std::vector<F4>& cells, int cellsW, int cellsH, const DitherPalette& palette,
                               int pattern, float strength, int blockSize);

}  // namespace sfx
