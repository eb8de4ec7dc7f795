// The transitions bundle as a host lists and describes it, its preset menu, and the bundle
// binary beside the looks bundle's.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "plugin/looks/bundle_look_table.h"
#include "plugin/looks/presets.h"
#include "tests/plugin/transitions/transition_fixture.h"
#include "tests/support/platform_names.h"

namespace tavelund::test {
namespace {

// Loads the transitions bundle through the test host and compares what its eight plugins describe
// with the look table and with fixed lists of names and numbers. Plugins and looks are paired
// through kTransitionIndices, because a plugin's place in the bundle is not always its look's
// index. A context description is read only after describeInContext has returned OK for that
// context. The preset test goes further and edits a live instance, watching which values and undo
// blocks result. The last test leaves the host aside and searches the two built binaries as raw
// bytes.
TEST(TransitionsBundle, ListsEightTransitionsInLookOrderWithTheirIdentities) {
  h::Bundle& b = transitionsBundle();
  // Both counts are asserted rather than expected, since the loops below index plugins 0 to 7
  // directly.
  ASSERT_EQ(b.reportedCount(), 8);
  ASSERT_EQ(b.pluginCount(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    h::Plugin& p = b.plugin(i);
    // Place 6 in the bundle maps to look 7, so LIDAR is compared with its own look and not with
    // look 6.
    const sfx::Look& look = lookOfBundle(kTransitionIndices[i]);
    const std::string label = std::string("TAVELUND ") + kTransitionUpper[i] + " Transition";
    SCOPED_TRACE(label);
    EXPECT_EQ(p.id(), transitionId(kTransitionLooks[i]));
    EXPECT_EQ(p.versionMajor(), 0u);
    EXPECT_EQ(p.versionMinor(), 1u);
    ASSERT_EQ(p.describeStatus(), kOfxStatOK);
    const h::PropertySet& d = p.description();
    EXPECT_EQ(d.getString("OfxPropLabel"), label);
    EXPECT_EQ(d.getString("OfxPropShortLabel"), label);
    EXPECT_EQ(d.getString("OfxPropLongLabel"), label);
    EXPECT_EQ(d.getString("OfxImageEffectPluginPropGrouping"), "TAVELUND FX Transitions");
    EXPECT_EQ(d.getString("OfxPropPluginDescription"),
              std::string("Clip A turns into clip B through ") + kTransitionUpper[i] +
                  ": the effect builds up, the picture switches at its peak, then the effect clears.");
    EXPECT_EQ(d.strings("OfxImageEffectPropSupportedContexts"),
              (std::vector<std::string>{"OfxImageEffectContextTransition"}));
    EXPECT_EQ(d.strings("OfxImageEffectPropSupportedPixelDepths"), (std::vector<std::string>{"OfxBitDepthFloat"}));
    EXPECT_EQ(d.getInt("OfxImageEffectPluginPropSingleInstance"), 0);
    EXPECT_EQ(d.getInt("OfxImageEffectPluginPropHostFrameThreading"), 0);
    EXPECT_EQ(d.getInt("OfxImageEffectPropSupportsMultiResolution"), 0);
    EXPECT_EQ(d.getInt("OfxImageEffectPropSupportsTiles"), 0);
    // The expected flag comes from the look table here; the second loop checks the same property
    // against fixed names.
    EXPECT_EQ(d.getInt("OfxImageEffectPropTemporalClipAccess"), look.temporal ? 1 : 0);
    EXPECT_EQ(d.getString("OfxImageEffectPluginRenderThreadSafety"), "OfxImageEffectRenderInstanceSafe");
    EXPECT_EQ(d.getString("OfxImageEffectPropCudaRenderSupported"), "true");
    EXPECT_EQ(d.getString("OfxImageEffectPropCudaStreamSupported"), "true");
    // Only the transition context is offered.
    EXPECT_NE(p.describeInContext(kOfxImageEffectContextTransition), kOfxStatFailed);
  }
  // DITHER, TYPE and LIDAR read no other frames; the rest do.
  const std::set<std::string> temporal = {"timeslip", "mosh", "tape", "vision", "prism"};
  // The names are written out on purpose: a temporal flag changed in the look table and in the
  // plugin alike would pass the loop above but fails here.
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ(b.plugin(i).description().getInt("OfxImageEffectPropTemporalClipAccess"),
              temporal.count(kTransitionLooks[i]) ? 1 : 0)
        << kTransitionLooks[i];
  EXPECT_EQ(takeHostErrors(), "");
}

// Every clip of both bundles takes whole RGBA or RGB images; the sources are no masks and read
// other frames only for a temporal look.
TEST(BothBundles, DescribeEveryClipAsWholeRgbaOrRgbImages) {
  // One bundle with the context it is described in. The clip names are compared as a whole ordered
  // list, so an extra clip or another order fails as well as a missing one.
  struct Case {
    h::Bundle* bundle;
    const char* context;
    std::vector<std::string> clips;  // the sources, then the output
    // Null when a plugin's place in the bundle is itself the look index; otherwise it maps place
    // to look, for example 6 to 7.
    const int* lookIndices;
  } cases[] = {
      {&looksBundle(), kOfxImageEffectContextFilter, {"Source", "Output"}, nullptr},
      {&transitionsBundle(), kOfxImageEffectContextTransition, {"SourceFrom", "SourceTo", "Output"},
       kTransitionIndices},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.bundle->pluginCount(); ++i) {
      h::Plugin& p = c.bundle->plugin(i);
      SCOPED_TRACE(p.id());
      const sfx::Look& look = lookOfBundle(c.lookIndices ? c.lookIndices[i] : static_cast<int>(i));
      ASSERT_EQ(p.describeInContext(c.context), kOfxStatOK);
      const h::ContextDescription* cd = p.contextDescription(c.context);
      // Stops the test before the pointer is dereferenced below.
      ASSERT_TRUE(cd);
      std::vector<std::string> names;
      for (const h::ClipDescription& clip : cd->clips) names.push_back(clip.name);
      EXPECT_EQ(names, c.clips);
      for (const h::ClipDescription& clip : cd->clips) {
        SCOPED_TRACE(clip.name);
        const h::PropertySet& props = *clip.props;
        EXPECT_EQ(props.strings("OfxImageEffectPropSupportedComponents"),
                  (std::vector<std::string>{"OfxImageComponentRGBA", "OfxImageComponentRGB"}));
        // The value 0 alone does not show that the plugin gave an answer, so the write itself is
        // checked too.
        EXPECT_TRUE(props.writtenByPlugin("OfxImageEffectPropSupportsTiles"));
        EXPECT_EQ(props.getInt("OfxImageEffectPropSupportsTiles"), 0);
        // The mask and temporal properties are checked on source clips only; the output is done at
        // this point.
        if (clip.name == "Output") continue;
        EXPECT_EQ(props.getInt("OfxImageClipPropIsMask"), 0);
        EXPECT_EQ(props.getInt("OfxImageEffectPropTemporalClipAccess"), look.temporal ? 1 : 0);
      }
    }
  }
  EXPECT_EQ(takeHostErrors(), "");
}

// Goes through each plugin's transition context from the clips to the page. The expected page
// order is collected in children while the look's groups and parameters are checked, so the final
// comparison relies on that loop having run in the look table's order.
TEST(TransitionsBundle, DescribesTheClipsTheEnvelopeAndEveryLookParameter) {
  h::Bundle& b = transitionsBundle();
  for (size_t i = 0; i < 8; ++i) {
    const sfx::Look& look = lookOfBundle(kTransitionIndices[i]);
    h::Plugin& p = b.plugin(i);
    SCOPED_TRACE(p.id());
    ASSERT_EQ(p.describeInContext(kOfxImageEffectContextTransition), kOfxStatOK);
    const h::ContextDescription* cd = p.contextDescription(kOfxImageEffectContextTransition);
    ASSERT_TRUE(cd);
    ASSERT_EQ(cd->clips.size(), 3u);
    EXPECT_EQ(cd->clips[0].name, "SourceFrom");
    EXPECT_EQ(cd->clips[1].name, "SourceTo");
    EXPECT_EQ(cd->clips[2].name, "Output");
    for (const char* clip : {"SourceFrom", "SourceTo"}) {
      const h::PropertySet& c = *cd->clip(clip)->props;
      EXPECT_EQ(c.strings("OfxImageEffectPropSupportedComponents"),
                (std::vector<std::string>{"OfxImageComponentRGBA", "OfxImageComponentRGB"}));
      EXPECT_EQ(c.getInt("OfxImageEffectPropTemporalClipAccess"), look.temporal ? 1 : 0);
      EXPECT_EQ(c.getInt("OfxImageClipPropIsMask"), 0);
    }

    // In the OFX transition context the host drives this parameter. It therefore has no parent
    // group, and it does not appear in the page list below, unlike the tr_ parameters.
    const h::ParamDescription* position = cd->param("Transition");
    ASSERT_TRUE(position);
    EXPECT_EQ(position->type, "OfxParamTypeDouble");
    EXPECT_EQ(position->props->getDouble("OfxParamPropDefault"), 0.5);
    EXPECT_EQ(position->props->getDouble("OfxParamPropMin"), 0.0);
    EXPECT_EQ(position->props->getDouble("OfxParamPropMax"), 1.0);
    EXPECT_FALSE(position->props->writtenByPlugin("OfxParamPropParent"));
    EXPECT_FALSE(position->props->writtenByPlugin("OfxParamPropIncrement"));

    // One number parameter of the envelope group. The switch point and dissolve width are expected
    // not to animate, while hold and peak are.
    struct Envelope {
      const char* key;
      const char* label;
      double def, lo, hi;
      int animates;
    } envelope[] = {{"tr_cut", "Switch Point", 0.5, 0.1, 0.9, 0},
                    {"tr_dissolve", "Dissolve Width", 0.2, 0.0, 1.0, 0},
                    {"tr_hold", "Hold At Peak", 0.2, 0.0, 0.9, 1},
                    {"tr_peak", "Peak Push", 1.5, 0.5, 3.0, 1}};
    for (const Envelope& e : envelope) {
      const h::ParamDescription* d = cd->param(e.key);
      ASSERT_TRUE(d) << e.key;
      EXPECT_EQ(d->props->getString("OfxPropLabel"), e.label);
      EXPECT_EQ(d->props->getDouble("OfxParamPropDefault"), e.def);
      EXPECT_EQ(d->props->getDouble("OfxParamPropMin"), e.lo);
      EXPECT_EQ(d->props->getDouble("OfxParamPropMax"), e.hi);
      // The step is a two-hundredth of the range: 0.8 / 200 = 0.004 for tr_cut and 2.5 / 200 =
      // 0.0125 for tr_peak. The quotient is rounded, so this compares within a few units in the
      // last place, while the limits above must match exactly.
      EXPECT_DOUBLE_EQ(d->props->getDouble("OfxParamPropIncrement"), (e.hi - e.lo) / 200);
      EXPECT_EQ(d->props->getInt("OfxParamPropDigits"), 3);
      EXPECT_EQ(d->props->getInt("OfxParamPropAnimates"), e.animates);
      EXPECT_EQ(d->props->getString("OfxParamPropParent"), "grp_transition");
    }
    const h::ParamDescription* ease = cd->param("tr_ease");
    ASSERT_TRUE(ease);
    EXPECT_EQ(ease->props->strings("OfxParamPropChoiceOption"),
              (std::vector<std::string>{"Smooth", "Linear", "Sharp peak"}));
    // "Custom" takes option 0, which shifts the presets by one: option 1 is presets[0] and option
    // 2 is presets[1].
    std::vector<std::string> options{"Custom"};
    for (const sfx::Preset& pr : look.presets) options.push_back(pr.name);
    EXPECT_EQ(cd->param("look")->props->strings("OfxParamPropChoiceOption"), options);
    EXPECT_EQ(cd->param("look")->props->getString("OfxParamPropHint"),
              "Pick a starting look; it sets all effect controls below.");
    EXPECT_EQ(cd->param("quality")->props->strings("OfxParamPropChoiceOption"),
              (std::vector<std::string>{"Auto", "Best (full res)", "Balanced (1/2)", "Fast (1/4)", "Draft (1/8)"}));
    // Checks both directions: a temporal look must have the button, and any other look must not.
    EXPECT_EQ(cd->param("clearCache") != nullptr, look.temporal);
    for (const char* menu : {"look", "quality"})
      EXPECT_EQ(cd->param(menu)->props->getInt("OfxParamPropAnimates"), 0) << menu;
    EXPECT_EQ(cd->param("grp_transition")->props->getInt("OfxParamPropGroupOpen"), 1);

    // The page: the envelope group first, then the menus, then the look's groups and parameters.
    std::vector<std::string> children{"grp_transition", "tr_cut", "tr_dissolve", "tr_hold", "tr_peak", "tr_ease",
                                      "look", "quality"};
    // Has to be added before the loop below, because the page shows it ahead of the first look
    // group.
    if (look.temporal) children.push_back("clearCache");
    std::set<std::string> groups;
    for (const sfx::ParamDef& def : look.params) {
      const std::string name = hostParamName(def);
      SCOPED_TRACE(name);
      // insert reports true only the first time a group is met, so its heading goes in once, just
      // before its first parameter. Parameters in groups A, A, B give grp_A, two names, grp_B, one
      // name.
      if (groups.insert(def.group).second) {
        children.push_back("grp_" + def.group);
        const h::ParamDescription* g = cd->param("grp_" + def.group);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->props->getInt("OfxParamPropGroupOpen"), 0);  // every look group starts closed
      }
      children.push_back(name);
      const h::ParamDescription* d = cd->param(name);
      ASSERT_TRUE(d);
      // The parameter keyed "mix" is the one exception to the table's label.
      EXPECT_EQ(d->props->getString("OfxPropLabel"), def.key == "mix" ? "Effect Strength" : def.label);
      EXPECT_EQ(d->props->getString("OfxParamPropParent"), "grp_" + def.group);
    }
    const h::ParamDescription* page = cd->param("Controls");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->props->strings("OfxParamPropPageChild"), children);
  }
  EXPECT_EQ(takeHostErrors(), "");
}

// Both menus must exist side by side under different names. The option counts, five for processing
// and three for the look, tell them apart, so one menu taking the other's place would fail.
TEST(TransitionsBundle, ALooksOwnQualityIsKeptApartFromTheProcessingChoice) {
  for (const char* lookName : {"lidar", "prism"}) {
    h::Plugin* p = transitionsBundle().findPlugin(transitionId(lookName));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->describeInContext(kOfxImageEffectContextTransition), kOfxStatOK);
    const h::ContextDescription* cd = p->contextDescription(kOfxImageEffectContextTransition);
    EXPECT_EQ(cd->param("quality")->props->strings("OfxParamPropChoiceOption").size(), 5u) << lookName;
    const h::ParamDescription* own = cd->param("lookQuality");
    ASSERT_TRUE(own) << lookName;
    EXPECT_EQ(own->type, "OfxParamTypeChoice");
    EXPECT_EQ(own->props->strings("OfxParamPropChoiceOption").size(), 3u);
  }
}

// Moves one look parameter and one envelope parameter first, then picks a preset as the user
// would. The first must be overwritten and the second must survive.
TEST(TransitionsBundle, APresetWritesEveryLookParameterInOneUndoBlock) {
  const sfx::Look& dither = lookOfBundle(0);
  // Option 2 is picked below, and with "Custom" at 0 that needs at least two presets.
  ASSERT_GE(dither.presets.size(), 2u);
  auto inst = transitionInstance("dither");
  ASSERT_TRUE(inst);
  inst->setValue("pixelSize", 17.0);
  inst->setValue("tr_cut", 0.7);
  EXPECT_EQ(inst->userEdit("look", 2), kOfxStatOK);
  const std::vector<h::EditBlockRecord> blocks = inst->editBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].name, "TAVELUND FX look");
  // The block must name every look parameter, including those the preset does not set itself, so
  // that a single undo restores the whole look.
  EXPECT_EQ(blocks[0].params.size(), dither.params.size());
  EXPECT_FALSE(inst->editBlockOpen());
  // The preset's values over the defaults; the envelope is the user's, not the preset's.
  const std::vector<PresetWrite> writes = presetWrites(dither, 2);
  for (const PresetWrite& w : writes) {
    const sfx::ParamDef& def = dither.params[static_cast<size_t>(w.index)];
    // The parameter's kind decides which field of the write holds the value. Flags are read back
    // as 1 or 0, and text parameters are not compared.
    if (def.kind == sfx::ParamKind::Number) {
      EXPECT_EQ(inst->number(hostParamName(def)), w.number) << def.key;
    } else if (def.kind != sfx::ParamKind::Text) {
      EXPECT_EQ(inst->number(hostParamName(def)), def.kind == sfx::ParamKind::Flag ? (w.flag ? 1 : 0) : w.integer)
          << def.key;
    }
  }
  EXPECT_EQ(inst->number("tr_cut"), 0.7);
  EXPECT_EQ(inst->value("look"), h::ParamValue(2));

  // "Custom", and changes that are not the user's, write nothing.
  inst->setValue("pixelSize", 9.0);
  EXPECT_EQ(inst->userEdit("look", 0), kOfxStatOK);
  // Option 1 is a real preset, so the two notices that follow could write values; only their
  // reasons, plugin edit and time change, keep them from doing so.
  inst->setValue("look", 1);
  EXPECT_EQ(inst->notifyChanged("look", kOfxChangePluginEdited), kOfxStatOK);
  EXPECT_EQ(inst->notifyChanged("look", kOfxChangeTime), kOfxStatOK);
  EXPECT_EQ(inst->number("pixelSize"), 9.0);
  // Still the single block from the first edit: neither "Custom" nor the two notices opened
  // another.
  EXPECT_EQ(inst->editBlocks().size(), 1u);
  EXPECT_EQ(takeHostErrors(), "");
}

// Binary mode keeps the bytes as they are on disk, without line-end translation. A file that
// cannot be opened gives an empty string, not an error.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(TransitionsBundle, OnlyTheTransitionsBinaryCarriesTheTwoKernels) {
  const std::string looks = fileBytes(std::string(TAVELUND_BUNDLE) + "/Contents/" + sfxtest::kBundleBinaryFolder + "/TavelundFX.ofx");
  const std::string trans =
      fileBytes(std::string(TRANSITIONS_BUNDLE) + "/Contents/" + sfxtest::kBundleBinaryFolder + "/TavelundFX_Transitions.ofx");
  // In an empty string every search returns npos, so without this the looks bundle's check below
  // would pass on a file that was never read.
  ASSERT_FALSE(looks.empty());
  ASSERT_FALSE(trans.empty());
  for (const char* name : {"k_trblend", "k_trmix"}) {
    EXPECT_EQ(looks.find(name), std::string::npos) << name;
    EXPECT_NE(trans.find(name), std::string::npos) << name;
    // In the GPU module too, after the shared entries.
    EXPECT_NE(trans.find(std::string(".entry ") + name + "("), std::string::npos) << name;
    // npos is the largest size_t, so a missing kernel entry would pass this comparison by itself;
    // the check before it rules that out. A missing k_import entry fails here, since nothing is
    // greater than npos.
    EXPECT_GT(trans.find(std::string(".entry ") + name + "("), trans.find(".entry k_import(")) << name;
  }
}

}  // namespace
}  // namespace tavelund::test
