// How odd look parameters are described, and how presets are applied, on the probe looks.
#include <gtest/gtest.h>

#include "tests/plugin/bundle_fixture.h"

namespace tavelund::test {
namespace {

// Checks how look parameters turn into host parameters, and what choosing an entry of the "look"
// menu writes. The description tests read the filter context of the probe looks; the preset tests
// make an instance, change the menu and then read back the values, the undo blocks and the list of
// plugin edits. The last test repeats the preset step on each look of the real bundle.
h::Plugin& stillPlugin() { return *probeBundle().findPlugin("com.tavelundfx.probe.still"); }

const h::ContextDescription& stillDescription() {
  // Describes the context anew on each call, so a test need not rely on another having done so.
  // The reference returned points into the plugin's own description.
  h::Plugin& p = stillPlugin();
  EXPECT_EQ(p.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
  return *p.contextDescription(kOfxImageEffectContextFilter);
}

TEST(ProbeDescription, KindsRangesAndDefaults) {
  const h::ContextDescription& c = stillDescription();
  // DOUBLE_EQ allows for the last bits of rounding, which 0.005 cannot avoid in binary.
  EXPECT_DOUBLE_EQ(c.param("gain")->props->getDouble("OfxParamPropIncrement"), 0.005);
  EXPECT_EQ(c.param("fixed")->props->getDouble("OfxParamPropIncrement"), 0.0);
  EXPECT_EQ(c.param("count")->props->getInt("OfxParamPropDefault"), 2);
  EXPECT_EQ(c.param("lean")->props->getInt("OfxParamPropDefault"), -2);
  EXPECT_EQ(c.param("half")->props->getInt("OfxParamPropDefault"), 0);
  EXPECT_EQ(c.param("gain")->props->getString("OfxParamPropHint"), "How bright.");
  EXPECT_FALSE(c.param("steps")->props->writtenByPlugin("OfxParamPropHint"));
  EXPECT_EQ(c.param("grp_Main")->props->getInt("OfxParamPropGroupOpen"), 1);
  // "Main" and "main" are two groups, and only the first starts open.
  EXPECT_EQ(c.param("grp_main")->props->getInt("OfxParamPropGroupOpen"), 0);
  EXPECT_EQ(c.param("grp_Extra")->props->getInt("OfxParamPropGroupOpen"), 0);
  // A group enters the page just before its first parameter.
  EXPECT_EQ(c.param("Controls")->props->strings("OfxParamPropPageChild"),
            (std::vector<std::string>{"look", "quality", "grp_Main", "gain", "steps", "grp_Extra", "invert", "grp_main",
                                      "mode", "caption", "mix", "fixed", "lean", "half", "count"}));
  const h::ParamDescription* idleMenu = nullptr;
  h::Plugin& idle = *probeBundle().findPlugin("com.tavelundfx.probe.idle");
  ASSERT_EQ(idle.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
  idleMenu = idle.contextDescription(kOfxImageEffectContextFilter)->param("look");
  // A look without presets still has its menu, with "Custom" alone in it.
  EXPECT_EQ(idleMenu->props->strings("OfxParamPropChoiceOption"), (std::vector<std::string>{"Custom"}));
  EXPECT_EQ(takeHostErrors(), "");
}

struct Written {
  const char* param;
  h::ParamValue value;
};

TEST(ProbePresets, APresetWritesEveryParameterInOneUndoBlock) {
  struct Case {
    int entry;
    std::vector<Written> want;
  } cases[] = {
      {1,
       {{"gain", 0.9}, {"steps", 3}, {"invert", 0}, {"mode", 2}, {"caption", std::string("preset")}, {"mix", 1.0},
        {"fixed", 0.3}, {"lean", -3}, {"half", 0}, {"count", 4}}},
      // A value aimed at a text and a text aimed at a number change nothing: defaults stay.
      {2,
       {{"gain", 0.5}, {"steps", -3}, {"invert", 1}, {"mode", 1}, {"caption", std::string("hi")}, {"mix", 1.0},
        {"fixed", 0.3}, {"lean", -3}, {"half", 0}, {"count", 3}}},
      // Past the list: every parameter back to its default.
      {7,
       {{"gain", 0.5}, {"steps", 2}, {"invert", 0}, {"mode", 1}, {"caption", std::string("hi")}, {"mix", 1.0},
        {"fixed", 0.3}, {"lean", -3}, {"half", 0}, {"count", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    std::unique_ptr<h::Instance> inst = stillPlugin().createInstance(kOfxImageEffectContextFilter);
    ASSERT_TRUE(inst);
    // Moves two parameters off their defaults first, so a preset that skips them is noticed: entry
    // 7 must bring gain from 0.1 back to 0.5 and caption from "edited" to "hi".
    inst->setValue("gain", 0.1);
    inst->setValue("caption", std::string("edited"));
    EXPECT_EQ(inst->userEdit("look", c.entry), kOfxStatOK);
    for (const Written& w : c.want) EXPECT_EQ(inst->value(w.param), w.value) << w.param;
    const std::vector<h::EditBlockRecord> blocks = inst->editBlocks();
    // More than one block would cost the user several undo steps for one choice.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].name, "TAVELUND FX look");
    // The block holds all ten parameters, including those whose value stays the same, such as mix
    // at 1.0.
    EXPECT_EQ(blocks[0].params.size(), c.want.size());
    // Looks for writes made outside the block, which one undo would leave behind.
    for (const h::PluginEdit& e : inst->pluginEdits()) EXPECT_EQ(e.block, "TAVELUND FX look") << e.param;
    EXPECT_FALSE(inst->editBlockOpen());
    EXPECT_EQ(inst->value("look"), h::ParamValue(c.entry));  // the menu keeps showing the choice
  }
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(ProbePresets, CustomAndChangesThatAreNotTheUsersChangeNothing) {
  std::unique_ptr<h::Instance> inst = stillPlugin().createInstance(kOfxImageEffectContextFilter);
  ASSERT_TRUE(inst);
  inst->setValue("gain", 0.1);
  EXPECT_EQ(inst->userEdit("look", 0), kOfxStatOK);
  // Sets the menu without telling the plugin. The two notifications that follow give reasons other
  // than a user's edit.
  inst->setValue("look", 1);
  EXPECT_EQ(inst->notifyChanged("look", kOfxChangePluginEdited), kOfxStatOK);
  EXPECT_EQ(inst->notifyChanged("look", kOfxChangeTime), kOfxStatOK);
  // Had the plugin acted on either notification, entry 1 would have moved gain to 0.9.
  EXPECT_EQ(inst->value("gain"), h::ParamValue(0.1));
  EXPECT_TRUE(inst->editBlocks().empty());
  EXPECT_TRUE(inst->pluginEdits().empty());
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(LooksBundle, EveryPresetOfEveryLookAppliesInOneClosedBlock) {
  h::Bundle& b = looksBundle();
  for (size_t i = 0; i < b.pluginCount(); ++i) {
    std::unique_ptr<h::Instance> inst = b.plugin(i).createInstance(kOfxImageEffectContextGeneral);
    ASSERT_TRUE(inst);
    // Read once the instance exists, as this test makes no describe call of its own.
    const h::ContextDescription* c = b.plugin(i).contextDescription(kOfxImageEffectContextGeneral);
    // Counts "Custom" too, so the presets are entries 1 to entries - 1: a look with 20 presets has
    // 21 entries.
    const int entries = c->param("look")->props->dimension("OfxParamPropChoiceOption");
    for (int e = 1; e < entries; ++e) {
      EXPECT_EQ(inst->userEdit("look", e), kOfxStatOK) << b.plugin(i).id() << " " << e;
      EXPECT_FALSE(inst->editBlockOpen());
    }
    // The blocks of one instance add up over the loop, so 20 presets must leave exactly 20.
    EXPECT_EQ(inst->editBlocks().size(), static_cast<size_t>(entries - 1)) << b.plugin(i).id();
  }
  EXPECT_EQ(takeHostErrors(), "");
}

}  // namespace
}  // namespace tavelund::test
