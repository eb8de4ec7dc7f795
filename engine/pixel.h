// Packed frames and the pixel helpers that kernels of several looks share.
// Packed word: red bits 0-9, green 10-19, blue 20-29 (codes 0..1023), alpha bits 30-31 (0..3).
#pragma once
#include "engine/hd.h"

namespace sfx {

// One channel to its 10-bit code. NaN and negatives give 0; the test is written so a NaN
// fails it, identically on host and device.
SFX_HD inline uint32_t packChannel(float v) {
  if (!(v >= 0.0f)) return 0u;
  return (uint32_t)(minf(v, 1.0f) * 1023.0f + 0.5f);
}
SFX_HD inline uint32_t packAlpha(float a) {
  if (!(a >= 0.0f)) return 0u;
  return (uint32_t)(minf(a, 1.0f) * 3.0f + 0.5f);
}
SFX_HD inline uint32_t packPixel(F4 c) {
  return packChannel(c.x) | (packChannel(c.y) << 10) | (packChannel(c.z) << 20) | (packAlpha(c.w) << 30);
}
SFX_HD inline F4 unpackPixel(uint32_t w) {
  return f4((float)(w & 1023u) / 1023.0f, (float)((w >> 10) & 1023u) / 1023.0f,
            (float)((w >> 20) & 1023u) / 1023.0f, (float)(w >> 30) / 3.0f);
}

SFX_HD inline F4 fetchPacked(const uint32_t* frame, int width, int height, int x, int y) {
  int cx = clampi(x, 0, width - 1);
  int cy = clampi(y, 0, height - 1);
  return unpackPixel(frame[(size_t)cy * (size_t)width + (size_t)cx]);
}

SFX_HD inline F4 bilinearPacked(const uint32_t* frame, int width, int height, float x, float y) {
  float fx0 = floorF(x), fy0 = floorF(y);
  float fx = x - fx0, fy = y - fy0;
  // Far outside the frame (or NaN) the float may not fit an int; clamp in float first.
  fx0 = isNanF(fx0) ? 0.0f : clampf(fx0, -2.0f, (float)width + 1.0f);
  fy0 = isNanF(fy0) ? 0.0f : clampf(fy0, -2.0f, (float)height + 1.0f);
  int x0 = (int)fx0, y0 = (int)fy0;
  F4 p00 = fetchPacked(frame, width, height, x0, y0);
  F4 p10 = fetchPacked(frame, width, height, x0 + 1, y0);
  F4 p01 = fetchPacked(frame, width, height, x0, y0 + 1);
  F4 p11 = fetchPacked(frame, width, height, x0 + 1, y0 + 1);
  F4 top = p00 + (p10 - p00) * fx;
  F4 bottom = p01 + (p11 - p01) * fx;
  return top + (bottom - top) * fy;
}

SFX_HD inline uint32_t lowbias32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}
SFX_HD inline float hashUnit(uint32_t h) { return (float)(h & 0xFFFFFFu) / 16777215.0f; }

SFX_HD inline float hash2(uint32_t x, uint32_t y) {
  uint32_t h = lowbias32(y + 0x9E3779B9u);
  h = lowbias32((x * 73856093u) ^ h);
  return hashUnit(h);
}

SFX_HD inline float hash3(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = lowbias32(seed + 1663821227u);
  h = lowbias32((y * 19349663u) ^ h);
  h = lowbias32((x * 73856093u) ^ h);
  return hashUnit(h);
}

SFX_HD inline float valueNoise2D(float x, float y, uint32_t seed) {
  float fxi = floorF(x), fyi = floorF(y);
  float fx = x - fxi, fy = y - fyi;
  // Out-of-range floats would make the int conversion undefined; keep them representable.
  fxi = isNanF(fxi) ? 0.0f : clampf(fxi, -2147483520.0f, 2147483520.0f);
  fyi = isNanF(fyi) ? 0.0f : clampf(fyi, -2147483520.0f, 2147483520.0f);
  uint32_t xi = (uint32_t)(int32_t)fxi, yi = (uint32_t)(int32_t)fyi;
  float c00 = hash3(xi, yi, seed), c10 = hash3(xi + 1u, yi, seed);
  float c01 = hash3(xi, yi + 1u, seed), c11 = hash3(xi + 1u, yi + 1u, seed);
  float ux = fx * fx * (3.0f - 2.0f * fx), uy = fy * fy * (3.0f - 2.0f * fy);
  float row0 = c00 + (c10 - c00) * ux;
  float row1 = c01 + (c11 - c01) * ux;
  return row0 + (row1 - row0) * uy;
}

SFX_HD inline float smoothstepSafe(float edge0, float edge1, float x) {
  float t = (x - edge0) / maxf(edge1 - edge0, 0.000001f);
  if (t < 0.0f) return 0.0f;
  t = minf(t, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Cells in the glyph atlas; a cell past the end reads as empty.
enum { kAtlasCells = 973, kAtlasCellBytes = 1024 };

SFX_HD inline float glyphSample(const uint8_t* atlas, int cell, float x, float y) {
  if (!atlas || cell < 0 || cell >= kAtlasCells) return 0.0f;
  if (!(x >= -0.5f) || !(y >= -0.5f) || x > 31.5f || y > 31.5f) return 0.0f;
  const uint8_t* c = atlas + (size_t)cell * kAtlasCellBytes;
  float u = x - 0.5f, v = y - 0.5f;
  float fi = floorF(u), fj = floorF(v);
  float fu = u - fi, fv = v - fj;
  int i0 = (int)fi, j0 = (int)fj;
  int ia = clampi(i0, 0, 31), ib = clampi(i0 + 1, 0, 31);
  int ja = clampi(j0, 0, 31), jb = clampi(j0 + 1, 0, 31);
  float t00 = c[ja * 32 + ia] / 255.0f, t10 = c[ja * 32 + ib] / 255.0f;
  float t01 = c[jb * 32 + ia] / 255.0f, t11 = c[jb * 32 + ib] / 255.0f;
  float top = t00 + (t10 - t00) * fu;
  float bottom = t01 + (t11 - t01) * fu;
  return top + (bottom - top) * fv;
}

}  // namespace sfx
