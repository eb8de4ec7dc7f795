// MOSH's intensity: Heavy multiplies each damage amount by 1.6, so a Heavy render with an
// amount a is the Standard render with 1.6 a, one amount at a time.
#include <gtest/gtest.h>

#include "look_rig.h"
#include "looks/mosh/mosh_look.h"

namespace {

using lookrig::Rig;
using lookrig::Values;
using sfx::F4;

// A square moving right over a ramp, so the melt has motion and edges to work on.
F4 movingSquare(int x, int y, int frame) {
  const bool in = x >= 4 + 2 * frame && x < 14 + 2 * frame && y >= 6 && y < 16;
  return in ? sfx::f4(0.9f, 0.8f, 0.2f, 1.0f) : sfx::f4(x / 40.0f, y / 30.0f, 0.5f, 1.0f);
}

TEST(MoshIntensity, HeavyMultipliesEachDamageAmount) {
  for (const char* amount : {"shards", "drift", "drip"}) {
    SCOPED_TRACE(amount);
    const auto render = [&](double intensity, double value) {
      Rig rig(sfx::meltLook(), 40, 30, movingSquare);
      rig.ctx.scale = 1.0f;
      Values v(sfx::meltLook());
      v.set("memory", 4).set("returns", 0).set("motionStrength", 0).set("intensity", intensity).set(amount, value);
      return rig.render(v);
    };
    const lookrig::Image heavy = render(2, 0.5), standard = render(1, 0.8), same = render(1, 0.5);
    EXPECT_TRUE(lookrig::same(heavy, standard));
    EXPECT_FALSE(lookrig::same(heavy, same)) << "the amount must show in the picture";
  }
}

}  // namespace
