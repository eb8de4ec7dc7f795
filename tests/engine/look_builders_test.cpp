/*
 * Checks the helpers that build parameter definitions and the one that resolves preset keys
 * against a look. The builders derive the kind and range from a few arguments, and the preset
 * helper turns each key into its position in the look's parameter list.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/look.h"

namespace {

TEST(ParamBuilders, FillTheirKindAndLeaveTheRestEmpty) {
  const sfx::ParamDef flag = sfx::flagParamDef("on", "On", true, "Basics", "hint");
  EXPECT_EQ(flag.kind, sfx::ParamKind::Flag);
  EXPECT_EQ(flag.defaultValue, 1.0);
  EXPECT_EQ(flag.minValue, 0.0);
  EXPECT_EQ(flag.maxValue, 1.0);

  std::vector<std::string> entries = {"a", "b", "c", "d"};
  const sfx::ParamDef choice = sfx::choiceParamDef("mode", "Mode", 2, std::move(entries), "Basics", "");
  EXPECT_EQ(choice.defaultValue, 2.0);
  // The highest value is the last index, so four entries give 3.
  EXPECT_EQ(choice.maxValue, 3.0);
  EXPECT_EQ(choice.choices.size(), 4u);
  EXPECT_TRUE(entries.empty());  // NOLINT(bugprone-use-after-move): the builder takes the list

  // An empty list follows the same rule: 0 - 1 = -1, so no index is valid.
  EXPECT_EQ(sfx::choiceParam("none", "None", {}, "G").maxValue, -1.0);
  const sfx::ParamDef count = sfx::intParam("count", "Count", 5, "G");
  EXPECT_EQ(count.kind, sfx::ParamKind::Integer);
  // The call passes no range, so 1 to 48 are the builder's defaults.
  EXPECT_EQ(count.minValue, 1.0);
  EXPECT_EQ(count.maxValue, 48.0);
  const sfx::ParamDef amount = sfx::amountParam("amt", "Amount", 0.5, 2.0, "G", "how much");
  EXPECT_EQ(amount.minValue, 0.0);
  EXPECT_EQ(amount.maxValue, 2.0);
  EXPECT_EQ(amount.hint, "how much");
  EXPECT_TRUE(sfx::numberParam("n", "N", 1, 0, 2, "G").hint.empty());
  const sfx::ParamDef text = sfx::textParamDef("t", "Text", "hello", "G", "");
  EXPECT_EQ(text.kind, sfx::ParamKind::Text);
  EXPECT_EQ(text.defaultText, "hello");
  EXPECT_EQ(text.maxValue, 0.0);
}

}  // namespace

namespace {

TEST(PresetValuesByKey, TurnsKeysIntoIndicesAndRefusesUnknownOnes) {
  sfx::Look look;
  look.label = "TAVELUND FX TEST";
  look.params = {sfx::numberParam("a", "A", 0, 0, 1, "G"), sfx::numberParam("b", "B", 0, 0, 1, "G")};
  const auto rows = sfx::presetValuesByKey(look, {{"b", 0.5}, {"a", 1.0}});
  ASSERT_EQ(rows.size(), 2u);
  // Rows keep the order of the preset, not of the look: b comes first here but is parameter 1.
  EXPECT_EQ(rows[0].index, 1);
  EXPECT_EQ(rows[0].value, 0.5);
  EXPECT_EQ(rows[1].index, 0);
  // A misspelt key throws instead of being skipped.
  EXPECT_THROW(sfx::presetValuesByKey(look, {{"c", 1.0}}), std::logic_error);
}

}  // namespace
