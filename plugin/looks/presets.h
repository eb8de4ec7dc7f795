// Values a preset writes, the defaults of a look's parameters and the processing scale.
#pragma once
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "engine/look.h"

namespace tavelund {

// One host parameter write of a preset, for look parameter `index`.
struct PresetWrite {
  int index = 0;
  sfx::ParamKind kind = sfx::ParamKind::Number;
  double number = 0.0;  // Number
  int integer = 0;      // Integer, Choice
  bool flag = false;    // Flag
  std::string text;     // Text
};

// The writes of menu entry v of the "look" menu: none for "Custom" (v <= 0); every parameter
// otherwise, the preset's values over the defaults (the defaults alone for an entry past the list).
std::vector<PresetWrite> presetWrites(const sfx::Look& look, int v);

// The host script name of a look parameter. A look's own "quality" is kept apart from the front
// end's processing-resolution choice of that name.
std::string hostParamName(const sfx::ParamDef& def);

// Rounds to the nearest integer, halves away from zero, within the int range.
int roundHalfAway(double v);
// Truncates towards zero within the int range; NaN gives 0.
int truncToInt(double v);

// Every parameter's default value and text, in the look's order.
sfx::Params defaultParams(const sfx::Look& look);
// Gives every value that is not a finite number in float range its parameter's default.
void finiteOrDefault(const sfx::Look& look, sfx::Params& params);

// Processing scale of one render: factor f and processing size pw by ph for a W by H source.
struct Scale {
  int f = 1, pw = 1, ph = 1;
};
Scale processingScale(int qualityIndex, int W, int H);

}  // namespace tavelund
