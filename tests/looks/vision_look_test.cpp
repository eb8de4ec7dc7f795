// VISION description: frames needed, fixed positions, choice defaults and presets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "looks/vision/vision_look.h"
#include "looks/vision/vision_tables.h"

namespace {

namespace t = sfx::trace;

// Gives each parameter an entry in both lists, whatever its kind, so one index addresses values
// and texts alike. Tests start from this and overwrite single entries by their trace constant.
sfx::Params defaults(const sfx::Look& look) {
  sfx::Params p;
  for (const sfx::ParamDef& d : look.params) {
    p.values.push_back(d.defaultValue);
    p.texts.push_back(d.defaultText);
  }
  return p;
}

// What a front end does with a preset: reset everything, then apply values and texts in order.
sfx::Params applied(const sfx::Look& look, const sfx::Preset& preset) {
  sfx::Params p = defaults(look);
  // A later entry for the same index wins. The bounds-checked at() throws for an index past the
  // list, and a negative one becomes a huge size_t and throws as well.
  for (const sfx::PresetValue& v : preset.values) p.values.at(static_cast<size_t>(v.index)) = v.value;
  for (const sfx::PresetText& x : preset.texts) p.texts.at(static_cast<size_t>(x.index)) = x.text;
  return p;
}

// Takes the first preset with this name. An unknown name throws, so a renamed preset fails its
// test with the name in the message.
const sfx::Preset& presetNamed(const std::string& name) {
  for (const sfx::Preset& p : sfx::traceLook().presets)
    if (p.name == name) return p;
  throw std::runtime_error("no preset " + name);
}

// Indices whose value differs from the default after applying the preset.
std::set<int> changed(const sfx::Look& look, const sfx::Params& p) {
  // Compares doubles exactly and looks at values only: a text override never shows here, nor does
  // a value that a preset sets to its own default.
  std::set<int> out;
  for (size_t i = 0; i < look.params.size(); ++i)
    if (p.values[i] != look.params[i].defaultValue) out.insert(static_cast<int>(i));
  return out;
}

struct FramesCase {
  double track;
  int expected;
};

// GoogleTest finds this overload by argument lookup and prints the track value for a case instead
// of the raw bytes of the struct.
void PrintTo(const FramesCase& c, std::ostream* os) { *os << "track " << c.track; }

class VisionFramesNeeded : public ::testing::TestWithParam<FramesCase> {};

// Everything but the search choice stays at its default, so a differing result can come from that
// value alone.
TEST_P(VisionFramesNeeded, OnlyMotionSearchReadsThePreviousFrame) {
  const sfx::Look& look = sfx::traceLook();
  sfx::Params p = defaults(look);
  p.values[t::track] = GetParam().track;
  EXPECT_EQ(look.framesNeeded(p), GetParam().expected) << "track " << GetParam().track;
}

INSTANTIATE_TEST_SUITE_P(
    Choices, VisionFramesNeeded,
    ::testing::Values(FramesCase{0, 0}, FramesCase{1, 0}, FramesCase{2, 0}, FramesCase{3, 1}, FramesCase{4, 0},
                      FramesCase{5, 0}, FramesCase{6, 0}, FramesCase{7, 0}, FramesCase{8, 0}, FramesCase{9, 0},
                      FramesCase{10, 0},
                      // Host values between choices round to the nearest, halves away from zero.
                      FramesCase{2.5, 1}, FramesCase{3.49, 1}, FramesCase{3.5, 0}, FramesCase{2.49, 0},
                      FramesCase{-3, 0}, FramesCase{1e300, 0},
                      FramesCase{std::numeric_limits<double>::quiet_NaN(), 0}));

TEST(VisionLook, FramesNeededWithAShortValueListReadsNothingMore) {
  const sfx::Look& look = sfx::traceLook();
  // With no values at all the search choice can't be read, and the answer has to be 0 rather than
  // an access past the end.
  EXPECT_EQ(look.framesNeeded(sfx::Params{}), 0);
  sfx::Params p;
  // The list stops right at the search choice: index 2 holds 3, the motion search, and that must
  // be enough for the answer.
  p.values = {1, 0, 3};
  EXPECT_EQ(look.framesNeeded(p), 1);
}

TEST(VisionLook, ParameterPositionsAreFixed) {
  const sfx::Look& look = sfx::traceLook();
  // ASSERT rather than EXPECT, because the lookups below index the list without a bounds check and
  // must not run on a shorter one.
  ASSERT_EQ(look.params.size(), 96u);
  EXPECT_EQ(static_cast<int>(look.params.size()), t::paramCount);
  ASSERT_EQ(look.presets.size(), 20u);
  // The constants index both the parameter list and the value lists, so an inserted or moved
  // parameter would make code read its neighbour. These samples are spread from the search choice
  // to the last entry, mix, at 95 of 96.
  const std::vector<std::pair<int, std::string>> fixed = {
      {t::track, "track"},         {t::analysisDetail, "analysisDetail"}, {t::viewMask, "viewMask"},
      {t::inside, "inside"},       {t::grade, "grade"},                   {t::boxText, "boxText"},
      {t::pointText, "pointText"}, {t::word, "word"},                     {t::palette, "palette"},
      {t::colourBoxes, "colourBoxes"}, {t::glowSize, "glowSize"},         {t::mix, "mix"}};
  for (const auto& [index, key] : fixed) EXPECT_EQ(look.params[static_cast<size_t>(index)].key, key);
  EXPECT_EQ(look.indexOf("mix"), 95);
  EXPECT_EQ(look.params[t::track].choices.at(t::byMotion), "Motion");
  // Ties the constant to the list: adding a search choice without raising findByCount, or the
  // reverse, fails here.
  EXPECT_EQ(static_cast<int>(look.params[t::track].choices.size()), t::findByCount);
}

TEST(VisionLook, ColourCycleParametersFollowTheirNamingPattern) {
  const sfx::Look& look = sfx::traceLook();
  // Runs on across colours, three channels each in the order r, g, b. After five colours it stands
  // one past the last entry, which is why the check below uses index - 1: pal5b is pal1r + 14.
  int index = t::pal1r;
  for (int c = 1; c <= t::kPaletteColours; ++c) {
    for (int ch = 0; ch < 3; ++ch, ++index) {
      const sfx::ParamDef& d = look.params.at(static_cast<size_t>(index));
      // Indexing the literal gives a single char, which is appended to the string: c = 2 and ch =
      // 1 make "pal2g", and the label "Colour 2 G".
      EXPECT_EQ(d.key, "pal" + std::to_string(c) + "rgb"[ch]);
      EXPECT_EQ(d.label, "Colour " + std::to_string(c) + " " + "RGB"[ch]);
      EXPECT_EQ(d.group, "Palette");
      EXPECT_EQ(d.kind, sfx::ParamKind::Number);
      EXPECT_EQ(d.minValue, 0.0);
      EXPECT_EQ(d.maxValue, 1.0);
      EXPECT_TRUE(d.hint.empty());
    }
  }
  EXPECT_EQ(index - 1, t::pal5b);
  // Colour 2 is the warm red.
  EXPECT_EQ(look.params[t::pal2r].defaultValue, 1.0);
  EXPECT_EQ(look.params[t::pal2g].defaultValue, 0.3);
  EXPECT_EQ(look.params[t::pal2b].defaultValue, 0.25);
}

TEST(VisionLook, ThreeChoicesStartAwayFromTheFirstEntry) {
  for (const sfx::ParamDef& d : sfx::traceLook().params) {
    if (d.kind != sfx::ParamKind::Choice) continue;
    // Adds the parameter's key to any failure in this pass; the checks below would otherwise not
    // say which choice failed.
    SCOPED_TRACE(d.key);
    // A choice's default is an index stored as a double. The three exceptions are compared by
    // label, so reordering their entries without moving the default fails.
    const std::string& start = d.choices.at(static_cast<size_t>(d.defaultValue));
    if (d.key == "pointStyle") {
      EXPECT_EQ(start, "Plus");
    } else if (d.key == "intensity") {
      EXPECT_EQ(start, "Standard");
    } else if (d.key == "largeBlobs") {
      EXPECT_EQ(start, "Break into tiles");
    } else {
      EXPECT_EQ(d.defaultValue, 0.0);
    }
  }
}

TEST(VisionLook, TextParametersCarryTheirDefaultsAsText) {
  const sfx::Look& look = sfx::traceLook();
  // Filled in list order, so the comparison below fixes the order of the text parameters as well
  // as which ones exist.
  std::vector<std::string> textKeys;
  for (const sfx::ParamDef& d : look.params) {
    if (d.kind == sfx::ParamKind::Text) {
      textKeys.push_back(d.key);
    } else {
      EXPECT_TRUE(d.defaultText.empty()) << d.key;
    }
  }
  EXPECT_EQ(textKeys, (std::vector<std::string>{"boxText", "pointText", "word"}));
  EXPECT_EQ(look.params[t::boxText].defaultText, "x: {x}  y: {y}");
  EXPECT_EQ(look.params[t::word].defaultText, "SUBJECT");
}

TEST(VisionLook, RedAlertChangesOnlyWhatItNames) {
  const sfx::Look& look = sfx::traceLook();
  const sfx::Params p = applied(look, presetNamed("Red Alert"));
  // The value is turned back into its label, so the check holds the meaning of the preset even if
  // the choice indices move.
  EXPECT_EQ(look.params[t::inside].choices.at(static_cast<size_t>(p.values[t::inside])), "Duotone");
  EXPECT_EQ(look.params[t::grade].choices.at(static_cast<size_t>(p.values[t::grade])), "Mono");
  EXPECT_EQ((std::vector<double>{p.values[t::duo1r], p.values[t::duo1g], p.values[t::duo1b]}),
            (std::vector<double>{0, 0, 0}));
  EXPECT_EQ((std::vector<double>{p.values[t::duo2r], p.values[t::duo2g], p.values[t::duo2b]}),
            (std::vector<double>{1, 0, 0.2}));
  EXPECT_EQ((std::vector<double>{p.values[t::pal1r], p.values[t::pal1g], p.values[t::pal1b]}),
            (std::vector<double>{1, 0, 0}));
  // "track" and "duo2r" are named at their defaults, so they do not show as changes.
  EXPECT_EQ(changed(look, p), (std::set<int>{t::grade, t::inside, t::maxBoxes, t::padding, t::thickness, t::boxLabels,
                                             t::duo1r, t::duo1g, t::duo1b, t::duo2g, t::duo2b, t::pal1r, t::pal1g,
                                             t::pal1b}));
  // The set above covers values alone, so the texts need their own comparison.
  EXPECT_EQ(p.texts, defaults(look).texts);
}

TEST(VisionLook, TextOverridesTouchOnlyTheTextsTheyName) {
  const sfx::Look& look = sfx::traceLook();
  const sfx::Params base = defaults(look);

  // Classifier overrides two texts and Navigator the third, so between them each text is seen both
  // replaced and left at its default.
  const sfx::Params classifier = applied(look, presetNamed("Classifier"));
  EXPECT_EQ(classifier.texts[t::boxText], "{word} {conf}");
  EXPECT_EQ(classifier.texts[t::word], "object");
  EXPECT_EQ(classifier.texts[t::pointText], base.texts[t::pointText]);

  const sfx::Params navigator = applied(look, presetNamed("Navigator"));
  EXPECT_EQ(navigator.texts[t::pointText], "{x}.{y}");
  EXPECT_EQ(navigator.texts[t::boxText], base.texts[t::boxText]);
  EXPECT_EQ(navigator.texts[t::word], base.texts[t::word]);

  for (const sfx::Preset& pr : look.presets) {
    // Presets with text overrides are skipped here; the rest must come out with the default texts,
    // whatever values they set.
    if (!pr.texts.empty()) continue;
    EXPECT_EQ(applied(look, pr).texts, base.texts) << pr.name;
  }
}

TEST(VisionLook, OnlyTheMotionPresetsWidenTheFrameCache) {
  const sfx::Look& look = sfx::traceLook();
  // Collects names instead of checking two presets, so a further preset that starts to need the
  // previous frame fails too.
  std::set<std::string> reading;
  for (const sfx::Preset& pr : look.presets)
    if (look.framesNeeded(applied(look, pr)) == 1) reading.insert(pr.name);
  EXPECT_EQ(reading, (std::set<std::string>{"Telemetry", "Control Room"}));
}

TEST(VisionLook, PointMapDrawsMarkersJoinedToTheirNeighbours) {
  const sfx::Look& look = sfx::traceLook();
  const sfx::Params p = applied(look, presetNamed("Point Map"));
  // Reads the label behind a choice value; both lookups share the index i because values and
  // parameters run in parallel.
  auto choice = [&](int i) { return look.params[static_cast<size_t>(i)].choices.at(static_cast<size_t>(p.values[i])); };
  EXPECT_EQ(p.values[t::showBoxes], 0.0);
  EXPECT_EQ(p.values[t::showPoints], 1.0);
  EXPECT_EQ(choice(t::pointsOn), "Detail / corners");
  EXPECT_EQ(choice(t::connect), "Nearest neighbours");
  EXPECT_EQ(choice(t::connectWhat), "Markers");
  EXPECT_EQ(p.values[t::maxPoints], 120.0);
}

}  // namespace
