// LIDAR kernels. k_sclear empties the images the points draw into; k_ssplat samples one grid
// point of the depth-lifted picture, projects it through the virtual camera and draws it in the
// chosen style; k_sglowsrc builds the picture the glow is blurred from; k_scomp puts background,
// surfaces, points and glow together. Images are row-major F4 with row 0 at the top; the source
// frame is packed; the depth map holds one float per working pixel, 1 near and 0 far.
// Kept to C++17 so nvcc takes it.
#pragma once
#include "engine/atomic_hd.h"
#include "engine/pixel.h"

namespace sfx {

// ---------------------------------------------------------------------------------------------
// Blocks.

struct SplatBlock {
  // Pointers need 8-byte alignment, so each sits after an even number of 4-byte fields. Keep that
  // when adding one, or the compiler inserts gaps.
  int32_t width, height;  // the point grid (launch size)
  const uint32_t* source;
  int32_t sourceWidth, sourceHeight;
  const float* depth;
  int32_t depthWidth, depthHeight;
  int32_t outWidth, outHeight;
  F4* splat;       // additive image: colour x coverage, alpha the coverage
  F4* solid;       // nearest surface colour, or null
  float* nearest;  // nearest view depth per pixel, or null
  // Pass 0 has to be complete before pass 1, which looks for the depths it left in nearest, and
  // before an additive pass that hides points behind surfaces.
  int32_t pass;    // 0 nearest depth, 1 solid colour, anything else additive
  int32_t style;
  int32_t colourMode;
  int32_t mapBy;
  // Held to 2..5 when read, so at least the first two stops need real colours.
  int32_t stopCount;
  int32_t scanBands;
  int32_t affect;
  int32_t scatterMode;
  int32_t hideBehind;
  F4 stops[5];
  F4 solidColour;
  float depthScale;
  float depthCurve;
  float edgeCut;
  float edgeStreaks;
  float pointSize;
  float sizeSpread;
  float sizeByDepth;
  float opacity;
  float saturation;
  float bandCount;
  float bandWidth;
  float bandPhase;
  float lightAngle;
  float shapeShading;
  float rolloff;
  float rim;
  float reserved;
  float lift;
  float wobble;
  float time;
  float contourGap;
  // Below 1 no contour line is emphasised.
  int32_t boldEvery;
  float cubeGap;
  int32_t extrude;
  float scatter;
  float subjectLevel;
  float rot[9];
  float pivotX, pivotY, pivotZ;
  float camOffset;
  float baseTan;
  float viewTan;
  float aspect;
  float lineWidth;
  int32_t seed;
  int32_t pad;
};
// Size and offsets are pinned so that a field added, moved or resized stops the build instead of
// silently shifting what the kernels read. Update the numbers together with the block.
static_assert(sizeof(SplatBlock) == 384, "SplatBlock size");
static_assert(offsetof(SplatBlock, source) == 8 && offsetof(SplatBlock, depth) == 24 &&
                  offsetof(SplatBlock, outWidth) == 40 && offsetof(SplatBlock, splat) == 48 &&
                  offsetof(SplatBlock, nearest) == 64 && offsetof(SplatBlock, pass) == 72,
              "SplatBlock layout: buffers");
static_assert(offsetof(SplatBlock, hideBehind) == 104 && offsetof(SplatBlock, stops) == 108 &&
                  offsetof(SplatBlock, solidColour) == 188 && offsetof(SplatBlock, depthScale) == 204,
              "SplatBlock layout: modes and colours");
static_assert(offsetof(SplatBlock, pointSize) == 220 && offsetof(SplatBlock, bandPhase) == 248 &&
                  offsetof(SplatBlock, reserved) == 268 && offsetof(SplatBlock, boldEvery) == 288 &&
                  offsetof(SplatBlock, subjectLevel) == 304,
              "SplatBlock layout: fields");
static_assert(offsetof(SplatBlock, rot) == 308 && offsetof(SplatBlock, pivotX) == 344 &&
                  offsetof(SplatBlock, camOffset) == 356 && offsetof(SplatBlock, viewTan) == 364 &&
                  offsetof(SplatBlock, lineWidth) == 372 && offsetof(SplatBlock, seed) == 376,
              "SplatBlock layout: camera");

struct SclearBlock {
  int32_t width, height;
  F4* splat;
  F4* solid;       // or null
  float* nearest;  // or null
};
static_assert(sizeof(SclearBlock) == 32 && offsetof(SclearBlock, nearest) == 24, "SclearBlock layout");

struct SglowsrcBlock {
  int32_t width, height;
  const F4* splat;
  const F4* solid;  // or null
  F4* glow;
};
static_assert(sizeof(SglowsrcBlock) == 32 && offsetof(SglowsrcBlock, glow) == 24, "SglowsrcBlock layout");

struct ScompBlock {
  int32_t width, height;
  const uint32_t* source;
  int32_t sourceWidth, sourceHeight;
  const F4* splat;
  const F4* solid;  // or null
  const F4* glow;   // or null
  const float* depth;
  int32_t depthWidth, depthHeight;
  int32_t background;  // 0 colour, 1 the clip, else black
  float bgRed, bgGreen, bgBlue;
  float unused;
  float finalMix;
  float glowAmount;
  int32_t affect;
  float subjectLevel;
  int32_t showDepth;
  F4* output;
  float imageUnder;
  int32_t pad;
};
static_assert(sizeof(ScompBlock) == 120, "ScompBlock size");
static_assert(offsetof(ScompBlock, splat) == 24 && offsetof(ScompBlock, depth) == 48 &&
                  offsetof(ScompBlock, background) == 64 && offsetof(ScompBlock, finalMix) == 84 &&
                  offsetof(ScompBlock, showDepth) == 100 && offsetof(ScompBlock, output) == 104 &&
                  offsetof(ScompBlock, imageUnder) == 112,
              "ScompBlock layout");

// ---------------------------------------------------------------------------------------------
// Sampling.

SFX_HD inline float scanLuma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
SFX_HD inline float scanFract(float v) { return v - floorF(v); }
// Meant for 0..1 only; callers clamp first, since the curve turns back outside that range.
SFX_HD inline float scanSmooth(float x) { return x * x * (3.0f - 2.0f * x); }

// A float index position held where the int conversion is defined (NaN gives 0).
SFX_HD inline int scanIndex(float v, float lo, float hi) {
  if (isNanF(v)) return 0;
  return (int)clampf(v, lo, hi);
}

// A grid position to the integer a hash reads; truncates towards zero.
SFX_HD inline uint32_t scanHashCoord(float v) {
  // The negated test also catches NaN. Both limits are the largest floats an int32 can hold,
  // positive and negative, so the cast below is always defined.
  if (!(v > -2147483520.0f)) return 0u;
  if (v >= 2147483520.0f) return 0x7FFFFF80u;
  // Goes through the signed type because converting a negative float straight to unsigned is
  // undefined; this way -1 becomes 0xFFFFFFFF.
  return (uint32_t)(int32_t)v;
}

// Bilinear sample of a row-major float map at normalised (u, v); taps clamped to the map.
SFX_HD inline float bilinearFloat(const float* map, int width, int height, float u, float v) {
  if (!map || width < 1 || height < 1) return 0.0f;
  // Texel centres lie at halves: in a map 4 wide, u = 0.5 gives x = 1.5, an even blend of columns
  // 1 and 2.
  const float x = u * (float)width - 0.5f, y = v * (float)height - 0.5f;
  float fx0 = floorF(x), fy0 = floorF(y);
  const float fx = x - fx0, fy = y - fy0;
  // The limits lie just outside the map, so they make the conversion defined without changing
  // which taps the clamps below select.
  const int x0 = scanIndex(fx0, -2.0f, (float)width + 1.0f);
  const int y0 = scanIndex(fy0, -2.0f, (float)height + 1.0f);
  const int xa = clampi(x0, 0, width - 1), xb = clampi(x0 + 1, 0, width - 1);
  const int ya = clampi(y0, 0, height - 1), yb = clampi(y0 + 1, 0, height - 1);
  const size_t w = (size_t)width;
  const float p00 = map[(size_t)ya * w + (size_t)xa], p10 = map[(size_t)ya * w + (size_t)xb];
  const float p01 = map[(size_t)yb * w + (size_t)xa], p11 = map[(size_t)yb * w + (size_t)xb];
  const float top = p00 + (p10 - p00) * fx;
  const float bottom = p01 + (p11 - p01) * fx;
  return top + (bottom - top) * fy;
}

// One drawable point: where it lands, how far it is, how big and what colour.
struct SplatPoint {
  float x, y;  // output pixels
  float w;     // view depth
  float size;  // pixels
  float r, g, b, a;
  // When 0, only this and rawDepth have been written; position, size and colour are unset and must
  // not be read.
  int32_t valid;
  float rawDepth;
};

SFX_HD inline float scanDepthAt(const SplatBlock& b, float u, float v) {
  return bilinearFloat(b.depth, b.depthWidth, b.depthHeight, u, v);
}

// Places the picture point at (u, v) in the camera's world, projects it and colours it.
// `useOverride` replaces the sampled depth by `depthOverride`.
SFX_HD inline void splatSample(SplatPoint& out, const SplatBlock& b, float u, float v, float depthOverride,
                               int useOverride) {
  const float k = b.depthScale, B = b.baseTan, a = b.aspect;
  const float delta = useOverride ? depthOverride : scanDepthAt(b, u, v);
  out.rawDepth = delta;
  const float p = powF(clampf(delta, 0.0f, 1.0f), b.depthCurve);

  const F4 src = bilinearPacked(b.source, b.sourceWidth, b.sourceHeight, (float)b.sourceWidth * u - 0.5f,
                                (float)b.sourceHeight * v - 0.5f);
  const float L = scanLuma(src.x, src.y, src.z);

  // Near points (p = 1) lie at depth 1, the farthest at 1 + 0.6 k; with k = 1, p = 0.5 gives 1.3.
  float z = 0.6f * k * (1.0f - p) + 1.0f;
  // Growing x and y with z keeps a point on its own pixel while the camera rests, as the
  // projection divides z out again: u = 0.75 gives x = 0.5 * B * a * z, which lands at 0.75 of the
  // width.
  float x = (u - 0.5f) * 2.0f * B * a * z;
  // Row 0 is at the top, so subtracting raises the bright points.
  float y = (v - 0.5f) * 2.0f * B * z - b.lift * L * 0.08f * z;

  if (b.wobble > 0.0f) y += b.wobble * 0.01f * sinF(3.0f * b.time + 40.0f * u) * z;

  if (b.scatter > 0.0f) {
    // Hashed from the picture position and seed, without the time, so a point keeps its scatter
    // from frame to frame.
    const uint32_t hu = scanHashCoord(4096.0f * u), hv = scanHashCoord(4096.0f * v);
    const uint32_t s = (uint32_t)b.seed;
    const float W = 0.8f * hash3(hu, hv, s);
    // W holds each point back by its own amount, so they leave one after another. With W = 0.4, a
    // scatter of 0.2 gives 0.25 - 0.4, held at 0, and the point stays; at 0.6 it gives 0.35 and E
    // = 0.1225. Squaring makes the start gentle.
    const float e0 = maxf(1.25f * b.scatter - W, 0.0f);
    const float E = e0 * e0;
    const float H = (hash3(hu, hv, s + 9u) - 0.5f) * 1.2f;
    switch (b.scatterMode) {
      case 0:
        y -= (0.4f * H + 0.35f) * E;
        x += (0.6f * H + 1.2f) * E;
        z += 0.3f * E * H;
        break;
      case 1: {
        const float th = 2.5f * E;
        z += 0.2f * E / (sqrtF(y * y + x * x) + 0.05f);
        const float c = cosF(th), sn = sinF(th), grow = 0.4f * E + 1.0f;
        // Both results are computed before either is stored, as each needs the old x and y.
        const float ny = (y * c + x * sn) * grow;
        const float nx = (x * c - y * sn) * grow;
        y = ny;
        x = nx;
        break;
      }
      case 2:
        y += 1.6f * E;
        x += 0.3f * E * H;
        break;
      default: {
        // This mode runs the other way: displacement shrinks as scatter grows, and at 1 the point
        // rests in its place.
        const float e2 = maxf(1.25f * (1.0f - b.scatter) - W, 0.0f);
        const float E2 = e2 * e2;
        y -= (H + 0.8f) * E2;
        x += 2.0f * H * E2;
        z += 1.5f * E2;
        break;
      }
    }
  }

  const float dx = x - b.pivotX, dy = y - b.pivotY, dz = z - b.pivotZ;
  const float* M = b.rot;
  // Turns the point about the pivot and then adds the camera offset to the depth alone, so an
  // offset moves along the view axis and not sideways.
  const float w = M[6] * dx + M[7] * dy + M[8] * dz + b.pivotZ + b.camOffset;
  // Behind the camera, and a depth that is not a number, draw nothing.
  if (!(w >= 0.05f)) {
    out.valid = 0;
    return;
  }
  const float X = M[0] * dx + M[1] * dy + M[2] * dz + b.pivotX;
  const float Y = M[3] * dx + M[4] * dy + M[5] * dz + b.pivotY;
  const float T = b.viewTan;
  out.x = (X / (a * T * w) * 0.5f + 0.5f) * (float)b.outWidth;
  out.y = (Y / (T * w) * 0.5f + 0.5f) * (float)b.outHeight;
  out.w = w;

  F4 col;
  if (b.colourMode == 0) {
    col = b.solidColour;
  } else if (b.colourMode == 1) {
    // Saturation 0 leaves the luma grey, 1 the source colour, and more pushes the channels further
    // from grey.
    col = f4((src.x - L) * b.saturation + L, (src.y - L) * b.saturation + L, (src.z - L) * b.saturation + L, 1.0f);
  } else {
    float m;
    if (b.mapBy == 0)
      m = clampf(L, 0.0f, 1.0f);
    else if (b.mapBy == 1)
      m = clampf(p, 0.0f, 1.0f);
    else
      m = clampf(0.6f * p + 0.6f * L - 0.1f, 0.0f, 1.0f);
    const int n = clampi(b.stopCount, 2, 5);
    const float G = (float)(n - 1) * m;
    // The index stops at n - 2 so that stop i + 1 exists. With three stops and m = 0.75, G is 1.5,
    // so i is 1 and f 0.5, halfway between the second and third stops; m = 1 gives f = 1, the last
    // stop itself.
    const int i = clampi(scanIndex(floorF(G), -1.0f, 8.0f), 0, n - 2);
    const float f = G - (float)i;
    col = b.stops[i] + (b.stops[i + 1] - b.stops[i]) * f;
  }

  if (b.shapeShading > 0.0f || b.rim > 0.0f) {
    // One and a half map columns to either side, so the slope is taken across real texels and not
    // inside one.
    const float e = 1.5f / (float)b.depthWidth;
    const float gx = (scanDepthAt(b, u + e, v) - scanDepthAt(b, u - e, v)) * 12.0f * k;
    const float gy = (scanDepthAt(b, u, v + e) - scanDepthAt(b, u, v - e)) * 12.0f * k;
    // The part of the surface normal that faces the viewer: 1 where the depth is flat, falling
    // towards 0 on steep slopes. The rim term therefore vanishes on flat areas, and the light term
    // there is 0.7.
    const float n = 1.0f / sqrtF(maxf(gx * gx + gy * gy + 1.0f, 1e-12f));
    const float th = b.lightAngle * 0.0174533f;
    const float lam0 = maxf(gx * n * 0.7f * cosF(th) + gy * n * 0.7f * sinF(th) + 0.7f * n, 0.0f);
    const float lambert = powF(lam0, b.rolloff + 1.0f);
    const float shade = (0.9f * lambert + 0.35f - 1.0f) * b.shapeShading + 1.0f;
    const float rimAdd = b.rim * (1.0f - n) * (1.0f - n) * 2.0f;
    col = f4(col.x * shade + rimAdd, col.y * shade + rimAdd, col.z * shade + rimAdd, 1.0f);
  }

  if (b.scanBands > 0) {
    const float F = b.bandWidth;
    // Position inside the repeating band, from 0 up to 1. Mode 1 sweeps down the picture, the
    // others sweep through depth.
    const float E = scanFract((b.scanBands == 1 ? v : 1.0f - p) * b.bandCount * 0.1f - b.bandPhase);
    const float rx = (E - (1.0f - 0.5f * F)) / maxf(0.5f * F, 1e-6f);
    // The band brightens over the last half-width before the wrap and fades quickly after it. With
    // F = 0.4 it rises from E = 0.8 to 1 and is gone by about 0.06. The two sides meet at the
    // wrap, where the gain peaks at 2.15 against 0.35 elsewhere.
    const float rise = rx < 0.0f ? 0.0f : scanSmooth(minf(rx, 1.0f));
    const float fx = minf(1.0f, E / maxf(0.15f * F + 0.001f, 1e-6f));
    const float fall = fx < 0.0f ? 1.0f : 1.0f - scanSmooth(fx);
    const float gain = (rise + fall) * 1.8f + 0.35f;
    col = f4(col.x * gain, col.y * gain, col.z * gain, 1.0f);
  }

  // A view depth of 1.6 leaves the size alone; with sizeByDepth 1, a point at 3.2 is half as big.
  const float K = (1.6f / w - 1.0f) * b.sizeByDepth + 1.0f;
  // The different grid and seed offset keep the size jitter apart from the scatter.
  const float jitter = hash3(scanHashCoord(9973.0f * u), scanHashCoord(9973.0f * v), (uint32_t)b.seed + 3u);
  out.size = ((jitter - 0.5f) * b.sizeSpread + 1.0f) * b.pointSize * K;
  out.r = col.x;
  out.g = col.y;
  out.b = col.z;
  out.a = col.w;
  out.valid = 1;
}

// ---------------------------------------------------------------------------------------------
// Drawing. Every primitive touches only pixels of the output, skips coverages of 0.003 or less
// and writes through the pass rule.

// The z-buffered styles: Hard Dot, Square, Mesh, Voxel, Chrome.
SFX_HD inline bool scanZBuffered(int style) { return style >= 0 && style <= 10 && ((0x685u >> style) & 1u); }

SFX_HD inline void splatWrite(const SplatBlock& b, int x, int y, float c, float z, float r, float g, float bl) {
  const size_t i = (size_t)y * (size_t)b.outWidth + (size_t)x;
  if (b.pass == 0) {
    // Taking the minimum on the bits works because positive floats sort like their bit patterns,
    // and splatSample drops view depths below 0.05. Passes 0 and 1 need the same coverage
    // threshold, or a pixel could hold a depth that no colour claims.
    if (c > 0.45f && b.nearest) atomicMinBits(b.nearest + i, z);
    return;
  }
  if (b.pass == 1) {
    // Only the point that won pass 0 may set the colour, found by exact bits. Both passes must
    // therefore run with the same camera, time and seed so that z comes out identical.
    if (c > 0.45f && b.nearest && b.solid && floatBits(b.nearest[i]) == floatBits(z)) {
      float* s = &b.solid[i].x;
      atomicStoreF(s, r);
      atomicStoreF(s + 1, g);
      atomicStoreF(s + 2, bl);
      atomicStoreF(s + 3, 1.0f);
    }
    return;
  }
  // The slack of 1.2 per cent plus 0.002 keeps points lying on the surface visible: over a nearest
  // depth of 1, points farther than 1.014 are hidden.
  if (b.hideBehind == 1 && b.nearest && z > 1.012f * b.nearest[i] + 0.002f) return;
  const float cc = c * b.opacity;
  float* s = &b.splat[i].x;
  atomicAddF(s, r * cc);
  atomicAddF(s + 1, g * cc);
  atomicAddF(s + 2, bl * cc);
  atomicAddF(s + 3, cc);
}

// The whole pixel columns (or rows) lo..hi that lie inside 0..limit-1; false when none do.
SFX_HD inline bool scanSpan(float lo, float hi, int limit, int* a, int* b) {
  // Negated tests, so a NaN on either side means no span. What passes overlaps the output, which
  // also makes the two conversions below defined: -3..2 with limit 100 becomes 0..2.
  if (!(lo <= hi) || !(hi >= 0.0f) || !(lo < (float)limit)) return false;
  *a = (int)maxf(lo, 0.0f);
  *b = (int)minf(hi, (float)(limit - 1));
  return *a <= *b;
}

SFX_HD inline void splatDot(const SplatBlock& b, float X, float Y, float z, float radius, int soft, float r, float g,
                            float bl, float factor) {
  // The upper limit bounds the pixels one point can touch; the lower keeps distant points from
  // vanishing between pixel centres.
  const float R = clampf(radius, 0.5f, 14.0f);
  if (isNanF(R)) return;
  int x0, x1, y0, y1;
  if (!scanSpan(floorF(X - R - 1.0f), ceilf(X + R + 1.0f), b.outWidth, &x0, &x1)) return;
  if (!scanSpan(floorF(Y - R - 1.0f), ceilf(Y + R + 1.0f), b.outHeight, &y0, &y1)) return;
  const float softDiv = maxf(0.45f * R * R, 0.3f);
  for (int py = y0; py <= y1; ++py)
    for (int px = x0; px <= x1; ++px) {
      const float dx = (float)px + 0.5f - X, dy = (float)py + 0.5f - Y;
      const float d2 = dx * dx + dy * dy;
      // Soft dots fall off as a Gaussian, down to about 0.11 at the radius when R = 2. Hard dots
      // are full up to R - 0.5 and reach zero at R + 0.5, one pixel of antialiasing.
      float c = soft ? expF(-d2 / softDiv) : clampf(R + 0.5f - sqrtF(d2), 0.0f, 1.0f);
      c *= factor;
      if (c > 0.003f) splatWrite(b, px, py, c, z, r, g, bl);
    }
}

SFX_HD inline void splatSquare(const SplatBlock& b, float X, float Y, float z, float half, float r, float g, float bl,
                               float factor) {
  const float h = clampf(half, 0.5f, 24.0f);
  if (isNanF(h)) return;
  int x0, x1, y0, y1;
  if (!scanSpan(floorF(X - h), ceilf(X + h), b.outWidth, &x0, &x1)) return;
  if (!scanSpan(floorF(Y - h), ceilf(Y + h), b.outHeight, &y0, &y1)) return;
  for (int py = y0; py <= y1; ++py) {
    // Coverage is the product of a vertical and a horizontal ramp, each one pixel wide, which
    // gives antialiased edges and corners.
    const float cy = clampf(h + 0.5f - fabsF((float)py + 0.5f - Y), 0.0f, 1.0f);
    for (int px = x0; px <= x1; ++px) {
      const float c = clampf(h + 0.5f - fabsF((float)px + 0.5f - X), 0.0f, 1.0f) * cy * factor;
      if (c > 0.003f) splatWrite(b, px, py, c, z, r, g, bl);
    }
  }
}

// Line stamps: n + 1 stamps at t = i / (n + 1), so the far end itself is never reached.
// kind 0: round stamps of the given width; 1: hairline; 2: faint line.
SFX_HD inline void splatStamps(const SplatBlock& b, float X0, float Y0, float z0, float X1, float Y1, float z1,
                               float width, int kind, float r, float g, float bl, float factor) {
  const float lx = X1 - X0, ly = Y1 - Y0;
  const float length = sqrtF(lx * lx + ly * ly);
  // Bounds the number of stamps, and drops links between grid neighbours that projected far apart.
  // A length that is not a number fails the test as well.
  if (!(length <= 300.0f)) return;
  const int n = (int)ceilf(length);
  const float hw = maxf(width * 0.5f, 0.5f);
  const int rr = kind == 0 ? (int)ceilf(minf(hw, 64.0f)) : 1;
  // Stamps about a pixel apart overlap and add up, so each is weakened by the number that cover a
  // pixel: a width of 2 gives rr = 1 and a weight of 1 / 1.5.
  const float norm = 1.0f / maxf((float)(2 * rr + 1) * 0.5f, 1.0f);
  for (int i = 0; i <= n; ++i) {
    // Stopping short of the far end keeps the joint of two chained lines from being drawn twice.
    const float t = (float)i / (float)(n + 1);
    const float X = X0 + lx * t, Y = Y0 + ly * t, z = z0 + (z1 - z0) * t;
    const float fx = floorF(X), fy = floorF(Y);
    int x0, x1, y0, y1;
    if (!scanSpan(fx - (float)rr, fx + (float)rr, b.outWidth, &x0, &x1)) continue;
    if (!scanSpan(fy - (float)rr, fy + (float)rr, b.outHeight, &y0, &y1)) continue;
    for (int py = y0; py <= y1; ++py)
      for (int px = x0; px <= x1; ++px) {
        const float dx = (float)px + 0.5f - X, dy = (float)py + 0.5f - Y;
        const float d = sqrtF(dx * dx + dy * dy);
        float c;
        if (kind == 0)
          c = clampf(hw + 0.5f - d, 0.0f, 1.0f) * norm * factor;
        else if (kind == 1)
          c = clampf(1.0f - d, 0.0f, 1.0f) * 0.6666667f * 0.8f;
        else
          c = clampf(1.0f - d, 0.0f, 1.0f) * 0.6666667f * factor;
        if (c > 0.003f) splatWrite(b, px, py, c, z, r, g, bl);
      }
  }
}

SFX_HD inline void splatLine(const SplatBlock& b, float X0, float Y0, float z0, float X1, float Y1, float z1,
                             float width, float r, float g, float bl, float factor) {
  splatStamps(b, X0, Y0, z0, X1, Y1, z1, width, 0, r, g, bl, factor);
}
SFX_HD inline void splatHairline(const SplatBlock& b, float X0, float Y0, float z0, float X1, float Y1, float z1,
                                 float r, float g, float bl) {
  splatStamps(b, X0, Y0, z0, X1, Y1, z1, 1.0f, 1, r, g, bl, 1.0f);
}
SFX_HD inline void splatFaintLine(const SplatBlock& b, float X0, float Y0, float z0, float X1, float Y1, float z1,
                                  float r, float g, float bl, float factor) {
  splatStamps(b, X0, Y0, z0, X1, Y1, z1, 1.0f, 2, r, g, bl, factor);
}

// The liquid-metal colour of "Chrome" from the slope of the depth map at (u, v).
SFX_HD inline F4 scanChrome(const SplatBlock& b, float u, float v, float r, float g, float bl) {
  const float e = 1.5f / (float)b.depthWidth;
  const float k = b.depthScale;
  const float gx = (scanDepthAt(b, u + e, v) - scanDepthAt(b, u - e, v)) * 14.0f * k;
  const float gy = (scanDepthAt(b, u, v + e) - scanDepthAt(b, u, v - e)) * 14.0f * k;
  const float q = sqrtF(gx * gx + 1.0f + gy * gy);
  const float wave = sinF(b.time * 0.5f + gx / q * 6.0f);
  // Reaches 1 where the weighted slopes add up to -0.2; the 18th power then shrinks the highlight
  // to a narrow streak around that slope.
  const float facing = 1.0f - fabsF(gy / q * 0.5f + gx / q * 0.7f + 0.2f);
  const float spec = 1.6f * powPosF(facing, 18.0f);
  const float env = (gy / q * -0.8f + wave * 0.4f) * 0.5f + 0.5f;
  const float L = scanLuma(r, g, bl);
  return f4(0.9f * env + spec + 0.15f * L, 0.92f * env + spec + 0.15f * L, env + spec + 0.18f * L, 1.0f);
}

// One grid point: sample, mask, edge test, then the style's primitive.
SFX_HD inline void ssplatPoint(const SplatBlock& b, int col, int row) {
  const float gw = (float)b.width, gh = (float)b.height;
  const float u = ((float)col + 0.5f) / gw, v = ((float)row + 0.5f) / gh;
  const float su = 1.0f / gw, sv = 1.0f / gh;
  const float d = scanDepthAt(b, u, v);
  // The two masks are exact complements: a depth equal to the level belongs to mode 1. scompItem
  // applies the same tests when it shows the clip in the area left out, so change them together.
  if (b.affect == 1 && d < b.subjectLevel) return;
  if (b.affect == 2 && d >= b.subjectLevel) return;
  const float dr = scanDepthAt(b, u + su, v);
  const float dd = scanDepthAt(b, u, v + sv);

  SplatPoint P;
  splatSample(P, b, u, v, 0.0f, 0);
  if (!P.valid) return;

  const int style = b.style;
  const bool zbuf = scanZBuffered(style);
  const bool additive = b.pass != 0 && b.pass != 1;
  // Z-buffered styles draw in passes 0 and 1, all others only in the additive pass. Calls in the
  // wrong pass still go on to the edge test, since edge streaks are additive for every style.
  const bool passMatches = zbuf ? !additive : additive;
  // A jump in depth to the right or lower neighbour. The threshold runs from 0.7 at edgeCut 0 to
  // 0.03 at edgeCut 1, so a higher cut removes more points.
  const bool edge = maxf(fabsF(d - dd), fabsF(d - dr)) > -0.67f * b.edgeCut + 0.7f;
  if (edge) {
    if (additive && b.edgeStreaks > 0.0f) {
      const float lo = minf(d, minf(dr, dd)), hi = maxf(d, maxf(dr, dd));
      for (int i = 1; i <= 6; ++i) {
        SplatPoint Q;
        // Six copies of the point at depths between the near and far side of the jump, fading from
        // 6/7 to 1/7 of the weight towards the far side, bridge the gap that opens when the camera
        // turns.
        splatSample(Q, b, u, v, hi + (lo - hi) * (float)i / 7.0f, 1);
        if (Q.valid)
          splatDot(b, Q.x, Q.y, Q.w, maxf(0.3f * Q.size, 0.6f), 1, Q.r, Q.g, Q.b,
                   0.35f * b.edgeStreaks * (1.0f - (float)i / 7.0f));
      }
    }
    // Points on a jump are left out so that no surface stretches between subject and background.
    // Style 6 goes on, because its lines belong exactly where the depth changes.
    if (style != 6) return;
  }
  if (!passMatches) return;

  const float A = P.size, X = P.x, Y = P.y, z = P.w;
  float r = P.r, g = P.g, bl = P.b;
  SplatPoint right, down;
  switch (style) {
    case 0: splatDot(b, X, Y, z, A * 0.5f, 0, r, g, bl, 1.0f); break;
    case 1: splatDot(b, X, Y, z, A * 0.5f, 1, r, g, bl, 1.0f); break;
    case 2: splatSquare(b, X, Y, z, A * 0.5f, r, g, bl, 1.0f); break;
    case 3: splatLine(b, X - 1.5f * A, Y, z, X + 1.5f * A, Y, z, maxf(0.25f * A, 0.8f), r, g, bl, 0.8f); break;
    case 4:
      splatDot(b, X, Y, z, 0.35f * A, 1, r, g, bl, 1.0f);
      splatSample(right, b, u + su, v, 0.0f, 0);
      if (right.valid) splatLine(b, X, Y, z, right.x, right.y, right.w, 0.8f, r, g, bl, 0.35f);
      splatSample(down, b, u, v + sv, 0.0f, 0);
      if (down.valid) splatLine(b, X, Y, z, down.x, down.y, down.w, 0.8f, r, g, bl, 0.35f);
      break;
    case 5:
      splatSample(right, b, u + su, v, 0.0f, 0);
      if (right.valid) splatLine(b, X, Y, z, right.x, right.y, right.w, maxf(b.lineWidth, 0.8f), r, g, bl, 1.0f);
      break;
    case 6: {
      const float gap = maxf(b.contourGap, 0.003f), c = b.depthCurve;
      float e = floorF(powF(clampf(d, 0.0f, 1.0f), c) / gap);
      const float l = floorF(powF(clampf(dr, 0.0f, 1.0f), c) / gap);
      const float m = floorF(powF(clampf(dd, 0.0f, 1.0f), c) / gap);
      // A line is drawn only where a level is crossed: with a gap of 0.1 and a curve of 1, depths
      // 0.58 and 0.62 fall in levels 5 and 6, while 0.62 and 0.68 share level 6 and draw nothing.
      if (e == l && e == m) return;
      float width = 1.0f;
      if (b.boldEvery >= 1) {
        // The highest level touched names the line, so it counts the same whichever side the point
        // is on. With boldEvery 5, level 10 is brighter and wider.
        e = maxf(l, maxf(m, e));
        if (scanIndex(e, -1e9f, 1e9f) % b.boldEvery == 0) {
          r *= 1.8f;
          g *= 1.8f;
          bl *= 1.8f;
          width = 1.6f;
        }
      }
      splatSample(right, b, u + su, v, 0.0f, 0);
      if (right.valid)
        splatLine(b, X, Y, z, right.x, right.y, right.w, width, r, g, bl, 1.0f);
      else
        splatDot(b, X, Y, z, 1.0f, 1, r, g, bl, 1.0f);
      break;
    }
    // The size jitter may enlarge these dots but never take them below the base size, which helps
    // neighbours overlap into a closed surface.
    case 7: splatDot(b, X, Y, z, 0.75f * maxf(b.pointSize, A), 0, r, g, bl, 1.0f); break;
    case 8:
      splatSample(right, b, u + su, v, 0.0f, 0);
      if (right.valid) splatLine(b, X, Y, z, right.x, right.y, right.w, 1.0f, r, g, bl, 0.8f);
      splatSample(down, b, u, v + sv, 0.0f, 0);
      if (down.valid) splatLine(b, X, Y, z, down.x, down.y, down.w, 1.0f, r, g, bl, 0.8f);
      break;
    case 9: {
      // Half the side of a cube that fills its grid cell at view depth 1.6: 1920 pixels over 192
      // columns give 5 without a gap, and twice the depth gives half of that.
      const float F = (float)b.outWidth / gw * 1.6f / z * 0.5f * (1.0f - b.cubeGap);
      const float shade = 0.45f * powPosF(P.rawDepth, 0.7f) + 0.55f;
      r *= shade;
      g *= shade;
      bl *= shade;
      // The darker square, shifted right and down, stands for the side of the cube. It lies 0.0005
      // deeper so that the front face wins where they overlap.
      if (b.extrude)
        splatSquare(b, X + 0.35f * F, Y + 0.35f * F, z + 0.0005f, F, r * 0.45f, g * 0.45f, bl * 0.45f, 1.0f);
      splatSquare(b, X, Y, z, F, r, g, bl, 1.0f);
      break;
    }
    case 10: {
      const F4 ch = scanChrome(b, u, v, r, g, bl);
      splatDot(b, X, Y, z, 0.75f * maxf(b.pointSize, A), 0, ch.x, ch.y, ch.z, 1.0f);
      break;
    }
    case 11: {
      const float a2 = 0.7f * A;
      splatHairline(b, X - a2, Y, z, X + a2, Y, z, r, g, bl);
      splatHairline(b, X, Y - a2, z, X, Y + a2, z, r, g, bl);
      break;
    }
    default: {
      // The tick changes six times a second, and with it the hash, so each point twinkles in
      // steps. K sets both the brightness and the length of the arms; a hash of 0.5 gives 0.7.
      const uint32_t tick = (uint32_t)scanIndex(floorF(6.0f * b.time), -2147483520.0f, 2147483520.0f);
      const float K = 0.6f * hash3((uint32_t)col, (uint32_t)row, tick + (uint32_t)b.seed) + 0.4f;
      splatDot(b, X, Y, z, 0.4f * A, 1, r, g, bl, K);
      const float a3 = 1.6f * A * K;
      splatFaintLine(b, X - a3, Y, z, X + a3, Y, z, r, g, bl, 0.25f * K);
      splatFaintLine(b, X, Y - a3, z, X, Y + a3, z, r, g, bl, 0.25f * K);
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Clear, glow source, composite.

SFX_HD inline void sclearItem(const SclearBlock& b, int x, int y) {
  // Has to run before any points are drawn, since they only add to splat or lower nearest.
  // Starting at the largest float lets the first depth written win.
  const size_t i = (size_t)y * (size_t)b.width + (size_t)x;
  b.splat[i] = f4(0.0f, 0.0f, 0.0f, 0.0f);
  if (b.solid) b.solid[i] = f4(0.0f, 0.0f, 0.0f, 0.0f);
  if (b.nearest) b.nearest[i] = 3.40282346638528859812e38f;  // the largest finite float, 0x7F7FFFFF
}

SFX_HD inline void sglowsrcItem(const SglowsrcBlock& b, int x, int y) {
  const int cx = clampi(x, 0, b.width - 1), cy = clampi(y, 0, b.height - 1);
  const size_t at = (size_t)cy * (size_t)b.width + (size_t)cx;
  const F4 A = b.splat[at];
  F4 out = f4(A.x, A.y, A.z, 1.0f);
  if (b.solid) {
    const F4 S = b.solid[at];
    // Additive points glow in full, surfaces only where they are bright: nothing up to a luma of
    // 0.6, half at 0.8, everything from 1.
    const float t = clampf((scanLuma(S.x, S.y, S.z) - 0.6f) / 0.4f, 0.0f, 1.0f);
    const float s = t * t * (3.0f - 2.0f * t);
    out = f4(A.x + S.x * s, A.y + S.y * s, A.z + S.z * s, 1.0f);
  }
  b.glow[(size_t)y * (size_t)b.width + (size_t)x] = out;
}

SFX_HD inline void scompItem(const ScompBlock& b, int x, int y) {
  const F4 src = fetchPacked(b.source, b.sourceWidth, b.sourceHeight, x, y);
  const size_t o = (size_t)y * (size_t)b.width + (size_t)x;
  const bool needDepth = b.showDepth != 0 || b.affect == 1 || b.affect == 2;
  float depth = 0.0f;
  if (needDepth) {
    const float u = ((float)x + 0.5f) / (float)b.width, v = ((float)y + 0.5f) / (float)b.height;
    depth = bilinearFloat(b.depth, b.depthWidth, b.depthHeight, u, v);
  }
  // The depth view returns the raw map ahead of the mix and every layer, so no other setting
  // changes it.
  if (b.showDepth != 0) {
    b.output[o] = f4(depth, depth, depth, 1.0f);
    return;
  }
  const float m = clampf(b.finalMix, 0.0f, 1.0f);
  // Nothing of the rendering shows: the source as it is, whatever the layers hold.
  if (!(m > 0.0f)) {
    b.output[o] = f4(src.x, src.y, src.z, 1.0f);
    return;
  }
  F4 base;
  if (b.background == 0)
    base = f4(b.bgRed, b.bgGreen, b.bgBlue, 1.0f);
  else if (b.background == 1)
    base = src;
  else
    base = f4(0.0f, 0.0f, 0.0f, 1.0f);
  // Blends towards the clip at 60 per cent brightness, so that points stay readable over it.
  // Skipped when the clip is already the background.
  if (b.imageUnder > 0.0f && b.background != 1) base = base + (src * 0.6f - base) * b.imageUnder;
  // Comes before the surfaces, so a surface that the camera moved across the mask border still
  // covers the clip.
  if ((b.affect == 1 && depth < b.subjectLevel) || (b.affect == 2 && depth >= b.subjectLevel)) base = src;
  if (b.solid) {
    const F4 s = b.solid[o];
    // Pass 1 writes alpha 1 and the clear writes 0, so alpha alone tells whether a surface covers
    // the pixel. It replaces the background, and points and glow are then added on top.
    if (s.w > 0.0f) base = s;
  }
  const F4 sp = b.splat[o];
  F4 res = f4(base.x + sp.x, base.y + sp.y, base.z + sp.z, 1.0f);
  if (b.glowAmount > 0.0f && b.glow) {
    const F4 g = b.glow[o];
    res = f4(res.x + b.glowAmount * g.x, res.y + b.glowAmount * g.y, res.z + b.glowAmount * g.z, 1.0f);
  }
  // Mixes from the source towards the finished picture; sums above 1 are passed on as they are.
  b.output[o] = f4(src.x + m * (res.x - src.x), src.y + m * (res.y - src.y), src.z + m * (res.z - src.z), 1.0f);
}

}  // namespace sfx
