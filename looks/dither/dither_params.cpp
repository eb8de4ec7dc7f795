/*
 * Each reader wraps the caller's values and the shared description in a temporary ParamReader, so
 * an index must be a ParamIndex position in that description.
 */
#include "looks/dither/dither_params.h"

#include "engine/param_read.h"
#include "looks/dither/dither_look.h"

namespace sfx::dither {

double readValue(const Params& params, int i) { return ParamReader(ditherLook(), params).value(i); }
int readInt(const Params& params, int i) { return ParamReader(ditherLook(), params).rounded(i); }
float readFloat(const Params& params, int i) { return ParamReader(ditherLook(), params).f(i); }
bool readFlag(const Params& params, int i) { return ParamReader(ditherLook(), params).flag(i); }

}  // namespace sfx::dither
