// TAPE description: frames needed, fixed positions and presets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "looks/tape/tape_look.h"
#include "looks/tape/tape_tables.h"

namespace {

namespace f = sfx::found;

// Each parameter gets a slot in both lists, whichever kind it is. That keeps one index valid for
// values and texts alike, which applied() and the tests' direct indexing depend on.
sfx::Params defaults(const sfx::Look& look) {
  sfx::Params p;
  for (const sfx::ParamDef& d : look.params) {
    p.values.push_back(d.defaultValue);
    p.texts.push_back(d.defaultText);
  }
  return p;
}

// What a front end does with a preset: reset everything, then apply the values in order.
sfx::Params applied(const sfx::Look& look, const sfx::Preset& preset) {
  sfx::Params p = defaults(look);
  // Order matters: if an index occurs twice, the later value wins. at() throws for an index past
  // the end, and a negative one turns into a huge size_t and throws too, so a bad preset fails its
  // test.
  for (const sfx::PresetValue& v : preset.values) p.values.at(static_cast<size_t>(v.index)) = v.value;
  for (const sfx::PresetText& t : preset.texts) p.texts.at(static_cast<size_t>(t.index)) = t.text;
  return p;
}

// The result refers into the look's own preset list and is valid as long as that look lives. An
// unknown name throws, so a renamed preset shows up as a failing test and not as a silently
// different one.
const sfx::Preset& presetNamed(const std::string& name) {
  for (const sfx::Preset& p : sfx::foundLook().presets)
    if (p.name == name) return p;
  throw std::runtime_error("no preset " + name);
}

struct FramesCase {
  // Both inputs are doubles, although they select choices, because a host may pass values between
  // or outside them.
  double fpsLimit;
  double interlace;
  int expected;
};

// GoogleTest finds this by its name and argument type and uses it in messages about a failing
// case; otherwise it would print the struct's raw bytes.
void PrintTo(const FramesCase& c, std::ostream* os) {
  *os << "fpsLimit " << c.fpsLimit << ", interlace " << c.interlace;
}

class TapeFramesNeeded : public ::testing::TestWithParam<FramesCase> {};

TEST_P(TapeFramesNeeded, CoversTheHeldFramesAndThePreviousField) {
  const FramesCase& c = GetParam();
  const sfx::Look& look = sfx::foundLook();
  sfx::Params p = defaults(look);
  p.values[f::fpsLimit] = c.fpsLimit;
  p.values[f::interlace] = c.interlace;
  EXPECT_EQ(look.framesNeeded(p), c.expected) << "fpsLimit " << c.fpsLimit << " interlace " << c.interlace;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// In the whole choices, interlace adds one frame to each count, for example 3 to 4 and 17 to 18.
// For 2.5 the nearest index is 3, which needs 4 frames. Interlace itself isn't rounded that way:
// 0.5 still counts as off and 0.51 as on. NaN behaves like 0 for both inputs.
INSTANTIATE_TEST_SUITE_P(
    Choices, TapeFramesNeeded,
    ::testing::Values(
        // Each frame-rate choice, interlace off and on.
        FramesCase{0, 0, 1}, FramesCase{0, 1, 2}, FramesCase{1, 0, 3}, FramesCase{1, 1, 4}, FramesCase{2, 0, 3},
        FramesCase{2, 1, 4}, FramesCase{3, 0, 4}, FramesCase{3, 1, 5}, FramesCase{4, 0, 4}, FramesCase{4, 1, 5},
        FramesCase{5, 0, 5}, FramesCase{5, 1, 6}, FramesCase{6, 0, 8}, FramesCase{6, 1, 9}, FramesCase{7, 0, 17},
        FramesCase{7, 1, 18},
        // Host values between and beyond the choices: nearest index, halves away from zero, capped at the last.
        FramesCase{2.5, 0, 4}, FramesCase{0.49, 0, 1}, FramesCase{6.5, 0, 17}, FramesCase{-3, 0, 1},
        FramesCase{40, 0, 17}, FramesCase{1e300, 0, 17}, FramesCase{kNaN, kNaN, 1}, FramesCase{0, 0.5, 1},
        FramesCase{0, 0.51, 2}));

TEST(TapeLook, FramesNeededWithAShortValueListCountsMissingValuesAsOff) {
  const sfx::Look& look = sfx::foundLook();
  EXPECT_EQ(look.framesNeeded(sfx::Params{}), 1);
  sfx::Params p;
  // The last of the four values is the frame limit, choice 7, which needs 17 frames; an interlace
  // read as on would make it 18. The function must check the list's length before it reads a
  // position.
  p.values = {1, 0, 480, 7};  // ends before "interlace"
  EXPECT_EQ(look.framesNeeded(p), 17);
}

TEST(TapeLook, ParameterPositionsAreFixed) {
  const sfx::Look& look = sfx::foundLook();
  ASSERT_EQ(look.params.size(), 61u);
  EXPECT_EQ(static_cast<int>(look.params.size()), f::paramCount);
  // Positions the render and the frames-needed function read.
  const std::vector<std::pair<int, std::string>> fixed = {
      {f::intensity, "intensity"}, {f::fpsLimit, "fpsLimit"}, {f::interlace, "interlace"}, {f::tape, "tape"},
      {f::generation, "generation"}, {f::codec, "codec"},   {f::stamp, "stamp"},         {f::year, "year"},
      {f::second, "second"},       {f::advance, "advance"}, {f::osd, "osd"},             {f::recBlink, "recBlink"},
      {f::mix, "mix"}};
  // Code reads parameters by number and presets store numbers, so inserting or moving a parameter
  // without updating the constants would make them act on a different control. Comparing keys
  // catches that even when the total stays 61.
  for (const auto& [index, key] : fixed) EXPECT_EQ(look.params[static_cast<size_t>(index)].key, key);
  EXPECT_EQ(look.indexOf("mix"), 60);

  std::vector<std::string> basics;
  for (const sfx::ParamDef& d : look.params)
    if (d.group == "Basics") basics.push_back(d.key);
  EXPECT_EQ(basics, (std::vector<std::string>{"intensity", "mix"}));
}

TEST(TapeLook, OnlyIntensityAndTapeFormatStartAwayFromTheFirstChoice) {
  for (const sfx::ParamDef& d : sfx::foundLook().params) {
    if (d.kind != sfx::ParamKind::Choice) continue;
    SCOPED_TRACE(d.key);
    if (d.key == "intensity") {
      EXPECT_EQ(d.choices.at(static_cast<size_t>(d.defaultValue)), "Standard");
    } else if (d.key == "tape") {
      EXPECT_EQ(d.choices.at(static_cast<size_t>(d.defaultValue)), "VHS");
    } else {
      // Choice values are indices stored as doubles, so 0.0 is the first entry. The two exceptions
      // are checked by their text, which still holds if their lists are reordered together with
      // the default.
      EXPECT_EQ(d.defaultValue, 0.0);
    }
    EXPECT_TRUE(d.hint.empty());
  }
}

TEST(TapeLook, PresetsCarryNoTextsAndHaveDistinctNames) {
  const sfx::Look& look = sfx::foundLook();
  ASSERT_EQ(look.presets.size(), 16u);
  std::set<std::string> names;
  for (const sfx::Preset& p : look.presets) {
    // insert() reports false in second when the name is already in the set. Names must be unique
    // because presetNamed returns the first match.
    EXPECT_TRUE(names.insert(p.name).second) << p.name;
    EXPECT_TRUE(p.texts.empty()) << p.name;
  }
  EXPECT_EQ(look.presets.front().name, "Living Room '88");
  EXPECT_EQ(look.presets.back().name, "Night Mode LCD");
}

TEST(TapeLook, NightModeLcdDiffersFromNightModeOnlyInItsViewfinder) {
  const sfx::Look& look = sfx::foundLook();
  const sfx::Params night = applied(look, presetNamed("Night Mode '00"));
  const sfx::Params lcd = applied(look, presetNamed("Night Mode LCD"));
  std::set<int> differ;
  // Compares the complete parameter sets after defaults are filled in, not the presets' own lists.
  // A value that only one of them names is therefore no difference if it equals the default.
  for (size_t i = 0; i < night.values.size(); ++i)
    if (night.values[i] != lcd.values[i]) differ.insert(static_cast<int>(i));
  EXPECT_EQ(differ, (std::set<int>{f::vignette, f::osd, f::battMin, f::counter}));
  EXPECT_EQ(night.values[f::vignette], 0.45);
  EXPECT_EQ(lcd.values[f::vignette], 0.35);
  EXPECT_EQ(lcd.values[f::osd], 2.0);
  EXPECT_EQ(lcd.values[f::counter], 3072.0);
}

TEST(TapeLook, NoPresetCombinesTapeWearWithCodecDamage) {
  const sfx::Look& look = sfx::foundLook();
  int codecPresets = 0;
  for (const sfx::Preset& pr : look.presets) {
    SCOPED_TRACE(pr.name);
    bool namesTape = false;
    // Looks at the preset's own list, since the applied result can't tell a chosen format from the
    // default. That default is VHS, so a codec preset that left the tape out would get tape wear
    // as well.
    for (const sfx::PresetValue& v : pr.values) namesTape = namesTape || v.index == f::tape;
    EXPECT_TRUE(namesTape) << "every preset chooses its tape format";
    const sfx::Params p = applied(look, pr);
    if (p.values[f::codec] != 0.0) {
      ++codecPresets;
      EXPECT_EQ(p.values[f::tape], 0.0);
    }
  }
  EXPECT_EQ(codecPresets, 7);
}

TEST(TapeLook, LivingRoomShowsTheFirstStampWithABurnedInClock) {
  const sfx::Look& look = sfx::foundLook();
  const sfx::Params p = applied(look, presetNamed("Living Room '88"));
  const sfx::ParamDef& stamp = look.params[f::stamp];
  EXPECT_EQ(stamp.choices.at(static_cast<size_t>(p.values[f::stamp])), "5:04 PM / 12/23/89");
  EXPECT_EQ(p.values[f::stampBlink], 0.0);
  EXPECT_EQ(p.values[f::advance], 1.0);
  // 5:04 PM on 12/23/89.
  EXPECT_EQ(p.values[f::hour], 17.0);
  EXPECT_EQ(p.values[f::minute], 4.0);
  EXPECT_EQ(p.values[f::second], 0.0);
  EXPECT_EQ(p.values[f::month], 12.0);
  EXPECT_EQ(p.values[f::day], 23.0);
  EXPECT_EQ(p.values[f::year], 1989.0);
  EXPECT_EQ(p.values[f::interlace], 1.0);
  EXPECT_EQ(look.framesNeeded(p), 2);
}

// A preset that picks a date overlay ends with the twelve date values in their fixed order, and
// its date agrees with the sample the chosen overlay shows.
TEST(TapeLook, DateRowsEndThePresetsThatPickAStamp) {
  const sfx::Look& look = sfx::foundLook();
  const std::vector<int> order = {f::stamp, f::stampPos, f::stampMarginX, f::stampMarginY, f::stampSize, f::stampBold,
                                  f::year,  f::month,    f::day,          f::hour,         f::minute,    f::second};
  int withRow = 0;
  for (const sfx::Preset& pr : look.presets) {
    SCOPED_TRACE(pr.name);
    const sfx::Params p = applied(look, pr);
    if (p.values[f::stamp] == 0.0) continue;
    ++withRow;
    // The subtraction below is unsigned, so a preset with fewer than twelve values would wrap
    // round to a huge start index; the assertion ends the test first.
    ASSERT_GE(pr.values.size(), order.size());
    const size_t first = pr.values.size() - order.size();
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(pr.values[first + i].index, order[i]);
    const std::string sample = look.params[f::stamp].choices.at(static_cast<size_t>(p.values[f::stamp]));
    const int yy = static_cast<int>(p.values[f::year]) % 100;
    // Built digit by digit to keep a leading zero: 1989 gives "89", and a year such as 2005 would
    // give "05", where to_string would give just "5".
    const std::string twoDigitYear{static_cast<char>('0' + yy / 10), static_cast<char>('0' + yy % 10)};
    EXPECT_NE(sample.find(twoDigitYear), std::string::npos) << sample;
    EXPECT_NE(sample.find(std::to_string(static_cast<int>(p.values[f::day]))), std::string::npos) << sample;
  }
  EXPECT_EQ(withRow, 6);
}

struct PresetFrames {
  const char* preset;
  int expected;
};

TEST(TapeLook, PresetsSizeTheFrameCacheByTheirFrameRate) {
  const sfx::Look& look = sfx::foundLook();
  // The counts agree with the table of choices above: an interlaced preset without a frame limit
  // needs 1 + 1 = 2, 15 and 12 fps both need 4, and 5 fps needs 8.
  const std::vector<PresetFrames> cases = {
      {"Living Room '88", 2},     // interlaced
      {"Cake & Candles '92", 1},  // nothing held
      {"Pocket Digital '02", 4},  // 15 fps
      {"Flip Phone", 4},          // 12 fps
      {"Lobby Camera '96", 8},    // 5 fps
      {"Front Row '01", 2},       // interlaced
  };
  for (const PresetFrames& c : cases) EXPECT_EQ(look.framesNeeded(applied(look, presetNamed(c.preset))), c.expected) << c.preset;
}

TEST(TapeLook, MakeFoundPresetAppendsTheExtraPairsAfterTheValues) {
  // The extra pairs must come last, because presets are applied in order and a later pair
  // overrides an earlier one with the same index. Both lists may be empty.
  const sfx::Preset p = sfx::makeFoundPreset("x", {{2, 240}, {20, 1}}, {{37, 3}});
  EXPECT_EQ(p.name, "x");
  ASSERT_EQ(p.values.size(), 3u);
  EXPECT_EQ(p.values[0].index, 2);
  EXPECT_EQ(p.values[1].index, 20);
  EXPECT_EQ(p.values[2].index, 37);
  EXPECT_EQ(p.values[2].value, 3.0);
  EXPECT_TRUE(p.texts.empty());
  EXPECT_TRUE(sfx::makeFoundPreset("y", {}, {}).values.empty());
}

}  // namespace
