// Spot checks of the TYPE description against its own worked facts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "looks/type/text.h"
#include "looks/type/type_look.h"

namespace {

// Looks a preset up by exact name. A miss records a non-fatal failure and hands back an empty
// preset, so the calling test runs on with no values and no texts. Callers that index into texts
// therefore depend on the name being present.
const sfx::Preset& preset(const sfx::Look& l, const std::string& name) {
  for (const sfx::Preset& p : l.presets)
    if (p.name == name) return p;
  // Static, because the function returns a reference that has to stay valid after the call.
  static const sfx::Preset none;
  ADD_FAILURE() << "no preset " << name;
  return none;
}

// Gives the value a parameter has once the preset is applied: the preset's own entry if it has
// one, else the look's default. Presets may list just part of the parameters. The key has to exist
// in the look, since its index goes straight into params.
double valueOf(const sfx::Look& l, const sfx::Preset& p, const char* key) {
  const int i = l.indexOf(key);
  for (const sfx::PresetValue& v : p.values)
    if (v.index == i) return v.value;
  return l.params[i].defaultValue;
}

TEST(TypeLook, ParametersInTheirPlaces) {
  const sfx::Look& l = sfx::typeLook();
  // An ASSERT, because the table below indexes params up to 72 and would read past the end of a
  // shorter list.
  ASSERT_EQ(l.params.size(), 73u);
  EXPECT_FALSE(l.temporal);
  EXPECT_FALSE(l.framesNeeded);
  EXPECT_TRUE(static_cast<bool>(l.render)) << "the description carries the TYPE render";
  struct Case {
    int index;
    const char* key;
    sfx::ParamKind kind;
    const char* group;
  };
  const Case cases[] = {
      {0, "intensity", sfx::ParamKind::Choice, "Basics"},   {6, "charSet", sfx::ParamKind::Choice, "Alphabet"},
      {7, "customText", sfx::ParamKind::Text, "Alphabet"},  {17, "posterize", sfx::ParamKind::Integer, "Levels"},
      {41, "edges", sfx::ParamKind::Flag, "Outlines"},      {70, "caption", sfx::ParamKind::Text, "Caption"},
      {71, "captionSize", sfx::ParamKind::Number, "Caption"}, {72, "mix", sfx::ParamKind::Number, "Basics"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(l.params[c.index].key, c.key);
    EXPECT_EQ(l.params[c.index].kind, c.kind);
    EXPECT_EQ(l.params[c.index].group, c.group);
  }
  EXPECT_EQ(l.params[7].defaultText, "EVERYTHING CHANGES ");
  EXPECT_EQ(l.params[70].defaultText, "");
  EXPECT_EQ(l.params[41].label, "Draw Edges  | / - \\");
  // The doubled backslash is one character, so the label counts 10 for the words, 2 spaces and 7
  // for the four signs with their gaps.
  EXPECT_EQ(l.params[41].label.size(), 19u);

  // Groups in order of first appearance.
  std::vector<std::string> groups;
  for (const sfx::ParamDef& p : l.params)
    if (std::find(groups.begin(), groups.end(), p.group) == groups.end()) groups.push_back(p.group);
  // Basics stands first although its mix parameter sits at index 72, because a group takes its
  // place from its first member, here index 0.
  EXPECT_EQ(groups, (std::vector<std::string>{"Basics", "Alphabet", "Levels", "Placement", "Fill & Backdrop",
                                               "Animation", "Outlines", "Ink", "Screen FX", "Caption"}));
}

TEST(TypeLook, CharacterSetOffersTheAlphabetsThenCustom) {
  const sfx::ParamDef& cs = sfx::typeLook().params[6];
  ASSERT_EQ(cs.choices.size(), 24u);
  // The stored choice number is also the alphabet's index in kAlphabets, so the names have to keep
  // that table's order, with the custom entry after them at 23.
  for (int i = 0; i < sfx::kAlphabetCount; ++i) EXPECT_EQ(cs.choices[i], sfx::kAlphabets[i].name);
  EXPECT_EQ(cs.choices[23], "Custom (below)");
  EXPECT_EQ(cs.choices[13], "Binary");
}

TEST(TypeLook, PresetsInMenuOrder) {
  const sfx::Look& l = sfx::typeLook();
  std::vector<std::string> names;
  for (const sfx::Preset& p : l.presets) names.push_back(p.name);
  // Order matters beyond the menu: the render tests pick Tokyo Rain by its position, 5.
  EXPECT_EQ(names, (std::vector<std::string>{"Club Night", "Lyric Sheet", "Woodblock", "Starfield Script", "Banknote",
                                              "Tokyo Rain", "Made Of Words", "Unlock", "Calligraphy", "Old Terminal",
                                              "Signboard", "Architect", "Teletext", "Fax Machine", "Command Line",
                                              "Bead Mosaic"}));
}

TEST(TypeLook, PresetsPickTheirAlphabetsAndTexts) {
  const sfx::Look& l = sfx::typeLook();
  struct Case {
    const char* preset;
    double charSet;
  };
  const Case cases[] = {{"Club Night", 2}, {"Lyric Sheet", 23}, {"Starfield Script", 6}, {"Tokyo Rain", 19},
                        {"Unlock", 14},    {"Calligraphy", 21}, {"Teletext", 13},        {"Bead Mosaic", 16}};
  for (const Case& c : cases) EXPECT_EQ(valueOf(l, preset(l, c.preset), "charSet"), c.charSet) << c.preset;

  const sfx::Preset& lyric = preset(l, "Lyric Sheet");
  ASSERT_EQ(lyric.texts.size(), 1u);
  // Index 7 is customText, which the custom alphabet, choice 23, reads.
  EXPECT_EQ(lyric.texts[0].index, 7);
  EXPECT_EQ(lyric.texts[0].text, "NOTHING EVER STAYS THE SAME ");
  EXPECT_EQ(preset(l, "Woodblock").texts[0].text, "THE LIGHT STAYS WITH US ");
  EXPECT_TRUE(preset(l, "Club Night").texts.empty());

  // The colour lists follow the base list: Club Night ends with type colour, highlight, backdrop.
  const sfx::Preset& club = preset(l, "Club Night");
  ASSERT_EQ(club.values.size(), 20u);
  const char* tail[] = {"c1r", "c1g", "c1b", "c2r", "c2g", "c2b", "bgr", "bgg", "bgb"};
  // The nine colour values are the last of the 20, so they start at 20 - 9 = 11.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(club.values[11 + i].index, l.indexOf(tail[i])) << tail[i];
  EXPECT_DOUBLE_EQ(club.values.back().value, 0.03);
  EXPECT_DOUBLE_EQ(valueOf(l, preset(l, "Fax Machine"), "inkr"), 0.8);
}

TEST(MakePreset, AppendsExtraListsInOrder) {
  // The base list comes first, then the extra lists one after another. The empty one adds nothing,
  // and index 2 stays last because nothing sorts the result.
  const sfx::Preset p = sfx::makePreset("P", {{1, 1.0}}, {{{5, 5.0}, {6, 6.0}}, {}, {{2, 2.0}}}, {{7, "t"}});
  EXPECT_EQ(p.name, "P");
  ASSERT_EQ(p.values.size(), 4u);
  const int order[] = {1, 5, 6, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.values[i].index, order[i]);
  ASSERT_EQ(p.texts.size(), 1u);
  EXPECT_EQ(p.texts[0].text, "t");
}

}  // namespace
