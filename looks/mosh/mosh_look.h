// MOSH: datamosh without re-encoding, an older picture pushed along the clip's own motion.
#pragma once
#include <stdint.h>

#include "engine/look.h"

namespace sfx {

struct Params;

namespace melt {
// Positions of MOSH's parameters in its description and in `Params::values`.
enum Param : int32_t {
  Intensity = 0,
  MotionStrength,
  BlockSize,
  SearchRange,
  Coherence,
  Blocky,
  Drift,
  DriftSize,
  DriftLean,
  Memory,
  Returns,
  Heal,
  Shards,
  Drip,
  DripWidth,
  Holes,
  HoleGrowth,
  HoleFill,
  BitErrors,
  ColErrors,
  Where,
  ZoneThreshold,
  ZoneSoftness,
  ZoneInvert,
  Blend,
  Mirror,
  ColourSplit,
  SplitDir,
  Posterize,
  Mix,
  Count
};
}  // namespace melt

// Builds the MOSH description.
Look makeMelt();
// The MOSH description, built once on first use.
const Look& meltLook();

// The number of earlier frames one MOSH render reads: "memory" rounded, at least 1. A missing
// or non-finite value counts as the default.
int meltFramesNeeded(const Params& params);

}  // namespace sfx
