// The PRISM look: glass in front of the lens, traced at several wavelengths.
#pragma once
#include "engine/look.h"

namespace sfx {

// Parameter positions read by index outside the render.
inline constexpr int kShardQuality = 1;
inline constexpr int kShardOffSource = 20;
inline constexpr int kShardEarlierBy = 21;
inline constexpr int kShardParamCount = 29;

// The process-wide description, built on first use.
const Look& shardLook();
// Builds a fresh description.
Look makeShard();

// How many frames before the render time the look reads: "Frames Back" (at least 1) when the
// outside of the frame comes from an earlier frame, else 0.
int shardFramesNeeded(const Params& params);

}  // namespace sfx
