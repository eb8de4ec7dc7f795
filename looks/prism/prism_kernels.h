// PRISM kernels. k_shard traces every pixel through the glass at several wavelengths and writes
// the picture in linear light and a glow source; k_shardfin adds the blurred glow and encodes the
// sum back into the footage's colour space. Images are row-major F4 with row 0 at the top; the
// source frames are packed. Kept to C++17 so nvcc takes it.
#pragma once
#include "engine/pixel.h"

namespace sfx {

// ---------------------------------------------------------------------------------------------
// Maths this look needs beyond the shared helpers.

SFX_HD inline float shardLog10(float v) { return log10F(v); }
SFX_HD inline float shardLog2(float v) { return log2F(v); }
SFX_HD inline float shardPow10(float v) { return powF(10.0f, v); }
SFX_HD inline float shardPow2(float v) { return powF(2.0f, v); }
// Expects z in 0..1; beyond that the cubic turns back, so every caller clamps first.
SFX_HD inline float shardSmooth(float z) { return z * z * (3.0f - 2.0f * z); }
// Taking the floor keeps negative input in range: -0.25 gives 0.75, so repeating patterns run on
// unbroken across zero.
SFX_HD inline float shardFract(float z) { return z - floorF(z); }

// Float to int, rounding down; NaN gives 0 and values far outside are held, so the conversion
// is always defined.
SFX_HD inline int shardFloorInt(float v) {
  // The negated test also catches NaN, since any comparison with it is false; v != v then tells it
  // from a very low value. The hold at 2^30 leaves room for callers to add or subtract 1 without
  // integer overflow.
  if (!(v > -1073741824.0f)) return v != v ? 0 : -1073741824;
  if (v >= 1073741824.0f) return 1073741824;
  return (int)floorF(v);
}
// Float to int, truncating towards zero, with the same holds.
SFX_HD inline int shardTruncInt(float v) {
  if (!(v > -1073741824.0f)) return v != v ? 0 : -1073741824;
  if (v >= 1073741824.0f) return 1073741824;
  // Both 0.5 and -0.5 give 0 here, where shardFloorInt would give 0 and -1.
  return (int)v;
}

// The plates and textures, sampled at four points per pixel with fewer wavelengths.
SFX_HD inline bool shardIsPlateOrTexture(int optic) { return optic >= 0 && optic < 32 && ((0x15C0u >> optic) & 1u); }

// ---------------------------------------------------------------------------------------------
// Colour space curves, one channel. Numbers above 11, negative ones too, select ACEScct.

SFX_HD_INLINE float logToLinear(int space, float c) {
  // The case numbers, constants and switch points here mirror linearToCode, so a change to one
  // curve needs the matching change in the other.
  switch ((unsigned)space) {
    case 0: return powPosF(c, 2.4f);
    case 1: return powPosF(c, 2.2f);
    case 2: return c;
    case 3:
      // Straight line near black, logarithm above it. The switch point matches the one in
      // linearToCode: 0.02740668 / 10.444268 = 0.00262409.
      if (c <= 0.02740668f) return c / 10.444268f;
      return shardPow2(c / 0.07329248f - 7.0f) - 0.0075f;
    case 4:
      if (c > 0.149658f) return (shardPow10((c - 0.385537f) / 0.24719f) - 0.052272f) / 5.555556f;
      return (c - 0.092809f) / 5.367655f;
    case 5:
      // A code value of 420 / 1023, about 0.4106, makes the exponent 0 and decodes to 0.19 - 0.01
      // = 0.18.
      if (c >= 0.16736099f) return shardPow10((1023.0f * c - 420.0f) / 261.5f) * 0.19f - 0.01f;
      return (1023.0f * c - 95.0f) * 0.01125f / 76.2103f;
    case 6:
      // Three pieces: a mirrored logarithm for light below about -0.014, a line through zero, and
      // the ordinary logarithm above. Code 0.12512219 decodes to 0.
      if (c < 0.09746547f) return -(shardPow10((0.12783901f - c) / 0.36726844f) - 1.0f) / 14.98325f;
      if (c <= 0.15277891f) return (c - 0.12512219f) / 1.9754798f;
      return (shardPow10((c - 0.12240537f) / 0.36726844f) - 1.0f) / 14.98325f;
    case 7:
      // Both pieces subtract 0.01, so code 0 decodes to -0.01 and not to black; linearToCode adds
      // the same 0.01 before it encodes.
      if (c < 0.0f) return c / 15.1927f - 0.01f;
      return (shardPow10(c / 0.224282f) - 1.0f) / 155.97533f - 0.01f;
    case 8:
    // Three space numbers share this curve; code 0.125 is linear zero.
    case 10:
    case 11:
      if (c < 0.181f) return (c - 0.125f) / 5.6f;
      return shardPow10((c - 0.598206f) / 0.241514f) - 0.00873f;
    case 9:
      if (c >= 0.10053778f) return shardPow10((c - 0.790453f) / 0.344676f) / 0.555556f - 0.017042387f;
      return (c - 0.092864f) / 8.735631f;
    default:
      if (c <= 0.15525115f) return (c - 0.07290553f) / 10.540237f;
      return shardPow2(c * 17.52f - 9.72f);
  }
}

SFX_HD_INLINE float linearToCode(int space, float v) {
  switch ((unsigned)space) {
    case 0: return powPosF(v, 0.41666666f);
    case 1: return powPosF(v, 0.45454544f);
    case 2: return v;
    case 3:
      if (v <= 0.00262409f) return v * 10.444268f;
      return (shardLog2(v + 0.0075f) + 7.0f) * 0.07329248f;
    case 4:
      if (v > 0.010591f) return 0.24719f * shardLog10(5.555556f * v + 0.052272f) + 0.385537f;
      return 5.367655f * v + 0.092809f;
    case 5:
      if (v >= 0.01125f) return (261.5f * shardLog10((v + 0.01f) / 0.19f) + 420.0f) / 1023.0f;
      return (v * 76.2103f / 0.01125f + 95.0f) / 1023.0f;
    case 6:
      if (v < -0.014f) return 0.12783901f - 0.36726844f * shardLog10(1.0f - 14.98325f * v);
      if (v <= 0.014f) return 1.9754798f * v + 0.12512219f;
      return 0.36726844f * shardLog10(14.98325f * v + 1.0f) + 0.12240537f;
    case 7: {
      const float w = v + 0.01f;
      if (w < 0.0f) return w * 15.1927f;
      return 0.224282f * shardLog10(w * 155.97533f + 1.0f);
    }
    case 8:
    case 10:
    case 11:
      if (v < 0.01f) return 5.6f * v + 0.125f;
      return 0.241514f * shardLog10(v + 0.00873f) + 0.598206f;
    case 9:
      if (v >= 0.00089f) return 0.344676f * shardLog10(0.555556f * v + 0.009468f) + 0.790453f;
      return 8.735631f * v + 0.092864f;
    default:
      if (v <= 0.0078125f) return v * 10.540237f + 0.07290553f;
      return (shardLog2(maxf(v, 1e-10f)) + 9.72f) / 17.52f;
  }
}

// ---------------------------------------------------------------------------------------------
// k_shard

struct ShardBlock {
  int32_t width, height;
  // Both source frames share sourceWidth and sourceHeight, which may differ from the size of the
  // result.
  const uint32_t* current;
  const uint32_t* earlier;  // null when there is none
  int32_t sourceWidth, sourceHeight;
  // Selects the case in shardGeometry; it also decides the number of geometry records and of smear
  // steps.
  int32_t optic;
  int32_t placement;  // 0 edge strip, 1 band, 2 clear middle, 3 whole frame
  int32_t copies;
  int32_t layout;       // 0 side by side, 1 stepped
  int32_t outsideMode;  // 0 mirrored picture, 1 earlier frame
  int32_t colourSpace;
  // Below 2, the trace uses a single wavelength with equal colour weights.
  int32_t wavelengths;
  float centreX, centreY;  // optic centre in pixels, row 0 at the top
  float angle;             // radians
  float coverage;          // 0..1
  // Multiplied by focal / 50 to give the strength e that scales most of the shifts.
  float bend;
  float focal;     // mm
  float aperture;  // f-number
  float distance;  // cm
  // Zero makes every wavelength use the same shift, so no colour fringes appear.
  float chromatic;
  float smudge;
  float patternSize;  // percent
  float indexD, abbe;
  float highlightStops;
  // Moves the water surface (optic 9) and the ripples (optic 11); the other optics ignore it.
  float seconds;
  int32_t seed;
  // Fills the four bytes after seed, so the pointers that follow start at offset 128, a multiple
  // of eight.
  int32_t reserved;
  F4* result;
  F4* glowSource;
};
// Size and offsets are pinned so that whoever fills the block and whoever reads it agree byte for
// byte; adding or moving a field means updating these checks.
static_assert(sizeof(ShardBlock) == 144, "ShardBlock layout");
static_assert(offsetof(ShardBlock, current) == 8 && offsetof(ShardBlock, earlier) == 16 &&
                  offsetof(ShardBlock, sourceWidth) == 24 && offsetof(ShardBlock, optic) == 32 &&
                  offsetof(ShardBlock, wavelengths) == 56 && offsetof(ShardBlock, centreX) == 60 &&
                  offsetof(ShardBlock, bend) == 76 && offsetof(ShardBlock, indexD) == 104 &&
                  offsetof(ShardBlock, seconds) == 116 && offsetof(ShardBlock, seed) == 120 &&
                  offsetof(ShardBlock, result) == 128 && offsetof(ShardBlock, glowSource) == 136,
              "ShardBlock layout");

// What the glass does at one point.
struct OpticSample {
  float weight;  // how much of the pixel is glass, 0..1
  float shiftU, shiftV;  // where to look instead, pixels in the optic frame (along, across)
  // Only the first record's second look is used by shardPixel, and only when altMix is above
  // 0.002.
  float altShiftU, altShiftV;  // a second place to look (the neighbouring facet or cell)
  float altMix;                // blend towards the second look
  float dispersion;            // multiplier of the colour spread
  float glint;                 // edge highlight
};

// The soft edge width of the glass in pixels, from the lens settings.
SFX_HD inline float shardEdgeWidth(const ShardBlock& b) {
  const float W = (float)b.width;
  // With focal 50, aperture 2, distance 100 and a width of 1920, this is 2500 / (2 * 1000) / 36 *
  // 1920 * 0.5, about 33 pixels. The floors on aperture and distance keep the divisor above zero.
  const float soft = b.focal * b.focal / (maxf(b.aperture, 1.0f) * maxf(10.0f * b.distance, 5.0f)) / 36.0f * W * 0.5f;
  // The lower limit keeps a thin soft edge even when the lens settings give almost none. The upper
  // limit is applied last, so it wins on a very narrow frame.
  return minf(0.45f * W, maxf(soft, 0.75f));
}

// The 32-bit mixer of the shard cells.
SFX_HD inline uint32_t shardMix32(uint32_t z) { return lowbias32(z); }

// Cuts the u axis into strips of width h, each with its own constant shift (or its own rotation
// when fan is set). The pixel's strip gives the main look and the next strip the second; altMix
// crossfades them around the border.
SFX_HD inline void shardFacets(OpticSample& o, const ShardBlock& b, float u, float v, float H, float t, float e, bool fan) {
  const int N = maxi(b.copies, 1);
  const float h = (fan ? 1.4f : 1.2f) * H / (float)N;
  const int l = N / 2;
  // With 4 copies, u = 0 gives F = 1.5: strip 1 with fraction 0.5, which is exactly the midpoint
  // of the blend into strip 2.
  const float F = u / h + (float)N * 0.5f - 0.5f;
  const float mf = floorF(F);
  // Edge width as a fraction of a strip, capped at 0.5 so that the blend never reaches beyond one
  // strip.
  const float g = minf(t / h, 0.5f);
  o.altMix = smoothstepSafe(0.5f - g, 0.5f + g, F - mf);
  const int m = shardFloorInt(F);
  // Strips outside the range repeat the pattern. The remainder of a negative number is negative or
  // zero in C++, hence the correction: with N = 4, m = -1 gives k = 3 and k2 = 0.
  int k = m % N, k2 = (m % N + 1) % N;
  if (k < 0) k += N;
  if (k2 < 0) k2 += N;
  if (!fan) {
    // Shift grows with the distance from strip l, which itself stays unshifted. For N = 4, H =
    // 1080 and e = 1, h is 324, so strip 1 looks 0.85 * 324 = 275.4 pixels along.
    const float P = (float)(l - k) * h, P2 = (float)(l - k2) * h;
    o.shiftU = 0.85f * e * P;
    o.altShiftU = 0.85f * e * P2;
    if (b.layout == 1) {
      o.shiftV = 0.35f * e * P;
      o.altShiftV = 0.35f * e * P2;
    }
  } else {
    // Fan layout: each strip turns the picture about the optic centre by 0.12 * e radians per step
    // from strip l. The shift is the rotated point minus the point itself.
    const float p1 = (float)(k - l) * 0.12f * e, p2 = (float)(k2 - l) * 0.12f * e;
    const float s1 = sinF(p1), c1 = cosF(p1), s2 = sinF(p2), c2 = cosF(p2);
    o.shiftU = c1 * u - s1 * v - u;
    o.shiftV = s1 * u + c1 * v - v;
    o.altShiftU = c2 * u - s2 * v - u;
    o.altShiftV = s2 * u + c2 * v - v;
  }
  // Peaks at 0.5 where both looks weigh the same, and falls to 0 where one of them fills the
  // pixel.
  o.glint = 0.5f * (1.0f - fabsF(2.0f * o.altMix - 1.0f));
}

// Divides the circle around the optic centre into N sectors, each looking a fixed distance A in
// its own direction. Neighbouring sectors crossfade as in shardFacets.
SFX_HD inline void shardRing(OpticSample& o, const ShardBlock& b, float u, float v, float H, float t, float e) {
  const int N = maxi(b.copies, 1);
  const float S = 6.2831855f / (float)N;
  const float phi = atan2F(v, u);
  const float r = sqrtF(u * u + v * v);
  const float F = (phi + 3.1415927f) / S - 0.5f;
  const float m = floorF(F);
  // r * S is the length of the sector's arc in pixels, so the blend keeps a roughly constant pixel
  // width until the cap takes over near the centre.
  const float g = minf(t / maxf(r * S, 1.0f), 0.5f);
  o.altMix = smoothstepSafe(0.5f - g, 0.5f + g, F - m);
  const float A = 0.22f * e * H;
  // Adds up to (m + 1) * S - pi; the second angle is one sector further. No wrapping of m is
  // needed, because sine and cosine repeat when the angle passes a full turn.
  const float a1 = (m + 0.5f) * S - 3.1415927f + 0.5f * S;
  const float a2 = (m + 1.5f) * S - 3.1415927f + 0.5f * S;
  o.shiftU = -A * cosF(a1);
  o.shiftV = -A * sinF(a1);
  o.altShiftU = -A * cosF(a2);
  o.altShiftV = -A * sinF(a2);
  o.glint = 0.4f * (1.0f - fabsF(2.0f * o.altMix - 1.0f));
}

// Irregular shards: each square of a grid holds one hashed point, and a pixel belongs to the
// nearest point. The shift is hashed from that point's grid indices, so it is constant over a
// shard and stays the same for a given seed.
SFX_HD inline void shardCells(OpticSample& o, const ShardBlock& b, float u, float v, float H, float t, float e) {
  const int N = maxi(b.copies, 1);
  // Grid spacing in pixels: 16 copies at H = 1080 give 1188 / 4 = 297.
  const float C = H * 1.1f / sqrtF((float)N);
  const float X = u / C, Y = v / C;
  const int x0 = shardFloorInt(X), y0 = shardFloorInt(Y);
  const uint32_t seed = (uint32_t)b.seed;
  const uint32_t ax = shardMix32(seed + 0x632be5b2u), ay = shardMix32(seed + 0x632be617u);
  float best = 1e9f, second = 1e9f;
  int i1 = 0, j1 = 0, i2 = 0, j2 = 0;
  for (int j = y0 - 1; j <= y0 + 1; ++j) {
    // The row's part of the hash is worked out once per row. Negative indices wrap when cast to
    // unsigned, which is well defined.
    const uint32_t rx = shardMix32(ax ^ ((uint32_t)j * 0x127409fu));
    const uint32_t ry = shardMix32(ay ^ ((uint32_t)j * 0x127409fu));
    for (int i = x0 - 1; i <= x0 + 1; ++i) {
      // Keeps 24 bits, which a float holds exactly, giving 0 to 1 inclusive.
      const float fx = (float)(shardMix32(((uint32_t)i * 0x466f45du) ^ rx) & 0xffffffu) / 16777215.0f;
      const float fy = (float)(shardMix32(((uint32_t)i * 0x466f45du) ^ ry) & 0xffffffu) / 16777215.0f;
      const float px = (float)i + fx - X, py = (float)j + fy - Y;
      const float q = px * px + py * py;
      // A new nearest point pushes the old one down to second place; without that step the second
      // look could come from the wrong shard.
      if (q < best) {
        second = best;
        i2 = i1;
        j2 = j1;
        best = q;
        i1 = i;
        j1 = j;
      } else if (q < second) {
        second = q;
        i2 = i;
        j2 = j;
      }
    }
  }
  const float amp = e * 0.22f * H;
  o.shiftU = (hash3((uint32_t)i1, (uint32_t)j1, seed + 13u) - 0.5f) * amp;
  o.shiftV = (hash3((uint32_t)i1, (uint32_t)j1, seed + 114u) - 0.5f) * amp;
  o.altShiftU = (hash3((uint32_t)i2, (uint32_t)j2, seed + 13u) - 0.5f) * amp;
  o.altShiftV = (hash3((uint32_t)i2, (uint32_t)j2, seed + 114u) - 0.5f) * amp;
  // Zero on the border between two shards and growing inwards, converted from grid units to
  // pixels.
  const float gap = (sqrtF(second) - sqrtF(best)) * C;
  // Reaches only 0.5, at the border itself. The two looks swap roles on the other side, so an even
  // mix there makes both sides meet without a step.
  o.altMix = 0.5f * (1.0f - smoothstepSafe(0.0f, 1.5f * t + 1.0f, gap));
  o.glint = 1.0f - smoothstepSafe(0.0f, 0.3f * t + 2.0f, gap);
}

SFX_HD inline void shardRain(OpticSample& o, const ShardBlock& b, float u, float v, float H, float e) {
  // Side of the grid square holding one drop: patternSize 50 at H = 1080 gives 216 pixels, and
  // never less than 6.
  const float p = maxf(0.004f * b.patternSize * H, 6.0f);
  const int i = shardFloorInt(u / p), j = shardFloorInt(v / p);
  const uint32_t seed = (uint32_t)b.seed;
  const float a = hash3((uint32_t)i, (uint32_t)j, seed + 21u);
  const float bb = hash3((uint32_t)i, (uint32_t)j, seed + 122u);
  const float c = hash3((uint32_t)i, (uint32_t)j, seed + 22u);
  const float ox = u - ((float)i + 0.2f + 0.6f * a) * p;
  const float oy = v - ((float)j + 0.2f + 0.6f * bb) * p;
  const float R = (0.15f + 0.3f * c) * p;
  const float rho = sqrtF(ox * ox + oy * oy);
  // Pixels between the drops keep the zero shift set by shardGeometry and show the picture
  // straight.
  if (rho < R) {
    // The shift cancels the offset and adds -k times it, so the drop shows the picture upside
    // down. At e = 1, k runs from 3 at the centre to 0 at the rim, where the look lands on the
    // drop's centre.
    const float k = (2.0f * e + 1.0f) * (1.0f - rho / R);
    o.shiftU = -ox * k - ox;
    o.shiftV = -oy * k - oy;
    o.glint = 0.6f * smoothstepSafe(0.8f, 1.0f, rho / R);
  }
}

// The water surface's height at (a, c) in pattern units at time T.
SFX_HD inline float shardWaterHeight(float a, float c, float T, uint32_t seed) {
  // The two layers drift at different rates, so the surface changes shape over time instead of
  // merely sliding.
  return valueNoise2D(a + 0.25f * T, c - 0.18f * T, seed) + 0.5f * valueNoise2D(2.1f * a - 0.4f * T, 2.1f * c, seed + 1u);
}

// One geometry evaluation at (u, v) in the optic frame; d is the placement distance, X the
// placement mask and t the edge width.
SFX_HD inline void shardGeometry(OpticSample& o, const ShardBlock& b, float d, float u, float v, float H, float X, float t) {
  // Every field is set first because the caller's records are uninitialised and the cases below
  // write only what they change.
  o.weight = X;
  o.shiftU = o.shiftV = 0.0f;
  o.altShiftU = o.altShiftV = 0.0f;
  o.altMix = 0.0f;
  o.dispersion = 1.0f;
  o.glint = 0.0f;
  const float e = b.focal / 50.0f * b.bend;
  switch (b.optic) {
    case 0: o.shiftV = -(0.32f * e * H + 0.25f * maxf(d, 0.0f)); break;
    case 1: o.shiftV = -(0.16f * e * H + 0.9f * e * maxf(d, 0.0f)); break;
    case 2: shardFacets(o, b, u, v, H, t, e, false); break;
    case 5: shardFacets(o, b, u, v, H, t, e, true); break;
    case 3: shardRing(o, b, u, v, H, t, e); break;
    case 4: shardCells(o, b, u, v, H, t, e); break;
    case 6:
    case 7: {
      const float p = maxf(0.004f * b.patternSize * H, 4.0f);
      // q runs from -0.5 to 0.5 across one rib. At e = 1 the shift is -2.2 times the offset from
      // the rib's middle, so the look lands at -1.2 times it and each rib shows its strip
      // reversed.
      const float q = shardFract((b.optic == 6 ? u : v) / p) - 0.5f;
      const float sh = -q * p * 2.2f * e;
      if (b.optic == 6) o.shiftU = sh;
      else o.shiftV = sh;
      o.glint = 0.5f * smoothstepSafe(0.42f, 0.5f, fabsF(q));
      break;
    }
    case 8: {
      const float g = 0.01f * H + 1.0f;
      const uint32_t seed = (uint32_t)b.seed;
      // Two parts are summed: smooth noise about one hundredth of the height in size, and a
      // separate hash for each whole-pixel position in the optic frame, which gives fine grain.
      const float nA = valueNoise2D(u / g, v / g, seed);
      const float nB = valueNoise2D(u / g + 9.1f, v / g, seed);
      const uint32_t iu = (uint32_t)shardTruncInt(u), iv = (uint32_t)shardTruncInt(v);
      const float hA = hash3(iu, iv, seed + 3u), hB = hash3(iu, iv, seed + 4u);
      const float amp = e * 0.04f * H;
      o.shiftU = ((hA - 0.5f) + 0.6f * (nA - 0.5f)) * amp;
      o.shiftV = ((hB - 0.5f) + 0.6f * (nB - 0.5f)) * amp;
      o.dispersion = 0.4f;
      break;
    }
    case 9: {
      const float S = maxf(0.01f * b.patternSize, 0.01f) * H * 0.6f;
      const float Xp = u / S, Yp = v / S, T = b.seconds;
      const uint32_t seed = (uint32_t)b.seed;
      const float h0 = shardWaterHeight(Xp, Yp, T, seed);
      const float amp = e * 0.03f * H;
      // The shift follows the slope of the surface, measured as a height difference over 0.02
      // pattern units in each direction.
      o.shiftU = (shardWaterHeight(Xp + 0.02f, Yp, T, seed) - h0) / 0.02f * amp;
      o.shiftV = (shardWaterHeight(Xp, Yp + 0.02f, T, seed) - h0) / 0.02f * amp;
      break;
    }
    case 10: {
      const float p = maxf(0.003f * b.patternSize * H, 4.0f);
      const int i = shardFloorInt(u / p);
      // Odd columns are moved by half a cell, so the cells interlock like bricks. Testing the
      // lowest bit works for negative columns too.
      const float V = (i & 1) ? v / p + 0.5f : v / p;
      const float amp = p * 1.4f * e;
      o.shiftU = (shardFract(u / p) - 0.5f) * amp;
      o.shiftV = (shardFract(V) - 0.5f) * amp;
      break;
    }
    case 11: {
      // The small addition keeps u / r and v / r defined at the optic centre.
      const float r = sqrtF(u * u + v * v) + 0.001f;
      const float p = maxf(0.004f * b.patternSize * H, 4.0f);
      const float w = sinF(6.2831855f * r / p - 2.0f * b.seconds);
      const float amp = w * e * 0.012f * H;
      o.shiftU = u / r * amp;
      o.shiftV = v / r * amp;
      break;
    }
    case 12: shardRain(o, b, u, v, H, e); break;
    case 13:
      // For the edge strip, d is measured along v from the strip's edge, so going back by 2 * d
      // lands at the same distance on the other side: a mirror image.
      o.shiftV = -2.0f * d;
      o.dispersion = 0.0f;
      break;
    case 14:
      // The left half reads the point at -u, a reflection of the right half, which stays as it is.
      o.shiftU = u < 0.0f ? -2.0f * u : 0.0f;
      o.dispersion = 0.0f;
      break;
    case 15: {
      const float R = maxf(0.5f * b.coverage * H, 4.0f);
      const float rho = sqrtF(u * u + v * v) / R;
      const float g = maxf(0.6f * t / R, 0.01f);
      const float m = smoothstepSafe(1.0f - g, 1.0f + g, rho);
      // The ball has its own outline, so this replaces the placement mask. Its radius comes from
      // coverage.
      o.weight = 1.0f - m;
      // The look lands at -k times the offset, giving an inverted picture. At e = 1, k grows from
      // 0.55 in the middle to 0.9 at the rim.
      const float k = (0.4f * e + 0.6f) * (0.35f * rho * rho + 0.55f);
      o.shiftU = -u * k - u;
      o.shiftV = -v * k - v;
      o.glint = 0.8f * (1.0f - m) * smoothstepSafe(0.82f, 1.0f, rho);
      break;
    }
    case 16:
      // The shift ramps from nothing at the glass edge to its full 0.08 * e * H at a depth of 0.2
      // * H + 1 pixels.
      o.shiftV = -(0.08f * e * H) * minf(maxf(d, 0.0f) / (0.2f * H + 1.0f), 1.0f);
      o.dispersion = 0.7f;
      break;
    default: {  // 17, the ring smear, and any other number
      const float r = sqrtF(u * u + v * v) + 0.001f;
      const float amp = smoothstepSafe(0.0f, 0.5f * H, r) * e * 0.06f * H;
      o.shiftU = u / r * amp;
      o.shiftV = v / r * amp;
      o.dispersion = 0.7f;
      break;
    }
  }
}

// The geometry records of pixel (x, y): one, or four for plates and textures. Returns the count.
SFX_HD inline int shardRecords(OpticSample* rec, const ShardBlock& b, int x, int y) {
  const float W = (float)b.width, H = (float)b.height;
  const float s = sinF(b.angle), c = cosF(b.angle);
  const float dx = (float)x + 0.5f - b.centreX, dy = (float)y + 0.5f - b.centreY;
  // Rotates the pixel into the optic frame, u along and v across; shardPixel turns the resulting
  // shifts back by the same angle.
  const float u = c * dx + s * dy, v = -s * dx + c * dy;
  const float t = shardEdgeWidth(b);
  const float cov = b.coverage;
  float d, X;
  switch (b.placement) {
    case 0: {
      // k is the frame's extent across the strip at this angle. At angle 0, coverage 0.25 and H =
      // 1080, d is zero at row position 810, so the glass fills the bottom quarter. The frame's
      // centre is used here, not the optic centre.
      const float k = fabsF(s) * W + fabsF(c) * H;
      d = -s * ((float)x + 0.5f - W / 2.0f) + c * ((float)y + 0.5f - H / 2.0f) - (0.5f * k - cov * k);
      const float q = (t + d) / maxf(2.0f * t, 1e-6f);
      X = q < 0.0f ? 0.0f : shardSmooth(minf(q, 1.0f));
      break;
    }
    case 1:
      // The band is coverage * H high and centred on the optic centre: coverage 0.5 at H = 1080
      // reaches 270 pixels to each side.
      d = cov * H * 0.5f - fabsF(v);
      X = smoothstepSafe(-t, t, d);
      break;
    case 2:
      // Distance outside a clear circle around the optic centre, whose radius is 0.3 * coverage
      // times the frame diagonal.
      d = sqrtF(dx * dx + dy * dy) - sqrtF(W * W + H * H) * cov * 0.5f * 0.6f;
      X = smoothstepSafe(-t, t, d);
      break;
    default:
      d = H;
      X = 1.0f;
      break;
  }
  // Optics 6, 7, 8, 10 and 12 go on to four records; the rest need one.
  if (!shardIsPlateOrTexture(b.optic)) {
    shardGeometry(rec[0], b, d, u, v, H, X, t);
    return 1;
  }
  // Half the spacing of the four points. All four get the same mask, and none of these optics
  // changes it or sets a second look, so the caller can take those from the first record.
  const float w = 0.7f * minf(maxf(0.0025f * b.patternSize * H, 2.0f), 0.5f * t);
  shardGeometry(rec[0], b, d, u - w, v - w, H, X, t);
  shardGeometry(rec[1], b, d, u + w, v - w, H, X, t);
  shardGeometry(rec[2], b, d, u - w, v + w, H, X, t);
  shardGeometry(rec[3], b, d, u + w, v + w, H, X, t);
  return 4;
}

// A coordinate reflected into 0..size at the frame's edges (pixel centres at whole numbers).
SFX_HD inline float shardMirror(float z, int size) {
  const float S = (float)size, S2 = 2.0f * S;
  // Works with pixel edges at 0 and size. For size 100, z = -3 becomes -2.5, wraps to 197.5, folds
  // to 2.5 and returns 2.
  float a = z + 0.5f;
  if (!(fabsF(a) < 1e9f)) a = 0.5f;  // non-finite or absurd shifts read the first pixel
  if (!(a >= 0.0f && a < S2)) {      // inside one period the remainder is the value itself
    a = fmodF(a, S2);
    if (a < 0.0f) a += S2;
  }
  if (a > S) a = S2 - a;
  return a - 0.5f;
}

// A decoded sample of the source at (x, y), reflected into the frame.
SFX_HD inline F4 shardSample(const ShardBlock& b, const uint32_t* src, float x, float y) {
  const F4 p = bilinearPacked(src, b.sourceWidth, b.sourceHeight, shardMirror(x, b.sourceWidth),
                              shardMirror(y, b.sourceHeight));
  // Decoding follows the interpolation, so neighbouring pixels are blended before the curve is
  // undone.
  return f4(logToLinear(b.colourSpace, p.x), logToLinear(b.colourSpace, p.y), logToLinear(b.colourSpace, p.z), 1.0f);
}

// Bright looks lifted by up to highlightStops stops; lift is 2^highlightStops - 1, or 0 when
// highlightStops is not above 0.
SFX_HD inline float shardHighlightLift(const ShardBlock& b) {
  return b.highlightStops > 0.0f ? shardPow2(b.highlightStops) - 1.0f : 0.0f;
}
SFX_HD inline F4 shardHighlight(float lift, F4 p) {
  // An exact comparison is enough, since shardHighlightLift returns a literal 0 when the control
  // is off.
  if (lift == 0.0f) return p;
  const float m = (maxf(p.x, maxf(p.y, p.z)) - 0.55f) / 0.45f;
  if (!(m > 0.0f)) return p;
  const float q = shardSmooth(minf(m, 1.0f));
  // One gain for all three channels keeps their ratios. With 2 stops lift is 3: a peak of 0.775
  // gives q = 0.5 and a gain of 1.75, and a peak of 1 or more gives the full 4.
  const float gain = lift * q * q + 1.0f;
  return f4(p.x * gain, p.y * gain, p.z * gain, p.w);
}

// One wavelength of the trace: its squared wavelength in micrometres and its red, green and blue
// weights. The same for every pixel of a launch.
struct ShardWave {
  float lambda2, wr, wg, wb;
};
SFX_HD inline ShardWave shardWave(int i, int count) {
  ShardWave w;
  // 0.3025 is 0.55 squared. Equal weights let one look supply all three channels.
  if (count < 2) {
    w.lambda2 = 0.3025f;
    w.wr = w.wg = w.wb = 1.0f;
    return w;
  }
  // Middle of the i-th of count equal slices between 400 and 700 nm: three wavelengths give 450,
  // 550 and 650.
  const float nm = 400.0f + ((float)i + 0.5f) * 300.0f / (float)count;
  const float um = 0.001f * nm;
  w.lambda2 = um * um;
  const float r1 = (nm - 600.0f) / 38.0f, r2 = (nm - 445.0f) / 20.0f;
  const float g1 = (nm - 545.0f) / 40.0f, b1 = (nm - 452.0f) / 28.0f;
  // Red has a second, weaker hump at 445 nm, which tints the violet end.
  w.wr = expF(-0.5f * r1 * r1) + 0.32f * expF(-0.5f * r2 * r2);
  w.wg = expF(-0.5f * g1 * g1);
  w.wb = expF(-0.5f * b1 * b1);
  return w;
}

// `waves` holds shardWave(i, count) for every i when the caller worked them out once for the
// launch; null, each pixel works them out itself.
// The end of a glass pixel: the wavelength sums divided by their weights, the smudge, the glint,
// the soft clip of bright light, the result blended over the base by the weight w, and the glow
// source.
SFX_HD inline void shardFinishGlass(const ShardBlock& b, size_t at, const F4& base, float w, float glint, float accR,
                                    float accG, float accB, float Wr, float Wg, float Wb) {
  // Dividing each channel by its own weight sum keeps a neutral source neutral for any number of
  // wavelengths; the floor guards against a sum near zero.
  float R = accR / maxf(Wr, 1e-5f), G = accG / maxf(Wg, 1e-5f), Bl = accB / maxf(Wb, 1e-5f);
  if (b.smudge > 0.0f) {
    const float P = 0.25f * b.smudge;
    const float lum = 0.2126f * R + 0.7152f * G + 0.0722f * Bl;
    // Smudge pulls the colour towards its luminance and adds a faint veil, slightly stronger in
    // blue. At smudge 1, that is 12.5 percent of the way plus 0.02 in red.
    R += (lum - R) * 0.5f * P + 0.08f * P;
    G += (lum - G) * 0.5f * P + 0.08f * P;
    Bl += (lum - Bl) * 0.5f * P + 0.09f * P;
  }
  const float L = (0.22f * b.smudge + 0.06f) * glint;
  R += L;
  G += L;
  Bl += L;
  const float mx = maxf(R, maxf(G, Bl));
  if (mx > 0.85f) {
    // Peaks above 0.85 bend towards a ceiling of 1.25: a peak of 1.25 becomes about 1.10. All
    // channels share one scale, so the hue holds.
    const float scale = (0.85f + 0.4f * (1.0f - expF(-(mx - 0.85f) / 0.4f))) / mx;
    R *= scale;
    G *= scale;
    Bl *= scale;
  }
  b.result[at] = f4(base.x + (R - base.x) * w, base.y + (G - base.y) * w, base.z + (Bl - base.z) * w, 1.0f);
  const float m2 = (maxf(R, maxf(G, Bl)) - 0.6f) / 0.6f;
  const float q = m2 < 0.0f ? 0.0f : shardSmooth(minf(m2, 1.0f));
  // Highest, at 1, where the glass covers half of the pixel, and 0 for full glass or none, so soft
  // borders glow more.
  const float edge = 4.0f * w * (1.0f - w);
  // The glint term does not depend on brightness q, but the stored glow is still multiplied by the
  // colour.
  const float g = (0.6f * w + 0.9f * edge) * q + 0.3f * glint;
  b.glowSource[at] = f4(R * g, G * g, Bl * g, 1.0f);
}

// Reads the untouched picture, gets the geometry from shardRecords, then sums the displaced looks
// for each wavelength and hands the totals to shardFinishGlass. Each path out writes both result
// and glowSource, so no pixel is left unset.
SFX_HD inline void shardPixel(int x, int y, const ShardBlock& b, const ShardWave* waves) {
  const size_t at = (size_t)y * (size_t)b.width + (size_t)x;
  // Asking for the earlier frame when there is none falls back to the current one.
  const uint32_t* src = (b.outsideMode == 1 && b.earlier) ? b.earlier : b.current;
  if (!src || b.sourceWidth < 1 || b.sourceHeight < 1) {
    b.result[at] = f4(0.0f, 0.0f, 0.0f, 1.0f);
    b.glowSource[at] = f4(0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }
  const F4 base = shardSample(b, src, (float)x, (float)y);
  OpticSample rec[4];
  const int n = shardRecords(rec, b, x, y);
  const float w = rec[0].weight;
  // Outside the glass the trace is skipped. The negated form sends a NaN weight this way too.
  if (!(w > 0.001f)) {
    b.result[at] = base;
    b.glowSource[at] = f4(0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }

  const float nd = b.indexD;
  // Builds the index curve n = A + B / lambda2. A is chosen so that n equals indexD at lambda2 =
  // 0.34527376; a lower abbe gives a larger B and wider colour spread.
  const float B = (nd - 1.0f) / maxf(b.abbe, 10.0f) / 1.9103887f;
  const float A = nd - B / 0.34527376f;
  const float nd1 = maxf(nd - 1.0f, 1e-4f);
  const float spread = b.chromatic * 2.2f * rec[0].dispersion;

  const float s = sinF(b.angle), c = cosF(b.angle);
  float sx[4], sy[4];
  for (int r = 0; r < n; ++r) {
    // Turns the shift from the optic frame back to frame pixels, the inverse of the rotation in
    // shardRecords.
    sx[r] = c * rec[r].shiftU - s * rec[r].shiftV;
    sy[r] = s * rec[r].shiftU + c * rec[r].shiftV;
  }
  const float ax = c * rec[0].altShiftU - s * rec[0].altShiftV;
  const float ay = s * rec[0].altShiftU + c * rec[0].altShiftV;
  const float alt = rec[0].altMix;
  // A negligible second look is dropped, which halves the number of source reads.
  const bool second = alt > 0.002f;
  const int steps = (b.optic == 16 || b.optic == 17) ? 5 : 1;
  const float looks = (float)(n * steps);
  const float lift = shardHighlightLift(b);

  const int count = maxi(1, b.wavelengths);
  float accR = 0.0f, accG = 0.0f, accB = 0.0f, Wr = 0.0f, Wg = 0.0f, Wb = 0.0f;
  for (int i = 0; i < count; ++i) {
    // A table passed in must hold at least count entries made with this same count.
    const ShardWave wave = waves ? waves[i] : shardWave(i, count);
    const float lambda2 = wave.lambda2, wr = wave.wr, wg = wave.wg, wb = wave.wb;
    // Scales the shift by how far this wavelength's index departs from indexD. With indexD 1.5,
    // abbe 50 and spread 2.2, 450 nm gives n = 1.5107 and k of about 1.047, so blue is displaced
    // further than red.
    const float k = 1.0f + ((A + B / lambda2 - 1.0f) / nd1 - 1.0f) * spread;
    F4 sum = f4(0.0f, 0.0f, 0.0f, 0.0f);
    for (int r = 0; r < n; ++r)
      for (int st = 0; st < steps; ++st) {
        // The smear takes five looks at 0.2, 0.6, 1.0, 1.4 and 1.8 times the shift; their mean is
        // 1, so it stays centred on the unsmeared position.
        const float f = steps == 1 ? 1.0f : 0.2f + 0.4f * (float)st;
        const F4 la = shardHighlight(lift, shardSample(b, src, (float)x + f * sx[r] * k, (float)y + f * sy[r] * k));
        if (second) {
          const F4 lb = shardHighlight(lift, shardSample(b, src, (float)x + f * ax * k, (float)y + f * ay * k));
          sum = sum + (la + (lb - la) * alt);
        } else {
          sum = sum + la;
        }
      }
    // Dividing by the number of looks first makes the total an average, whatever mix of records
    // and steps was used.
    accR += sum.x / looks * wr;
    accG += sum.y / looks * wg;
    accB += sum.z / looks * wb;
    Wr += wr;
    Wg += wg;
    Wb += wb;
  }

  shardFinishGlass(b, at, base, w, rec[0].glint, accR, accG, accB, Wr, Wg, Wb);
}

SFX_HD inline void shardItem(const ShardBlock& b, int x, int y) {
  // Positions outside the image are ignored, so a launch range larger than the frame writes
  // nothing out of bounds.
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return;
  shardPixel(x, y, b, nullptr);
}


// ---------------------------------------------------------------------------------------------
// k_shardfin

struct ShardFinBlock {
  int32_t width, height;
  const F4* result;
  const F4* glow;  // null when there is no glow
  float glowGain;
  int32_t colourSpace;
  F4* output;
};
// The fields fill 40 bytes without gaps, and these checks pin the layout as for ShardBlock.
static_assert(sizeof(ShardFinBlock) == 40, "ShardFinBlock layout");
static_assert(offsetof(ShardFinBlock, result) == 8 && offsetof(ShardFinBlock, glow) == 16 &&
                  offsetof(ShardFinBlock, glowGain) == 24 && offsetof(ShardFinBlock, colourSpace) == 28 &&
                  offsetof(ShardFinBlock, output) == 32,
              "ShardFinBlock layout");

// A value the export can take: NaN and infinities become 0.
SFX_HD inline float shardFinite(float v) { return fm::sel(fabsF(v) <= 3.4e38f, v, 0.0f); }

// Writes one pixel per call and reads only the same position, so pixels can be processed in any
// order.
SFX_HD inline void shardfinItem(const ShardFinBlock& b, int x, int y) {
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return;
  const size_t src = (size_t)mini(y, b.height - 1) * (size_t)b.width + (size_t)mini(x, b.width - 1);
  F4 p = b.result[src];
  // The glow is added in linear light, before encoding; adding it to code values would change its
  // strength with the colour space.
  if (b.glow && b.glowGain > 0.0f) {
    const F4 g = b.glow[src];
    p.x += g.x * b.glowGain;
    p.y += g.y * b.glowGain;
    p.z += g.z * b.glowGain;
  }
  // The check comes after encoding, so it catches bad values from the curve as well as from the
  // inputs. Each channel is tested alone, and alpha is written as 1.
  b.output[(size_t)y * (size_t)b.width + (size_t)x] =
      f4(shardFinite(linearToCode(b.colourSpace, p.x)), shardFinite(linearToCode(b.colourSpace, p.y)),
         shardFinite(linearToCode(b.colourSpace, p.z)), 1.0f);
}

}  // namespace sfx

#if !defined(__CUDACC__)
#include "looks/prism/prism_cpu_rows.h"
#endif
