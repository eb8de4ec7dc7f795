// A temporal transition rendered by tavelund-render is the one an editing host gives: the
// position keyed over the frames, so an earlier frame the look reads carries the position of its
// own time. Held against the same clips rendered through the test host with "Transition" keyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "host/host.h"
#include "run_command.h"
#include "tools/render/image.h"

#ifdef TRANSITIONS_BUNDLE

namespace {

namespace h = sfx::host;
using sfx::cli::Image;

constexpr int kW = 64, kH = 36, kFirst = 1, kLast = 12;

// Clip A and clip B at frame f, as the host sees them (row 0 at the bottom).
float clipValue(bool b, int f, int x, int y, int c) {
  const float ramp = static_cast<float>(x + 2 * y) / (kW + 2 * kH);
  const float moving = ((x + 3 * f) / 8 + y / 6) % 2 ? 0.8f : 0.15f;
  return b ? (c == 2 ? moving : 0.3f + 0.5f * ramp) : (c == 0 ? moving : ramp);
}

std::shared_ptr<h::HostImage> hostFrame(bool b, double t) {
  const int f = std::clamp(static_cast<int>(std::floor(t + 0.5)), kFirst, kLast);  // the ends held
  auto img = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
  img->fill([&](int x, int y, float* px) {
    for (int c = 0; c < 3; ++c) px[c] = clipValue(b, f, x, y, c);
    px[3] = 1.0f;
  });
  return img;
}

std::string writeClip(const std::string& dir, bool b) {
  for (int f = kFirst; f <= kLast; ++f) {
    Image img(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float* d = img.at(x, kH - 1 - y);  // files have row 0 at the top
        for (int c = 0; c < 3; ++c) d[c] = clipValue(b, f, x, y, c);
        d[3] = 1.0f;
      }
    char name[64];
    std::snprintf(name, sizeof name, "/%s.%04d.exr", b ? "b" : "a", f);
    sfx::cli::writeImage(dir + name, img, sfx::cli::FileColour::Raw);
  }
  return dir + (b ? "/b.%04d.exr" : "/a.%04d.exr");
}

TEST(TransitionTimeline, ATemporalTransitionFromTheCommandIsTheOneOfAHostTimeline) {
  for (const char* look : {"timeslip", "mosh"}) {
    SCOPED_TRACE(look);
    const std::string dir = scratchFolder(std::string("timeline_") + look);
    const std::string a = writeClip(dir, false), b = writeClip(dir, true);
    const CommandResult r = runRender({"--transition", look, "--input", a, "--input-b", b, "--colorspace", "raw",
                                       "--output", dir + "/out.%04d.exr"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    h::Host host;
    h::Plugin& plugin = *host.loadBundle(TRANSITIONS_BUNDLE).findPlugin(std::string("com.tavelundfx.transition.") + look);
    auto inst = plugin.createInstance(kOfxImageEffectContextTransition);
    ASSERT_TRUE(inst);
    inst->setFrameRate(24);
    inst->setClipImages("SourceFrom", [](double t) { return hostFrame(false, t); });
    inst->setClipImages("SourceTo", [](double t) { return hostFrame(true, t); });
    for (int f = kFirst; f <= kLast; ++f)
      inst->setValueAtTime("Transition", f, static_cast<double>(f - kFirst) / (kLast - kFirst));

    double worst = 0, sum = 0;
    for (int f = kFirst; f <= kLast; ++f) {
      auto out = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
      inst->setClipImage("Output", out);
      h::RenderRequest rq;
      rq.time = f;
      rq.window = OfxRectI{0, 0, kW, kH};
      rq.sequential = true;
      ASSERT_EQ(inst->render(rq), kOfxStatOK) << f;
      char name[64];
      std::snprintf(name, sizeof name, "/out.%04d.exr", f);
      const Image got = sfx::cli::readImage(dir + name, sfx::cli::FileColour::Raw);
      ASSERT_EQ(got.width, kW);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          for (int c = 0; c < 4; ++c) {
            const double d = std::fabs(double(got.at(x, kH - 1 - y)[c]) - out->floatPixel(x, y)[c]);
            worst = std::max(worst, d);
            sum += d;
          }
    }
    EXPECT_LE(worst, 1e-6) << "mean difference " << sum / (double(kW) * kH * 4 * (kLast - kFirst + 1));
    EXPECT_TRUE(h::Host::errors().empty());
  }
}

}  // namespace

#endif
