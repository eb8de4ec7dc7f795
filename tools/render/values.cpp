/*
 * Turns option text into typed parameter values and builds the messages shown when it does not
 * fit. parseParamValue picks a branch by the parameter's type, and the strict number parsers and
 * matchChoice report failure by return value. badValue then turns that failure into a usage error
 * naming the parameter and what it accepts. Nothing is kept between calls.
 */
#include "tools/render/values.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/render/cli_error.h"

namespace sfx::cli {

std::string lowerCase(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // plain char can give for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string formatNumber(double v) {
  char buf[64];
  // Six significant digits, so 0.25 prints as 0.25 but 1234567 as 1.23457e+06.
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

namespace {

// strtod skips leading spaces and stops at the first bad character, so the space test and the end
// test make the whole string count: "5px" fails. errno is cleared first because success leaves it
// untouched, and isfinite drops "inf" and "nan", which strtod accepts.
bool parseDouble(const std::string& s, double& out) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return errno == 0 && end == s.c_str() + s.size() && std::isfinite(out);
}

bool parseWhole(const std::string& s, long long& out) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  errno = 0;
  char* end = nullptr;
  // Base 10 is fixed, so "010" is 10 and "0x10" fails; overflow sets errno.
  out = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && end == s.c_str() + s.size();
}

std::string choiceList(const std::vector<std::string>& choices) {
  std::string s;
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(i);
    s += " \"";
    s += choices[i];
    s += '"';
  }
  return s;
}

[[noreturn]] void badValue(const ParamInfo& p, const std::string& text, const std::string& accepts) {
  usageError("bad value \"" + text + "\" for parameter " + p.name + ": " + accepts);
}

}  // namespace

int matchChoice(const std::vector<std::string>& choices, const std::string& text) {
  // Exact labels win over indexes: with choices "10" and "20", the text "20" gives 1.
  const std::string t = lowerCase(text);
  for (size_t i = 0; i < choices.size(); ++i)
    if (lowerCase(choices[i]) == t) return static_cast<int>(i);
  long long index = 0;
  if (parseWhole(text, index)) return index >= 0 && index < static_cast<long long>(choices.size()) ? static_cast<int>(index) : -1;
  int found = -1;
  // Empty text would begin every label, so it skips the prefix search.
  if (!t.empty()) {
    for (size_t i = 0; i < choices.size(); ++i) {
      if (lowerCase(choices[i]).compare(0, t.size(), t) == 0) {
        if (found >= 0) return -2;
        found = static_cast<int>(i);
      }
    }
  }
  return found;
}

ParamValue parseParamValue(const ParamInfo& p, const std::string& text) {
  ParamValue v;
  switch (p.type) {
    case ParamType::Number: {
      if (!parseDouble(text, v.number)) badValue(p, text, "expects a number");
      if (p.hasRange && (v.number < p.minValue || v.number > p.maxValue))
        badValue(p, text, "outside its range " + formatNumber(p.minValue) + " to " + formatNumber(p.maxValue));
      return v;
    }
    case ParamType::Integer: {
      long long n = 0;
      if (!parseWhole(text, n)) badValue(p, text, "expects a whole number");
      if (p.hasRange && (static_cast<double>(n) < p.minValue || static_cast<double>(n) > p.maxValue))
        badValue(p, text, "outside its range " + formatNumber(p.minValue) + " to " + formatNumber(p.maxValue));
      v.number = static_cast<double>(n);
      return v;
    }
    case ParamType::Flag: {
      const std::string t = lowerCase(text);
      if (t == "1" || t == "on" || t == "true" || t == "yes") v.number = 1;
      else if (t == "0" || t == "off" || t == "false" || t == "no") v.number = 0;
      else badValue(p, text, "expects on or off (also true/false, yes/no, 1/0)");
      return v;
    }
    case ParamType::Choice: {
      const int i = matchChoice(p.choices, text);
      // Test -2 before the general negative case, or an ambiguous start would get the plain
      // message.
      if (i == -2) badValue(p, text, "begins more than one choice; choices are " + choiceList(p.choices));
      if (i < 0) badValue(p, text, "choices are " + choiceList(p.choices));
      v.number = i;
      return v;
    }
    case ParamType::Text:
      v.text = text;
      return v;
    default:
      usageError("parameter " + p.name + " takes no value");
  }
}

}  // namespace sfx::cli
