// DITHER kernels and the quantisation rules they share with the host-side quantisers:
// k_cells (source to averaged cells), k_quant (ordered-pattern quantisation), k_edge (line art),
// k_small (thumbnail for the clip palette) and k_display (full-size picture with its finish).
// Images are row-major from the top. Kept to C++17 so nvcc takes it.
#pragma once
#include "engine/pixel.h"

namespace sfx {

enum { kDitherMaxColours = 16, kDitherMaxTiles = 16 };

// Palette modes.
enum { kDitherNearest = 0, kDitherRamp = 1, kDitherLevels = 2 };

struct DitherPalette {
  int32_t mode;     // 0 nearest colour, 1 luma ramp, 2 channel levels
  int32_t count;    // valid entries, 2..16
  int32_t levels;   // step count of channel levels and of the generated ramps
  float amplitude;  // 1 / sqrt(count): pattern offset scale in nearest-colour mode
  float colours[kDitherMaxColours][3];
};
static_assert(sizeof(DitherPalette) == 208 && offsetof(DitherPalette, colours) == 16, "DitherPalette layout");

SFX_HD inline float ditherLuma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// Limits to 0..1; a NaN becomes 0 so no undefined value travels on.
SFX_HD inline float ditherUnit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Float to an index in lo..hi; NaN gives lo, values far outside are clamped before conversion.
SFX_HD inline int ditherIndex(float v, int lo, int hi) {
  if (!(v >= (float)lo)) return lo;
  if (v >= (float)hi) return hi;
  return (int)v;
}

// frac(a) = a - floor(a).
SFX_HD inline float ditherFrac(float v) { return v - floorF(v); }

// The 2 by 2 matrix 0 2 / 3 1 (rows y, columns x).
SFX_HD inline int ditherB2(int x, int y) { return 2 * ((x ^ y) & 1) + (y & 1); }

// Pattern threshold in [-0.5, 0.5] of a "method" index at a cell position.
SFX_HD inline float ditherThreshold(int pattern, int x, int y) {
  switch (pattern) {
    case 1:
      return ((float)ditherB2(x, y) + 0.5f) / 4.0f - 0.5f;
    case 2:
      return ((float)(4 * ditherB2(x, y) + ditherB2(x >> 1, y >> 1)) + 0.5f) / 16.0f - 0.5f;
    case 3:
      return ((float)(16 * ditherB2(x, y) + 4 * ditherB2(x >> 1, y >> 1) + ditherB2(x >> 2, y >> 2)) + 0.5f) /
                 64.0f -
             0.5f;
    case 4:
      return ((float)(y & 3) + 0.5f) / 4.0f - 0.5f;
    case 5: {
      // Differences wrap as 32-bit two's complement.
      const int s = (int)(((uint32_t)x + (uint32_t)y) & 3u);
      const int d = (int)(((uint32_t)x - (uint32_t)y) & 3u);
      return ((float)(4 * s + d) + 0.5f) / 16.0f - 0.5f;
    }
    case 6: {
      const float f = ditherFrac(0.06711056f * (float)x + 0.00583715f * (float)y);
      return ditherFrac(52.982918f * f) - 0.5f;
    }
    case 7:
      return hash2((uint32_t)x, (uint32_t)y) - 0.5f;
    default:  // 0 none, 8 and 9 error diffusion
      return 0.0f;
  }
}

// Index of the palette entry nearest (r, g, b) under the weighted distance; the first of equals.
SFX_HD inline int ditherNearestIndex(const DitherPalette& p, float r, float g, float b) {
  int best = 0;
  float bestD = 1e9f;
  const int n = mini(p.count, (int)kDitherMaxColours);
  for (int k = 0; k < n; ++k) {
    const float dr = r - p.colours[k][0], dg = g - p.colours[k][1], db = b - p.colours[k][2];
    const float d = 2.0f * dr * dr + 4.0f * dg * dg + 3.0f * db * db;
    if (d < bestD) {
      bestD = d;
      best = k;
    }
  }
  return best;
}

// One cell colour through the palette's rule with pattern offset m; alpha 1.
SFX_HD inline F4 ditherQuantise(const DitherPalette& p, F4 c, float m) {
  if (p.mode == kDitherLevels) {
    const float s = (float)(maxi(p.levels, 2) - 1);
    return f4(ditherUnit(floorF(c.x * s + 0.5f + m) / s), ditherUnit(floorF(c.y * s + 0.5f + m) / s),
              ditherUnit(floorF(c.z * s + 0.5f + m) / s), 1.0f);
  }
  const int n = clampi(p.count, 1, (int)kDitherMaxColours);
  int k = 0;
  if (p.mode == kDitherRamp) {
    k = ditherIndex(floorF(ditherLuma(c.x, c.y, c.z) * (float)(n - 1) + 0.5f + m), 0, n - 1);
  } else {
    const float a = m * p.amplitude;
    k = ditherNearestIndex(p, c.x + a, c.y + a, c.z + a);
  }
  return f4(p.colours[k][0], p.colours[k][1], p.colours[k][2], 1.0f);
}

// ---------------------------------------------------------------------------------------------
// k_cells: averages four taps of the source per cell, with exposure gain and contrast about 0.45.

struct CellsBlock {
  int32_t width, height;  // cell grid
  const uint32_t* source;
  int32_t sourceWidth, sourceHeight;
  float cellW, cellH;
  float gain;
  float contrast;
  F4* cells;
};
static_assert(sizeof(CellsBlock) == 48 && offsetof(CellsBlock, source) == 8 && offsetof(CellsBlock, cellW) == 24 &&
                  offsetof(CellsBlock, cells) == 40,
              "CellsBlock layout");

SFX_HD inline void cellsItem(const CellsBlock& b, int x, int y) {
  if (x >= b.width || y >= b.height) return;
  const int sw = b.sourceWidth, sh = b.sourceHeight;
  const int y0 = ditherIndex(((float)y + 0.25f) * b.cellH, 0, sh - 1);
  const int y1 = ditherIndex(((float)y + 0.75f) * b.cellH, 0, sh - 1);
  const int x0 = ditherIndex(((float)x + 0.25f) * b.cellW, 0, sw - 1);
  const int x1 = ditherIndex(((float)x + 0.75f) * b.cellW, 0, sw - 1);
  const F4 a = fetchPacked(b.source, sw, sh, x0, y0);
  const F4 c = fetchPacked(b.source, sw, sh, x1, y0);
  const F4 d = fetchPacked(b.source, sw, sh, x0, y1);
  const F4 e = fetchPacked(b.source, sw, sh, x1, y1);
  const F4 sum = a + c + d + e;
  const float r = ditherUnit(((sum.x / 4.0f) * b.gain - 0.45f) * b.contrast + 0.45f);
  const float g = ditherUnit(((sum.y / 4.0f) * b.gain - 0.45f) * b.contrast + 0.45f);
  const float bl = ditherUnit(((sum.z / 4.0f) * b.gain - 0.45f) * b.contrast + 0.45f);
  b.cells[(size_t)y * (size_t)b.width + (size_t)x] = f4(r, g, bl, sum.w / 4.0f);
}

// ---------------------------------------------------------------------------------------------
// k_quant: ordered-pattern quantisation of every cell.

struct QuantBlock {
  int32_t width, height;  // cell grid
  const F4* cells;
  F4* image;
  DitherPalette palette;
  int32_t pattern;
  int32_t seed;  // added to the column before the threshold
  float strength;
};
static_assert(sizeof(QuantBlock) == 248 && offsetof(QuantBlock, cells) == 8 && offsetof(QuantBlock, image) == 16 &&
                  offsetof(QuantBlock, palette) == 24 && offsetof(QuantBlock, pattern) == 232 &&
                  offsetof(QuantBlock, strength) == 240,
              "QuantBlock layout");

SFX_HD inline void quantItem(const QuantBlock& b, int x, int y) {
  if (x >= b.width || y >= b.height) return;
  const F4 c = b.cells[(size_t)y * (size_t)b.width + (size_t)x];
  const float m = ditherThreshold(b.pattern, x + b.seed, y) * b.strength;
  b.image[(size_t)y * (size_t)b.width + (size_t)x] = ditherQuantise(b.palette, c, m);
}

// ---------------------------------------------------------------------------------------------
// k_edge: line colour where the luma steps to the right and downwards add up past the threshold.

struct EdgeBlock {
  int32_t width, height;  // cell grid
  const F4* cells;        // averaged cells, for the luma test
  const F4* image;        // quantised cells, kept where there is no line
  F4* output;
  float threshold;
  F4 lineColour;
};
static_assert(sizeof(EdgeBlock) == 56 && offsetof(EdgeBlock, output) == 24 && offsetof(EdgeBlock, threshold) == 32 &&
                  offsetof(EdgeBlock, lineColour) == 36,
              "EdgeBlock layout");

SFX_HD inline void edgeItem(const EdgeBlock& b, int x, int y) {
  if (x >= b.width || y >= b.height) return;
  const size_t w = (size_t)b.width;
  const F4 c = b.cells[(size_t)y * w + (size_t)x];
  const F4 r = b.cells[(size_t)y * w + (size_t)mini(x + 1, b.width - 1)];
  const F4 d = b.cells[(size_t)mini(y + 1, b.height - 1) * w + (size_t)x];
  const float l = ditherLuma(c.x, c.y, c.z);
  const float step = fabsF(ditherLuma(r.x, r.y, r.z) - l) + fabsF(ditherLuma(d.x, d.y, d.z) - l);
  b.output[(size_t)y * w + (size_t)x] = step > b.threshold ? b.lineColour : b.image[(size_t)y * w + (size_t)x];
}

// ---------------------------------------------------------------------------------------------
// k_small: bilinear thumbnail of the packed source.

struct SmallBlock {
  int32_t width, height;  // thumbnail size
  const uint32_t* source;
  int32_t sourceWidth, sourceHeight;
  F4* output;
};
static_assert(sizeof(SmallBlock) == 32 && offsetof(SmallBlock, source) == 8 && offsetof(SmallBlock, output) == 24,
              "SmallBlock layout");

SFX_HD inline void smallItem(const SmallBlock& b, int x, int y) {
  if (x >= b.width || y >= b.height) return;
  const float sx = ((float)x + 0.5f) * (float)b.sourceWidth / (float)b.width - 0.5f;
  const float sy = ((float)y + 0.5f) * (float)b.sourceHeight / (float)b.height - 0.5f;
  b.output[(size_t)y * (size_t)b.width + (size_t)x] = bilinearPacked(b.source, b.sourceWidth, b.sourceHeight, sx, sy);
}

// ---------------------------------------------------------------------------------------------
// k_display: every output pixel takes its tile's cell, then the screen or paper finish.

enum { kDitherDisplayNone = 0, kDitherDisplayLcd = 1, kDitherDisplayCrt = 2, kDitherDisplayPrint = 3 };

struct DisplayBlock {
  int32_t width, height;  // processing frame
  const F4* tiles[kDitherMaxTiles];
  int32_t cellsW[kDitherMaxTiles];
  int32_t cellsH[kDitherMaxTiles];
  float cellW[kDitherMaxTiles];
  float cellH[kDitherMaxTiles];
  int32_t tilesX, tilesY;
  int32_t mode;
  float amount;
  float mask;
  float curve;
  float misregistration;  // in processing pixels
  float paper;
  float vignette;
  float scale;
  F4* output;
};
static_assert(sizeof(DisplayBlock) == 440 && offsetof(DisplayBlock, tiles) == 8 &&
                  offsetof(DisplayBlock, cellsW) == 136 && offsetof(DisplayBlock, cellW) == 264 &&
                  offsetof(DisplayBlock, tilesX) == 392 && offsetof(DisplayBlock, mode) == 400 &&
                  offsetof(DisplayBlock, scale) == 428 && offsetof(DisplayBlock, output) == 432,
              "DisplayBlock layout");

struct DitherSample {
  F4 c;
  float fx, fy;
};

// The cell colour under processing position (px, py) and its fractions within the cell.
SFX_HD inline DitherSample ditherSampleAt(const DisplayBlock& b, float px, float py) {
  const int tx = clampi(b.tilesX, 1, 4), ty = clampi(b.tilesY, 1, 4);
  const int col = ditherIndex(px / ((float)b.width / (float)tx), 0, tx - 1);
  const int row = ditherIndex(py / ((float)b.height / (float)ty), 0, ty - 1);
  const int t = row * tx + col;
  DitherSample s;
  s.c = f4(0.0f, 0.0f, 0.0f, 1.0f);
  s.fx = 0.0f;
  s.fy = 0.0f;
  const float cw = b.cellW[t], ch = b.cellH[t];
  if (!b.tiles[t] || b.cellsW[t] < 1 || b.cellsH[t] < 1 || !(cw > 0.0f) || !(ch > 0.0f)) return s;
  const float qx = px / cw, qy = py / ch;
  // Truncation towards zero, so positions just left of or above the frame take cell 0.
  const int cx = ditherIndex(qx < 0.0f ? 0.0f : qx, 0, b.cellsW[t] - 1);
  const int cy = ditherIndex(qy < 0.0f ? 0.0f : qy, 0, b.cellsH[t] - 1);
  s.c = b.tiles[t][(size_t)cy * (size_t)b.cellsW[t] + (size_t)cx];
  s.fx = ditherFrac(qx);
  s.fy = ditherFrac(qy);
  return s;
}

SFX_HD inline void displayItem(const DisplayBlock& b, int x, int y) {
  if (x >= b.width || y >= b.height) return;
  F4* out = b.output + (size_t)y * (size_t)b.width + (size_t)x;
  const float u = (float)x / (float)b.width * 2.0f - 1.0f;
  const float v = (float)y / (float)b.height * 2.0f - 1.0f;
  float px = (float)x, py = (float)y;
  if (b.curve > 0.0f) {
    const float k = 1.0f + b.curve * (u * u + v * v);
    if (fabsF(u * k) > 1.0f || fabsF(v * k) > 1.0f) {
      *out = f4(0.0f, 0.0f, 0.0f, 1.0f);
      return;
    }
    px = (u * k + 1.0f) * 0.5f * (float)b.width;
    py = (v * k + 1.0f) * 0.5f * (float)b.height;
  }
  const DitherSample s = ditherSampleAt(b, px, py);
  F4 c = s.c;
  if (b.mode == kDitherDisplayLcd) {
    const float g = b.cellW[0] >= 3.0f ? 0.14f : 0.0f;
    if (s.fx < g || s.fy < g) c = c * (1.0f - 0.7f * b.amount);
    const float o = b.cellW[0] * 0.5f;
    const F4 n = ditherSampleAt(b, px - o, py - o).c;
    const float shade =
        1.0f - b.amount * 0.25f * maxf(ditherLuma(c.x, c.y, c.z) - ditherLuma(n.x, n.y, n.z), 0.0f);
    c = c * shade;
  } else if (b.mode == kDitherDisplayCrt) {
    const float w = 0.5f - 0.5f * cosF(6.28318530718f * s.fy);
    const float sl = (1.0f - (1.0f - w) * 0.85f * b.amount) * (1.0f + 0.35f * b.amount);
    const float gm = 0.6f * b.mask;
    const float h = 1.0f + 0.6f * gm;
    const float bright = sl * h, dim = sl * (1.0f - gm) * h;
    const int ch = x % 3;
    c.x *= ch == 0 ? bright : dim;
    c.y *= ch == 1 ? bright : dim;
    c.z *= ch == 2 ? bright : dim;
  } else if (b.mode == kDitherDisplayPrint) {
    if (b.misregistration > 0.0f)
      c.x = ditherSampleAt(b, px + b.misregistration, py + 0.6f * b.misregistration).c.x;
    const float dd = 3.0f * b.scale + 1.0f;
    const float grain =
        1.0f - (0.14f * valueNoise2D((float)x / dd, (float)y / dd, 3u) + 0.1f * hash2((uint32_t)x, (uint32_t)y)) *
                   b.paper;
    c = f4(c.x * grain * 0.97f, c.y * grain * 0.95f, c.z * grain * 0.89f, c.w);
  }
  if (b.vignette > 0.0f) c = c * (1.0f - b.vignette * 0.6f * (u * u + v * v));
  *out = f4(c.x, c.y, c.z, 1.0f);
}

}  // namespace sfx
