// TIMESLIP's kernels: slit-scan over a time shape, trails and long exposure, colour channels out
// of step, motion views, stutter, time tiles, strip scan, frame grid and the shared output grade.
// Every kernel writes exactly its own pixel of its output image; frames are packed W by H frames,
// images are W by H F4 with row 0 at the top. Results are not clamped.
// A null frame pointer reads as transparent black, so a kernel never touches missing memory.
#pragma once
#include "engine/pixel.h"

namespace sfx {

// These are the Rec. 709 weights. They sum to 1, so a grey pixel's luma equals its channel value
// and white gives 1.
SFX_HD inline float chronoLuma(F4 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// Kernels hand an absent or out-of-range slot straight in as null, so the test sits here rather
// than at each call.
SFX_HD inline F4 chronoRead(const uint32_t* frame, int width, int height, int x, int y) {
  if (!frame) return f4(0.0f, 0.0f, 0.0f, 0.0f);
  return fetchPacked(frame, width, height, x, y);
}

// Both factors are widened before the multiplication, so the product cannot overflow a 32-bit int
// on a large image. x and y must already lie inside the image, because a negative value would wrap
// to a huge index.
SFX_HD inline size_t chronoIndex(int width, int x, int y) { return (size_t)y * (size_t)width + (size_t)x; }

// A linear sample between two neighbouring pixels of one row (horizontal) or one column.
SFX_HD inline F4 chronoLinear(const uint32_t* frame, int width, int height, float pos, int fixed, bool horizontal) {
  if (!frame) return f4(0.0f, 0.0f, 0.0f, 0.0f);
  float p0 = floorF(pos);
  // The weight is taken before p0 is clamped, so it stays a fraction between 0 and 1 even for
  // positions far outside. Position 10.25 reads pixels 10 and 11 and takes a quarter of the
  // second.
  const float w = pos - p0;
  const float limit = (float)(horizontal ? width : height) + 1.0f;
  p0 = clampf(p0, -2.0f, limit);  // keep the int conversion defined far outside the frame
  const int i0 = (int)p0;
  const F4 a = horizontal ? fetchPacked(frame, width, height, i0, fixed) : fetchPacked(frame, width, height, fixed, i0);
  const F4 b = horizontal ? fetchPacked(frame, width, height, i0 + 1, fixed)
                          : fetchPacked(frame, width, height, fixed, i0 + 1);
  return a + (b - a) * w;
}

// ---------------------------------------------------------------------------------------------
// k_slit: each pixel picks its moment from a time shape.

enum { kSlitFrames = 64 };

// One slit render's inputs. The frames run from now to the oldest, and slitItem turns each pixel
// into a fractional position along the first count entries.
struct SlitBlock {
  int32_t width, height;
  const uint32_t* frames[kSlitFrames];  // [0] is now, [count - 1] the oldest; the rest null
  int32_t count;
  int32_t shape;
  int32_t reverse;
  int32_t mirrors;
  int32_t smoothOn;
  float centreX, centreY;
  float maxRadius;
  float wobble;
  float wobbleFreq;
  // Cycles of the wobble per 24 units of time, since slitItem divides time by 24.
  float wobbleSpeed;
  float time;
  // Divides the brightness and saturation shapes: at 0.5, a luma of 0.5 already reaches the far
  // end of the time range.
  float ceiling;
  float smooth;
  const uint32_t* current;
  F4* out;
  float angle;
  float drift;
};
// The numbers assume 8-byte pointers: 64 of them fill bytes 8 to 520, then five ints and nine
// floats bring current to 576 without padding. Adding or moving a field means working out these
// offsets again.
static_assert(sizeof(SlitBlock) == 600, "SlitBlock layout");
static_assert(offsetof(SlitBlock, frames) == 8 && offsetof(SlitBlock, count) == 520 &&
                  offsetof(SlitBlock, centreX) == 540 && offsetof(SlitBlock, smooth) == 572 &&
                  offsetof(SlitBlock, current) == 576 && offsetof(SlitBlock, out) == 584 &&
                  offsetof(SlitBlock, angle) == 592 && offsetof(SlitBlock, drift) == 596,
              "SlitBlock layout");

// Hue of a colour in 0..1 (0 for greys).
SFX_HD inline float chronoHue(F4 c) {
  const float mx = maxf(c.x, maxf(c.y, c.z));
  const float mn = minf(c.x, minf(c.y, c.z));
  const float d = mx - mn;
  // Near-greys leave here, before the divisions by d below.
  if (d < 0.000001f) return 0.0f;
  float h;
  if (c.x == mx) {
    h = (c.y - c.z) / d;
    // Reds leaning to blue come out negative and are lifted by a full turn: (1, 0, 0.5) gives
    // -0.5, then 5.5, and a hue of about 0.92.
    if (c.z > c.y) h += 6.0f;
  } else if (c.y == mx) {
    h = (c.z - c.x) / d + 2.0f;
  } else {
    h = (c.x - c.y) / d + 4.0f;
  }
  return h / 6.0f;
}

// The shape gives d, the position in time, and g, a coordinate that sets the wobble's phase. Drift
// and wobble then move d, the clamp makes it t in 0..1, mirrors fold t and reverse flips it. Last,
// t is scaled to the frame list and one or two frames are read at this same pixel. Each step
// relies on the range left by the one before, so the order matters.
SFX_HD inline void slitItem(const SlitBlock& b, int x, int y) {
  const float kTwoPi = 6.2831853f;
  const float W = (float)b.width, H = (float)b.height;
  const float fx = (float)x, fy = (float)y;
  const float dx = fx - b.centreX, dy = fy - b.centreY;
  // Without a positive maximum radius all pixels count as the centre, which avoids a division by
  // zero.
  const float radius = b.maxRadius > 0.0f ? sqrtF(dx * dx + dy * dy) / b.maxRadius : 0.0f;
  const int shape = clampi(b.shape, 0, 8);
  float d = 0.0f, g = fx / W;
  if (shape == 0) {
    // Dividing by H - 1 lets the last row reach exactly 1, and the minimum of 2 keeps a one-row
    // image from dividing by zero.
    d = fy / (maxf(H, 2.0f) - 1.0f);
  } else if (shape == 1) {
    d = fx / (maxf(W, 2.0f) - 1.0f);
    g = fy / H;
  } else if (shape == 2) {
    d = radius;
    g = atan2F(dy, dx) / kTwoPi + 0.5f;
  } else if (shape <= 5) {
    const F4 cur = chronoRead(b.current, b.width, b.height, x, y);
    // The lower limit of 0.05 keeps the divisions below finite when the ceiling is zero or
    // negative.
    const float ceiling = maxf(b.ceiling, 0.05f);
    if (shape == 3) {
      d = chronoLuma(cur) / ceiling;
    } else if (shape == 4) {
      const float mx = maxf(cur.x, maxf(cur.y, cur.z));
      const float mn = minf(cur.x, minf(cur.y, cur.z));
      d = (mx > 0.000001f ? (mx - mn) / mx : 0.0f) / ceiling;
    } else {
      d = chronoHue(cur);
    }
  } else if (shape == 6) {
    const float c = cosF(b.angle), s = sinF(b.angle);
    const float ox = fx - W * 0.5f, oy = fy - H * 0.5f;
    // The denominator is the frame's full extent along the scan direction, so opposite corners
    // land on 0 and 1 at any angle. For 1920 by 1080 at 45 degrees a corner projects to about 1061
    // of an extent of 2121, which gives 0.5 on either side of the middle.
    d = (c * ox + s * oy) / (fabsF(c) * W + fabsF(s) * H) + 0.5f;
    g = (c * oy - s * ox) / (W + H) + 0.5f;
  } else if (shape == 7) {
    d = atan2F(dy, dx) / kTwoPi + 0.5f + b.angle / kTwoPi;
    // Turning by the angle can push the position outside 0..1, so it wraps: 1.2 becomes 0.2 and
    // -0.3 becomes 0.7.
    d = d - floorF(d);
    g = radius;
  } else {
    // The larger distance from the centre row to an edge sets the scale, so with the centre inside
    // the frame neither side runs past 1.
    const float span = maxf(b.centreY, H - b.centreY);
    d = span > 0.0f ? fabsF(fy - b.centreY) / span : 0.0f;
  }
  // Zero drift must skip the wrap, because taking the fraction turns a position of exactly 1 into
  // 0 and the last row of shape 0 would jump from the oldest frame to now.
  if (b.drift != 0.0f) {
    d = d + b.drift * b.time;
    d = d - floorF(d);
  }
  // At full wobble this moves the position by up to a quarter of the time range. It is not
  // wrapped, so the clamp below holds overshoot at either end.
  if (b.wobble > 0.0f) d = d + 0.25f * b.wobble * sinF(kTwoPi * (g * b.wobbleFreq + b.wobbleSpeed * b.time / 24.0f));
  float t = d >= 0.0f ? minf(d, 1.0f) : 0.0f;  // a NaN position counts as now
  // Folds the range into a back-and-forth run so neighbouring sections meet without a jump. With
  // two mirrors, t of 0.25, 0.5, 0.75 and 1 becomes 0.5, 1, 0.5 and 0.
  if (b.mirrors > 1) {
    const float m = (float)b.mirrors * t;
    const float k = floorF(m);
    const float fr = m - k;
    const bool odd = ((int)k & 1) != 0;
    t = odd ? minf(1.0f, 1.0f - fr) : minf(1.0f, fr);
  }
  if (b.reverse) t = 1.0f - t;
  const int count = clampi(b.count, 1, kSlitFrames);
  // With 24 frames and t at 0.5, p is 11.5: frames 11 and 12 with a fraction of 0.5.
  const float p = (float)(count - 1) * t;
  const float lo = clampf(floorF(p), 0.0f, (float)(count - 1));
  const float frac = p - lo;
  const int ilo = (int)lo;
  // At t = 1 there is no further frame, so both indices name the last one.
  const int ihi = mini(ilo + 1, count - 1);
  const F4 a = chronoRead(b.frames[ilo], b.width, b.height, x, y);
  F4 r;
  if (b.smoothOn) {
    const F4 c = chronoRead(b.frames[ihi], b.width, b.height, x, y);
    // The smoothing value is the width of the blend around the midpoint. At 0.6 the blend runs
    // from 0.2 to 0.8, and at 1 it covers the whole step between frames.
    const float w = smoothstepSafe(0.5f - b.smooth * 0.5f, 0.5f + b.smooth * 0.5f, frac);
    r = a + (c - a) * w;
  } else {
    r = frac < 0.5f ? a : chronoRead(b.frames[ihi], b.width, b.height, x, y);
  }
  b.out[chronoIndex(b.width, x, y)] = r;
}

// ---------------------------------------------------------------------------------------------
// k_echo: trails, long exposure and layered multi-exposure: frame 0 blended with older frames.

enum { kEchoFrames = 32 };

// Frames, weights and tints share one index, with three tint entries to a frame.
struct EchoBlock {
  int32_t width, height;
  const uint32_t* frames[kEchoFrames];  // [0] is now, then older frames
  float weights[kEchoFrames];
  float tints[kEchoFrames * 3];  // red, green, blue per frame
  int32_t count;
  int32_t colourMode;  // 0 original, 1 rainbow, 2 single tint, 3 two colours, 4 RGB split
  int32_t keepStill;
  int32_t blend;  // 0 average, 1 lighten, 2 screen, 3 darken, 4 add
  F4* out;
};
static_assert(sizeof(EchoBlock) == 800, "EchoBlock layout");
static_assert(offsetof(EchoBlock, weights) == 264 && offsetof(EchoBlock, tints) == 392 &&
                  offsetof(EchoBlock, count) == 776 && offsetof(EchoBlock, blend) == 788 &&
                  offsetof(EchoBlock, out) == 792,
              "EchoBlock layout");

SFX_HD inline float chronoUnit(float v) { return clampf(v, 0.0f, 1.0f); }

// Frame 0 seeds the running values of all blends, the loop feeds the one that the blend mode
// selects, and the end turns that one into a colour. Alpha comes from frame 0 throughout. Average
// and screen weigh frame 0 as well, while lighten, darken and add take it at full strength.
SFX_HD inline void echoItem(const EchoBlock& b, int x, int y) {
  const int count = clampi(b.count, 0, kEchoFrames);
  // A count of zero must not read frames[0]; the null passed instead gives transparent black.
  const F4 f0 = chronoRead(count > 0 ? b.frames[0] : nullptr, b.width, b.height, x, y);
  const float l0 = chronoLuma(f0);
  const float w0 = count > 0 ? b.weights[0] : 1.0f;
  const bool tinted = b.colourMode >= 1 && b.colourMode <= 3;
  float sr = w0 * f0.x, sg = w0 * f0.y, sb = w0 * f0.z, sw = w0;  // average
  float lr = f0.x, lg = f0.y, lb = f0.z;                            // lighten / darken
  // Screen keeps the product of what each layer leaves dark and inverts it at the end: two layers
  // of 0.5 leave 0.25, so the result is 0.75.
  float pr = 1.0f - chronoUnit(w0 * f0.x), pg = 1.0f - chronoUnit(w0 * f0.y), pb = 1.0f - chronoUnit(w0 * f0.z);
  float ar = 0.0f, ag = 0.0f, ab = 0.0f;  // add
  for (int k = 1; k < count; ++k) {
    F4 c = chronoRead(b.frames[k], b.width, b.height, x, y);
    if (tinted) {
      const float lk = chronoLuma(c);
      // With keepStill the tint fades in with the luma change against now: none up to 0.02, full
      // from 0.10, so unmoving areas keep their own colour.
      const float a = b.keepStill ? smoothstepSafe(0.02f, 0.10f, fabsF(lk - l0)) : 1.0f;
      // The tint replaces the frame's colour but follows its luma, raised by 1.35. The loop starts
      // at 1, so frame 0's tint entries are not used.
      const float tr = b.tints[3 * k] * lk * 1.35f, tg = b.tints[3 * k + 1] * lk * 1.35f,
                  tb = b.tints[3 * k + 2] * lk * 1.35f;
      c.x = c.x + (tr - c.x) * a;
      c.y = c.y + (tg - c.y) * a;
      c.z = c.z + (tb - c.z) * a;
    }
    const float w = b.weights[k];
    if (b.blend == 1) {
      lr = maxf(lr, w * c.x);
      lg = maxf(lg, w * c.y);
      lb = maxf(lb, w * c.z);
    } else if (b.blend == 2) {
      pr *= 1.0f - chronoUnit(w * c.x);
      pg *= 1.0f - chronoUnit(w * c.y);
      pb *= 1.0f - chronoUnit(w * c.z);
    } else if (b.blend == 3) {
      // The weight pulls an older frame towards white, which has no effect in a minimum: 0.2 at
      // weight 0.5 counts as 0.6, and at weight 0 as 1.
      lr = minf(lr, 1.0f - w * (1.0f - c.x));
      lg = minf(lg, 1.0f - w * (1.0f - c.y));
      lb = minf(lb, 1.0f - w * (1.0f - c.z));
    } else if (b.blend == 4) {
      ar += w * c.x;
      ag += w * c.y;
      ab += w * c.z;
    } else {
      sr += w * c.x;
      sg += w * c.y;
      sb += w * c.z;
      sw += w;
    }
  }
  F4 r;
  if (b.blend == 1 || b.blend == 3) {
    r = f4(lr, lg, lb, f0.w);
  } else if (b.blend == 2) {
    r = f4(chronoUnit(1.0f - pr), chronoUnit(1.0f - pg), chronoUnit(1.0f - pb), f0.w);
  } else if (b.blend == 4) {
    // Older frames are added at half their weight on top of an unweighted frame 0, and the sum may
    // go above 1.
    r = f4(f0.x + 0.5f * ar, f0.y + 0.5f * ag, f0.z + 0.5f * ab, f0.w);
  } else if (sw != 0.0f) {
    // Dividing by the total weight keeps a still scene at its own brightness however many frames
    // are averaged.
    r = f4(sr / sw, sg / sw, sb / sw, f0.w);
  } else {
    // Weights that sum to zero cannot be normalised, so the current frame stands alone.
    r = f0;
  }
  // Runs after the blend, so red stays sharp at now while green and blue keep their blended
  // values.
  if (b.colourMode == 4) r.x = f0.x;
  b.out[chronoIndex(b.width, x, y)] = r;
}

// ---------------------------------------------------------------------------------------------
// k_split: red from now, green from one gap back, blue from two.

struct SplitBlock {
  int32_t width, height;
  const uint32_t* current;
  const uint32_t* mid;
  const uint32_t* old;
  F4* out;
};
static_assert(sizeof(SplitBlock) == 40 && offsetof(SplitBlock, current) == 8 && offsetof(SplitBlock, out) == 32,
              "SplitBlock layout");

// A null mid or old frame leaves green or blue at 0 and does not fall back to now. A caller that
// wants a neutral picture without history has to pass the current frame there.
SFX_HD inline void splitItem(const SplitBlock& b, int x, int y) {
  const F4 c = chronoRead(b.current, b.width, b.height, x, y);
  const F4 m = chronoRead(b.mid, b.width, b.height, x, y);
  const F4 o = chronoRead(b.old, b.width, b.height, x, y);
  b.out[chronoIndex(b.width, x, y)] = f4(c.x, m.y, o.z, c.w);
}

// ---------------------------------------------------------------------------------------------
// k_motion: what changed between now and a delayed frame.

struct MotionBlock {
  int32_t width, height;
  const uint32_t* current;
  const uint32_t* old;
  int32_t style;  // 0 grey emboss, 1 glow over original, 2 coloured motion, 3+ motion on black
  float gain;
  // How far the unchanged picture is dimmed: 0 leaves it, 1 removes it. The emboss style does not
  // use it.
  float dark;
  // Fills bytes 36 to 40, so the pointer after it starts on an 8-byte boundary as asserted below.
  int32_t pad0;
  F4* out;
  int32_t colourMode;  // 0 original, 1 single colour, 2 heat (motion on black only)
  float colourR, colourG, colourB;
};
static_assert(sizeof(MotionBlock) == 64, "MotionBlock layout");
static_assert(offsetof(MotionBlock, style) == 24 && offsetof(MotionBlock, dark) == 32 &&
                  offsetof(MotionBlock, out) == 40 && offsetof(MotionBlock, colourMode) == 48 &&
                  offsetof(MotionBlock, colourB) == 60,
              "MotionBlock layout");

// Black, violet, red, orange, pale yellow: a linear ramp over 0..1.
SFX_HD inline F4 chronoHeat(float q) {
  const float stops[5][3] = {{0.0f, 0.0f, 0.0f},
                             {0.35f, 0.0f, 0.55f},
                             {0.95f, 0.1f, 0.1f},
                             {1.0f, 0.65f, 0.0f},
                             {1.0f, 1.0f, 0.85f}};
  const float v = (q >= 0.0f ? minf(q, 1.0f) : 0.0f) * 4.0f;
  // A full q of 1 gives v = 4. Holding the index at 3 keeps i + 1 inside the table, and t then
  // becomes 1 and lands on the last stop.
  const int i = mini((int)v, 3);
  const float t = v - (float)i;
  return f4(lerpf(stops[i][0], stops[i + 1][0], t), lerpf(stops[i][1], stops[i + 1][1], t),
            lerpf(stops[i][2], stops[i + 1][2], t), 1.0f);
}

SFX_HD inline void motionItem(const MotionBlock& b, int x, int y) {
  const F4 c = chronoRead(b.current, b.width, b.height, x, y);
  const F4 o = chronoRead(b.old, b.width, b.height, x, y);
  F4 r;
  if (b.style <= 0) {
    // The difference keeps its sign, so unchanged areas sit at mid grey: going from 0.4 to 0.6 at
    // gain 2 gives 0.7, and the reverse gives 0.3.
    r = f4(0.5f + 0.5f * b.gain * (c.x - o.x), 0.5f + 0.5f * b.gain * (c.y - o.y), 0.5f + 0.5f * b.gain * (c.z - o.z),
           c.w);
  } else if (b.style == 1) {
    const float k = 1.0f - b.dark;
    r = f4(c.x * k + fabsF(c.x - o.x) * b.gain, c.y * k + fabsF(c.y - o.y) * b.gain, c.z * k + fabsF(c.z - o.z) * b.gain,
           c.w);
  } else if (b.style == 2) {
    // The gain acts before the threshold and so makes detection more sensitive: at gain 2 a luma
    // change of 0.04 already counts as 0.08 and shows fully.
    const float m = smoothstepSafe(0.015f, 0.08f, fabsF(chronoLuma(c) - chronoLuma(o)) * b.gain);
    const float k = (1.0f - b.dark) + b.dark * m;
    r = f4(c.x * k, c.y * k, c.z * k, c.w);
  } else {
    const float dr = fabsF(c.x - o.x), dg = fabsF(c.y - o.y), db = fabsF(c.z - o.z);
    const float big = maxf(dr, maxf(dg, db));
    // The threshold here looks at the change before gain, so raising the gain brightens detected
    // motion without letting smaller changes through.
    const float s = smoothstepSafe(0.03f, 0.10f, big);
    const float q = b.gain * s * big;
    if (b.colourMode == 1) {
      r = f4(b.colourR * q, b.colourG * q, b.colourB * q, c.w);
    } else if (b.colourMode == 2) {
      const F4 h = chronoHeat(q);
      r = f4(h.x, h.y, h.z, c.w);
    } else {
      const float k = b.gain * s;
      r = f4(dr * k, dg * k, db * k, c.w);
    }
    // Brings back the current picture at up to half strength: dark at 0 adds 0.5 of it, and 0.85
    // adds 0.075.
    if (b.dark < 1.0f) {
      const float k = (1.0f - b.dark) * 0.5f;
      r.x += c.x * k;
      r.y += c.y * k;
      r.z += c.z * k;
    }
  }
  b.out[chronoIndex(b.width, x, y)] = r;
}

// ---------------------------------------------------------------------------------------------
// k_stut: the stutter's chosen frame with the live picture showing through and a jump flash.

struct StutBlock {
  int32_t width, height;
  const uint32_t* chosen;
  const uint32_t* live;
  F4* out;
  float ghost;
  float flash;
};
static_assert(sizeof(StutBlock) == 40 && offsetof(StutBlock, out) == 24 && offsetof(StutBlock, ghost) == 32,
              "StutBlock layout");

SFX_HD inline void stutItem(const StutBlock& b, int x, int y) {
  F4 s = chronoRead(b.chosen, b.width, b.height, x, y);
  if (b.ghost > 0.0f) {
    const F4 v = chronoRead(b.live, b.width, b.height, x, y);
    const float k = 0.35f * b.ghost;
    // The maximum lets the live picture brighten the chosen frame but not darken it. At full
    // ghost, 0.2 under a live 0.8 rises to 0.41, while 0.8 over a live 0.2 stays.
    s.x = maxf(s.x, s.x + (v.x - s.x) * k);
    s.y = maxf(s.y, s.y + (v.y - s.y) * k);
    s.z = maxf(s.z, s.z + (v.z - s.z) * k);
  }
  // Runs after the live picture is mixed in, so a flash of 1 covers both with white.
  if (b.flash > 0.0f) {
    s.x = s.x + (1.0f - s.x) * b.flash;
    s.y = s.y + (1.0f - s.y) * b.flash;
    s.z = s.z + (1.0f - s.z) * b.flash;
  }
  b.out[chronoIndex(b.width, x, y)] = s;
}

// ---------------------------------------------------------------------------------------------
// k_finish: the output grade, in place.

struct FinishBlock {
  int32_t width, height;
  F4* image;
  float gain;
  float contrast;
  float saturation;
  float tint;
  float tintR, tintG, tintB;
  float vignette;
  float grain;
  int32_t frame;
};
static_assert(sizeof(FinishBlock) == 56 && offsetof(FinishBlock, gain) == 16 && offsetof(FinishBlock, tintR) == 32 &&
                  offsetof(FinishBlock, frame) == 52,
              "FinishBlock layout");

// Each pixel reads and writes just itself, so working in place is independent of pixel order. The
// steps themselves are ordered: the tint relies on the luma taken after contrast, and the grain
// comes last so that the vignette does not dim it.
SFX_HD inline void finishItem(const FinishBlock& b, int x, int y) {
  F4& px = b.image[chronoIndex(b.width, x, y)];
  // Contrast turns around 0.45, which stays put: at 1.2 a value of 0.75 moves to 0.81.
  float r = (px.x * b.gain - 0.45f) * b.contrast + 0.45f;
  float g = (px.y * b.gain - 0.45f) * b.contrast + 0.45f;
  float bl = (px.z * b.gain - 0.45f) * b.contrast + 0.45f;
  // Changing saturation around this luma leaves the luma unchanged, so the same value still serves
  // the tint.
  const float l = 0.2126f * r + 0.7152f * g + 0.0722f * bl;
  r = l + (r - l) * b.saturation;
  g = l + (g - l) * b.saturation;
  bl = l + (bl - l) * b.saturation;
  if (b.tint > 0.0f) {
    r = r + (b.tintR * l * 1.6f - r) * b.tint;
    g = g + (b.tintG * l * 1.6f - g) * b.tint;
    bl = bl + (b.tintB * l * 1.6f - bl) * b.tint;
  }
  if (b.vignette > 0.0f) {
    const float nx = (float)x / (float)b.width * 2.0f - 1.0f;
    const float ny = (float)y / (float)b.height * 2.0f - 1.0f;
    // The distance is measured separately against width and height, so the falloff follows the
    // frame's proportions. At 0.5 the top left corner is scaled by 0.4 and the centre by 1.
    const float k = 1.0f - (nx * nx + ny * ny) * b.vignette * 0.6f;
    r *= k;
    g *= k;
    bl *= k;
  }
  if (b.grain > 0.0f) {
    // One value serves all three channels, so the grain is grey. The frame number is part of the
    // hash, so the pattern depends on the frame as well as the position.
    const float n = (hash3((uint32_t)x, (uint32_t)y, (uint32_t)b.frame) - 0.5f) * b.grain * 0.25f;
    r += n;
    g += n;
    bl += n;
  }
  px = f4(r, g, bl, px.w);
}

// ---------------------------------------------------------------------------------------------
// k_blocks: tiles, each showing the frame of its slot.

enum { kBlockFrames = 64 };

struct BlocksBlock {
  int32_t width, height;
  const uint32_t* frames[kBlockFrames];  // by slot; slot 0 is now
  // Needs cols * rows entries; null shows the current frame in all tiles.
  const int32_t* tileMap;                // slot of each tile, row-major
  int32_t cols, rows;
  float tileW, tileH;
  F4* out;
  float border;
  int32_t pad0;
};
static_assert(sizeof(BlocksBlock) == 560, "BlocksBlock layout");
static_assert(offsetof(BlocksBlock, tileMap) == 520 && offsetof(BlocksBlock, cols) == 528 &&
                  offsetof(BlocksBlock, tileW) == 536 && offsetof(BlocksBlock, out) == 544 &&
                  offsetof(BlocksBlock, border) == 552,
              "BlocksBlock layout");

// A tile changes the moment and not the place: the chosen frame is read at the output pixel's own
// position.
SFX_HD inline void blocksItem(const BlocksBlock& b, int x, int y) {
  const int cols = maxi(b.cols, 1), rows = maxi(b.rows, 1);
  // Tile index in float first, so a tiny tile size cannot overflow the int conversion.
  const float cf = b.tileW > 0.0f ? clampf(floorF((float)x / b.tileW), 0.0f, (float)(cols - 1)) : 0.0f;
  // Pixels beyond the last full tile belong to the last row: with six rows of 120, row 730 gives 6
  // and is held at 5. A tile size of zero puts everything in the first tile.
  const float rf = b.tileH > 0.0f ? clampf(floorF((float)y / b.tileH), 0.0f, (float)(rows - 1)) : 0.0f;
  const int col = (int)cf, row = (int)rf;
  F4 r;
  // The border runs along a tile's left and top edges only, so neighbouring tiles share one line
  // and it is not doubled.
  if (b.border > 0.0f && ((float)x - (float)col * b.tileW < b.border || (float)y - (float)row * b.tileH < b.border)) {
    r = f4(0.93f, 0.93f, 0.90f, 1.0f);
  } else {
    const int slot = b.tileMap ? b.tileMap[(size_t)row * (size_t)cols + (size_t)col] : 0;
    // A slot outside the table becomes null and reads as transparent black.
    r = chronoRead(slot >= 0 && slot < kBlockFrames ? b.frames[slot] : nullptr, b.width, b.height, x, y);
  }
  b.out[chronoIndex(b.width, x, y)] = r;
}

// ---------------------------------------------------------------------------------------------
// k_strip: strip scan: every `speed` pixels of output step one frame back; within a band the slit
// of that frame is stretched across it.

enum { kStripFrames = 256 };

struct StripBlock {
  int32_t width, height;
  const uint32_t* frames[kStripFrames];  // [k] lies k frames back
  int32_t count;
  int32_t dir;  // 0 newest on right, 1 newest on left, 2 newest at bottom, 3 newest at top
  float speed;
  float slitPos;
  float slitWidth;
  int32_t pad0;
  F4* out;
};
static_assert(sizeof(StripBlock) == 2088, "StripBlock layout");
static_assert(offsetof(StripBlock, count) == 2056 && offsetof(StripBlock, speed) == 2064 &&
                  offsetof(StripBlock, slitWidth) == 2072 && offsetof(StripBlock, out) == 2080,
              "StripBlock layout");

// The distance from the newest edge, in steps of speed pixels, picks the frame. The remainder
// picks the place inside the slit, and the other coordinate passes through unchanged.
SFX_HD inline void stripItem(const StripBlock& b, int x, int y) {
  const int count = clampi(b.count, 1, kStripFrames);
  const bool horizontal = b.dir <= 1;
  const bool newestFirst = b.dir == 1 || b.dir == 3;  // newest at the left or at the top
  const float speed = maxf(b.speed, 0.25f);
  float q;
  // With the newest on the right, width 1920 and speed 12, column 1895 lies 24 pixels from the
  // edge and shows the frame two back.
  if (horizontal) q = (newestFirst ? (float)x : (float)(b.width - 1 - x)) / speed;
  else q = (newestFirst ? (float)y : (float)(b.height - 1 - y)) / speed;
  const float fq = floorF(q);
  // Clamped in float before the conversion. Once the frames run out the oldest one repeats: 100
  // frames at speed 12 cover 1200 pixels.
  const int k = (int)clampf(fq, 0.0f, (float)(count - 1));
  const float within = q - fq;
  // Where the newest edge is at the right or bottom, the remainder shrinks as x or y grows.
  // Flipping it keeps the slit's content from being mirrored.
  const float along = newestFirst ? within : 1.0f - within;
  // The slit is centred on slitPos, in source pixels: position 960 and width 6 run from 957 to
  // 963.
  const float pos = b.slitPos - b.slitWidth * 0.5f + along * b.slitWidth;
  b.out[chronoIndex(b.width, x, y)] = chronoLinear(b.frames[k], b.width, b.height, pos, horizontal ? y : x, horizontal);
}

// ---------------------------------------------------------------------------------------------
// k_contact: a grid of whole frames shrunk into cells with gutters.

enum { kContactFrames = 64 };

struct ContactBlock {
  int32_t width, height;
  const uint32_t* frames[kContactFrames];  // one per cell, row-major from the top left
  int32_t cols, rows;
  float gap;
  float cellW, cellH;
  int32_t pad0;
  F4* out;
};
static_assert(sizeof(ContactBlock) == 552, "ContactBlock layout");
static_assert(offsetof(ContactBlock, cols) == 520 && offsetof(ContactBlock, gap) == 528 &&
                  offsetof(ContactBlock, cellH) == 536 && offsetof(ContactBlock, out) == 544,
              "ContactBlock layout");

// The dark starting colour remains wherever no frame is drawn: gutters, cells without a frame and
// the area outside the grid.
SFX_HD inline void contactItem(const ContactBlock& b, int x, int y) {
  F4 r = f4(0.03f, 0.03f, 0.03f, 1.0f);
  const float fx = (float)x, fy = (float)y;
  const float pitchX = b.gap + b.cellW, pitchY = b.gap + b.cellH;
  // Rejects the leading gutters and makes sure that the divisions by pitch and cell size below are
  // valid.
  if (fx >= b.gap && fy >= b.gap && b.cellW > 0.0f && b.cellH > 0.0f && pitchX > 0.0f && pitchY > 0.0f) {
    const float rowF = floorF((fy - b.gap) / pitchY), colF = floorF((fx - b.gap) / pitchX);
    // Compared in float before the int conversion, so no cell count can overflow it.
    if (colF < (float)b.cols && rowF < (float)b.rows) {
      const int row = (int)rowF, col = (int)colF;
      // With a gap of 12 and cells 465 wide the pitch is 477, so column 500 falls in cell 1 at
      // offset 11. An offset of 465 or more is the gutter after that cell.
      const float lx = fx - b.gap - (float)col * pitchX, ly = fy - b.gap - (float)row * pitchY;
      const int cell = row * b.cols + col;
      if (lx >= 0.0f && lx < b.cellW && ly >= 0.0f && ly < b.cellH && cell >= 0 && cell < kContactFrames &&
          b.frames[cell]) {
        // Scales the offset in the cell to the whole source frame: 11 of 465 in a 1920 wide frame
        // samples near 45.4.
        r = bilinearPacked(b.frames[cell], b.width, b.height, lx / b.cellW * (float)b.width,
                           ly / b.cellH * (float)b.height);
      }
    }
  }
  b.out[chronoIndex(b.width, x, y)] = r;
}

}  // namespace sfx
