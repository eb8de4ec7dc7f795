// A transition of our own for the host tests: "SourceFrom" left of the wipe line, "SourceTo" right
// of it, the line at the "Transition" position across the render window.
#include <memory>

#include "platform/ofx/ofx_support.h"

namespace {

// Mixes two source clips into one output by choosing, for each pixel, which clip to copy from. The
// factory declares the clips and the position parameter under the standard transition names, and
// the constructor fetches them by those same names. Render copies four floats per pixel without
// checking the format, so it depends on the factory declaring float depth and RGBA alone.
class WipeEffect : public OFX::ImageEffect {
 public:
  explicit WipeEffect(OfxImageEffectHandle h)
      : OFX::ImageEffect(h),
        from_(fetchClip(kOfxImageEffectTransitionSourceFromClipName)),
        to_(fetchClip(kOfxImageEffectTransitionSourceToClipName)),
        output_(fetchClip(kOfxImageEffectOutputClipName)),
        position_(fetchDoubleParam(kOfxImageEffectTransitionParamName)) {}

  void render(const OFX::RenderArguments& args) override {
    std::unique_ptr<OFX::Image> out(output_->fetchImage(args.time));
    std::unique_ptr<OFX::Image> a(from_->fetchImage(args.time));
    std::unique_ptr<OFX::Image> b(to_->fetchImage(args.time));
    if (!out || !a || !b) OFX::throwSuiteStatusException(kOfxStatFailed);
    const OfxRectI w = args.renderWindow;
    // The line is measured from the window's left edge: for x from 0 to 1920 and position 0.5 it
    // falls at 960, so column 959 shows the first clip and 960 the second. Position 0 shows only
    // the second clip, 1 only the first.
    double line = w.x1 + position_->getValueAtTime(args.time) * (w.x2 - w.x1);
    for (int y = w.y1; y < w.y2; ++y)
      for (int x = w.x1; x < w.x2; ++x) {
        auto* d = static_cast<float*>(out->getPixelAddress(x, y));
        auto* s = static_cast<const float*>((x < line ? a : b)->getPixelAddress(x, y));
        if (!d) continue;
        // A pixel the chosen source does not cover is written as zero in all four channels, not
        // left as it was.
        for (int c = 0; c < 4; ++c) d[c] = s ? s[c] : 0.0f;
      }
  }

  void getFramesNeeded(const OFX::FramesNeededArguments& args, OFX::FramesNeededSetter& frames) override {
    frames.setFramesNeeded(*from_, {args.time, args.time});
    frames.setFramesNeeded(*to_, {args.time + 1, args.time + 1});
  }

 private:
  OFX::Clip* from_;
  OFX::Clip* to_;
  OFX::Clip* output_;
  OFX::DoubleParam* position_;
};

class WipeFactory : public OFX::PluginFactoryHelper<WipeFactory> {
 public:
  WipeFactory() : OFX::PluginFactoryHelper<WipeFactory>("com.tavelundfx.test.wipe", 0, 1) {}
  void describe(OFX::ImageEffectDescriptor& d) override {
    d.setLabel("Wipe");
    d.addSupportedContext(OFX::eContextTransition);
    d.addSupportedBitDepth(OFX::eBitDepthFloat);
    d.setRenderThreadSafety(OFX::eRenderInstanceSafe);
  }
  void describeInContext(OFX::ImageEffectDescriptor& d, OFX::ContextEnum) override {
    for (const char* name : {kOfxImageEffectTransitionSourceFromClipName, kOfxImageEffectTransitionSourceToClipName,
                             kOfxImageEffectOutputClipName})
      d.defineClip(name)->addSupportedComponent(OFX::ePixelComponentRGBA);
    OFX::DoubleParamDescriptor* t = d.defineDoubleParam(kOfxImageEffectTransitionParamName);
    t->setLabel("Transition");
    t->setDefault(0.5);
    // Keeps the line within the window's two edges.
    t->setRange(0, 1);
  }
  OFX::ImageEffect* createInstance(OfxImageEffectHandle h, OFX::ContextEnum) override { return new WipeEffect(h); }
};

}  // namespace

// The tiny bundle defines this same function, so the two sources cannot be linked into one binary.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
  static WipeFactory wipe;
  ids.push_back(&wipe);
}
