// Numbers a host may store that no look can use: NaN, the infinities and finite doubles past
// float range. Every number parameter of every look and every transition, each alone and all at
// once, takes its default for the render: the picture is the one of the defaults, finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/plugin/transitions/transition_fixture.h"

namespace tavelund::test {
namespace {

constexpr int kW = 64, kH = 36;
constexpr double kTime = 12.0;

const double kUnusable[] = {std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            1e39,
                            -1e39,
                            1e300,
                            -1e300};

std::shared_ptr<h::HostImage> movingFrame(double t, bool other) {
  auto img = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
  img->fill([t, other](int x, int y, float* px) {
    px[0] = static_cast<float>(x) / kW;
    px[1] = other ? 0.8f : static_cast<float>(y) / kH;
    px[2] = static_cast<float>(std::fmod(t * 0.07 + (x > kW / 2 ? 0.5 : 0.0), 1.0));
    px[3] = 1.0f;
  });
  return img;
}

h::ImageProvider clip(bool other) {
  return [other](double t) -> std::shared_ptr<h::HostImage> {
    if (t < 0 || t > 100) return nullptr;
    return movingFrame(t, other);
  };
}

struct Effect {
  h::Plugin* plugin;
  std::string context;
  std::string name;
};

std::vector<Effect> everyEffect() {
  std::vector<Effect> out;
  h::Bundle& looks = looksBundle();
  for (size_t i = 0; i < looks.pluginCount(); ++i)
    out.push_back({&looks.plugin(i), kOfxImageEffectContextFilter, looks.plugin(i).id()});
  h::Bundle& transitions = transitionsBundle();
  for (size_t i = 0; i < transitions.pluginCount(); ++i)
    out.push_back({&transitions.plugin(i), kOfxImageEffectContextTransition, transitions.plugin(i).id()});
  return out;
}

std::vector<std::string> numberParams(Effect& e) {
  EXPECT_EQ(e.plugin->describeInContext(e.context), kOfxStatOK) << e.name;
  std::vector<std::string> names;
  if (const h::ContextDescription* d = e.plugin->contextDescription(e.context))
    for (const h::ParamDescription& p : d->params)
      if (p.type == kOfxParamTypeDouble) names.push_back(p.name);
  return names;
}

// One render of a fresh instance with `values` set; the picture, or empty when it failed.
std::vector<float> render(Effect& e, const std::vector<std::pair<std::string, double>>& values) {
  OfxStatus st = kOfxStatOK;
  auto inst = e.plugin->createInstance(e.context, &st);
  EXPECT_TRUE(inst) << e.name << " " << st;
  if (!inst) return {};
  if (e.context == kOfxImageEffectContextTransition) {
    inst->setClipImages("SourceFrom", clip(false));
    inst->setClipImages("SourceTo", clip(true));
  } else {
    inst->setClipImages("Source", clip(false));
  }
  for (const auto& [name, v] : values) inst->setValue(name, v);
  auto out = canaryImage(kW, kH);
  inst->setClipImage("Output", out);
  st = inst->render(renderAt(kTime, kW, kH));
  EXPECT_EQ(st, kOfxStatOK) << e.name;
  if (st != kOfxStatOK) return {};
  std::vector<float> px;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 4; ++c) px.push_back(out->floatPixel(x, y)[c]);
  return px;
}

// The same picture; LIDAR's splats add up in the order its worker threads reach them, so its
// floats may differ in their last bits from one render to the next.
bool samePicture(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(std::fabs(a[i] - b[i]) <= 1e-4f * std::max(1.0f, std::fabs(b[i])))) return false;
  return true;
}

bool allFinite(const std::vector<float>& px) {
  for (float v : px)
    if (!std::isfinite(v)) return false;
  return !px.empty();
}

class ExtremeValues : public ::testing::TestWithParam<int> {};

TEST_P(ExtremeValues, EveryNumberParameterTakesItsDefault) {
  std::vector<Effect> effects = everyEffect();
  ASSERT_EQ(effects.size(), 17u);
  Effect& e = effects[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(e.name);
  const std::vector<std::string> names = numberParams(e);
  ASSERT_FALSE(names.empty());
  const std::vector<float> defaults = render(e, {});
  ASSERT_TRUE(allFinite(defaults));
  // All at once, for each value of the table.
  for (double v : kUnusable) {
    SCOPED_TRACE(testing::Message() << "every number parameter at " << v);
    std::vector<std::pair<std::string, double>> all;
    for (const std::string& n : names) all.emplace_back(n, v);
    const std::vector<float> got = render(e, all);
    EXPECT_TRUE(allFinite(got));
    EXPECT_TRUE(samePicture(got, defaults)) << "not the picture of the defaults";
  }
  // Each alone, past float range on either side.
  for (size_t i = 0; i < names.size(); ++i) {
    const double v = i % 2 ? -1e300 : 1e39;
    SCOPED_TRACE(testing::Message() << names[i] << " at " << v);
    const std::vector<float> got = render(e, {{names[i], v}});
    EXPECT_TRUE(allFinite(got));
    EXPECT_TRUE(samePicture(got, defaults)) << "not the picture of the defaults";
  }
  EXPECT_EQ(takeHostErrors(), "");
}

// The nine looks of the looks bundle (0 to 8), then the eight transitions (9 to 16).
INSTANTIATE_TEST_SUITE_P(EveryEffect, ExtremeValues, ::testing::Range(0, 17));

}  // namespace
}  // namespace tavelund::test
