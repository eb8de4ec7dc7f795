// The render road through the probe bundle: results, the failure rows, the frame cache and its
// triggers, frames needed, nested and concurrent renders.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "tests/plugin/bundle_fixture.h"

namespace tavelund::test {
namespace {

// Renders through the probe plugins as a host would and checks output pixels, statuses, log lines
// and the source times asked for. The tests get their instances from probeInstance, attach Source
// and Output, call render and then look at what came out. The temporal probe reports through
// colour: red counts earlier frames at 0.1 each, green carries the frame's time, and blue shows
// whether state from a previous render was found. The log is shared between tests, so several of
// them compare counts taken before and after. Each test ends by draining the host errors, which
// keeps one test's errors out of the next.
std::unique_ptr<h::Instance> probeInstance(const std::string& id) {
  h::Plugin* p = probeBundle().findPlugin(id);
  // EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a function that
  // returns a value. Execution goes on after a failure, hence the null check below.
  EXPECT_TRUE(p) << id;
  return p ? p->createInstance(kOfxImageEffectContextFilter) : nullptr;
}

// Frames whose green encodes their time: frame t is (0.5, t / 100, 0.25).
h::ImageProvider timedFrames(int w, int hgt) {
  // The sizes are captured by value because the provider is called long after this function has
  // returned.
  return [w, hgt](double t) -> std::shared_ptr<h::HostImage> {
    // Times outside 0 to 60 have no frame. The tests stay well inside, so a null here never
    // decides their results.
    if (t < 0 || t > 60) return nullptr;
    return solidImage(w, hgt, 0.5f, static_cast<float>(t) / 100.0f, 0.25f);
  };
}

TEST(ProbeRender, TheLooksResultReachesTheOutputMixedAndWindowed) {
  auto inst = probeInstance("com.tavelundfx.probe.still");
  auto src = solidImage(80, 40, 0.2f, 0.2f, 0.2f, 1.0f, kOfxBitDepthFloat, h::ImageLayout{12, true});
  auto out = canaryImage(80, 40, kOfxBitDepthFloat, h::ImageLayout{8, true});
  inst->setClipImage("Source", src);
  inst->setClipImage("Output", out);
  inst->setValue("gain", 0.8);
  inst->setValue("mix", 0.5);
  h::RenderRequest rq = renderAt(0.0, 80, 40);
  // Windows are half open: x runs from 10 to 49 and y from 5 to 24, so the pixels checked below
  // are the first and last ones inside.
  rq.window = OfxRectI{10, 5, 50, 25};
  ASSERT_EQ(inst->render(rq), kOfxStatOK);
  // Red is the gain 0.8 mixed half way from the source: 0.2 + 0.5 * (0.8 - 0.2) = 0.5.
  EXPECT_NEAR(out->floatPixel(10, 5)[0], 0.5f, 1e-5);
  EXPECT_NEAR(out->floatPixel(49, 24)[1], 0.2f + 0.5f * (0.7f - 0.2f), 1e-5);
  EXPECT_EQ(out->countCanaryPixels(OfxRectI{10, 5, 50, 25}), 0);
  // The window covers 40 * 20 = 800 of 3200 pixels, so exactly 2400 must still hold the canary.
  // One pixel written outside the window changes the count.
  EXPECT_EQ(out->countCanaryPixels(OfxRectI{0, 0, 80, 40}), 80 * 40 - 40 * 20);
  EXPECT_TRUE(out->paddingIntact());
  // The logged size is that of the whole image, 80x40, and not of the 40x20 window.
  EXPECT_EQ(countInLog("TAVELUND FX PROBE STILL: render ok, cuda=0 metal=0 gpu=0 staging=0 80x40 q=1"), 1u);
  EXPECT_EQ(takeHostErrors(), "");
}

// RGB and RGBA host images as source and output, in every pairing: each is read and written by
// its own component count, an RGB source counting as opaque.
TEST(ProbeRender, RgbAndRgbaImagesAreReadAndWrittenByTheirOwnComponents) {
  struct Case {
    int src, out;
  } cases[] = {{4, 4}, {3, 3}, {3, 4}, {4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src << " components into " << c.out);
    auto inst = probeInstance("com.tavelundfx.probe.still");
    auto src = h::HostImage::make(kOfxBitDepthFloat, c.src, OfxRectI{0, 0, 32, 16});
    src->fill([&](int, int, float* px) {
      for (int k = 0; k < c.src; ++k) px[k] = k == 3 ? 1.0f : 0.2f;
    });
    auto out = h::HostImage::make(kOfxBitDepthFloat, c.out, OfxRectI{0, 0, 32, 16});
    out->fillCanary();
    inst->setClipImage("Source", src);
    inst->setClipImage("Output", out);
    inst->setValue("mix", 0.5);
    ASSERT_EQ(inst->render(renderAt(0.0, 32, 16)), kOfxStatOK);
    // The still probe's defaults give (0.5, 0.7, 0.25), half mixed towards the source's 0.2.
    const float want[3] = {0.35f, 0.45f, 0.225f};
    // The four corners are enough to show a wrong pixel or row step, which would shift the far
    // ones most.
    for (int y : {0, 15})
      for (int x : {0, 31}) {
        const float* px = out->floatPixel(x, y);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[k], want[k], 1e-5) << x << "," << y << " channel " << k;
        // An RGB output has no fourth component, so px[3] would already lie outside this pixel.
        if (c.out == 4) {
          EXPECT_EQ(px[3], 1.0f) << x << "," << y;
        }
      }
    EXPECT_TRUE(out->paddingIntact());
  }
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(ProbeRender, QualityLowersTheProcessingSize) {
  auto inst = probeInstance("com.tavelundfx.probe.still");
  inst->setClipImage("Source", solidImage(400, 300, 0.2f, 0.2f, 0.2f));
  inst->setClipImage("Output", canaryImage(400, 300));
  inst->setValue("quality", 4);
  ASSERT_EQ(inst->render(renderAt(0.0, 400, 300)), kOfxStatOK);
  // The line carries the full image size next to the quality value; q=4 shows that the parameter
  // reached the render.
  EXPECT_EQ(countInLog("staging=0 400x300 q=4"), 1u);
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(ProbeRender, FailureRowsGiveTheirLineAndStatus) {
  struct Case {
    const char* what;
    const char* plugin;
    // Runs after working clips are attached and may replace one of them or change the request, so
    // each row departs from a good render in one respect.
    std::function<void(h::Instance&, h::RenderRequest&)> setup;
    // Null where the row checks the status only and counts no log line.
    const char* line;
    OfxStatus status;
  } cases[] = {
      {"no output image", "com.tavelundfx.probe.still",
       [](h::Instance& i, h::RenderRequest&) { i.setClipImages("Output", [](double) { return nullptr; }); },
       "TAVELUND FX PROBE STILL: no output image", kOfxStatFailed},
      {"output not float", "com.tavelundfx.probe.still",
       [](h::Instance& i, h::RenderRequest&) { i.setClipImage("Output", canaryImage(64, 36, kOfxBitDepthHalf)); },
       "TAVELUND FX PROBE STILL: output not float", kOfxStatErrImageFormat},
      {"no source image", "com.tavelundfx.probe.still",
       [](h::Instance& i, h::RenderRequest&) { i.setClipImages("Source", [](double) { return nullptr; }); },
       "TAVELUND FX PROBE STILL: no source image", kOfxStatFailed},
      {"source not float", "com.tavelundfx.probe.still",
       [](h::Instance& i, h::RenderRequest&) { i.setClipImage("Source", solidImage(64, 36, 0, 0, 0, 0, kOfxBitDepthShort)); },
       "TAVELUND FX PROBE STILL: source not float", kOfxStatErrImageFormat},
      {"metal without cuda", "com.tavelundfx.probe.still",
       [](h::Instance&, h::RenderRequest& rq) { rq.metalEnabled = true; },
       "TAVELUND FX PROBE STILL: Metal rendering is not supported", kOfxStatErrUnsupported},
      {"look without a render", "com.tavelundfx.probe.idle", [](h::Instance&, h::RenderRequest&) {},
       "TAVELUND FX PROBE IDLE: not available yet", kOfxStatFailed},
      {"look out of memory", "com.tavelundfx.probe.fail", [](h::Instance& i, h::RenderRequest&) { i.setValue("how", 0); },
       nullptr, kOfxStatErrMemory},
      {"look throws", "com.tavelundfx.probe.fail", [](h::Instance& i, h::RenderRequest&) { i.setValue("how", 1); },
       nullptr, kOfxStatFailed},
  };
  const size_t okBefore = countInLog("render ok");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto inst = probeInstance(c.plugin);
    auto out = canaryImage(64, 36);
    inst->setClipImage("Source", solidImage(64, 36, 0.3f, 0.3f, 0.3f));
    inst->setClipImage("Output", out);
    h::RenderRequest rq = renderAt(0.0, 64, 36);
    c.setup(*inst, rq);
    // Counted just before the render, since the same line may already be in the log from earlier
    // work.
    const size_t before = c.line ? countInLog(c.line) : 0;
    EXPECT_EQ(inst->render(rq), c.status);
    if (c.line) {
      EXPECT_EQ(countInLog(c.line), before + 1);
    }
    // A failed render must leave the output as it was, with every pixel still canary.
    EXPECT_EQ(out->countCanaryPixels(OfxRectI{0, 0, 64, 36}), 64 * 36);
    // The instance stays usable.
    inst->setClipImage("Source", solidImage(64, 36, 0.3f, 0.3f, 0.3f));
    inst->setClipImage("Output", out);
  }
  EXPECT_EQ(countInLog("render ok"), okBefore);
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(ProbeRender, EmptyBoundsGiveTransparentBlackAndABlankSourceIsPassedThrough) {
  const size_t okBefore = countInLog("render ok");
  auto inst = probeInstance("com.tavelundfx.probe.temporal");
  // An image that exists but has no pixels. Unlike a null image, which fails the render, it
  // succeeds and the whole output is cleared.
  auto empty = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, 0, 0});
  auto out = canaryImage(32, 18);
  inst->setClipImage("Source", empty);
  inst->setClipImage("Output", out);
  ASSERT_EQ(inst->render(renderAt(0.0, 32, 18)), kOfxStatOK);
  EXPECT_EQ(out->countCanaryPixels(OfxRectI{0, 0, 32, 18}), 0);
  EXPECT_EQ(out->floatPixel(3, 3)[3], 0.0f);

  auto zeros = solidImage(64, 36, 0, 0, 0, 0);
  auto out2 = canaryImage(64, 36);
  inst->setClipImage("Source", zeros);
  inst->setClipImage("Output", out2);
  ASSERT_EQ(inst->render(renderAt(1.0, 64, 36)), kOfxStatOK);
  // Zeros have to be written: an untouched output would still count 64 * 36 canary pixels.
  EXPECT_EQ(out2->countCanaryPixels(OfxRectI{0, 0, 64, 36}), 0);
  EXPECT_EQ(out2->floatPixel(5, 5)[0], 0.0f);
  EXPECT_EQ(countInLog("render ok"), okBefore);  // the look never ran
  // Nothing was cached: the next request asks for the render time only.
  h::FramesNeededResult fn = inst->framesNeeded(2.0);
  // With frames cached, or a history to fill, there could be more ranges; a single one is the
  // render time itself.
  EXPECT_EQ(fn.ranges["Source"].size(), 1u);
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(ProbeRender, EarlierFramesComeFromTheCacheAndFramesNeededFollowsTheLastRender) {
  auto inst = probeInstance("com.tavelundfx.probe.temporal");
  inst->setClipImages("Source", timedFrames(64, 36));
  auto out = canaryImage(64, 36);
  inst->setClipImage("Output", out);
  inst->setValue("reach", 3);
  ASSERT_EQ(inst->render(renderAt(10.0, 64, 36)), kOfxStatOK);
  EXPECT_NEAR(out->floatPixel(0, 0)[0], 0.3f, 1e-6);  // three earlier frames found
  // Green went through a 10-bit step: 0.10 * 1023 = 102.3 rounds to 102, and 102 / 1023 is about
  // 0.0997.
  EXPECT_NEAR(out->floatPixel(0, 0)[1], std::round(0.10 * 1023) / 1023, 1e-6);
  // The render time is fetched first, then the earlier frames going backwards.
  EXPECT_EQ(inst->clipCounts("Source").times, (std::vector<double>{10, 9, 8, 7}));

  // Asks without rendering and returns the start of each range, checking that each covers a single
  // time.
  auto ranges = [&](double t) {
    std::vector<double> starts;
    h::FramesNeededResult fn = inst->framesNeeded(t);
    EXPECT_EQ(fn.status, kOfxStatOK);
    for (const OfxRangeD& r : fn.ranges["Source"]) {
      EXPECT_EQ(r.min, r.max);
      starts.push_back(r.min);
    }
    return starts;
  };
  // The render at 10 left 7 to 10 in the cache. Time 11 needs 10, 9 and 8, all held, so only 11 is
  // asked for.
  EXPECT_EQ(ranges(11.0), (std::vector<double>{11}));
  // Time 12 looks back to 11, 10 and 9, and only 11 is missing.
  EXPECT_EQ(ranges(12.0), (std::vector<double>{12, 11}));
  // Time 14 looks back to 13, 12 and 11, none of which is held. The questions above cached nothing
  // either.
  EXPECT_EQ(ranges(14.0), (std::vector<double>{14, 13, 12, 11}));

  ASSERT_EQ(inst->render(renderAt(11.0, 64, 36)), kOfxStatOK);
  EXPECT_EQ(inst->clipCounts("Source").times.size(), 5u);  // only frame 11 was new
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(ProbeRender, AnAbandonedRenderFetchesNoFurtherFrames) {
  auto inst = probeInstance("com.tavelundfx.probe.temporal");
  inst->setClipImages("Source", timedFrames(64, 36));
  auto out = canaryImage(64, 36);
  inst->setClipImage("Output", out);
  // Set before the render starts, so the frame at the render time is still fetched but the loop
  // over earlier ones stops at once. The status remains OK.
  inst->setAbort(true);
  EXPECT_EQ(inst->render(renderAt(10.0, 64, 36)), kOfxStatOK);
  EXPECT_EQ(inst->clipCounts("Source").times, (std::vector<double>{10}));
  EXPECT_NEAR(out->floatPixel(0, 0)[0], 0.0f, 1e-6);  // the look found no earlier frame
  inst->setAbort(false);
  EXPECT_EQ(inst->render(renderAt(10.0, 64, 36)), kOfxStatOK);
  // The same time again now finds two earlier frames, so the abandoned render left nothing behind
  // that hides them.
  EXPECT_NEAR(out->floatPixel(0, 0)[0], 0.2f, 1e-6);
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(ProbeRender, TheClearButtonAndThePurgeActionEmptyTheCacheAndTheState) {
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "button" : "purge");
    auto inst = probeInstance("com.tavelundfx.probe.temporal");
    inst->setClipImages("Source", timedFrames(64, 36));
    auto out = canaryImage(64, 36);
    inst->setClipImage("Output", out);
    ASSERT_EQ(inst->render(renderAt(10.0, 64, 36)), kOfxStatOK);
    // Rendering the same time twice lets the second render find the state the first one stored,
    // which turns blue to 0.1.
    ASSERT_EQ(inst->render(renderAt(10.0, 64, 36)), kOfxStatOK);
    EXPECT_NEAR(out->floatPixel(0, 0)[2], 0.1f, 1e-6);  // the state entry was kept
    if (way == 0) {
      EXPECT_EQ(inst->notifyChanged("clearCache", kOfxChangeUserEdited), kOfxStatOK);
      EXPECT_EQ(inst->notifyChanged("clearCache", kOfxChangeUserEdited), kOfxStatOK);
    } else {
      EXPECT_EQ(inst->purgeCaches(), kOfxStatOK);
    }
    // Taken after the clear, so the difference below counts only what the next render fetches:
    // frame 10 and the two before it.
    const size_t fetched = inst->clipCounts("Source").times.size();
    ASSERT_EQ(inst->render(renderAt(10.0, 64, 36)), kOfxStatOK);
    EXPECT_NEAR(out->floatPixel(0, 0)[2], 0.0f, 1e-6);
    EXPECT_EQ(inst->clipCounts("Source").times.size(), fetched + 3);  // all three frames again
    // If the second press were still pending it would empty the state again here, and blue would
    // read 0.0.
    ASSERT_EQ(inst->render(renderAt(10.0, 64, 36)), kOfxStatOK);
    EXPECT_NEAR(out->floatPixel(0, 0)[2], 0.1f, 1e-6);  // two presses cleared once
  }
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(ProbeRender, AnUpstreamInstanceRenderedInsideAFetchLeavesTheOuterOneIntact) {
  auto outer = probeInstance("com.tavelundfx.probe.temporal");
  auto inner = probeInstance("com.tavelundfx.probe.temporal");
  inner->setClipImages("Source", timedFrames(64, 36));
  inner->setClipImage("Output", canaryImage(64, 36));
  ASSERT_EQ(inner->render(renderAt(10.0, 64, 36)), kOfxStatOK);  // so the inner has frames too
  inner->setClipImage("Output", canaryImage(64, 36));
  // The outer's source is the inner's output, rendered on demand on the same thread.
  outer->setClipImages("Source", [&](double t) -> std::shared_ptr<h::HostImage> {
    // Each fetch gets its own image. With a shared one, a later inner render would overwrite a
    // frame the outer had already been given.
    auto img = canaryImage(64, 36);
    inner->setClipImage("Output", img);
    if (inner->render(renderAt(t, 64, 36)) != kOfxStatOK) return nullptr;
    return img;
  });
  auto out = canaryImage(64, 36);
  outer->setClipImage("Output", out);
  ASSERT_EQ(outer->render(renderAt(10.0, 64, 36)), kOfxStatOK);
  // This render needs the state stored by the one at 10, while the fetch inside it runs the same
  // plugin code on another instance.
  ASSERT_EQ(outer->render(renderAt(11.0, 64, 36)), kOfxStatOK);
  EXPECT_NEAR(out->floatPixel(0, 0)[0], 0.2f, 1e-6);
  EXPECT_NEAR(out->floatPixel(0, 0)[2], 0.1f, 1e-6);  // its state survived the inner renders
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(ProbeRender, SeveralInstancesRenderFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 6;
  std::vector<std::unique_ptr<h::Instance>> insts;
  std::vector<std::shared_ptr<h::HostImage>> outs;
  // All instances and outputs are in place before a thread starts, so the vectors no longer grow
  // while threads read them. Even entries are still probes, odd ones temporal.
  for (int i = 0; i < kThreads; ++i) {
    insts.push_back(probeInstance(i % 2 ? "com.tavelundfx.probe.temporal" : "com.tavelundfx.probe.still"));
    insts.back()->setClipImages("Source", timedFrames(96, 54));
    outs.push_back(canaryImage(96, 54));
    insts.back()->setClipImage("Output", outs.back());
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // The index is captured by value, since the loop variable moves on while the thread runs. Each
  // thread touches only its own instance and output.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Starting at 5 leaves room for the earlier frames the temporal probe looks back to.
      for (int t = 5; t < 20; ++t)
        if (insts[static_cast<size_t>(i)]->render(renderAt(t, 96, 54)) != kOfxStatOK) ++failures;
    });
  // The outputs may be read only after every thread has finished; they then hold the last frame,
  // time 19.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kThreads; ++i)
    EXPECT_NEAR(outs[static_cast<size_t>(i)]->floatPixel(2, 2)[0], i % 2 ? 0.2f : 0.5f, 1e-6) << i;
  EXPECT_EQ(takeHostErrors(), "");
}

}  // namespace
}  // namespace tavelund::test
