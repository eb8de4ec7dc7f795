// Shared pieces of the TAPE kernel tests.
#pragma once

#include "engine/pixel.h"
#include "looks/tape/tape_kernels.h"

namespace taperig {

// A neutral sensor block reading a packed srcW x srcH source into a w x h working target: no gain,
// no clip below 1, no noise, full saturation, the whole source width active.
inline void neutralSense(sfx::FsenseBlock& b, const uint32_t* src, int srcW, int srcH, int w, int h,
                         sfx::F4* dst) {
  b.width = w;
  b.height = h;
  b.src = src;
  b.srcW = srcW;
  b.srcH = srcH;
  b.noiseGain = 1.0f;
  b.redGain = 1.0f;
  b.blueGain = 1.0f;
  b.saturation = 1.0f;
  b.knee = 1.0f;
  b.dst = dst;
  b.activeW = static_cast<float>(srcW);
  b.exposureGain = 1.0f;
}

}  // namespace taperig
