// The CPU row loops of k_shard and k_shardfin. They give exactly the floats of the item functions
// (shardItem, shardfinItem): the same operations in the same order, with what is the same for
// every pixel of the launch worked out once per row span by the calls the pixel would make, the
// looks of a run of pixels taken together, the colour curve chosen once, and the trace's rows
// visited in an order that shares the glass between the workers (ShardRowOrder). Host code only.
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
  bool narrow;   // every word of the source frame has a 32-bit index
  float plateW;  // the offset of the four sub-samples
  int steps, count;
  float chrom22, lift;
  std::vector<ShardWave> waves;
  std::vector<float> inner;  // (n(lambda) - 1) / (n_d - 1) - 1 per wavelength
  float sumWr, sumWg, sumWb;  // the colour weights of all wavelengths, each held to at least 1e-5
  // A packed channel's code as the sampler reads it, decoded.
  float decode[1024];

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
    narrow = (int64_t)b.sourceWidth * (int64_t)b.sourceHeight <= (int64_t)0x7fffffff;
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
    // Every glass pixel adds the same weights in the same order.
    float Wr = 0.0f, Wg = 0.0f, Wb = 0.0f;
    for (int i = 0; i < count; ++i) {
      Wr += waves[(size_t)i].wr;
      Wg += waves[(size_t)i].wg;
      Wb += waves[(size_t)i].wb;
    }
    sumWr = maxf(Wr, 1e-5f);
    sumWg = maxf(Wg, 1e-5f);
    sumWb = maxf(Wb, 1e-5f);
    for (uint32_t q = 0; q < 1024u; ++q) decode[q] = logToLinear(space, (float)q / 1023.0f);
  }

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

  // A row is worked in runs of pixels, and the looks through the glass are taken across the
  // glass pixels of a run, one look of every pixel at a time, in stages over small arrays: the
  // stages vectorise across pixels and the curve calls run back to back.
  // The glass pixels of one run that take the same kind of look (one place, or two blended),
  // with what each brings from its records. Slot q = record * steps + step.
  static constexpr int kRun = 64;
  static constexpr int kSlots = 20;  // at most four records, or five steps of one
  struct Glass {
    int m = 0;
    int col[kRun];
    float xp[kRun], r0[kRun], g0[kRun], b0[kRun], w[kRun], spread[kRun], glint[kRun], alt[kRun];
    float sx[kSlots][kRun], sy[kSlots][kRun], ax[5][kRun], ay[5][kRun];
  };

  // Looks at (X, Y) for n pixels: reflected into the frame, bilinear over the packed frame
  // (the codes unpacked as the sampler does), decoded and passed through the highlight range;
  // one channel per array.
  void looksAt(const float* X, const float* Y, int n, float* __restrict lr, float* __restrict lg,
               float* __restrict lb) const {
    const int sw = b.sourceWidth, sh = b.sourceHeight;
    alignas(32) float mx[kRun], my[kRun], fx[kRun], fy[kRun];
    alignas(32) int xa[kRun], xb[kRun], ya[kRun], yb[kRun];
    alignas(32) uint32_t q00[kRun], q10[kRun], q01[kRun], q11[kRun];
    mirrorAll(X, mx, n, sw);
    mirrorAll(Y, my, n, sh);
    tapsAll(mx, fx, xa, xb, n, sw);
    tapsAll(my, fy, ya, yb, n, sh);
    if (narrow) {
      // Word indices fit 32 bits: the reads can be gathers.
      for (int j = 0; j < n; ++j) {
        const int32_t r0 = ya[j] * sw, r1 = yb[j] * sw;
        q00[j] = src[r0 + xa[j]];
        q10[j] = src[r0 + xb[j]];
        q01[j] = src[r1 + xa[j]];
        q11[j] = src[r1 + xb[j]];
      }
    } else {
      for (int j = 0; j < n; ++j) {
        const uint32_t* r0 = src + (size_t)ya[j] * (size_t)sw;
        const uint32_t* r1 = src + (size_t)yb[j] * (size_t)sw;
        q00[j] = r0[xa[j]];
        q10[j] = r0[xb[j]];
        q01[j] = r1[xa[j]];
        q11[j] = r1[xb[j]];
      }
    }
    blend(q00, q10, q01, q11, fx, fy, 0u, n, lr);
    blend(q00, q10, q01, q11, fx, fy, 10u, n, lg);
    blend(q00, q10, q01, q11, fx, fy, 20u, n, lb);
    shardDecodeAll(space, lr, n);
    shardDecodeAll(space, lg, n);
    shardDecodeAll(space, lb, n);
    if (lift == 0.0f) return;
    for (int j = 0; j < n; ++j) {
      // shardHighlight with its test moved before the division: (mx - 0.55) / 0.45 is above 0
      // exactly when mx is above 0.55.
      const float r = lr[j], g = lg[j], bl = lb[j];
      const float gb = shardSelect(g > bl, g, bl), top = shardSelect(r > gb, r, gb);  // maxf, as selects
      const float ramp = (top - 0.55f) / 0.45f;
      const float q = shardSmooth(shardSelect(ramp < 1.0f, ramp, 1.0f));  // minf, as a select
      const float gain = lift * q * q + 1.0f;
      const bool lit = top > 0.55f;
      lr[j] = shardSelect(lit, r * gain, r);
      lg[j] = shardSelect(lit, g * gain, g);
      lb[j] = shardSelect(lit, bl * gain, bl);
    }
  }

  // One channel (the code at bit `shift`) of the bilinear sample of n looks, as bilinearPacked
  // blends it: codes unpacked first, across, then down.
  static void blend(const uint32_t* q00, const uint32_t* q10, const uint32_t* q01, const uint32_t* q11,
                    const float* fx, const float* fy, unsigned shift, int n, float* out) {
    for (int j = 0; j < n; ++j) {
      const float p00 = (float)(int32_t)((q00[j] >> shift) & 1023u) / 1023.0f;
      const float p10 = (float)(int32_t)((q10[j] >> shift) & 1023u) / 1023.0f;
      const float p01 = (float)(int32_t)((q01[j] >> shift) & 1023u) / 1023.0f;
      const float p11 = (float)(int32_t)((q11[j] >> shift) & 1023u) / 1023.0f;
      const float top = p00 + (p10 - p00) * fx[j];
      const float bottom = p01 + (p11 - p01) * fx[j];
      out[j] = top + (bottom - top) * fy[j];
    }
  }

  // A glass pixel joins its run with the shifts of its records turned into the image frame and
  // scaled by each step.
  void add(Glass& g, int x, const F4& base, const OpticSample* rec, int n) const {
    const int i = g.m++;
    g.col[i] = x;
    g.xp[i] = (float)x;
    g.r0[i] = base.x;
    g.g0[i] = base.y;
    g.b0[i] = base.z;
    g.w[i] = rec[0].weight;
    g.spread[i] = chrom22 * rec[0].dispersion;
    g.glint[i] = rec[0].glint;
    g.alt[i] = rec[0].altMix;
    for (int st = 0; st < steps; ++st) {
      const float f = steps == 1 ? 1.0f : 0.2f + 0.4f * (float)st;
      for (int r = 0; r < n; ++r) {
        g.sx[r * steps + st][i] = f * (c * rec[r].shiftU - s * rec[r].shiftV);
        g.sy[r * steps + st][i] = f * (s * rec[r].shiftU + c * rec[r].shiftV);
      }
      g.ax[st][i] = f * (c * rec[0].altShiftU - s * rec[0].altShiftV);
      g.ay[st][i] = f * (s * rec[0].altShiftU + c * rec[0].altShiftV);
    }
  }

  // The trace of a run's glass pixels, look by look across the pixels, each pixel's sums taken
  // in the item's order; then the end of each glass pixel.
  void trace(const Glass& g, int n, bool second, float yp, size_t rowAt) const {
    const int m = g.m;
    if (m == 0) return;
    const int slots = n * steps;
    const float looks = (float)slots;
    alignas(32) float accR[kRun], accG[kRun], accB[kRun], k[kRun], X[kRun], Y[kRun];
    alignas(32) float sr[kRun], sg[kRun], sb[kRun], ar[kRun], ag[kRun], ab[kRun], br[kRun], bg[kRun], bb[kRun];
    for (int j = 0; j < m; ++j) accR[j] = accG[j] = accB[j] = 0.0f;
    for (int i = 0; i < count; ++i) {
      const float in = inner[(size_t)i];
      for (int j = 0; j < m; ++j) {
        k[j] = 1.0f + in * g.spread[j];
        sr[j] = sg[j] = sb[j] = 0.0f;
      }
      for (int q = 0; q < slots; ++q) {
        for (int j = 0; j < m; ++j) {
          X[j] = g.xp[j] + g.sx[q][j] * k[j];
          Y[j] = yp + g.sy[q][j] * k[j];
        }
        looksAt(X, Y, m, ar, ag, ab);
        if (second) {
          const int st = q % steps;
          for (int j = 0; j < m; ++j) {
            X[j] = g.xp[j] + g.ax[st][j] * k[j];
            Y[j] = yp + g.ay[st][j] * k[j];
          }
          looksAt(X, Y, m, br, bg, bb);
          for (int j = 0; j < m; ++j) {
            sr[j] = sr[j] + (ar[j] + (br[j] - ar[j]) * g.alt[j]);
            sg[j] = sg[j] + (ag[j] + (bg[j] - ag[j]) * g.alt[j]);
            sb[j] = sb[j] + (ab[j] + (bb[j] - ab[j]) * g.alt[j]);
          }
        } else {
          for (int j = 0; j < m; ++j) {
            sr[j] = sr[j] + ar[j];
            sg[j] = sg[j] + ag[j];
            sb[j] = sb[j] + ab[j];
          }
        }
      }
      // A division by 1 gives the value itself.
      if (looks != 1.0f)
        for (int j = 0; j < m; ++j) {
          sr[j] = sr[j] / looks;
          sg[j] = sg[j] / looks;
          sb[j] = sb[j] / looks;
        }
      const ShardWave& wave = waves[(size_t)i];
      for (int j = 0; j < m; ++j) {
        accR[j] = accR[j] + sr[j] * wave.wr;
        accG[j] = accG[j] + sg[j] * wave.wg;
        accB[j] = accB[j] + sb[j] * wave.wb;
      }
    }
    finish(g, accR, accG, accB, rowAt);
  }

  // shardFinishGlass across a run: the same operations, the branches taken as selects.
  void finish(const Glass& g, const float* accR, const float* accG, const float* accB, size_t rowAt) const {
    const int m = g.m;
    alignas(32) float R[kRun], G[kRun], Bl[kRun];
    for (int j = 0; j < m; ++j) {
      R[j] = accR[j] / sumWr;
      G[j] = accG[j] / sumWg;
      Bl[j] = accB[j] / sumWb;
    }
    if (b.smudge > 0.0f) {
      const float P = 0.25f * b.smudge;
      const float liftRG = 0.08f * P, liftB = 0.09f * P;
      for (int j = 0; j < m; ++j) {
        const float lum = 0.2126f * R[j] + 0.7152f * G[j] + 0.0722f * Bl[j];
        R[j] += (lum - R[j]) * 0.5f * P + liftRG;
        G[j] += (lum - G[j]) * 0.5f * P + liftRG;
        Bl[j] += (lum - Bl[j]) * 0.5f * P + liftB;
      }
    }
    const float glintGain = 0.22f * b.smudge + 0.06f;
    for (int j = 0; j < m; ++j) {
      const float L = glintGain * g.glint[j];
      R[j] += L;
      G[j] += L;
      Bl[j] += L;
    }
    for (int j = 0; j < m; ++j) {
      const float mx = maxf(R[j], maxf(G[j], Bl[j]));
      const float scale = (0.85f + 0.4f * (1.0f - expF(-(mx - 0.85f) / 0.4f))) / mx;
      const bool clip = mx > 0.85f;
      R[j] = shardSelect(clip, R[j] * scale, R[j]);
      G[j] = shardSelect(clip, G[j] * scale, G[j]);
      Bl[j] = shardSelect(clip, Bl[j] * scale, Bl[j]);
    }
    alignas(32) float gl[kRun];
    for (int j = 0; j < m; ++j) {
      const float w = g.w[j];
      const float m2 = (maxf(R[j], maxf(G[j], Bl[j])) - 0.6f) / 0.6f;
      const float q = shardSelect(m2 < 0.0f, 0.0f, shardSmooth(shardSelect(m2 < 1.0f, m2, 1.0f)));
      const float edge = 4.0f * w * (1.0f - w);
      gl[j] = (0.6f * w + 0.9f * edge) * q + 0.3f * g.glint[j];
    }
    for (int j = 0; j < m; ++j) {
      const float w = g.w[j];
      const size_t at = rowAt + (size_t)g.col[j];
      b.result[at] = f4(g.r0[j] + (R[j] - g.r0[j]) * w, g.g0[j] + (G[j] - g.g0[j]) * w,
                        g.b0[j] + (Bl[j] - g.b0[j]) * w, 1.0f);
      b.glowSource[at] = f4(R[j] * gl[j], G[j] * gl[j], Bl[j] * gl[j], 1.0f);
    }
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
    const float yp = (float)y;
    Glass one, two;  // pixels with one look per place, and with a second look blended in
    for (int x0 = 0; x0 < b.width; x0 += kRun) {
      const int x1 = mini(b.width, x0 + kRun);
      one.m = two.m = 0;
      int n = 1;
      for (int x = x0; x < x1; ++x) {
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
        add(rec[0].altMix > 0.002f ? two : one, x, base, rec, n);
      }
      trace(one, n, false, yp, rowAt);
      trace(two, n, true, yp, rowAt);
    }
  }
};

// The trace's rows differ widely in cost: a clear row takes one read a pixel, a glass row a
// dozen looks a pixel or more, and the glass often covers one part of the frame (a strip, a band,
// a disc). parallelFor gives each worker one contiguous range of the launch's rows, so the workers
// whose ranges hold the glass would be left to finish alone. The row loop therefore takes its range
// as positions in an order of the rows that spreads any range over the whole frame: bands of
// kBand rows, the band at position i being band (i * stride) mod (bands - 1), with a stride near
// 0.618 of that count and prime to it; the last band, which may be short, stays in place. The
// order is one to one, so ranges that cover the launch still work every row once, and as a row's
// pixels depend on nothing but the row, the pictures are those of the plain order.
struct ShardRowOrder {
  // Pairs: the two rows of a band read mostly the same source rows, and bands this fine share
  // the glass evenly (with bands of eight rows, a strip over the lower two thirds of a full-HD
  // frame gave one of fifteen workers a third more glass rows than its share).
  static constexpr int kBand = 2;
  int full;    // the bands before the last
  int stride;  // prime to full

  explicit ShardRowOrder(int height) {
    full = maxi(0, (height + kBand - 1) / kBand - 1);
    stride = 1;
    if (full > 2) {
      int p = maxi(1, (int)((long long)full * 618 / 1000));
      while (gcdOf(p, full) != 1) --p;
      stride = p;
    }
  }
  static int gcdOf(int a, int b) {
    while (b != 0) {
      const int r = a % b;
      a = b;
      b = r;
    }
    return a;
  }
  // The row worked at position i of the order.
  int row(int i) const {
    const int band = i / kBand;
    if (band >= full) return i;
    return (int)(((long long)band * stride) % full) * kBand + i % kBand;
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
    const ShardRowOrder order(b.height);
    for (int i = y0; i < y1; ++i) span.row(order.row(i));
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
