#include "plugin/looks/tavelund_plugin.h"

#include <map>
#include <memory>

#include "engine/log.h"
#include "plugin/looks/presets.h"
#include "plugin/looks/render_error.h"

namespace tavelund {

void describeLook(OFX::ImageEffectDescriptor& d, const sfx::Look& look) {
  d.setLabels(look.label, look.label, look.label);
  d.setPluginGrouping("TAVELUND FX");
  d.setPluginDescription(look.description);
  d.addSupportedContext(OFX::eContextFilter);
  d.addSupportedContext(OFX::eContextGeneral);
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
}  // namespace

void describeLookInContext(OFX::ImageEffectDescriptor& d, const sfx::Look& look) {
  OFX::ClipDescriptor* src = d.defineClip("Source");
  src->addSupportedComponent(OFX::ePixelComponentRGBA);
  src->addSupportedComponent(OFX::ePixelComponentRGB);
  src->setTemporalClipAccess(look.temporal);
  src->setSupportsTiles(false);
  src->setIsMask(false);
  OFX::ClipDescriptor* out = d.defineClip("Output");
  out->addSupportedComponent(OFX::ePixelComponentRGBA);
  out->addSupportedComponent(OFX::ePixelComponentRGB);
  out->setSupportsTiles(false);

  OFX::PageParamDescriptor* page = d.definePageParam("Controls");

  OFX::ChoiceParamDescriptor* lookMenu = d.defineChoiceParam("look");
  lookMenu->setLabels("Look", "Look", "Look");
  lookMenu->setHint("Pick a starting look; it sets all controls below.");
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
    clear->setHint("Use after changing the clip or effects before this one, if the result looks stale.");
    page->addChild(*clear);
  }

  std::map<std::string, OFX::GroupParamDescriptor*> groups;
  for (const sfx::ParamDef& def : look.params) {
    OFX::GroupParamDescriptor*& group = groups[def.group];
    if (!group) {
      group = d.defineGroupParam("grp_" + def.group);
      group->setLabels(def.group, def.group, def.group);
      group->setOpen(def.group == "Main");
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
    param->setLabels(def.label, def.label, def.label);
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

// A clip or parameter the host lacks does not stop the instance: the clip's renders fail with a
// logged line, the parameter takes its default (see ParamReader).
TavelundPlugin::TavelundPlugin(OfxImageEffectHandle handle, const sfx::Look& l)
    : OFX::ImageEffect(handle), look(&l), reporter(l.label), reader(l.label), core(l) {
  outputClip = fetchClipOrNull(*this, "Output", l.label);
  sourceClip = fetchClipOrNull(*this, "Source", l.label);
  lookChoice = reader.bind<OFX::ChoiceParam>("look", [&] { return fetchChoiceParam("look"); });
  qualityChoice = reader.bind<OFX::ChoiceParam>("quality", [&] { return fetchChoiceParam("quality"); });
  bindings.reserve(l.params.size());
  for (const sfx::ParamDef& def : l.params) {
    ParamBinding b;
    b.kind = def.kind;
    const std::string name = hostParamName(def);
    switch (def.kind) {
      case sfx::ParamKind::Number:
        b.doubleParam = reader.bind<OFX::DoubleParam>(name, [&] { return fetchDoubleParam(name); });
        break;
      case sfx::ParamKind::Integer:
        b.intParam = reader.bind<OFX::IntParam>(name, [&] { return fetchIntParam(name); });
        break;
      case sfx::ParamKind::Flag:
        b.boolParam = reader.bind<OFX::BooleanParam>(name, [&] { return fetchBooleanParam(name); });
        break;
      case sfx::ParamKind::Choice:
        b.choiceParam = reader.bind<OFX::ChoiceParam>(name, [&] { return fetchChoiceParam(name); });
        break;
      case sfx::ParamKind::Text:
        b.stringParam = reader.bind<OFX::StringParam>(name, [&] { return fetchStringParam(name); });
        break;
    }
    bindings.push_back(b);
  }
}

TavelundPlugin::~TavelundPlugin() = default;

HostImagePtr TavelundPlugin::fetch(OFX::Clip* clip, double t) {
  if (!clip) return nullptr;
  std::unique_ptr<OFX::Image> img(clip->fetchImage(t));
  if (!img) return nullptr;
  return std::make_unique<OfxHostImage>(std::move(img));
}

double TavelundPlugin::sourceFrameRate() {
  if (sourceClip) return sourceClip->getFrameRate();  // the clip's, else the instance's, else 24
  const double fps = getFrameRate();
  return fps > 0.0 ? fps : 24.0;
}

int TavelundPlugin::qualityIndex(double t) { return reader.read(qualityChoice, "quality", t, 0); }

// `p` holds the defaults on entry: a value the host cannot give keeps its default.
void TavelundPlugin::readParams(double t, sfx::Params& p) {
  for (size_t i = 0; i < bindings.size(); ++i) {
    const ParamBinding& b = bindings[i];
    const std::string& name = look->params[i].key;
    switch (b.kind) {
      case sfx::ParamKind::Number: p.values[i] = reader.read(b.doubleParam, name, t, p.values[i]); break;
      case sfx::ParamKind::Integer: p.values[i] = reader.read(b.intParam, name, t, static_cast<int>(p.values[i])); break;
      case sfx::ParamKind::Flag: {
        const bool on = reader.read(b.boolParam, name, t, p.values[i] > 0.5);
        p.values[i] = on ? 1.0 : 0.0;
        break;
      }
      case sfx::ParamKind::Choice: p.values[i] = reader.read(b.choiceParam, name, t, static_cast<int>(p.values[i])); break;
      case sfx::ParamKind::Text: p.texts[i] = reader.read(b.stringParam, name, t, p.texts[i]); break;
    }
  }
}

void TavelundPlugin::render(const OFX::RenderArguments& args) {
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

void TavelundPlugin::renderFailedBeforeStart(const std::string& reason) noexcept {
  reporter.failedBeforeStart(*this, reason);
}

void TavelundPlugin::getFramesNeeded(const OFX::FramesNeededArguments& args, OFX::FramesNeededSetter& frames) {
  if (!sourceClip) return;
  for (double c : core.framesNeeded(args.time)) frames.setFramesNeeded(*sourceClip, OfxRangeD{c, c});
}

void TavelundPlugin::changedParam(const OFX::InstanceChangedArgs& args, const std::string& name) {
  if (name == "look") {
    if (args.reason == OFX::eChangeUserEdit) applyPreset();
  } else if (name == "clearCache") {
    core.requestClear();
  }
}

void TavelundPlugin::purgeCaches() { core.requestClear(); }

void TavelundPlugin::applyPreset() {
  if (!lookChoice) return;
  const std::vector<PresetWrite> writes = presetWrites(*look, lookChoice->getValue());
  if (writes.empty()) return;
  OFX::EditBlock block(*this, "TAVELUND FX look");  // closed on every way out
  for (const PresetWrite& w : writes) {
    const ParamBinding& b = bindings[static_cast<size_t>(w.index)];
    switch (b.kind) {  // a parameter the host did not create is left out
      case sfx::ParamKind::Number: if (b.doubleParam) b.doubleParam->setValue(w.number); break;
      case sfx::ParamKind::Integer: if (b.intParam) b.intParam->setValue(w.integer); break;
      case sfx::ParamKind::Flag: if (b.boolParam) b.boolParam->setValue(w.flag); break;
      case sfx::ParamKind::Choice: if (b.choiceParam) b.choiceParam->setValue(w.integer); break;
      case sfx::ParamKind::Text: if (b.stringParam) b.stringParam->setValue(w.text); break;
    }
  }
}

}  // namespace tavelund
