// The HANDHELD operator: the hash, noise and gait cycles it is built from, and the layers of the
// camera pose (reframing, slots of look-aways and knocks, built-in styles).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "looks/handheld/handheld_operator.h"

namespace {

using namespace sfx::handheld;

bool isZero(const OperatorPose& p) {
  return p.pan == 0.0 && p.tilt == 0.0 && p.roll == 0.0 && p.shiftX == 0.0 && p.shiftY == 0.0 && p.push == 0.0;
}
bool same(const OperatorPose& a, const OperatorPose& b) {
  return a.pan == b.pan && a.tilt == b.tilt && a.roll == b.roll && a.shiftX == b.shiftX && a.shiftY == b.shiftY &&
         a.push == b.push;
}
void expectNear(const OperatorPose& a, const OperatorPose& b, double tol) {
  EXPECT_NEAR(a.pan, b.pan, tol);
  EXPECT_NEAR(a.tilt, b.tilt, tol);
  EXPECT_NEAR(a.roll, b.roll, tol);
  EXPECT_NEAR(a.shiftX, b.shiftX, tol);
  EXPECT_NEAR(a.shiftY, b.shiftY, tol);
  EXPECT_NEAR(a.push, b.push, tol);
}

// Settings with every movement off.
OperatorSettings still(int32_t seed = 8919) {
  OperatorSettings s;
  s.seed = seed;
  return s;
}

double lattice(int64_t k, int32_t s) { return 2.0 * unitHash(k, s) - 1.0; }

// ---------------------------------------------------------------------------------------------
// Hash and noise.

TEST(HandheldNoise, HashIsAFixedFunctionOfSlotAndSeed) {
  // Slot 0 with seed -1 multiplies both halves by zero: the mixed word and the value are 0.
  EXPECT_EQ(unitHash(0, -1), 0.0);
  std::vector<double> a, b, c;
  for (int64_t k = -50; k < 50; ++k) {
    a.push_back(unitHash(k, 7));
    b.push_back(unitHash(k, 7));
    c.push_back(unitHash(k, 8));
  }
  EXPECT_EQ(a, b);
  int equal = 0;
  double mean = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_GE(a[i], 0.0);
    EXPECT_LT(a[i], 1.0);
    if (a[i] == c[i]) ++equal;
    mean += a[i] / static_cast<double>(a.size());
  }
  EXPECT_EQ(equal, 0) << "a seed one higher gives an unrelated sequence";
  EXPECT_NEAR(mean, 0.5, 0.1);
  // Extreme slots stay defined.
  EXPECT_LT(unitHash(INT64_MIN, INT32_MIN), 1.0);
  EXPECT_LT(unitHash(INT64_MAX, INT32_MAX), 1.0);
}

TEST(HandheldNoise, ValueNoiseMeetsTheLatticeAndIsSmoothAcrossIt) {
  for (int64_t i : {-7, -1, 0, 1, 12}) {
    EXPECT_EQ(valueNoise(static_cast<double>(i), 33), lattice(i, 33)) << i;
    const double e = 1e-6;
    const double below = valueNoise(i - e, 33), above = valueNoise(i + e, 33);
    EXPECT_NEAR(below, above, 1e-4) << "value is continuous at " << i;
    const double slopeBelow = (valueNoise(i - e, 33) - valueNoise(i - 2 * e, 33)) / e;
    const double slopeAbove = (valueNoise(i + 2 * e, 33) - valueNoise(i + e, 33)) / e;
    EXPECT_NEAR(slopeBelow, slopeAbove, 1e-3) << "slope is continuous at " << i;
  }
  // Between lattice points, the Catmull-Rom midpoint of the four neighbours (negative x floors down).
  const double x = -2.5;
  const double p0 = lattice(-4, 5), p1 = lattice(-3, 5), p2 = lattice(-2, 5), p3 = lattice(-1, 5);
  const double f = 0.5;
  const double want = 0.5 * (2 * p1 + (p2 - p0) * f + (2 * p0 - 5 * p1 + 4 * p2 - p3) * f * f +
                             (3 * p1 - p0 - 3 * p2 + p3) * f * f * f);
  EXPECT_DOUBLE_EQ(valueNoise(x, 5), want);
}

TEST(HandheldNoise, OctaveSumsWeighTheirOctaves) {
  const double x = 1.37;
  const int s = 40;
  EXPECT_DOUBLE_EQ(noise2(x, s), (valueNoise(x, s) + 0.5 * valueNoise(2 * x, s + 31)) / 1.5);
  EXPECT_DOUBLE_EQ(noise3(x, s),
                   (valueNoise(x, s) + 0.5 * valueNoise(2 * x, s + 31) + 0.25 * valueNoise(4 * x, s + 62)) / 1.75);
  EXPECT_DOUBLE_EQ(fbmNoise(x, s), (valueNoise(x, s) + 0.5 * valueNoise(2 * x, s + 31) +
                                    0.25 * valueNoise(4 * x, s + 62) + 0.125 * valueNoise(8 * x, s + 93)) /
                                       1.875);
  for (double t = -20.0; t < 20.0; t += 0.173) {
    EXPECT_LE(std::fabs(fbmNoise(t, s)), 1.5);
    EXPECT_LE(std::fabs(noise3(t, s)), 1.5);
  }
}

TEST(HandheldNoise, BreathCycleAtAWholePhaseIsItsTroughWithNoRipple) {
  // No wobble, one cycle a second: whole seconds are whole phases.
  for (int n : {-3, 0, 4}) {
    const BreathSample g = breathCycle(static_cast<double>(n), 1.0, 70, 0.0);
    const double a0 = 0.75 + 0.5 * unitHash(n, 73);
    EXPECT_NEAR(g.cycle, -a0, 1e-12) << n;
    EXPECT_NEAR(g.ripple, 0.0, 1e-12) << n;
  }
}

TEST(HandheldNoise, BreathCycleSidesAlternateAndPairsShareTheirSway) {
  double previous = 0.0;
  for (int n = -6; n < 6; ++n) {
    const BreathSample g = breathCycle(n + 0.5, 1.0, 70, 0.0);
    EXPECT_EQ(std::fabs(g.side), 1.0);
    if (n > -6) {
      EXPECT_EQ(g.side, -previous) << n;
    }
    previous = g.side;
    EXPECT_EQ(g.side, (n % 2 != 0) ? 1.0 : -1.0) << n;
  }
  // Cycles 2m and 2m + 1 share one sway amplitude: sway / sin(pi phase) is the same for both.
  for (int m : {-3, -1, 0, 2}) {
    const double p0 = 2 * m + 0.3, p1 = 2 * m + 1.3;
    const double a = breathCycle(p0, 1.0, 70, 0.0).sway / std::sin(M_PI * p0);
    const double b = breathCycle(p1, 1.0, 70, 0.0).sway / std::sin(M_PI * p1);
    EXPECT_NEAR(a, b, 1e-9) << m;
    EXPECT_NEAR(a, 0.8 + 0.4 * unitHash(m, 75), 1e-9) << m;
  }
}

// ---------------------------------------------------------------------------------------------
// Pose.

TEST(HandheldPose, EverythingOffGivesExactlyZero) {
  OperatorSettings s = still();
  s.corrections = 0.7;  // reframing a wander of zero still moves nothing
  s.stepNod = 0.15;     // not scaled by the motion, but only acts while walking
  operatorPath(s, -30.0, 30.0);
  for (double t = -25.0; t < 25.0; t += 0.37) EXPECT_TRUE(isZero(operatorPose(s, t))) << t;
}

OperatorSettings busy(int32_t seed = 8919) {
  OperatorSettings s;
  s.drift = 0.8;
  s.driftSpeed = 0.4;
  s.lean = 1.0;
  s.nervousness = 0.4;
  s.corrections = 0.6;
  s.aimError = 0.1;
  s.glances = 3.0;
  s.glanceEvery = 2.0;
  s.breathing = 0.2;
  s.breathRise = 0.3;
  s.walk = 0.5;
  s.stepNod = 0.2;
  s.bumps = 0.6;
  s.bumpEvery = 1.5;
  s.recAmount = 0.8;
  s.recSource = 1;
  s.recBlend = 3;
  s.seed = seed;
  return s;
}

TEST(HandheldPose, SameTimeAndSettingsGiveTheSamePoseInAnyOrder) {
  OperatorSettings a = busy(), b = busy(), c = busy(8919 + 7919);
  operatorPath(a, 0.0, 10.0);
  operatorPath(b, 0.0, 10.0);
  operatorPath(c, 0.0, 10.0);
  std::vector<OperatorPose> forward;
  for (int i = 0; i < 50; ++i) forward.push_back(operatorPose(a, 0.2 * i));
  int differ = 0;
  for (int i = 49; i >= 0; --i) {
    EXPECT_TRUE(same(operatorPose(b, 0.2 * i), forward[static_cast<size_t>(i)])) << i;
    if (!same(operatorPose(c, 0.2 * i), forward[static_cast<size_t>(i)])) ++differ;
  }
  EXPECT_EQ(differ, 50) << "another seed is another performance";
}

TEST(HandheldPose, PathCoversTheSpanWithARunIn) {
  OperatorSettings s = busy();
  operatorPath(s, 3.0, 5.0);
  const double d = 1.0 / 240.0;
  EXPECT_DOUBLE_EQ(s.pathStart, std::floor((3.0 - 10.0) / d) * d);
  const size_t n = static_cast<size_t>(std::ceil((5.0 - s.pathStart) / d));
  EXPECT_EQ(s.pathPan.size(), n + 2);
  EXPECT_EQ(s.pathTilt.size(), n + 2);
  // A span given backwards or not a number still gives a usable path.
  operatorPath(s, 5.0, 3.0);
  EXPECT_GE(s.pathPan.size(), 2u);
  operatorPath(s, NAN, NAN);
  EXPECT_GE(s.pathPan.size(), 2u);
  EXPECT_TRUE(std::isfinite(operatorPose(s, 1.0).pan));
}

TEST(HandheldPose, ReframingHoldsTheShotAndNoneLetsItWander) {
  OperatorSettings loose = still(), firm = still();
  loose.drift = firm.drift = 2.0;
  loose.driftSpeed = firm.driftSpeed = 0.3;
  firm.corrections = 1.0;
  operatorPath(firm, 0.0, 120.0);
  double rmsLoose = 0.0, rmsFirm = 0.0;
  for (double t = 0.0; t < 120.0; t += 0.1) {
    const OperatorPose a = operatorPose(loose, t), b = operatorPose(firm, t);
    rmsLoose += a.pan * a.pan;
    rmsFirm += b.pan * b.pan;
    // Without corrections the pose is only the wander: the path is never read.
    EXPECT_DOUBLE_EQ(a.pan, fbmNoise(0.3 * t, 8920) * 2.0);
  }
  EXPECT_LT(rmsFirm, 0.6 * rmsLoose);
}

TEST(HandheldPose, SlotLengthsAtOrBelowAFrameTickSwitchTheirLayersOff) {
  OperatorSettings s = still();
  s.aimError = 0.5;
  s.glances = 5.0;
  s.glanceEvery = 0.05;
  s.bumps = 2.0;
  s.bumpEvery = 0.05;
  for (double t = 0.0; t < 10.0; t += 0.11) EXPECT_TRUE(isZero(operatorPose(s, t))) << t;
  s.glanceEvery = 0.5;
  s.bumpEvery = 0.5;
  int moved = 0;
  for (double t = 0.0; t < 10.0; t += 0.11) moved += isZero(operatorPose(s, t)) ? 0 : 1;
  EXPECT_GT(moved, 50);
}

// The first slot with an event (per `has`) whose neighbours on both sides have none.
int64_t lonelySlot(bool (*has)(int64_t, int32_t), int32_t seed) {
  for (int64_t j = 2; j < 10000; ++j)
    if (has(j, seed) && !has(j - 2, seed) && !has(j - 1, seed) && !has(j + 1, seed) && !has(j + 2, seed)) return j;
  return -1;
}

TEST(HandheldPose, AKnockKeepsRingingIntoTheNextSlots) {
  OperatorSettings s = still();
  s.bumps = 1.0;
  s.bumpEvery = 0.4;
  s.bumpRing = 3.0;
  const auto has = [](int64_t j, int32_t seed) { return unitHash(j, seed + 50) <= 0.7; };
  const int64_t j = lonelySlot(has, s.seed);
  ASSERT_GE(j, 0);
  const double start = (static_cast<double>(j) + unitHash(j, s.seed + 51)) * s.bumpEvery;
  EXPECT_TRUE(isZero(operatorPose(s, start - 0.01))) << "nothing before the knock";
  // In the next slot and the one after, only this knock can act.
  for (double t : {(j + 1) * s.bumpEvery + 0.05, (j + 2) * s.bumpEvery + 0.05}) {
    const OperatorPose p = operatorPose(s, t);
    const double r = t - start;
    const double e = std::exp(-7.0 * r) * std::sin((1.0 + 0.2 * unitHash(j, s.seed + 56)) * 2 * M_PI * 3.0 * r);
    const double U = 0.4 + 0.6 * unitHash(j, s.seed + 52);
    EXPECT_NEAR(p.shiftY, 0.8 * U * e, 1e-12);
    EXPECT_NE(p.shiftY, 0.0);
  }
}

TEST(HandheldPose, ALookAwayCarriesIntoTheNextSlot) {
  OperatorSettings s = still();
  s.glances = 4.0;
  s.glanceEvery = 1.0;  // shorter than a whole look-away
  const auto has = [](int64_t k, int32_t seed) { return unitHash(k, seed + 22) <= 0.65; };
  const int64_t k = lonelySlot(has, s.seed);
  ASSERT_GE(k, 0);
  const double start = (static_cast<double>(k) + 0.2 + 0.5 * unitHash(k, s.seed + 23)) * s.glanceEvery;
  const double turn = 0.25 + 0.2 * unitHash(k, s.seed + 28);
  const double hold = 0.3 + 0.6 * unitHash(k, s.seed + 24);
  // Still held at the beginning of the next slot, then gone two slots on.
  const double t = (k + 1) * s.glanceEvery + 0.01;
  ASSERT_LT(t - start, turn + hold);
  ASSERT_GT(t - start, turn);
  double A = 4.0 * (0.5 + 0.5 * unitHash(k, s.seed + 25));
  if (unitHash(k, s.seed + 26) < 0.5) A = -A;
  const double b = 1.0 + 0.04 * std::sin(7.0 * (t - start - turn));
  EXPECT_NEAR(operatorPose(s, t).pan, b * A, 1e-12);
  EXPECT_TRUE(isZero(operatorPose(s, (k + 2) * s.glanceEvery + 0.5)));
}

TEST(HandheldPose, StylesFollowTheirChoices) {
  struct Case {
    int32_t source, blend;
    double amount;
    double wantAmount;  // the one style it should equal (style 2) at this amount; 0: nothing
  };
  const Case cases[] = {
      {0, 2, 1.0, 0.5},  // only the second style, at half amount
      {2, 0, 1.0, 1.0},
      {2, 2, 1.0, 1.5},  // a style mixed into itself adds the same movement
      {2, 3, 0.0, 0.0},  // no amount: neither style
      {0, 0, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    OperatorSettings s = still();
    s.recSource = c.source;
    s.recBlend = c.blend;
    s.recAmount = c.amount;
    for (double t : {0.3, 4.1, 17.7}) {
      OperatorPose want;
      if (c.wantAmount > 0.0) handPose(s.seed, 2, t, c.wantAmount, want);
      want.roll += 0.2 * want.pan;
      expectNear(operatorPose(s, t), want, 1e-12);
    }
  }
}

TEST(HandheldPose, EachStyleMovesAndIsLinearInItsAmount) {
  for (int style = 1; style <= 6; ++style) {
    int moved = 0;
    for (double t = 0.05; t < 12.0; t += 0.31) {
      OperatorPose one, half, sum;
      handPose(8919, style, t, 1.0, one);
      handPose(8919, style, t, 0.5, half);
      handPose(8919, style, t, 1.5, sum);
      OperatorPose both = one;
      handPose(8919, style, t, 0.5, both);
      expectNear(both, sum, 1e-9);
      if (!isZero(one)) ++moved;
      EXPECT_EQ(one.push, 0.0) << "no style pushes forward";
    }
    EXPECT_GT(moved, 30) << style;
  }
  for (int style : {0, 7, -1, 1000}) {
    OperatorPose p;
    handPose(8919, style, 3.3, 1.0, p);
    EXPECT_TRUE(isZero(p)) << style;
  }
}

}  // namespace
