// The transitions bundle through hosts that behave like real ones: properties left out, getters
// that fail, no string parameters, a new instance per frame, the current frame for every time,
// bottom-up images, no instance-changed action, no GPU or persistent-message support, a clip the
// host does not have.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "plugin/looks/bundle_look_table.h"
#include "tests/plugin/transitions/transition_fixture.h"

namespace tavelund::test {
namespace {

constexpr int kW = 96, kH = 54;

h::ImageProvider moving(float shift) {
  return [shift](double t) -> std::shared_ptr<h::HostImage> {
    if (t < 0 || t > 500) return nullptr;
    auto img = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH}, h::ImageLayout{8, false});
    img->fill([&](int x, int y, float* px) {
      px[0] = static_cast<float>(x) / kW;
      px[1] = static_cast<float>(std::fmod(t * 0.07 + shift, 1.0));
      px[2] = static_cast<float>(y) / kH * shift;
      px[3] = 1.0f;
    });
    return img;
  };
}

int nonFinitePixels(const h::HostImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      for (int c = 0; c < 4; ++c)
        if (!std::isfinite(img.floatPixel(x, y)[c])) ++n;
  return n;
}

TEST(TransitionProfiles, EveryTransitionRendersThroughEveryProfile) {
  logFolderOfProcess();
  std::vector<h::HostProfile> profiles = h::HostProfile::realHosts();
  h::HostProfile noClipB;
  noClipB.name = "no clip B";
  noClipB.missingClips = {"SourceTo"};
  profiles.push_back(noClipB);
  std::vector<std::unique_ptr<h::Host>> hosts;  // kept, so no host is made at a freed one's address
  for (const h::HostProfile& profile : profiles) {
    SCOPED_TRACE(profile.name);
    hosts.push_back(std::make_unique<h::Host>(profile));
    h::Bundle& b = hosts.back()->loadBundle(TRANSITIONS_BUNDLE);
    ASSERT_EQ(b.pluginCount(), 8u);
    for (size_t i = 0; i < 8; ++i) {
      if (!lookOfBundle(kTransitionIndices[i]).render) continue;
      const std::string name = std::string(kTransitionUpper[i]) + " Transition";
      SCOPED_TRACE(name);
      std::unique_ptr<h::Instance> inst;
      const double positions[] = {0.3, 0.5};  // one clip, then the blend
      for (int k = 0; k < 2; ++k) {
        if (!inst || profile.instancePerFrame) {
          inst.reset();
          OfxStatus st = kOfxStatOK;
          inst = b.plugin(i).createInstance(kOfxImageEffectContextTransition, &st);
          ASSERT_TRUE(inst) << st;
          inst->setClipImages("SourceFrom", moving(0.2f));
          if (!profile.missingClips.count("SourceTo")) inst->setClipImages("SourceTo", moving(0.8f));
          inst->userEdit("look", 1);
        }
        inst->setValue("Transition", positions[k]);
        auto out = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH}, h::ImageLayout{16, false});
        out->fillCanary();
        inst->setClipImage("Output", out);
        const OfxStatus st = inst->render(renderAt(20 + k, kW, kH));
        EXPECT_EQ(st, kOfxStatOK) << "position " << positions[k];
        EXPECT_EQ(out->countCanaryPixels(OfxRectI{0, 0, kW, kH}), 0) << "position " << positions[k];
        EXPECT_EQ(nonFinitePixels(*out), 0) << "position " << positions[k];
        EXPECT_TRUE(out->paddingIntact());
        EXPECT_EQ(takeHostErrors(), "") << "position " << positions[k];
      }
      EXPECT_EQ(countInLog(name + ": render failed"), 0u) << readLog();
    }
  }
}

}  // namespace
}  // namespace tavelund::test
