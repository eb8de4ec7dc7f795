// The PRISM description and its frames-needed function.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "looks/prism/prism_look.h"
#include "looks/prism/prism_tables.h"

namespace {

const sfx::Look& look() { return sfx::shardLook(); }

// Turns a key into its index in the parameter list. EXPECT rather than ASSERT, because gtest's
// fatal macros work only in functions returning void; an unknown key is therefore reported by name
// while the test carries on.
int at(const char* key) {
  const int i = look().indexOf(key);
  EXPECT_GE(i, 0) << key;
  return i;
}

// Pushes one value and one text per parameter, in the description's order, so entry i of both
// lists belongs to parameter i. The tests rely on this when they index by at() or by the kShard
// constants.
sfx::Params defaults() {
  sfx::Params p;
  for (const sfx::ParamDef& d : look().params) {
    p.values.push_back(d.defaultValue);
    p.texts.push_back(d.defaultText);
  }
  return p;
}

// What the front ends do with a preset: every parameter back to its default, then the pairs.
sfx::Params applied(const std::string& name) {
  sfx::Params p = defaults();
  for (const sfx::Preset& pr : look().presets) {
    if (pr.name != name) continue;
    // Only values are copied, so the pairs a preset doesn't name keep their defaults, and if an
    // index came twice the later pair would win.
    for (const sfx::PresetValue& pv : pr.values) p.values[pv.index] = pv.value;
    return p;
  }
  // Reached only when no name matched: the test is marked failed and the caller goes on with plain
  // defaults.
  ADD_FAILURE() << "no preset " << name;
  return p;
}

TEST(PrismLook, ShapeOfTheDescription) {
  EXPECT_EQ(look().params.size(), 29u);
  EXPECT_EQ(look().presets.size(), 20u);
  EXPECT_TRUE(look().temporal);
  ASSERT_TRUE(look().framesNeeded);
  // These constants index the value list directly in the frames-needed tests, so each must equal
  // the position of its key; inserting a parameter before one of them shifts that position.
  EXPECT_EQ(look().indexOf("quality"), sfx::kShardQuality);
  EXPECT_EQ(look().indexOf("offSource"), sfx::kShardOffSource);
  EXPECT_EQ(look().indexOf("earlierBy"), sfx::kShardEarlierBy);
  EXPECT_EQ(look().params.back().key, "mix");
  for (const sfx::ParamDef& p : look().params) {
    EXPECT_NE(p.kind, sfx::ParamKind::Text) << p.key;
    EXPECT_TRUE(p.defaultText.empty()) << p.key;
  }
}

TEST(PrismLook, FramesNeeded) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double offSource;
    double earlierBy;
    int frames;
  } cases[] = {
      {0, 4, 0},      // mirrored picture reads no other frame
      {1, 4, 4},      // earlier frame, the default distance
      {1, 6, 6},      //
      {1, 0, 1},      // below the range: still one frame back
      {1, -3, 1},     //
      {1, 2.5, 3},    // halves round away from zero
      {1, 2.49, 2},   //
      {0.5, 2, 2},    // the choice rounds too
      {0.49, 2, 0},   //
      {1.5, 2, 0},    // rounds to 2: not "Earlier frame"
      {-1, 2, 0},     //
      {nan, 2, 0},    // unreadable values fall back to the defaults
      {1, nan, 4},    //
      {inf, 2, 0},    //
      {1, 1e300, std::numeric_limits<int>::max()},
  };
  for (const Case& c : cases) {
    sfx::Params p = defaults();
    // Only these two entries differ from the defaults, so the expected count rests on them alone:
    // {1, 2.5} chooses the earlier frame and rounds 2.5 to 3, while {0.49, 2} rounds the choice to
    // 0 and needs none.
    p.values[sfx::kShardOffSource] = c.offSource;
    p.values[sfx::kShardEarlierBy] = c.earlierBy;
    SCOPED_TRACE(testing::Message() << c.offSource << " " << c.earlierBy);
    EXPECT_EQ(sfx::shardFramesNeeded(p), c.frames);
    // The description's own callable must agree with the free function on every row.
    EXPECT_EQ(look().framesNeeded(p), c.frames);
  }
}

TEST(PrismLook, FramesNeededOfDefaultsPresetsAndShortLists) {
  EXPECT_EQ(look().framesNeeded(defaults()), 0);
  // Corridor is the one preset expected to read an earlier frame; another preset that does so
  // would fail the loop below until it is given its own expectation.
  EXPECT_EQ(look().framesNeeded(applied("Corridor")), 6);
  for (const sfx::Preset& pr : look().presets)
    if (pr.name != "Corridor") {
      EXPECT_EQ(look().framesNeeded(applied(pr.name)), 0) << pr.name;
    }
  EXPECT_EQ(look().framesNeeded(sfx::Params{}), 0);
  sfx::Params shortList;
  // The list ends exactly at the source choice, leaving the distance absent. Had the distance been
  // present as 0.0, the answer would be 1 (the below-range case) and not 4.
  shortList.values.assign(sfx::kShardOffSource + 1, 0.0);
  shortList.values[sfx::kShardOffSource] = 1;
  EXPECT_EQ(look().framesNeeded(shortList), 4) << "a missing Frames Back reads as its default";
}

TEST(PrismLook, ChoiceDefaults) {
  for (const sfx::ParamDef& p : look().params) {
    if (p.kind != sfx::ParamKind::Choice) continue;
    // A choice's value is an index into its list of names, so 1.0 means the second entry.
    const bool second = p.key == "intensity" || p.key == "quality";
    EXPECT_EQ(p.defaultValue, second ? 1.0 : 0.0) << p.key;
  }
  EXPECT_EQ(look().params[at("intensity")].choices.at(1), "Standard");
  EXPECT_EQ(look().params[at("quality")].choices.at(1), "Balanced");
}

TEST(PrismLook, NameTablesBehindTheChoices) {
  struct Case {
    const char* key;
    const char* const* names;
    int count;
  } cases[] = {{"glass", sfx::opticNames, sfx::kOpticCount},
               {"footage", sfx::colourSpaceNames, sfx::kColourSpaceCount},
               {"hand", sfx::holdingStyleNames, sfx::kHoldingStyleCount}};
  for (const Case& c : cases) {
    const sfx::ParamDef& p = look().params[at(c.key)];
    // Fatal, so that the loop below can't index past a shorter list of choices.
    ASSERT_EQ(p.choices.size(), static_cast<size_t>(c.count)) << c.key;
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(p.choices[i], c.names[i]) << c.key << " " << i;
  }
  // The loop only compares the tables with the choices; growing both together would pass it, and
  // these literal counts catch that.
  EXPECT_EQ(sfx::kOpticCount, 18);
  EXPECT_EQ(sfx::kColourSpaceCount, 13);
  EXPECT_EQ(sfx::kHoldingStyleCount, 13);
}

TEST(PrismLook, OpticNamesUseTheMiddleDot) {
  // \xC2\xB7 is the middle dot in UTF-8. A hex escape runs on through any hex digits after it, so
  // the space that follows also ends the escape.
  EXPECT_STREQ(sfx::opticNames[0], "Prism \xC2\xB7 Triangle");
  EXPECT_STREQ(sfx::opticNames[17], "Smear \xC2\xB7 Ring");
  EXPECT_STREQ(sfx::opticNames[15], "Glass Ball");
  // The plates and textures the render samples four times (mask 0x15C0 over the optic number).
  for (int i = 0; i < sfx::kOpticCount; ++i) {
    const std::string n = sfx::opticNames[i];
    // 0x15C0 has bits 6, 7, 8, 10 and 12 set. The check runs one way: those optics must be named
    // Plate or Texture, but such a name outside the mask goes unreported.
    const bool plateOrTexture = (0x15C0 >> i) & 1;
    if (plateOrTexture) {
      // rfind with position 0 can match only at the start, which makes it a prefix test.
      EXPECT_TRUE(n.rfind("Plate", 0) == 0 || n.rfind("Texture", 0) == 0) << n;
    }
  }
  EXPECT_EQ(look().params[at("angle")].label, "Rotation (\xC2\xB0)");
}

TEST(PrismLook, PresetSpotChecks) {
  const sfx::Params snow = applied("Snow Globe");
  EXPECT_STREQ(sfx::opticNames[static_cast<int>(snow.values[at("glass")])], "Glass Ball");
  EXPECT_EQ(snow.values[at("placement")], 0.0) << "reset to Edge strip";
  EXPECT_EQ(snow.values[at("posY")], 0.5);
  EXPECT_EQ(snow.values[at("distance")], 10.0);
  EXPECT_STREQ(sfx::holdingStyleNames[static_cast<int>(applied("Blink Blink").values[at("hand")])], "On the beat");
  EXPECT_STREQ(sfx::holdingStyleNames[static_cast<int>(applied("Drive-By Glass").values[at("hand")])],
               "Sweep Across");
  EXPECT_STREQ(sfx::opticNames[static_cast<int>(applied("Twin").values[at("glass")])], "Mirror \xC2\xB7 Front Mirror");

  for (const sfx::Preset& pr : look().presets) {
    std::set<int> seen;
    // insert().second is false for an index already in the set, so a parameter listed twice in one
    // preset fails.
    for (const sfx::PresetValue& pv : pr.values) EXPECT_TRUE(seen.insert(pv.index).second) << pr.name;
    // applied() carries over no texts, so a preset that had some would not be fully reproduced by
    // these tests.
    EXPECT_TRUE(pr.texts.empty()) << pr.name;
  }
}

TEST(PrismLook, DefaultsOfTheRenderWorkedExample) {
  // Every parameter at its default gives optic 0, placement 0, copies 3, layout 0, colour space 0,
  // coverage 30 %, bend 1, focal 35, aperture 2.8, gap 3, chromatic 1, smudge 0.25, pattern 20,
  // highlight range 2 and 9 wavelengths ("Balanced").
  struct Case {
    const char* key;
    double value;
  } cases[] = {{"glass", 0},    {"placement", 0},  {"copies", 3},   {"layout", 0},    {"offSource", 0},
               {"footage", 0},  {"coverage", 30},  {"strength", 1}, {"focal", 35},    {"aperture", 2.8},
               {"distance", 3}, {"chromAb", 1},    {"haze", 0.25},  {"texSize", 20},  {"hiRecovery", 2},
               {"quality", 1},  {"posX", 0.5},     {"posY", 0.5},   {"angle", 0}};
  // The comparison is exact: a default of 2.8 stored as a float and widened to double would not
  // equal the 2.8 here.
  for (const Case& c : cases) EXPECT_EQ(look().params[at(c.key)].defaultValue, c.value) << c.key;
  for (const char* key : {"copies", "earlierBy", "take"}) {
    const sfx::ParamDef& p = look().params[at(key)];
    EXPECT_EQ(p.kind, sfx::ParamKind::Integer) << key;
    EXPECT_TRUE(p.hint.empty()) << key;
  }
}

}  // namespace
