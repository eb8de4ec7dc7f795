// The LIDAR description against the behaviour its render, depth estimation and front ends rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "looks/lidar/lidar_look.h"
#include "looks/lidar/lidar_tables.h"

namespace {

const sfx::Look& look() { return sfx::scanLook(); }

// The key is printed if the lookup fails. The check is EXPECT because gtest's ASSERT macros only
// compile in functions that return void.
int at(const char* key) {
  const int i = look().indexOf(key);
  EXPECT_GE(i, 0) << key;
  return i;
}

// One value per parameter in the order of the description, so a position in this vector is the
// same number that indexOf and PresetValue::index use.
std::vector<double> defaults() {
  std::vector<double> v;
  for (const sfx::ParamDef& p : look().params) v.push_back(p.defaultValue);
  return v;
}

// The first preset with this name wins. An unknown name throws, which gtest reports as a failure
// of the running test, so no caller has to check for a missing preset.
const sfx::Preset& preset(const std::string& name) {
  for (const sfx::Preset& pr : look().presets)
    if (pr.name == name) return pr;
  throw std::runtime_error("no preset " + name);
}

// What the front ends do with a preset: every parameter back to its default, then the pairs.
void applyPreset(std::vector<double>& values, const std::string& name) {
  // The whole vector is replaced, so nothing of a preset applied earlier to the same vector
  // survives.
  values = defaults();
  for (const sfx::PresetValue& pv : preset(name).values) values[pv.index] = pv.value;
}

TEST(LidarLook, FixedPositions) {
  EXPECT_EQ(look().params.size(), 82u);
  EXPECT_EQ(look().presets.size(), 16u);
  // "quality" and "mix" are checked against their constant and against a plain number. Moving a
  // parameter and its constant together would satisfy the first check but still fail the second.
  struct Case {
    const char* key;
    int index;
  } cases[] = {{"quality", sfx::kScanQuality},         {"reveal", sfx::kScanReveal},
               {"depthFrom", sfx::kScanDepthFrom},     {"depthSmooth", sfx::kScanDepthSmooth},
               {"invertDepth", sfx::kScanInvertDepth}, {"mix", sfx::kScanMix},
               {"quality", 1},                         {"mix", 81},
               {"map1r", 62},                          {"map5b", 76}};
  for (const Case& c : cases) EXPECT_EQ(look().indexOf(c.key), c.index) << c.key;
  EXPECT_EQ(sfx::kScanParamCount, static_cast<int>(look().params.size()));
  EXPECT_FALSE(look().temporal);
  EXPECT_FALSE(look().framesNeeded);
}

TEST(LidarLook, GradientStopsRunStopByStopInRgbOrder) {
  const char* channels[] = {"R", "G", "B"};
  const char* keys[] = {"r", "g", "b"};
  for (int s = 0; s < 5; ++s) {
    for (int c = 0; c < 3; ++c) {
      // Parameter 62 is the red of stop 1 and each stop takes three places. The blue of stop 5 has
      // s = 4 and c = 2, so it sits at 62 + 12 + 2 = 76, the index FixedPositions expects for
      // "map5b".
      const sfx::ParamDef& p = look().params.at(static_cast<size_t>(62 + 3 * s + c));
      const std::string digit = std::to_string(s + 1);
      EXPECT_EQ(p.key, "map" + digit + keys[c]);
      EXPECT_EQ(p.label, "Map Colour " + digit + " " + channels[c]);
      EXPECT_EQ(p.group, "Colour");
      EXPECT_EQ(p.kind, sfx::ParamKind::Number);
      EXPECT_EQ(p.minValue, 0.0);
      EXPECT_EQ(p.maxValue, 1.0);
    }
  }
  // The default gradient runs from near black to a warm white.
  EXPECT_EQ(look().params[at("map1b")].defaultValue, 0.04);
  EXPECT_EQ(look().params[at("map4g")].defaultValue, 0.6);
  EXPECT_EQ(look().params[at("map5b")].defaultValue, 0.8);
}

TEST(LidarLook, GroupsInOrderOfFirstAppearance) {
  // A group that comes back later in the list is not added again, so this fixes the order of first
  // mention and says nothing about a group's parameters standing together.
  std::vector<std::string> groups;
  for (const sfx::ParamDef& p : look().params)
    if (std::find(groups.begin(), groups.end(), p.group) == groups.end()) groups.push_back(p.group);
  EXPECT_EQ(groups, (std::vector<std::string>{"Basics", "Depth Map", "Virtual Camera", "Render Style", "Colouring",
                                              "Colour", "Disperse"}));
}

TEST(LidarLook, DegreeAndPlusMinusSignsAreUtf8) {
  // The signs are spelled as bytes: C2 B0 is the degree sign and C2 B1 is plus-minus. A \x escape
  // swallows every hex digit after it, so the character following one must not be 0-9 or a-f; here
  // it is ")", "/" or a backslash.
  struct Case {
    const char* key;
    const char* label;
  } cases[] = {{"fov", "Field of View (\xC2\xB1\xC2\xB0)"}, {"yaw", "Yaw (\xC2\xB0)"},
               {"pitch", "Pitch (\xC2\xB0)"},              {"roll", "Roll (\xC2\xB0)"},
               {"rollSpeed", "Roll Speed (\xC2\xB0/s)"},   {"lightAngle", "Light Direction (\xC2\xB0)"}};
  for (const Case& c : cases) EXPECT_EQ(look().params[at(c.key)].label, c.label);
}

TEST(LidarLook, StyleChoices) {
  const sfx::ParamDef& style = look().params[at("style")];
  // This has to stop the test when the size is wrong, because the lines below subscript the list.
  ASSERT_EQ(style.choices.size(), 13u);
  // The default of a choice parameter is stored as a double and serves as the position in its list
  // of choices.
  EXPECT_EQ(style.choices[static_cast<size_t>(style.defaultValue)], "Soft Dot");
  for (int i = 0; i < sfx::kScanStyleCount; ++i) EXPECT_EQ(style.choices[i], sfx::scanStyleNames[i]);
  EXPECT_EQ(style.choices[10], "Chrome");  // "Mercury" renders as chrome
  EXPECT_EQ(style.choices[9], "Voxel");    // "Hologrid" as voxels
}

TEST(LidarLook, PresetsStartFromTheDefaults) {
  std::vector<double> v;
  applyPreset(v, "Mercury");
  EXPECT_EQ(v[at("colour")], 1.0) << "Mercury keeps the Source colouring";
  EXPECT_EQ(v[at("style")], 10.0);

  applyPreset(v, "Thermal Cloud");
  EXPECT_EQ(v[at("map1b")], 0.12);
  EXPECT_EQ(v[at("map5b")], 0.75);
  // The vector still holds Thermal Cloud's values here, such as 0.12 for "map1b". Reading the
  // default 0.04 afterwards shows that applying a preset first resets the stops it does not
  // mention.
  applyPreset(v, "Range Finder");
  const std::vector<double> d = defaults();
  for (const char* key : {"map1r", "map1g", "map1b", "map3r", "map3g", "map3b", "map4r", "map4g", "map4b", "map5r",
                          "map5g", "map5b"})
    EXPECT_EQ(v[at(key)], d[at(key)]) << key;
  EXPECT_EQ(v[at("map2r")], 0.92);
  EXPECT_EQ(v[at("map2b")], 0.9);
}

TEST(LidarLook, SolidColouringPresetsSetTheColourOfTheirLastStop) {
  // Solid draws in the colour of stop number "mapStops"; every preset using it picks two stops
  // and sets stop 2.
  int solid = 0;
  for (const sfx::Preset& pr : look().presets) {
    std::vector<double> v;
    applyPreset(v, pr.name);
    // A "colour" of 0 is the Solid colouring; presets with another colouring are skipped.
    if (v[at("colour")] != 0.0) continue;
    ++solid;
    SCOPED_TRACE(pr.name);
    EXPECT_EQ(v[at("mapStops")], 2.0);
    // The pairs of the preset itself are searched, not the resulting values, since a stop left at
    // its default would look the same there. Stop 2 starts at 62 + 3 = 65, so its channels are 65
    // to 67.
    bool setsStop2[3] = {false, false, false};
    for (const sfx::PresetValue& pv : pr.values)
      if (pv.index >= 65 && pv.index <= 67) setsStop2[pv.index - 65] = true;
    EXPECT_TRUE(setsStop2[0] && setsStop2[1] && setsStop2[2]);
  }
  // The count keeps the test from passing with nothing checked, should no preset match the filter
  // above.
  EXPECT_EQ(solid, 7);
}

TEST(LidarLook, PresetListsRunBaseThenStopsThenBackground) {
  const sfx::Preset& topo = preset("Topography");
  // The loop below reads up to values[8 + 5], so a list shorter than 14 has to end the test here.
  ASSERT_EQ(topo.values.size(), 14u);
  EXPECT_EQ(topo.values.front().index, at("style"));
  EXPECT_EQ(topo.values.front().value, 6.0);
  // Stop 2 comes first and the background colour after it, filling places 8 to 13 of the list.
  const int tail[] = {at("map2r"), at("map2g"), at("map2b"), at("bgr"), at("bgg"), at("bgb")};
  for (size_t i = 0; i < std::size(tail); ++i) EXPECT_EQ(topo.values[8 + i].index, tail[i]);
  EXPECT_EQ(topo.values.back().value, 0.05);
  EXPECT_TRUE(topo.texts.empty());
}

TEST(LidarLook, MakeScanPresetAppendsTheExtraListsInOrder) {
  // The second extra list is empty and must leave no gap: the two base pairs are followed directly
  // by 65, then by 7 and 8.
  const sfx::Preset p = sfx::makeScanPreset("x", {{32, 1}, {33, 0.2}}, {{{65, 0.5}}, {}, {{7, 0.1}, {8, 0.2}}});
  EXPECT_EQ(p.name, "x");
  ASSERT_EQ(p.values.size(), 5u);
  const int order[] = {32, 33, 65, 7, 8};
  for (size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(p.values[i].index, order[i]);
  EXPECT_EQ(p.values[4].value, 0.2);
  EXPECT_TRUE(p.texts.empty());
  EXPECT_TRUE(sfx::makeScanPreset("empty", {}, {}).values.empty());
}

TEST(LidarLook, StyleParamIsARenderStyleNumber) {
  const sfx::ParamDef p = sfx::styleParam("k", "L", 0.5, 0, 2, "h");
  EXPECT_EQ(p.kind, sfx::ParamKind::Number);
  EXPECT_EQ(p.group, "Render Style");
  EXPECT_EQ(p.hint, "h");
  EXPECT_EQ(p.defaultValue, 0.5);
  EXPECT_TRUE(p.choices.empty());
  EXPECT_TRUE(p.defaultText.empty());
}

TEST(LidarLook, BuildingTwiceGivesEqualRecords) {
  // A freshly built description is compared with the one look() hands out, so a builder whose
  // result depended on earlier calls would show up here.
  const sfx::Look a = sfx::makeScan();
  const sfx::Look& b = look();
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.description, b.description);
  // Equal sizes are required before the loop, which uses one index for both lists.
  ASSERT_EQ(a.params.size(), b.params.size());
  for (size_t i = 0; i < a.params.size(); ++i) {
    const sfx::ParamDef& x = a.params[i];
    const sfx::ParamDef& y = b.params[i];
    EXPECT_TRUE(x.key == y.key && x.label == y.label && x.kind == y.kind && x.defaultValue == y.defaultValue &&
                x.minValue == y.minValue && x.maxValue == y.maxValue && x.group == y.group &&
                x.choices == y.choices && x.hint == y.hint && x.defaultText == y.defaultText)
        << i;
  }
  ASSERT_EQ(a.presets.size(), b.presets.size());
  for (size_t i = 0; i < a.presets.size(); ++i) {
    EXPECT_EQ(a.presets[i].name, b.presets[i].name);
    ASSERT_EQ(a.presets[i].values.size(), b.presets[i].values.size());
    for (size_t j = 0; j < a.presets[i].values.size(); ++j) {
      EXPECT_EQ(a.presets[i].values[j].index, b.presets[i].values[j].index);
      EXPECT_EQ(a.presets[i].values[j].value, b.presets[i].values[j].value);
    }
  }
}

}  // namespace
