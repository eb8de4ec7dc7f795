// The looks bundle as hosts outside the editing world use it: a renderer that makes an instance
// for every frame and gives no frame rate. What the log must still hold after thousands of frames,
// and what it says when timing falls back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/plugin/bundle_fixture.h"

namespace tavelund::test {
namespace {

constexpr int kTiny = 8;

std::shared_ptr<h::HostImage> tinyFrame(double t) {
  auto img = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kTiny, kTiny});
  img->fill([t](int x, int y, float* px) {
    px[0] = static_cast<float>(x) / kTiny;
    px[1] = static_cast<float>(y) / kTiny;
    px[2] = static_cast<float>(static_cast<int>(t) % 7) / 7.0f;
    px[3] = 1.0f;
  });
  return img;
}

// One frame as such a host renders it: a new instance, one render, the instance gone.
OfxStatus renderOnce(h::Plugin& plugin, double t, bool withSource = true) {
  auto inst = plugin.createInstance(kOfxImageEffectContextFilter);
  if (!inst) return kOfxStatErrFatal;
  if (withSource) inst->setClipImages("Source", [](double time) { return tinyFrame(time); });
  else inst->disconnectClip("Source");
  inst->setClipImage("Output", canaryImage(kTiny, kTiny));
  return inst->render(renderAt(t, kTiny, kTiny));
}

TEST(RealHostUse, AFailureAfterThousandsOfFramesStillHasItsLineInTheLog) {
  logFolderOfProcess();
  h::Host host(h::HostProfile::instancePerFrameHost());
  h::Plugin& dither = *host.loadBundle(TAVELUND_BUNDLE).findPlugin("com.tavelundfx.dither");
  for (int f = 0; f < 1600; ++f) ASSERT_EQ(renderOnce(dither, f), kOfxStatOK) << f;
  // Every frame wrote its routine lines: the routine cap is used up...
  EXPECT_LT(countInLog("TAVELUND FX DITHER: render ok"), 1600u);
  // ...and the failure that comes after still leaves its line.
  EXPECT_EQ(renderOnce(dither, 1600, false), kOfxStatFailed);
  EXPECT_EQ(countInLog("TAVELUND FX DITHER: no source image"), 1u) << readLog().substr(0, 400);
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(RealHostUse, TimingAt24FpsForWantOfAFrameRateIsLoggedOncePerInstance) {
  logFolderOfProcess();
  const std::string line = "TAVELUND FX HANDHELD: the host gives no frame rate (neither the clip nor the instance); "
                           "timing at 24 fps";
  for (const h::HostProfile& profile : {h::HostProfile::strict(), h::HostProfile::noClipFrameRate(),
                                        h::HostProfile::noFrameRate()}) {
    SCOPED_TRACE(profile.name);
    const size_t before = countInLog(line);
    h::Host host(profile);
    h::Plugin& p = *host.loadBundle(TAVELUND_BUNDLE).findPlugin("com.tavelundfx.handheld");
    for (int k = 0; k < 2; ++k) {  // two instances, three frames each
      auto inst = p.createInstance(kOfxImageEffectContextFilter);
      inst->setClipImages("Source", [](double time) { return tinyFrame(time); });
      inst->setClipImage("Output", canaryImage(kTiny, kTiny));
      for (double t : {3.0, 4.0, 5.0}) ASSERT_EQ(inst->render(renderAt(t, kTiny, kTiny)), kOfxStatOK);
    }
    // Only where neither the clip nor the instance gives a rate.
    EXPECT_EQ(countInLog(line), before + (profile.name == "no frame rate" ? 2u : 0u));
  }
  EXPECT_EQ(takeHostErrors(), "");
}

}  // namespace
}  // namespace tavelund::test
