/*
 * Connects a look to the OpenFX host. The describe functions declare labels, contexts, clips and
 * controls, and the constructor later fetches the clips and parameters by those same names, so a
 * name changed in one place must change in the other. Frame rate and frame requests are then
 * answered from the fetched source clip and the look's core.
 */
#include "plugin/looks/tavelund_plugin.h"

#include "plugin/looks/descriptor_parts.h"

namespace tavelund {

void describeLook(OFX::ImageEffectDescriptor& d, const sfx::Look& look) {
  d.setLabels(look.label, look.label, look.label);
  d.setPluginGrouping("TAVELUND FX");
  d.setPluginDescription(look.description);
  d.addSupportedContext(OFX::eContextFilter);
  d.addSupportedContext(OFX::eContextGeneral);
  describeRenderTraits(d, look);
}

// Serves both declared contexts with the same clips and controls, as the factory does not pass the
// context on.
void describeLookInContext(OFX::ImageEffectDescriptor& d, const sfx::Look& look) {
  defineSourceClip(d, "Source", look);
  defineOutputClip(d, "Output");
  OFX::PageParamDescriptor* page = d.definePageParam("Controls");
  defineFrontControls(d, *page, look, "Pick a starting look; it sets all controls below.",
                      "Use after changing the clip or effects before this one, if the result looks stale.");
  defineLookParams(d, *page, look, true, "");
}

// A clip or parameter the host lacks does not stop the instance: the clip's renders fail with a
// logged line, the parameter takes its default (see ParamReader).
TavelundPlugin::TavelundPlugin(OfxImageEffectHandle handle, const sfx::Look& l)
    : FrontEffect(handle, l, l.label), core(l) {
  outputClip = fetchClipOrNull(*this, "Output", l.label);
  sourceClip = fetchClipOrNull(*this, "Source", l.label);
  presetChoice = reader.bind<OFX::ChoiceParam>("look", [&] { return fetchChoiceParam("look"); });
  qualityChoice = reader.bind<OFX::ChoiceParam>("quality", [&] { return fetchChoiceParam("quality"); });
  bindLookParams();
}

TavelundPlugin::~TavelundPlugin() = default;

// A source clip that gives no rate yields 0; the instance's own rate is asked for only when the
// clip is missing.
double TavelundPlugin::sourceFrameRate() {
  if (sourceClip) return sourceClip->givesFrameRate() ? sourceClip->getFrameRate() : 0.0;
  return getFrameRate();  // 0 when the instance gives none
}

void TavelundPlugin::getFramesNeeded(const OFX::FramesNeededArguments& args, OFX::FramesNeededSetter& frames) {
  if (!sourceClip) return;
  // Both ends of the range are equal, so each time requests a single frame.
  for (double c : core.framesNeeded(args.time)) frames.setFramesNeeded(*sourceClip, OfxRangeD{c, c});
}

}  // namespace tavelund
