#include "plugin/transitions/transition_plugin.h"

#include <map>
#include <memory>
#include <new>

#include "engine/log.h"
#include "plugin/looks/presets.h"

namespace tavelund {

void describeTransition(OFX::ImageEffectDescriptor& d, int lookIndex, const sfx::Look& look) {
  const std::string upper = lookUpperNames[lookIndex >= 0 && lookIndex < kLookNames ? lookIndex : 8];
  const std::string label = "TAVELUND " + upper + " Transition";
  d.setLabels(label, label, label);
  d.setPluginGrouping("TAVELUND FX Transitions");
  d.setPluginDescription("Clip A turns into clip B through " + upper +
                         ": the effect builds up, the picture switches at its peak, then the effect clears.");
  d.addSupportedContext(OFX::eContextTransition);
  d.addSupportedBitDepth(OFX::eBitDepthFloat);
  d.setSingleInstance(false);
  d.setHostFrameThreading(false);
  d.setSupportsMultiResolution(false);
  d.setSupportsTiles(false);
  d.setTemporalClipAccess(look.temporal);
  d.setRenderTwiceAlways(false);
  d.setSupportsMultipleClipPARs(false);
  d.setRenderThreadSafety(OFX::eRenderInstanceSafe);
  d.setCudaRenderSupported(true);  // skipped on hosts without the property
  d.setCudaStreamSupported(true);
}

namespace {

int truncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

void defineEnvelopeDouble(OFX::ImageEffectDescriptor& d, OFX::PageParamDescriptor& page,
                          const OFX::GroupParamDescriptor& group, const std::string& key, const std::string& label,
                          double def, double lo, double hi, const std::string& hint, bool animates) {
  OFX::DoubleParamDescriptor* p = d.defineDoubleParam(key);
  p->setLabels(label, label, label);
  p->setHint(hint);
  p->setDefault(def);
  p->setRange(lo, hi);
  p->setDisplayRange(lo, hi);
  p->setIncrement((hi - lo) / 200.0);
  p->setDigits(3);
  p->setAnimates(animates);
  p->setParent(group);
  page.addChild(*p);
}

}  // namespace

void describeTransitionInContext(OFX::ImageEffectDescriptor& d, const sfx::Look& look) {
  for (const char* name : {kOfxImageEffectTransitionSourceFromClipName, kOfxImageEffectTransitionSourceToClipName}) {
    OFX::ClipDescriptor* src = d.defineClip(name);
    src->addSupportedComponent(OFX::ePixelComponentRGBA);
    src->addSupportedComponent(OFX::ePixelComponentRGB);
    src->setTemporalClipAccess(look.temporal);
    src->setSupportsTiles(false);
    src->setIsMask(false);
  }
  OFX::ClipDescriptor* out = d.defineClip(kOfxImageEffectOutputClipName);
  out->addSupportedComponent(OFX::ePixelComponentRGBA);
  out->addSupportedComponent(OFX::ePixelComponentRGB);
  out->setSupportsTiles(false);

  // The host drives the transition's position; it is not shown among the controls.
  OFX::DoubleParamDescriptor* position = d.defineDoubleParam(kOfxImageEffectTransitionParamName);
  position->setLabels("Transition", "Transition", "Transition");
  position->setDefault(0.5);
  position->setRange(0.0, 1.0);
  position->setDisplayRange(0.0, 1.0);

  OFX::PageParamDescriptor* page = d.definePageParam("Controls");

  OFX::GroupParamDescriptor* envelope = d.defineGroupParam("grp_transition");
  envelope->setLabels("Transition", "Transition", "Transition");
  envelope->setOpen(true);
  page->addChild(*envelope);
  defineEnvelopeDouble(d, *page, *envelope, "tr_cut", "Switch Point", 0.5, 0.1, 0.9,
                       "Where in the transition clip A becomes clip B (the effect peaks here).", false);
  defineEnvelopeDouble(d, *page, *envelope, "tr_dissolve", "Dissolve Width", 0.2, 0.0, 1.0,
                       "0 = hard cut at the switch point (best for MOSH). Higher = A dissolves into B under the effect.",
                       false);
  defineEnvelopeDouble(d, *page, *envelope, "tr_hold", "Hold At Peak", 0.2, 0.0, 0.9,
                       "How long the effect stays at full strength around the switch.", true);
  defineEnvelopeDouble(d, *page, *envelope, "tr_peak", "Peak Push", 1.5, 0.5, 3.0,
                       "How far the main control is pushed at the peak (DITHER pixel size, TYPE character size, "
                       "MOSH motion, HANDHELD shake).",
                       true);
  OFX::ChoiceParamDescriptor* ease = d.defineChoiceParam("tr_ease");
  ease->setLabels("Build Curve", "Build Curve", "Build Curve");
  for (const char* o : {"Smooth", "Linear", "Sharp peak"}) ease->appendOption(o);
  ease->setDefault(0);
  ease->setParent(*envelope);
  page->addChild(*ease);

  OFX::ChoiceParamDescriptor* lookMenu = d.defineChoiceParam("look");
  lookMenu->setLabels("Look", "Look", "Look");
  lookMenu->setHint("Pick a starting look; it sets all effect controls below.");
  lookMenu->appendOption("Custom");
  for (const sfx::Preset& p : look.presets) lookMenu->appendOption(p.name);
  lookMenu->setDefault(0);
  lookMenu->setAnimates(false);
  page->addChild(*lookMenu);

  OFX::ChoiceParamDescriptor* quality = d.defineChoiceParam("quality");
  quality->setLabels("Quality", "Quality", "Quality");
  quality->setHint("Auto = full resolution. Balanced / Fast / Draft lower the processing resolution for slow machines.");
  for (const char* o : {"Auto", "Best (full res)", "Balanced (1/2)", "Fast (1/4)", "Draft (1/8)"}) quality->appendOption(o);
  quality->setDefault(0);
  quality->setAnimates(false);
  page->addChild(*quality);

  if (look.temporal) {
    OFX::PushButtonParamDescriptor* clear = d.definePushButtonParam("clearCache");
    clear->setLabels("Clear Frame Cache", "Clear Frame Cache", "Clear Frame Cache");
    clear->setHint("Use after changing the clips or effects before this one, if the result looks stale.");
    page->addChild(*clear);
  }

  std::map<std::string, OFX::GroupParamDescriptor*> groups;
  for (const sfx::ParamDef& def : look.params) {
    OFX::GroupParamDescriptor*& group = groups[def.group];
    if (!group) {
      group = d.defineGroupParam("grp_" + def.group);
      group->setLabels(def.group, def.group, def.group);
      group->setOpen(false);
      page->addChild(*group);
    }
    const std::string name = hostParamName(def);
    OFX::ParamDescriptor* param = nullptr;
    switch (def.kind) {
      case sfx::ParamKind::Number: {
        OFX::DoubleParamDescriptor* p = d.defineDoubleParam(name);
        p->setDefault(def.defaultValue);
        p->setRange(def.minValue, def.maxValue);
        p->setDisplayRange(def.minValue, def.maxValue);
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
        p->setDefault(def.defaultValue > 0.5);
        param = p;
        break;
      }
      case sfx::ParamKind::Choice: {
        OFX::ChoiceParamDescriptor* p = d.defineChoiceParam(name);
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
    const std::string label = def.key == "mix" ? std::string("Effect Strength") : def.label;
    param->setLabels(label, label, label);
    if (!def.hint.empty()) param->setHint(def.hint);
    param->setParent(*group);
    page->addChild(*param);
  }
}

namespace {

class OfxHostImage final : public HostImage {
 public:
  explicit OfxHostImage(std::unique_ptr<OFX::Image> img) : image(std::move(img)) {
    const OfxRectI b = image->getBounds();
    info.data = image->getPixelData();
    info.rowBytes = image->getRowBytes();
    const int c = image->getPixelComponentCount();
    info.components = c == 4 || c == 3 ? c : 1;
    info.x1 = b.x1;
    info.y1 = b.y1;
    info.x2 = b.x2;
    info.y2 = b.y2;
    info.isFloat = image->getPixelDepth() == OFX::eBitDepthFloat;
  }
  std::unique_ptr<OFX::Image> image;
};

}  // namespace

namespace {
std::string effectNameOf(int lookIndex) {
  return std::string(lookUpperNames[lookIndex >= 0 && lookIndex < kLookNames ? lookIndex : 8]) + " Transition";
}
}  // namespace

// A clip or parameter the host lacks does not stop the instance: the clip counts as absent, the
// parameter takes its default (see ParamReader).
TransitionPlugin::TransitionPlugin(OfxImageEffectHandle handle, int lookIndex)
    : OFX::ImageEffect(handle),
      look(&transitionLook(lookIndex)),
      reporter(effectNameOf(lookIndex)),
      reader(effectNameOf(lookIndex)),
      core(*look, lookIndex) {
  const std::string& name = core.effectName();
  outputClip = fetchClipOrNull(*this, kOfxImageEffectOutputClipName, name);
  sourceFromClip = fetchClipOrNull(*this, kOfxImageEffectTransitionSourceFromClipName, name);
  sourceToClip = fetchClipOrNull(*this, kOfxImageEffectTransitionSourceToClipName, name);
  auto doubleNamed = [&](const char* key) {
    return reader.bind<OFX::DoubleParam>(key, [&] { return fetchDoubleParam(key); });
  };
  auto choiceNamed = [&](const char* key) {
    return reader.bind<OFX::ChoiceParam>(key, [&] { return fetchChoiceParam(key); });
  };
  transitionParam = doubleNamed(kOfxImageEffectTransitionParamName);
  presetParam = choiceNamed("look");
  qualityParam = choiceNamed("quality");
  cutParam = doubleNamed("tr_cut");
  dissolveParam = doubleNamed("tr_dissolve");
  holdParam = doubleNamed("tr_hold");
  peakParam = doubleNamed("tr_peak");
  easeParam = choiceNamed("tr_ease");
  bindings.reserve(look->params.size());
  for (const sfx::ParamDef& def : look->params) {
    ParamBinding b;
    b.kind = def.kind;
    const std::string key = hostParamName(def);
    switch (def.kind) {
      case sfx::ParamKind::Number:
        b.doubleParam = reader.bind<OFX::DoubleParam>(key, [&] { return fetchDoubleParam(key); });
        break;
      case sfx::ParamKind::Integer:
        b.intParam = reader.bind<OFX::IntParam>(key, [&] { return fetchIntParam(key); });
        break;
      case sfx::ParamKind::Flag:
        b.boolParam = reader.bind<OFX::BooleanParam>(key, [&] { return fetchBooleanParam(key); });
        break;
      case sfx::ParamKind::Choice:
        b.choiceParam = reader.bind<OFX::ChoiceParam>(key, [&] { return fetchChoiceParam(key); });
        break;
      case sfx::ParamKind::Text:
        b.stringParam = reader.bind<OFX::StringParam>(key, [&] { return fetchStringParam(key); });
        break;
    }
    bindings.push_back(b);
  }
}

TransitionPlugin::~TransitionPlugin() = default;

HostImagePtr TransitionPlugin::fetch(OFX::Clip* clip, double t) {
  if (!clip) return nullptr;
  std::unique_ptr<OFX::Image> img(clip->fetchImage(t));
  if (!img) return nullptr;
  return std::make_unique<OfxHostImage>(std::move(img));
}

// The clip that gave the reference image, else the instance's rate; 24 when neither gives one.
double TransitionPlugin::frameRate(bool clipB) {
  OFX::Clip* clip = clipB ? sourceToClip : sourceFromClip;
  const double fps = clip ? clip->getFrameRate() : getFrameRate();
  return fps > 0.0 ? fps : 24.0;
}

int TransitionPlugin::qualityIndex(double t) { return reader.read(qualityParam, "quality", t, 0); }

EnvelopeValues TransitionPlugin::envelope(double t) {
  const EnvelopeValues d;  // the controls' defaults
  EnvelopeValues e;
  e.transition = reader.read(transitionParam, kOfxImageEffectTransitionParamName, t, d.transition);
  e.cut = static_cast<float>(reader.read(cutParam, "tr_cut", t, static_cast<double>(d.cut)));
  e.dissolve = static_cast<float>(reader.read(dissolveParam, "tr_dissolve", t, static_cast<double>(d.dissolve)));
  e.hold = reader.read(holdParam, "tr_hold", t, d.hold);
  e.peak = reader.read(peakParam, "tr_peak", t, d.peak);
  e.ease = reader.read(easeParam, "tr_ease", t, d.ease);
  return e;
}

// `p` holds the defaults on entry: a value the host cannot give keeps its default; a binding of
// a kind this front end does not know is skipped.
void TransitionPlugin::readParams(double t, sfx::Params& p) {
  for (size_t i = 0; i < bindings.size() && i < p.values.size(); ++i) {
    const ParamBinding& b = bindings[i];
    const std::string& key = look->params[i].key;
    switch (b.kind) {
      case sfx::ParamKind::Number: p.values[i] = reader.read(b.doubleParam, key, t, p.values[i]); break;
      case sfx::ParamKind::Integer: p.values[i] = reader.read(b.intParam, key, t, static_cast<int>(p.values[i])); break;
      case sfx::ParamKind::Flag: p.values[i] = reader.read(b.boolParam, key, t, p.values[i] > 0.5) ? 1.0 : 0.0; break;
      case sfx::ParamKind::Choice:
        p.values[i] = reader.read(b.choiceParam, key, t, static_cast<int>(p.values[i]));
        break;
      case sfx::ParamKind::Text: p.texts[i] = reader.read(b.stringParam, key, t, p.texts[i]); break;
    }
  }
}

void TransitionPlugin::render(const OFX::RenderArguments& args) {
  RenderArgs a;
  a.time = args.time;
  a.x1 = args.renderWindow.x1;
  a.y1 = args.renderWindow.y1;
  a.x2 = args.renderWindow.x2;
  a.y2 = args.renderWindow.y2;
  a.cudaEnabled = args.cudaEnabled;
  a.cudaStream = args.cudaStream;
  a.metalEnabled = args.metalEnabled;
  a.windowGiven = args.renderWindowGiven;
  reporter.run(*this, [&] { core.render(*this, a); });
}

void TransitionPlugin::renderFailedBeforeStart(const std::string& reason) noexcept {
  reporter.failedBeforeStart(*this, reason);
}

void TransitionPlugin::getFramesNeeded(const OFX::FramesNeededArguments& args, OFX::FramesNeededSetter& frames) {
  for (const FrameRequest& r : core.framesNeeded(*this, args.time)) {
    if (r.from && sourceFromClip) frames.setFramesNeeded(*sourceFromClip, OfxRangeD{r.time, r.time});
    if (r.to && sourceToClip) frames.setFramesNeeded(*sourceToClip, OfxRangeD{r.time, r.time});
  }
}

void TransitionPlugin::changedParam(const OFX::InstanceChangedArgs& args, const std::string& name) {
  if (name == "look") {
    if (args.reason == OFX::eChangeUserEdit) applyPreset();
  } else if (name == "clearCache") {
    core.requestClear();
  }
}

void TransitionPlugin::purgeCaches() { core.requestClear(); }

void TransitionPlugin::applyPreset() {
  if (!presetParam) return;
  const std::vector<PresetWrite> writes = presetWrites(*look, presetParam->getValue());
  if (writes.empty()) return;
  OFX::EditBlock block(*this, "TAVELUND FX look");  // closed on every way out
  for (const PresetWrite& w : writes) {
    const ParamBinding& b = bindings[static_cast<size_t>(w.index)];
    switch (b.kind) {
      case sfx::ParamKind::Number:
        if (b.doubleParam) b.doubleParam->setValue(w.number);
        break;
      case sfx::ParamKind::Integer:
        if (b.intParam) b.intParam->setValue(w.integer);
        break;
      case sfx::ParamKind::Flag:
        if (b.boolParam) b.boolParam->setValue(w.flag);
        break;
      case sfx::ParamKind::Choice:
        if (b.choiceParam) b.choiceParam->setValue(w.integer);
        break;
      case sfx::ParamKind::Text:
        if (b.stringParam) b.stringParam->setValue(w.text);
        break;
    }
  }
}

}  // namespace tavelund
