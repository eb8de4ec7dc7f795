// TAPE's kernels, in chain order: the camera sensor (packed frame to the working image in luma and
// colour-difference form), colour bandwidth and sharpening, tape wear, the 8x8 codec pair, the
// monitor (back to RGB at the output size), the night glow and the viewfinder battery icon.
// Each work item writes only its own pixel; no kernel reads the image it writes except the glow
// and the icon, which read and write the same pixel.
#pragma once
#include "engine/pixel.h"

namespace sfx {

// Working pixels: x luma, y Cb = (blue - luma) * 0.565, z Cr = (red - luma) * 0.713, w alpha.

SFX_HD inline float tapeFrac(float v) { return v - floorF(v); }

// A float pixel coordinate as an index, clamped to 0..n-1 (clamped as a float first so a huge or
// NaN value stays defined).
SFX_HD inline int tapeIndex(float v, int n) {
  if (isNanF(v)) return 0;
  return clampi((int)clampf(v, -1.0f, (float)n), 0, n - 1);
}

SFX_HD inline F4 tapeAt(const F4* img, int w, int h, int x, int y) {
  return img[(size_t)clampi(y, 0, h - 1) * (size_t)w + (size_t)clampi(x, 0, w - 1)];
}

// ---------------------------------------------------------------------------------------------
// k_fsense: the active area of the packed frame through a soft lens, white balance, exposure,
// bloom, soft highlight clip, vignette, saturation, lifted blacks and noise, at the working size.

struct FsenseBlock {
  int32_t width, height;   // working size
  const uint32_t* src;     // current packed frame, srcW x srcH
  const uint32_t* prev;    // previous packed frame or null
  int32_t srcW, srcH;
  int32_t interlace;       // nonzero: odd rows read prev
  uint32_t seed;
  float footprint;
  float chromAb;           // percent of the active size at the image edge
  float vignette;
  float noiseGain;
  float redGain, blueGain;
  float saturation;
  float bloom;
  float noise;
  float chromaNoise;
  float knee;
  float mono;
  F4* dst;                 // width x height working image
  float xOff, activeW;     // active area in source pixels
  float blackLift;
  float exposureGain;
};
static_assert(sizeof(FsenseBlock) == 112, "FsenseBlock layout");
static_assert(offsetof(FsenseBlock, src) == 8 && offsetof(FsenseBlock, prev) == 16 &&
                  offsetof(FsenseBlock, srcW) == 24 && offsetof(FsenseBlock, interlace) == 32 &&
                  offsetof(FsenseBlock, seed) == 36 && offsetof(FsenseBlock, footprint) == 40 &&
                  offsetof(FsenseBlock, knee) == 80 && offsetof(FsenseBlock, mono) == 84 &&
                  offsetof(FsenseBlock, dst) == 88 && offsetof(FsenseBlock, xOff) == 96 &&
                  offsetof(FsenseBlock, blackLift) == 104 && offsetof(FsenseBlock, exposureGain) == 108,
              "FsenseBlock layout");

SFX_HD inline float fsenseClip(float v, float knee) {
  if (!(v > knee)) return v;
  return knee + (1.0f - knee) * (1.0f - expF(-(v - knee) / (0.001f + 1.0f - knee)));
}

SFX_HD inline void fsensePixel(const FsenseBlock& b, int x, int y) {
  F4* o = b.dst + (size_t)y * (size_t)b.width + (size_t)x;
  const uint32_t* p = (b.interlace != 0 && b.prev && (y & 1)) ? b.prev : b.src;
  if (!p || b.srcW < 1 || b.srcH < 1) {
    *o = f4(0.0f, 0.0f, 0.0f, 1.0f);
    return;
  }
  const float w = (float)b.width, h = (float)b.height;
  const float fx = (float)x, fy = (float)y;
  const float ax = b.activeW / w, cy = (float)b.srcH / h;
  const float sx = (fx + 0.5f) * ax + b.xOff - 0.5f;
  const float sy = (fy + 0.5f) * cy - 0.5f;

  const float l = (b.footprint + 0.5f) * ax * 0.5f;
  const F4 t0 = bilinearPacked(p, b.srcW, b.srcH, sx - l, sy - l);
  const F4 t1 = bilinearPacked(p, b.srcW, b.srcH, sx + l, sy - l);
  const F4 t2 = bilinearPacked(p, b.srcW, b.srcH, sx - l, sy + l);
  const F4 t3 = bilinearPacked(p, b.srcW, b.srcH, sx + l, sy + l);
  const float G = (t0.y + t1.y + t2.y + t3.y) * 0.25f;
  float red, blue;
  if (b.chromAb > 0.0f) {
    const float dx = ((fx + 0.5f) / w - 0.5f) * b.chromAb * b.activeW * 0.01f;
    const float dy = ((fy + 0.5f) / h - 0.5f) * b.chromAb * (float)b.srcH * 0.01f;
    red = bilinearPacked(p, b.srcW, b.srcH, sx + dx, sy + dy).x;
    blue = bilinearPacked(p, b.srcW, b.srcH, sx - dx, sy - dy).z;
  } else {
    red = (t0.x + t1.x + t2.x + t3.x) * 0.25f;
    blue = (t0.z + t1.z + t2.z + t3.z) * 0.25f;
  }

  float r = b.redGain * b.exposureGain * red;
  float bl = b.blueGain * b.exposureGain * blue;
  float g;
  if (b.bloom > 0.0f) {
    const float a2 = 2.0f * ax, c2 = 2.0f * cy;
    const F4 u0 = bilinearPacked(p, b.srcW, b.srcH, sx - a2, sy - c2);
    const F4 u1 = bilinearPacked(p, b.srcW, b.srcH, sx + a2, sy + c2);
    const F4 u2 = bilinearPacked(p, b.srcW, b.srcH, sx + a2, sy - c2);
    const F4 u3 = bilinearPacked(p, b.srcW, b.srcH, sx - a2, sy + c2);
    const float l0 = 0.2126f * u0.x + 0.7152f * u0.y + 0.0722f * u0.z;
    const float l1 = 0.2126f * u1.x + 0.7152f * u1.y + 0.0722f * u1.z;
    const float l2 = 0.2126f * u2.x + 0.7152f * u2.y + 0.0722f * u2.z;
    const float l3 = 0.2126f * u3.x + 0.7152f * u3.y + 0.0722f * u3.z;
    const float e = maxf(0.0f, (l0 + l1 + l2 + l3) * 0.25f * b.exposureGain - 0.75f);
    r += b.bloom * e;
    bl += b.bloom * e;
    g = G * b.exposureGain + b.bloom * e;
  } else {
    g = G * b.exposureGain;
  }

  r = fsenseClip(r, b.knee);
  g = fsenseClip(g, b.knee);
  bl = fsenseClip(bl, b.knee);

  if (b.vignette > 0.0f) {
    const float nx = fx / w * 2.0f - 1.0f, ny = fy / h * 2.0f - 1.0f;
    const float k = 1.0f - (nx * nx + ny * ny) * b.vignette * 0.5f;
    r *= k;
    g *= k;
    bl *= k;
  }

  const float Y = 0.299f * r + 0.587f * g + 0.114f * bl;
  const float k = (1.0f - b.mono) * b.saturation;
  float Cr = (r - Y) * 0.713f * k;
  float Cb = (bl - Y) * 0.565f * k;
  if (b.chromaNoise > 0.0f) {
    const float u = fx / 3.0f, v = fy * 0.5f;
    Cb += (valueNoise2D(u, v, 3u * b.seed + 1u) - 0.5f) * b.chromaNoise * 0.08f;
    Cr += (valueNoise2D(u, v, 3u * b.seed + 2u) - 0.5f) * b.chromaNoise * 0.08f;
  }
  const float L = (1.0f - b.blackLift) * Y + b.blackLift;
  const float Ln = L + b.noise * b.noiseGain * (hash3((uint32_t)x, (uint32_t)y, b.seed) - 0.5f) * 0.12f * (1.2f - L);
  *o = f4(Ln, Cb, Cr, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// k_fchroma: horizontal luma blur, sharpening halo, a wide displaced colour smear and optional
// colour averaging over row pairs.

struct FchromaBlock {
  int32_t width, height;
  const F4* src;
  F4* dst;
  int32_t chromaRadius;
  int32_t lumaRadius;  // 0: no blur
  int32_t rowPairs;
  float shift;         // colour displacement, pixels (positive: right)
  float sharpen;
  int32_t pad;
};
static_assert(sizeof(FchromaBlock) == 48, "FchromaBlock layout");
static_assert(offsetof(FchromaBlock, src) == 8 && offsetof(FchromaBlock, dst) == 16 &&
                  offsetof(FchromaBlock, chromaRadius) == 24 && offsetof(FchromaBlock, rowPairs) == 32 &&
                  offsetof(FchromaBlock, shift) == 36 && offsetof(FchromaBlock, sharpen) == 40,
              "FchromaBlock layout");

SFX_HD inline void fchromaItem(const FchromaBlock& b, int x, int y) {
  const int w = b.width, h = b.height;
  float Y;
  if (b.lumaRadius < 1) {
    Y = tapeAt(b.src, w, h, x, y).x;
  } else {
    float s = 0.0f;
    for (int k = -b.lumaRadius; k <= b.lumaRadius; ++k) s += tapeAt(b.src, w, h, x + k, y).x;
    Y = s / (float)(2 * b.lumaRadius + 1);
  }
  if (b.sharpen > 0.0f)
    Y += (Y - (tapeAt(b.src, w, h, x - 2, y).x + tapeAt(b.src, w, h, x + 2, y).x) * 0.5f) * b.sharpen;

  const float sh = isNanF(b.shift) ? 0.0f : clampf(b.shift, -1.0e7f, 1.0e7f);
  const int c = x - (int)floorF(sh + 0.5f);
  const int cr = maxi(b.chromaRadius, 0);
  const int r0 = b.rowPairs ? 2 * (y / 2) : y;
  const int rows = b.rowPairs ? 2 : 1;
  float cb = 0.0f, crs = 0.0f;
  for (int r = r0; r < r0 + rows; ++r)
    for (int k = -cr; k <= cr; ++k) {
      const F4 s = tapeAt(b.src, w, h, c + k, r);
      cb += s.y;
      crs += s.z;
    }
  const float n = (float)((2 * cr + 1) * rows);
  b.dst[(size_t)y * (size_t)w + (size_t)x] = f4(Y, cb / n, crs / n, tapeAt(b.src, w, h, x, y).w);
}

// ---------------------------------------------------------------------------------------------
// k_ftape: per-row jitter and wobble, the torn band at the bottom, a rolling tracking band,
// dropouts, streak noise and wear blotches.

struct FtapeBlock {
  int32_t width, height;
  const F4* src;
  F4* dst;
  uint32_t seed;
  float jitter;
  float wobble;
  float time;       // render time, frames
  float bandRows;   // torn band height, rows
  float bandShift;
  float tracking;
  float rollSpeed;
  float dropouts;
  float streaks;
  float wear;
  int32_t pad;
};
static_assert(sizeof(FtapeBlock) == 72, "FtapeBlock layout");
static_assert(offsetof(FtapeBlock, seed) == 24 && offsetof(FtapeBlock, time) == 36 &&
                  offsetof(FtapeBlock, bandRows) == 40 && offsetof(FtapeBlock, tracking) == 48 &&
                  offsetof(FtapeBlock, rollSpeed) == 52 && offsetof(FtapeBlock, dropouts) == 56 &&
                  offsetof(FtapeBlock, wear) == 64,
              "FtapeBlock layout");

// One random value per row and salt, in 0..1.
SFX_HD inline float tapeRowRand(uint32_t seed, uint32_t salt, uint32_t row) {
  const uint32_t m = lowbias32(seed + 0x9E3779B9u + salt);
  return hashUnit(lowbias32(m ^ (row * 73856093u)));
}

// The horizontal shift of row y and its noise and brightness lift.
struct TapeRow {
  float shift, noise, lift;
};

SFX_HD inline TapeRow tapeRow(const FtapeBlock& b, int y) {
  const float fy = (float)y, h = (float)b.height;
  const uint32_t uy = (uint32_t)y;
  const float base = (tapeRowRand(b.seed, 0u, uy) - 0.5f) * 2.0f * b.jitter +
                     b.wobble * sinF(0.031f * fy + 0.9f * b.time) +
                     0.5f * b.wobble * sinF(0.11f * fy + 2.3f * b.time);
  TapeRow r;
  r.lift = 0.0f;
  if (fy >= h - b.bandRows) {
    const float a = (fy - (h - b.bandRows)) / maxf(b.bandRows, 1.0f);
    r.shift = (0.6f + 0.4f * tapeRowRand(b.seed, 9u, uy)) * (0.3f + a) * b.bandShift + base;
    r.noise = 0.15f * a;
  } else {
    r.shift = base;
    r.noise = 0.0f;
  }
  if (b.tracking > 0.0f) {
    const float p = tapeFrac(b.time * b.rollSpeed * 0.02f);
    const float centre = (h + 40.0f) * (1.0f - p) - 20.0f;
    const float half = 18.0f * b.tracking + 6.0f;
    const float d = fabsF(fy - centre);
    if (d < half) {
      const float k = 1.0f - d / half;
      r.shift += (tapeRowRand(b.seed, 5u, uy) - 0.5f) * 60.0f * b.tracking * k;
      r.noise += 0.5f * b.tracking * k;
      r.lift = 0.15f * b.tracking * k;
    }
  }
  return r;
}

SFX_HD inline void ftapeItem(const FtapeBlock& b, int x, int y) {
  const int w = b.width;
  const TapeRow row = tapeRow(b, y);
  const int sx = tapeIndex(floorF(row.shift + (float)x + 0.5f), w);
  const F4 s = b.src[(size_t)y * (size_t)w + (size_t)sx];
  float Y = s.x, Cb = s.y, Cr = s.z;
  const uint32_t ux = (uint32_t)x, uy = (uint32_t)y;
  if (row.noise > 0.0f) {
    Y += (hash3(ux, uy, b.seed) - 0.5f) * row.noise + row.lift;
    // Heavy damage drains the colour; it never turns it round.
    const float keep = maxf(0.0f, 1.0f - row.noise);
    Cb *= keep;
    Cr *= keep;
  }
  if (b.dropouts > 0.0f && hash3(ux / 24u, uy, b.seed + 13u) < b.dropouts * 0.004f) {
    const float q = fmodF((float)x, 24.0f);
    const float v = 1.0f - fabsF(q - 12.0f) / 12.0f;
    Y += 0.9f * v * (1.0f - Y);
    Cb *= 1.0f - v;
    Cr *= 1.0f - v;
  }
  if (b.streaks > 0.0f && hash3(ux / 6u, uy, b.seed + 21u) < b.streaks * 0.01f)
    Y += hash3(ux, uy, b.seed + 22u) * 0.35f;
  if (b.wear > 0.0f) Y += (valueNoise2D(0.02f * (float)x, 0.4f * (float)y, b.seed + 30u) - 0.5f) * 0.08f * b.wear;
  b.dst[(size_t)y * (size_t)w + (size_t)x] = f4(Y, Cb, Cr, s.w);
}

// ---------------------------------------------------------------------------------------------
// k_fdct / k_fidct: the orthonormal 8x8 DCT of each block with JPEG-style quantisation, and back.
// Each pixel of the coefficient image holds the one coefficient of its block at its position.

struct FdctBlock {
  int32_t width, height;
  const F4* src;   // working image
  F4* dst;         // coefficients, width x height
  int32_t imgW, imgH;
  float step;      // quantiser scale
  int32_t pad;
};
static_assert(sizeof(FdctBlock) == 40, "FdctBlock layout");
static_assert(offsetof(FdctBlock, src) == 8 && offsetof(FdctBlock, dst) == 16 && offsetof(FdctBlock, imgW) == 24 &&
                  offsetof(FdctBlock, step) == 32,
              "FdctBlock layout");

struct FidctBlock {
  int32_t width, height;
  const F4* src;   // coefficients
  F4* dst;         // working image, width x height
  int32_t imgW, imgH;
};
static_assert(sizeof(FidctBlock) == 32, "FidctBlock layout");
static_assert(offsetof(FidctBlock, src) == 8 && offsetof(FidctBlock, dst) == 16 && offsetof(FidctBlock, imgW) == 24,
              "FidctBlock layout");

// cos((2n + 1) k pi / 16) with pi as a float, row k, column n.
SFX_HD inline float dctCos(int k, int n) {
  const float t[64] = {
      1.000000000e+00f, 1.000000000e+00f, 1.000000000e+00f, 1.000000000e+00f,
      1.000000000e+00f, 1.000000000e+00f, 1.000000000e+00f, 1.000000000e+00f,
      9.807852507e-01f, 8.314695954e-01f, 5.555701852e-01f, 1.950902343e-01f,
      -1.950903237e-01f, -5.555703640e-01f, -8.314696550e-01f, -9.807853103e-01f,
      9.238795042e-01f, 3.826834261e-01f, -3.826835155e-01f, -9.238796234e-01f,
      -9.238795042e-01f, -3.826831281e-01f, 3.826836050e-01f, 9.238795638e-01f,
      8.314695954e-01f, -1.950903237e-01f, -9.807853103e-01f, -5.555700064e-01f,
      5.555704236e-01f, 9.807852507e-01f, 1.950900704e-01f, -8.314697742e-01f,
      7.071067691e-01f, -7.071067691e-01f, -7.071066499e-01f, 7.071070075e-01f,
      7.071067691e-01f, -7.071072459e-01f, -7.071065307e-01f, 7.071068287e-01f,
      5.555701852e-01f, -9.807853103e-01f, 1.950904131e-01f, 8.314693570e-01f,
      -8.314697742e-01f, -1.950902194e-01f, 9.807853103e-01f, -5.555708408e-01f,
      3.826834261e-01f, -9.238795042e-01f, 9.238795638e-01f, -3.826839030e-01f,
      -3.826829791e-01f, 9.238793254e-01f, -9.238797426e-01f, 3.826839030e-01f,
      1.950902343e-01f, -5.555700064e-01f, 8.314693570e-01f, -9.807851911e-01f,
      9.807854295e-01f, -8.314695954e-01f, 5.555711389e-01f, -1.950915456e-01f,
  };
  return t[k * 8 + n];
}

SFX_HD inline float dctScale(int k) { return k == 0 ? 0.70710678f : 1.0f; }

// The JPEG luminance (chroma 0) or chrominance (chroma 1) quantisation entry of frequency
// (u across, v down).
SFX_HD inline float dctQuant(int chroma, int v, int u) {
  const unsigned char luma[64] = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
  };
  const unsigned char chromaT[64] = {
      17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
      99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
  };
  return (float)(chroma ? chromaT[v * 8 + u] : luma[v * 8 + u]);
}

SFX_HD inline float dctRound(float f, float q) { return floorF(f / q + 0.5f) * q; }

// The sum of eight terms in pairs: the same rounding on both sides, and no long chain of
// dependent additions.
SFX_HD inline float dctSum8(const float* p) {
  return ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
}

SFX_HD inline void fdctItem(const FdctBlock& b, int x, int y) {
  const int bx = x - x % 8, by = 8 * (y / 8);
  const int u = x % 8, v = y % 8;
  float cu[8], cv[8];
  for (int n = 0; n < 8; ++n) {
    cu[n] = dctCos(u, n);
    cv[n] = dctCos(v, n);
  }
  float sl[8], sb[8], sr[8];
  for (int j = 0; j < 8; ++j) {
    const int row = mini(by + j, b.imgH - 1);
    const F4* line = b.src + (size_t)row * (size_t)b.imgW;
    float tl[8], tb[8], tr[8];
    for (int i = 0; i < 8; ++i) {
      const F4 s = line[mini(bx + i, b.imgW - 1)];
      tl[i] = (s.x - 0.5f) * cu[i];
      tb[i] = s.y * cu[i];
      tr[i] = s.z * cu[i];
    }
    sl[j] = dctSum8(tl) * cv[j];
    sb[j] = dctSum8(tb) * cv[j];
    sr[j] = dctSum8(tr) * cv[j];
  }
  const float k = 0.25f * dctScale(u) * dctScale(v);
  const float qL = dctQuant(0, v, u) / 255.0f * b.step;
  const float qC = dctQuant(1, v, u) / 255.0f * b.step;
  b.dst[(size_t)y * (size_t)b.width + (size_t)x] =
      f4(dctRound(dctSum8(sl) * k, qL), dctRound(dctSum8(sb) * k, qC), dctRound(dctSum8(sr) * k, qC), 0.0f);
}

SFX_HD inline void fidctItem(const FidctBlock& b, int x, int y) {
  const int bx = x - x % 8, by = 8 * (y / 8);
  const int i = x % 8, j = y % 8;
  float ci[8], cj[8];
  for (int n = 0; n < 8; ++n) {
    ci[n] = dctScale(n) * dctCos(n, i);
    cj[n] = dctScale(n) * dctCos(n, j);
  }
  float fl[8], fb[8], fr[8];
  for (int v = 0; v < 8; ++v) {
    const int row = mini(by + v, b.imgH - 1);
    const F4* line = b.src + (size_t)row * (size_t)b.imgW;
    float tl[8], tb[8], tr[8];
    for (int u = 0; u < 8; ++u) {
      const F4 F = line[mini(bx + u, b.imgW - 1)];
      tl[u] = F.x * ci[u];
      tb[u] = F.y * ci[u];
      tr[u] = F.z * ci[u];
    }
    fl[v] = dctSum8(tl) * cj[v];
    fb[v] = dctSum8(tb) * cj[v];
    fr[v] = dctSum8(tr) * cj[v];
  }
  b.dst[(size_t)y * (size_t)b.width + (size_t)x] =
      f4(0.25f * dctSum8(fl) + 0.5f, 0.25f * dctSum8(fb), 0.25f * dctSum8(fr), 1.0f);
}

// ---------------------------------------------------------------------------------------------
// k_fdisplay: the working image scaled up to the output, back to RGB, through a monitor and the
// night colouring; black side bars outside the active area. Writes every output pixel.

struct FdisplayBlock {
  int32_t width, height;  // output size
  const F4* src;          // working image
  int32_t srcW, srcH;
  int32_t nearest;        // nonzero: nearest-neighbour upscaling
  int32_t monitor;        // 0 none, 1 CRT, 2 LCD viewfinder, 3 black-and-white
  float amount;
  float scanlines;
  int32_t reserved[2];
  float night;
  float corner;
  F4* dst;
  float xOff, activeW;
};
static_assert(sizeof(FdisplayBlock) == 72, "FdisplayBlock layout");
static_assert(offsetof(FdisplayBlock, srcW) == 16 && offsetof(FdisplayBlock, nearest) == 24 &&
                  offsetof(FdisplayBlock, amount) == 32 && offsetof(FdisplayBlock, reserved) == 40 &&
                  offsetof(FdisplayBlock, night) == 48 && offsetof(FdisplayBlock, dst) == 56 &&
                  offsetof(FdisplayBlock, xOff) == 64 && offsetof(FdisplayBlock, activeW) == 68,
              "FdisplayBlock layout");

SFX_HD inline void fdisplayItem(const FdisplayBlock& b, int x, int y) {
  F4* o = b.dst + (size_t)y * (size_t)b.width + (size_t)x;
  const float px = (float)x + 0.5f;
  if (!(px >= b.xOff && px < b.xOff + b.activeW) || !b.src || b.srcW < 1 || b.srcH < 1) {
    *o = f4(0.0f, 0.0f, 0.0f, 1.0f);
    return;
  }
  const float h = (float)b.height;
  const float sx = (float)b.srcW * (px - b.xOff) / b.activeW - 0.5f;
  const float sy = ((float)y + 0.5f) * (float)b.srcH / h - 0.5f;
  F4 s;
  if (b.nearest) {
    s = tapeAt(b.src, b.srcW, b.srcH, tapeIndex(floorF(sx + 0.5f), b.srcW), tapeIndex(floorF(sy + 0.5f), b.srcH));
  } else {
    const float fx0 = floorF(sx), fy0 = floorF(sy);
    const float fx = sx - fx0, fy = sy - fy0;
    const int x0 = tapeIndex(fx0, b.srcW), y0 = tapeIndex(fy0, b.srcH);
    const int x1 = tapeIndex(fx0 + 1.0f, b.srcW), y1 = tapeIndex(fy0 + 1.0f, b.srcH);
    const F4 p00 = tapeAt(b.src, b.srcW, b.srcH, x0, y0), p10 = tapeAt(b.src, b.srcW, b.srcH, x1, y0);
    const F4 p01 = tapeAt(b.src, b.srcW, b.srcH, x0, y1), p11 = tapeAt(b.src, b.srcW, b.srcH, x1, y1);
    const F4 top = p00 + (p10 - p00) * fx;
    const F4 bottom = p01 + (p11 - p01) * fx;
    s = top + (bottom - top) * fy;
  }
  float R = clampf(s.x + 1.403f * s.z, 0.0f, 1.0f);
  float G = clampf(s.x - 0.344f * s.y - 0.714f * s.z, 0.0f, 1.0f);
  float B = clampf(s.x + 1.77f * s.y, 0.0f, 1.0f);

  // Screen position (curvature, corners) and the scanline term, only where a monitor uses them.
  float r2 = 0.0f, d = 0.0f;
  if (b.monitor == 1 || b.corner > 0.0f) {
    const float nx = (px - b.xOff) / b.activeW * 2.0f - 1.0f;
    const float ny = (float)y / h * 2.0f - 1.0f;
    r2 = nx * nx + ny * ny;
  }
  if (b.monitor == 1 || b.monitor == 3) {
    // 1 at the centre of a working line, 0 at the border between two lines.
    const float phase = (sy + 0.5f - floorF(sy + 0.5f)) * 6.28318531f;
    d = 0.5f - 0.5f * cosF(phase);
  }

  if (b.monitor == 1) {
    const float k = (1.0f - r2 * 0.35f * b.amount) * (1.0f - 0.45f * b.scanlines * d);
    R *= 1.06f * k;
    G *= 1.02f * k;
    B *= k;
  } else if (b.monitor == 2) {
    const bool grid = tapeFrac((float)b.srcW * (px - b.xOff) / b.activeW * 0.5f) < 0.12f ||
                      tapeFrac(((float)y + 0.5f) * (float)b.srcH * 0.5f / h) < 0.12f;
    const float N = grid ? 1.0f - 0.35f * b.amount : 1.0f;
    R = (0.85f * R + 0.06f) * N;
    G = (0.85f * G + 0.06f) * N;
    B = (0.9f * B + 0.07f) * N;
  } else if (b.monitor == 3) {
    const float l = (1.0f - 0.3f * b.scanlines * d) * (0.2126f * R + 0.7152f * G + 0.0722f * B);
    R = l;
    G = l;
    B = 1.03f * l;
  }

  if (b.night > 0.0f) {
    float o2 = (0.62f * R + 0.3f * G + 0.08f * B - 0.03f) * 1.25f;
    float tr, tg, tb;
    if (o2 < 0.0f) {
      tr = 0.03f;
      tg = 0.075f;
      tb = 0.065f;
    } else {
      o2 = minf(o2, 1.0f);
      if (o2 < 0.55f) {
        const float t = o2 / 0.55f;
        tr = 0.03f + 0.44f * t;
        tg = 0.075f + 0.615f * t;
        tb = 0.065f + 0.525f * t;
      } else {
        const float t = (o2 - 0.55f) / 0.45f;
        tr = 0.47f + 0.47f * t;
        tg = 0.69f + 0.31f * t;
        tb = 0.59f + 0.38f * t;
      }
    }
    R += (tr - R) * b.night;
    G += (tg - G) * b.night;
    B += (tb - B) * b.night;
  }
  if (b.corner > 0.0f) {
    const float k = 1.0f - r2 * 0.7f * b.corner;
    R *= k;
    G *= k;
    B *= k;
  }
  *o = f4(R, G, B, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// k_fglow: a thresholded, already blurred copy of the output screened back onto it inside the
// active area.

struct FglowBlock {
  int32_t width, height;
  F4* image;        // read and written
  const F4* glow;   // blurred copy of the image
  float strength;
  float threshold;
  float xOff, activeW;
};
static_assert(sizeof(FglowBlock) == 40, "FglowBlock layout");
static_assert(offsetof(FglowBlock, glow) == 16 && offsetof(FglowBlock, strength) == 24 &&
                  offsetof(FglowBlock, xOff) == 32 && offsetof(FglowBlock, activeW) == 36,
              "FglowBlock layout");

SFX_HD inline float fglowScreen(float c, float glow, float threshold, float strength) {
  const float e = minf(1.0f, maxf(0.0f, glow - threshold) * strength);
  return 1.0f - (1.0f - c) * (1.0f - e);
}

SFX_HD inline void fglowItem(const FglowBlock& b, int x, int y) {
  const float px = (float)x + 0.5f;
  if (!(px >= b.xOff && px < b.xOff + b.activeW)) return;
  const size_t i = (size_t)y * (size_t)b.width + (size_t)x;
  const F4 g = b.glow[i];
  F4 c = b.image[i];
  c.x = fglowScreen(c.x, g.x, b.threshold, b.strength);
  c.y = fglowScreen(c.y, g.y, b.threshold, b.strength);
  c.z = fglowScreen(c.z, g.z, b.threshold, b.strength);
  c.w = 1.0f;
  b.image[i] = c;
}

// ---------------------------------------------------------------------------------------------
// k_fview: the viewfinder's battery icon (outline, terminal and three charge bars) with a dark
// halo, drawn in place.

struct FviewBlock {
  int32_t width, height;
  F4* image;  // read and written
  float bodyX, bodyY;
  float bodyW, bodyH;
  float stroke;
  int32_t pad;
};
static_assert(sizeof(FviewBlock) == 40, "FviewBlock layout");
static_assert(offsetof(FviewBlock, image) == 8 && offsetof(FviewBlock, bodyX) == 16 &&
                  offsetof(FviewBlock, bodyW) == 24 && offsetof(FviewBlock, stroke) == 32,
              "FviewBlock layout");

SFX_HD inline bool viewInside(float px, float py, float x0, float x1, float y0, float y1) {
  return px >= x0 && px < x1 && py >= y0 && py < y1;
}

SFX_HD inline void fviewItem(const FviewBlock& b, int x, int y) {
  const float a = b.bodyX, m = b.bodyY, o = b.bodyW, g = b.bodyH, s = b.stroke;
  const float fx = (float)x, fy = (float)y;
  const float reach = 2.0f + 2.0f * s;
  if (fx < a - reach || fx > a + 1.1f * o + reach || fy < m - reach || fy > m + g + reach) return;
  const float px = fx + 0.5f, py = fy + 0.5f;
  const bool inner = viewInside(px, py, a + s, a + o - s, m + s, m + g - s);
  const bool outline = viewInside(px, py, a, a + o, m, m + g) && !inner;
  const bool terminal = viewInside(px, py, a + o, a + 1.08f * o, m + 0.3f * g, m + 0.7f * g);
  const float u = (px - a - 2.0f * s) / (o - 4.0f * s);
  const float v = py - m - 2.0f * s;
  const bool bar = u >= 0.0f && u < 1.0f && v >= 0.0f && v < g - 4.0f * s && tapeFrac(3.0f * u) < 0.78f;
  F4* c = b.image + (size_t)y * (size_t)b.width + (size_t)x;
  if (outline || terminal || bar) {
    *c = f4(0.96f, 0.96f, 0.96f, 1.0f);
    return;
  }
  const bool haloOutline = viewInside(px, py, a - s, a + o + s, m - s, m + g + s) && !inner;
  const bool haloTerminal =
      viewInside(px, py, a + o + s, a + 1.08f * o + 2.0f * s, m + 0.3f * g - s, m + 0.7f * g + s);
  if (haloOutline || haloTerminal) *c = *c + (f4(0.0f, 0.0f, 0.0f, 1.0f) - *c) * 0.6f;
}

}  // namespace sfx
