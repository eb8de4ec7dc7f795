// Spot checks of the DITHER description and of the palettes its "palette" choice selects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "dither_fixture.h"
#include "looks/dither/dither_render.h"

namespace {

using dithertest::defaults;
using dithertest::presetParams;

// Positions matter as much as keys here: the tests in this file read and write parameter values by
// index, such as values[7] and values[28], so an insertion or reorder shifts every later one.
TEST(DitherLook, ParameterListInOrder) {
  const sfx::Look& look = sfx::ditherLook();
  // Stops the test on a mismatch, because the rows below index the list directly, up to 28.
  ASSERT_EQ(look.params.size(), 30u);
  EXPECT_EQ(look.indexOf("tiles"), 28);
  EXPECT_EQ(look.indexOf("mix"), 29);
  EXPECT_FALSE(look.temporal);
  EXPECT_FALSE(static_cast<bool>(look.framesNeeded));
  EXPECT_TRUE(static_cast<bool>(look.render));

  // Headings in the order they first appear.
  std::vector<std::string> groups;
  // A linear search over a vector keeps first-appearance order, which a set would lose by sorting.
  // A heading that comes back later is not added again, so split groups go unnoticed here.
  for (const sfx::ParamDef& p : look.params)
    if (std::find(groups.begin(), groups.end(), p.group) == groups.end()) groups.push_back(p.group);
  EXPECT_EQ(groups, (std::vector<std::string>{"Basics", "Colour Set", "Pattern", "Line Art", "Screen & Paper", "Tiles"}));

  struct Row {
    int index;
    const char* key;
    const char* label;
    sfx::ParamKind kind;
    double def, min, max;
  };
  // A sample of the list. For a Choice the default is an index into its choices, and a Flag runs
  // from 0 to 1.
  const Row rows[] = {
      {0, "intensity", "Intensity", sfx::ParamKind::Choice, 1, 0, 2},
      {2, "foundCount", "Colours Taken From Clip", sfx::ParamKind::Integer, 6, 2, 16},
      {4, "pixelSize", "Pixel Size", sfx::ParamKind::Number, 4, 1, 32},
      {9, "contrast", "Contrast", sfx::ParamKind::Number, 1, 0.5, 2.5},
      {11, "duoDarkG", "Two-Tone Dark G", sfx::ParamKind::Number, 0.08, 0, 1},
      {16, "clash", "Two Colours Per Cell", sfx::ParamKind::Flag, 0, 0, 1},
      {17, "clashCell", "Cell Size (px)", sfx::ParamKind::Integer, 8, 2, 16},
      {19, "edgeThreshold", "Line Sensitivity", sfx::ParamKind::Number, 0.25, 0.02, 1},
      {21, "display", "Screen", sfx::ParamKind::Choice, 0, 0, 3},
      {25, "misreg", "Ink Offset", sfx::ParamKind::Number, 2.5, 0, 12},
      {28, "tiles", "Tiles Across", sfx::ParamKind::Integer, 1, 1, 4},
  };
  for (const Row& r : rows) {
    const sfx::ParamDef& p = look.params[static_cast<size_t>(r.index)];
    SCOPED_TRACE(r.key);
    EXPECT_EQ(p.key, r.key);
    EXPECT_EQ(p.label, r.label);
    EXPECT_EQ(p.kind, r.kind);
    // Exact comparison of doubles: a default of 0.08 that had passed through a float would fail.
    EXPECT_EQ(p.defaultValue, r.def);
    EXPECT_EQ(p.minValue, r.min);
    EXPECT_EQ(p.maxValue, r.max);
  }
  for (const sfx::ParamDef& p : look.params) EXPECT_TRUE(p.defaultText.empty()) << p.key;

  // The position in a choice list is the value a parameter stores, so 8 in parameter 3 selects
  // this entry; reordering choices would change what stored values mean.
  EXPECT_EQ(look.params[3].choices.at(8), "Floyd-Steinberg");
  EXPECT_EQ(look.params[1].choices.size(), 13u);
  EXPECT_EQ(look.params[1].choices.at(9), "Two-Tone (custom)");
  EXPECT_EQ(look.params[20].choices, (std::vector<std::string>{"Darkest colour", "Lightest colour"}));
  EXPECT_EQ(look.params[16].hint,
            "Every small cell gets just two colours, so colours bump into each other at the cell edges.");
  EXPECT_TRUE(look.params[0].hint.empty());
}

TEST(DitherLook, PresetsChangeOnlyTheirListedValues) {
  const sfx::Look& look = sfx::ditherLook();
  // Seventeen presets make index 16, used below, the last one.
  ASSERT_EQ(look.presets.size(), 17u);
  EXPECT_EQ(look.presets.front().name, "Lime Cartridge");
  EXPECT_EQ(look.presets.back().name, "Photocopy Flyer");
  for (const sfx::Preset& p : look.presets) EXPECT_TRUE(p.texts.empty()) << p.name;

  const sfx::Params flyer = presetParams(16);
  const sfx::Params base = defaults();
  std::set<size_t> changed;
  // Exact inequality finds only real differences; a preset entry that repeats its default stays
  // out of the set.
  for (size_t i = 0; i < base.values.size(); ++i)
    if (flyer.values[i] != base.values[i]) changed.insert(i);
  EXPECT_EQ(changed, (std::set<size_t>{1, 28}));  // method 2 and pixelSize 4 are the defaults already
  EXPECT_EQ(flyer.values[1], 9);
  EXPECT_EQ(flyer.values[28], 3);
  // Indices 10 and 14 are outside the changed set, so these are the default two-tone colours,
  // which palette 9 picks up.
  EXPECT_EQ(flyer.values[10], 0.1);
  EXPECT_EQ(flyer.values[14], 0.45);

  const sfx::Params saturday = presetParams(14);
  EXPECT_EQ(saturday.values[1], 11);  // "RGB Levels"
  EXPECT_EQ(saturday.values[7], 6);
  EXPECT_EQ(saturday.values[27], 0.4);
}

// Palettes that need no source frame.
sfx::DitherPalette palette(int index, sfx::Params p = defaults()) {
  // An empty context and a null frame suffice only for palettes that are not built from the clip.
  // Index 10 and indices outside 0 to 12 take their colours from the frame, so don't pass them
  // here.
  sfx::Ctx ctx;
  return sfx::ditherPalette(ctx, nullptr, p, index);
}

TEST(DitherPalettes, GeneratedRampsAndFixedSets) {
  sfx::Params p = defaults();
  // Value 7 is the number of tone steps, which sets how many entries this ramp gets; with 2, only
  // its dark and light ends remain.
  p.values[7] = 2;
  sfx::DitherPalette g = palette(7, p);
  EXPECT_EQ(g.mode, sfx::kDitherRamp);
  ASSERT_EQ(g.count, 2);
  EXPECT_FLOAT_EQ(g.colours[0][0], 0.02f);
  EXPECT_FLOAT_EQ(g.colours[0][1], 0.06f);
  EXPECT_FLOAT_EQ(g.colours[1][0], 0.35f);
  EXPECT_FLOAT_EQ(g.colours[1][1], 1.0f);
  EXPECT_FLOAT_EQ(g.colours[1][2], 0.5f);

  p.values[7] = 16;
  g = palette(7, p);
  ASSERT_EQ(g.count, 16);
  // Entry k lies k/15 of the way between the ends: red is 0.02 + 0.33/15 = 0.042 and green 0.06 +
  // 0.94/15 = 0.1227. The tolerance covers the rounded expected values.
  EXPECT_NEAR(g.colours[1][0], 0.042f, 1e-4);
  EXPECT_NEAR(g.colours[1][1], 0.1227f, 1e-4);
  EXPECT_NEAR(g.colours[1][2], 0.0613f, 1e-4);
  EXPECT_FLOAT_EQ(g.colours[15][1], 1.0f);
  EXPECT_EQ(g.levels, 16);

  const sfx::DitherPalette zx = palette(5);
  EXPECT_EQ(zx.mode, sfx::kDitherNearest);
  EXPECT_EQ(zx.count, 15);
  // The pattern offset shrinks with the square root of the colour count, here to about 0.258.
  EXPECT_FLOAT_EQ(zx.amplitude, 1.0f / std::sqrt(15.0f));
  EXPECT_FLOAT_EQ(zx.colours[1][2], 215.0f / 255.0f);
  EXPECT_EQ(zx.colours[15][0], 0.0f);  // past the count stays zero

  // Two-tone follows the colour parameters; default levels 4 give four entries.
  const sfx::DitherPalette duo = palette(9);
  ASSERT_EQ(duo.count, 4);
  EXPECT_FLOAT_EQ(duo.colours[0][2], 0.3f);
  EXPECT_FLOAT_EQ(duo.colours[3][1], 0.45f);
  EXPECT_FLOAT_EQ(duo.colours[3][2], 0.55f);

  // In this mode the tone steps go to levels while count stays 2: each channel is rounded on its
  // own, so 4 steps give 0, 1/3, 2/3 and 1.
  const sfx::DitherPalette levels = palette(11);
  EXPECT_EQ(levels.mode, sfx::kDitherLevels);
  EXPECT_EQ(levels.count, 2);
  EXPECT_EQ(levels.levels, 4);

  const sfx::DitherPalette news = palette(12);
  EXPECT_EQ(news.mode, sfx::kDitherRamp);
  // Entry 1 is already the light end despite the default of four tone steps; a four-step ramp
  // would have blue at 0.08 + 0.78/3 = 0.34 there.
  EXPECT_FLOAT_EQ(news.colours[1][2], 0.86f);
  EXPECT_FLOAT_EQ(palette(1).colours[1][2], 235.0f / 255.0f);
  EXPECT_EQ(palette(3).count, 16);
  EXPECT_FLOAT_EQ(palette(6).colours[8][2], 77.0f / 255.0f);
}

}  // namespace
