// A tiny bundle of our own that exercises the OpenFX support classes through a real host load:
//   com.tavelundfx.test.tiny       a gain effect with one parameter of every kind
//   com.tavelundfx.test.duplicate  describes a parameter name twice (must fail)
//   com.tavelundfx.test.defaults   overrides no action (every one answers "reply default")
//   com.tavelundfx.test.missing    its instance fetches a parameter the host lacks
//   com.tavelundfx.test.mistyped   its instance fetches "gain" as an integer
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

#include "platform/ofx/ofx_support.h"

namespace {

// Builds one gain effect in several variants, chosen by a mode that each factory holds. The
// bundle's list hands out the factories, each factory describes the same clips and parameters, and
// the instance it creates fetches them again by name, so the names in both places must agree.
// Render, frame requests and button presses then work through those fetched pointers. The mode
// matters at just three points: a second definition while describing, the choice of effect class,
// and an extra fetch in the constructor.
enum class Mode { Tiny, Duplicate, Defaults, Missing, Mistyped };

// What the "fail" choice makes render do, in option order.
const char* const kFailOptions[] = {"none",      "status failed",   "status image format", "bad alloc",
                                    "runtime error", "other exception", "status memory"};

// Called by each factory for either context. The group and the page are defined first because the
// parameters below are attached to them.
void describeClipsAndParams(OFX::ImageEffectDescriptor& d, Mode mode) {
  OFX::ClipDescriptor* src = d.defineClip(kOfxImageEffectSimpleSourceClipName);
  src->addSupportedComponent(OFX::ePixelComponentRGBA);
  src->addSupportedComponent(OFX::ePixelComponentRGB);
  src->setTemporalClipAccess(true);
  src->setSupportsTiles(false);
  src->setIsMask(false);
  OFX::ClipDescriptor* out = d.defineClip(kOfxImageEffectOutputClipName);
  out->addSupportedComponent(OFX::ePixelComponentRGBA);
  out->addSupportedComponent(OFX::ePixelComponentRGB);
  out->setSupportsTiles(false);

  OFX::PageParamDescriptor* page = d.definePageParam("Controls");
  OFX::GroupParamDescriptor* group = d.defineGroupParam("grp_Main");
  group->setLabel("Main");
  group->setOpen(true);
  // The group goes on the page as an item of its own; only "gain" and "steps" also name it as
  // their parent.
  page->addChild(*group);

  OFX::DoubleParamDescriptor* gain = d.defineDoubleParam("gain");
  gain->setLabel("Gain");
  gain->setHint("Multiplies the source.");
  gain->setDefault(1.0);
  gain->setRange(0, 4);
  gain->setDisplayRange(0, 4);
  gain->setIncrement(0.02);
  gain->setDigits(3);
  gain->setParent(*group);
  page->addChild(*gain);

  OFX::IntParamDescriptor* steps = d.defineIntParam("steps");
  steps->setLabels("Steps", "Stp", "Frames back");
  steps->setDefault(2);
  steps->setRange(0, 10);
  steps->setDisplayRange(0, 10);
  steps->setParent(*group);
  page->addChild(*steps);

  OFX::BooleanParamDescriptor* invert = d.defineBooleanParam("invert");
  invert->setLabel("Invert");
  invert->setDefault(false);
  page->addChild(*invert);

  OFX::ChoiceParamDescriptor* fail = d.defineChoiceParam("fail");
  fail->setLabel("Fail");
  // The position in kFailOptions is the value render switches on, so a new option belongs at the
  // end, together with a new case there.
  for (const char* o : kFailOptions) fail->appendOption(o);
  fail->setDefault(0);
  fail->setAnimates(false);
  page->addChild(*fail);

  OFX::StringParamDescriptor* label = d.defineStringParam("label");
  label->setLabel("Label");
  label->setDefault("tiny");
  label->setStringType(OFX::eStringTypeSingleLine);
  page->addChild(*label);

  // These strings are matched literally in changedParam; a button renamed here alone would do
  // nothing when pressed.
  for (const char* b : {"preset", "misspell", "leaveOpen"}) {
    OFX::PushButtonParamDescriptor* button = d.definePushButtonParam(b);
    button->setLabel(b);
    page->addChild(*button);
  }

  // By now "gain" is already defined, so this mode meets the clash only after all the rest has
  // been described.
  if (mode == Mode::Duplicate) d.defineDoubleParam("gain");
}

// Holds only pointers obtained from the fetch calls and never deletes them. They are set once in
// the constructor, and render changes no member.
class TinyEffect : public OFX::ImageEffect {
 public:
  TinyEffect(OfxImageEffectHandle h, Mode mode) : OFX::ImageEffect(h) {
    source_ = fetchClip(kOfxImageEffectSimpleSourceClipName);
    output_ = fetchClip(kOfxImageEffectOutputClipName);
    gain_ = fetchDoubleParam("gain");
    steps_ = fetchIntParam("steps");
    invert_ = fetchBooleanParam("invert");
    fail_ = fetchChoiceParam("fail");
    label_ = fetchStringParam("label");
    // Compares addresses: fetching a name again must give the object already handed out, not a
    // second wrapper for the same parameter.
    if (fetchDoubleParam("gain") != gain_) throw std::logic_error("a second fetch gave another object");
    // Both failing fetches come after the ordinary ones, so the instance is known to have found
    // everything else before it asks for the wrong thing.
    if (mode == Mode::Missing) fetchDoubleParam("notThere");
    if (mode == Mode::Mistyped) fetchIntParam("gain");
  }

  void render(const OFX::RenderArguments& args) override {
    // Evaluated at the render time, before an image is fetched, so a chosen failure leaves no
    // image open and sends neither log message. Cases 1 and 2 have no break and rely on the call
    // throwing.
    switch (fail_->getValueAtTime(args.time)) {
      case 1: OFX::throwSuiteStatusException(kOfxStatFailed);
      case 2: OFX::throwSuiteStatusException(kOfxStatErrImageFormat);
      case 3: throw std::bad_alloc();
      case 4: throw std::runtime_error("render failed");
      // An int is not derived from std::exception, so only a catch-all handler can stop it.
      case 5: throw 42;
      case 6: throw OFX::StatusException(kOfxStatErrMemory);
      default: break;
    }
    char line[256];
    std::snprintf(line, sizeof line, "cuda=%d stream=%p metal=%d queue=%p t=%g", args.cudaEnabled ? 1 : 0,
                  args.cudaStream, args.metalEnabled ? 1 : 0, args.metalCommandQueue, args.time);
    // Sent before the output is fetched, so the GPU arguments reach the log even if that fetch
    // fails.
    sendMessage(kOfxMessageLog, "tiny.render", line);


    // Owned by unique_ptr, so the image is released on the throws below as well as at the normal
    // end.
    std::unique_ptr<OFX::Image> out(output_->fetchImage(args.time));
    if (!out) OFX::throwSuiteStatusException(kOfxStatFailed);
    if (out->getPixelDepth() != OFX::eBitDepthFloat) OFX::throwSuiteStatusException(kOfxStatErrImageFormat);
    // A missing source is tolerated, unlike a missing output: the log then shows -1 or "-" for the
    // image values, and the pixels start from 1.0.
    std::unique_ptr<OFX::Image> src(source_->fetchImage(args.time));
    // What the support library answers for the values hosts often leave out.
    const OFX::Image* probe = src.get();
    // snprintf stops at the buffer's 255 characters and a terminator, so a longer report needs a
    // larger buffer or loses its last fields.
    std::snprintf(line, sizeof line, "clip fps=%g par=%g field=%s premult=%s image par=%g field=%s premult=%s scale=%gx%g "
                  "args scale=%gx%g window=%d project par=%g seq=%d interactive=%d draft=%d",
                  source_->getFrameRate(), source_->getPixelAspectRatio(), source_->getFieldOrder().c_str(),
                  source_->getPreMultiplication().c_str(), probe ? probe->getPixelAspectRatio() : -1.0,
                  probe ? probe->getField().c_str() : "-", probe ? probe->getPreMultiplication().c_str() : "-",
                  probe ? probe->getRenderScale().x : -1.0, probe ? probe->getRenderScale().y : -1.0, args.renderScale.x,
                  args.renderScale.y, args.renderWindowGiven ? 1 : 0, getProjectPixelAspectRatio(),
                  args.sequentialRenderStatus ? 1 : 0, args.interactiveRenderStatus ? 1 : 0, args.renderQualityDraft ? 1 : 0);
    sendMessage(kOfxMessageLog, "tiny.defaults", line);
    double gain = gain_->getValueAtTime(args.time);
    bool invert = invert_->getValueAtTime(args.time);
    int nd = out->getPixelComponentCount();
    // Zero means there is no usable source, either because none came or because it is not float.
    // The pixel loop tests this before touching src.
    int ns = src && src->getPixelDepth() == OFX::eBitDepthFloat ? src->getPixelComponentCount() : 0;
    const OfxRectI w = args.renderWindow;
    // The window is half open: x2 and y2 are not written. A pixel without an output address is
    // skipped.
    for (int y = w.y1; y < w.y2; ++y)
      for (int x = w.x1; x < w.x2; ++x) {
        auto* d = static_cast<float*>(out->getPixelAddress(x, y));
        if (!d) continue;
        auto* s = ns ? static_cast<const float*>(src->getPixelAddress(x, y)) : nullptr;
        for (int c = 0; c < nd; ++c) {
          // A channel the source lacks starts at 1.0, so an RGB source gives an opaque alpha in an
          // RGBA output.
          float v = s && c < ns ? s[c] : 1.0f;
          // Gain and invert touch the first three channels, or the only one of a single-channel
          // image; a fourth passes through. With gain 2, a value of 0.4 becomes 0.8, or 0.2 when
          // inverted. Results are not clamped.
          if (c < 3 || nd == 1) v = static_cast<float>(invert ? 1.0 - v * gain : v * gain);
          d[c] = v;
        }
      }
  }

  void getFramesNeeded(const OFX::FramesNeededArguments& args, OFX::FramesNeededSetter& frames) override {
    int back = steps_->getValueAtTime(args.time);
    frames.setFramesNeeded(*source_, {args.time, args.time});
    // With steps at 2 and time 10 this asks for frames 8 to 9 on top of frame 10. At 0 the range
    // would run backwards, hence the test.
    if (back > 0) frames.setFramesNeeded(*source_, {args.time - back, args.time - 1});
  }

  void changedParam(const OFX::InstanceChangedArgs& args, const std::string& name) override {
    // The preset answers only a user's edit, so a change reported for another reason sets nothing.
    // The other two buttons ignore the reason.
    if (name == "preset" && args.reason == OFX::eChangeUserEdit) {
      OFX::EditBlock block(*this, "tiny preset");
      gain_->setValue(2.5);
      steps_->setValue(4);
      invert_->setValue(true);
      label_->setValue("preset");
    } else if (name == "misspell") {
      getPropertySet().propSetInt("OfxImageEffectPropSupportTile", 0);
    } else if (name == "leaveOpen") {
      beginEditBlock("left open");
      gain_->setValue(3.0);
    }
  }

  void purgeCaches() override { sendMessage(kOfxMessageLog, "tiny.purge", "purged"); }

 private:
  OFX::Clip* source_;
  OFX::Clip* output_;
  OFX::DoubleParam* gain_;
  OFX::IntParam* steps_;
  OFX::BooleanParam* invert_;
  OFX::ChoiceParam* fail_;
  OFX::StringParam* label_;
};

// Overrides nothing: every action answers "reply default".
class DefaultsEffect : public OFX::ImageEffect {
 public:
  using OFX::ImageEffect::ImageEffect;
};

// N is not used in the body; it makes each factory a separate type, and so gives each its own base
// class instantiation.
template <int N>
class TinyFactory : public OFX::PluginFactoryHelper<TinyFactory<N>> {
 public:
  TinyFactory(const std::string& id, Mode mode) : OFX::PluginFactoryHelper<TinyFactory<N>>(id, 1, 2), mode_(mode) {}

  void describe(OFX::ImageEffectDescriptor& d) override {
    d.setLabel("Tiny");
    d.setPluginGrouping("TAVELUND FX Tests");
    d.setPluginDescription("A gain effect for the host tests.");
    d.addSupportedContext(OFX::eContextFilter);
    d.addSupportedContext(OFX::eContextGeneral);
    // Float is the only depth declared, and render refuses any other output.
    d.addSupportedBitDepth(OFX::eBitDepthFloat);
    d.setSingleInstance(false);
    d.setHostFrameThreading(false);
    d.setSupportsMultiResolution(false);
    d.setSupportsTiles(false);
    d.setTemporalClipAccess(true);
    d.setRenderTwiceAlways(false);
    d.setSupportsMultipleClipPARs(false);
    d.setRenderThreadSafety(OFX::eRenderInstanceSafe);
    d.setCudaRenderSupported(true);
    d.setCudaStreamSupported(true);
  }

  void describeInContext(OFX::ImageEffectDescriptor& d, OFX::ContextEnum) override { describeClipsAndParams(d, mode_); }

  // The defaults variant is described like the others and differs only in the class created here.
  OFX::ImageEffect* createInstance(OfxImageEffectHandle h, OFX::ContextEnum) override {
    if (mode_ == Mode::Defaults) return new DefaultsEffect(h);
    return new TinyEffect(h, mode_);
  }

 private:
  Mode mode_;
};

}  // namespace

// The order is the plugin index: the exports test expects the tiny effect at 0 and a count of 5.
// The factories are static because their addresses stay in the list after this returns.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
  static TinyFactory<0> tiny("com.tavelundfx.test.tiny", Mode::Tiny);
  static TinyFactory<1> duplicate("com.tavelundfx.test.duplicate", Mode::Duplicate);
  static TinyFactory<2> defaults("com.tavelundfx.test.defaults", Mode::Defaults);
  static TinyFactory<3> missing("com.tavelundfx.test.missing", Mode::Missing);
  static TinyFactory<4> mistyped("com.tavelundfx.test.mistyped", Mode::Mistyped);
  ids.push_back(&tiny);
  ids.push_back(&duplicate);
  ids.push_back(&defaults);
  ids.push_back(&missing);
  ids.push_back(&mistyped);
}
