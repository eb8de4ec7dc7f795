/*
 * Turns a look's parameter list into the values the rest of the front end works with. A Params set
 * starts as the look's defaults, and a preset is laid over such a set before it is flattened into
 * one write per parameter. Index i means the same parameter in the look, the values, the texts and
 * the writes. The number helpers bring doubles into int range, and the scale helper picks the
 * reduced processing size. Nothing here keeps state between calls.
 */
#include "plugin/looks/presets.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/param_read.h"

namespace tavelund {

std::string hostParamName(const sfx::ParamDef& def) { return def.key == "quality" ? "lookQuality" : def.key; }

// The range tests come before lround because its result is narrowed to int. NaN gives 0, 2.5 gives
// 3 and -2.5 gives -3.
int roundHalfAway(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(std::lround(v));
}

int truncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

sfx::Params defaultParams(const sfx::Look& look) {
  sfx::Params p;
  p.values.reserve(look.params.size());
  p.texts.reserve(look.params.size());
  for (const sfx::ParamDef& d : look.params) {
    p.values.push_back(d.defaultValue);
    p.texts.push_back(d.defaultText);
  }
  return p;
}

// The loop stops at the shorter of the two lists, so a short value list is not read past its end.
void finiteOrDefault(const sfx::Look& look, sfx::Params& params) {
  for (size_t i = 0; i < look.params.size() && i < params.values.size(); ++i)
    if (!sfx::finiteAsFloat(params.values[i])) params.values[i] = look.params[i].defaultValue;
}

std::vector<PresetWrite> presetWrites(const sfx::Look& look, int v) {
  std::vector<PresetWrite> out;
  if (v <= 0) return out;
  sfx::Params p = defaultParams(look);
  const size_t n = look.params.size();
  // Entry 0 is "Custom", so entry 3 reads presets[2]. Preset items whose index lies outside the
  // look's parameters are skipped.
  if (static_cast<size_t>(v - 1) < look.presets.size()) {
    const sfx::Preset& preset = look.presets[static_cast<size_t>(v - 1)];
    for (const sfx::PresetValue& pv : preset.values)
      if (pv.index >= 0 && static_cast<size_t>(pv.index) < n) p.values[static_cast<size_t>(pv.index)] = pv.value;
    for (const sfx::PresetText& pt : preset.texts)
      if (pt.index >= 0 && static_cast<size_t>(pt.index) < n) p.texts[static_cast<size_t>(pt.index)] = pt.text;
  }
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    PresetWrite w;
    w.index = static_cast<int>(i);
    w.kind = look.params[i].kind;
    w.number = p.values[i];
    // Number, integer and flag are filled whatever the kind, and w.kind tells the reader which one
    // applies. A value of 0.5 gives integer 1 but flag false.
    w.integer = roundHalfAway(p.values[i]);
    w.flag = p.values[i] > 0.5;
    w.text = p.texts[i];
    out.push_back(std::move(w));
  }
  return out;
}

// Indices 0 and 1 both mean full size. The factor is halved until the result is at least 64 by 36
// or the factor reaches 1: a 400 by 200 source at index 4 starts at 8 (50 by 25) and settles at 4
// (100 by 50).
Scale processingScale(int qualityIndex, int W, int H) {
  static const int kFactors[5] = {0, 1, 2, 4, 8};
  const int idx = std::clamp(qualityIndex, 0, 4);
  int f = idx == 0 ? 1 : kFactors[idx];
  while (f > 1 && (W / f < 64 || H / f < 36)) f /= 2;
  Scale s;
  s.f = f;
  s.pw = std::max(1, f > 1 ? W / f : W);
  s.ph = std::max(1, f > 1 ? H / f : H);
  return s;
}

}  // namespace tavelund
