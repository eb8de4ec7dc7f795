// MOSH's description: frames needed, presets over the defaults, layout of the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "looks/mosh/mosh_look.h"
#include "looks/mosh/mosh_tables.h"

namespace {

using namespace sfx::melt;

// Pushes one value per parameter in list order, so the names from sfx::melt (Memory, Blocky and so
// on) index p.values directly. The texts get the same length and stay empty.
sfx::Params defaults() {
  sfx::Params p;
  for (const sfx::ParamDef& d : sfx::meltLook().params) p.values.push_back(d.defaultValue);
  p.texts.resize(p.values.size());
  return p;
}

// Starts from defaults() and overwrites only the indices the preset lists. An unknown name records
// a failure without ending the test, and the caller carries on with plain defaults.
sfx::Params withPreset(const std::string& name) {
  sfx::Params p = defaults();
  for (const sfx::Preset& pr : sfx::meltLook().presets) {
    if (pr.name != name) continue;
    for (const sfx::PresetValue& v : pr.values) p.values[static_cast<size_t>(v.index)] = v.value;
    return p;
  }
  ADD_FAILURE() << "no preset " << name;
  return p;
}

TEST(MoshFramesNeeded, MemoryRoundedAtLeastOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rounding comes before the floor of one: 0.49 rounds to 0 and is raised to 1, while 2.5 goes up
  // to 3. Not-a-number takes the default of 12, not the floor.
  const struct {
    double memory;
    int expected;
  } cases[] = {{12, 12}, {1, 1}, {0.49, 1}, {0, 1}, {-7, 1}, {2.5, 3}, {3.49, 3}, {60, 60}, {nan, 12}};
  for (const auto& c : cases) {
    sfx::Params p = defaults();
    p.values[Memory] = c.memory;
    EXPECT_EQ(sfx::meltLook().framesNeeded(p), c.expected) << "memory " << c.memory;
  }
  // No values at all count as the defaults; an absurd one stays a positive int.
  EXPECT_EQ(sfx::meltFramesNeeded(sfx::Params{}), 12);
  sfx::Params p = defaults();
  // 1e300 does not fit an int, and converting it unbounded is undefined in C++, so the value has
  // to be limited before the cast. Only the lower bound is pinned here.
  p.values[Memory] = 1e300;
  EXPECT_GE(sfx::meltFramesNeeded(p), 1);
}

TEST(MoshLook, ListLayout) {
  const sfx::Look& look = sfx::meltLook();
  // Fatal on a mismatch, because the checks below index the list by parameter name and could read
  // past a shorter one.
  ASSERT_EQ(look.params.size(), 30u);
  EXPECT_EQ(look.indexOf("memory"), 9);
  EXPECT_EQ(look.indexOf("mix"), 29);
  EXPECT_EQ(look.presets.size(), 12u);

  // Each group is kept at its first appearance, so the comparison pins the order in which groups
  // first occur, even when their parameters are not adjacent.
  std::vector<std::string> groups;
  for (const sfx::ParamDef& d : look.params)
    if (std::find(groups.begin(), groups.end(), d.group) == groups.end()) groups.push_back(d.group);
  EXPECT_EQ(groups, (std::vector<std::string>{"Basics", "Flow", "Compression", "Timing", "Damage", "Area",
                                               "Composite", "Output"}));
  // "Flow" and "Compression" come back later in the list.
  EXPECT_EQ(look.params[Drift].group, "Flow");
  EXPECT_EQ(look.params[ColErrors].group, "Compression");

  EXPECT_EQ(look.params[Memory].kind, sfx::ParamKind::Integer);
  EXPECT_EQ(look.params[Posterize].kind, sfx::ParamKind::Integer);
  EXPECT_EQ(look.params[Posterize].minValue, 0.0);
  EXPECT_EQ(look.params[ZoneInvert].kind, sfx::ParamKind::Flag);
  EXPECT_EQ(look.params[SplitDir].minValue, -180.0);
  EXPECT_EQ(look.params[DriftLean].minValue, -1.0);
  EXPECT_TRUE(look.render) << "the description carries the MOSH render";
}

TEST(MoshLook, BlockSizeEntriesMatchTheirSizes) {
  const sfx::ParamDef& d = sfx::meltLook().params[BlockSize];
  ASSERT_EQ(d.choices.size(), 5u);
  for (size_t i = 0; i < d.choices.size(); ++i)
    EXPECT_EQ(d.choices[i], std::to_string(sfx::meltBlockSize(static_cast<long>(i))) + " px");
  // A choice parameter stores its value as an index into choices, hence the cast.
  EXPECT_EQ(d.choices[static_cast<size_t>(d.defaultValue)], "16 px");
  // Indices outside the five entries are held to the ends: -3 gives the smallest size, 9 the
  // largest.
  EXPECT_EQ(sfx::meltBlockSize(-3), 4);
  EXPECT_EQ(sfx::meltBlockSize(9), 64);
}

TEST(MoshPresets, WatercolourRunChangesOnlyItsSix) {
  const sfx::Look& look = sfx::meltLook();
  const sfx::Params base = defaults();
  const sfx::Params p = withPreset("Watercolour Run");
  const std::vector<size_t> changed = {Blocky, Coherence, Drift, Memory, Returns, Mirror};
  for (size_t i = 0; i < p.values.size(); ++i) {
    // Listed parameters are skipped; the rest must equal the defaults exactly, which works because
    // withPreset leaves them untouched.
    if (std::find(changed.begin(), changed.end(), i) != changed.end()) continue;
    EXPECT_EQ(p.values[i], base.values[i]) << look.params[i].key;
  }
  // BlockSize is not among the six, so this label is the default showing through the preset.
  EXPECT_EQ(look.params[BlockSize].choices[static_cast<size_t>(p.values[BlockSize])], "16 px");
  EXPECT_EQ(look.params[Mirror].choices[static_cast<size_t>(p.values[Mirror])], "Left-Right");
  EXPECT_EQ(p.values[Blocky], 0.0);
  EXPECT_EQ(p.values[Returns], 0.02);
  EXPECT_EQ(sfx::meltFramesNeeded(p), 20);
}

TEST(MoshPresets, NamedSettingsLandOnTheirParameters) {
  const sfx::Look& look = sfx::meltLook();
  EXPECT_EQ(look.presets.front().name, "Oil Slick");
  EXPECT_EQ(look.presets.back().name, "Ice Slide");

  sfx::Params p = withPreset("X-Ray Wake");
  // Comparing the label instead of the stored number also catches a reordered choice list.
  EXPECT_EQ(look.params[Blend].choices[static_cast<size_t>(p.values[Blend])], "Negative");
  EXPECT_EQ(sfx::meltFramesNeeded(p), 16);

  // withPreset builds from fresh defaults, so nothing carries over from the previous preset.
  p = withPreset("Seep");
  EXPECT_EQ(look.params[HoleFill].choices[static_cast<size_t>(p.values[HoleFill])], "Inverted");
  EXPECT_EQ(p.values[HoleGrowth], 0.6);

  p = withPreset("Crumble");
  EXPECT_EQ(look.params[BlockSize].choices[static_cast<size_t>(p.values[BlockSize])], "64 px");
  EXPECT_EQ(p.values[Shards], 0.9);

  // The first listed pair is stored first.
  const sfx::Preset& oil = look.presets.front();
  // Fatal, since entries 0 and 3 are read next.
  ASSERT_EQ(oil.values.size(), 4u);
  EXPECT_EQ(oil.values[0].index, Blocky);
  EXPECT_EQ(oil.values[3].index, MotionStrength);
}

}  // namespace
