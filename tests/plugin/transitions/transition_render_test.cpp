// Transitions rendered through the test host: clip A at the start, clip B at the end, the switch
// at the peak, the three roads a render takes, the envelope the log reports, frames needed per
// clip, odd clips, both bundles in one process and several threads at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "plugin/looks/bundle_look_table.h"
#include "plugin/transitions/envelope.h"
#include "plugin/transitions/transition_kernels.h"
#include "tests/plugin/transitions/transition_fixture.h"

namespace tavelund::test {
namespace {

constexpr int kW = 96, kH = 54;

struct Rig {
  std::unique_ptr<h::Instance> inst;
  std::shared_ptr<h::HostImage> a, b, out;
  explicit Rig(const std::string& look, int w = kW, int hgt = kH) {
    inst = transitionInstance(look);
    a = clipAImage(w, hgt);
    b = clipBImage(w, hgt);
    out = canaryImage(w, hgt);
    if (!inst) return;
    inst->setClipImage("SourceFrom", a);
    inst->setClipImage("SourceTo", b);
    inst->setClipImage("Output", out);
  }
  OfxStatus at(double transition, double time = 1.0) {
    inst->setValue("Transition", transition);
    out->fillCanary();
    return inst->render(renderAt(time, out->width(), out->height()));
  }
};

bool renders(int lookIndex) { return static_cast<bool>(lookOfBundle(lookIndex).render); }

TEST(TransitionRender, ClipAAtTheStartClipBAtTheEndForEveryTransition) {
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(kTransitionLooks[i]);
    Rig r(kTransitionLooks[i]);
    ASSERT_TRUE(r.inst);
    // Neither end runs the look: the plain clip is copied at full resolution.
    ASSERT_EQ(r.at(0.0), kOfxStatOK);
    EXPECT_EQ(differingPixels(*r.out, *r.a), 0);
    ASSERT_EQ(r.at(1.0), kOfxStatOK);
    EXPECT_EQ(differingPixels(*r.out, *r.b), 0);
    // Halfway the look runs on the blend; a look whose render is not built yet fails clearly.
    const OfxStatus mid = r.at(0.5);
    if (renders(kTransitionIndices[i])) {
      EXPECT_EQ(mid, kOfxStatOK);
      EXPECT_EQ(r.out->countCanaryPixels(OfxRectI{0, 0, kW, kH}), 0);
      EXPECT_GT(differingPixels(*r.out, *r.a, 1e-4f), 0);
    } else {
      EXPECT_EQ(mid, kOfxStatFailed);
      EXPECT_GE(countInLog(std::string(kTransitionUpper[i]) + " Transition: not available yet"), 1u);
    }
    EXPECT_TRUE(r.out->paddingIntact());
  }
  EXPECT_EQ(takeHostErrors(), "");
}

// The blended pixel as the bundle makes it at a position with the default switch and dissolve:
// both clips packed, mixed by the blend kernel's own item, unpacked.
sfx::F4 blendedPixel(const float* a, const float* b, double transition) {
  const uint32_t pa = a ? sfx::packPixel(sfx::f4(a[0], a[1], a[2], a[3])) : 0u;
  const uint32_t pb = b ? sfx::packPixel(sfx::f4(b[0], b[1], b[2], b[3])) : 0u;
  uint32_t out = 0;
  sfx::TrblendBlock k{};
  k.width = 1;
  k.height = 1;
  k.a = &pa;
  k.b = &pb;
  k.t = sourceWeight(transition, 0.5f, 0.2f).u;
  k.dst = &out;
  sfx::trblendItem(k, 0, 0);
  return sfx::unpackPixel(out);
}

TEST(TransitionRender, TheHardCutSwitchesAtTheSwitchPoint) {
  Rig r("dither");
  ASSERT_TRUE(r.inst);
  r.inst->setValue("tr_dissolve", 0.0);
  r.inst->setValue("mix", 0.0);  // "Effect Strength" 0: the look never shows
  for (double cut : {0.3, 0.5, 0.7}) {
    SCOPED_TRACE(cut);
    r.inst->setValue("tr_cut", cut);
    ASSERT_EQ(r.at(cut - 0.01), kOfxStatOK);
    EXPECT_EQ(differingPixels(*r.out, *r.a), 0);
    ASSERT_EQ(r.at(cut), kOfxStatOK);
    EXPECT_EQ(differingPixels(*r.out, *r.b), 0);
  }
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(TransitionRender, InsideTheDissolveTheLookSeesTheBlendOfBothClips) {
  Rig r("dither");
  ASSERT_TRUE(r.inst);
  r.inst->setValue("mix", 0.0);  // the look runs but is mixed away: the blend itself shows
  struct Case {
    double transition;
    float u;
  } cases[] = {{0.45, 0.15625f}, {0.5, 0.5f}, {0.55, 0.84375f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transition);
    ASSERT_EQ(r.at(c.transition), kOfxStatOK);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float* o = r.out->floatPixel(x, y);
        const float* pa = r.a->floatPixel(x, y);
        const float* pb = r.b->floatPixel(x, y);
        const sfx::F4 want = blendedPixel(pa, pb, c.transition);
        if (o[0] != want.x || o[1] != want.y || o[2] != want.z || o[3] != 1.0f) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_EQ(takeHostErrors(), "");
}

// The envelope of one render, as its PERF line reports it.
TEST(TransitionRender, ThePerfLineCarriesPositionAndEnvelope) {
  struct Case {
    double transition, hold;
    int ease;
    double mix;
    const char* expect;
  } cases[] = {
      {0.0, 0.2, 0, 1.0, "p=0.000 env=0.000"}, {0.2, 0.2, 0, 1.0, "p=0.200 env=0.500"},
      {0.45, 0.2, 0, 1.0, "p=0.450 env=1.000"}, {0.8, 0.2, 0, 1.0, "p=0.800 env=0.500"},
      {0.2, 0.2, 2, 1.0, "p=0.200 env=0.125"}, {0.2, 0.2, 1, 1.0, "p=0.200 env=0.500"},
      {0.2, -1.0, 1, 1.0, "p=0.200 env=0.400"}, {0.025, 0.95, 1, 1.0, "p=0.025 env=1.000"},
      {0.2, 0.2, 0, 0.5, "p=0.200 env=0.250"}, {1.5, 0.2, 0, 1.0, "p=1.000 env=0.000"},
  };
  double time = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    Rig r("prism");
    ASSERT_TRUE(r.inst);
    r.inst->setValue("tr_hold", c.hold);
    r.inst->setValue("tr_ease", c.ease);
    r.inst->setValue("mix", c.mix);
    time += 1;
    ASSERT_EQ(r.at(c.transition, time), kOfxStatOK);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "PERF PRISM Transition t=%.0f ", time);
    EXPECT_EQ(countInLog(std::string(prefix) + c.expect), 1u);
  }
  EXPECT_EQ(takeHostErrors(), "");
}

// The look alone, from the looks bundle, on one image with some of its parameters set.
std::shared_ptr<h::HostImage> lookAlone(const std::string& look, const std::shared_ptr<h::HostImage>& src,
                                        const std::vector<std::pair<std::string, double>>& values) {
  h::Plugin* p = looksBundle().findPlugin("com.tavelundfx." + look);
  EXPECT_TRUE(p);
  if (!p) return nullptr;
  auto inst = p->createInstance(kOfxImageEffectContextFilter);
  if (!inst) return nullptr;
  auto out = canaryImage(src->width(), src->height());
  inst->setClipImage("Source", src);
  inst->setClipImage("Output", out);
  for (const auto& [name, v] : values) inst->setValue(name, v);
  EXPECT_EQ(inst->render(renderAt(1.0, src->width(), src->height())), kOfxStatOK);
  return out;
}

TEST(TransitionRender, OnOneClipTheLookRunsWithItsControlPushedAndIsMixedByTheEnvelope) {
  // Defaults: past the blend, at 0.8 the envelope is 0.5 and at 0.9 it is 0.15625.
  struct Case {
    const char* look;
    double transition;
    std::vector<std::pair<std::string, double>> alone;
  } cases[] = {
      {"dither", 0.8, {{"pixelSize", 3.5}, {"mix", 1.0}}},               // k = min(1, 0.5 x 2.5)
      {"dither", 0.9, {{"pixelSize", 1.78125}, {"mix", 0.390625}}},      // 1 + (6 - 1) x 0.15625
      {"type", 0.8, {{"charSize", 15.0}, {"mix", 1.0}}},                 // 6 + (24 - 6) x 0.5
      {"prism", 0.8, {{"mix", 0.5}}},
      {"dither", 0.2, {{"pixelSize", 3.5}, {"mix", 1.0}}},               // before the blend: clip A
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.look) + " " + std::to_string(c.transition));
    Rig r(c.look);
    ASSERT_TRUE(r.inst);
    ASSERT_EQ(r.at(c.transition), kOfxStatOK);
    auto want = lookAlone(c.look, c.transition < 0.5 ? r.a : r.b, c.alone);
    ASSERT_TRUE(want);
    EXPECT_EQ(differingPixels(*r.out, *want, 1e-6f), 0);
  }
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(TransitionRender, InsideTheBlendTheLookRunsOnTheBlendedFrame) {
  Rig r("dither");
  ASSERT_TRUE(r.inst);
  ASSERT_EQ(r.at(0.5), kOfxStatOK);  // u = 0.5, envelope 1: pixel size 4 x 1.5, full effect
  auto blended = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
  blended->fill([&](int x, int y, float* px) {
    const sfx::F4 v = blendedPixel(r.a->floatPixel(x, y), r.b->floatPixel(x, y), 0.5);
    px[0] = v.x;
    px[1] = v.y;
    px[2] = v.z;
    px[3] = 1.0f;
  });
  auto want = lookAlone("dither", blended, {{"pixelSize", 6.0}});
  ASSERT_TRUE(want);
  EXPECT_EQ(differingPixels(*r.out, *want, 1e-6f), 0);
  EXPECT_EQ(takeHostErrors(), "");
}

std::vector<double> rangeTimes(const h::FramesNeededResult& r, const std::string& clip) {
  std::vector<double> t;
  auto it = r.ranges.find(clip);
  if (it == r.ranges.end()) return t;
  for (const OfxRangeD& range : it->second) {
    EXPECT_EQ(range.min, range.max);
    t.push_back(range.min);
  }
  return t;
}

TEST(TransitionFramesNeeded, EachClipIsAskedForOnlyWhereTheBlendNeedsIt) {
  // Not temporal: the render time from both clips.
  Rig still("dither");
  ASSERT_TRUE(still.inst);
  h::FramesNeededResult r = still.inst->framesNeeded(12);
  EXPECT_EQ(r.status, kOfxStatOK);
  EXPECT_EQ(rangeTimes(r, "SourceFrom"), std::vector<double>{12});
  EXPECT_EQ(rangeTimes(r, "SourceTo"), std::vector<double>{12});

  Rig r2("timeslip");
  ASSERT_TRUE(r2.inst);
  // Before the first render a temporal look asks for the render time only.
  r = r2.inst->framesNeeded(30);
  EXPECT_EQ(rangeTimes(r, "SourceFrom"), std::vector<double>{30});
  EXPECT_EQ(rangeTimes(r, "SourceTo"), std::vector<double>{30});

  // The host animates the position: 0 at frame 0 to 1 at frame 100; the blend runs 40..60.
  r2.inst->setValueAtTime("Transition", 0.0, 0.0);
  r2.inst->setValueAtTime("Transition", 100.0, 1.0);
  for (double t = 5; t <= 10; t += 1) {
    r2.out->fillCanary();
    ASSERT_EQ(r2.inst->render(renderAt(t, kW, kH)), kOfxStatOK);
  }
  // At 40 and 60 the earlier and later frames fall on either side of the blend's ends.
  for (double t : {40.0, 41.0, 60.0, 61.0}) {
    SCOPED_TRACE(t);
    r = r2.inst->framesNeeded(t);
    const std::vector<double> from = rangeTimes(r, "SourceFrom"), to = rangeTimes(r, "SourceTo");
    ASSERT_FALSE(from.empty());
    ASSERT_FALSE(to.empty());
    EXPECT_EQ(from[0], t);
    EXPECT_EQ(to[0], t);
    std::set<double> extra;
    for (size_t k = 1; k < from.size(); ++k) extra.insert(from[k]);
    for (size_t k = 1; k < to.size(); ++k) extra.insert(to[k]);
    EXPECT_GE(extra.size(), 1u);
    EXPECT_LE(extra.size(), 3u);
    for (double e : extra) {
      const double position = e / 100.0;
      const bool wantFrom = position < 0.6, wantTo = position > 0.4;
      EXPECT_EQ(std::count(from.begin() + 1, from.end(), e), wantFrom ? 1 : 0) << e;
      EXPECT_EQ(std::count(to.begin() + 1, to.end(), e), wantTo ? 1 : 0) << e;
    }
  }
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(TransitionRender, MissingAndOddClipsGiveAClearResult) {
  {
    // Only clip B: it gives the bounds, the blend and the export.
    Rig r("dither");
    r.inst->disconnectClip("SourceFrom");
    ASSERT_EQ(r.at(0.0), kOfxStatOK);
    EXPECT_EQ(differingPixels(*r.out, *r.b), 0);
  }
  {
    Rig r("dither");
    r.inst->disconnectClip("SourceFrom");
    r.inst->disconnectClip("SourceTo");
    EXPECT_EQ(r.at(0.5), kOfxStatFailed);
    EXPECT_GE(countInLog("DITHER Transition: no source images"), 1u);
    EXPECT_EQ(r.out->countCanaryPixels(OfxRectI{0, 0, kW, kH}), kW * kH);
  }
  {
    // A clip that is not float counts as absent: the render is the one without that clip.
    Rig r("mosh"), without("mosh");
    r.inst->setClipImage("SourceTo", solidImage(kW, kH, 0.5f, 0.5f, 0.5f, 1.0f, kOfxBitDepthHalf));
    without.inst->disconnectClip("SourceTo");
    EXPECT_EQ(r.at(0.5), kOfxStatOK);
    ASSERT_EQ(without.at(0.5), kOfxStatOK);
    EXPECT_EQ(differingPixels(*r.out, *without.out), 0);
    EXPECT_EQ(r.out->countCanaryPixels(OfxRectI{0, 0, kW, kH}), 0);
    // Neither clip float: no source images.
    r.inst->setClipImage("SourceFrom", solidImage(kW, kH, 0.5f, 0.5f, 0.5f, 1.0f, kOfxBitDepthByte));
    r.out->fillCanary();
    EXPECT_EQ(r.at(0.6), kOfxStatFailed);
    EXPECT_GE(countInLog("MOSH Transition: no source images"), 1u);
    EXPECT_EQ(countInLog("source not float"), 0u);
  }
  {
    Rig r("dither");
    r.inst->setClipImage("Output", solidImage(kW, kH, 0, 0, 0, 0, kOfxBitDepthByte));
    EXPECT_EQ(r.inst->render(renderAt(1.0, kW, kH)), kOfxStatErrImageFormat);
    EXPECT_GE(countInLog("DITHER Transition: output not float"), 1u);
  }
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(TransitionRender, ClipsOfDifferentBoundsLineUpOnTheFirstClipsGrid) {
  Rig r("dither");
  ASSERT_TRUE(r.inst);
  const OfxRectI bBounds{16, 8, 16 + kW, 8 + kH};
  auto b = clipBImage(kW, kH, bBounds);
  r.inst->setClipImage("SourceTo", b);
  r.inst->setValue("mix", 0.0);
  ASSERT_EQ(r.at(0.5), kOfxStatOK);  // the blend itself shows
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float* o = r.out->floatPixel(x, y);
      const float* pa = r.a->floatPixel(x, y);
      const float* pb = b->floatPixel(x, y);  // null where clip B has no pixel
      const sfx::F4 want = blendedPixel(pa, pb, 0.5);
      if (o[0] != want.x || o[1] != want.y || o[2] != want.z) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(TransitionRender, ABlankSourceIsPassedThroughWithoutTheLook) {
  Rig r("type");
  ASSERT_TRUE(r.inst);
  r.inst->setClipImage("SourceFrom", solidImage(kW, kH, 0, 0, 0, 0));
  r.inst->setClipImage("SourceTo", solidImage(kW, kH, 0, 0, 0, 0));
  const size_t ok = countInLog("TYPE Transition: render ok");
  ASSERT_EQ(r.at(0.5), kOfxStatOK);
  EXPECT_EQ(r.out->countCanaryPixels(OfxRectI{0, 0, kW, kH}), 0);
  EXPECT_EQ(r.out->floatPixel(5, 5)[3], 0.0f);  // the plain clip's own alpha
  EXPECT_EQ(countInLog("TYPE Transition: render ok"), ok);
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(TransitionRender, TinyPicturesRenderEveryPixel) {
  for (const OfxRectI size : {OfxRectI{0, 0, 1, 1}, OfxRectI{0, 0, 1, 7}, OfxRectI{0, 0, 7, 1}, OfxRectI{0, 0, 3, 2}}) {
    const int w = size.x2, hgt = size.y2;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(hgt));
    Rig r("dither", w, hgt);
    ASSERT_TRUE(r.inst);
    r.inst->setValue("mix", 0.0);
    ASSERT_EQ(r.at(0.5), kOfxStatOK);
    for (int y = 0; y < hgt; ++y)
      for (int x = 0; x < w; ++x) {
        const sfx::F4 want = blendedPixel(r.a->floatPixel(x, y), r.b->floatPixel(x, y), 0.5);
        EXPECT_EQ(r.out->floatPixel(x, y)[0], want.x) << x << "," << y;
        EXPECT_EQ(r.out->floatPixel(x, y)[2], want.z) << x << "," << y;
      }
    // A blank picture of that size is passed through, every pixel written.
    r.inst->setClipImage("SourceFrom", solidImage(w, hgt, 0, 0, 0, 0));
    r.inst->setClipImage("SourceTo", solidImage(w, hgt, 0, 0, 0, 0));
    ASSERT_EQ(r.at(0.5), kOfxStatOK);
    EXPECT_EQ(r.out->countCanaryPixels(size), 0);
  }
  EXPECT_EQ(takeHostErrors(), "");
}

// Frames of a moving clip: the picture encodes the time, so every frame differs.
h::ImageProvider movingClip(int w, int hgt, float shift) {
  return [w, hgt, shift](double t) {
    auto img = clipAImage(w, hgt);
    img->fill([&](int x, int y, float* px) {
      px[0] = step10(static_cast<int>(std::fmod(x * 7 + t * 40 + shift * 1000, 1023.0)));
      px[1] = step10(static_cast<int>(std::fmod(y * 11 + t * 13, 1023.0)));
      px[2] = step10(static_cast<int>(shift * 1023));
      px[3] = 1.0f;
    });
    return img;
  };
}

TEST(TransitionCache, AChangedSourceEmptiesTheCacheAndADifferentWeightIsAMiss) {
  auto rig = [](double position) {
    auto inst = transitionInstance("timeslip");
    inst->setClipImages("SourceFrom", movingClip(kW, kH, 0.2f));
    inst->setClipImages("SourceTo", movingClip(kW, kH, 0.7f));
    inst->setValue("Transition", position);
    return inst;
  };
  auto renderTo = [](h::Instance& inst, double t) {
    auto out = canaryImage(kW, kH);
    inst.setClipImage("Output", out);
    EXPECT_EQ(inst.render(renderAt(t, kW, kH)), kOfxStatOK);
    return out;
  };
  auto inst = rig(0.45);
  for (double t = 1; t <= 12; t += 1) renderTo(*inst, t);
  // Rendering the same time again reads only the render time itself from each clip.
  int before = inst->clipCounts("SourceFrom").fetches;
  renderTo(*inst, 12);
  EXPECT_EQ(inst->clipCounts("SourceFrom").fetches - before, 1);

  // The host moves the position: every cached blend was made with another weight, so the earlier
  // frames are blended again and the picture is the one a fresh instance makes.
  inst->setValue("Transition", 0.55);
  before = inst->clipCounts("SourceFrom").fetches;
  auto moved = renderTo(*inst, 12);
  EXPECT_GT(inst->clipCounts("SourceFrom").fetches - before, 1);
  auto fresh = rig(0.55);
  for (double t = 1; t <= 11; t += 1) renderTo(*fresh, t);
  EXPECT_EQ(differingPixels(*moved, *renderTo(*fresh, 12)), 0);

  // Clip A changes upstream: the frame at the render time no longer matches its cached blend, so
  // the whole cache goes and the earlier frames are read again.
  renderTo(*inst, 12);
  inst->setClipImages("SourceFrom", movingClip(kW, kH, 0.4f));
  before = inst->clipCounts("SourceFrom").fetches;
  renderTo(*inst, 12);
  EXPECT_GT(inst->clipCounts("SourceFrom").fetches - before, 1);
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(TransitionRender, SeveralInstancesRenderFromSeveralThreadsAtOnce) {
  const char* looks[] = {"dither", "timeslip", "mosh", "type", "prism"};
  const int kThreads = 6, kFrames = 5;
  auto positionAt = [](int f) { return 0.3 + 0.08 * f; };
  // The pictures of one instance alone, frame after frame.
  std::vector<std::vector<std::shared_ptr<h::HostImage>>> want(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    Rig r(looks[i % 5]);
    ASSERT_TRUE(r.inst);
    for (int f = 0; f < kFrames; ++f) {
      auto out = canaryImage(kW, kH);
      r.inst->setClipImage("Output", out);
      r.inst->setValue("Transition", positionAt(f));
      ASSERT_EQ(r.inst->render(renderAt(f, kW, kH)), kOfxStatOK);
      want[static_cast<size_t>(i)].push_back(out);
    }
  }
  std::vector<std::unique_ptr<Rig>> rigs;
  for (int i = 0; i < kThreads; ++i) rigs.push_back(std::make_unique<Rig>(looks[i % 5]));
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      Rig& r = *rigs[static_cast<size_t>(i)];
      for (int f = 0; f < kFrames; ++f) {
        auto out = canaryImage(kW, kH);
        r.inst->setClipImage("Output", out);
        r.inst->setValue("Transition", positionAt(f));
        if (r.inst->render(renderAt(f, kW, kH)) != kOfxStatOK ||
            differingPixels(*out, *want[static_cast<size_t>(i)][static_cast<size_t>(f)]) != 0)
          ++mismatches[static_cast<size_t>(i)];
      }
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(mismatches[static_cast<size_t>(i)], 0) << looks[i % 5];
  EXPECT_EQ(takeHostErrors(), "");
}

}  // namespace
}  // namespace tavelund::test
