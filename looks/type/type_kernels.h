// TYPE kernels. Cell grid: k_gcell (measure the picture under each cell), k_gstats (levels of
// the whole grid), k_gtone (tone and subject mask per cell), k_ggrow (widen or narrow the mask).
// Glyphs and pixels: k_gmap (placement, glyph, ink and colour per cell, with the animations and
// outline glyphs), k_grender (every output pixel from its cell over backdrop and empty-area fill),
// k_gfx (glow, flicker, scanlines, vignette and grain in place).
// The cell records are one flat array, row by row from the top. Kept to C++17 so nvcc takes it.
#pragma once
#include "engine/pixel.h"

namespace sfx {

// One character cell. Written first by k_gcell, then refined by the later kernels.
struct TypeCell {
  F4 colour;        // mean colour (alpha 1), later the glyph colour
  int32_t glyph;    // atlas cell to draw; negative: none
  float ink;        // strength of the glyph, 0..1
  float placement;  // how much the cell belongs to where type goes, 0..1
  float tone;       // mapped tone, 0..1
  float luma;       // luma of the mean colour
  float gradX;      // luma right minus luma left
  float gradY;      // luma below minus luma above
  float chroma;     // max - min of the mean colour; later the cell's level
  float mask;       // subject mask
  float grownMask;  // mask widened or narrowed
  float rainHead;   // 1 at a rain drop's head
};
static_assert(sizeof(TypeCell) == 60 && offsetof(TypeCell, glyph) == 16 && offsetof(TypeCell, luma) == 32 &&
                  offsetof(TypeCell, grownMask) == 52 && offsetof(TypeCell, rainHead) == 56,
              "TypeCell layout");

struct TypeStats {
  float blackPoint, whitePoint, meanLuma, unused;
};
static_assert(sizeof(TypeStats) == 16, "TypeStats layout");

SFX_HD inline float typeLuma(F4 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// Nearest integer, halves away from zero, of a finite float held inside +-2^30; NaN gives 0.
SFX_HD inline int typeRound(float v) {
  if (!(v == v)) return 0;
  const float a = minf(fabsF(v), 1073741824.0f);
  float f = floorF(a);
  if (a - f >= 0.5f) f += 1.0f;
  return v < 0.0f ? -(int)f : (int)f;
}

// floor(v) as an int, held inside +-2^30; NaN gives 0.
SFX_HD inline int typeFloor(float v) {
  if (!(v == v)) return 0;
  return (int)floorF(clampf(v, -1073741824.0f, 1073741824.0f));
}

// x times x times (3 - 2x) of x clamped to 0..1 (0 below 0 and for NaN).
SFX_HD inline float typeEase(float x) {
  if (!(x >= 0.0f)) return 0.0f;
  x = minf(x, 1.0f);
  return x * x * (3.0f - 2.0f * x);
}

// ---------------------------------------------------------------------------------------------
// k_gcell: four bilinear samples per cell, their mean colour, luma and chroma, and the luma
// gradient from the four neighbour cells (measured the same way; beyond the frame the edge repeats).

struct GcellBlock {
  int32_t width, height;  // grid columns and rows (the launch size)
  const uint32_t* frame;
  int32_t frameWidth, frameHeight;
  float cellWidth, cellHeight;
  TypeCell* cells;
};
static_assert(sizeof(GcellBlock) == 40 && offsetof(GcellBlock, frame) == 8 && offsetof(GcellBlock, cellWidth) == 24 &&
                  offsetof(GcellBlock, cells) == 32,
              "GcellBlock layout");

SFX_HD inline F4 gcellMean(const GcellBlock& b, int i, int j) {
  F4 sum = f4(0.0f, 0.0f, 0.0f, 0.0f);
  for (int bb = 0; bb < 2; ++bb)
    for (int aa = 0; aa < 2; ++aa) {
      const float x = ((float)i + 0.25f + 0.5f * (float)aa) * b.cellWidth - 0.5f;
      const float y = ((float)j + 0.25f + 0.5f * (float)bb) * b.cellHeight - 0.5f;
      sum = sum + bilinearPacked(b.frame, b.frameWidth, b.frameHeight, x, y);
    }
  return f4(sum.x * 0.25f, sum.y * 0.25f, sum.z * 0.25f, 1.0f);
}

SFX_HD inline void gcellItem(const GcellBlock& b, int i, int j) {
  if (i < 0 || j < 0 || i >= b.width || j >= b.height) return;
  const F4 m = gcellMean(b, i, j);
  TypeCell& q = b.cells[(size_t)j * (size_t)b.width + (size_t)i];
  q.colour = m;
  q.luma = typeLuma(m);
  q.chroma = maxf(m.x, maxf(m.y, m.z)) - minf(m.x, minf(m.y, m.z));
  q.gradX = typeLuma(gcellMean(b, i + 1, j)) - typeLuma(gcellMean(b, i - 1, j));
  q.gradY = typeLuma(gcellMean(b, i, j + 1)) - typeLuma(gcellMean(b, i, j - 1));
  q.glyph = -1;
  q.ink = 0.0f;
  q.placement = 0.0f;
  q.tone = 0.0f;
  q.mask = 0.0f;
  q.grownMask = 0.0f;
  q.rainHead = 0.0f;
}

// ---------------------------------------------------------------------------------------------
// k_gstats: one work item over the whole grid: black and white points at 2 percent of the cells
// from a 64-bin luma histogram, and the mean luma.

struct GstatsBlock {
  int32_t width, height;  // both 1
  const TypeCell* cells;
  int32_t cellCount;
  TypeStats* stats;
};
static_assert(sizeof(GstatsBlock) == 32 && offsetof(GstatsBlock, cells) == 8 && offsetof(GstatsBlock, cellCount) == 16 &&
                  offsetof(GstatsBlock, stats) == 24,
              "GstatsBlock layout");

SFX_HD inline void gstatsItem(const GstatsBlock& b, int x, int y) {
  if (x != 0 || y != 0) return;
  int hist[64];
  for (int k = 0; k < 64; ++k) hist[k] = 0;
  const int n = maxi(b.cellCount, 0);
  float sum = 0.0f;
  for (int c = 0; c < n; ++c) {
    const float l = b.cells[c].luma;
    if (!(l >= 0.0f)) {
      hist[0] += 1;  // below 0 (or not a number): bin 0, nothing to the sum
      continue;
    }
    const float v = minf(l, 1.0f);
    sum += v;
    hist[clampi((int)(v * 63.99f), 0, 63)] += 1;
  }
  const int q = n / 50;
  float black = 0.0f, white = 1.0f;
  int run = 0;
  for (int k = 0; k < 64; ++k) {
    run += hist[k];
    if (run > q) {
      black = (float)k / 64.0f;
      break;
    }
  }
  run = 0;
  for (int k = 63; k >= 0; --k) {
    run += hist[k];
    if (run > q) {
      white = (float)(k + 1) / 64.0f;
      break;
    }
  }
  b.stats->blackPoint = black;
  b.stats->whitePoint = white;
  b.stats->meanLuma = n >= 1 ? sum / (float)n : 0.5f;
  b.stats->unused = 0.0f;
}

// ---------------------------------------------------------------------------------------------
// k_gtone: auto levels, local contrast against 16 neighbours on two rings, contrast, brightness,
// gamma, invert and posterize into the tone; and the subject mask with its centre weight.

struct GtoneBlock {
  int32_t width, height;  // grid columns and rows (the launch size)
  TypeCell* cells;
  const TypeStats* stats;
  float autoLevels, localContrast, gamma, brightness, contrast;
  int32_t localRadius;
  int32_t invert;
  int32_t posterize;
  int32_t subjectMode;  // 0 dark, 1 bright, 2 colourful, 3 automatic
  float subjectThreshold, subjectSoftness, centreWeight;
};
static_assert(sizeof(GtoneBlock) == 72 && offsetof(GtoneBlock, stats) == 16 && offsetof(GtoneBlock, autoLevels) == 24 &&
                  offsetof(GtoneBlock, localRadius) == 44 && offsetof(GtoneBlock, subjectThreshold) == 60 &&
                  offsetof(GtoneBlock, centreWeight) == 68,
              "GtoneBlock layout");

SFX_HD inline void gtoneItem(const GtoneBlock& b, int i, int j) {
  if (i < 0 || j < 0 || i >= b.width || j >= b.height) return;
  TypeCell* cells = b.cells;
  TypeCell& q = cells[(size_t)j * (size_t)b.width + (size_t)i];
  const float c = b.stats->blackPoint;
  const float d = maxf(c + 0.05f, b.stats->whitePoint);
  const float al = b.autoLevels;
  const float lum = q.luma;
  float h = lum + (clampf((lum - c) / (d - c), 0.0f, 1.0f) - lum) * al;
  const int L = b.localRadius;
  if (b.localContrast > 0.0f && L > 0) {
    // Directions at 45 degree steps.
    const float kc[8] = {1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f, 0.0f, 0.70710678f};
    const float ks[8] = {0.0f, 0.70710678f, 1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f};
    float s = 0.0f;
    for (int k = 0; k < 8; ++k)
      for (int r = 1; r <= 2; ++r) {
        const float reach = (float)L * (float)r * 0.5f;
        const int ni = clampi(i + typeRound(kc[k] * reach), 0, b.width - 1);
        const int nj = clampi(j + typeRound(ks[k] * reach), 0, b.height - 1);
        const float v = cells[(size_t)nj * (size_t)b.width + (size_t)ni].luma;
        s += v + (clampf((v - c) / (d - c), 0.0f, 1.0f) - v) * al;
      }
    h = clampf((h - s / 16.0f) * b.localContrast * 2.0f + h, 0.0f, 1.0f) - 0.5f;
  } else {
    h = h - 0.5f;
  }
  float t = powF(clampf(h * b.contrast + 0.5f + b.brightness, 0.0f, 1.0f), b.gamma);
  if (b.invert) t = 1.0f - t;
  if (b.posterize > 1) {
    const float p = (float)b.posterize;
    t = minf(floorF(t * p) / (p - 1.0f), 1.0f);
  }
  q.tone = t;

  const float u = b.subjectThreshold, v = b.subjectSoftness;
  const float span = maxf(2.0f * v, 0.000001f);
  const float cx = ((float)i + 0.5f) / (float)b.width * 2.0f - 1.0f;
  const float cy = ((float)j + 0.5f) / (float)b.height * 2.0f - 1.0f;
  float A;
  if (b.subjectMode == 0) {
    const float x = (lum - (1.0f - u - v)) / span;
    A = x < 0.0f ? 1.0f : 1.0f - typeEase(x);
  } else if (b.subjectMode == 1) {
    A = typeEase((lum - (u - v)) / span);
  } else if (b.subjectMode == 2) {
    A = typeEase((q.chroma - (0.6f * u - v)) / span);
  } else {
    const float prior = maxf(1.25f - (cy * cy + cx * cx) * 0.9f, 0.0f);
    const float score = prior * (sqrtF(q.gradX * q.gradX + q.gradY * q.gradY) * 1.5f +
                                 fabsF(lum - b.stats->meanLuma) * 0.8f + q.chroma * 1.3f);
    A = typeEase((score - (0.8f * u - v)) / span);
  }
  const float w = b.centreWeight;
  if (w > 0.0f) {
    const float rr = (sqrtF(cx * cx + cy * cy) - 0.2f) / 0.9f;
    A = A * (1.0f - w * (rr < 0.0f ? 0.0f : typeEase(rr)));
  }
  q.mask = A;
}

// ---------------------------------------------------------------------------------------------
// k_ggrow: the mask's maximum (grow) or minimum (shrink) over a rounded disc of radius |g|.

struct GgrowBlock {
  int32_t width, height;  // grid columns and rows (the launch size)
  TypeCell* cells;
  int32_t growRadius;  // -3..3
};
static_assert(sizeof(GgrowBlock) == 24 && offsetof(GgrowBlock, cells) == 8 && offsetof(GgrowBlock, growRadius) == 16,
              "GgrowBlock layout");

SFX_HD inline void ggrowItem(const GgrowBlock& b, int i, int j) {
  if (i < 0 || j < 0 || i >= b.width || j >= b.height) return;
  const int g = clampi(b.growRadius, -3, 3);
  const int m = g < 0 ? -g : g;
  const bool grow = g >= 1;
  float r = grow ? 0.0f : 1.0f;
  bool any = false;
  for (int dy = -m; dy <= m; ++dy)
    for (int dx = -m; dx <= m; ++dx) {
      if (dx * dx + dy * dy > g * g + m) continue;
      const int ni = clampi(i + dx, 0, b.width - 1), nj = clampi(j + dy, 0, b.height - 1);
      const float v = b.cells[(size_t)nj * (size_t)b.width + (size_t)ni].mask;
      if (!any) {
        r = v;
        any = true;
      } else {
        r = grow ? maxf(r, v) : minf(r, v);
      }
    }
  b.cells[(size_t)j * (size_t)b.width + (size_t)i].grownMask = r;
}

// ---------------------------------------------------------------------------------------------
// k_gmap: where type goes, the glyph, its ink and its colour for each cell.

struct GmapBlock {
  int32_t width, height;  // grid columns and rows (the launch size)
  TypeCell* cells;
  const int32_t* cellMap;
  int32_t firstSlot, slotCount;
  int32_t edgeGlyphs[4];  // bold '|', '/', '-', '\'
  const int32_t* textCells;
  int32_t textCount;
  int32_t fillRule;   // 0 brightness, 1 text, 2 random, 3 words (drawn like 1)
  int32_t motion;     // 0 none, 1 falling rain, 2 scrolling lines, 3 unlock, 4 shimmer
  int32_t placeMode;  // 0 on the subject, 1 around it, 2 everywhere
  int32_t edges;
  int32_t colourMode;  // 0 single, 1 cell colour, 2 two-tone, 3 source per pixel
  int32_t ownEdgeColour;
  int32_t seed;
  int32_t smoothRadius;
  int32_t textFade;
  float blankBelow, speed, time;
  float edgeSensitivity, edgeCoverage;
  float unlockFrames;
  float rainTail, rainGlow, pictureInRain, rainDensity;
  F4 typeColour, highlightColour, edgeColour;
};
static_assert(offsetof(GmapBlock, cellMap) == 16 && offsetof(GmapBlock, edgeGlyphs) == 32 &&
                  offsetof(GmapBlock, textCells) == 48 && offsetof(GmapBlock, textFade) == 92 &&
                  offsetof(GmapBlock, blankBelow) == 96 && offsetof(GmapBlock, rainDensity) == 132,
              "GmapBlock layout");
static_assert(offsetof(GmapBlock, typeColour) == 136 && offsetof(GmapBlock, edgeColour) == 168 &&
                  sizeof(GmapBlock) == 184,
              "GmapBlock layout");

// The atlas cell of slot k of the alphabet (k held to its slots).
SFX_HD inline int32_t gmapSlot(const GmapBlock& b, int k) {
  if (!b.cellMap) return -1;
  const int n = maxi(b.slotCount, 1);
  return b.cellMap[b.firstSlot + clampi(k, 0, n - 1)];
}

// The slot picked by a hash in 0..1: int(n h) mod n.
SFX_HD inline int gmapPick(int n, float h) { return clampi((int)((float)n * clampf(h, 0.0f, 1.0f)), 0, n) % n; }

SFX_HD inline void gmapItem(const GmapBlock& b, int i, int j) {
  if (i < 0 || j < 0 || i >= b.width || j >= b.height) return;
  const TypeCell* cells = b.cells;
  TypeCell& q = b.cells[(size_t)j * (size_t)b.width + (size_t)i];
  const int n = maxi(b.slotCount, 1), o = n - 1;
  const float s = b.speed, u = b.time, bb = b.blankBelow;
  const uint32_t seed = (uint32_t)b.seed;

  // 1. Placement from the grown mask, smoothed over a square of cells.
  const int r = clampi(b.smoothRadius, 0, 4);
  float sum = 0.0f;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      const int ni = clampi(i + dx, 0, b.width - 1), nj = clampi(j + dy, 0, b.height - 1);
      sum += cells[(size_t)nj * (size_t)b.width + (size_t)ni].grownMask;
    }
  const float mean = sum / (float)((2 * r + 1) * (2 * r + 1));
  const float g = b.placeMode == 0 ? mean : (b.placeMode == 1 ? 1.0f - mean : 1.0f);

  // 2. Level and the brightness glyph.
  float t, L;
  int32_t glyph;
  if (q.tone < bb) {
    t = 0.0f;
    L = 0.0f;
    glyph = gmapSlot(b, 0);
  } else {
    t = 1.0f;
    L = (q.tone - bb) / maxf(1.0f - bb, 0.001f);
    glyph = gmapSlot(b, mini(o, typeFloor((float)o * L + 0.5f)));
  }

  // 3. Dimming in shadows and the scroll offset of alternate rows.
  const float fadeK = 0.15f + L;
  const float fade = fadeK < 0.0f ? 0.0f : minf(1.0f, fadeK);
  const int sh = (j & 1) ? typeFloor(s * u * 0.5f) : typeFloor(-(s * u) * 0.5f);
  const bool scrolling = b.motion == 2;

  // 4. Glyph by fill rule.
  const bool textRule = b.fillRule == 1 || b.fillRule == 3;
  bool isText = false, animate = true;
  if (textRule && b.textCount >= 1 && b.textCells) {
    const long long K = b.textCount;
    long long k = (long long)i + (long long)j * (long long)b.width;
    if (scrolling) k += sh;
    glyph = b.textCells[(size_t)(((k % K) + K) % K)];
    if (b.textFade) t = t * fade;
    isText = true;
  } else if ((textRule || b.fillRule == 0) && scrolling) {
    const int mi = clampi(i + sh, 0, b.width - 1);
    const float M = cells[(size_t)j * (size_t)b.width + (size_t)mi].tone;
    const float L2 = bb > M ? 0.0f : (M - bb) / maxf(1.0f - bb, 0.001f);
    glyph = gmapSlot(b, clampi(typeFloor(L2 * (float)o + 0.5f), 0, o));
    animate = false;
  } else if (b.fillRule == 2) {
    const int c2 = scrolling ? i + sh : i;
    glyph = gmapSlot(b, gmapPick(n, hash3((uint32_t)c2, (uint32_t)j, seed)));
    if (b.textFade) t = t * fade;
  }

  // 5. Animation.
  float head = 0.0f;
  if (animate) {
    if (b.motion == 1) {
      const float ra = hash2((uint32_t)i, seed + 912u), rb = hash2((uint32_t)i, seed + 913u);
      const float rc = hash2((uint32_t)i, seed + 911u);
      const float T = maxf((ra * 0.8f + 0.6f) * b.rainTail, 2.0f);
      const float R = b.rainGlow;
      const float U = (2.0f * R + 1.0f) * T + (float)b.height;
      const float ph = rb + (rc * 0.9f + 0.45f) * (u * s) * 0.35f / U;
      const float V = (ph - floorF(ph)) * U - (float)j;
      const float W = V < 0.0f ? 0.0f : powF(clampf(1.0f - V / ((R + 1.0f) * T), 0.0f, 1.0f), 1.5f - R);
      if (!isText) {
        const uint32_t step = (uint32_t)typeFloor(hash2((uint32_t)i, (uint32_t)j) * 7.0f + u * s * 0.5f);
        glyph = gmapSlot(b, gmapPick(n, hash3((uint32_t)i, (uint32_t)j, seed + step)));
      }
      const float picture = (L > 0.0f ? 0.85f * L + 0.15f : 0.0f) * b.pictureInRain * 0.75f;
      t = maxf(picture, W * b.rainDensity * (0.65f * maxf(L, 0.2f) + 0.35f));
      if (V >= 0.0f && V < 1.0f) {
        t = maxf(0.95f * b.rainDensity, t);
        head = 1.0f;
      }
    } else if (b.motion == 3) {
      const float D = maxf(b.unlockFrames, 4.0f);
      const float x = hash2((uint32_t)j, 77u) * D * 0.5f + u;
      const float P = x - floorF(x / (2.0f * D)) * (2.0f * D);
      const float Q = hash2((uint32_t)i, (uint32_t)(j + b.seed)) * D;
      if (P < Q) {
        glyph = gmapSlot(b, gmapPick(n, hash3((uint32_t)i, (uint32_t)j, (uint32_t)typeFloor(u) + seed)));
        if (t == 0.0f) t = 0.5f;
      }
    } else if (b.motion == 4) {
      if (hash3((uint32_t)i, (uint32_t)j, (uint32_t)typeFloor(u * s) + seed) < 0.12f)
        glyph = gmapSlot(b, gmapPick(n, hash3((uint32_t)i, (uint32_t)j, (uint32_t)typeFloor(u) + 77u)));
    }
  }

  // 6. Colour.
  F4 colour;
  if (b.colourMode == 2)
    colour = b.typeColour + (b.highlightColour - b.typeColour) * powF(L, 1.5f);
  else if (b.colourMode == 1 || b.colourMode == 3)
    colour = f4(q.colour.x, q.colour.y, q.colour.z, 1.0f);
  else
    colour = b.typeColour;

  // 7. Outline glyphs along strong gradients, else 8. the ink held to 0..1.
  bool outline = false;
  if (b.edges && g > 0.5f && sqrtF(q.gradX * q.gradX + q.gradY * q.gradY) > b.edgeSensitivity &&
      hash3((uint32_t)i, (uint32_t)j, seed + 5u) < b.edgeCoverage) {
    const float pi = 3.1415927f;
    const float a = atan2F(q.gradY, q.gradX) + pi + 0.3926991f;
    const int k = clampi(typeFloor(fmodF(a, pi) / 0.7853982f), 0, 3);
    const int pick[4] = {0, 3, 2, 1};  // sectors '|', '\', '-', '/'
    glyph = b.edgeGlyphs[pick[k]];
    t = 1.0f;
    if (b.ownEdgeColour) colour = b.edgeColour;
    outline = true;
  }
  if (!outline) t = clampf(t, 0.0f, 1.0f);

  // 9. The record.
  q.colour = colour;
  q.glyph = glyph;
  q.ink = t;
  q.placement = g;
  q.rainHead = head;
  q.chroma = L;
}

// ---------------------------------------------------------------------------------------------
// k_grender: one output pixel from its cell: glyph coverage over the under-colour, which mixes
// the empty-area fill and the backdrop by the cell's placement.

struct GrenderBlock {
  int32_t width, height;
  const TypeCell* cells;
  int32_t cols, rows;
  float cellWidth, cellHeight;
  float glyphScale;
  const uint8_t* atlas;
  const uint32_t* frame;
  int32_t frameWidth, frameHeight;
  int32_t emptyMode;     // 0 image, 1 solid, 2 1-bit, 3 tone blocks, 4 dot grid
  int32_t backdropMode;  // 0 image, 1 solid, 2 1-bit, 3 tone blocks, 4 dot grid, 5 dimmed image
  int32_t colourMode;
  int32_t showMask;
  F4 backdropColour, fillInk;
  float rowJumpRate, rowJumpShift, time;
  int32_t rowJumpHeight;
  F4* output;
  F4* glow;  // may be null
  float emptySaturation, emptyBrightness;
  float pixelGlyphs, glyphWeight;
  float dotSize;
  int32_t dotSpacing;
};
static_assert(offsetof(GrenderBlock, cells) == 8 && offsetof(GrenderBlock, glyphScale) == 32 &&
                  offsetof(GrenderBlock, atlas) == 40 && offsetof(GrenderBlock, frameWidth) == 56 &&
                  offsetof(GrenderBlock, showMask) == 76 && offsetof(GrenderBlock, backdropColour) == 80,
              "GrenderBlock layout");
static_assert(offsetof(GrenderBlock, rowJumpRate) == 112 && offsetof(GrenderBlock, rowJumpHeight) == 124 &&
                  offsetof(GrenderBlock, output) == 128 && offsetof(GrenderBlock, glow) == 136 &&
                  offsetof(GrenderBlock, dotSpacing) == 164 && sizeof(GrenderBlock) == 168,
              "GrenderBlock layout");

// The fill of one area mode at the pixel (x', y), for the cell record q.
SFX_HD inline F4 grenderArea(const GrenderBlock& b, int mode, const TypeCell& q, F4 src, float Y, float xs, int y,
                             float lx, float ly, float sat, float bright) {
  const F4 bg = b.backdropColour, ink = b.fillInk;
  const float cw = b.cellWidth, ch = b.cellHeight;
  if (mode == 0) {
    return f4((Y + (src.x - Y) * sat) * bright, (Y + (src.y - Y) * sat) * bright, (Y + (src.z - Y) * sat) * bright,
              1.0f);
  }
  if (mode == 2) {
    const int bayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    const float m = maxf(0.25f * cw, 1.0f);
    const int bx = typeFloor(xs / m), by = typeFloor((float)y / m);
    const F4 c = bilinearPacked(b.frame, b.frameWidth, b.frameHeight, ((float)bx + 0.5f) * m - 0.5f,
                                ((float)by + 0.5f) * m - 0.5f);
    const float thr = ((float)bayer[(by & 3) * 4 + (bx & 3)] + 0.5f) / 16.0f;
    return typeLuma(c) > thr ? ink : bg;
  }
  if (mode == 3) {
    const float yq = q.tone < 0.0f ? 0.0f : floorF(minf(q.tone, 1.0f) * 3.99f) / 3.0f;
    F4 c = bg + (ink - bg) * yq;
    if (fabsF(lx) > cw * 0.5f - 0.5f || fabsF(ly) > ch * 0.5f - 0.5f) c = c + (bg - c) * 0.5f;
    return c;
  }
  if (mode == 4) {
    const float p = (float)maxi(b.dotSpacing, 1);
    const float dx = xs - (floorF(xs / (cw * p)) + 0.5f) * cw * p;
    const float dy = ((float)y + 0.5f) - (floorF((float)y / (ch * p)) + 0.5f) * ch * p;
    const float a = clampf(b.dotSize * minf(cw, ch) * 0.5f - sqrtF(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f) * 0.55f;
    return bg + (ink - bg) * a;
  }
  return bg;  // 1: solid colour
}

SFX_HD inline void grenderItem(const GrenderBlock& b, int x, int y) {
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return;
  const size_t at = (size_t)y * (size_t)b.width + (size_t)x;
  const float cw = b.cellWidth, ch = b.cellHeight;

  // 1. Whole bands of rows jump sideways, differently each frame.
  float xs = (float)x;
  if (b.rowJumpRate > 0.0f) {
    const uint32_t band = (uint32_t)(y / maxi(b.rowJumpHeight, 1));
    const uint32_t f = (uint32_t)typeFloor(b.time);
    if (b.rowJumpRate * 0.25f > hash3(band, f, 41u))
      xs = (float)x + (hash3(band, f, 42u) - 0.5f) * 2.0f * b.rowJumpShift;
  }

  // 2. The cell and the offsets from its centre.
  const int ci = clampi(typeFloor(xs / cw), 0, b.cols - 1);
  const int cj = clampi(typeFloor((float)y / ch), 0, b.rows - 1);
  const TypeCell& q = b.cells[(size_t)cj * (size_t)b.cols + (size_t)ci];
  const float lx = xs - ((float)ci + 0.5f) * cw;
  const float ly = ((float)y + 0.5f) - ((float)cj + 0.5f) * ch;

  // 4. The placement mask alone.
  if (b.showMask) {
    b.output[at] = f4(q.placement, q.placement, q.placement, 1.0f);
    return;
  }

  // 3. The source under the pixel, read only when a mode shows it.
  F4 src = f4(0.0f, 0.0f, 0.0f, 1.0f);
  if (b.emptyMode == 0 || b.backdropMode == 0 || b.backdropMode == 5 || b.colourMode == 3)
    src = bilinearPacked(b.frame, b.frameWidth, b.frameHeight, xs - 0.5f, (float)y - 0.5f);
  const float Y = typeLuma(src);

  // 5. Glyph coverage.
  float c = 0.0f;
  if (q.glyph >= 0) {
    const float k = 32.0f / (b.glyphScale * ch);
    const float ax = k * lx + 16.0f, ay = k * ly + 16.0f;
    const float w = b.glyphWeight;
    const float P = b.pixelGlyphs;
    if (P > 0.0f) {
      const float sx = (floorF(ax / P) + 0.5f) * P, sy = (floorF(ay / P) + 0.5f) * P;
      c = glyphSample(b.atlas, q.glyph, sx, sy) > 0.5f - 0.3f * w ? 1.0f : 0.0f;
    } else {
      const float c0 = glyphSample(b.atlas, q.glyph, ax, ay);
      if (w > 0.01f) {
        const float d = 1.2f * w;
        c = c0;
        c = maxf(c, glyphSample(b.atlas, q.glyph, ax, ay - d));
        c = maxf(c, glyphSample(b.atlas, q.glyph, ax, ay + d));
        c = maxf(c, glyphSample(b.atlas, q.glyph, ax - d, ay));
        c = maxf(c, glyphSample(b.atlas, q.glyph, ax + d, ay));
      } else if (w < -0.01f) {
        const float m = 0.5f - 0.4f * w;
        c = smoothstepSafe(m - 0.15f, m + 0.15f, c0);
      } else {
        c = c0;
      }
    }
  }

  // 6, 7. Empty-area fill and backdrop, mixed by placement.
  const F4 E = grenderArea(b, b.emptyMode, q, src, Y, xs, y, lx, ly, b.emptySaturation, b.emptyBrightness);
  F4 K;
  if (b.backdropMode == 0)
    K = grenderArea(b, 0, q, src, Y, xs, y, lx, ly, 1.0f, 1.0f);
  else if (b.backdropMode == 5)
    K = grenderArea(b, 0, q, src, Y, xs, y, lx, ly, 0.6f, 0.3f);
  else
    K = grenderArea(b, b.backdropMode, q, src, Y, xs, y, lx, ly, 1.0f, 1.0f);
  const F4 U = E + (K - E) * q.placement;

  // 8. Text colour, 9. the pixel, 10. the glow source.
  F4 T = b.colourMode == 3 ? src : q.colour;
  if (q.rainHead > 0.0f) T = f4(T.x + (1.0f - T.x) * 0.7f, T.y + (1.0f - T.y) * 0.7f, T.z + (1.0f - T.z) * 0.7f, 1.0f);
  const float a = q.ink * c * q.placement;
  const float ac = clampf(a, 0.0f, 1.0f);
  b.output[at] = f4(U.x + (T.x - U.x) * ac, U.y + (T.y - U.y) * ac, U.z + (T.z - U.z) * ac, 1.0f);
  if (b.glow) b.glow[at] = f4(T.x * a, T.y * a, T.z * a, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// k_gfx: screen finishes in place: glow added, one flicker brightness per frame, scanlines,
// vignette (not clamped) and grain.

struct GfxBlock {
  int32_t width, height;
  F4* image;
  const F4* glow;  // may be null
  float glowStrength, scanlines, flicker, vignette, grain, time, scanlinePeriod;
};
static_assert(sizeof(GfxBlock) == 56 && offsetof(GfxBlock, glow) == 16 && offsetof(GfxBlock, glowStrength) == 24 &&
                  offsetof(GfxBlock, scanlinePeriod) == 48,
              "GfxBlock layout");

SFX_HD inline void gfxItem(const GfxBlock& b, int x, int y) {
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return;
  const size_t at = (size_t)y * (size_t)b.width + (size_t)x;
  const uint32_t f = (uint32_t)typeFloor(b.time);
  F4 p = b.image[at];
  if (b.glow && b.glowStrength > 0.0f) {
    const F4 g = b.glow[at];
    p.x += g.x * b.glowStrength;
    p.y += g.y * b.glowStrength;
    p.z += g.z * b.glowStrength;
  }
  float F = b.flicker > 0.0f ? 1.0f - hash2(f, 3u) * 0.35f * b.flicker : 1.0f;
  if (b.scanlines > 0.0f) {
    const float period = maxf(b.scanlinePeriod, 0.000001f);
    F = F * (1.0f - 0.5f * b.scanlines * (cosF(6.2831853f * ((float)y + 0.5f) / period) * 0.5f + 0.5f));
  }
  if (b.vignette > 0.0f) {
    const float vy = (float)y / (float)b.height * 2.0f - 1.0f, vx = (float)x / (float)b.width * 2.0f - 1.0f;
    F = F * (1.0f - (vy * vy + vx * vx) * 0.6f * b.vignette);
  }
  const float g = b.grain > 0.0f ? (hash3((uint32_t)x, (uint32_t)y, f) - 0.5f) * 0.2f * b.grain : 0.0f;
  b.image[at] = f4(p.x * F + g, p.y * F + g, p.z * F + g, p.w);
}

}  // namespace sfx
