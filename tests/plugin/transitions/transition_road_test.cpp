// The transition road away from its defaults: the switch point moved off the middle, which clip
// the frame source asks the host for on either side of the blend, what the frame cache key is
// made of, the times the frames-needed action asks for, tiny pictures at both ends, and the
// first render's log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugin/transitions/envelope.h"
#include "tests/plugin/transitions/transition_fixture.h"

namespace tavelund::test {
namespace {

constexpr int kW = 96, kH = 54;

std::unique_ptr<h::Instance> rig(const std::string& look, double position) {
  auto inst = transitionInstance(look);
  if (!inst) return nullptr;
  inst->setClipImages("SourceFrom", [](double t) {
    auto img = clipAImage(kW, kH);
    img->fill([t](int x, int y, float* px) {
      px[0] = step10(static_cast<int>(x * 9 + t * 31) % 1024);
      px[1] = step10((y * 17) % 1024);
      px[2] = step10(300);
      px[3] = 1.0f;
    });
    return img;
  });
  inst->setClipImages("SourceTo", [](double t) {
    auto img = clipBImage(kW, kH);
    img->fill([t](int x, int y, float* px) {
      px[0] = step10(800);
      px[1] = step10(static_cast<int>(y * 13 + t * 29) % 1024);
      px[2] = step10((x * 5) % 1024);
      px[3] = 1.0f;
    });
    return img;
  });
  inst->setValue("Transition", position);
  return inst;
}

OfxStatus renderTo(h::Instance& inst, double t, int w = kW, int hgt = kH) {
  auto out = canaryImage(w, hgt);
  inst.setClipImage("Output", out);
  return inst.render(renderAt(t, w, hgt));
}

// The PERF line of one render reports the position and the envelope before the look's gain.
TEST(TransitionRender, TheEnvelopeFollowsASwitchPointAwayFromTheMiddle) {
  struct Case {
    double cut, dissolve, transition;
    const char* expect;
  } cases[] = {
      // Switch at 0.3: up over [0, 0.3], down over [0.3, 1]; hold 0.2 puts the plateau at a >= 0.8.
      {0.3, 0.2, 0.15, "p=0.150 env=0.684"},  // a = 0.5: e = 0.625, smooth
      {0.3, 0.2, 0.65, "p=0.650 env=0.684"},  // a = 0.35 / 0.7
      {0.3, 0.2, 0.25, "p=0.250 env=1.000"},  // a = 0.83: on the plateau
      {0.3, 0.2, 0.9, "p=0.900 env=0.084"},   // a = 1 / 7, e = 0.179
      {0.8, 0.2, 0.4, "p=0.400 env=0.684"},   // a = 0.5 on the way up
      {0.8, 0.2, 0.9, "p=0.900 env=0.684"},   // a = 0.5 on the way down
      {0.02, 0.2, 0.5, "p=0.500 env=0.729"},  // a switch point below 0.05 acts as 0.05: a = 0.526
  };
  double time = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    auto inst = transitionInstance("prism");
    ASSERT_TRUE(inst);
    auto a = clipAImage(kW, kH), b = clipBImage(kW, kH);
    inst->setClipImage("SourceFrom", a);
    inst->setClipImage("SourceTo", b);
    inst->setValue("tr_cut", c.cut);
    inst->setValue("tr_dissolve", c.dissolve);
    inst->setValue("Transition", c.transition);
    time += 1;
    ASSERT_EQ(renderTo(*inst, time), kOfxStatOK);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "PERF PRISM Transition t=%.0f ", time);
    EXPECT_EQ(countInLog(std::string(prefix) + c.expect), 1u);
  }
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(TransitionRender, ABlendAroundAMovedSwitchPointShowsItsWeight) {
  // Switch 0.3, width 0.4: the blend runs over [0.1, 0.5]; at 0.2, x = 0.25 and u = 0.15625.
  auto inst = transitionInstance("dither");
  ASSERT_TRUE(inst);
  auto a = clipAImage(kW, kH), b = clipBImage(kW, kH);
  inst->setClipImage("SourceFrom", a);
  inst->setClipImage("SourceTo", b);
  inst->setValue("tr_cut", 0.3);
  inst->setValue("tr_dissolve", 0.4);
  inst->setValue("mix", 0.0);  // the blend itself shows
  for (const auto& [position, u] : {std::pair{0.05, 0.0f}, std::pair{0.2, 0.15625f}, std::pair{0.45, 0.95703125f}}) {
    SCOPED_TRACE(position);
    EXPECT_NEAR(sourceWeight(position, 0.3f, 0.4f).u, u, 1e-6);
    inst->setValue("Transition", position);
    auto out = canaryImage(kW, kH);
    inst->setClipImage("Output", out);
    ASSERT_EQ(inst->render(renderAt(1.0, kW, kH)), kOfxStatOK);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float* pa = a->floatPixel(x, y);
        const float* pb = b->floatPixel(x, y);
        const float* o = out->floatPixel(x, y);
        // The packed blend rounds to whole 10-bit steps.
        for (int ch = 0; ch < 3; ++ch)
          if (std::fabs(o[ch] - (pa[ch] + (pb[ch] - pa[ch]) * u)) > 0.6f / 1023.0f) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(TransitionFrameSource, AwayFromTheBlendOnlyTheClipInUseIsFetched) {
  // TIMESLIP reads earlier frames through the frame source. Before the blend every one of them
  // comes from clip A, after it from clip B; the other clip is fetched once per render, at the
  // render time itself.
  for (const auto& [position, idle] : {std::pair{0.2, "SourceTo"}, std::pair{0.8, "SourceFrom"}}) {
    SCOPED_TRACE(position);
    auto inst = rig("timeslip", position);
    ASSERT_TRUE(inst);
    const std::string busy = std::string(idle) == "SourceTo" ? "SourceFrom" : "SourceTo";
    for (double t = 10; t <= 15; t += 1) ASSERT_EQ(renderTo(*inst, t), kOfxStatOK);
    EXPECT_EQ(inst->clipCounts(idle).fetches, 6);
    EXPECT_GT(inst->clipCounts(busy).fetches, 6);
  }
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(TransitionCache, TheKeyHoldsTheSwitchPointAndTheDissolveButNotTheOtherControls) {
  // At 0.3 the blend has not begun (u = 0) for every setting below, so the cached frames of
  // clip A stay valid for the weight; only a change of the key itself empties the cache, and
  // the next render then reads the earlier frames again.
  struct Case {
    const char* control;
    double value;
    bool clears;
  } cases[] = {
      {"tr_hold", 0.6, false},      {"tr_peak", 2.5, false},       {"tr_ease", 2, false},
      {"mix", 0.5, false},          {"tr_cut", 0.55, true},        {"tr_dissolve", 0.3, true},
      {"tr_cut", 0.50004, false},  // the key holds four decimals
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " " + std::to_string(c.value));
    auto inst = rig("timeslip", 0.3);
    ASSERT_TRUE(inst);
    for (double t = 1; t <= 8; t += 1) ASSERT_EQ(renderTo(*inst, t), kOfxStatOK);
    int before = inst->clipCounts("SourceFrom").fetches;
    ASSERT_EQ(renderTo(*inst, 8), kOfxStatOK);
    ASSERT_EQ(inst->clipCounts("SourceFrom").fetches - before, 1) << "the cache serves the earlier frames";
    if (std::string(c.control) == "tr_ease")
      inst->setValue(c.control, static_cast<int>(c.value));  // a choice
    else
      inst->setValue(c.control, c.value);
    before = inst->clipCounts("SourceFrom").fetches;
    ASSERT_EQ(renderTo(*inst, 8), kOfxStatOK);
    if (c.clears)
      EXPECT_GT(inst->clipCounts("SourceFrom").fetches - before, 1);
    else
      EXPECT_EQ(inst->clipCounts("SourceFrom").fetches - before, 1);
  }

  EXPECT_EQ(takeHostErrors(), "");
}

// The number after "fetched=" on the PERF line of the render at time t.
int fetchedOnPerfLine(const std::string& effect, double t) {
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "PERF %s t=%.0f ", effect.c_str(), t);
  const std::string log = readLog();
  const size_t at = log.find(prefix);
  if (at == std::string::npos) return -1;
  const size_t f = log.find("fetched=", at);
  const size_t end = log.find('\n', at);
  if (f == std::string::npos || f > end) return -1;
  return std::atoi(log.c_str() + f + 8);
}

TEST(TransitionRender, ThePerfLineCountsWhatTheFrameSourceFetchedFromTheHost) {
  auto inst = rig("timeslip", 0.2);
  ASSERT_TRUE(inst);
  // Times of their own in this process's log.
  for (double t : {930.0, 931.0}) {
    const int before = inst->clipCounts("SourceFrom").fetches;
    ASSERT_EQ(renderTo(*inst, t), kOfxStatOK);
    // Everything clip A gave but the render time's own image.
    EXPECT_EQ(fetchedOnPerfLine("TIMESLIP Transition", t), inst->clipCounts("SourceFrom").fetches - before - 1) << t;
  }
  EXPECT_GT(fetchedOnPerfLine("TIMESLIP Transition", 930.0), 0);
  // A look that reads no other frames fetches nothing more.
  auto again = transitionInstance("dither");
  ASSERT_TRUE(again);
  again->setClipImage("SourceFrom", clipAImage(kW, kH));
  again->setClipImage("SourceTo", clipBImage(kW, kH));
  again->setValue("Transition", 0.5);
  ASSERT_EQ(renderTo(*again, 932.0), kOfxStatOK);
  EXPECT_EQ(fetchedOnPerfLine("DITHER Transition", 932.0), 0);
  EXPECT_EQ(takeHostErrors(), "");
}

std::vector<double> askedFor(const h::FramesNeededResult& r, const std::string& clip) {
  std::vector<double> t;
  auto it = r.ranges.find(clip);
  if (it != r.ranges.end())
    for (const OfxRangeD& range : it->second) t.push_back(range.min);
  return t;
}

TEST(TransitionFramesNeeded, TheThreeNearestTimesOfTheLastRenderThatTheCacheDoesNotHold) {
  // Before the blend (u = 0 at every time) all of it comes from clip A.
  auto inst = rig("timeslip", 0.2);
  ASSERT_TRUE(inst);
  ASSERT_EQ(renderTo(*inst, 50), kOfxStatOK);
  // The first render found nothing cached: clip A gave every time the look read.
  const std::vector<double> read = inst->clipCounts("SourceFrom").times;
  std::vector<double> offsets;
  for (double t : read)
    if (t != 50) offsets.push_back(t - 50);
  std::sort(offsets.begin(), offsets.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
  ASSERT_GE(offsets.size(), 4u);

  // Far from anything cached: the render time, then the three nearest of those offsets.
  h::FramesNeededResult r = inst->framesNeeded(100);
  EXPECT_EQ(askedFor(r, "SourceFrom"),
            (std::vector<double>{100, 100 + offsets[0], 100 + offsets[1], 100 + offsets[2]}));
  EXPECT_EQ(askedFor(r, "SourceTo"), std::vector<double>{100});

  // One frame on: times the cache holds are skipped.
  std::vector<double> want{51};
  for (double o : offsets)
    if (want.size() < 4 && std::find(read.begin(), read.end(), 51 + o) == read.end()) want.push_back(51 + o);
  r = inst->framesNeeded(51);
  EXPECT_EQ(askedFor(r, "SourceFrom"), want);
  EXPECT_EQ(askedFor(r, "SourceTo"), std::vector<double>{51});
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(TransitionRender, TinyPicturesAtEitherEndAreTheClipItself) {
  for (const OfxRectI size : {OfxRectI{0, 0, 1, 1}, OfxRectI{0, 0, 1, 5}, OfxRectI{0, 0, 5, 1}}) {
    const int w = size.x2, hgt = size.y2;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(hgt));
    auto inst = transitionInstance("dither");
    ASSERT_TRUE(inst);
    auto a = clipAImage(w, hgt), b = clipBImage(w, hgt);
    inst->setClipImage("SourceFrom", a);
    inst->setClipImage("SourceTo", b);
    for (const auto& [position, clip] : {std::pair{0.0, a}, std::pair{1.0, b}}) {
      inst->setValue("Transition", position);
      auto out = canaryImage(w, hgt);
      inst->setClipImage("Output", out);
      ASSERT_EQ(inst->render(renderAt(1.0, w, hgt)), kOfxStatOK);
      EXPECT_EQ(differingPixels(*out, *clip), 0) << position;
    }
  }
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(TransitionRender, TheFirstRenderLogsItsRoadOnce) {
  auto inst = transitionInstance("type");
  ASSERT_TRUE(inst);
  inst->setClipImage("SourceFrom", clipAImage(90, 50));
  inst->setClipImage("SourceTo", clipBImage(90, 50));
  inst->setValue("Transition", 0.5);
  const std::string line = "TYPE Transition: render ok, cuda=0 gpu=0 staging=0 90x50 q=1";
  const size_t before = countInLog(line);
  ASSERT_EQ(renderTo(*inst, 3, 90, 50), kOfxStatOK);
  ASSERT_EQ(renderTo(*inst, 4, 90, 50), kOfxStatOK);
  EXPECT_EQ(countInLog(line), before + 1);
  EXPECT_EQ(takeHostErrors(), "");
}


}  // namespace
}  // namespace tavelund::test
