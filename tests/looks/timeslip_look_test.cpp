// TIMESLIP's description: frames needed per mode, presets over the defaults, layout of the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/ctx.h"
#include "looks/timeslip/timeslip_look.h"
#include "looks/timeslip/timeslip_tables.h"

namespace {

using namespace sfx::chrono;

// Checks the look's parameter list, its presets and the number of frames it asks for, without
// rendering a picture. Tests that need settings start from a full copy of the default values,
// overwrite some by index or through a named preset, and compare the frame count or the stored
// values. A Param enumerator indexes both the values and the look's parameter list, so the two
// must keep the same order. The copies are separate per test; the look from chronoLook() is shared
// and only read.
sfx::Params defaults() {
  sfx::Params p;
  for (const sfx::ParamDef& d : sfx::chronoLook().params) p.values.push_back(d.defaultValue);
  // Keeps one empty text per value, so both lists can be indexed alike.
  p.texts.resize(p.values.size());
  return p;
}

// Lays the values a preset lists over the defaults, so a parameter it leaves out keeps its
// default. An unknown name marks the test as failed and still returns usable defaults, so the
// caller can go on indexing.
sfx::Params withPreset(const std::string& name) {
  sfx::Params p = defaults();
  for (const sfx::Preset& pr : sfx::chronoLook().presets) {
    if (pr.name != name) continue;
    for (const sfx::PresetValue& v : pr.values) p.values[static_cast<size_t>(v.index)] = v.value;
    return p;
  }
  ADD_FAILURE() << "no preset " << name;
  return p;
}

// The overrides are applied in order on top of the defaults; an empty list tests the defaults
// themselves.
struct FramesCase {
  const char* what;
  std::vector<std::pair<Param, double>> set;
  int expected;
};

TEST(TimeslipFramesNeeded, PerModeOverDefaults) {
  // Mode 0 adds 12 to its reach: 30 + 12 = 42, Light 17 + 12 = 29, Heavy 48 + 12 = 60. Trails
  // multiply count by gap, 31 * 8 = 248, and with both indices held to the table 31 * 1 = 31. A
  // frame grid needs columns squared times the step: 8 * 8 * 48 = 3072, and 20 columns are held at
  // 8, giving 64. A motion delay of 2.5 must give 3, where rounding to even would give 2.
  const std::vector<FramesCase> cases = {
      {"defaults: mode 0, shape 0", {}, 42},
      {"Light: 30 x 0.55f rounds up to 17", {{Intensity, 0}}, 29},
      {"Heavy", {{Intensity, 2}}, 60},
      {"mode 0 reach below one counts as one", {{Depth, 0.4}}, 13},
      {"trails at their defaults", {{Mode, 1}}, 16},
      {"trails \"32\" x \"8\" reads 31 frames apart", {{Mode, 1}, {Echoes, 4}, {EchoGap, 3}}, 248},
      {"trails out of table range clamp", {{Mode, 1}, {Echoes, 9}, {EchoGap, -3}}, 31},
      {"colour out of step", {{Mode, 2}, {EchoGap, 3}}, 32},
      {"long exposure", {{Mode, 3}, {Depth, 16}}, 28},
      {"mode past the list reads like long exposure", {{Mode, 12}}, 42},
      {"negative mode reads like long exposure", {{Mode, -1}, {RepeatLen, 0}}, 32},
      {"mode rounds half away from zero", {{Mode, 3.5}}, 2},
      {"motion delay rounds half away from zero", {{Mode, 4}, {MotionDelay, 2.5}}, 3},
      {"stutter", {{Mode, 5}, {SegLen, 8}, {HoldEvery, 4}}, 20},
      {"time blocks", {{Mode, 6}, {Depth, 40}, {Reroll, 12}}, 64},
      {"strip scan", {{Mode, 7}, {Depth, 110}}, 111},
      {"frame grid", {{Mode, 8}}, 96},
      {"largest frame grid", {{Mode, 8}, {Cols, 8}, {CellStep, 48}}, 3072},
      {"frame grid columns clamp", {{Mode, 8}, {Cols, 20}, {CellStep, 1}}, 64},
      {"multi-exposure at its defaults", {{Mode, 9}}, 28},
      {"one exposure counts as two", {{Mode, 9}, {Exposures, 1}}, 12},
  };
  for (const FramesCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh defaults for each case keep one case's overrides out of the next.
    sfx::Params p = defaults();
    for (const auto& s : c.set) p.values[static_cast<size_t>(s.first)] = s.second;
    // Called through the look's own member, so this also covers its link to the counting function
    // that other tests call directly.
    EXPECT_EQ(sfx::chronoLook().framesNeeded(p), c.expected);
  }
}

TEST(TimeslipFramesNeeded, BadValuesFallBackSafely) {
  // Too few values or non-finite ones count as the defaults.
  EXPECT_EQ(sfx::chronoFramesNeeded(sfx::Params{}), 42);
  sfx::Params p = defaults();
  p.values[Depth] = std::numeric_limits<double>::quiet_NaN();
  p.values[Mode] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(sfx::chronoFramesNeeded(p), 42);
  // Absurd values give a positive count that fits, never an overflow.
  p = defaults();
  p.values[Mode] = 8;
  // 1e300 does not fit an int, and converting it directly would be undefined, so the step has to
  // be limited while it is still a double.
  p.values[CellStep] = 1e300;
  const int n = sfx::chronoFramesNeeded(p);
  EXPECT_GE(n, 1);
  EXPECT_LE(n, INT_MAX);
}

TEST(TimeslipLook, ListLayout) {
  const sfx::Look& look = sfx::chronoLook();
  // Fatal on purpose, since the checks below index the list by position.
  ASSERT_EQ(look.params.size(), 63u);
  // Presets store parameter positions, so inserting or moving an entry would send their values to
  // other parameters. These three fixed places catch such a shift.
  EXPECT_EQ(look.indexOf("scanAngle"), 39);
  EXPECT_EQ(look.indexOf("scanDrift"), 40);
  EXPECT_EQ(look.indexOf("mix"), 62);
  EXPECT_EQ(look.presets.size(), 28u);

  // Headings in the order they first appear; "scanAngle", "scanDrift" and "mix" come late but
  // belong to earlier headings.
  std::vector<std::string> groups;
  for (const sfx::ParamDef& d : look.params)
    if (std::find(groups.begin(), groups.end(), d.group) == groups.end()) groups.push_back(d.group);
  // Vector equality covers both the names and their order.
  EXPECT_EQ(groups, (std::vector<std::string>{"Basics", "Time Shape", "Strip Scan", "Trails", "Motion View",
                                               "Time Glitch", "Frame Grid", "Multi-Exposure", "Output"}));
  EXPECT_EQ(look.params[ScanAngle].group, "Time Shape");
  EXPECT_EQ(look.params[Mix].group, "Basics");

  // The counts 1 to 48 share one range; the two hinted numbers keep their hints.
  for (Param i : {RepeatLen, CellStep, SegLen, Reroll}) {
    EXPECT_EQ(look.params[i].kind, sfx::ParamKind::Integer) << look.params[i].key;
    EXPECT_EQ(look.params[i].minValue, 1.0) << look.params[i].key;
    EXPECT_EQ(look.params[i].maxValue, 48.0) << look.params[i].key;
  }
  EXPECT_EQ(look.params[ScanDrift].minValue, -0.2);
  EXPECT_EQ(look.params[ScanDrift].hint, "Slides the time shape a little every frame, so the scan travels.");
  EXPECT_EQ(look.params[Smooth].hint, "0 = visible steps between moments, 1 = melted together.");
  // Only tests that a render function is set; it is not called here.
  EXPECT_TRUE(look.render) << "the look renders";
}

TEST(TimeslipLook, TrailEntriesAndTheirFrameCounts) {
  const sfx::ParamDef& echoes = sfx::chronoLook().params[Echoes];
  // Fatal, because entries 2 and 4 are read next.
  ASSERT_EQ(echoes.choices.size(), 5u);
  EXPECT_EQ(echoes.choices[2], "8");
  EXPECT_EQ(echoes.defaultValue, 2.0);
  // The last entry reads "32" but stands for 31 frames.
  EXPECT_EQ(echoes.choices[4], "32");
  // The argument is the position in the choice list, not the number shown there.
  EXPECT_EQ(sfx::chronoEchoFrames(4), 31);
  const sfx::ParamDef& gap = sfx::chronoLook().params[EchoGap];
  // Unlike the trail counts, the gap labels must match their frame numbers at every position.
  for (size_t i = 0; i < gap.choices.size(); ++i)
    EXPECT_EQ(gap.choices[i], std::to_string(sfx::chronoEchoGapFrames(static_cast<long>(i))));
  EXPECT_FLOAT_EQ(sfx::chronoIntensityFactor(0), 0.55f);
  // Position 7 is outside the table and gives the neutral factor 1; it is not held at the last
  // entry.
  EXPECT_FLOAT_EQ(sfx::chronoIntensityFactor(7), 1.0f);
}

TEST(TimeslipPresets, PressCheckChangesOnlyItsThree) {
  const sfx::Params base = defaults();
  const sfx::Params p = withPreset("Press Check");
  for (size_t i = 0; i < p.values.size(); ++i) {
    // The three parameters the preset is meant to set are left out here and checked after the
    // loop; any other difference from the defaults fails and names its key.
    if (i == Mode || i == Cols || i == CellStep) continue;
    EXPECT_EQ(p.values[i], base.values[i]) << sfx::chronoLook().params[i].key;
  }
  EXPECT_EQ(p.values[Mode], 8.0);
  EXPECT_EQ(p.values[Cols], 4.0);
  EXPECT_EQ(p.values[CellStep], 6.0);
  // 4 columns by 4 rows at 6 frames per cell make 96.
  EXPECT_EQ(sfx::chronoFramesNeeded(p), 96);
}

TEST(TimeslipPresets, NamedSettingsLandOnTheirParameters) {
  const sfx::Look& look = sfx::chronoLook();
  EXPECT_EQ(look.presets.front().name, "Tidal Line");
  EXPECT_EQ(look.presets.back().name, "Press Check");

  sfx::Params p = withPreset("Tidal Line");
  // A choice is stored as a double holding its position in the list, so it is cast before the
  // label is looked up. Comparing the label also catches reordered choices, which the bare number
  // would not.
  EXPECT_EQ(look.params[Shape].choices[static_cast<size_t>(p.values[Shape])], "Centre line (now in the middle)");
  EXPECT_EQ(sfx::chronoFramesNeeded(p), 60 + 12);

  // p is replaced as a whole, so nothing of the previous preset remains.
  p = withPreset("Hiccup");
  EXPECT_EQ(look.params[Mode].choices[static_cast<size_t>(p.values[Mode])], "Stutter");
  EXPECT_EQ(p.values[RepeatLen], 2.0);
  EXPECT_EQ(p.values[Flash], 0.4);
  EXPECT_EQ(sfx::chronoFramesNeeded(p), 2 * 8 + 4);

  p = withPreset("Lab Plates");
  EXPECT_EQ(look.params[ChronoLayout].choices[static_cast<size_t>(p.values[ChronoLayout])], "Grid");
  EXPECT_EQ(p.values[TintAmount], 0.55);
  EXPECT_EQ(p.values[FSaturation], 0.0);
  EXPECT_EQ(sfx::chronoFramesNeeded(p), 12 * 4 + 4);

  p = withPreset("Panorama Strip");
  EXPECT_EQ(look.params[StripDir].choices[static_cast<size_t>(p.values[StripDir])], "Newest at top");
  EXPECT_EQ(p.values[TintHue], 0.93);
  // A strip scan needs its reach plus the current frame, here 110 + 1.
  EXPECT_EQ(sfx::chronoFramesNeeded(p), 111);
}

}  // namespace
