// Shared drawing kernels: one pass of a box blur, an anti-aliased dashed line into an overlay,
// and a run of glyphs from the glyph atlas with box, shadow halo and outline glow.
#pragma once
#include "engine/pixel.h"
#if !defined(__CUDACC__)
#include <vector>

#include "engine/cpu_rows.h"
#endif

namespace sfx {

// src and dst must be different images, since items read neighbours in src while others write dst.
// A nonzero horizontal blurs along x, zero along y.
struct BlurBlock {
  int32_t width, height;
  const F4* src;
  F4* dst;
  int32_t radius;
  int32_t horizontal;
};
// Backend::launch takes a block as raw bytes and a size, so host and device must agree on the
// offsets.
static_assert(sizeof(BlurBlock) == 32 && offsetof(BlurBlock, radius) == 24, "BlurBlock layout");

// Averages 2 * radius + 1 taps. Taps past an edge repeat the edge pixel, so the divisor holds
// there too: at x = 0 with radius 1 the taps are columns 0, 0 and 1, divided by 3. A negative
// radius writes zeros.
SFX_HD inline void blurItem(const BlurBlock& b, int x, int y) {
  F4 sum = f4(0.0f, 0.0f, 0.0f, 0.0f);
  if (b.radius >= 0) {
    for (int k = -b.radius; k <= b.radius; ++k) {
      const int sx = b.horizontal ? clampi(x + k, 0, b.width - 1) : x;
      const int sy = b.horizontal ? y : clampi(y + k, 0, b.height - 1);
      sum = sum + b.src[(size_t)sy * (size_t)b.width + (size_t)sx];
    }
    sum = sum * (1.0f / (float)(2 * b.radius + 1));
  }
  b.dst[(size_t)y * (size_t)b.width + (size_t)x] = sum;
}

// The launch covers a width x height box whose corner sits at (boxX, boxY) in the overlay; the end
// points a and b are in overlay pixels.
struct TlineBlock {
  int32_t width, height;
  F4* overlay;
  int32_t overlayW, overlayH;
  int32_t boxX, boxY;
  float ax, ay, bx, by;
  float thickness;
  float red, green, blue;
  float intensity;
  float dashOn, dashOff;
  float dashPhase;
};
static_assert(sizeof(TlineBlock) == 80 && offsetof(TlineBlock, ax) == 32 && offsetof(TlineBlock, dashPhase) == 76,
              "TlineBlock layout");

// Coverage falls from 1 to 0 over one pixel around the line's edge. With thickness 2 it is 1 up to
// distance 0.5, 0.5 at distance 1 and 0 from 1.5 on.
SFX_HD inline void tlineItem(const TlineBlock& b, int x, int y) {
  const int px = b.boxX + x, py = b.boxY + y;
  const float cx = (float)px + 0.5f, cy = (float)py + 0.5f;
  const float dx = b.bx - b.ax, dy = b.by - b.ay;
  const float len2 = dx * dx + dy * dy;
  float t = 0.0f;
  // t is the nearest point's place along the segment. A zero-length segment keeps t = 0, which
  // avoids the division and draws a round dot at a.
  if (len2 > 0.0f) t = clampf(((cx - b.ax) * dx + (cy - b.ay) * dy) / len2, 0.0f, 1.0f);
  const float qx = b.ax + t * dx - cx, qy = b.ay + t * dy - cy;
  const float dist = sqrtF(qx * qx + qy * qy);
  float cov = clampf(b.thickness * 0.5f + 0.5f - dist, 0.0f, 1.0f);
  if (b.dashOn > 0.0f && b.dashOff > 0.0f) {
    const float period = b.dashOn + b.dashOff;
    const float s = t * sqrtF(len2) + b.dashPhase;
    // fmod keeps the sign of s, so a negative phase needs the shift below. With 6 on and 4 off, s
    // = 13 gives 3 and is drawn; s = -2 becomes 8 and falls in the gap.
    float m = fmodF(s, period);
    if (m < 0.0f) m += period;
    if (!(m < b.dashOn)) cov = 0.0f;
  }
  // The box may hang over the overlay's edge, so this test must precede the indexing.
  if (px < 0 || py < 0 || px >= b.overlayW || py >= b.overlayH) return;
  if (!(cov > 0.002f)) return;
  const float e = cov * b.intensity;
  F4* o = b.overlay + (size_t)py * (size_t)b.overlayW + (size_t)px;
  // Taking the maximum keeps overlapping lines from adding up and makes their order irrelevant.
  // Colours are stored already multiplied by e, with e itself as alpha.
  F4 old = *o;
  *o = f4(maxf(old.x, b.red * e), maxf(old.y, b.green * e), maxf(old.z, b.blue * e), maxf(old.w, e));
}

enum { kTextMaxGlyphs = 96 };

// Glyph i spans xoff[i] to xoff[i + 1], measured in pixels from x, hence the one extra entry in
// xoff.
struct TextBlock {
  int32_t width, height;
  F4* image;
  const uint8_t* atlas;
  int32_t cells[kTextMaxGlyphs];
  float xoff[kTextMaxGlyphs + 1];
  int32_t count;
  float x, y;
  float size;
  float widthScale;
  F4 colour;
  float outline;
  float opacity;
  int32_t box;
  F4 boxColour;
  float shadowSize;
  F4 shadowColour;
};
// 96 cells of 4 bytes end at 24 + 384 = 408, and 97 offsets end at 408 + 388 = 796.
static_assert(offsetof(TextBlock, cells) == 24 && offsetof(TextBlock, xoff) == 408 && offsetof(TextBlock, count) == 796,
              "TextBlock layout");
static_assert(offsetof(TextBlock, colour) == 816 && offsetof(TextBlock, boxColour) == 844 &&
                  offsetof(TextBlock, shadowColour) == 864 && sizeof(TextBlock) == 880,
              "TextBlock layout");

SFX_HD inline void textItem(const TextBlock& b, int px, int py) {
  const int count = clampi(b.count, 0, kTextMaxGlyphs);
  const float fx = (float)px, fy = (float)py;
  const float margin = 0.2f * b.size + b.shadowSize + 1.0f;
  if (b.x - margin > fx || fx >= b.x + b.xoff[count] + margin || b.y - margin > fy || fy >= b.y + b.size + margin)
    return;
  F4* pix = b.image + (size_t)py * (size_t)b.width + (size_t)px;
  F4 c = *pix;
  if (b.box) {
    const float k = b.boxColour.w;
    c.x = c.x + (b.boxColour.x - c.x) * k;
    c.y = c.y + (b.boxColour.y - c.y) * k;
    c.z = c.z + (b.boxColour.z - c.z) * k;
    c.w = c.w + (k - c.w) * k;
  }
  const float gx = fx + 0.5f;
  int s = 0;
  for (int i = 1; i < count; ++i)
    if (gx >= b.x + b.xoff[i]) s = i;
  const float g = 32.0f / b.size;
  const float w = maxf(b.widthScale, 0.2f);
  const float gw = g / w;
  const float v = (fy + 0.5f - b.y) * g;
  float T = 0.0f, E = 0.0f, H = 0.0f;
  for (int i = s - 1; i <= s + 1; ++i) {
    if (i < 0 || i >= count) continue;
    const int cell = b.cells[i];
    const float u = gw * (gx - (b.x + (b.xoff[i] + b.xoff[i + 1]) * 0.5f)) + 16.0f;
    T = maxf(T, glyphSample(b.atlas, cell, u, v));
    if (b.outline > 0.0f) {
      E = maxf(E, glyphSample(b.atlas, cell, u, v - 1.5f));
      E = maxf(E, glyphSample(b.atlas, cell, u, v + 1.5f));
      E = maxf(E, glyphSample(b.atlas, cell, u - 1.5f, v));
      E = maxf(E, glyphSample(b.atlas, cell, u + 1.5f, v));
    }
    if (b.shadowSize > 0.0f && cell >= 0) {
      const float q = b.shadowSize;
      // The eight directions at 45 degree steps, as constants so both sides agree bit for bit.
      const float kc[8] = {1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f, 0.0f, 0.70710678f};
      const float ks[8] = {0.0f, 0.70710678f, 1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f};
      for (int k = 0; k < 8; ++k) H = maxf(H, glyphSample(b.atlas, cell, u + q * gw * kc[k], v + q * g * ks[k]));
      H = maxf(H, glyphSample(b.atlas, cell, u + 0.5f * q * gw, v + 0.7f * q * g));
    }
  }
  if (b.shadowSize > 0.0f) {
    const float k = clampf(H * b.shadowColour.w * b.opacity, 0.0f, 1.0f);
    c.x = c.x + (b.shadowColour.x - c.x) * k;
    c.y = c.y + (b.shadowColour.y - c.y) * k;
    c.z = c.z + (b.shadowColour.z - c.z) * k;
  }
  const float o = E * b.outline * 0.6f * b.opacity;
  c.x += b.colour.x * o;
  c.y += b.colour.y * o;
  c.z += b.colour.z * o;
  const float a = clampf(T * b.opacity, 0.0f, 1.0f);
  c.x = c.x + (b.colour.x - c.x) * a;
  c.y = c.y + (b.colour.y - c.y) * a;
  c.z = c.z + (b.colour.z - c.z) * a;
  *pix = c;
}


#if !defined(__CUDACC__)
// CPU rows of the box blur. Each output pixel's taps are still added one by one from -radius to
// +radius, starting from zero, so the sums are those of the item; where no tap needs clamping
// they are taken for many pixels together (groups of pixels held in registers across, whole rows
// of running sums down, which reads the rows in memory order), which the compiler can vectorise.
template <>
struct CpuRows<BlurBlock> {
  static constexpr bool custom = true;
  static void rows(const BlurBlock& b, int y0, int y1) {
    const int w = b.width, r = b.radius;
    if (r < 0) {
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < w; ++x) blurItem(b, x, y);
      return;
    }
    const float inv = 1.0f / (float)(2 * r + 1);
    if (!b.horizontal) {
      vertical(b, y0, y1, inv);
      return;
    }
    for (int y = y0; y < y1; ++y) {
      F4* out = b.dst + (size_t)y * (size_t)w;
      // Columns r .. w-1-r need no clamp: there groups of kLanes pixels keep their sums in
      // registers over all the taps; the rest take the item.
      const int lo = mini(r, w), hi = maxi(lo, w - r);
      const F4* row = b.src + (size_t)y * (size_t)w;
      int x = lo;
      for (; x + kLanes <= hi; x += kLanes) sumAcross(row + x, r, inv, out + x);
      for (; x < hi; ++x) blurItem(b, x, y);
      for (x = 0; x < lo; ++x) blurItem(b, x, y);
      for (x = hi; x < w; ++x) blurItem(b, x, y);
    }
  }

  // kLanes neighbouring pixels of a row, tap k of pixel i at first[i + k].
  static constexpr int kLanes = 16;
  static void sumAcross(const F4* first, int r, float inv, F4* out) {
    F4 s[kLanes];
    for (int i = 0; i < kLanes; ++i) s[i] = f4(0.0f, 0.0f, 0.0f, 0.0f);
    for (int k = -r; k <= r; ++k)
      for (int i = 0; i < kLanes; ++i) s[i] = s[i] + first[i + k];
    for (int i = 0; i < kLanes; ++i) out[i] = s[i] * inv;
  }

  // The vertical pass: rows whose taps are all inside the image add their taps a row at a time
  // into a row of running sums; rows nearer the edges take the item.
  static void vertical(const BlurBlock& b, int y0, int y1, float inv) {
    const int w = b.width, h = b.height, r = b.radius;
    std::vector<F4> acc((size_t)w);
    for (int y = y0; y < y1; ++y) {
      F4* out = b.dst + (size_t)y * (size_t)w;
      if (y - r >= 0 && y + r <= h - 1) {
        for (int x = 0; x < w; ++x) acc[(size_t)x] = f4(0.0f, 0.0f, 0.0f, 0.0f);
        for (int k = -r; k <= r; ++k) {
          const F4* tap = b.src + (size_t)(y + k) * (size_t)w;
          for (int x = 0; x < w; ++x) acc[(size_t)x] = acc[(size_t)x] + tap[x];
        }
        for (int x = 0; x < w; ++x) out[x] = acc[(size_t)x] * inv;
      } else {
        for (int x = 0; x < w; ++x) blurItem(b, x, y);
      }
    }
  }
};
#endif

}  // namespace sfx
