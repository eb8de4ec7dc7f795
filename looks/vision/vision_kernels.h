// VISION kernels. Reading the source: k_tscore (search score map on the analysis grid) and
// k_tgrade (base grade, inside and outside treatments, grain). The overlay: k_tclear empties it,
// k_trect, k_tring and k_tmark draw frames and markers into it over a clipped box, k_tcomp lays
// it and its glow over the graded picture, and k_ttext writes tag glyphs into the output.
// Overlay kernels combine by per-channel maximum, so the order elements are drawn in does not
// change the overlay. Images are row-major with row 0 at the top. Kept to C++17 so nvcc takes it.
#pragma once
#include "engine/pixel.h"

namespace sfx {

// Rec. 709 luma weights. They add up to 1, so a grey keeps its value.
SFX_HD inline float traceLuma(F4 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// Float to an int in lo..hi, rounding down; NaN gives lo.
SFX_HD inline int traceFloorIndex(float v, int lo, int hi) {
  // Written as a negated test so that NaN, which fails every comparison, also ends here. Both
  // limits are checked before the cast because converting an out-of-range float to int is
  // undefined.
  if (!(v >= (float)lo)) return lo;
  if (v >= (float)hi) return hi;
  return (int)floorF(v);
}

// t^2 (3 - 2t), for t already in 0..1.
SFX_HD inline float traceSmooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Stays in the 0 to 1 range for negative input too: -0.25 gives 0.75, so repeating patterns do not
// mirror at zero.
SFX_HD inline float traceFrac(float v) { return v - floorF(v); }

// Hexcone hue in 0..1; 0 for grey.
SFX_HD inline float traceHue(F4 c) {
  const float mx = maxf(c.x, maxf(c.y, c.z));
  const float mn = minf(c.x, minf(c.y, c.z));
  const float chroma = mx - mn;
  // Near grey the hue would be a quotient of tiny differences, so it is set to 0 before the
  // division.
  if (chroma < 0.00001f) return 0.0f;
  float h;
  if (c.x == mx)
    h = (c.y - c.z) / chroma;
  else if (c.y == mx)
    h = (c.z - c.x) / chroma + 2.0f;
  else
    h = (c.x - c.y) / chroma + 4.0f;
  h = h / 6.0f;
  // Reds leaning to blue come out negative: (1, 0, 0.5) gives -0.5 / 6 = -0.083, which wraps to
  // 0.917.
  if (h < 0.0f) h += 1.0f;
  return h;
}

// Mean of four bilinear samples of the frame inside analysis cell (x, y).
SFX_HD inline F4 supersamplePacked(const uint32_t* frame, int W, int H, int aw, int ah, int x, int y) {
  const float sx = (float)W / (float)aw, sy = (float)H / (float)ah;
  F4 sum = f4(0.0f, 0.0f, 0.0f, 0.0f);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      // The samples sit at a quarter and three quarters of the cell. With 1920 pixels over 320
      // cells, cell 0 is read at 1.0 and 4.0; the - 0.5 moves to coordinates in which pixel
      // centres are whole numbers.
      const float px = ((float)x + 0.25f + 0.5f * (float)i) * sx - 0.5f;
      const float py = ((float)y + 0.25f + 0.5f * (float)j) * sy - 0.5f;
      sum = sum + bilinearPacked(frame, W, H, px, py);
    }
  return sum * 0.25f;
}

// ---------------------------------------------------------------------------------------------
// k_tscore: per analysis cell (search score, edge strength, luma, 1).

struct TscoreBlock {
  int32_t width, height;  // analysis grid aw x ah
  const uint32_t* frame;  // current packed frame, frameW x frameH
  const uint32_t* prev;   // previous packed frame or null
  int32_t frameW, frameH;
  int32_t mode;  // index of "track"
  int32_t invert;
  float keyR, keyG, keyB, keyA;
  float hueTol;
  int32_t pad0;
  F4* out;  // width x height
};
// Blocks pass between host and kernel as raw bytes, so both sides must agree on every offset. pad0
// fills the four bytes before the 8-byte out pointer, and the sizes assume 64-bit pointers.
static_assert(sizeof(TscoreBlock) == 72 && offsetof(TscoreBlock, prev) == 16 && offsetof(TscoreBlock, mode) == 32 &&
                  offsetof(TscoreBlock, keyR) == 40 && offsetof(TscoreBlock, hueTol) == 56 &&
                  offsetof(TscoreBlock, out) == 64,
              "TscoreBlock layout");

// Clamping repeats the border cells, so tscoreItem can ask for neighbours past the grid.
SFX_HD inline float tscoreLumaAt(const TscoreBlock& b, int x, int y) {
  const int cx = clampi(x, 0, b.width - 1), cy = clampi(y, 0, b.height - 1);
  return traceLuma(supersamplePacked(b.frame, b.frameW, b.frameH, b.width, b.height, cx, cy));
}

// Offsets of the eight local-contrast taps: round(4 cos 45k), round(4 sin 45k).
SFX_HD inline int tscoreRingX(int k) {
  // The mask wraps k, which lets tscoreRingY pass values above 7.
  switch (k & 7) {
    case 0: return 4;
    case 1: return 3;
    case 2: return 0;
    case 3: return -3;
    case 4: return -4;
    case 5: return -3;
    case 6: return 0;
    default: return 3;
  }
}
// A sine is the cosine 90 degrees earlier, two steps back, or six forward on a ring of eight: k =
// 2 reads entry 0 and gives 4.
SFX_HD inline int tscoreRingY(int k) { return tscoreRingX(k + 6); }

// Edge strength and luma are written for every mode, because findMarkers reads the edge channel
// whatever the search score is. Each cell depends on the frames alone, so items can run in any
// order.
SFX_HD inline void tscoreItem(const TscoreBlock& b, int x, int y) {
  const F4 c = supersamplePacked(b.frame, b.frameW, b.frameH, b.width, b.height, x, y);
  const float Y = traceLuma(c);
  const float mx = maxf(c.x, maxf(c.y, c.z));
  const float chroma = mx - minf(c.x, minf(c.y, c.z));
  const float gx = tscoreLumaAt(b, x + 1, y) - tscoreLumaAt(b, x - 1, y);
  const float gy = tscoreLumaAt(b, x, y + 1) - tscoreLumaAt(b, x, y - 1);
  // The gradient spans two cells; a luma difference of one third across them already saturates the
  // edge strength.
  const float e = clampf(3.0f * sqrtF(gx * gx + gy * gy), 0.0f, 1.0f);
  float s = 0.0f;
  switch (b.mode) {
    case 0: s = e; break;
    case 1: s = Y; break;
    case 2: s = 1.0f - Y; break;
    case 3: {
      // Without a previous frame the cell is compared with itself and the change is 0. Otherwise
      // channel differences adding up to 0.4 reach the full score.
      const F4 p = b.prev ? supersamplePacked(b.prev, b.frameW, b.frameH, b.width, b.height, x, y) : c;
      s = minf(1.0f, 2.5f * (fabsF(c.x - p.x) + fabsF(c.y - p.y) + fabsF(c.z - p.z)));
      break;
    }
    case 4: {
      const float dr = c.x - b.keyR, dg = c.y - b.keyG, db = c.z - b.keyB;
      // The score falls off linearly with colour distance: with hueTol 0.1, a distance of 0.1
      // scores 0.5 and 0.2 scores 0. The floor prevents division by zero.
      s = clampf(1.0f - sqrtF(dr * dr + dg * dg + db * db) / maxf(2.0f * b.hueTol, 0.02f), 0.0f, 1.0f);
      break;
    }
    case 5: {
      const F4 key = f4(b.keyR, b.keyG, b.keyB, 1.0f);
      const float hue = traceHue(c);
      const float k = traceHue(key);
      const float d = hue - k;
      const float ad = fabsF(d);
      // Hue is a circle, so the shorter way round counts: 0.95 and 0.05 are 0.1 apart, not 0.9.
      const float dh = minf(ad, 1.0f - ad);
      float q = minf(1.0f, 1.0f - dh / maxf(b.hueTol, 0.01f));
      if (q < 0.0f) q = 0.0f;
      if (mx > 0.0f) {
        // Pale colours have unreliable hue, so the score is 0 up to a saturation of 0.12 and
        // unreduced from 0.30.
        const float ratio = (chroma / mx - 0.12f) / 0.18f;
        q *= ratio < 0.0f ? 0.0f : traceSmooth(minf(1.0f, ratio));
      } else {
        q = 0.0f;
      }
      // Very dark cells are faded out as well: nothing below a peak channel of 0.05, full weight
      // from 0.15.
      s = mx < 0.05f ? 0.0f : q * traceSmooth(minf(1.0f, (mx - 0.05f) / 0.1f));
      break;
    }
    case 6: s = c.w; break;
    case 7: s = clampf(1.6f * chroma, 0.0f, 1.0f); break;
    case 8: s = smoothstepSafe(0.75f, 0.98f, Y); break;
    case 9: {
      const float hue = traceHue(c);
      const float sat = mx > 0.0f ? chroma / mx : 0.0f;
      // A product of windows on hue, saturation and brightness, so failing one of them brings the
      // score to 0. Grey has hue 0 and therefore scores nothing.
      s = smoothstepSafe(0.0f, 0.03f, hue) * (1.0f - smoothstepSafe(0.1f, 0.14f, hue)) *
          smoothstepSafe(0.15f, 0.25f, sat) * (1.0f - smoothstepSafe(0.6f, 0.75f, sat)) *
          smoothstepSafe(0.2f, 0.35f, mx);
      break;
    }
    default: {
      float sum = 0.0f;
      // Compares the cell with the mean of eight cells about four steps away; a difference of one
      // third saturates.
      for (int k = 0; k < 8; ++k) sum += tscoreLumaAt(b, x + tscoreRingX(k), y + tscoreRingY(k));
      s = minf(1.0f, 3.0f * fabsF(Y - sum / 8.0f));
      break;
    }
  }
  // Flips the search score alone; edge strength and luma are stored as measured.
  if (b.invert == 1) s = 1.0f - s;
  b.out[(size_t)y * (size_t)b.width + (size_t)x] = f4(s, e, Y, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// k_tgrade: the graded full-size picture.

SFX_HD inline F4 traceThermal(float v) {
  // Four colour ramps laid end to end. For v = 0.6, 4v = 2.4 selects ramp 2 at f = 0.4, giving
  // about (0.91, 0.30, 0.23). Each ramp starts where the last one ends, and v = 1 lands at the end
  // of ramp 3 because the subtracted index is clamped to 3.
  const int i = traceFloorIndex(4.0f * v, -4, 8);
  const float f = 4.0f * v - (float)clampi(i, 0, 3);
  if (i < 1) return f4(0.02f + 0.28f * f, 0.0f, 0.12f + 0.43f * f, 1.0f);
  if (i == 1) return f4(0.3f + 0.55f * f, 0.1f * f, 0.55f - 0.2f * f, 1.0f);
  if (i == 2) return f4(0.85f + 0.15f * f, 0.1f + 0.5f * f, 0.35f - 0.3f * f, 1.0f);
  return f4(1.0f, 0.6f + 0.4f * f, 0.05f + 0.7f * f, 1.0f);
}

SFX_HD inline F4 traceGradeStyle(int style, F4 c, float k) {
  // Contrast turns around mid grey: with k = 2, 0.6 becomes 0.7 and 0.5 stays.
  const float L = clampf((traceLuma(c) - 0.5f) * k + 0.5f, 0.0f, 1.0f);
  const float r = clampf((c.x - 0.5f) * k + 0.5f, 0.0f, 1.0f);
  const float g = clampf((c.y - 0.5f) * k + 0.5f, 0.0f, 1.0f);
  const float bl = clampf((c.z - 0.5f) * k + 0.5f, 0.0f, 1.0f);
  switch (style) {
    case 0: return f4(r, g, bl, 1.0f);
    case 1: return f4(L, L, L, 1.0f);
    case 2: return traceThermal(L);
    case 3: return f4(0.35f * L + 0.02f, 0.62f * L + 0.05f, 0.85f * L + 0.12f, 1.0f);
    case 4: {
      const F4 n = f4(1.0f - r, 1.0f - g, 1.0f - bl, 1.0f);
      // The negative is then moved 55% of the way to its own luma, which mutes its colours.
      const float m = traceLuma(n);
      return f4(n.x + (m - n.x) * 0.55f, n.y + (m - n.y) * 0.55f, n.z + (m - n.z) * 0.55f, 1.0f);
    }
    case 5: return f4(L, 0.12f * L, 0.1f * L, 1.0f);
    case 6: {
      // Brightness shifts the hue, and the fraction wraps it round the colour circle. The three
      // lines below turn t in 0..6 into a pure hue, of which 75% is mixed with the grey level.
      const float t = traceFrac(0.8f * L + traceHue(c)) * 6.0f;
      const float R = clampf(fabsF(t - 3.0f) - 1.0f, 0.0f, 1.0f);
      const float G = clampf(2.0f - fabsF(t - 2.0f), 0.0f, 1.0f);
      const float B = clampf(2.0f - fabsF(t - 4.0f), 0.0f, 1.0f);
      return f4(L + (R - L) * 0.75f, L + (G - L) * 0.75f, L + (B - L) * 0.75f, 1.0f);
    }
    case 7: return f4(0.25f * L, 0.95f * L, 0.4f * L, 1.0f);
    case 8: return f4(L + 0.04f, 0.82f * L + 0.02f, 0.6f * L, 1.0f);
    case 9: return f4(0.12f * L + 0.01f, 0.42f * L + 0.03f, 0.48f * L + 0.05f, 1.0f);
    case 10: return f4(0.55f * L + 0.04f, 0.2f * L + 0.01f, 0.95f * L + 0.06f, 1.0f);
    case 11: return f4(0.95f * L + 0.03f, 0.72f * L + 0.02f, 0.3f * L, 1.0f);
    case 12: {
      const float v = 0.6f * L + 0.18f;
      return f4(v, v, v * 1.02f, 1.0f);
    }
    default: return f4(0.85f * L + 0.05f, 0.6f * L + 0.04f, 0.5f * L + 0.04f, 1.0f);
  }
}

struct TgradeBlock {
  int32_t width, height;
  const uint32_t* frame;
  int32_t frameW, frameH;
  // Four floats per box in the same pixels as the output, with x1 and y1 exclusive.
  const float* rects;  // count x (x0, y0, x1, y1)
  int32_t count;
  int32_t style;
  float contrast;
  float dim;
  float grain;
  uint32_t grainSeed;
  int32_t inside;
  float insideAmount;
  float insidePunch;
  F4 dark;
  F4 light;
  int32_t pattern;
  float patternSize;
  int32_t keepHighlights;
  int32_t outside;
  float outsideAmount;
  float scale;
  int32_t pad0;
  F4* out;
};
// dark starts at byte 68, so this layout holds only while F4 needs no more than 4-byte alignment.
static_assert(sizeof(TgradeBlock) == 136 && offsetof(TgradeBlock, rects) == 24 && offsetof(TgradeBlock, count) == 32 &&
                  offsetof(TgradeBlock, grainSeed) == 52 && offsetof(TgradeBlock, dark) == 68 &&
                  offsetof(TgradeBlock, light) == 84 && offsetof(TgradeBlock, pattern) == 100 &&
                  offsetof(TgradeBlock, outside) == 112 && offsetof(TgradeBlock, scale) == 120 &&
                  offsetof(TgradeBlock, out) == 128,
              "TgradeBlock layout");

// Works in a fixed order: grade and dim the pixel, apply either the inside or the outside
// treatment, then add grain on top of the result.
SFX_HD inline void tgradeItem(const TgradeBlock& b, int x, int y) {
  const float u = (float)x + 0.5f, v = (float)y + 0.5f;
  const F4 c = fetchPacked(b.frame, b.frameW, b.frameH, x, y);
  const F4 g = traceGradeStyle(b.style, c, b.contrast);
  const float keep = 1.0f - b.dim;
  F4 base = f4(g.x * keep, g.y * keep, g.z * keep, 1.0f);
  bool in = false;
  // Stops at the first box that holds the pixel centre, so overlapping boxes treat a pixel once.
  // With no boxes or a null list the whole picture counts as outside.
  for (int i = 0; i < b.count && b.rects; ++i) {
    const float* r = b.rects + 4 * (size_t)i;
    if (r[0] <= u && u < r[2] && r[1] <= v && v < r[3]) {
      in = true;
      break;
    }
  }
  if (in) {
    if (b.inside != 0) {
      // Inside treatments start from the ungraded pixel, so insideAmount = 1 removes the grade and
      // the dimming altogether, while lower amounts mix with them.
      const float D = traceLuma(c);
      const float F = clampf((D - 0.5f) * b.insidePunch + 0.5f, 0.0f, 1.0f);
      const float G = 1.0f - F;
      F4 t;
      switch (b.inside) {
        case 1: t = traceThermal(F); break;
        case 2: t = f4(1.0f - c.x, 1.0f - c.y, 1.0f - c.z, 1.0f); break;
        case 3: t = f4(G + 0.04f, 0.8f * G + 0.02f, 0.58f * G, 1.0f); break;
        case 4: t = b.dark + (b.light - b.dark) * F; break;
        case 5: t = b.dark + (b.light - b.dark) * G; break;
        case 6: t = f4(F, F, F, 1.0f); break;
        default: t = c; break;
      }
      base.x += (t.x - base.x) * b.insideAmount;
      base.y += (t.y - base.y) * b.insideAmount;
      base.z += (t.z - base.z) * b.insideAmount;
      if (b.pattern != 0) {
        // The period follows the output scale but never drops under 2 pixels, below which the
        // pattern could not be resolved.
        const float P = maxf(b.patternSize * b.scale, 2.0f);
        const float Dp = b.keepHighlights == 1 ? 1.0f - D : D;
        const float vv = traceFrac(v / P) - 0.5f;
        float radius, dist;
        if (b.pattern == 1) {
          const float uu = traceFrac(u / P) - 0.5f;
          // The square root makes the dot's area, not its radius, follow the tone: a tone of 0.25
          // gives a radius of 0.31, half the full 0.62.
          radius = 0.62f * sqrtF(maxf(Dp, 0.0f));
          dist = sqrtF(uu * uu + vv * vv);
        } else {
          radius = 0.5f * Dp;
          dist = fabsF(vv);
        }
        // radius and dist are in periods; multiplying by P turns them into pixels, which gives an
        // edge one pixel wide at any pattern size.
        const float J = clampf((radius - dist) * P + 0.5f, 0.0f, 1.0f);
        // Gaps keep 15% of the brightness instead of going black.
        const float m = 0.15f + 0.85f * J;
        base.x *= m;
        base.y *= m;
        base.z *= m;
      }
    }
    base.w = 1.0f;
  } else if (b.outside == 1) {
    // At full amount a quarter of the brightness is left.
    const float m = 1.0f - 0.75f * b.outsideAmount;
    base.x *= m;
    base.y *= m;
    base.z *= m;
  } else if (b.outside == 2) {
    // Splits the outside into square cells of 7 scaled pixels, at least 3, and draws one dot in
    // each.
    const float C = maxf(7.0f * b.scale, 3.0f);
    const float fi = floorF(u / C), fj = floorF(v / C);
    // The whole dot takes the graded colour at the cell's centre, without the dimming applied to
    // base.
    const F4 K = traceGradeStyle(
        b.style, bilinearPacked(b.frame, b.frameW, b.frameH, (fi + 0.5f) * C - 0.5f, (fj + 0.5f) * C - 0.5f),
        b.contrast);
    const float du = u / C - fi - 0.5f, dv = v / C - fj - 0.5f;
    const float d = sqrtF(du * du + dv * dv);
    // The radius grows with the square root of luma up to half a cell, so a full-brightness dot
    // just touches its neighbours. The factor C converts to pixels for a one-pixel soft edge.
    const float dot = clampf(0.5f + (0.5f * sqrtF(maxf(traceLuma(K), 0.0f)) - d) * C, 0.0f, 1.0f);
    base.x += (dot * K.x - base.x) * b.outsideAmount;
    base.y += (dot * K.y - base.y) * b.outsideAmount;
    base.z += (dot * K.z - base.z) * b.outsideAmount;
    base.w = 1.0f + b.outsideAmount * dot * (K.w - 1.0f);
  }
  if (b.grain > 0.0f) {
    // One value goes to all three channels, so the grain is neutral in colour. It depends on
    // position and seed alone: the same seed repeats the same grain.
    const float n = (hash3((uint32_t)x, (uint32_t)y, b.grainSeed) - 0.5f) * b.grain * 0.25f;
    base.x += n;
    base.y += n;
    base.z += n;
  }
  b.out[(size_t)y * (size_t)b.width + (size_t)x] = base;
}

// ---------------------------------------------------------------------------------------------
// Overlay kernels. A launch covers a box of the overlay: item (i, j) is overlay pixel
// (boxX + i, boxY + j).

// Lays coverage into the overlay pixel by per-channel maximum.
SFX_HD inline void traceDeposit(F4* overlay, int ow, int oh, int px, int py, float cov, float r, float g, float bl,
                                float intensity) {
  if (px < 0 || py < 0 || px >= ow || py >= oh) return;
  // The negated test also drops a NaN coverage, which would otherwise be written into the overlay.
  if (!(cov > 0.002f)) return;
  // Colour is stored already multiplied by k, with k itself as alpha; tcompItem depends on this.
  // Two strokes of 0.5 that cross stay at 0.5 instead of building up.
  const float k = minf(cov, 1.0f) * intensity;
  F4* o = overlay + (size_t)py * (size_t)ow + (size_t)px;
  const F4 old = *o;
  *o = f4(maxf(old.x, r * k), maxf(old.y, g * k), maxf(old.z, bl * k), maxf(old.w, k));
}

struct TclearBlock {
  int32_t width, height;
  F4* buffer;
};
static_assert(sizeof(TclearBlock) == 16 && offsetof(TclearBlock, buffer) == 8, "TclearBlock layout");

SFX_HD inline void tclearItem(const TclearBlock& b, int x, int y) {
  b.buffer[(size_t)y * (size_t)b.width + (size_t)x] = f4(0.0f, 0.0f, 0.0f, 0.0f);
}

// The box says which pixels to visit and x0..y1 where the outline lies, so the box has to reach
// past the outline by half the line width plus half a pixel. Dashes need both dashOn and dashOff
// above 0.
struct TrectBlock {
  int32_t width, height;  // box
  F4* overlay;
  int32_t overlayW, overlayH;
  int32_t boxX, boxY;
  float x0, y0, x1, y1;
  float radius;
  float lineWidth;
  float fill;
  float red, green, blue;
  float intensity;
  float dashOn, dashOff;
  int32_t pad0;
};
static_assert(sizeof(TrectBlock) == 88 && offsetof(TrectBlock, x0) == 32 && offsetof(TrectBlock, radius) == 48 &&
                  offsetof(TrectBlock, red) == 60 && offsetof(TrectBlock, intensity) == 72 &&
                  offsetof(TrectBlock, dashOn) == 76,
              "TrectBlock layout");

SFX_HD inline void trectItem(const TrectBlock& b, int i, int j) {
  const int px = b.boxX + i, py = b.boxY + j;
  if (px < 0 || py < 0 || px >= b.overlayW || py >= b.overlayH) return;
  const float X = (float)px + 0.5f, Y = (float)py + 0.5f;
  const float w = b.x1 - b.x0, h = b.y1 - b.y0;
  // A radius over half the shorter side is cut to that half, which gives rounded ends instead of
  // corners that overlap.
  const float r = minf(minf(w * 0.5f, h * 0.5f), b.radius);
  const float dx = fabsF(X - (b.x0 + b.x1) * 0.5f) - (w * 0.5f - r);
  const float dy = fabsF(Y - (b.y0 + b.y1) * 0.5f) - (h * 0.5f - r);
  const float ox = maxf(dx, 0.0f), oy = maxf(dy, 0.0f);
  // Signed distance to the rounded outline, negative inside. In a 100 x 60 box with radius 0, a
  // point 10 pixels in from the left at mid height has dx = -10 and dy = -30, so d = -10.
  const float d = sqrtF(ox * ox + oy * oy) + minf(maxf(dx, dy), 0.0f) - r;
  // The stroke is centred on the outline: a width of 2 is solid to 0.5 pixels either side and gone
  // at 1.5.
  float cov = clampf(b.lineWidth * 0.5f + 0.5f - fabsF(d), 0.0f, 1.0f);
  if (b.dashOn > 0.0f && b.dashOff > 0.0f) {
    const float ex = X - b.x0, ey = Y - b.y0;
    const float dTop = fabsF(ey), dRight = fabsF(ex - w), dBottom = fabsF(ey - h), dLeft = fabsF(ex);
    // Measures the position along the outline clockwise from the top left corner, using the
    // nearest side, so dashes run on round the corners. For 100 x 60, a point 20 down the right
    // side is at 120 and one 40 down the left side at 280.
    float p = ex;
    float best = dTop;
    if (dRight < best) {
      best = dRight;
      p = w + ey;
    }
    if (dBottom < best) {
      best = dBottom;
      p = w + h + (w - ex);
    }
    if (dLeft < best) p = 2.0f * w + h + (h - ey);
    const float period = b.dashOn + b.dashOff;
    float m = fmodF(p, period);
    // Pixels just left of the box have a negative position, and fmod keeps that sign.
    if (m < 0.0f) m += period;
    if (!(m < b.dashOn)) cov = 0.0f;
  }
  // Comes after the dash test, so gaps in the line still show the fill on their inner half.
  if (b.fill > 0.0f && d < 0.0f) cov = maxf(b.fill, cov);
  traceDeposit(b.overlay, b.overlayW, b.overlayH, px, py, cov, b.red, b.green, b.blue, b.intensity);
}

struct TringBlock {
  int32_t width, height;
  F4* overlay;
  int32_t overlayW, overlayH;
  int32_t boxX, boxY;
  float cx, cy;
  float rx, ry;
  float lineWidth;
  float fill;
  float red, green, blue;
  float intensity;
  float dashOn, dashOff;
};
static_assert(sizeof(TringBlock) == 80 && offsetof(TringBlock, cx) == 32 && offsetof(TringBlock, lineWidth) == 48 &&
                  offsetof(TringBlock, red) == 56 && offsetof(TringBlock, intensity) == 68 &&
                  offsetof(TringBlock, dashOff) == 76,
              "TringBlock layout");

SFX_HD inline void tringItem(const TringBlock& b, int i, int j) {
  const int px = b.boxX + i, py = b.boxY + j;
  if (px < 0 || py < 0 || px >= b.overlayW || py >= b.overlayH) return;
  const float X = (float)px + 0.5f, Y = (float)py + 0.5f;
  // Scales the ellipse to a unit circle; the floor of 1 prevents division by a zero radius.
  const float nx = (X - b.cx) / maxf(b.rx, 1.0f), ny = (Y - b.cy) / maxf(b.ry, 1.0f);
  const float q = sqrtF(nx * nx + ny * ny);
  // Exact for a circle, an estimate for an ellipse. With rx = 20 and ry = 10, a point 2 pixels
  // beyond the long end has q = 1.1 and counts as 1 pixel away, so the stroke is about twice as
  // wide there.
  float cov = clampf(b.lineWidth * 0.5f + 0.5f - fabsF((q - 1.0f) * minf(b.rx, b.ry)), 0.0f, 1.0f);
  if (b.dashOn > 0.0f && b.dashOff > 0.0f) {
    // Angle times the mean radius, which is the arc length on a circle. Dashes start at the
    // leftmost point, where the shifted angle is 0.
    const float p = (atan2F(ny, nx) + 3.14159265f) * (b.rx + b.ry) * 0.5f;
    const float period = b.dashOn + b.dashOff;
    float m = fmodF(p, period);
    if (m < 0.0f) m += period;
    if (!(m < b.dashOn)) cov = 0.0f;
  }
  if (b.fill > 0.0f && q < 1.0f) cov = maxf(b.fill, cov);
  traceDeposit(b.overlay, b.overlayW, b.overlayH, px, py, cov, b.red, b.green, b.blue, b.intensity);
}

// The box must hold the whole mark: traceMarkCoverage reaches as far as 1.6 times size from the
// centre for shape 8, plus half the line width and half a pixel.
struct TmarkBlock {
  int32_t width, height;
  F4* overlay;
  int32_t overlayW, overlayH;
  int32_t boxX, boxY;
  float x, y;
  float size;
  float lineWidth;
  uint32_t shape;
  float red, green, blue;
  float intensity;
  int32_t pad0;
};
static_assert(sizeof(TmarkBlock) == 72 && offsetof(TmarkBlock, x) == 32 && offsetof(TmarkBlock, shape) == 48 &&
                  offsetof(TmarkBlock, red) == 52 && offsetof(TmarkBlock, intensity) == 64,
              "TmarkBlock layout");

// Distance from (px, py) to the segment (ax, ay)-(bx, by); a zero-length segment is its end point.
SFX_HD inline float traceSegDist(float px, float py, float ax, float ay, float bx, float by) {
  const float vx = bx - ax, vy = by - ay;
  const float len2 = vx * vx + vy * vy;
  float t = 0.0f;
  // Projects the point on the line and clamps to the ends, so strokes get round caps.
  if (len2 > 0.0f) t = clampf(((px - ax) * vx + (py - ay) * vy) / len2, 0.0f, 1.0f);
  const float qx = ax + t * vx - px, qy = ay + t * vy - py;
  return sqrtF(qx * qx + qy * qy);
}

// Coverage of marker shape `shape` of size S at offset (dx, dy) from its centre (y down).
SFX_HD inline float traceMarkCoverage(uint32_t shape, float dx, float dy, float S, float lineWidth) {
  const float r = sqrtF(dx * dx + dy * dy);
  // Half the stroke plus half a pixel, so that t minus a distance fades over one pixel.
  const float t = lineWidth * 0.5f + 0.5f;
  float d = 1e30f;  // distance to the nearest segment of a segment shape
  switch (shape) {
    // Here S is the diameter, while most other shapes extend S from the centre: at S = 10 this
    // disc has radius 5 and the ring of case 1 radius 10.
    case 0: return clampf(S * 0.5f + 0.5f - r, 0.0f, 1.0f);
    case 1: return clampf(t - fabsF(r - S), 0.0f, 1.0f);
    case 2:
      d = minf(traceSegDist(dx, dy, 0.0f, -S, 0.0f, S), traceSegDist(dx, dy, -S, 0.0f, S, 0.0f));
      break;
    case 3:
      d = minf(traceSegDist(dx, dy, -S, S, S, -S), traceSegDist(dx, dy, -S, -S, S, S));
      break;
    case 4: return clampf(t - fabsF(maxf(fabsF(dx), fabsF(dy)) - S), 0.0f, 1.0f);
    case 5: return clampf(S + 0.5f - maxf(fabsF(dx), fabsF(dy)), 0.0f, 1.0f);
    // The sum of offsets grows 1.41 times as fast as the true distance to a slanted side, so this
    // outline is thinner than the square of case 4 at the same line width.
    case 6: return clampf(t - fabsF(fabsF(dx) + fabsF(dy) - S), 0.0f, 1.0f);
    case 7:
      // With y pointing down, -S is the tip at the top and 0.8 S the base.
      d = minf(traceSegDist(dx, dy, -S, 0.8f * S, 0.0f, -S), traceSegDist(dx, dy, S, 0.8f * S, -S, 0.8f * S));
      d = minf(d, traceSegDist(dx, dy, 0.0f, -S, S, 0.8f * S));
      break;
    // Four arms from 0.4 S to 1.6 S around an open centre, crossed by a ring at 0.7 S.
    case 8: {
      float e = minf(traceSegDist(dx, dy, 0.0f, -1.6f * S, 0.0f, -0.4f * S),
                     traceSegDist(dx, dy, 0.0f, 0.4f * S, 0.0f, 1.6f * S));
      e = minf(e, traceSegDist(dx, dy, -1.6f * S, 0.0f, -0.4f * S, 0.0f));
      e = minf(e, traceSegDist(dx, dy, 0.4f * S, 0.0f, 1.6f * S, 0.0f));
      return maxf(clampf(t - fabsF(r - 0.7f * S), 0.0f, 1.0f), clampf(t - e, 0.0f, 1.0f));
    }
    // Two upright sides, each with short arms of half S turned inwards at top and bottom.
    case 9:
      d = minf(traceSegDist(dx, dy, S, S, 0.5f * S, S), traceSegDist(dx, dy, S, -S, 0.5f * S, -S));
      d = minf(d, traceSegDist(dx, dy, -S, S, -0.5f * S, S));
      d = minf(d, traceSegDist(dx, dy, -S, -S, -0.5f * S, -S));
      d = minf(d, traceSegDist(dx, dy, S, -S, S, S));
      d = minf(d, traceSegDist(dx, dy, -S, -S, -S, S));
      break;
    case 10:
      d = minf(traceSegDist(dx, dy, 0.0f, -S, 0.0f, S), traceSegDist(dx, dy, -S, 0.0f, S, 0.0f));
      // The diagonals end at 0.7 S on each axis, which makes them about as long as the straight
      // strokes.
      d = minf(d, traceSegDist(dx, dy, -0.7f * S, 0.7f * S, 0.7f * S, -0.7f * S));
      d = minf(d, traceSegDist(dx, dy, -0.7f * S, -0.7f * S, 0.7f * S, 0.7f * S));
      break;
    case 11:
      return maxf(clampf(t - fabsF(r - S), 0.0f, 1.0f), clampf(0.3f * S + 0.5f - r, 0.0f, 1.0f));
    case 12: d = traceSegDist(dx, dy, 0.0f, -S, 0.0f, S); break;
    default: d = traceSegDist(dx, dy, -S, 0.0f, S, 0.0f); break;
  }
  return clampf(t - d, 0.0f, 1.0f);
}

SFX_HD inline void tmarkItem(const TmarkBlock& b, int i, int j) {
  const int px = b.boxX + i, py = b.boxY + j;
  if (px < 0 || py < 0 || px >= b.overlayW || py >= b.overlayH) return;
  const float dx = (float)px + 0.5f - b.x, dy = (float)py + 0.5f - b.y;
  const float cov = traceMarkCoverage(b.shape, dx, dy, b.size, b.lineWidth);
  traceDeposit(b.overlay, b.overlayW, b.overlayH, px, py, cov, b.red, b.green, b.blue, b.intensity);
}

// ---------------------------------------------------------------------------------------------
// k_tcomp: overlay (and glow) over the graded picture.

struct TcompBlock {
  int32_t width, height;
  const F4* graded;
  const F4* overlay;
  const F4* glow;  // may be null
  float glowStrength;
  int32_t pad0;
  F4* out;
};
static_assert(sizeof(TcompBlock) == 48 && offsetof(TcompBlock, glow) == 24 && offsetof(TcompBlock, glowStrength) == 32 &&
                  offsetof(TcompBlock, out) == 40,
              "TcompBlock layout");

SFX_HD inline void tcompItem(const TcompBlock& b, int x, int y) {
  const size_t i = (size_t)y * (size_t)b.width + (size_t)x;
  const F4 g = b.graded[i], o = b.overlay[i];
  // The overlay's colour already contains its alpha, so only the picture is scaled: 0.4 under an
  // overlay of 0.5 with alpha 0.5 becomes 0.2 + 0.5 = 0.7.
  const float k = 1.0f - o.w;
  F4 r = f4(g.x * k + o.x, g.y * k + o.y, g.z * k + o.z, 1.0f);
  // Glow is added on top without darkening the picture, so sums above 1 are possible here.
  if (b.glow && b.glowStrength > 0.0f) {
    const F4 q = b.glow[i];
    r.x += q.x * b.glowStrength;
    r.y += q.y * b.glowStrength;
    r.z += q.z * b.glowStrength;
  }
  b.out[i] = r;
}

// ---------------------------------------------------------------------------------------------
// k_ttext: one tag's glyphs (with backing box and halo) straight into the image.

enum { kTagMaxGlyphs = 48 };

// The glyph cells are stored in the block itself, so changing kTagMaxGlyphs moves every later
// field and the offsets checked below. A negative cell is a blank that still takes up its advance.
struct TtextBlock {
  int32_t width, height;  // box
  F4* image;
  int32_t imageW, imageH;
  int32_t boxX, boxY;
  const uint8_t* atlas;
  int32_t cells[kTagMaxGlyphs];
  int32_t count;
  float x, y;
  float size;     // P
  float advance;  // R
  float colour[4];
  float opacity;
  int32_t backing;
  float backingColour[4];
  float halo;
};
static_assert(sizeof(TtextBlock) == 296 && offsetof(TtextBlock, atlas) == 32 && offsetof(TtextBlock, cells) == 40 &&
                  offsetof(TtextBlock, count) == 232 && offsetof(TtextBlock, colour) == 252 &&
                  offsetof(TtextBlock, opacity) == 268 && offsetof(TtextBlock, backingColour) == 276 &&
                  offsetof(TtextBlock, halo) == 292,
              "TtextBlock layout");

// Reads and rewrites the finished image instead of taking a maximum, so where tags overlap the one
// drawn later covers the earlier one.
SFX_HD inline void ttextItem(const TtextBlock& b, int i, int j) {
  const int px = b.boxX + i, py = b.boxY + j;
  if (px < 0 || py < 0 || px >= b.imageW || py >= b.imageH) return;
  // Keeps the glyph loop within the fixed array whatever count says.
  const int n = clampi(b.count, 0, kTagMaxGlyphs);
  const float X = (float)px + 0.5f, Z = (float)py + 0.5f;
  const float P = b.size, R = b.advance;
  F4* pix = b.image + (size_t)py * (size_t)b.imageW + (size_t)px;
  F4 D = *pix;
  // The backing extends past the text by 12% of the glyph height at the sides and 6% above and
  // below: 2.4 and 1.2 pixels at size 20.
  if (b.backing && X >= b.x - 0.12f * P && X < b.x + (float)n * R + 0.12f * P && Z >= b.y - 0.06f * P &&
      Z < b.y + P + 0.06f * P) {
    const float k = b.backingColour[3] * b.opacity;
    D.x += (b.backingColour[0] - D.x) * k;
    D.y += (b.backingColour[1] - D.y) * k;
    D.z += (b.backingColour[2] - D.z) * k;
    D.w = D.w + (1.0f - D.w) * k;
  }
  // The index is held just outside the valid slots, so pixels far from the text find no glyph. An
  // advance of 0 gives -2, which skips all slots and avoids the division.
  const int s = R > 0.0f ? traceFloorIndex((X - b.x) / R, -2, kTagMaxGlyphs + 2) : -2;
  // Glyphs are sampled in units of 32 to the glyph height, so at size 16 one pixel is 2 units. The
  // size has to be above 0.
  const float g = 32.0f / P;
  const float v = (Z - b.y) * g;
  float e = 0.0f, q = 0.0f;
  // A glyph image is as wide as it is high, so with an advance below the size it reaches into the
  // next slots. The neighbours are therefore sampled too, and the maximum keeps overlaps from
  // adding up.
  for (int slot = s - 1; slot <= s + 1; ++slot) {
    if (slot < 0 || slot >= n) continue;
    const int cell = b.cells[slot];
    if (cell < 0) continue;
    const float u = (X - (((float)slot + 0.5f) * R + b.x)) * g + 16.0f;
    e = maxf(e, glyphSample(b.atlas, cell, u, v));
    if (b.halo > 0.0f) {
      // The halo comes from copies shifted 2 units left and right, 1 pixel at size 16.
      q = maxf(q, glyphSample(b.atlas, cell, u - 2.0f, v));
      q = maxf(q, glyphSample(b.atlas, cell, u + 2.0f, v));
    }
  }
  if (b.halo > 0.0f) {
    // Added as light before the glyph is blended, so the letter itself covers the halo beneath it.
    const float k = q * b.halo * 0.5f * b.opacity;
    D.x += b.colour[0] * k;
    D.y += b.colour[1] * k;
    D.z += b.colour[2] * k;
  }
  const float J = clampf(b.opacity * e, 0.0f, 1.0f);
  D.x += (b.colour[0] - D.x) * J;
  D.y += (b.colour[1] - D.y) * J;
  D.z += (b.colour[2] - D.z) * J;
  *pix = D;
}

}  // namespace sfx
