#include "looks/dither/dither_params.h"

#include <algorithm>
#include <cmath>

#include "looks/dither/dither_look.h"

namespace sfx::dither {

double readValue(const Params& params, int i) {
  const std::vector<ParamDef>& defs = ditherLook().params;
  const double fallback = i >= 0 && i < static_cast<int>(defs.size()) ? defs[static_cast<size_t>(i)].defaultValue : 0.0;
  if (i < 0 || i >= static_cast<int>(params.values.size())) return fallback;
  const double v = params.values[static_cast<size_t>(i)];
  return std::isfinite(v) ? v : fallback;
}

int readInt(const Params& params, int i) {
  const std::vector<ParamDef>& defs = ditherLook().params;
  double v = std::round(readValue(params, i));
  if (i >= 0 && i < static_cast<int>(defs.size())) {
    const ParamDef& d = defs[static_cast<size_t>(i)];
    if (d.kind != ParamKind::Number) v = std::clamp(v, d.minValue, d.maxValue);
  }
  v = std::clamp(v, -1.0e9, 1.0e9);
  return static_cast<int>(v);
}

float readFloat(const Params& params, int i) { return static_cast<float>(readValue(params, i)); }

bool readFlag(const Params& params, int i) { return readValue(params, i) > 0.5; }

}  // namespace sfx::dither
