// The shape of a transition: how much of clip B the source holds (the source weight), how
// strongly the look shows (the effect envelope), how far the look's main control is pushed at
// the peak, and which road a render takes.
#pragma once
#include <string>

#include "engine/ctx.h"
#include "engine/look.h"

namespace tavelund {

// Look indices of the two bundles: 0 DITHER .. 8 PRISM (6, HANDHELD, has no transition).
constexpr int kLookNames = 9;
extern const char* const lookLowerNames[kLookNames];
extern const char* const lookUpperNames[kLookNames];

struct SourceWeight {
  float p = 0.0f;  // the position, held to [0, 1]
  float u = 0.0f;  // 0 clip A alone, 1 clip B alone
};

// From the host's "Transition", the switch point c and the dissolve width d.
SourceWeight sourceWeight(double transition, float c, float d);

// Effect envelope in [0, 1] at position p; ease 0 Smooth, 1 Linear, 2 Sharp peak.
float effectEnvelope(float p, float c, double hold, int ease, double mix);

// The pushed control of a look (none for looks without one).
struct PeakPush {
  const char* key = nullptr;
  double lo = 0.0, hi = 0.0;
  bool multiply = false, fromCurrent = false;
};
PeakPush peakPushOf(int lookIndex);

// Moves the look's pushed control in this render's values by env and peak.
void applyPeakPush(int lookIndex, const sfx::Look& look, sfx::Params& params, float env, double peak);

// How much of the look's result the picture keeps per unit of envelope.
double lookMixGain(int lookIndex);

// k = min(1, env x gain).
float effectMix(int lookIndex, float env);

enum class TransitionPath {
  NoEffect,    // the blended source alone; the look is not run
  SingleClip,  // the look on one clip, mixed with that clip at export by k
  Blend,       // the look on the blend, mixed back towards the blend by k before export
};
TransitionPath transitionPath(float k, float u);

}  // namespace tavelund
