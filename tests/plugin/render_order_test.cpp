// Hosts that render a sequence in parallel on several copies of an instance: VISION, whose ids
// and steadied frames follow the instance's own history, asks to be rendered in order and gives
// the same frames as a render in order on one instance; the other looks keep rendering in
// parallel.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "tests/plugin/bundle_fixture.h"

namespace tavelund::test {
namespace {

constexpr int kW = 160, kH = 90, kFrames = 10;

// Bright squares that move a few pixels a frame over a dark, slightly textured ground.
std::shared_ptr<h::HostImage> movingSquares(double t) {
  auto img = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
  img->fill([t](int x, int y, float* px) {
    float v = 0.08f + 0.04f * static_cast<float>((x * 13 + y * 7) % 5) / 5.0f;
    for (int k = 0; k < 3; ++k) {
      const double cx = 20 + 45 * k + 3.0 * t * (k + 1) * 0.5, cy = 25 + 18 * k + 1.5 * t;
      if (std::fabs(x - cx) < 9 + 2 * k && std::fabs(y - cy) < 8) v = 0.9f - 0.1f * static_cast<float>(k);
    }
    px[0] = px[1] = px[2] = v;
    px[3] = 1.0f;
  });
  return img;
}

// The frames of a sequence as a host of `profile` renders them; each frame's pixels.
std::vector<std::vector<float>> renderSequence(const h::HostProfile& profile, const std::string& id) {
  h::Host host(profile);
  h::Plugin& plugin = *host.loadBundle(TAVELUND_BUNDLE).findPlugin(id);
  std::vector<std::unique_ptr<h::Instance>> copies;
  copies.push_back(plugin.createInstance(kOfxImageEffectContextFilter));
  const bool inOrder = profile.parallelCopies <= 0 ||
                       copies[0]->properties().getInt(kOfxImageEffectInstancePropSequentialRender) == 1;
  const int n = inOrder ? 1 : profile.parallelCopies;
  while (static_cast<int>(copies.size()) < n) copies.push_back(plugin.createInstance(kOfxImageEffectContextFilter));
  for (auto& c : copies) c->setClipImages("Source", [](double t) { return movingSquares(t); });

  std::vector<std::shared_ptr<h::HostImage>> outs(kFrames);
  std::vector<OfxStatus> status(kFrames, kOfxStatFailed);
  std::vector<std::thread> threads;
  for (int c = 0; c < n; ++c)
    threads.emplace_back([&, c] {
      for (int f = c; f < kFrames; f += n) {
        outs[static_cast<size_t>(f)] = canaryImage(kW, kH);
        copies[static_cast<size_t>(c)]->setClipImage("Output", outs[static_cast<size_t>(f)]);
        status[static_cast<size_t>(f)] = copies[static_cast<size_t>(c)]->render(renderAt(f, kW, kH));
      }
    });
  for (std::thread& t : threads) t.join();
  std::vector<std::vector<float>> px;
  for (int f = 0; f < kFrames; ++f) {
    EXPECT_EQ(status[static_cast<size_t>(f)], kOfxStatOK) << f;
    std::vector<float> p;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int ch = 0; ch < 3; ++ch) p.push_back(outs[static_cast<size_t>(f)]->floatPixel(x, y)[ch]);
    px.push_back(std::move(p));
  }
  EXPECT_EQ(takeHostErrors(), "");
  return px;
}

TEST(RenderOrder, VisionGivesTheSameFramesWhenAHostRendersOnSeveralCopies) {
  logFolderOfProcess();
  const auto inOrder = renderSequence(h::HostProfile::strict(), "com.tavelundfx.vision");
  const auto parallel = renderSequence(h::HostProfile::parallelCopiesHost(), "com.tavelundfx.vision");
  ASSERT_EQ(inOrder.size(), parallel.size());
  for (size_t f = 0; f < inOrder.size(); ++f) {
    ASSERT_EQ(inOrder[f].size(), parallel[f].size());
    size_t differing = 0;
    for (size_t i = 0; i < inOrder[f].size(); ++i) differing += inOrder[f][i] != parallel[f][i];
    EXPECT_EQ(differing, 0u) << "frame " << f;
  }
}

TEST(RenderOrder, OnlyVisionAsksForFramesInOrder) {
  logFolderOfProcess();
  h::Host host;
  h::Bundle& b = host.loadBundle(TAVELUND_BUNDLE);
  for (size_t i = 0; i < b.pluginCount(); ++i) {
    h::Plugin& p = b.plugin(i);
    SCOPED_TRACE(p.id());
    auto inst = p.createInstance(kOfxImageEffectContextFilter);
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->properties().getInt(kOfxImageEffectInstancePropSequentialRender),
              p.id() == "com.tavelundfx.vision" ? 1 : 0);
  }
  EXPECT_EQ(takeHostErrors(), "");
}

}  // namespace
}  // namespace tavelund::test
