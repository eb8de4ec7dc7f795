/*
 * Turns a transition's position and controls into the numbers a render acts on. The source weight
 * yields the held position, which the effect envelope shapes around the same switch point; the
 * envelope then pushes the look's main control and, times a gain, becomes the mix k. Together k
 * and the weight u choose the path. No state is kept between calls, so neighbouring times can be
 * evaluated in any order.
 */
#include "plugin/transitions/envelope.h"

#include <algorithm>

namespace tavelund {

const char* const lookLowerNames[kLookNames] = {"dither", "timeslip", "mosh", "type", "tape",
                                                "vision", "handheld", "lidar", "prism"};
const char* const lookUpperNames[kLookNames] = {"DITHER", "TIMESLIP", "MOSH", "TYPE", "TAPE",
                                                "VISION", "HANDHELD", "LIDAR", "PRISM"};

namespace {
// Kept off both ends so that effectEnvelope can divide by s and 1 - s; NaN gives 0.95.
float switchPoint(float c) { return c < 0.05f ? 0.05f : std::min(0.95f, c); }
}  // namespace

SourceWeight sourceWeight(double transition, float c, float d) {
  SourceWeight w;
  float p = static_cast<float>(std::min(transition, 1.0));
  if (!(p > 0.0f)) p = 0.0f;  // also a NaN position
  w.p = p;
  const float s = switchPoint(c);
  const float D = std::min(1.0f, d);
  // A width that is tiny, negative or NaN makes a hard cut, with clip B from p = s on.
  if (d < 0.0f || D < 0.001f || !(d == d)) {
    w.u = p >= s ? 1.0f : 0.0f;
    return w;
  }
  // With s 0.5 and D 0.4 the ramp runs from 0.3 to 0.7; p 0.4 gives x 0.25 and u 0.15625.
  float x = (p - (s - 0.5f * D)) / D;
  if (x < 0.0f) {
    w.u = 0.0f;
  } else {
    x = std::min(x, 1.0f);
    w.u = x * x * (3.0f - 2.0f * x);
  }
  return w;
}

float effectEnvelope(float p, float c, double hold, int ease, double mix) {
  const float s = switchPoint(c);
  const float a = p < s ? p / s : (1.0f - p) / (1.0f - s);
  float m = 1.0f;  // a negative (or NaN) hold: no plateau
  if (hold >= 0.0) {
    // With hold 0.5 and s 0.5 the plateau runs from p 0.25 to 0.75; p 0.1 gives a 0.2, e 0.4 and,
    // with Smooth, 0.352.
    m = 1.0f - std::min(0.95f, static_cast<float>(hold));
    if (!(m > 0.02f)) m = 0.02f;
  }
  const float e = std::min(1.0f, a / m);
  float shaped;
  if (ease == 1)
    shaped = e;
  else if (ease == 2)
    shaped = e * e * e;
  else
    shaped = e * e * (3.0f - 2.0f * e);
  float env = static_cast<float>(mix) * shaped;
  if (!(env > 0.0f)) env = 0.0f;  // NaN too
  return std::min(env, 1.0f);
}

PeakPush peakPushOf(int lookIndex) {
  switch (lookIndex) {
    case 0: return {"pixelSize", 1.0, 32.0, true, false};
    case 2: return {"motionStrength", 0.0, 3.0, true, true};
    case 3: return {"charSize", 6.0, 80.0, true, false};
    case 7: return {"reveal", 0.0, 1.0, false, false};
    default: return {};
  }
}

void applyPeakPush(int lookIndex, const sfx::Look& look, sfx::Params& params, float env, double peak) {
  const PeakPush row = peakPushOf(lookIndex);
  if (!row.key) return;
  const double e = env;
  const double pk = static_cast<float>(peak);
  for (size_t i = 0; i < look.params.size() && i < params.values.size(); ++i) {
    const sfx::ParamDef& def = look.params[i];
    if (def.key != row.key) continue;
    const double cur = params.values[i];
    // A pixelSize of 4 at peak 2 aims for 8; from base 1, env 0.5 gives 4.5. reveal is not
    // multiplied and rises from 0 to its current value.
    const double target = row.multiply ? std::min(std::max(0.000001, cur) * pk, row.hi) : cur;
    const double base = row.fromCurrent ? cur : row.lo;
    double v = base + (target - base) * e;
    v = std::min(v, def.maxValue);
    v = std::max(v, def.minValue);
    params.values[i] = v;
  }
}

double lookMixGain(int lookIndex) {
  switch (lookIndex) {
    case 0: return 2.5;
    case 3: return 2.0;
    case 7: return 2.0;
    default: return 1.0;
  }
}

float effectMix(int lookIndex, float env) {
  return std::min(1.0f, static_cast<float>(static_cast<double>(env) * lookMixGain(lookIndex)));
}

TransitionPath transitionPath(float k, float u) {
  // Mid-dissolve the Blend path is taken whatever k is, so the look runs even at k 0.
  const bool oneClip = u <= 0.0f || u >= 1.0f;
  if (k <= 0.0001f && oneClip) return TransitionPath::NoEffect;
  return oneClip ? TransitionPath::SingleClip : TransitionPath::Blend;
}

}  // namespace tavelund
