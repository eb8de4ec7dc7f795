// HANDHELD's kernels: the re-projection of the source frame through a table of per-row,
// per-sub-sample warps averaged into motion blur, and the diagnostic motion graph and centre
// path drawn over the finished output. Each work item writes only its own output pixel.
#pragma once
#include "engine/pixel.h"

#if !defined(__CUDACC__)
#include <cstring>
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

// The two row keys around the pixel row whose centre is v, and the blend f from key m to key n.
// With one key both are key 0.
SFX_HD inline void opRowKeys(int height, int keys, float v, int& m, int& n, float& f) {
  if (keys > 1) {
    const float q = v / (float)height * (float)(keys - 1);
    m = mini((int)floorF(q), keys - 1);
    n = mini(m + 1, keys - 1);
    f = q - (float)m;
  }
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
  opRowKeys(b.height, keys, v, m, n, f);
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
      c.x = powPosF(c.x, gamma);
      c.y = powPosF(c.y, gamma);
      c.z = powPosF(c.z, gamma);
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
    // The sums are +0 or above, so the short power for non-negative bases gives powF's bits.
    const float back = 0.45454544f;
    r = powPosF(r, back);
    g = powPosF(g, back);
    bl = powPosF(bl, back);
  }
  *o = f4(r, g, bl, 1.0f);
}

#if !defined(__CUDACC__)
// CPU rows of k_opwarp. The warps of a row (the row-key blend of every sub-sample and the parts
// that depend on v alone) are worked out once per row; then each run of pixels goes through the
// sub-samples one at a time in stages over small arrays (positions, taps, fetches, blends,
// gamma), so the plain arithmetic stages vectorise. Every float comes from the item's own
// operations in the item's order, so every pixel gets the numbers the item gives it.
template <>
struct CpuRows<OpwarpBlock> {
  static constexpr bool custom = true;
  static constexpr int kRun = 64;

  struct RowWarp {
    float wa, wbv, wtx, wc, wdv, wty;  // wbv = wb * v, wdv = wd * v
  };

  // Branch-free selects: the compiler keeps a ?: over floats as a branch (a compare may trap),
  // which stops a loop from vectorising; these pick by a mask of all ones or zeros instead.
  static uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  }
  static float floatOf(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }
  static uint32_t maskOf(bool c) { return 0u - (uint32_t)c; }
  static float pick(uint32_t m, float a, float b) { return floatOf((bitsOf(a) & m) | (bitsOf(b) & ~m)); }
  static float clampPick(float v, float lo, float hi) {  // clampf
    v = pick(maskOf(v < lo), lo, v);
    return pick(maskOf(v > hi), hi, v);
  }

  // floorf(h) for |h| <= 2^23: (int) truncates, which is one too high for negative non-whole h.
  static float floorNear(float h) {
    const float t = (float)(int32_t)h;
    return t - floatOf(bitsOf(1.0f) & maskOf(t > h));
  }

  // floorf(p) for every p: at 2^23 and beyond every float is whole, and there h is +-2^23, so
  // floorNear(h) + (p - h) gives p back exactly (infinities included).
  static float floorAny(float p) {
    const float h = clampPick(p, -8388608.0f, 8388608.0f);
    return floorNear(h) + (p - h);
  }

  // The sampler's first tap, (int) clampf(floorf(p), -2, hi): with whole bounds, holding p to
  // [-2, hi] before the floor gives the same whole number.
  static int32_t firstTap(float p, float hi) { return (int32_t)floorNear(clampPick(p, -2.0f, hi)); }

  static int32_t clampTap(int32_t v, int32_t hi) {  // clampi(v, 0, hi), branch-free
    v = v < 0 ? 0 : v;
    return v > hi ? hi : v;
  }

  static void rows(const OpwarpBlock& b, int y0, int y1) {
    const int W = b.width;
    // Run indices are 32-bit; a source beyond that (never a real frame) takes the item loop.
    if (!b.src || !b.table || b.srcW < 1 || b.srcH < 1 || (int64_t)b.srcW * (int64_t)b.srcH > 0x7fffffff) {
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < W; ++x) opwarpItem(b, x, y);
      return;
    }
    const int keys = maxi(b.rowKeys, 1);
    const int subs = maxi(b.subSamples, 1);
    const int srcW = b.srcW, srcH = b.srcH;
    const float sw = (float)srcW, sh = (float)srcH;
    const float xHi = sw + 1.0f, yHi = sh + 1.0f;
    const float gamma = 2.2f;
    const float back = 0.45454544f;
    const float inv = 1.0f / (float)subs;
    const bool mirror = b.edge == 1, black = b.edge == 2, linear = b.linear != 0;
    const uint32_t* src = b.src;
    std::vector<RowWarp> warps((size_t)subs);

    alignas(64) float sx[kRun], sy[kRun], fx[kRun], fy[kRun];
    alignas(64) int32_t t00[kRun], t10[kRun], t01[kRun], t11[kRun];
    alignas(64) uint32_t dark[kRun];
    alignas(64) uint32_t q00[kRun], q10[kRun], q01[kRun], q11[kRun];
    alignas(64) float cr[kRun], cg[kRun], cb[kRun], ar[kRun], ag[kRun], ab[kRun];

    for (int y = y0; y < y1; ++y) {
      const float v = (float)y + 0.5f;
      int m = 0, n = 0;
      float f = 0.0f;
      opRowKeys(b.height, keys, v, m, n, f);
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
      for (int x0 = 0; x0 < W; x0 += kRun) {
        const int len = mini(kRun, W - x0);
        for (int k = 0; k < len; ++k) ar[k] = ag[k] = ab[k] = 0.0f;
        for (int i = 0; i < subs; ++i) {
          const RowWarp w = warps[(size_t)i];
          // Positions; a NaN reads the corner, as in the item.
          int outside = 0;
          for (int k = 0; k < len; ++k) {
            const float u = (float)(x0 + k) + 0.5f;
            float px = w.wa * u + w.wbv + w.wtx - 0.5f;
            float py = w.wc * u + w.wdv + w.wty - 0.5f;
            px = pick(maskOf(px == px), px, 0.0f);
            py = pick(maskOf(py == py), py, 0.0f);
            sx[k] = px;
            sy[k] = py;
            const int out = (px < -0.5f) | (py < -0.5f) | (px > sw - 0.5f) | (py > sh - 0.5f);
            dark[k] = maskOf(out);
            outside |= out;
          }
          if (mirror && outside) {
            for (int k = 0; k < len; ++k) {
              sx[k] = opMirror(sx[k], sw);
              sy[k] = opMirror(sy[k], sh);
            }
          }
          // Taps and weights.
          for (int k = 0; k < len; ++k) {
            const float px = sx[k], py = sy[k];
            fx[k] = px - floorAny(px);
            fy[k] = py - floorAny(py);
            const int32_t tx = firstTap(px, xHi), ty = firstTap(py, yHi);
            const int32_t xa = clampTap(tx, srcW - 1), xb = clampTap(tx + 1, srcW - 1);
            const int32_t ra = clampTap(ty, srcH - 1) * srcW, rb = clampTap(ty + 1, srcH - 1) * srcW;
            t00[k] = ra + xa;
            t10[k] = ra + xb;
            t01[k] = rb + xa;
            t11[k] = rb + xb;
          }
          for (int k = 0; k < len; ++k) {
            q00[k] = src[t00[k]];
            q10[k] = src[t10[k]];
            q01[k] = src[t01[k]];
            q11[k] = src[t11[k]];
          }
          blend(q00, q10, q01, q11, fx, fy, 0, len, cr);
          blend(q00, q10, q01, q11, fx, fy, 10, len, cg);
          blend(q00, q10, q01, q11, fx, fy, 20, len, cb);
          if (black) {
            for (int k = 0; k < len; ++k) {
              cr[k] = pick(dark[k], 0.0f, cr[k]);
              cg[k] = pick(dark[k], 0.0f, cg[k]);
              cb[k] = pick(dark[k], 0.0f, cb[k]);
            }
          }
          if (linear) {
            // One channel a loop: three curves in one body run out of vector registers.
            for (int k = 0; k < len; ++k) cr[k] = powPosF(cr[k], gamma);
            for (int k = 0; k < len; ++k) cg[k] = powPosF(cg[k], gamma);
            for (int k = 0; k < len; ++k) cb[k] = powPosF(cb[k], gamma);
          }
          for (int k = 0; k < len; ++k) {
            ar[k] += cr[k];
            ag[k] += cg[k];
            ab[k] += cb[k];
          }
        }
        for (int k = 0; k < len; ++k) {
          ar[k] *= inv;
          ag[k] *= inv;
          ab[k] *= inv;
        }
        if (linear) {
          for (int k = 0; k < len; ++k) ar[k] = powPosF(ar[k], back);
          for (int k = 0; k < len; ++k) ag[k] = powPosF(ag[k], back);
          for (int k = 0; k < len; ++k) ab[k] = powPosF(ab[k], back);
        }
        for (int k = 0; k < len; ++k) o[x0 + k] = f4(ar[k], ag[k], ab[k], 1.0f);
      }
    }
  }

  // One channel (the code at bit `shift`) of the bilinear sample of a run: the item's blend.
  static void blend(const uint32_t* q00, const uint32_t* q10, const uint32_t* q01, const uint32_t* q11,
                    const float* fx, const float* fy, int shift, int len, float* out) {
    for (int k = 0; k < len; ++k) {
      const float c00 = (float)(int32_t)((q00[k] >> shift) & 1023u), c10 = (float)(int32_t)((q10[k] >> shift) & 1023u);
      const float c01 = (float)(int32_t)((q01[k] >> shift) & 1023u), c11 = (float)(int32_t)((q11[k] >> shift) & 1023u);
      const float top = c00 + (c10 - c00) * fx[k];
      const float bottom = c01 + (c11 - c01) * fx[k];
      out[k] = (top + (bottom - top) * fy[k]) / 1023.0f;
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
