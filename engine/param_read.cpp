/*
 * Reads parameter values by index, substituting the definition's default when one is absent or
 * fails finiteAsFloat; the bounded and integer readers all start from that result.
 */
#include "engine/param_read.h"

#include <algorithm>
#include <cmath>

namespace sfx {

const ParamDef* ParamReader::def(int i) const {
  return i >= 0 && i < static_cast<int>(defs_.size()) ? &defs_[static_cast<size_t>(i)] : nullptr;
}

double ParamReader::value(int i) const {
  const ParamDef* d = def(i);
  const double fallback = d ? d->defaultValue : 0.0;
  if (i < 0 || i >= static_cast<int>(params_.values.size())) return fallback;
  const double v = params_.values[static_cast<size_t>(i)];
  return finiteAsFloat(v) ? v : fallback;
}

double ParamReader::bounded(int i) const {
  const ParamDef* d = def(i);
  const double v = value(i);
  return d ? std::clamp(v, d->minValue, d->maxValue) : v;
}

// A Number skips its own range here; the last clamp, to 1e9 either way, keeps the cast within int.
int ParamReader::whole(int i) const {
  double v = std::round(value(i));
  const ParamDef* d = def(i);
  if (d && d->kind != ParamKind::Number) v = std::clamp(v, d->minValue, d->maxValue);
  return static_cast<int>(std::clamp(v, -1.0e9, 1.0e9));
}

// Unlike whole(), ignores the definition's range for every kind.
int ParamReader::rounded(int i) const { return static_cast<int>(std::clamp(std::round(value(i)), -1.0e9, 1.0e9)); }

}  // namespace sfx
