// How a look's render reads its parameter values: a value that is missing or not finite as a
// float is the parameter's default; whole values are rounded half away from zero and held to
// their range.
#pragma once
#include <cfloat>
#include <cmath>

#include "engine/ctx.h"
#include "engine/look.h"

namespace sfx {

// A parameter number the looks can use: finite, and finite still when narrowed to a float (the
// kernels work in floats; a host may store a double such as -1e300). False for NaN.
inline bool finiteAsFloat(double v) { return std::fabs(v) <= static_cast<double>(FLT_MAX); }

class ParamReader {
 public:
  ParamReader(const Look& look, const Params& params) : defs_(look.params), params_(params) {}

  // The value at i, or the parameter's default when it is missing or not finite as a float.
  double value(int i) const;
  // The value held to the parameter's declared range.
  double bounded(int i) const;
  // Choices, integers and flags rounded and held to their range; numbers rounded. Within +-1e9.
  int whole(int i) const;
  // Rounded half away from zero but not held to the declared range (only within +-1e9): for
  // values whose meaning past the range is the look's own rule ("any other value ...").
  int rounded(int i) const;
  float f(int i) const { return static_cast<float>(value(i)); }
  // A flag is on above 0.5.
  bool flag(int i) const { return value(i) > 0.5; }

 private:
  const ParamDef* def(int i) const;
  const std::vector<ParamDef>& defs_;
  const Params& params_;
};

}  // namespace sfx
