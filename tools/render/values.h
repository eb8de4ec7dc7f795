// Turning the user's text into parameter values, with errors that say what would have been valid.
#pragma once
#include <string>

#include "tools/render/plugin_info.h"

namespace sfx::cli {

struct ParamValue {
  double number = 0.0;  // Number; Integer, Flag (0/1) and Choice (index) as whole numbers
  std::string text;     // Text
};

// Parses `text` for `param`. Numbers must be finite and inside the parameter's range; flags take
// on/off, true/false, yes/no, 1/0; choices take a label (any case), a unique start of one, or an
// index. Throws a usage error naming the parameter and what it accepts.
ParamValue parseParamValue(const ParamInfo& param, const std::string& text);

// Index of `text` among `choices`: exact label (any case), else the one label it begins, else a
// whole number in range. -1 when nothing matches; -2 when it begins several labels.
int matchChoice(const std::vector<std::string>& choices, const std::string& text);

// Text of a value for --describe and messages.
std::string formatNumber(double v);

std::string lowerCase(std::string s);

}  // namespace sfx::cli
