// Reading DITHER's parameter values: whole values rounded, numbers that are missing or not
// finite replaced by their defaults.
#pragma once
#include "engine/ctx.h"

namespace sfx::dither {

// The value at index i, or the parameter's default when it is missing or not finite.
double readValue(const Params& params, int i);
// A choice or integer value rounded to the nearest integer (within +-1e9). It is not held to the
// declared range: every reader gives a value past it the look's own meaning (a palette index
// outside the list takes the clip's colours, a screen or pattern index outside it none, ...).
int readInt(const Params& params, int i);
float readFloat(const Params& params, int i);
// A flag is on above 0.5.
bool readFlag(const Params& params, int i);

}  // namespace sfx::dither
