#include "plugin/looks/front_effect.h"

#include <memory>

#include "plugin/looks/presets.h"

namespace tavelund {

namespace {

// Owns the host image and describes it in info. The data pointer refers to the image's own pixels,
// so it is valid only while this object lives. The constructor needs a non-null image, which fetch
// checks first.
class OfxHostImage final : public HostImage {
 public:
  explicit OfxHostImage(std::unique_ptr<OFX::Image> img) : image(std::move(img)) {
    const OfxRectI b = image->getBounds();
    info.data = image->getPixelData();
    info.rowBytes = image->getRowBytes();
    const int c = image->getPixelComponentCount();
    // Any component count other than 3 or 4 is recorded as 1.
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

// VISION keeps the boxes of the frames it rendered and gives a box the id and the steadied corners
// of its match on frame n - 1 of the same instance. A host that renders frames in parallel on
// several copies of an instance would give each copy a history of its own, and the pictures would
// depend on which copy rendered frame n - 1; such hosts render in order on one instance when the
// instance asks for it.
bool needsFramesInOrder(const sfx::Look& look) { return look.id == "com.tavelundfx.vision"; }

FrontEffect::FrontEffect(OfxImageEffectHandle handle, const sfx::Look& l, const std::string& label)
    : OFX::ImageEffect(handle), look(&l), reporter(label), reader(label) {
  // A host that does not take the property renders as it always does.
  if (needsFramesInOrder(l)) setSequentialRender(1);
}

FrontEffect::~FrontEffect() = default;

// Appends to bindings, so it is meant to run once per instance; a second call would add a second
// set past the end of look->params.
void FrontEffect::bindLookParams() {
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
    // Pushed even when nothing was bound, because leaving an entry out would shift the index of
    // every later parameter.
    bindings.push_back(b);
  }
}

// A binding of a kind this front end does not know is skipped.
void FrontEffect::readLookParams(double t, sfx::Params& p) {
  // Stops at the shorter list. Text values use the same index, so p.texts must have an entry at
  // each Text parameter's position.
  for (size_t i = 0; i < bindings.size() && i < p.values.size(); ++i) {
    const ParamBinding& b = bindings[i];
    const std::string& key = look->params[i].key;
    switch (b.kind) {
      // The value already in p is passed as the fallback. The plain key serves as the name in the
      // reader, while binding used the host name.
      case sfx::ParamKind::Number: p.values[i] = reader.read(b.doubleParam, key, t, p.values[i]); break;
      case sfx::ParamKind::Integer: p.values[i] = reader.read(b.intParam, key, t, static_cast<int>(p.values[i])); break;
      // Flags return to p as exactly 1.0 or 0.0.
      case sfx::ParamKind::Flag: p.values[i] = reader.read(b.boolParam, key, t, p.values[i] > 0.5) ? 1.0 : 0.0; break;
      case sfx::ParamKind::Choice:
        p.values[i] = reader.read(b.choiceParam, key, t, static_cast<int>(p.values[i]));
        break;
      case sfx::ParamKind::Text: p.texts[i] = reader.read(b.stringParam, key, t, p.texts[i]); break;
    }
  }
}

HostImagePtr FrontEffect::fetch(OFX::Clip* clip, double t) {
  if (!clip) return nullptr;
  std::unique_ptr<OFX::Image> img(clip->fetchImage(t));
  if (!img) return nullptr;
  return std::make_unique<OfxHostImage>(std::move(img));
}

void FrontEffect::render(const OFX::RenderArguments& args) {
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
  reader.flush();  // what the instance's construction could not bind
  struct Flush {
    ParamReader& r;
    ~Flush() { r.flush(); }
  } flushAfter{reader};
  reporter.run(*this, [&] { renderRoad(a); });
}

void FrontEffect::renderFailedBeforeStart(const std::string& reason) noexcept {
  reporter.failedBeforeStart(*this, reason);
}

void FrontEffect::changedParam(const OFX::InstanceChangedArgs& args, const std::string& name) {
  if (name == "look") {
    // Only a user's choice applies a preset. Reacting to changes from other sources, such as the
    // plug-in or a time change, would overwrite values adjusted by hand.
    if (args.reason == OFX::eChangeUserEdit) applyPreset();
  } else if (name == "clearCache") {
    requestClear();
  }
}

void FrontEffect::purgeCaches() { requestClear(); }

void FrontEffect::applyPreset() {
  if (!presetChoice) return;
  const std::vector<PresetWrite> writes = presetWrites(*look, presetChoice->getValue());
  // Leaves before the edit block opens, so a choice with nothing to write makes no edit on the
  // host.
  if (writes.empty()) return;
  OFX::EditBlock block(*this, "TAVELUND FX look");  // closed on every way out
  for (const PresetWrite& w : writes) {
    // w.index is a position in look->params, usable here because bindings has the same order and
    // length.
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
