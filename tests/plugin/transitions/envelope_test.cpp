// The shape of a transition: source weight, effect envelope, peak push, effect mix and the road a
// render takes, as tables of positions and control settings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plugin/looks/bundle_look_table.h"
#include "plugin/transitions/envelope.h"

namespace tavelund {
namespace {

struct WeightCase {
  double transition;
  float cut, dissolve;
  float p, u;
};

TEST(SourceWeight, FollowsTheDissolveAroundTheSwitchPoint) {
  const WeightCase cases[] = {
      // Defaults: the blend runs across [0.4, 0.6].
      {0.0, 0.5f, 0.2f, 0.0f, 0.0f},
      {0.4, 0.5f, 0.2f, 0.4f, 0.0f},
      {0.45, 0.5f, 0.2f, 0.45f, 0.15625f},
      {0.5, 0.5f, 0.2f, 0.5f, 0.5f},
      {0.6, 0.5f, 0.2f, 0.6f, 1.0f},
      {0.8, 0.5f, 0.2f, 0.8f, 1.0f},
      // Hard cuts: no width, a width under 0.001, a negative width.
      {0.49, 0.5f, 0.0f, 0.49f, 0.0f},
      {0.5, 0.5f, 0.0f, 0.5f, 1.0f},
      {0.5, 0.5f, 0.0009f, 0.5f, 1.0f},
      {0.49, 0.5f, -0.3f, 0.49f, 0.0f},
      // The switch point is held to [0.05, 0.95].
      {0.049, 0.02f, 0.0f, 0.049f, 0.0f},
      {0.05, 0.02f, 0.0f, 0.05f, 1.0f},
      {0.949, 0.99f, 0.0f, 0.949f, 0.0f},
      {0.95, 0.99f, 0.0f, 0.95f, 1.0f},
      // A wide dissolve begins before the transition does.
      {0.0, 0.05f, 1.0f, 0.0f, 0.42525f},
      // Positions outside [0, 1] act as the ends; NaN as the start.
      {1.7, 0.5f, 0.2f, 1.0f, 1.0f},
      {-0.5, 0.5f, 0.2f, 0.0f, 0.0f},
      {std::numeric_limits<double>::quiet_NaN(), 0.5f, 0.2f, 0.0f, 0.0f},
  };
  for (const WeightCase& c : cases) {
    const SourceWeight w = sourceWeight(c.transition, c.cut, c.dissolve);
    EXPECT_FLOAT_EQ(w.p, c.p) << c.transition << " " << c.cut << " " << c.dissolve;
    EXPECT_NEAR(w.u, c.u, 2e-6) << c.transition << " " << c.cut << " " << c.dissolve;
  }
}

struct EnvelopeCase {
  float p, cut;
  double hold;
  int ease;
  double mix;
  float env;
};

TEST(EffectEnvelope, RisesToThePlateauAtTheSwitchAndFallsBack) {
  const EnvelopeCase cases[] = {
      {0.0f, 0.5f, 0.2, 0, 1.0, 0.0f},
      {0.2f, 0.5f, 0.2, 0, 1.0, 0.5f},    // a = 0.4, m = 0.8, e = 0.5, smooth 0.5
      {0.45f, 0.5f, 0.2, 0, 1.0, 1.0f},   // a = 0.9 >= m: on the plateau
      {0.5f, 0.5f, 0.2, 0, 1.0, 1.0f},
      {0.8f, 0.5f, 0.2, 0, 1.0, 0.5f},    // a = 0.4 on the way down
      {1.0f, 0.5f, 0.2, 0, 1.0, 0.0f},
      {0.2f, 0.5f, 0.2, 1, 1.0, 0.5f},    // linear
      {0.2f, 0.5f, 0.2, 2, 1.0, 0.125f},  // sharp peak: e^3
      {0.1f, 0.5f, 0.2, 0, 1.0, 0.15625f},  // e = 0.25: 0.25^2 (3 - 0.5)
      {0.1f, 0.5f, 0.2, 7, 1.0, 0.15625f},  // an unknown curve is smooth
      {0.025f, 0.5f, 0.95, 1, 1.0, 1.0f},   // hold 0.95: m = 0.05, full at a = 0.05
      {0.025f, 0.5f, 2.0, 1, 1.0, 1.0f},    // more hold than 0.95 is 0.95
      {0.2f, 0.5f, -1.0, 1, 1.0, 0.4f},     // negative hold: no plateau (m = 1)
      {0.45f, 0.5f, -1.0, 1, 1.0, 0.9f},
      {0.2f, 0.5f, 0.2, 0, 0.5, 0.25f},     // "Effect Strength" scales it
      {0.45f, 0.5f, 0.2, 0, 0.0, 0.0f},
      {0.45f, 0.5f, 0.2, 0, 3.0, 1.0f},     // held to 1
      {0.45f, 0.5f, 0.2, 0, -1.0, 0.0f},    // held to 0
  };
  for (const EnvelopeCase& c : cases)
    EXPECT_NEAR(effectEnvelope(c.p, c.cut, c.hold, c.ease, c.mix), c.env, 2e-6)
        << "p " << c.p << " hold " << c.hold << " ease " << c.ease << " mix " << c.mix;
}

TEST(EffectEnvelope, IsNeverOutsideZeroToOneForOddControls) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double mix : {nan, 1e300, -1e300})
    for (double hold : {nan, 0.0, 0.5})
      for (float p : {0.0f, 0.3f, 1.0f}) {
        const float env = effectEnvelope(p, 0.5f, hold, 0, mix);
        EXPECT_TRUE(env >= 0.0f && env <= 1.0f) << mix << " " << hold << " " << p;
      }
}

double pushed(int lookIndex, const char* key, double cur, float env, double peak) {
  const sfx::Look& look = lookOfBundle(lookIndex);
  sfx::Params p;
  int at = -1;
  for (size_t i = 0; i < look.params.size(); ++i) {
    p.values.push_back(look.params[i].defaultValue);
    p.texts.push_back(look.params[i].defaultText);
    if (look.params[i].key == key) at = static_cast<int>(i);
  }
  EXPECT_GE(at, 0) << key;
  if (at < 0) return -1;
  p.values[static_cast<size_t>(at)] = cur;
  applyPeakPush(lookIndex, look, p, env, peak);
  return p.values[static_cast<size_t>(at)];
}

struct PushCase {
  int look;
  const char* key;
  double cur;
  float env;
  double peak;
  double value;
};

TEST(PeakPush, MovesEachLooksMainControlTowardsThePeak) {
  const PushCase cases[] = {
      {0, "pixelSize", 4, 1.0f, 1.5, 6},
      {0, "pixelSize", 4, 0.5f, 1.5, 3.5},
      {0, "pixelSize", 4, 0.0f, 1.5, 1},       // from the row's low end
      {0, "pixelSize", 30, 1.0f, 1.5, 32},     // the row's high end holds the target
      {2, "motionStrength", 2.5, 1.0f, 1.5, 3},
      {2, "motionStrength", 2.5, 0.0f, 1.5, 2.5},  // from the user's value
      {2, "motionStrength", 1.0, 0.5f, 2.0, 1.5},
      {3, "charSize", 16, 0.5f, 1.5, 15},
      {3, "charSize", 16, 1.0f, 1.5, 24},
      {3, "charSize", 70, 1.0f, 3.0, 80},
      {7, "reveal", 0.8, 0.5f, 1.5, 0.4},
      {7, "reveal", 0.8, 0.5f, 3.0, 0.4},      // the push factor does not apply
      {7, "reveal", 0.8, 1.0f, 0.5, 0.8},
  };
  for (const PushCase& c : cases)
    EXPECT_NEAR(pushed(c.look, c.key, c.cur, c.env, c.peak), c.value, 1e-6)
        << c.key << " " << c.cur << " env " << c.env << " peak " << c.peak;
}

TEST(PeakPush, LooksWithoutARowKeepEveryValue) {
  for (int look : {1, 4, 5, 8}) {
    const sfx::Look& l = lookOfBundle(look);
    sfx::Params p;
    for (const sfx::ParamDef& d : l.params) {
      p.values.push_back(d.defaultValue);
      p.texts.push_back(d.defaultText);
    }
    const std::vector<double> before = p.values;
    applyPeakPush(look, l, p, 1.0f, 3.0);
    EXPECT_EQ(p.values, before) << l.id;
  }
}

TEST(PeakPush, StaysInsideTheParametersOwnRange) {
  // A zero pixel size is pushed from a tiny base, never below the parameter's minimum.
  EXPECT_GE(pushed(0, "pixelSize", 0, 1.0f, 0.5), 1.0);
  EXPECT_LE(pushed(3, "charSize", 1e9, 1.0f, 3.0), 80.0);
}

TEST(EffectMix, ScalesTheEnvelopeByTheLooksGainAndChoosesTheRoad) {
  EXPECT_FLOAT_EQ(effectMix(0, 0.3f), 0.75f);
  EXPECT_FLOAT_EQ(effectMix(0, 0.5f), 1.0f);
  EXPECT_FLOAT_EQ(effectMix(8, 0.3f), 0.3f);
  EXPECT_FLOAT_EQ(effectMix(3, 0.3f), 0.6f);
  EXPECT_FLOAT_EQ(effectMix(7, 0.3f), 0.6f);
  EXPECT_FLOAT_EQ(effectMix(1, 0.3f), 0.3f);

  EXPECT_EQ(transitionPath(0.0f, 0.0f), TransitionPath::NoEffect);
  EXPECT_EQ(transitionPath(0.0001f, 1.0f), TransitionPath::NoEffect);
  EXPECT_EQ(transitionPath(0.0002f, 1.0f), TransitionPath::SingleClip);
  EXPECT_EQ(transitionPath(0.5f, 0.0f), TransitionPath::SingleClip);
  EXPECT_EQ(transitionPath(0.0f, 0.5f), TransitionPath::Blend);  // inside the blend the look always runs
  EXPECT_EQ(transitionPath(1.0f, 0.5f), TransitionPath::Blend);
}

TEST(LookNames, NameEveryLookInIndexOrder) {
  for (int i = 0; i < kLookNames; ++i) {
    std::string lower = lookUpperNames[i];
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lower, lookLowerNames[i]);
    EXPECT_EQ(lookOfBundle(i).id, std::string("com.tavelundfx.") + lookLowerNames[i]);
  }
}

}  // namespace
}  // namespace tavelund
