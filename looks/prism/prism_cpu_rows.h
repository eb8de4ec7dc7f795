// The CPU row loops of k_shard and k_shardfin. They give exactly the floats of the item functions
// (shardItem, shardfinItem): the same operations in the same order, with what is the same for
// every pixel of the launch worked out once per row span by the calls the pixel would make, and
// the colour curve chosen once. Host code only.
#pragma once
#include <cstring>
#include <vector>

#include "engine/cpu_rows.h"
#include "looks/prism/prism_kernels.h"

namespace sfx {

// logToLinear over n values in place, the curve chosen once.
template <int Space>
inline void shardDecodeEach(float* v, int n) {
  for (int i = 0; i < n; ++i) v[i] = logToLinear(Space, v[i]);
}
inline void shardDecodeAll(int space, float* v, int n) {
  switch ((unsigned)space) {
    case 0: shardDecodeEach<0>(v, n); break;
    case 1: shardDecodeEach<1>(v, n); break;
    case 2: break;
    case 3: shardDecodeEach<3>(v, n); break;
    case 4: shardDecodeEach<4>(v, n); break;
    case 5: shardDecodeEach<5>(v, n); break;
    case 6: shardDecodeEach<6>(v, n); break;
    case 7: shardDecodeEach<7>(v, n); break;
    case 8:
    case 10:
    case 11: shardDecodeEach<8>(v, n); break;
    case 9: shardDecodeEach<9>(v, n); break;
    default: shardDecodeEach<12>(v, n); break;
  }
}

// x when c holds, else y, picked by bits so the loops around it vectorise.
inline float shardSelect(bool c, float x, float y) {
  uint32_t a, b;
  std::memcpy(&a, &x, sizeof a);
  std::memcpy(&b, &y, sizeof b);
  const uint32_t m = 0u - (uint32_t)c;
  const uint32_t r = (a & m) | (b & ~m);
  float f;
  std::memcpy(&f, &r, sizeof f);
  return f;
}

// Whether shardMirror leaves a (the coordinate plus a half) to its remainder path: not finite,
// absurdly far, or outside one period [0, 2 size).
inline int shardOutsidePeriod(float a, float S2) {
  return (a < 0.0f) | (a >= S2) | (fabsF(a) >= 1e9f) | (a != a);
}

// Frames up to this size keep every pixel position and half position exact in a float.
constexpr int kShardRowsMaxSize = 1 << 22;

// What the pixels of one row span share.
struct ShardSpan {
  const ShardBlock& b;
  const uint32_t* src;
  int space;
  float W, H;
  float s, c, ns;  // sine and cosine of the angle, and minus the sine
  float t;         // edge width
  float halfW, halfH, stripK, stripOff, stripDen, band, disc;
  bool plate;
  float plateW;  // the offset of the four sub-samples
  int steps, count;
  float chrom22, lift;
  std::vector<ShardWave> waves;
  std::vector<float> inner;  // (n(lambda) - 1) / (n_d - 1) - 1 per wavelength
  // A packed channel's code as the sampler reads it, and that value decoded.
  float unpack[1024], decode[1024];

  explicit ShardSpan(const ShardBlock& blk) : b(blk) {
    src = (b.outsideMode == 1 && b.earlier) ? b.earlier : b.current;
    space = b.colourSpace;
    W = (float)b.width;
    H = (float)b.height;
    s = sinF(b.angle);
    c = cosF(b.angle);
    ns = -s;
    t = shardEdgeWidth(b);
    const float cov = b.coverage;
    halfW = W / 2.0f;
    halfH = H / 2.0f;
    stripK = fabsF(s) * W + fabsF(c) * H;
    stripOff = 0.5f * stripK - cov * stripK;
    stripDen = maxf(2.0f * t, 1e-6f);
    band = cov * H * 0.5f;
    disc = sqrtF(W * W + H * H) * cov * 0.5f * 0.6f;
    plate = shardIsPlateOrTexture(b.optic);
    plateW = 0.7f * minf(maxf(0.0025f * b.patternSize * H, 2.0f), 0.5f * t);
    steps = (b.optic == 16 || b.optic == 17) ? 5 : 1;
    count = maxi(1, b.wavelengths);
    chrom22 = b.chromatic * 2.2f;
    lift = shardHighlightLift(b);
    const float nd = b.indexD;
    const float B = (nd - 1.0f) / maxf(b.abbe, 10.0f) / 1.9103887f;
    const float A = nd - B / 0.34527376f;
    const float nd1 = maxf(nd - 1.0f, 1e-4f);
    waves.resize((size_t)count);
    inner.resize((size_t)count);
    for (int i = 0; i < count; ++i) {
      waves[(size_t)i] = shardWave(i, count);
      inner[(size_t)i] = (A + B / waves[(size_t)i].lambda2 - 1.0f) / nd1 - 1.0f;
    }
    for (uint32_t q = 0; q < 1024u; ++q) {
      unpack[q] = (float)q / 1023.0f;
      decode[q] = logToLinear(space, unpack[q]);
    }
  }

  // Looks are read in batches, in stages over small arrays, and their channels decoded together,
  // so the arithmetic stages vectorise and the curve calls run back to back with little else
  // alive across them.
  static constexpr int kBatch = 64;

  // shardMirror over n coordinates on an axis of `size` pixels, into m. Inside one period the
  // reflection is a select; the rest (non-finite, far outside) take the function itself.
  static void mirrorAll(const float* z, float* m, int n, int size) {
    const float S = (float)size, S2 = 2.0f * S;
    int outside = 0;
    for (int j = 0; j < n; ++j) {
      const float a = z[j] + 0.5f, back = S2 - a;
      outside |= shardOutsidePeriod(a, S2);
      m[j] = shardSelect(a > S, back, a) - 0.5f;
    }
    if (outside)
      for (int j = 0; j < n; ++j)
        if (shardOutsidePeriod(z[j] + 0.5f, S2)) m[j] = shardMirror(z[j], size);
  }

  // A mirrored coordinate lies in [-0.5, size - 0.5], so its floor is the truncation, one less
  // for the fractions below zero, and the sampler's holds on the floor change nothing. Gives the
  // fraction and the two clamped taps.
  static void tapsAll(const float* m, float* f, int* ta, int* tb, int n, int size) {
    for (int j = 0; j < n; ++j) {
      int i = (int)m[j];
      i -= (float)i > m[j] ? 1 : 0;
      f[j] = m[j] - (float)i;
      ta[j] = clampi(i, 0, size - 1);
      tb[j] = clampi(i + 1, 0, size - 1);
    }
  }

  // shardSample up to the decode for n looks at (X, Y): reflected into the frame, bilinear over
  // the packed frame; three channels per look into out.
  void interpolateAll(const float* X, const float* Y, int n, float* out) const {
    const int sw = b.sourceWidth, sh = b.sourceHeight;
    float mx[kBatch], my[kBatch], fx[kBatch], fy[kBatch];
    int xa[kBatch], xb[kBatch], ya[kBatch], yb[kBatch];
    mirrorAll(X, mx, n, sw);
    mirrorAll(Y, my, n, sh);
    tapsAll(mx, fx, xa, xb, n, sw);
    tapsAll(my, fy, ya, yb, n, sh);
    for (int j = 0; j < n; ++j, out += 3) {
      const uint32_t* r0 = src + (size_t)ya[j] * (size_t)sw;
      const uint32_t* r1 = src + (size_t)yb[j] * (size_t)sw;
      const uint32_t w00 = r0[xa[j]], w01 = r1[xa[j]];
      const float fxj = fx[j], fyj = fy[j];
      if (fxj == 0.0f) {
        // On a whole column the blend across is the left tap itself (its taps are finite).
        for (int ch = 0; ch < 3; ++ch) {
          const unsigned sh10 = 10u * (unsigned)ch;
          const float top = unpack[(w00 >> sh10) & 1023u], bottom = unpack[(w01 >> sh10) & 1023u];
          out[ch] = top + (bottom - top) * fyj;
        }
        continue;
      }
      const uint32_t w10 = r0[xb[j]], w11 = r1[xb[j]];
      for (int ch = 0; ch < 3; ++ch) {
        const unsigned sh10 = 10u * (unsigned)ch;
        const float p00 = unpack[(w00 >> sh10) & 1023u], p10 = unpack[(w10 >> sh10) & 1023u];
        const float p01 = unpack[(w01 >> sh10) & 1023u], p11 = unpack[(w11 >> sh10) & 1023u];
        const float top = p00 + (p10 - p00) * fxj;
        const float bottom = p01 + (p11 - p01) * fxj;
        out[ch] = top + (bottom - top) * fyj;
      }
    }
  }

  // shardHighlight with its test moved before the division: (mx - 0.55) / 0.45 is above 0
  // exactly when mx is above 0.55, so dark looks skip the division.
  F4 highlight(F4 p) const {
    if (lift == 0.0f) return p;
    const float mx = maxf(p.x, maxf(p.y, p.z));
    if (!(mx > 0.55f)) return p;
    const float q = shardSmooth(minf((mx - 0.55f) / 0.45f, 1.0f));
    const float gain = lift * q * q + 1.0f;
    return f4(p.x * gain, p.y * gain, p.z * gain, p.w);
  }

  // The glass part of shardPixel, from its records on.
  void glass(int x, int y, size_t at, const F4& base, const OpticSample* rec, int n) const {
    const float w = rec[0].weight;
    const float spread = chrom22 * rec[0].dispersion;
    float fsx[4][5], fsy[4][5], fax[5], fay[5];
    for (int st = 0; st < steps; ++st) {
      const float f = steps == 1 ? 1.0f : 0.2f + 0.4f * (float)st;
      for (int r = 0; r < n; ++r) {
        fsx[r][st] = f * (c * rec[r].shiftU - s * rec[r].shiftV);
        fsy[r][st] = f * (s * rec[r].shiftU + c * rec[r].shiftV);
      }
      fax[st] = f * (c * rec[0].altShiftU - s * rec[0].altShiftV);
      fay[st] = f * (s * rec[0].altShiftU + c * rec[0].altShiftV);
    }
    const float alt = rec[0].altMix;
    const bool second = alt > 0.002f;
    const float looks = (float)(n * steps);
    const float fxp = (float)x, fyp = (float)y;
    const int perWave = n * steps * (second ? 2 : 1);  // at most 40
    const int wavesPerBatch = maxi(1, kBatch / perWave);
    float vals[3 * kBatch];

    float accR = 0.0f, accG = 0.0f, accB = 0.0f, Wr = 0.0f, Wg = 0.0f, Wb = 0.0f;
    for (int i0 = 0; i0 < count; i0 += wavesPerBatch) {
      const int i1 = mini(count, i0 + wavesPerBatch);
      float X[kBatch], Y[kBatch];
      int j = 0;
      for (int i = i0; i < i1; ++i) {
        const float k = 1.0f + inner[(size_t)i] * spread;
        for (int r = 0; r < n; ++r)
          for (int st = 0; st < steps; ++st) {
            X[j] = fxp + fsx[r][st] * k;
            Y[j] = fyp + fsy[r][st] * k;
            ++j;
            if (second) {
              X[j] = fxp + fax[st] * k;
              Y[j] = fyp + fay[st] * k;
              ++j;
            }
          }
      }
      interpolateAll(X, Y, j, vals);
      shardDecodeAll(space, vals, 3 * j);
      const float* v = vals;
      for (int i = i0; i < i1; ++i) {
        const ShardWave& wave = waves[(size_t)i];
        F4 sum = f4(0.0f, 0.0f, 0.0f, 0.0f);
        for (int r = 0; r < n; ++r)
          for (int st = 0; st < steps; ++st) {
            const F4 la = highlight(f4(v[0], v[1], v[2], 1.0f));
            v += 3;
            if (second) {
              const F4 lb = highlight(f4(v[0], v[1], v[2], 1.0f));
              v += 3;
              sum = sum + (la + (lb - la) * alt);
            } else {
              sum = sum + la;
            }
          }
        // A division by 1 gives the value itself.
        if (looks != 1.0f) sum = f4(sum.x / looks, sum.y / looks, sum.z / looks, sum.w);
        accR += sum.x * wave.wr;
        accG += sum.y * wave.wg;
        accB += sum.z * wave.wb;
        Wr += wave.wr;
        Wg += wave.wg;
        Wb += wave.wb;
      }
    }

    shardFinishGlass(b, at, base, w, rec[0].glint, accR, accG, accB, Wr, Wg, Wb);
  }

  void row(int y) const {
    const size_t rowAt = (size_t)y * (size_t)b.width;
    const int sw = b.sourceWidth;
    // Whole pixels inside the frame read one word: their base needs no interpolation.
    const uint32_t* baseRow = y < b.sourceHeight ? src + (size_t)y * (size_t)sw : nullptr;
    const int direct = baseRow ? mini(b.width, sw) : 0;
    const float yc = (float)y + 0.5f;
    const float dy = yc - b.centreY;
    const float stripY = c * (yc - halfH);
    for (int x = 0; x < b.width; ++x) {
      const size_t at = rowAt + (size_t)x;
      F4 base;
      if (x < direct) {
        const uint32_t wd = baseRow[x];
        base = f4(decode[wd & 1023u], decode[(wd >> 10) & 1023u], decode[(wd >> 20) & 1023u], 1.0f);
      } else {
        base = shardSample(b, src, (float)x, (float)y);
      }
      const float xc = (float)x + 0.5f;
      const float dx = xc - b.centreX;
      float d, X;
      switch (b.placement) {
        case 0: {
          d = ns * (xc - halfW) + stripY - stripOff;
          const float q = (t + d) / stripDen;
          X = q < 0.0f ? 0.0f : shardSmooth(minf(q, 1.0f));
          break;
        }
        case 1:
          d = band - fabsF(ns * dx + c * dy);
          X = smoothstepSafe(-t, t, d);
          break;
        case 2:
          d = sqrtF(dx * dx + dy * dy) - disc;
          X = smoothstepSafe(-t, t, d);
          break;
        default:
          d = H;
          X = 1.0f;
          break;
      }
      // Only the glass ball sets its weight itself; elsewhere a clear mask is a clear pixel.
      if (b.optic != 15 && !(X > 0.001f)) {
        b.result[at] = base;
        b.glowSource[at] = f4(0.0f, 0.0f, 0.0f, 0.0f);
        continue;
      }
      const float u = c * dx + s * dy, v = ns * dx + c * dy;
      OpticSample rec[4];
      int n = 1;
      if (!plate) {
        shardGeometry(rec[0], b, d, u, v, H, X, t);
      } else {
        shardGeometry(rec[0], b, d, u - plateW, v - plateW, H, X, t);
        shardGeometry(rec[1], b, d, u + plateW, v - plateW, H, X, t);
        shardGeometry(rec[2], b, d, u - plateW, v + plateW, H, X, t);
        shardGeometry(rec[3], b, d, u + plateW, v + plateW, H, X, t);
        n = 4;
      }
      if (!(rec[0].weight > 0.001f)) {
        b.result[at] = base;
        b.glowSource[at] = f4(0.0f, 0.0f, 0.0f, 0.0f);
        continue;
      }
      glass(x, y, at, base, rec, n);
    }
  }
};

template <>
struct CpuRows<ShardBlock> {
  static constexpr bool custom = true;
  static void rows(const ShardBlock& b, int y0, int y1) {
    const uint32_t* src = (b.outsideMode == 1 && b.earlier) ? b.earlier : b.current;
    // No frame, or frames too large for whole numbers of pixels in a float: the item loop.
    if (!src || b.sourceWidth < 1 || b.sourceHeight < 1 || b.sourceWidth > kShardRowsMaxSize ||
        b.sourceHeight > kShardRowsMaxSize) {
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < b.width; ++x) shardPixel(x, y, b, nullptr);
      return;
    }
    const ShardSpan span(b);
    for (int y = y0; y < y1; ++y) span.row(y);
  }
};

// Rows of k_shardfin with the curve chosen once, in runs of pixels whose channels are encoded
// one after another, so the curve's loop vectorises.
template <int Space>
inline void shardFinRows(const ShardFinBlock& b, int y0, int y1) {
  const bool glow = b.glow && b.glowGain > 0.0f;
  constexpr int kRun = 64;
  alignas(64) float cr[kRun], cg[kRun], cb[kRun];
  for (int y = y0; y < y1; ++y) {
    const size_t row = (size_t)y * (size_t)b.width;
    const F4* res = b.result + row;
    F4* out = b.output + row;
    for (int x0 = 0; x0 < b.width; x0 += kRun) {
      const int len = mini(kRun, b.width - x0);
      for (int k = 0; k < len; ++k) {
        const F4 p = res[x0 + k];
        cr[k] = p.x;
        cg[k] = p.y;
        cb[k] = p.z;
      }
      if (glow) {
        const F4* g = b.glow + row + (size_t)x0;
        for (int k = 0; k < len; ++k) {
          cr[k] += g[k].x * b.glowGain;
          cg[k] += g[k].y * b.glowGain;
          cb[k] += g[k].z * b.glowGain;
        }
      }
      for (int k = 0; k < len; ++k) cr[k] = shardFinite(linearToCode(Space, cr[k]));
      for (int k = 0; k < len; ++k) cg[k] = shardFinite(linearToCode(Space, cg[k]));
      for (int k = 0; k < len; ++k) cb[k] = shardFinite(linearToCode(Space, cb[k]));
      for (int k = 0; k < len; ++k) out[x0 + k] = f4(cr[k], cg[k], cb[k], 1.0f);
    }
  }
}

template <>
struct CpuRows<ShardFinBlock> {
  static constexpr bool custom = true;
  static void rows(const ShardFinBlock& b, int y0, int y1) {
    switch ((unsigned)b.colourSpace) {
      case 0: shardFinRows<0>(b, y0, y1); break;
      case 1: shardFinRows<1>(b, y0, y1); break;
      case 2: shardFinRows<2>(b, y0, y1); break;
      case 3: shardFinRows<3>(b, y0, y1); break;
      case 4: shardFinRows<4>(b, y0, y1); break;
      case 5: shardFinRows<5>(b, y0, y1); break;
      case 6: shardFinRows<6>(b, y0, y1); break;
      case 7: shardFinRows<7>(b, y0, y1); break;
      case 8:
      case 10:
      case 11: shardFinRows<8>(b, y0, y1); break;
      case 9: shardFinRows<9>(b, y0, y1); break;
      default: shardFinRows<12>(b, y0, y1); break;
    }
  }
};

}  // namespace sfx
