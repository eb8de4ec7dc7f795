// HANDHELD's automatic zoom on a moving operator: over a minute of the performance (480 poses an
// eighth of a second apart) the zoom hides the frame edges for nine poses in ten, a hundredth
// more than the pose at that rank needs, and never more than the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "looks/handheld/handheld_look.h"
#include "looks/handheld/handheld_operator.h"
#include "looks/handheld/handheld_render.h"

namespace {

namespace hh = sfx::handheld;

enum P : int { Amount = 1, Lens = 4, Drift = 15, Nervousness = 18, ZoomLimit = 39 };

sfx::Params with(std::initializer_list<std::pair<P, double>> set) {
  sfx::Params p;
  for (const sfx::ParamDef& d : sfx::operatorLook().params) p.values.push_back(d.defaultValue);
  p.texts.resize(p.values.size());
  for (const auto& s : set) p.values[static_cast<size_t>(s.first)] = s.second;
  return p;
}

// How far the corners of a W x H output reach outside the source under each pose of the minute,
// as a factor of the half width or half height (at least 1).
std::vector<double> needsOverAMinute(const hh::Derived& d) {
  hh::OperatorSettings s = d.settings;
  hh::operatorPath(s, 0.0, 60.0);
  std::vector<double> needs;
  const double W = d.width, H = d.height;
  for (int j = 0; j < 480; ++j) {
    double w[6];
    hh::poseWarp(d, hh::operatorPose(s, 0.125 * j), 1.0, w);
    double need = 1.0;
    for (const double cx : {0.0, W})
      for (const double cy : {0.0, H}) {
        const double X = w[0] * cx + w[1] * cy + w[2];
        const double Y = w[3] * cx + w[4] * cy + w[5];
        need = std::max({need, std::fabs(X - W / 2) / (W / 2), std::fabs(Y - H / 2) / (H / 2)});
      }
    needs.push_back(need);
  }
  return needs;
}

TEST(HandheldAutoZoom, HidesTheEdgesForNineTenthsOfAMovingMinute) {
  const sfx::Params cases[] = {
      with({{ZoomLimit, 100}}),
      with({{ZoomLimit, 100}, {Amount, 2}, {Drift, 3}, {Nervousness, 1}}),
      with({{ZoomLimit, 100}, {Lens, 18}, {Drift, 1.5}}),
  };
  for (const sfx::Params& p : cases) {
    const hh::Derived d = hh::derive(p, 96, 54, 0.0, 24.0);
    const std::vector<double> needs = needsOverAMinute(d);
    const double zoom = hh::autoZoom(d);
    const double need = zoom / 1.01;
    ASSERT_GT(need, 1.005) << "the operator must move the corners for this case to say anything";
    // The zoom stands for the 433rd smallest need: 433 poses fit under it, 48 ask for more.
    const auto fit = std::count_if(needs.begin(), needs.end(), [&](double n) { return n <= need * (1 + 1e-9); });
    const auto below = std::count_if(needs.begin(), needs.end(), [&](double n) { return n < need * (1 - 1e-9); });
    EXPECT_GE(fit, 433) << "zoom " << zoom;
    EXPECT_LE(below, 432) << "zoom " << zoom;
  }
}

TEST(HandheldAutoZoom, TheLimitHoldsAMovingOperator) {
  const hh::Derived d = hh::derive(with({{ZoomLimit, 2}, {Amount, 2}, {Drift, 3}}), 96, 54, 0.0, 24.0);
  std::vector<double> needs = needsOverAMinute(d);
  std::sort(needs.begin(), needs.end());
  ASSERT_GT(1.01 * needs[432], 1.02) << "the operator must need more than the limit";
  EXPECT_DOUBLE_EQ(hh::autoZoom(d), 1.02);
}

}  // namespace
