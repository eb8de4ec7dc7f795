/*
 * Checks parseParamValue with one table of accepted texts and one of refused texts, covering
 * numbers, integers, flags and choices, plus a separate check for free text. Small builders supply
 * the ParamInfo that each row is parsed against. A refusal must arrive as a CliError with the
 * usage exit code and a message that names the parameter and says what is accepted.
 */
#include "tools/render/values.h"

#include <gtest/gtest.h>

#include "tools/render/cli_error.h"

using namespace sfx::cli;

namespace {

ParamInfo number(double lo, double hi) {
  ParamInfo p;
  p.name = "amount";
  p.type = ParamType::Number;
  p.minValue = lo;
  p.maxValue = hi;
  p.hasRange = true;
  return p;
}

// Starts from number(), so the bounds and hasRange are filled in the same way; only the name and
// type differ.
ParamInfo integer(int lo, int hi) {
  ParamInfo p = number(lo, hi);
  p.name = "cells";
  p.type = ParamType::Integer;
  return p;
}

ParamInfo flag() {
  ParamInfo p;
  p.name = "invert";
  p.type = ParamType::Flag;
  return p;
}

// The entries overlap: "Custom" is also the beginning of "Custom two-tone", which comes before it,
// and three entries begin with C. The exact, prefix and ambiguous matches in the tables depend on
// this order.
ParamInfo choice() {
  ParamInfo p;
  p.name = "palette";
  p.type = ParamType::Choice;
  p.choices = {"Game Boy", "CGA", "Custom two-tone", "Custom"};
  return p;
}

}  // namespace

TEST(ParamValues, Accepted) {
  struct Case {
    ParamInfo param;
    const char* text;
    double value;
  } cases[] = {
      {number(0, 1), "0.25", 0.25},     {number(0, 1), "1", 1.0},         {number(-2, 2), "-2", -2.0},
      {number(0, 10), "1e1", 10.0},     {integer(1, 64), "64", 64},       {integer(-5, 5), "-5", -5},
      {flag(), "on", 1},                {flag(), "OFF", 0},               {flag(), "true", 1},
      {flag(), "0", 0},                 {flag(), "yes", 1},               {choice(), "cga", 1},
      {choice(), "Game Boy", 0},        {choice(), "2", 2},               {choice(), "custom", 3},
      {choice(), "custom t", 2},        {choice(), "game", 0},
  };
  // Words match in either case, and a choice may be given by index, name or unique beginning.
  // "custom" gives 3 because a full name beats the prefix match at 2, while "custom t" fits only
  // 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param.name + "=" + c.text);
    EXPECT_EQ(parseParamValue(c.param, c.text).number, c.value);
  }
  ParamInfo text;
  text.name = "words";
  text.type = ParamType::Text;
  // Text parameters come back in the text field, with case and spaces unchanged.
  EXPECT_EQ(parseParamValue(text, "HELLO world").text, "HELLO world");
}

TEST(ParamValues, RefusedWithWhatIsAccepted) {
  struct Case {
    ParamInfo param;
    const char* text;
    const char* says;
  } cases[] = {
      {number(0, 1), "abc", "expects a number"},
      {number(0, 1), "1.5", "outside its range 0 to 1"},
      {number(0, 1), "nan", "expects a number"},
      {number(0, 1), "inf", "expects a number"},
      {number(0, 1), "", "expects a number"},
      {number(0, 1), "0.5x", "expects a number"},
      {integer(1, 64), "2.5", "expects a whole number"},
      {integer(1, 64), "65", "outside its range 1 to 64"},
      {flag(), "maybe", "expects on or off"},
      {choice(), "EGA", "choices are 0 \"Game Boy\", 1 \"CGA\""},
      {choice(), "4", "choices are"},
      {choice(), "-1", "choices are"},
      {choice(), "c", "begins more than one choice"},
  };
  // With four choices the valid indexes are 0 to 3, so "4" and "-1" sit just outside. "c" could
  // begin CGA or either Custom entry. A fraction for an integer is refused, not rounded.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param.name + "=" + c.text);
    try {
      parseParamValue(c.param, c.text);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const CliError& e) {
      EXPECT_EQ(e.code(), kExitUsage);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.param.name), std::string::npos) << e.what();
    }
  }
}
