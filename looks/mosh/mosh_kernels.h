// MOSH kernels. Analysis: k_lums (small luminance plane), k_bm (block matching between two
// planes), k_coh (flow unity: neighbourhood smoothing of a motion field), k_meltinit (start
// picture). Melt and composite: k_warp (one melt step), k_bits (stream faults), k_meltfinal
// (composite with the current frame).
// A motion field holds one F4 per block, row-major: x, y = displacement in plane pixels to where
// the block's content was one frame earlier, z = length / max(1, search range), w = 0.
// Images and grids are row-major with row 0 at the top. Kept to C++17 so nvcc takes it.
#pragma once
#include "engine/pixel.h"

#if !defined(__CUDACC__)
#include <vector>

#include "engine/cpu_rows.h"
#endif

namespace sfx {

enum { kMeltMaxFaults = 16 };

SFX_HD inline float meltLuma(F4 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// Float to an index in lo..hi, truncating towards zero; NaN gives lo, values outside are
// clamped before the conversion so it is always defined.
SFX_HD inline int meltIndex(float v, int lo, int hi) {
  if (!(v >= (float)lo)) return lo;
  if (v >= (float)hi) return hi;
  return (int)v;
}

// Far enough outside any picture that a clamped fetch gives the edge, small enough for an int.
enum { kMeltFar = 1 << 28 };

SFX_HD inline float meltPlaneAt(const float* p, int w, int h, int x, int y) {
  return p[(size_t)clampi(y, 0, h - 1) * (size_t)w + (size_t)clampi(x, 0, w - 1)];
}

SFX_HD inline F4 meltF4At(const F4* p, int w, int h, int x, int y) {
  return p[(size_t)clampi(y, 0, h - 1) * (size_t)w + (size_t)clampi(x, 0, w - 1)];
}

// ---------------------------------------------------------------------------------------------
// k_lums: each plane pixel is the mean luma of the box of frame pixels it covers.

struct LumsBlock {
  int32_t width, height;  // plane size
  const uint32_t* frame;  // packed frame, frameW x frameH
  int32_t frameW, frameH;
  float step;  // frame pixels per plane pixel
  float* out;  // width x height
};
static_assert(sizeof(LumsBlock) == 40 && offsetof(LumsBlock, frame) == 8 && offsetof(LumsBlock, step) == 24 &&
                  offsetof(LumsBlock, out) == 32,
              "LumsBlock layout");

SFX_HD inline void lumsItem(const LumsBlock& b, int x, int y) {
  if (x >= b.width || y >= b.height) return;
  const int x0 = meltIndex((float)x * b.step, 0, kMeltFar);
  int x1 = meltIndex((float)(x + 1) * b.step, 0, kMeltFar);
  if (x1 <= x0) x1 = x0 + 1;
  const int y0 = meltIndex((float)y * b.step, 0, kMeltFar);
  int y1 = meltIndex((float)(y + 1) * b.step, 0, kMeltFar);
  if (y1 <= y0) y1 = y0 + 1;
  // A box past the frame reads its clamped edge; no more than one frame's worth of taps.
  x1 = mini(x1, x0 + maxi(b.frameW, 1));
  y1 = mini(y1, y0 + maxi(b.frameH, 1));
  float sum = 0.0f;
  int count = 0;
  for (int sy = y0; sy < y1; ++sy)
    for (int sx = x0; sx < x1; ++sx) {
      sum += meltLuma(fetchPacked(b.frame, b.frameW, b.frameH, sx, sy));
      ++count;
    }
  b.out[(size_t)y * (size_t)b.width + (size_t)x] = sum / (float)count;
}

#if !defined(__CUDACC__)
// CPU rows of k_lums. The luma of each frame row a plane row reads is worked out once into a
// row of floats (edges clamped as fetchPacked clamps them), and each plane pixel adds its box's
// taps from there in lumsItem's order, so every sum is the item's to the bit.
template <>
struct CpuRows<LumsBlock> {
  static constexpr bool custom = true;

  static void rows(const LumsBlock& b, int y0, int y1) {
    const int W = b.width, fw = b.frameW, fh = b.frameH;
    if (W <= 0 || fw <= 0 || fh <= 0) {
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < W; ++x) lumsItem(b, x, y);
      return;
    }
    // Each box's columns, as lumsItem bounds them.
    std::vector<int> colStart((size_t)W), colEnd((size_t)W);
    int maxEnd = 0;
    for (int x = 0; x < W; ++x) {
      const int x0 = meltIndex((float)x * b.step, 0, kMeltFar);
      int x1 = meltIndex((float)(x + 1) * b.step, 0, kMeltFar);
      if (x1 <= x0) x1 = x0 + 1;
      x1 = mini(x1, x0 + maxi(fw, 1));
      colStart[(size_t)x] = x0;
      colEnd[(size_t)x] = x1;
      maxEnd = maxi(maxEnd, x1);
    }
    // Luma of the frame columns the boxes read; a tap past the frame reads its last column.
    const int inside = mini(maxEnd, fw);
    std::vector<float> luma((size_t)inside), sums((size_t)W);
    for (int y = y0; y < y1; ++y) {
      const int ry0 = meltIndex((float)y * b.step, 0, kMeltFar);
      int ry1 = meltIndex((float)(y + 1) * b.step, 0, kMeltFar);
      if (ry1 <= ry0) ry1 = ry0 + 1;
      ry1 = mini(ry1, ry0 + maxi(fh, 1));
      for (int x = 0; x < W; ++x) sums[(size_t)x] = 0.0f;
      for (int sy = ry0; sy < ry1; ++sy) {
        const uint32_t* src = b.frame + (size_t)clampi(sy, 0, fh - 1) * (size_t)fw;
        for (int sx = 0; sx < inside; ++sx) luma[(size_t)sx] = meltLuma(unpackPixel(src[sx]));
        for (int x = 0; x < W; ++x) {
          float s = sums[(size_t)x];
          for (int sx = colStart[(size_t)x]; sx < colEnd[(size_t)x]; ++sx) s += luma[(size_t)mini(sx, fw - 1)];
          sums[(size_t)x] = s;
        }
      }
      const int boxRows = ry1 - ry0;
      float* out = b.out + (size_t)y * (size_t)W;
      for (int x = 0; x < W; ++x)
        out[x] = sums[(size_t)x] / (float)((colEnd[(size_t)x] - colStart[(size_t)x]) * boxRows);
    }
  }
};
#endif

// ---------------------------------------------------------------------------------------------
// k_bm: exhaustive block matching of the current plane against the previous one. The zero
// vector is favoured by weighting its cost by 0.98; above a range of 6 the search runs on every
// second vector and then refines around the best one.

struct BmBlock {
  int32_t width, height;  // block columns and rows
  const float* prevLuma;
  const float* curLuma;
  int32_t lumaW, lumaH;
  int32_t blockSize;    // plane pixels, at least 2
  int32_t searchRange;  // plane pixels, at least 1
  F4* motion;           // width x height
};
static_assert(sizeof(BmBlock) == 48 && offsetof(BmBlock, prevLuma) == 8 && offsetof(BmBlock, curLuma) == 16 &&
                  offsetof(BmBlock, lumaW) == 24 && offsetof(BmBlock, blockSize) == 32 &&
                  offsetof(BmBlock, motion) == 40,
              "BmBlock layout");

SFX_HD inline float bmCost(const BmBlock& b, int x0, int y0, int n, int dx, int dy) {
  float cost = 0.0f;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const float c = meltPlaneAt(b.curLuma, b.lumaW, b.lumaH, x0 + i, y0 + j);
      const float p = meltPlaneAt(b.prevLuma, b.lumaW, b.lumaH, x0 + i + dx, y0 + j + dy);
      cost += fabsF(c - p);
    }
  return cost;
}

SFX_HD inline void bmItem(const BmBlock& b, int bx, int by) {
  if (bx >= b.width || by >= b.height) return;
  // Limits that keep every coordinate inside int; the render stays far below them.
  const int n = clampi(b.blockSize, 1, 4096);
  const int r = clampi(b.searchRange, 1, 4096);
  const int x0 = bx * n, y0 = by * n;
  float best = 0.98f * bmCost(b, x0, y0, n, 0, 0);
  int bestX = 0, bestY = 0;
  const int stride = r > 6 ? 2 : 1;
  for (int dy = -r; dy <= r; dy += stride)
    for (int dx = -r; dx <= r; dx += stride) {
      if (dx == 0 && dy == 0) continue;
      const float c = bmCost(b, x0, y0, n, dx, dy);
      if (c < best) {
        best = c;
        bestX = dx;
        bestY = dy;
      }
    }
  if (r > 6) {
    const int cx = bestX, cy = bestY;
    for (int oy = -1; oy <= 1; ++oy)
      for (int ox = -1; ox <= 1; ++ox) {
        const float c = bmCost(b, x0, y0, n, cx + ox, cy + oy);
        if (c < best) {
          best = c;
          bestX = cx + ox;
          bestY = cy + oy;
        }
      }
  }
  const float fx = (float)bestX, fy = (float)bestY;
  const float z = sqrtF(fx * fx + fy * fy) / (float)maxi(1, r);
  b.motion[(size_t)by * (size_t)b.width + (size_t)bx] = f4(fx, fy, z, 0.0f);
}

#if !defined(__CUDACC__)
// CPU rows of k_bm. For each block the taps it can reach in the previous plane are copied once
// into a patch (edges clamped as meltPlaneAt clamps them), and the costs of one row of vectors
// are summed side by side, one lane a vector: each lane adds its taps in bmCost's order, so
// every cost, and so the choice among them, is the item's to the bit.
template <>
struct CpuRows<BmBlock> {
  static constexpr bool custom = true;

  // A patch wider than this is left to the item loop (the render stays far below it).
  enum { kMaxPatch = 512 };

  // Lane k of cs gets the cost of the vector whose taps start at rows0[k * Stride], for every
  // lane group of 8; the taps are added in bmCost's order.
  template <int Stride>
  static void sumCosts(const float* cur, const float* rows0, int n, int rowLength, int groups, float* cs) {
    const int lanes = groups * 8;
    for (int k = 0; k < lanes; ++k) cs[k] = 0.0f;
    for (int j = 0; j < n; ++j) {
      const float* p = rows0 + (size_t)j * rowLength;
      for (int i = 0; i < n; ++i) {
        const float c = cur[j * n + i];
        const float* pi = p + i;
        for (int k = 0; k < lanes; ++k) cs[k] += fabsF(c - pi[k * Stride]);
      }
    }
  }

  static void rows(const BmBlock& b, int y0, int y1) {
    const int n = clampi(b.blockSize, 1, 4096);
    const int r = clampi(b.searchRange, 1, 4096);
    const int pad = r + 1;  // the refinement reaches one past the search range
    const int P = n + 2 * pad;
    if (P > kMaxPatch) {
      for (int by = y0; by < y1; ++by)
        for (int bx = 0; bx < b.width; ++bx) bmItem(b, bx, by);
      return;
    }
    const int stride = r > 6 ? 2 : 1;
    const int lanes = 2 * r / stride + 1;  // dx = -r, -r + stride, ..., up to r
    // Lanes come in groups of 8; the lanes past the last vector read the patch's clamped edge and
    // are never looked at.
    const int groups = (lanes + 7) / 8;
    const int PW = P + (groups * 8 - lanes) * stride;  // patch row length
    std::vector<float> patch((size_t)P * (size_t)PW), cur((size_t)n * (size_t)n), costs((size_t)groups * 8);
    std::vector<int> cols((size_t)PW);
    float* const pc = patch.data();
    float* const cs = costs.data();
    const float* const cb = cur.data();

    // The cost of one vector from the patch, in bmCost's order.
    const auto costAt = [&](int dx, int dy) {
      float cost = 0.0f;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) cost += fabsF(cb[j * n + i] - pc[(size_t)(j + dy + pad) * PW + (i + dx + pad)]);
      return cost;
    };

    for (int by = y0; by < y1; ++by) {
      for (int bx = 0; bx < b.width; ++bx) {
        const int x0 = bx * n, yb = by * n;
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) cur[(size_t)j * n + i] = meltPlaneAt(b.curLuma, b.lumaW, b.lumaH, x0 + i, yb + j);
        // Away from the plane's left and right edges the patch's rows are plain copies.
        const bool inside = x0 - pad >= 0 && x0 - pad <= b.lumaW - PW;
        if (!inside)
          for (int i = 0; i < PW; ++i) cols[(size_t)i] = clampi(x0 - pad + i, 0, b.lumaW - 1);
        for (int j = 0; j < P; ++j) {
          const float* src = b.prevLuma + (size_t)clampi(yb - pad + j, 0, b.lumaH - 1) * (size_t)b.lumaW;
          float* dst = pc + (size_t)j * PW;
          if (inside) {
            const float* s = src + (x0 - pad);
            for (int i = 0; i < PW; ++i) dst[i] = s[i];
          } else {
            for (int i = 0; i < PW; ++i) dst[i] = src[cols[(size_t)i]];
          }
        }

        float best = 0.98f * costAt(0, 0);
        int bestX = 0, bestY = 0;
        for (int dy = -r; dy <= r; dy += stride) {
          const float* rows0 = pc + (size_t)(dy + pad) * PW + (pad - r);
          if (stride == 1)
            sumCosts<1>(cb, rows0, n, PW, groups, cs);
          else
            sumCosts<2>(cb, rows0, n, PW, groups, cs);
          for (int k = 0; k < lanes; ++k) {
            const int dx = -r + k * stride;
            if (dx == 0 && dy == 0) continue;
            if (cs[k] < best) {
              best = cs[k];
              bestX = dx;
              bestY = dy;
            }
          }
        }
        if (r > 6) {
          const int cx = bestX, cy = bestY;
          for (int oy = -1; oy <= 1; ++oy)
            for (int ox = -1; ox <= 1; ++ox) {
              const float c = costAt(cx + ox, cy + oy);
              if (c < best) {
                best = c;
                bestX = cx + ox;
                bestY = cy + oy;
              }
            }
        }
        const float fx = (float)bestX, fy = (float)bestY;
        const float z = sqrtF(fx * fx + fy * fy) / (float)maxi(1, r);
        b.motion[(size_t)by * (size_t)b.width + (size_t)bx] = f4(fx, fy, z, 0.0f);
      }
    }
  }
};
#endif

// ---------------------------------------------------------------------------------------------
// k_coh: pulls each block's vector towards the mean of its 3 by 3 neighbourhood (inside the
// grid); z and w are kept.

struct CohBlock {
  int32_t width, height;  // block columns and rows
  const F4* src;
  F4* dst;
  float amount;
};
static_assert(sizeof(CohBlock) == 32 && offsetof(CohBlock, src) == 8 && offsetof(CohBlock, dst) == 16 &&
                  offsetof(CohBlock, amount) == 24,
              "CohBlock layout");

SFX_HD inline void cohItem(const CohBlock& b, int bx, int by) {
  if (bx >= b.width || by >= b.height) return;
  float sx = 0.0f, sy = 0.0f;
  int count = 0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      const int x = bx + i, y = by + j;
      if (x < 0 || y < 0 || x >= b.width || y >= b.height) continue;
      const F4 v = b.src[(size_t)y * (size_t)b.width + (size_t)x];
      sx += v.x;
      sy += v.y;
      ++count;
    }
  const F4 own = b.src[(size_t)by * (size_t)b.width + (size_t)bx];
  const float mx = sx / (float)count, my = sy / (float)count;
  b.dst[(size_t)by * (size_t)b.width + (size_t)bx] =
      f4(own.x + b.amount * (mx - own.x), own.y + b.amount * (my - own.y), own.z, own.w);
}

// ---------------------------------------------------------------------------------------------
// k_meltinit: the start picture, a packed frame unpacked to F4.

struct MeltinitBlock {
  int32_t width, height;
  const uint32_t* src;
  F4* dst;
};
static_assert(sizeof(MeltinitBlock) == 24 && offsetof(MeltinitBlock, src) == 8 && offsetof(MeltinitBlock, dst) == 16,
              "MeltinitBlock layout");

SFX_HD inline void meltinitItem(const MeltinitBlock& b, int x, int y) {
  if (x >= b.width || y >= b.height) return;
  b.dst[(size_t)y * (size_t)b.width + (size_t)x] = fetchPacked(b.src, b.width, b.height, x, y);
}

// ---------------------------------------------------------------------------------------------
// k_warp: one melt step. The held picture is sampled at the pixel displaced by the motion field
// (plus self flow, runs and cracks), mixed with the live frame through the area mask, pulled
// back by recovery and patch repair, and tinted by chroma faults.

struct WarpBlock {
  int32_t width, height;  // processing size
  const F4* held;
  const uint32_t* live;
  const F4* motion;
  F4* out;
  int32_t blocksX, blocksY;
  int32_t searchRange;  // plane pixels
  int32_t frameIndex;
  int32_t area;        // 0 everywhere, 1 bright, 2 dark, 3 wandering patches, other moving areas
  int32_t areaInvert;  // nonzero inverts the area mask
  float blockPx;       // block edge in processing pixels
  float step;          // processing pixels per plane pixel
  float push;
  float blocky;
  float drift;
  float driftSize;
  float driftLean;
  float drip;
  float dripWidth;
  float shards;
  float areaThreshold, areaSoftness;
  float recovery;
  float heal;
  float chroma;
  float scale;
  float time;
};
static_assert(sizeof(WarpBlock) == 136 && offsetof(WarpBlock, held) == 8 && offsetof(WarpBlock, live) == 16 &&
                  offsetof(WarpBlock, motion) == 24 && offsetof(WarpBlock, out) == 32 &&
                  offsetof(WarpBlock, blocksX) == 40 && offsetof(WarpBlock, areaInvert) == 60 &&
                  offsetof(WarpBlock, blockPx) == 64 && offsetof(WarpBlock, drift) == 80 &&
                  offsetof(WarpBlock, shards) == 100 && offsetof(WarpBlock, recovery) == 112 &&
                  offsetof(WarpBlock, time) == 128,
              "WarpBlock layout");

// The pale tint of a hue (q in 0..6) that chroma faults lay over a block group.
SFX_HD inline F4 meltTint(float q) {
  const int sector = meltIndex(q, 0, 5);
  const float f = q - (float)sector;
  switch (sector) {
    case 0:
      return f4(1.0f, 1.0f - 0.35f * (1.0f - f), 0.65f, 0.0f);
    case 1:
      return f4(1.0f - 0.35f * f, 1.0f, 0.65f, 0.0f);
    case 2:
      return f4(0.65f, 1.0f, 1.0f - 0.35f * (1.0f - f), 0.0f);
    case 3:
      return f4(0.65f, 1.0f - 0.35f * f, 1.0f, 0.0f);
    case 4:
      return f4(1.0f - 0.35f * (1.0f - f), 0.65f, 1.0f, 0.0f);
    default:
      return f4(1.0f, 0.65f, 1.0f - 0.35f * f, 0.0f);
  }
}

SFX_HD inline void warpPixel(const WarpBlock& b, int x, int y) {
  if (x >= b.width || y >= b.height) return;
  const int gw = maxi(b.blocksX, 1), gh = maxi(b.blocksY, 1);
  const float fx = (float)x, fy = (float)y;

  // Nearest block; bc, br unclamped for the hashes.
  const int bc = meltIndex(fx / b.blockPx, 0, kMeltFar);
  const int br = meltIndex(fy / b.blockPx, 0, kMeltFar);
  const F4 nearest = meltF4At(b.motion, gw, gh, bc, br);

  // Smooth field between block centres.
  const float gx = fx / b.blockPx - 0.5f, gy = fy / b.blockPx - 0.5f;
  const float gx0 = floorF(gx), gy0 = floorF(gy);
  const float wx = gx - gx0, wy = gy - gy0;
  const int c0 = meltIndex(gx0, -1, kMeltFar), r0 = meltIndex(gy0, -1, kMeltFar);
  const F4 m00 = meltF4At(b.motion, gw, gh, c0, r0), m10 = meltF4At(b.motion, gw, gh, c0 + 1, r0);
  const F4 m01 = meltF4At(b.motion, gw, gh, c0, r0 + 1), m11 = meltF4At(b.motion, gw, gh, c0 + 1, r0 + 1);
  const float topX = m00.x + (m10.x - m00.x) * wx, botX = m01.x + (m11.x - m01.x) * wx;
  const float topY = m00.y + (m10.y - m00.y) * wx, botY = m01.y + (m11.y - m01.y) * wx;
  const float sx = topX + (botX - topX) * wy, sy = topY + (botY - topY) * wy;

  float mx = (sx + (nearest.x - sx) * b.blocky) * b.step * b.push;
  float my = (sy + (nearest.y - sy) * b.blocky) * b.step * b.push;

  if (b.drift > 0.0f) {
    const float angle =
        12.566f * valueNoise2D(fx / b.driftSize + 0.013f * b.time, fy / b.driftSize - 0.007f * b.time, 7u);
    mx += cosF(angle) * 2.5f * b.drift * b.scale;
    my += sinF(angle) * 2.5f * b.drift * b.scale - b.drift * b.driftLean * 2.0f * b.scale;
  }

  if (b.drip > 0.0f) {
    const uint32_t band = (uint32_t)meltIndex(fx / b.dripWidth, 0, kMeltFar);
    const float u = hashUnit(lowbias32((band * 73856093u) ^ 0x5DB250F6u));
    if (u > 1.0f - minf(b.drip, 1.0f)) my -= (u * 6.0f + 1.5f) * b.scale * minf(b.drip, 1.5f);
  }

  const uint32_t ubc = (uint32_t)bc, ubr = (uint32_t)br, frame = (uint32_t)b.frameIndex;
  if (b.shards > 0.0f) {
    const uint32_t m = 3u * frame;
    if (0.06f * b.shards > hash3(ubc, ubr, m + 1u)) {
      const float reach = 2.0f * (float)b.searchRange * b.step;
      mx += (hash3(ubc, ubr, m + 2u) - 0.5f) * reach;
      my += (hash3(ubc, ubr, m + 3u) - 0.5f) * reach;
    }
  }

  const int hx = meltIndex(floorF(fx + mx + 0.5f), 0, b.width - 1);
  const int hy = meltIndex(floorF(fy + my + 0.5f), 0, b.height - 1);
  const F4 h = b.held[(size_t)hy * (size_t)b.width + (size_t)hx];
  const F4 live = fetchPacked(b.live, b.width, b.height, x, y);

  float a = 1.0f;
  if (b.area != 0) {
    float v;
    if (b.area == 1)
      v = meltLuma(live);
    else if (b.area == 2)
      v = 1.0f - meltLuma(live);
    else if (b.area == 3)
      v = valueNoise2D(fx / (1.5f * b.driftSize) + 0.02f * b.time, fy / (1.5f * b.driftSize), 99u);
    else
      v = nearest.z;
    a = smoothstepSafe(b.areaThreshold - b.areaSoftness, b.areaThreshold + b.areaSoftness, v);
    if (b.areaInvert != 0) a = 1.0f - a;
  }

  F4 c = live + (h - live) * a;
  if (b.recovery > 0.0f) c = c + (live - c) * b.recovery;
  if (b.heal > 0.0f && 0.12f * b.heal > hash3(ubc, ubr, 5u * frame + 11u)) c = live;

  if (b.chroma > 0.0f) {
    const uint32_t gc = ubc / 2u, gr = ubr / 2u;
    if (0.03f * b.chroma > hash3(gc, gr, 7u * frame + 5u)) {
      float q = hash3(gc, gr, 7u * frame + 6u);
      q = (q - (float)(int)q) * 6.0f;
      const F4 tint = meltTint(q);
      const float v = meltLuma(c) + 0.4f;
      c.x += (tint.x * v - c.x) * 0.7f;
      c.y += (tint.y * v - c.y) * 0.7f;
      c.z += (tint.z * v - c.z) * 0.7f;
    }
  }

  b.out[(size_t)y * (size_t)b.width + (size_t)x] = c;
}

#if !defined(__CUDACC__)
// CPU rows of k_warp. A row is done in passes over small per-row arrays, each a plain loop:
// the motion of every pixel (smooth field and nearest block, worked out run by run where the
// four field vectors and the nearest block stay the same), then self flow, runs and cracks in
// the item's order, then the held pixel's column and row, then the colour. Terms of a column
// (block columns, field weight, run offset, noise abscissae) are worked out once per row span,
// those of a row once per row, and the hashes of a block once per run. Every value that reaches
// the output comes from the same operations in the same order as in warpPixel, so the pictures
// are the same to the bit.
template <>
struct CpuRows<WarpBlock> {
  static constexpr bool custom = true;

  // Columns where the nearest block and the smooth-field columns stay the same.
  struct Run {
    int x0, x1;
    uint32_t ubc;  // nearest block column, unclamped (for the hashes)
    int nearC;     // nearest block column inside the grid
    int c0, c1;    // smooth-field columns inside the grid
  };

  // The integer cell and smoothed fraction valueNoise2D takes from one coordinate.
  static void noiseAxis(float v, uint32_t& cell, float& u) {
    float fi = floorF(v);
    const float f = v - fi;
    fi = isNanF(fi) ? 0.0f : clampf(fi, -2147483520.0f, 2147483520.0f);
    cell = (uint32_t)(int32_t)fi;
    u = f * f * (3.0f - 2.0f * f);
  }

  // Held and live mixed through the area mask (1 where there is none), then pulled back by
  // recovery.
  template <bool Area, bool Recovery>
  static void mix(const F4* held, const int* hx, const int* hy, size_t w, const uint32_t* live, const float* as,
                  float recovery, F4* out, int x0, int x1) {
    for (int x = x0; x < x1; ++x) {
      const F4 h = held[(size_t)hy[x] * w + (size_t)hx[x]];
      const F4 l = unpackPixel(live[x]);
      F4 c = l + (h - l) * (Area ? as[x] : 1.0f);
      if (Recovery) c = c + (l - c) * recovery;
      out[x] = c;
    }
  }

  static void rows(const WarpBlock& b, int y0, int y1) {
    const int W = b.width, H = b.height;
    // The held pixel's index is clamped in float below; that needs the edges exact as floats.
    if (W > (1 << 24) || H > (1 << 24)) {
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < W; ++x) warpPixel(b, x, y);
      return;
    }
    const int gw = maxi(b.blocksX, 1), gh = maxi(b.blocksY, 1);
    const bool drift = b.drift > 0.0f, drip = b.drip > 0.0f, shards = b.shards > 0.0f;
    const bool heal = b.heal > 0.0f, chroma = b.chroma > 0.0f, recovery = b.recovery > 0.0f;
    const int area = b.area;
    const size_t w = (size_t)W;

    std::vector<float> colFx(w), colWx(w), mxs(w), mys(w);
    std::vector<int> hxs(w), hys(w);
    std::vector<float> areaMask(b.area != 0 ? w : 0);
    std::vector<float> colDrip(drip ? w : 0), driftU(drift ? w : 0), areaArg(area == 3 ? w : 0);
    std::vector<uint32_t> driftCell(drift ? w : 0);
    std::vector<Run> runs;
    const bool perBlock = shards || heal || chroma;
    for (int x = 0; x < W; ++x) {
      const float fx = (float)x;
      colFx[(size_t)x] = fx;
      const int bc = meltIndex(fx / b.blockPx, 0, kMeltFar);
      const float gx = fx / b.blockPx - 0.5f;
      const float gx0 = floorF(gx);
      colWx[(size_t)x] = gx - gx0;
      const int c0 = meltIndex(gx0, -1, kMeltFar);
      if (runs.empty() || runs.back().ubc != (uint32_t)bc || runs.back().c0 != clampi(c0, 0, gw - 1) ||
          runs.back().c1 != clampi(c0 + 1, 0, gw - 1)) {
        Run r;
        r.x0 = x;
        r.ubc = (uint32_t)bc;
        r.nearC = clampi(bc, 0, gw - 1);
        r.c0 = clampi(c0, 0, gw - 1);
        r.c1 = clampi(c0 + 1, 0, gw - 1);
        runs.push_back(r);
      }
      runs.back().x1 = x + 1;
      if (drift) noiseAxis(fx / b.driftSize + 0.013f * b.time, driftCell[(size_t)x], driftU[(size_t)x]);
      if (area == 3) areaArg[(size_t)x] = fx / (1.5f * b.driftSize) + 0.02f * b.time;
      if (drip) {
        // Subtracting zero leaves every value as it is, so columns without a run take 0.
        const uint32_t band = (uint32_t)meltIndex(fx / b.dripWidth, 0, kMeltFar);
        const float u = hashUnit(lowbias32((band * 73856093u) ^ 0x5DB250F6u));
        colDrip[(size_t)x] = u > 1.0f - minf(b.drip, 1.0f) ? (u * 6.0f + 1.5f) * b.scale * minf(b.drip, 1.5f) : 0.0f;
      }
    }

    const uint32_t frame = (uint32_t)b.frameIndex;
    const uint32_t m = 3u * frame;
    const float reach = 2.0f * (float)b.searchRange * b.step;
    const float edge0 = b.areaThreshold - b.areaSoftness, edge1 = b.areaThreshold + b.areaSoftness;
    const float lean = b.drift * b.driftLean * 2.0f * b.scale;
    const float lastX = (float)(W - 1), lastY = (float)(H - 1);
    const float blocky = b.blocky, step = b.step, push = b.push;
    float* const mx = mxs.data();
    float* const my = mys.data();
    int* const hx = hxs.data();
    int* const hy = hys.data();
    float* const as = areaMask.data();
    const float* const fxs = colFx.data();
    const float* const wxs = colWx.data();
    struct RunHash {
      bool healOn, tintOn;
      F4 tint;
    };
    std::vector<RunHash> hashes(perBlock ? runs.size() : 0);

    for (int y = y0; y < y1; ++y) {
      const float fy = (float)y;
      const int br = meltIndex(fy / b.blockPx, 0, kMeltFar);
      const F4* nearRow = b.motion + (size_t)clampi(br, 0, gh - 1) * (size_t)gw;
      const float gy = fy / b.blockPx - 0.5f;
      const float gy0 = floorF(gy);
      const float wy = gy - gy0;
      const int r0 = meltIndex(gy0, -1, kMeltFar);
      const F4* row0 = b.motion + (size_t)clampi(r0, 0, gh - 1) * (size_t)gw;
      const F4* row1 = b.motion + (size_t)clampi(r0 + 1, 0, gh - 1) * (size_t)gw;
      const uint32_t ubr = (uint32_t)br;
      const uint32_t* liveRow = b.live + (size_t)y * w;
      F4* outRow = b.out + (size_t)y * w;

      // The motion of the field and the nearest block.
      for (const Run& r : runs) {
        const F4 nearest = nearRow[r.nearC];
        const F4 m00 = row0[r.c0], m10 = row0[r.c1];
        const F4 m01 = row1[r.c0], m11 = row1[r.c1];
        const float dTopX = m10.x - m00.x, dBotX = m11.x - m01.x;
        const float dTopY = m10.y - m00.y, dBotY = m11.y - m01.y;
        for (int x = r.x0; x < r.x1; ++x) {
          const float wx = wxs[x];
          const float topX = m00.x + dTopX * wx, botX = m01.x + dBotX * wx;
          const float topY = m00.y + dTopY * wx, botY = m01.y + dBotY * wx;
          const float sx = topX + (botX - topX) * wy, sy = topY + (botY - topY) * wy;
          mx[x] = (sx + (nearest.x - sx) * blocky) * step * push;
          my[x] = (sy + (nearest.y - sy) * blocky) * step * push;
        }
      }

      if (drift) {
        uint32_t yi;
        float uy;
        noiseAxis(fy / b.driftSize - 0.007f * b.time, yi, uy);
        uint32_t cell = 0;
        float c00 = 0.0f, c10 = 0.0f, c01 = 0.0f, c11 = 0.0f;
        for (int x = 0; x < W; ++x) {
          const uint32_t xi = driftCell[(size_t)x];
          if (x == 0 || xi != cell) {
            cell = xi;
            c00 = hash3(xi, yi, 7u);
            c10 = hash3(xi + 1u, yi, 7u);
            c01 = hash3(xi, yi + 1u, 7u);
            c11 = hash3(xi + 1u, yi + 1u, 7u);
          }
          const float ux = driftU[(size_t)x];
          const float rowA = c00 + (c10 - c00) * ux;
          const float rowB = c01 + (c11 - c01) * ux;
          const float angle = 12.566f * (rowA + (rowB - rowA) * uy);
          mx[x] += cosF(angle) * 2.5f * b.drift * b.scale;
          my[x] += sinF(angle) * 2.5f * b.drift * b.scale - lean;
        }
      }

      if (drip) {
        const float* d = colDrip.data();
        for (int x = 0; x < W; ++x) my[x] -= d[x];
      }

      // Per-block hashes of each run: cracks move the sample, patch repair and the chroma tint
      // act on the colour.
      if (perBlock) {
        for (size_t i = 0; i < runs.size(); ++i) {
          const Run& r = runs[i];
          RunHash& hs = hashes[i];
          const uint32_t ubc = r.ubc;
          if (shards && 0.06f * b.shards > hash3(ubc, ubr, m + 1u)) {
            const float shardX = (hash3(ubc, ubr, m + 2u) - 0.5f) * reach;
            const float shardY = (hash3(ubc, ubr, m + 3u) - 0.5f) * reach;
            for (int x = r.x0; x < r.x1; ++x) {
              mx[x] += shardX;
              my[x] += shardY;
            }
          }
          hs.healOn = heal && 0.12f * b.heal > hash3(ubc, ubr, 5u * frame + 11u);
          const uint32_t gc = ubc / 2u, gr = ubr / 2u;
          hs.tintOn = chroma && 0.03f * b.chroma > hash3(gc, gr, 7u * frame + 5u);
          if (hs.tintOn) {
            float q = hash3(gc, gr, 7u * frame + 6u);
            q = (q - (float)(int)q) * 6.0f;
            hs.tint = meltTint(q);
          }
        }
      }

      // The held pixel: rounding down and clamping to the picture is the same as clamping the
      // unrounded value, NaN giving the first pixel.
      for (int x = 0; x < W; ++x) {
        float vx = fxs[x] + mx[x] + 0.5f;
        vx = vx >= 0.0f ? vx : 0.0f;
        vx = vx >= lastX ? lastX : vx;
        hx[x] = (int)vx;
        float vy = fy + my[x] + 0.5f;
        vy = vy >= 0.0f ? vy : 0.0f;
        vy = vy >= lastY ? lastY : vy;
        hy[x] = (int)vy;
      }

      // The area mask, where it is on.
      if (area != 0) {
        const float areaArgY = area == 3 ? fy / (1.5f * b.driftSize) : 0.0f;
        for (const Run& r : runs) {
          const float nearZ = nearRow[r.nearC].z;
          for (int x = r.x0; x < r.x1; ++x) {
            float v;
            if (area == 1)
              v = meltLuma(unpackPixel(liveRow[x]));
            else if (area == 2)
              v = 1.0f - meltLuma(unpackPixel(liveRow[x]));
            else if (area == 3)
              v = valueNoise2D(areaArg[(size_t)x], areaArgY, 99u);
            else
              v = nearZ;
            float a = smoothstepSafe(edge0, edge1, v);
            if (b.areaInvert != 0) a = 1.0f - a;
            as[x] = a;
          }
        }
      }

      // The colour: held and live mixed, recovery, then patch repair and the chroma tint of the
      // run's block.
      if (area != 0) {
        if (recovery)
          mix<true, true>(b.held, hx, hy, w, liveRow, as, b.recovery, outRow, 0, W);
        else
          mix<true, false>(b.held, hx, hy, w, liveRow, as, b.recovery, outRow, 0, W);
      } else {
        if (recovery)
          mix<false, true>(b.held, hx, hy, w, liveRow, as, b.recovery, outRow, 0, W);
        else
          mix<false, false>(b.held, hx, hy, w, liveRow, as, b.recovery, outRow, 0, W);
      }
      if (perBlock) {
        for (size_t i = 0; i < runs.size(); ++i) {
          const Run& r = runs[i];
          const RunHash& hs = hashes[i];
          if (hs.healOn)
            for (int x = r.x0; x < r.x1; ++x) outRow[x] = unpackPixel(liveRow[x]);
          if (hs.tintOn)
            for (int x = r.x0; x < r.x1; ++x) {
              F4 c = outRow[x];
              const float v = meltLuma(c) + 0.4f;
              c.x += (hs.tint.x * v - c.x) * 0.7f;
              c.y += (hs.tint.y * v - c.y) * 0.7f;
              c.z += (hs.tint.z * v - c.z) * 0.7f;
              outRow[x] = c;
            }
        }
      }
    }
  }
};
#endif

// ---------------------------------------------------------------------------------------------
// k_bits: stream faults, bands of rows shifted sideways and recoloured in a full hue.

struct BitsBlock {
  int32_t width, height;  // processing size
  const F4* src;
  F4* dst;
  int32_t count;  // faults in use, 0..16
  int32_t firstRow[kMeltMaxFaults];
  int32_t rowCount[kMeltMaxFaults];
  int32_t shift[kMeltMaxFaults];
  float hue[kMeltMaxFaults];
};
static_assert(sizeof(BitsBlock) == 288 && offsetof(BitsBlock, src) == 8 && offsetof(BitsBlock, dst) == 16 &&
                  offsetof(BitsBlock, count) == 24 && offsetof(BitsBlock, firstRow) == 28 &&
                  offsetof(BitsBlock, rowCount) == 92 && offsetof(BitsBlock, shift) == 156 &&
                  offsetof(BitsBlock, hue) == 220,
              "BitsBlock layout");

// Full-saturation colour of hue q (0..6) at value v.
SFX_HD inline F4 meltHue(float q, float v) {
  const int sector = meltIndex(q, 0, 5);
  const float f = q - (float)sector;
  switch (sector) {
    case 0:
      return f4(v, v * f, 0.0f, 1.0f);
    case 1:
      return f4(v * (1.0f - f), v, 0.0f, 1.0f);
    case 2:
      return f4(0.0f, v, v * f, 1.0f);
    case 3:
      return f4(0.0f, v * (1.0f - f), v, 1.0f);
    case 4:
      return f4(v * f, 0.0f, v, 1.0f);
    default:
      return f4(v, 0.0f, v * (1.0f - f), 1.0f);
  }
}

SFX_HD inline void bitsItem(const BitsBlock& b, int x, int y) {
  if (x >= b.width || y >= b.height) return;
  const int count = clampi(b.count, 0, kMeltMaxFaults);
  int fault = -1;
  for (int k = 0; k < count; ++k) {
    // Compared without forming firstRow + rowCount, which could leave int.
    if (y >= b.firstRow[k] && y - b.firstRow[k] < b.rowCount[k]) {
      fault = k;
      break;
    }
  }
  F4 c;
  if (fault < 0) {
    c = meltF4At(b.src, b.width, b.height, x, y);
  } else {
    const int shift = clampi(b.shift[fault], -b.width, b.width);
    const F4 p = meltF4At(b.src, b.width, b.height, x + shift, y);
    const float v = 0.9f * meltLuma(p) + 0.35f;
    const float t = (float)x * 0.0004f + b.hue[fault];
    c = meltHue((t - floorF(t)) * 6.0f, v);
  }
  b.dst[(size_t)y * (size_t)b.width + (size_t)x] = c;
}

// ---------------------------------------------------------------------------------------------
// k_meltfinal: the held picture composited with the current frame: mirror, punched holes, blend
// mode, colour offset and posterisation.

struct MeltfinalBlock {
  int32_t width, height;  // processing size
  const F4* held;
  const uint32_t* live;
  const float* holeMask;  // one value per block
  F4* out;
  int32_t blocksX, blocksY;
  int32_t holeFill;   // 0 live picture, 1 black, other inverted
  int32_t blend;      // 0 normal, 1 screen, 2 difference, 3 negative, other as 0
  int32_t mirror;     // 0 off, 1 left-right, 2 top-bottom, 3 quad, other off
  int32_t posterize;  // levels per channel; below 2 off
  float blockPx;
  float holes;
  float splitX, splitY;
  float split;
};
static_assert(sizeof(MeltfinalBlock) == 88 && offsetof(MeltfinalBlock, held) == 8 &&
                  offsetof(MeltfinalBlock, live) == 16 && offsetof(MeltfinalBlock, holeMask) == 24 &&
                  offsetof(MeltfinalBlock, out) == 32 && offsetof(MeltfinalBlock, blocksX) == 40 &&
                  offsetof(MeltfinalBlock, posterize) == 60 && offsetof(MeltfinalBlock, blockPx) == 64 &&
                  offsetof(MeltfinalBlock, split) == 80,
              "MeltfinalBlock layout");

// Held and live at one point, holes punched and blended.
SFX_HD inline F4 meltfinalSample(const MeltfinalBlock& b, int px, int py) {
  F4 h = meltF4At(b.held, b.width, b.height, px, py);
  const F4 live = fetchPacked(b.live, b.width, b.height, px, py);
  if (b.holes > 0.0f) {
    const int gw = maxi(b.blocksX, 1), gh = maxi(b.blocksY, 1);
    const int bx = meltIndex((float)px / b.blockPx, 0, gw - 1);
    const int by = meltIndex((float)py / b.blockPx, 0, gh - 1);
    const float e = clampf(b.holes * b.holeMask[(size_t)by * (size_t)gw + (size_t)bx], 0.0f, 1.0f);
    F4 fill;
    if (b.holeFill == 0)
      fill = live;
    else if (b.holeFill == 1)
      fill = f4(0.0f, 0.0f, 0.0f, 1.0f);
    else
      fill = f4(1.0f - live.x, 1.0f - live.y, 1.0f - live.z, 1.0f);
    h = h + (fill - h) * e;
  }
  switch (b.blend) {
    case 1:
      return f4(1.0f - (1.0f - live.x) * (1.0f - h.x), 1.0f - (1.0f - live.y) * (1.0f - h.y),
                1.0f - (1.0f - live.z) * (1.0f - h.z), live.w);
    case 2:
      return f4(fabsF(h.x - live.x), fabsF(h.y - live.y), fabsF(h.z - live.z), live.w);
    case 3: {
      const float d =
          clampf(3.0f * (fabsF(h.x - live.x) + fabsF(h.y - live.y) + fabsF(h.z - live.z)), 0.0f, 1.0f);
      return f4(live.x + ((1.0f - h.x) - live.x) * d, live.y + ((1.0f - h.y) - live.y) * d,
                live.z + ((1.0f - h.z) - live.z) * d, live.w);
    }
    default:
      return h;
  }
}

SFX_HD inline int meltRound(float v) { return meltIndex(floorF(v + 0.5f), -kMeltFar, kMeltFar); }

SFX_HD inline void meltfinalItem(const MeltfinalBlock& b, int x, int y) {
  if (x >= b.width || y >= b.height) return;
  int xs = x, ys = y;
  if ((b.mirror == 1 || b.mirror == 3) && x >= b.width / 2) xs = b.width - 1 - x;
  if ((b.mirror == 2 || b.mirror == 3) && y >= b.height / 2) ys = b.height - 1 - y;

  F4 c = meltfinalSample(b, xs, ys);
  if (b.split > 0.01f) {
    const F4 red = meltfinalSample(b, meltRound((float)xs + b.splitX), meltRound((float)ys + b.splitY));
    const F4 blue = meltfinalSample(b, meltRound((float)xs - b.splitX), meltRound((float)ys - b.splitY));
    c.x = red.x;
    c.z = blue.z;
  }
  if (b.posterize >= 2) {
    const float n = (float)(b.posterize - 1);
    c.x = floorF(clampf(c.x, 0.0f, 1.0f) * n + 0.5f) / n;
    c.y = floorF(clampf(c.y, 0.0f, 1.0f) * n + 0.5f) / n;
    c.z = floorF(clampf(c.z, 0.0f, 1.0f) * n + 0.5f) / n;
  }
  b.out[(size_t)y * (size_t)b.width + (size_t)x] = c;
}

}  // namespace sfx
