// The HANDHELD description against the behaviour its front end and render rely on.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "looks/handheld/handheld_look.h"
#include "looks/handheld/handheld_tables.h"

namespace {

const sfx::Look& look() { return sfx::operatorLook(); }

// Callers use the result directly as a subscript, so the key has to exist. A missing key is
// reported by name, but the expectation does not end the test and the index is returned either
// way.
int at(const char* key) {
  const int i = look().indexOf(key);
  EXPECT_GE(i, 0) << key;
  return i;
}

// What the front end does with a preset: every parameter back to its default, then the pairs.
std::vector<double> applied(const std::string& presetName) {
  // The vector is filled in the order of the parameter list, so one index addresses both a
  // parameter and its value. The subscripts in the tests below depend on that.
  std::vector<double> v;
  for (const sfx::ParamDef& p : look().params) v.push_back(p.defaultValue);
  for (const sfx::Preset& pr : look().presets) {
    if (pr.name != presetName) continue;
    // Pairs are applied in list order over the defaults, so if an index were listed twice the
    // later value would stand.
    for (const sfx::PresetValue& pv : pr.values) v[pv.index] = pv.value;
    return v;
  }
  // An unknown name fails the test but still returns the full set of defaults, which keeps the
  // callers' subscripts within the vector.
  ADD_FAILURE() << "no preset " << presetName;
  return v;
}

std::string choiceText(const std::vector<double>& values, const char* key) {
  const sfx::ParamDef& p = look().params[at(key)];
  // Choices are stored as doubles holding the option number: 1.0 for quality picks choices[1],
  // "Balanced". The checked access throws if a preset holds a number past the last option.
  return p.choices.at(static_cast<size_t>(values[at(key)]));
}

TEST(HandheldLook, ShapeOfTheDescription) {
  EXPECT_EQ(look().params.size(), 42u);
  EXPECT_EQ(look().presets.size(), 9u);
  EXPECT_EQ(look().params.back().key, "mix");
  EXPECT_FALSE(look().temporal);
  EXPECT_FALSE(look().framesNeeded);
  // applied() copies numbers only, so a text default or preset text would escape the preset tests
  // below.
  for (const sfx::ParamDef& p : look().params) EXPECT_TRUE(p.defaultText.empty()) << p.key;
  for (const sfx::Preset& pr : look().presets) EXPECT_TRUE(pr.texts.empty()) << pr.name;
}

TEST(HandheldLook, LookQualityKeepsItsOwnKeyAndOptions) {
  // Read by position rather than by key, so moving the parameter fails here even if its key and
  // options are unchanged.
  const sfx::ParamDef& q = look().params.at(3);
  EXPECT_EQ(q.key, "quality");
  EXPECT_EQ(q.kind, sfx::ParamKind::Choice);
  EXPECT_EQ(q.defaultValue, 1.0);
  EXPECT_EQ(q.choices, (std::vector<std::string>{"Best (final render)", "Balanced", "Fast (smooth playback)"}));
}

TEST(HandheldLook, ChoiceDefaults) {
  struct Case {
    const char* key;
    double index;
  } cases[] = {{"intensity", 1}, {"quality", 1}, {"shutter", 1}, {"recSource", 0},
               {"recBlend", 0},  {"edges", 0},   {"show", 0}};
  for (const Case& c : cases) EXPECT_EQ(look().params[at(c.key)].defaultValue, c.index) << c.key;
  EXPECT_EQ(choiceText(applied("Observer"), "intensity"), "Standard");
}

TEST(HandheldLook, MotionPresetChoicesNameTheOperatorStylesByNumber) {
  // Built from the style table itself, so adding, renaming or reordering a style in only one of
  // the two places fails the comparison.
  const std::vector<std::string> styles(sfx::operatorStyleNames, sfx::operatorStyleNames + sfx::kOperatorStyleCount);
  EXPECT_EQ(look().params[at("recSource")].choices, styles);
  EXPECT_EQ(look().params[at("recBlend")].choices, styles);
  EXPECT_EQ(styles.front(), "None");
  // "None" takes slot 0, so a choice index equals its style number with no offset.
  EXPECT_EQ(styles.size(), 7u) << "option 0 plus styles 1 to 6";
}

TEST(HandheldLook, PresetsPickTheirOperatorStyles) {
  struct Case {
    const char* preset;
    const char* source;
    const char* blend;
    const char* shutter;
  } cases[] = {
      {"Observer", "Shoulder Rig", "None", "180 degrees"},
      {"Intimate", "Phone Vlog", "None", "180 degrees"},
      {"Field Doc", "Shoulder Rig", "None", "180 degrees"},
      {"Arm's Length", "Phone Vlog", "None", "Fast (90 degrees)"},
      {"Tag Along", "Walk & Talk", "None", "180 degrees"},
      {"Chase", "Running", "None", "360 degrees"},
      {"Earthquake", "Phone Vlog", "Running", "360 degrees"},
      {"Float", "Gimbal", "None", "180 degrees"},
      {"Back Seat", "Car", "None", "180 degrees"},
  };
  // This has to stop the test on a mismatch, because the loop indexes the presets by the number of
  // cases.
  ASSERT_EQ(std::size(cases), look().presets.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.preset);
    EXPECT_EQ(look().presets[i].name, c.preset) << "presets keep their menu order";
    const std::vector<double> v = applied(c.preset);
    EXPECT_EQ(choiceText(v, "recSource"), c.source);
    EXPECT_EQ(choiceText(v, "recBlend"), c.blend);
    EXPECT_EQ(choiceText(v, "shutter"), c.shutter);
  }
}

TEST(HandheldLook, FloatStillsTheOperatorExplicitly) {
  const int idx[] = {at("nervousness"), at("breathing"), at("breathRise")};
  const std::vector<double> v = applied("Float");
  for (int i : idx) {
    EXPECT_EQ(v[i], 0.0) << look().params[i].key;
    // With a default of zero the check above would pass even if the preset left the parameter out.
    EXPECT_GT(look().params[i].defaultValue, 0.0) << "so the preset has to set it";
  }
  // A preset leaves what it does not list at the default.
  const std::vector<double> obs = applied("Observer");
  EXPECT_EQ(obs[at("walk")], 0.0);
  EXPECT_EQ(obs[at("zoomLimit")], 10.0);
  EXPECT_EQ(obs[at("lens")], 35.0);
  EXPECT_EQ(obs[at("recAmount")], 35.0);
}

TEST(HandheldLook, FlagsAndTheIntegerVariation) {
  const sfx::ParamDef& take = look().params[at("take")];
  EXPECT_EQ(take.kind, sfx::ParamKind::Integer);
  EXPECT_EQ(take.minValue, 1.0);
  EXPECT_EQ(take.maxValue, 99.0);
  EXPECT_EQ(take.hint, "Same settings, different performance.");
  EXPECT_EQ(look().params[at("digitalZoom")].kind, sfx::ParamKind::Flag);
  // Flags carry their default as a double too, 0.0 for off and 1.0 for on.
  EXPECT_EQ(look().params[at("digitalZoom")].defaultValue, 0.0);
  EXPECT_EQ(look().params[at("displayRef")].kind, sfx::ParamKind::Flag);
  EXPECT_EQ(look().params[at("displayRef")].defaultValue, 1.0);
  // The lower bound is negative, so code reading this value has to accept offsets below zero.
  EXPECT_EQ(look().params[at("timeOffset")].minValue, -60.0);
}

}  // namespace
