// Reading DITHER's parameter values: whole values rounded and held to their declared range,
// numbers that are missing or not finite replaced by their defaults.
#pragma once
#include "engine/ctx.h"

namespace sfx::dither {

// The value at index i, or the parameter's default when it is missing or not finite.
double readValue(const Params& params, int i);
// A choice or integer value rounded to the nearest integer and clamped to its declared range.
int readInt(const Params& params, int i);
float readFloat(const Params& params, int i);
// A flag is on above 0.5.
bool readFlag(const Params& params, int i);

}  // namespace sfx::dither
