// The built-in moving test clip, made in code: used when no input is given, so every look can be
// seen with no file at hand. Sky gradient, sun, ground grid, colour bars, a grey ramp, a bouncing
// ball, a turning bar and a sliding square; every frame differs from the one before it.
#pragma once
#include "tools/render/image.h"

namespace sfx::cli {

// Frame `frame` of the clip at `rate` frames per second (the motion follows time, not frame count).
Image testClipFrame(int frame, int width, int height, double rate);

}  // namespace sfx::cli
