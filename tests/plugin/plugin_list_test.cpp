// The real bundle as a host lists and describes it.
#include <gtest/gtest.h>

#include <set>

#include "plugin/looks/bundle_look_table.h"
#include "plugin/looks/presets.h"
#include "tests/plugin/bundle_fixture.h"

namespace tavelund::test {
namespace {

// Compares what the looks bundle tells a host with what it should say. The first test checks the
// identity and the plugin-wide properties against a table of literals, the second derives the
// expected menus, groups and parameters from each look's own description, and the third covers
// looks whose parameter name meets one of the front end's. They share the bundle from looksBundle,
// and a description is read only after the describe call that fills it has succeeded.
struct Identity {
  const char* id;
  const char* label;
  // Expected value of the temporal clip access property, written as 1 or 0.
  bool temporal;
};
// The position is the look number that lookOfBundle takes. The entries are literals, so a changed
// id, label or order in the bundle fails the test; values taken from the look table would move
// along with it.
const Identity kIdentities[9] = {
    {"com.tavelundfx.dither", "TAVELUND FX DITHER", false},     {"com.tavelundfx.timeslip", "TAVELUND FX TIMESLIP", true},
    {"com.tavelundfx.mosh", "TAVELUND FX MOSH", true},          {"com.tavelundfx.type", "TAVELUND FX TYPE", false},
    {"com.tavelundfx.tape", "TAVELUND FX TAPE", true},          {"com.tavelundfx.vision", "TAVELUND FX VISION", true},
    {"com.tavelundfx.handheld", "TAVELUND FX HANDHELD", false}, {"com.tavelundfx.lidar", "TAVELUND FX LIDAR", false},
    {"com.tavelundfx.prism", "TAVELUND FX PRISM", true},
};

TEST(LooksBundle, ListsNinePluginsInLookOrderWithTheirIdentities) {
  h::Bundle& b = looksBundle();
  // Both counts are asserted, since the loop below indexes the bundle and the nine table entries.
  ASSERT_EQ(b.reportedCount(), 9);
  ASSERT_EQ(b.pluginCount(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    const Identity& want = kIdentities[i];
    h::Plugin& p = b.plugin(i);
    SCOPED_TRACE(want.id);
    EXPECT_EQ(p.id(), want.id);
    // In OFX a new major version stands for a plugin that is not compatible with the one before,
    // so a change here matters to saved projects.
    EXPECT_EQ(p.versionMajor(), 5u);
    EXPECT_EQ(p.versionMinor(), 0u);
    // An assertion, because the properties read below are filled by the describe action.
    ASSERT_EQ(p.describeStatus(), kOfxStatOK);
    const h::PropertySet& d = p.description();
    EXPECT_EQ(d.getString("OfxPropLabel"), want.label);
    EXPECT_EQ(d.getString("OfxPropShortLabel"), want.label);
    EXPECT_EQ(d.getString("OfxPropLongLabel"), want.label);
    EXPECT_EQ(d.getString("OfxImageEffectPluginPropGrouping"), "TAVELUND FX");
    EXPECT_EQ(d.getString("OfxPropPluginDescription"), lookOfBundle(static_cast<int>(i)).description);
    // Vectors compare in order, so filter has to come before general.
    EXPECT_EQ(d.strings("OfxImageEffectPropSupportedContexts"),
              (std::vector<std::string>{"OfxImageEffectContextFilter", "OfxImageEffectContextGeneral"}));
    EXPECT_EQ(d.strings("OfxImageEffectPropSupportedPixelDepths"), (std::vector<std::string>{"OfxBitDepthFloat"}));
    EXPECT_EQ(d.getInt("OfxImageEffectPluginPropSingleInstance"), 0);
    // Zero tells the host not to split one frame among several render calls of its own.
    EXPECT_EQ(d.getInt("OfxImageEffectPluginPropHostFrameThreading"), 0);
    EXPECT_EQ(d.getInt("OfxImageEffectPropSupportsMultiResolution"), 0);
    // Without tiles the host asks for whole images, so a look can read any part of its frame.
    EXPECT_EQ(d.getInt("OfxImageEffectPropSupportsTiles"), 0);
    // A look that fetches other frames has to declare it, or a host need not expect requests for
    // other times.
    EXPECT_EQ(d.getInt("OfxImageEffectPropTemporalClipAccess"), want.temporal ? 1 : 0);
    EXPECT_EQ(d.getInt("OfxImageEffectPluginPropFieldRenderTwiceAlways"), 0);
    EXPECT_EQ(d.getInt("OfxImageEffectPropSupportsMultipleClipPARs"), 0);
    // Instance safe lets a host render several instances at once, but only one render at a time in
    // each of them.
    EXPECT_EQ(d.getString("OfxImageEffectPluginRenderThreadSafety"), "OfxImageEffectRenderInstanceSafe");
    // The CUDA properties are strings in OFX, not the 0 and 1 of the flags above.
    EXPECT_EQ(d.getString("OfxImageEffectPropCudaRenderSupported"), "true");
    EXPECT_EQ(d.getString("OfxImageEffectPropCudaStreamSupported"), "true");
    // Asks whether the property was set at all, which a read of its value could not tell from a
    // default.
    EXPECT_FALSE(d.writtenByPlugin("OfxImageEffectPropMetalRenderSupported"));
  }
  EXPECT_EQ(takeHostErrors(), "");
}

// Every look parameter as the host sees it, in both contexts, derived from the look's own
// description.
TEST(LooksBundle, DescribesEveryLookParameterFromItsDescription) {
  h::Bundle& b = looksBundle();
  for (int i = 0; i < 9; ++i) {
    const sfx::Look& look = lookOfBundle(i);
    h::Plugin& p = b.plugin(static_cast<size_t>(i));
    SCOPED_TRACE(look.label);
    // Both contexts are described before either result is fetched, so the comparison at the end
    // has two full descriptions.
    ASSERT_EQ(p.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    ASSERT_EQ(p.describeInContext(kOfxImageEffectContextGeneral), kOfxStatOK);
    const h::ContextDescription* filter = p.contextDescription(kOfxImageEffectContextFilter);
    const h::ContextDescription* general = p.contextDescription(kOfxImageEffectContextGeneral);
    ASSERT_TRUE(filter && general);

    const h::ClipDescription* src = filter->clip("Source");
    ASSERT_TRUE(src && filter->clip("Output"));
    EXPECT_EQ(src->props->strings("OfxImageEffectPropSupportedComponents"),
              (std::vector<std::string>{"OfxImageComponentRGBA", "OfxImageComponentRGB"}));
    // The clip carries its own temporal flag besides the one on the plugin; here it must follow
    // the look.
    EXPECT_EQ(src->props->getInt("OfxImageEffectPropTemporalClipAccess"), look.temporal ? 1 : 0);

    const h::ParamDescription* menu = filter->param("look");
    ASSERT_TRUE(menu);
    // "Custom" takes entry 0, so the preset at index k of the list is menu entry k + 1.
    std::vector<std::string> options{"Custom"};
    for (const sfx::Preset& pr : look.presets) options.push_back(pr.name);
    EXPECT_EQ(menu->props->strings("OfxParamPropChoiceOption"), options);
    EXPECT_EQ(menu->props->getInt("OfxParamPropAnimates"), 0);
    const h::ParamDescription* quality = filter->param("quality");
    ASSERT_TRUE(quality);
    EXPECT_EQ(quality->props->strings("OfxParamPropChoiceOption"),
              (std::vector<std::string>{"Auto", "Best (full res)", "Balanced (1/2)", "Fast (1/4)", "Draft (1/8)"}));
    EXPECT_EQ(quality->props->getInt("OfxParamPropDefault"), 0);
    EXPECT_EQ(quality->props->getInt("OfxParamPropAnimates"), 0);
    // Holds in both directions: a temporal look must have the button and another look must not.
    EXPECT_EQ(filter->param("clearCache") != nullptr, look.temporal);

    // Rebuilds the expected page in step with the loop below, so it checks the order as well as
    // the names.
    std::vector<std::string> children{"look", "quality"};
    if (look.temporal) children.push_back("clearCache");
    std::set<std::string> groups;
    for (const sfx::ParamDef& def : look.params) {
      // The host's name can differ from the look's own: a look parameter called quality appears as
      // lookQuality.
      const std::string name = hostParamName(def);
      SCOPED_TRACE(name);
      // insert reports true only for a name not seen before, so a group is listed once, just
      // before its first parameter, even if later parameters return to it.
      if (groups.insert(def.group).second) {
        children.push_back("grp_" + def.group);
        const h::ParamDescription* g = filter->param("grp_" + def.group);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->type, "OfxParamTypeGroup");
        // Only the group spelled exactly "Main" starts open; the comparison minds upper and lower
        // case.
        EXPECT_EQ(g->props->getInt("OfxParamPropGroupOpen"), def.group == "Main" ? 1 : 0);
      }
      children.push_back(name);
      const h::ParamDescription* d = filter->param(name);
      ASSERT_TRUE(d);
      EXPECT_EQ(d->props->getString("OfxPropLabel"), def.label);
      EXPECT_EQ(d->props->getString("OfxParamPropParent"), "grp_" + def.group);
      // An empty hint must not be written at all, not even as an empty text.
      if (!def.hint.empty()) {
        EXPECT_EQ(d->props->getString("OfxParamPropHint"), def.hint);
      } else {
        EXPECT_FALSE(d->props->writtenByPlugin("OfxParamPropHint"));
      }
      switch (def.kind) {
        case sfx::ParamKind::Number:
          EXPECT_EQ(d->type, "OfxParamTypeDouble");
          EXPECT_EQ(d->props->getDouble("OfxParamPropDefault"), def.defaultValue);
          EXPECT_EQ(d->props->getDouble("OfxParamPropMin"), def.minValue);
          EXPECT_EQ(d->props->getDouble("OfxParamPropMax"), def.maxValue);
          // The slider runs up to the hard maximum, so no part of the range can be reached by
          // typing alone.
          EXPECT_EQ(d->props->getDouble("OfxParamPropDisplayMax"), def.maxValue);
          EXPECT_EQ(d->props->getInt("OfxParamPropDigits"), 3);
          break;
        case sfx::ParamKind::Integer:
          EXPECT_EQ(d->type, "OfxParamTypeInteger");
          // The cast drops the fraction towards zero: a default of 2.7 would be described as 2.
          EXPECT_EQ(d->props->getInt("OfxParamPropDefault"), static_cast<int>(def.defaultValue));
          EXPECT_EQ(d->props->getInt("OfxParamPropMax"), static_cast<int>(def.maxValue));
          break;
        case sfx::ParamKind::Flag:
          EXPECT_EQ(d->type, "OfxParamTypeBoolean");
          // Strictly above one half counts as on, so exactly 0.5 is off.
          EXPECT_EQ(d->props->getInt("OfxParamPropDefault"), def.defaultValue > 0.5 ? 1 : 0);
          break;
        case sfx::ParamKind::Choice:
          EXPECT_EQ(d->type, "OfxParamTypeChoice");
          EXPECT_EQ(d->props->strings("OfxParamPropChoiceOption"), def.choices);
          EXPECT_EQ(d->props->getInt("OfxParamPropDefault"), static_cast<int>(def.defaultValue));
          break;
        case sfx::ParamKind::Text:
          EXPECT_EQ(d->type, "OfxParamTypeString");
          EXPECT_EQ(d->props->getString("OfxParamPropDefault"), def.defaultText);
          EXPECT_EQ(d->props->getString("OfxParamPropStringMode"), "OfxParamStringIsSingleLine");
          break;
      }
    }
    const h::ParamDescription* page = filter->param("Controls");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->props->strings("OfxParamPropPageChild"), children);

    // The general context gets the same description.
    ASSERT_EQ(general->params.size(), filter->params.size());
    for (size_t k = 0; k < filter->params.size(); ++k) {
      // Names and types are compared position by position, so a different order fails too; the
      // properties themselves are checked in the filter context only.
      EXPECT_EQ(general->params[k].name, filter->params[k].name);
      EXPECT_EQ(general->params[k].type, filter->params[k].type);
    }
  }
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(LooksBundle, ALooksOwnQualityIsKeptApartFromTheProcessingChoice) {
  h::Bundle& b = looksBundle();
  // By the table above these are HANDHELD, LIDAR and PRISM.
  for (int i : {6, 7, 8}) {
    const sfx::Look& look = lookOfBundle(i);
    // A negative index means that the look has no parameter of that name.
    const int k = look.indexOf("quality");
    if (k < 0) continue;  // that look's description is not in this build yet
    h::Plugin& p = b.plugin(static_cast<size_t>(i));
    ASSERT_EQ(p.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    const h::ContextDescription* c = p.contextDescription(kOfxImageEffectContextFilter);
    const h::ParamDescription* own = c->param("lookQuality");
    ASSERT_TRUE(own) << look.label;
    EXPECT_EQ(own->props->strings("OfxParamPropChoiceOption"), look.params[static_cast<size_t>(k)].choices);
    EXPECT_EQ(c->param("quality")->props->getInt("OfxParamPropDefault"), 0);
    // Five are Auto, Best, Balanced, Fast and Draft. Had the look's own choices landed in this
    // menu, the count or the default could give it away.
    EXPECT_EQ(c->param("quality")->props->dimension("OfxParamPropChoiceOption"), 5);
  }
}

}  // namespace
}  // namespace tavelund::test
