// PRISM optics worked from their rules: the fan's copies are the picture turned about the optic
// centre (every sample keeps its distance from it), and a rain drop pulls its picture inwards
// with a glint on its rim.
#include <gtest/gtest.h>

#include <cmath>

#include "look_rig.h"
#include "looks/prism/prism_kernels.h"
#include "looks/prism/prism_look.h"
#include "looks/prism/prism_render.h"

namespace {

sfx::ShardBlock plan(std::initializer_list<std::pair<const char*, double>> values, int w, int h) {
  lookrig::Values v(sfx::shardLook());
  for (const auto& kv : values) v.set(kv.first, kv.second);
  return sfx::shardPlan(v.params(), w, h, 0.0, 24.0, nullptr, nullptr);
}

sfx::OpticSample at(const sfx::ShardBlock& b, int x, int y) {
  sfx::OpticSample rec[4];
  sfx::shardRecords(rec, b, x, y);
  return rec[0];
}

TEST(PrismOptics, FanCopiesTurnThePictureAboutTheCentre) {
  const int W = 300, H = 200;
  const sfx::ShardBlock b = plan({{"glass", 5}, {"placement", 3}, {"copies", 5}, {"angle", 0}}, W, H);
  int turned = 0;
  for (const auto& xy : {std::pair{20, 30}, std::pair{250, 40}, std::pair{140, 170}, std::pair{290, 190}}) {
    const sfx::OpticSample o = at(b, xy.first, xy.second);
    const double u = xy.first + 0.5 - b.centreX, v = xy.second + 0.5 - b.centreY;
    const double r = std::hypot(u, v);
    EXPECT_NEAR(std::hypot(u + o.shiftU, v + o.shiftV), r, 1e-3 * r) << xy.first << "," << xy.second;
    EXPECT_NEAR(std::hypot(u + o.altShiftU, v + o.altShiftV), r, 1e-3 * r) << xy.first << "," << xy.second;
    if (std::hypot(o.altShiftU - o.shiftU, o.altShiftV - o.shiftV) > 1.0) ++turned;
  }
  EXPECT_EQ(turned, 4) << "neighbouring copies are turned by different angles";
}

TEST(PrismOptics, RainDropsBendInsideAndGlintOnTheirRims) {
  // e = 1: a sample rho from the centre of a drop of radius R moves by rho (3 (1 - rho / R) + 1),
  // at most 4/3 R (at rho = 2/3 R), and R is at most 0.45 p: no sample moves past 0.6 p. The
  // glint climbs to 0.6 over the outer fifth of the drop.
  const int W = 300, H = 200;
  const sfx::ShardBlock b = plan({{"glass", 12}, {"placement", 3}, {"focal", 50}, {"strength", 1}}, W, H);
  const double p = std::fmax(0.004 * b.patternSize * H, 6.0);
  double most = 0.0, brightest = 0.0;
  int inside = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const sfx::OpticSample o = at(b, x, y);
      const double moved = std::hypot(o.shiftU, o.shiftV);
      most = std::fmax(most, moved);
      brightest = std::fmax(brightest, o.glint);
      if (moved > 0.0) ++inside;
      if (o.glint > 0.0f) {
        EXPECT_GT(moved, 0.0) << "a glint outside a drop at " << x << "," << y;
      }
    }
  EXPECT_GT(inside, W * H / 50) << "some drops";
  EXPECT_LT(most, 0.6 * p * 1.001);
  EXPECT_GT(most, 0.4 * p) << "the largest drops bend by more than 4/3 of 0.3 p";
  EXPECT_GT(brightest, 0.5);
  EXPECT_LE(brightest, 0.6);
}

}  // namespace
