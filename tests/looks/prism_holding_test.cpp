// PRISM's holding motion reaches the optic through its own parameters: the holding style, speed,
// variation, beat and amount move the optic centre as the motion of those values says.
#include <gtest/gtest.h>

#include <cmath>

#include "look_rig.h"
#include "looks/prism/prism_kernels.h"
#include "looks/prism/prism_look.h"
#include "looks/prism/prism_render.h"

namespace {

TEST(PrismHolding, TheCentreFollowsTheMotionOfTheHoldingParameters) {
  struct Case {
    int hand;
    double speed, amount;
    int take;
    double bpm;
  };
  const int W = 320, H = 180;
  const double frame = 75.0, fps = 24.0;
  for (const Case& c : {Case{2, 1.0, 1.0, 1, 120}, Case{2, 2.5, 1.0, 1, 120}, Case{4, 0.5, 1.5, 7, 120},
                        Case{11, 1.0, 1.0, 3, 96}, Case{8, 3.0, 0.5, 2, 120}}) {
    SCOPED_TRACE(testing::Message() << "hand " << c.hand << " speed " << c.speed << " take " << c.take);
    lookrig::Values v(sfx::shardLook());
    v.set("hand", c.hand).set("speed", c.speed).set("handAmount", c.amount).set("take", c.take).set("bpm", c.bpm);
    const sfx::ShardBlock b = sfx::shardPlan(v.params(), W, H, frame, fps, nullptr, nullptr);
    const sfx::Motion4 m = sfx::holdingMotion(c.hand, frame / fps, c.speed, c.take, c.bpm);
    EXPECT_NEAR(b.centreX, (0.5 + c.amount * m.x * H / W) * W, 1e-3);
    EXPECT_NEAR(b.centreY, H * (0.5 + c.amount * m.y), 1e-3);
  }
}

}  // namespace
