// HANDHELD's kernels: the re-projection of the source frame through a table of per-row,
// per-sub-sample warps averaged into motion blur, and the diagnostic motion graph and centre
// path drawn over the finished output. Each work item writes only its own output pixel.
#pragma once
#include "engine/pixel.h"

#if !defined(__CUDACC__)
#include <vector>

#include "engine/cpu_rows.h"
#endif

namespace sfx {

// ---------------------------------------------------------------------------------------------
// k_opwarp: output pixel (x, y) averages subSamples samples of the source; each sample's warp
// {a, b, tx, c, d, ty} is interpolated between the two row keys around the pixel's row.

struct OpwarpBlock {
  int32_t width, height;      // launch and output size
  const uint32_t* src;        // packed source frame
  int32_t srcW, srcH;
  const float* table;         // rowKeys x subSamples entries of six floats, key-major
  int32_t rowKeys;            // >= 1
  int32_t subSamples;         // >= 1
  int32_t edge;               // 1 mirror, 2 black, anything else clamps to the edge
  int32_t linear;             // 1: average in linear light (gamma 2.2)
  F4* out;
};
static_assert(sizeof(OpwarpBlock) == 56, "OpwarpBlock layout");
static_assert(offsetof(OpwarpBlock, src) == 8 && offsetof(OpwarpBlock, srcW) == 16 &&
                  offsetof(OpwarpBlock, table) == 24 && offsetof(OpwarpBlock, rowKeys) == 32 &&
                  offsetof(OpwarpBlock, subSamples) == 36 && offsetof(OpwarpBlock, edge) == 40 &&
                  offsetof(OpwarpBlock, linear) == 44 && offsetof(OpwarpBlock, out) == 48,
              "OpwarpBlock layout");

// Folds a coordinate (pixel centres at integer + 0.5) back into 0..n by mirroring at the edges.
// A coordinate already inside is returned as it is (the fold would give it back unchanged).
SFX_HD inline float opMirror(float p, float n) {
  if (p >= -0.5f && p <= n - 0.5f) return p;
  const float n2 = 2.0f * n;
  float r = fmodF(p + 0.5f, n2);
  if (r < 0.0f) r += n2;
  if (r > n) r = n2 - r;
  return r - 0.5f;
}

// Bilinear red, green and blue of a packed frame at (x, y), taps clamped to the frame; the
// 10-bit codes are blended and divided by 1023 once. Alpha is not read.
SFX_HD inline F4 opSample(const uint32_t* frame, int width, int height, float x, float y) {
  float fx0 = floorF(x), fy0 = floorF(y);
  const float fx = x - fx0, fy = y - fy0;
  // Far outside the frame the float may not fit an int; clamp in float first.
  fx0 = clampf(fx0, -2.0f, (float)width + 1.0f);
  fy0 = clampf(fy0, -2.0f, (float)height + 1.0f);
  const int x0 = (int)fx0, y0 = (int)fy0;
  const int xa = clampi(x0, 0, width - 1), xb = clampi(x0 + 1, 0, width - 1);
  const size_t ra = (size_t)clampi(y0, 0, height - 1) * (size_t)width;
  const size_t rb = (size_t)clampi(y0 + 1, 0, height - 1) * (size_t)width;
  const uint32_t w00 = frame[ra + (size_t)xa], w10 = frame[ra + (size_t)xb];
  const uint32_t w01 = frame[rb + (size_t)xa], w11 = frame[rb + (size_t)xb];
  float out[3];
  for (int c = 0; c < 3; ++c) {
    const int shift = 10 * c;
    const float c00 = (float)((w00 >> shift) & 1023u), c10 = (float)((w10 >> shift) & 1023u);
    const float c01 = (float)((w01 >> shift) & 1023u), c11 = (float)((w11 >> shift) & 1023u);
    const float top = c00 + (c10 - c00) * fx;
    const float bottom = c01 + (c11 - c01) * fx;
    out[c] = (top + (bottom - top) * fy) / 1023.0f;
  }
  return f4(out[0], out[1], out[2], 1.0f);
}

SFX_HD inline void opwarpItem(const OpwarpBlock& b, int x, int y) {
  F4* o = b.out + (size_t)y * (size_t)b.width + (size_t)x;
  if (!b.src || !b.table || b.srcW < 1 || b.srcH < 1) {
    *o = f4(0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }
  const int keys = maxi(b.rowKeys, 1);
  const int subs = maxi(b.subSamples, 1);
  const float v = (float)y + 0.5f;
  const float u = (float)x + 0.5f;
  int m = 0, n = 0;
  float f = 0.0f;
  if (keys > 1) {
    const float q = v / (float)b.height * (float)(keys - 1);
    m = mini((int)floorF(q), keys - 1);
    n = mini(m + 1, keys - 1);
    f = q - (float)m;
  }
  const float sw = (float)b.srcW, sh = (float)b.srcH;
  const float gamma = 2.2f;
  float r = 0.0f, g = 0.0f, bl = 0.0f;
  for (int i = 0; i < subs; ++i) {
    const float* e0 = b.table + ((size_t)m * (size_t)subs + (size_t)i) * 6u;
    const float* e1 = b.table + ((size_t)n * (size_t)subs + (size_t)i) * 6u;
    const float wa = e0[0] + (e1[0] - e0[0]) * f;
    const float wb = e0[1] + (e1[1] - e0[1]) * f;
    const float wtx = e0[2] + (e1[2] - e0[2]) * f;
    const float wc = e0[3] + (e1[3] - e0[3]) * f;
    const float wd = e0[4] + (e1[4] - e0[4]) * f;
    const float wty = e0[5] + (e1[5] - e0[5]) * f;
    float sx = wa * u + wb * v + wtx - 0.5f;
    float sy = wc * u + wd * v + wty - 0.5f;
    if (isNanF(sx)) sx = 0.0f;
    if (isNanF(sy)) sy = 0.0f;
    F4 c;
    if (b.edge == 2 && (sx < -0.5f || sy < -0.5f || sx > sw - 0.5f || sy > sh - 0.5f)) {
      c = f4(0.0f, 0.0f, 0.0f, 0.0f);
    } else {
      if (b.edge == 1) {
        sx = opMirror(sx, sw);
        sy = opMirror(sy, sh);
      }
      c = opSample(b.src, b.srcW, b.srcH, sx, sy);
    }
    if (b.linear) {
      c.x = powF(maxf(c.x, 0.0f), gamma);
      c.y = powF(maxf(c.y, 0.0f), gamma);
      c.z = powF(maxf(c.z, 0.0f), gamma);
    }
    r += c.x;
    g += c.y;
    bl += c.z;
  }
  const float inv = 1.0f / (float)subs;
  r *= inv;
  g *= inv;
  bl *= inv;
  if (b.linear) {
    const float back = 0.45454544f;
    r = powF(r, back);
    g = powF(g, back);
    bl = powF(bl, back);
  }
  *o = f4(r, g, bl, 1.0f);
}

#if !defined(__CUDACC__)
// CPU rows of k_opwarp: the warps of a row (the row-key blend of every sub-sample and the parts
// that depend on v alone) are worked out once per row instead of once per pixel, with the same
// operations, so every pixel gets the same numbers the item gives it.
template <>
struct CpuRows<OpwarpBlock> {
  static constexpr bool custom = true;

  struct RowWarp {
    float wa, wbv, wtx, wc, wdv, wty;  // wbv = wb * v, wdv = wd * v
  };

  static void rows(const OpwarpBlock& b, int y0, int y1) {
    const int W = b.width;
    if (!b.src || !b.table || b.srcW < 1 || b.srcH < 1) {
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < W; ++x) b.out[(size_t)y * (size_t)W + (size_t)x] = f4(0.0f, 0.0f, 0.0f, 0.0f);
      return;
    }
    const int keys = maxi(b.rowKeys, 1);
    const int subs = maxi(b.subSamples, 1);
    const float sw = (float)b.srcW, sh = (float)b.srcH;
    const float gamma = 2.2f;
    const float inv = 1.0f / (float)subs;
    std::vector<RowWarp> warps((size_t)subs);
    for (int y = y0; y < y1; ++y) {
      const float v = (float)y + 0.5f;
      int m = 0, n = 0;
      float f = 0.0f;
      if (keys > 1) {
        const float q = v / (float)b.height * (float)(keys - 1);
        m = mini((int)floorF(q), keys - 1);
        n = mini(m + 1, keys - 1);
        f = q - (float)m;
      }
      for (int i = 0; i < subs; ++i) {
        const float* e0 = b.table + ((size_t)m * (size_t)subs + (size_t)i) * 6u;
        const float* e1 = b.table + ((size_t)n * (size_t)subs + (size_t)i) * 6u;
        RowWarp& w = warps[(size_t)i];
        w.wa = e0[0] + (e1[0] - e0[0]) * f;
        w.wbv = (e0[1] + (e1[1] - e0[1]) * f) * v;
        w.wtx = e0[2] + (e1[2] - e0[2]) * f;
        w.wc = e0[3] + (e1[3] - e0[3]) * f;
        w.wdv = (e0[4] + (e1[4] - e0[4]) * f) * v;
        w.wty = e0[5] + (e1[5] - e0[5]) * f;
      }
      F4* o = b.out + (size_t)y * (size_t)W;
      for (int x = 0; x < W; ++x) {
        const float u = (float)x + 0.5f;
        float r = 0.0f, g = 0.0f, bl = 0.0f;
        for (int i = 0; i < subs; ++i) {
          const RowWarp& w = warps[(size_t)i];
          float sx = w.wa * u + w.wbv + w.wtx - 0.5f;
          float sy = w.wc * u + w.wdv + w.wty - 0.5f;
          if (isNanF(sx)) sx = 0.0f;
          if (isNanF(sy)) sy = 0.0f;
          F4 c;
          if (b.edge == 2 && (sx < -0.5f || sy < -0.5f || sx > sw - 0.5f || sy > sh - 0.5f)) {
            c = f4(0.0f, 0.0f, 0.0f, 0.0f);
          } else {
            if (b.edge == 1) {
              sx = opMirror(sx, sw);
              sy = opMirror(sy, sh);
            }
            c = opSample(b.src, b.srcW, b.srcH, sx, sy);
          }
          if (b.linear) {
            c.x = powF(maxf(c.x, 0.0f), gamma);
            c.y = powF(maxf(c.y, 0.0f), gamma);
            c.z = powF(maxf(c.z, 0.0f), gamma);
          }
          r += c.x;
          g += c.y;
          bl += c.z;
        }
        r *= inv;
        g *= inv;
        bl *= inv;
        if (b.linear) {
          const float back = 0.45454544f;
          r = powF(r, back);
          g = powF(g, back);
          bl = powF(bl, back);
        }
        o[x] = f4(r, g, bl, 1.0f);
      }
    }
  }
};
#endif

// ---------------------------------------------------------------------------------------------
// k_opdebug: a darkened box with the pan, tilt and roll curves, and the recent path of the frame
// centre as fading dots, drawn in place over the image.

struct OpdebugBlock {
  int32_t width, height;
  F4* image;                  // read and written in place
  const float* graph;         // graphCount samples of (pan, tilt, roll)
  int32_t graphCount;
  float boxLeft, boxTop, boxWidth, boxHeight;
  float graphScale;           // the value drawn at 45 % of the box height from its centre line
  const float* path;          // pathCount (x, y) points, oldest first; may be null
  int32_t pathCount;
  float uiScale;              // line widths
};
static_assert(sizeof(OpdebugBlock) == 64, "OpdebugBlock layout");
static_assert(offsetof(OpdebugBlock, image) == 8 && offsetof(OpdebugBlock, graph) == 16 &&
                  offsetof(OpdebugBlock, graphCount) == 24 && offsetof(OpdebugBlock, boxLeft) == 28 &&
                  offsetof(OpdebugBlock, boxHeight) == 40 && offsetof(OpdebugBlock, graphScale) == 44 &&
                  offsetof(OpdebugBlock, path) == 48 && offsetof(OpdebugBlock, pathCount) == 56 &&
                  offsetof(OpdebugBlock, uiScale) == 60,
              "OpdebugBlock layout");

SFX_HD inline F4 opOver(F4 c, F4 target, float amount) { return c + (target - c) * amount; }

SFX_HD inline void opdebugItem(const OpdebugBlock& b, int x, int y) {
  if (!b.image) return;
  F4* p = b.image + (size_t)y * (size_t)b.width + (size_t)x;
  F4 c = *p;
  const float fx = (float)x, fy = (float)y;
  const float px = fx + 0.5f, py = fy + 0.5f;
  if (b.graph && b.graphCount > 1 && fx >= b.boxLeft && fx < b.boxLeft + b.boxWidth && fy >= b.boxTop &&
      fy < b.boxTop + b.boxHeight) {
    c = opOver(c, f4(0.0f, 0.0f, 0.0f, 1.0f), 0.55f);
    const float cy = b.boxTop + b.boxHeight * 0.5f;
    if (fabsF(py - cy) < 0.6f) c = c + (f4(1.0f, 1.0f, 1.0f, 1.0f) - c) * 0.3f;
    if (fabsF(px - b.boxLeft - b.boxWidth * 0.5f) < 0.6f) c = c + (f4(1.0f, 1.0f, 1.0f, 1.0f) - c) * 0.3f;
    const int count = b.graphCount;
    const float q = (px - b.boxLeft) / b.boxWidth * (float)(count - 1);
    const int i = clampi((int)floorF(clampf(q, 0.0f, (float)(count - 1))), 0, count - 2);
    const float fr = q - (float)i;
    const float lw = 0.5f + 1.2f * b.uiScale;
    const float perSample = maxf(b.boxWidth / (float)(count - 1), 0.001f);
    const float scale = b.graphScale > 0.0f ? b.graphScale : 1.0f;
    const float span = b.boxHeight * 0.45f;
    const F4 colours[3] = {f4(1.0f, 0.35f, 0.3f, 1.0f), f4(0.35f, 1.0f, 0.45f, 1.0f), f4(0.4f, 0.6f, 1.0f, 1.0f)};
    for (int k = 0; k < 3; ++k) {
      const float A = b.graph[(size_t)i * 3u + (size_t)k];
      const float C = b.graph[(size_t)(i + 1) * 3u + (size_t)k];
      const float yc = cy - (A + (C - A) * fr) / scale * span;
      const float slope = (C - A) / scale * span / perSample;
      const float cover = clampf(lw - fabsF(py - yc) / sqrtF(slope * slope + 1.0f), 0.0f, 1.0f);
      c = opOver(c, colours[k], cover);
    }
  }
  if (b.path && b.pathCount > 0) {
    const float r = 2.5f * b.uiScale;
    const float reach = (r + 1.0f) * (r + 1.0f);
    for (int i = 0; i < b.pathCount; ++i) {
      const float dx = px - b.path[2 * i];
      const float dy = py - b.path[2 * i + 1];
      const float d2 = dx * dx + dy * dy;
      if (d2 < reach) {
        const float cover = clampf(r + 0.5f - sqrtF(d2), 0.0f, 1.0f);
        const float fade = 0.7f * (float)i / (float)b.pathCount + 0.3f;
        c = opOver(c, f4(1.0f, 0.85f, 0.2f, 1.0f), fade * cover);
      }
    }
  }
  *p = c;
}

}  // namespace sfx
