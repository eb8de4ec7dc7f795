// A filter of our own for the command's tests: at frame t it writes the value t into every
// channel of the columns left of `cover` times the width, leaving the rest of the output image as
// the host handed it. `cover` is 1 (every pixel) up to frame `from` - 1 and 0.5 from there on.
#include <memory>

#include "platform/ofx/ofx_support.h"

namespace {

class PartWriter : public OFX::ImageEffect {
 public:
  explicit PartWriter(OfxImageEffectHandle h)
      : OFX::ImageEffect(h),
        source_(fetchClip(kOfxImageEffectSimpleSourceClipName)),
        output_(fetchClip(kOfxImageEffectOutputClipName)),
        from_(fetchIntParam("from")) {}

  void render(const OFX::RenderArguments& args) override {
    std::unique_ptr<OFX::Image> out(output_->fetchImage(args.time));
    if (!out || out->getPixelDepth() != OFX::eBitDepthFloat || out->getPixelComponentCount() != 4)
      OFX::throwSuiteStatusException(kOfxStatFailed);
    const OfxRectI w = args.renderWindow;
    const bool part = args.time >= from_->getValueAtTime(args.time);
    const int end = part ? w.x1 + (w.x2 - w.x1) / 2 : w.x2;
    for (int y = w.y1; y < w.y2; ++y)
      for (int x = w.x1; x < end; ++x) {
        auto* d = static_cast<float*>(out->getPixelAddress(x, y));
        if (!d) continue;
        for (int c = 0; c < 4; ++c) d[c] = static_cast<float>(args.time);
      }
  }

  void getFramesNeeded(const OFX::FramesNeededArguments& args, OFX::FramesNeededSetter& frames) override {
    frames.setFramesNeeded(*source_, {args.time, args.time});
  }

 private:
  OFX::Clip* source_;
  OFX::Clip* output_;
  OFX::IntParam* from_;
};

class PartWriterFactory : public OFX::PluginFactoryHelper<PartWriterFactory> {
 public:
  PartWriterFactory() : OFX::PluginFactoryHelper<PartWriterFactory>("com.tavelundfx.test.partwriter", 0, 1) {}
  void describe(OFX::ImageEffectDescriptor& d) override {
    d.setLabel("Part writer");
    d.addSupportedContext(OFX::eContextFilter);
    d.addSupportedBitDepth(OFX::eBitDepthFloat);
    d.setRenderThreadSafety(OFX::eRenderInstanceSafe);
  }
  void describeInContext(OFX::ImageEffectDescriptor& d, OFX::ContextEnum) override {
    for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName})
      d.defineClip(name)->addSupportedComponent(OFX::ePixelComponentRGBA);
    OFX::IntParamDescriptor* from = d.defineIntParam("from");
    from->setLabel("From");
    from->setDefault(3);
    from->setRange(-1000, 1000);
  }
  OFX::ImageEffect* createInstance(OfxImageEffectHandle h, OFX::ContextEnum) override { return new PartWriter(h); }
};

}  // namespace

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
  static PartWriterFactory partWriter;
  ids.push_back(&partWriter);
}
