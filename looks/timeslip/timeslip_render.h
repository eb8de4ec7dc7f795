// TIMESLIP's render: chooses per pixel, tile, strip or cell which moment of the clip shows,
// runs one of the look's kernels over the frame and then the output grade.
#pragma once
#include "engine/hd.h"

namespace sfx {

struct Ctx;
struct Params;

// Writes the TIMESLIP picture of ctx.time into ctx.output. Keeps nothing between renders.
void renderChrono(Ctx& ctx, const Params& params);

namespace chrono {
// The colour of hue h (wrapped into 0..1), saturation s and value v; alpha 1.
F4 hsvToRgb(float h, float s, float v);
}  // namespace chrono

}  // namespace sfx
