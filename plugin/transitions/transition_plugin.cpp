/*
 * Describes a transition to the OpenFX host and links a live effect instance to the render road.
 * The describe functions define clips and controls by name, and the constructor later fetches them
 * by the same names, so a name must change in both places. During a render the road calls back
 * through TransitionHost, and envelope() reads the transition controls at whatever time it asks
 * for.
 */
#include "plugin/transitions/transition_plugin.h"

#include "plugin/looks/descriptor_parts.h"

namespace tavelund {

void describeTransition(OFX::ImageEffectDescriptor& d, int lookIndex, const sfx::Look& look) {
  // An index outside the table falls back to entry 8, so the lookup cannot run past the end of the
  // names.
  const std::string upper = lookUpperNames[lookIndex >= 0 && lookIndex < kLookNames ? lookIndex : 8];
  const std::string label = "TAVELUND " + upper + " Transition";
  d.setLabels(label, label, label);
  d.setPluginGrouping("TAVELUND FX Transitions");
  d.setPluginDescription("Clip A turns into clip B through " + upper +
                         ": the effect builds up, the picture switches at its peak, then the effect clears.");
  d.addSupportedContext(OFX::eContextTransition);
  describeRenderTraits(d, look);
}

namespace {

// Defines one number control of the transition group. The slider shows the full allowed range and
// one step is a 200th of it: 0.1 to 0.9 gives steps of 0.004, and 0 to 1 gives 0.005.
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
  // The two source clips carry the names OpenFX fixes for the transition context; the host finds
  // them by these names.
  for (const char* name : {kOfxImageEffectTransitionSourceFromClipName, kOfxImageEffectTransitionSourceToClipName})
    defineSourceClip(d, name, look);
  defineOutputClip(d, kOfxImageEffectOutputClipName);

  // The host drives the transition's position; it is not shown among the controls.
  OFX::DoubleParamDescriptor* position = d.defineDoubleParam(kOfxImageEffectTransitionParamName);
  // OpenFX requires a parameter of this name in the transition context. The host moves it from 0
  // to 1 over the length of the transition.
  position->setLabels("Transition", "Transition", "Transition");
  position->setDefault(0.5);
  position->setRange(0.0, 1.0);
  position->setDisplayRange(0.0, 1.0);

  OFX::PageParamDescriptor* page = d.definePageParam("Controls");

  OFX::GroupParamDescriptor* envelope = d.defineGroupParam("grp_transition");
  envelope->setLabels("Transition", "Transition", "Transition");
  envelope->setOpen(true);
  page->addChild(*envelope);
  // The defaults here are repeated in EnvelopeValues, which supplies them when the host lacks a
  // control, so the two sets must stay equal. Switch point and dissolve width do not animate: both
  // are part of the key of the kept frames, and a value that moved with time would change that key
  // from frame to frame.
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
  // The position in this list is the value the envelope receives: 0 Smooth, 1 Linear, 2 Sharp
  // peak. Reordering the options or inserting one before the end changes what a stored choice
  // means.
  for (const char* o : {"Smooth", "Linear", "Sharp peak"}) ease->appendOption(o);
  ease->setDefault(0);
  ease->setParent(*envelope);
  page->addChild(*ease);

  // The front controls and then the look's own parameters follow the transition group on the same
  // page, so the order of these calls matters for the layout.
  defineFrontControls(d, *page, look, "Pick a starting look; it sets all effect controls below.",
                      "Use after changing the clips or effects before this one, if the result looks stale.");
  defineLookParams(d, *page, look, false, "Effect Strength");
}

namespace {
// Builds the same text as TransitionInstance::effectName(). The base class needs it before the
// member core exists, so it cannot be taken from there.
std::string effectNameOf(int lookIndex) {
  return std::string(lookUpperNames[lookIndex >= 0 && lookIndex < kLookNames ? lookIndex : 8]) + " Transition";
}
}  // namespace

// A clip or parameter the host lacks does not stop the instance: the clip counts as absent, the
// parameter takes its default (see ParamReader).
TransitionPlugin::TransitionPlugin(OfxImageEffectHandle handle, int lookIndex)
    : FrontEffect(handle, transitionLook(lookIndex), effectNameOf(lookIndex)), core(*look, lookIndex) {
  // Safe to use from here on, since core is built before the constructor body runs.
  const std::string& name = core.effectName();
  // Each of the three clip pointers may be null, so code that uses them directly has to test them
  // first, as getFramesNeeded does.
  outputClip = fetchClipOrNull(*this, kOfxImageEffectOutputClipName, name);
  sourceFromClip = fetchClipOrNull(*this, kOfxImageEffectTransitionSourceFromClipName, name);
  sourceToClip = fetchClipOrNull(*this, kOfxImageEffectTransitionSourceToClipName, name);
  // Hands the fetch to the reader as a callable instead of calling it here, so a host without the
  // parameter is dealt with inside bind. The key goes along as the name.
  auto doubleNamed = [&](const char* key) {
    return reader.bind<OFX::DoubleParam>(key, [&] { return fetchDoubleParam(key); });
  };
  auto choiceNamed = [&](const char* key) {
    return reader.bind<OFX::ChoiceParam>(key, [&] { return fetchChoiceParam(key); });
  };
  transitionParam = doubleNamed(kOfxImageEffectTransitionParamName);
  // The preset and quality choices are held by the base class, as are the look's parameters bound
  // at the end; the other pointers belong to this class.
  presetChoice = choiceNamed("look");
  qualityChoice = choiceNamed("quality");
  cutParam = doubleNamed("tr_cut");
  dissolveParam = doubleNamed("tr_dissolve");
  holdParam = doubleNamed("tr_hold");
  peakParam = doubleNamed("tr_peak");
  easeParam = choiceNamed("tr_ease");
  bindLookParams();
}

TransitionPlugin::~TransitionPlugin() = default;

// The clip that gave the reference image, else the instance's rate; 0 when neither gives one.
double TransitionPlugin::frameRate(bool clipB) {
  OFX::Clip* clip = clipB ? sourceToClip : sourceFromClip;
  if (clip) return clip->givesFrameRate() ? clip->getFrameRate() : 0.0;
  return getFrameRate();
}

// Reads every control at t, not at the time of the running render, because the road also asks for
// the times of neighbouring frames. A control that cannot be read takes its value from d.
EnvelopeValues TransitionPlugin::envelope(double t) {
  const EnvelopeValues d;  // the controls' defaults
  EnvelopeValues e;
  e.transition = reader.read(transitionParam, kOfxImageEffectTransitionParamName, t, d.transition);
  // The reader works in double here, while the source weight takes the switch point and width as
  // float.
  e.cut = static_cast<float>(reader.read(cutParam, "tr_cut", t, static_cast<double>(d.cut)));
  e.dissolve = static_cast<float>(reader.read(dissolveParam, "tr_dissolve", t, static_cast<double>(d.dissolve)));
  e.hold = reader.read(holdParam, "tr_hold", t, d.hold);
  e.peak = reader.read(peakParam, "tr_peak", t, d.peak);
  e.ease = reader.read(easeParam, "tr_ease", t, d.ease);
  return e;
}

void TransitionPlugin::getFramesNeeded(const OFX::FramesNeededArguments& args, OFX::FramesNeededSetter& frames) {
  for (const FrameRequest& r : core.framesNeeded(*this, args.time)) {
    // A request covers a single frame, so the range starts and ends at the same time. A clip the
    // host lacks is passed over, even if the blend has weight for it.
    if (r.from && sourceFromClip) frames.setFramesNeeded(*sourceFromClip, OfxRangeD{r.time, r.time});
    if (r.to && sourceToClip) frames.setFramesNeeded(*sourceToClip, OfxRangeD{r.time, r.time});
  }
}

}  // namespace tavelund
