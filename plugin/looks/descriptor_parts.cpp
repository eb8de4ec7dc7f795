/*
 * Tells the host, through OFX descriptor calls, what a plug-in can do, which clips it has and
 * which controls it shows, driven by one sfx::Look. The functions keep no state: what they define
 * lives in the descriptor, and the two that make controls also put them on the page. The names
 * given here are a contract with the effect instance, which later binds look parameters through
 * the same hostParamName and matches "look" and "clearCache" by text.
 */
#include "plugin/looks/descriptor_parts.h"

#include <map>

#include "plugin/looks/presets.h"

namespace tavelund {

void describeRenderTraits(OFX::ImageEffectDescriptor& d, const sfx::Look& look) {
  d.addSupportedBitDepth(OFX::eBitDepthFloat);
  d.setSingleInstance(false);
  d.setHostFrameThreading(false);
  // With multiple resolutions and tiles both off, images come whole and without differing sizes or
  // offsets between input and output.
  d.setSupportsMultiResolution(false);
  d.setSupportsTiles(false);
  d.setTemporalClipAccess(look.temporal);
  d.setRenderTwiceAlways(false);
  d.setSupportsMultipleClipPARs(false);
  // The host may render several instances at once but not one instance twice at the same time, so
  // state shared by the process needs its own protection.
  d.setRenderThreadSafety(OFX::eRenderInstanceSafe);
  d.setCudaRenderSupported(true);  // skipped on hosts without the property
  d.setCudaStreamSupported(true);
}

void defineSourceClip(OFX::ImageEffectDescriptor& d, const std::string& name, const sfx::Look& look) {
  OFX::ClipDescriptor* src = d.defineClip(name);
  src->addSupportedComponent(OFX::ePixelComponentRGBA);
  src->addSupportedComponent(OFX::ePixelComponentRGB);
  // OFX wants temporal access declared on the clip as well as on the effect before frames at other
  // times may be fetched.
  src->setTemporalClipAccess(look.temporal);
  src->setSupportsTiles(false);
  src->setIsMask(false);
}

void defineOutputClip(OFX::ImageEffectDescriptor& d, const std::string& name) {
  OFX::ClipDescriptor* out = d.defineClip(name);
  out->addSupportedComponent(OFX::ePixelComponentRGBA);
  out->addSupportedComponent(OFX::ePixelComponentRGB);
  out->setSupportsTiles(false);
}

void defineFrontControls(OFX::ImageEffectDescriptor& d, OFX::PageParamDescriptor& page, const sfx::Look& look,
                         const std::string& lookHint, const std::string& clearHint) {
  OFX::ChoiceParamDescriptor* lookMenu = d.defineChoiceParam("look");
  lookMenu->setLabels("Look", "Look", "Look");
  lookMenu->setHint(lookHint);
  lookMenu->appendOption("Custom");
  for (const sfx::Preset& p : look.presets) lookMenu->appendOption(p.name);
  lookMenu->setDefault(0);
  // No keyframes: the menu is read without a time, and a preset is written once, when the user
  // picks it.
  lookMenu->setAnimates(false);
  page.addChild(*lookMenu);

  OFX::ChoiceParamDescriptor* quality = d.defineChoiceParam("quality");
  quality->setLabels("Quality", "Quality", "Quality");
  quality->setHint("Auto = full resolution. Balanced / Fast / Draft lower the processing resolution for slow machines.");
  // The position is the stored value, so the order must stay: 0 is Auto, which is also what
  // qualityAt falls back to, and 4 is Draft.
  for (const char* o : {"Auto", "Best (full res)", "Balanced (1/2)", "Fast (1/4)", "Draft (1/8)"}) quality->appendOption(o);
  quality->setDefault(0);
  quality->setAnimates(false);
  page.addChild(*quality);

  if (look.temporal) {
    OFX::PushButtonParamDescriptor* clear = d.definePushButtonParam("clearCache");
    clear->setLabels("Clear Frame Cache", "Clear Frame Cache", "Clear Frame Cache");
    clear->setHint(clearHint);
    page.addChild(*clear);
  }
}

void defineLookParams(OFX::ImageEffectDescriptor& d, OFX::PageParamDescriptor& page, const sfx::Look& look,
                      bool openMainGroup, const std::string& mixLabel) {
  std::map<std::string, OFX::GroupParamDescriptor*> groups;
  for (const sfx::ParamDef& def : look.params) {
    // A reference into the map: the first use of a name inserts null, and the assignment below
    // stores the new group for later parameters, which need not be adjacent.
    OFX::GroupParamDescriptor*& group = groups[def.group];
    if (!group) {
      group = d.defineGroupParam("grp_" + def.group);
      group->setLabels(def.group, def.group, def.group);
      group->setOpen(openMainGroup && def.group == "Main");
      page.addChild(*group);
    }
    const std::string name = hostParamName(def);
    OFX::ParamDescriptor* param = nullptr;
    switch (def.kind) {
      case sfx::ParamKind::Number: {
        OFX::DoubleParamDescriptor* p = d.defineDoubleParam(name);
        p->setDefault(def.defaultValue);
        p->setRange(def.minValue, def.maxValue);
        p->setDisplayRange(def.minValue, def.maxValue);
        // Two hundred steps across the range: 0 to 1 moves by 0.005, -100 to 100 by 1.
        p->setIncrement((def.maxValue - def.minValue) / 200.0);
        p->setDigits(3);
        param = p;
        break;
      }
      case sfx::ParamKind::Integer: {
        OFX::IntParamDescriptor* p = d.defineIntParam(name);
        p->setDefault(truncToInt(def.defaultValue));
        p->setRange(truncToInt(def.minValue), truncToInt(def.maxValue));
        p->setDisplayRange(truncToInt(def.minValue), truncToInt(def.maxValue));
        param = p;
        break;
      }
      case sfx::ParamKind::Flag: {
        OFX::BooleanParamDescriptor* p = d.defineBooleanParam(name);
        // A flag is kept as a number in the look; readLookParams uses the same 0.5 threshold.
        p->setDefault(def.defaultValue > 0.5);
        param = p;
        break;
      }
      case sfx::ParamKind::Choice: {
        OFX::ChoiceParamDescriptor* p = d.defineChoiceParam(name);
        // The host gives back the option's index, so the order of def.choices decides what a
        // stored value means.
        for (const std::string& c : def.choices) p->appendOption(c);
        p->setDefault(truncToInt(def.defaultValue));
        param = p;
        break;
      }
      case sfx::ParamKind::Text: {
        OFX::StringParamDescriptor* p = d.defineStringParam(name);
        p->setDefault(def.defaultText);
        p->setStringType(OFX::eStringTypeSingleLine);
        param = p;
        break;
      }
    }
    if (!param) continue;  // a kind this front end does not know
    // Only the visible label changes; the host name of "mix" still comes from hostParamName, so
    // binding is not affected.
    const std::string& label = def.key == "mix" && !mixLabel.empty() ? mixLabel : def.label;
    param->setLabels(label, label, label);
    if (!def.hint.empty()) param->setHint(def.hint);
    param->setParent(*group);
    page.addChild(*param);
  }
}

}  // namespace tavelund
