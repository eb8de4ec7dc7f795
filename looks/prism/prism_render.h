// The PRISM render: the holding motion of this instant, one spectral trace of every pixel through
// the glass (k_shard), the glow blurred in two box passes, and the finish (k_shardfin) that adds
// the glow and encodes back into the footage's colour space. Nothing is kept between renders.
#pragma once
#include <cstdint>

#include "engine/ctx.h"
#include "looks/prism/prism_kernels.h"

namespace sfx {

// The glass held in front of the lens at one instant.
struct Motion4 {
  double x = 0.0;  // shift across, frame heights
  double y = 0.0;  // shift down, frame heights
  double z = 0.0;  // turn, degrees
  double w = 0.0;  // bend change, relative
};

// Adds a smooth three-octave wobble at `rate` to x, y (times shiftAmp) and z (times turnAmp).
void holdingNoise(Motion4& motion, const double& seconds, const double& speed, const int32_t& seed, double rate,
                  double shiftAmp, double turnAmp);

// The motion of holding style `style` (outside 0..12: none) at `seconds`; `take` is the rounded
// "Variation", `bpm` the beat. Not yet scaled by the holding amount.
Motion4 holdingMotion(int style, double seconds, double speed, int take, double bpm);

// Refractive index n_d and Abbe number V_d of a "Material" choice (held to the table).
struct GlassMaterial {
  float indexD, abbe;
};
GlassMaterial glassMaterial(int index);

// The trace block for these parameters at this size and time, frame and buffer pointers left
// null; `glowOn` and `finish` receive what the finish needs (pointers left null too).
ShardBlock shardPlan(const Params& params, int width, int height, double time, double fps, ShardFinBlock* finish,
                     bool* glowOn);

void renderShard(Ctx& ctx, const Params& params);

}  // namespace sfx
