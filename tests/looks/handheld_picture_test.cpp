// What a HANDHELD user sees, worked out by hand: where a pan, tilt, roll, push, sideways move and
// zoom take the picture, how the intensity scales the motion, how often breaths and steps come,
// and what the choices mean past their lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "look_rig.h"
#include "looks/handheld/handheld_look.h"
#include "looks/handheld/handheld_render.h"

namespace {

using lookrig::Image;
using lookrig::Rig;
using lookrig::Values;
using sfx::F4;
using sfx::f4;
namespace hh = sfx::handheld;

const sfx::Look& look() { return sfx::operatorLook(); }

// 360 by 200 with a 36 mm lens: the focal length is 360 pixels; at 2 m a centimetre is 1.8
// pixels; the roll turns about the centre (180, 100) when its pivot depth is 0.
hh::Derived lensOf(Values v) {
  v.set("lens", 36).set("subjectDist", 2).set("rollPivot", 0);
  return hh::derive(v, 360, 200, 0.0, 24.0);
}

TEST(HandheldPicture, EachPoseMovesThePictureItsOwnWay) {
  struct Case {
    const char* what;
    hh::OperatorPose pose;
    double zoom;
    double pct;  // every percent factor
    double want[6];
  };
  // An entry {a, b, tx, c, d, ty} reads the source at (a x + b y + tx, c x + d y + ty): a pan of
  // 1 degree reads 360 tan(1 degree) = 6.2838 pixels to the right, so the picture moves left; a
  // tilt moves it up; a push of 10 cm magnifies by 1.1 about the centre.
  const Case cases[] = {
      {"pan", {1, 0, 0, 0, 0, 0}, 1, 100, {1, 0, 6.283823, 0, 1, 0}},
      {"pan at 50 %", {1, 0, 0, 0, 0, 0}, 1, 50, {1, 0, 3.141912, 0, 1, 0}},
      {"tilt", {0, 1, 0, 0, 0, 0}, 1, 100, {1, 0, 0, 0, 1, 6.283823}},
      {"roll a quarter turn", {0, 0, 90, 0, 0, 0}, 1, 100, {0, 1, 80, -1, 0, 280}},
      {"sideways 2 cm", {0, 0, 0, 2, 0, 0}, 1, 100, {1, 0, 3.6, 0, 1, 0}},
      {"up 1 cm", {0, 0, 0, 0, 1, 0}, 1, 100, {1, 0, 0, 0, 1, 1.8}},
      {"push 10 cm", {0, 0, 0, 0, 0, 10}, 1, 100, {0.9090909, 0, 16.363636, 0, 0.9090909, 9.090909}},
      {"zoom 2", {0, 0, 0, 0, 0, 0}, 2, 100, {0.5, 0, 90, 0, 0.5, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Values v(look());
    v.set("panPct", c.pct).set("tiltPct", c.pct).set("rollPct", c.pct).set("transPct", c.pct).set("pushPct", c.pct);
    double out[6];
    hh::poseWarp(lensOf(v), c.pose, c.zoom, out);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], c.want[i], 2e-5) << "entry " << i;
  }
}

TEST(HandheldPicture, TheRollPivotSitsBelowTheCentreByItsDepth) {
  // 10 cm at 1.8 pixels a centimetre: the pivot is at (180, 118), which a roll keeps in place.
  Values v(look());
  hh::Derived d = lensOf(v);
  v.set("lens", 36).set("subjectDist", 2).set("rollPivot", 10);
  d = hh::derive(v, 360, 200, 0.0, 24.0);
  double w[6];
  hh::poseWarp(d, {0, 0, 30, 0, 0, 0}, 1.0, w);
  EXPECT_NEAR(w[0] * 180 + w[1] * 118 + w[2], 180.0, 1e-4);
  EXPECT_NEAR(w[3] * 180 + w[4] * 118 + w[5], 118.0, 1e-4);
  EXPECT_GT(std::fabs(w[3] * 180 + w[4] * 100 + w[5] - 100.0), 1.0) << "the centre itself moves";
}

TEST(HandheldPicture, IntensityScalesEveryMotion) {
  struct Case {
    double intensity, amount;
    float k;
  };
  const Case cases[] = {{1, 1, 1.0f},  {0, 1, 0.55f}, {2, 1, 1.6f}, {2, 0.5, 0.8f}, {0, 0, 0.0f},
                        // Any intensity other than Light and Heavy leaves the amount unchanged.
                        {3, 1, 1.0f}, {-1, 1, 1.0f}, {2.4, 1, 1.6f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "intensity " << c.intensity << " amount " << c.amount);
    Values v(look());
    v.set("intensity", c.intensity).set("amount", c.amount);
    const hh::Derived d = hh::derive(v, 64, 36, 0.0, 24.0);
    EXPECT_FLOAT_EQ(d.motionScale, c.k);
    EXPECT_NEAR(d.settings.drift, 0.6f * c.k, 1e-6);
    EXPECT_NEAR(d.settings.recAmount, 1.0 * c.k, 1e-6);
  }
}

TEST(HandheldPicture, BlurQualityPastItsListTakesThreeSamples) {
  for (double q : {2.0, 3.0, 7.0, -1.0, -3.0}) {
    Values v(look());
    v.set("quality", q);
    EXPECT_EQ(hh::derive(v, 64, 36, 0.0, 24.0).subSamples, 3) << q;
  }
}

// Each layer of the operator switched on alone gives the pose its formula builds from the noise
// functions; the last step adds a fifth of the pan to the roll.
TEST(HandheldPicture, EachOperatorLayerAloneFollowsItsFormula) {
  using hh::noise2;
  using hh::noise3;
  using hh::valueNoise;
  const int32_t seed = 8919;
  const double pi2 = 6.283185307179586;
  struct Case {
    const char* what;
    std::function<void(hh::OperatorSettings&)> on;
    std::function<hh::OperatorPose(double)> want;
  };
  const Case cases[] = {
      {"wander", [](hh::OperatorSettings& s) { s.drift = 0.8; s.driftSpeed = 0.4; },
       [&](double t) {
         hh::OperatorPose p;
         const double u = 0.4 * t;
         p.pan = hh::fbmNoise(u, seed + 1) * 0.8;
         p.tilt = 0.7 * 0.8 * hh::fbmNoise(1.13 * u, seed + 2);
         p.roll = 0.45 * 0.8 * noise3(0.87 * u, seed + 3);
         return p;
       }},
      {"jitter", [](hh::OperatorSettings& s) { s.nervousness = 0.4; },
       [&](double t) {
         hh::OperatorPose p;
         const double m = (noise2(0.17 * t, seed + 10) * 0.6 + 1.0) * 0.4;
         p.pan = m * (0.22 * noise3(3.1 * t, seed + 11) + 0.05 * valueNoise(9.0 * t, seed + 12));
         p.tilt = m * (0.18 * noise3(3.7 * t, seed + 13) + 0.04 * valueNoise(11.0 * t, seed + 14));
         p.roll = m * 0.22 * noise3(2.3 * t, seed + 15);
         hh::handTremor(t, 0.04 * 0.4, seed + 17, p);
         return p;
       }},
      {"sway", [](hh::OperatorSettings& s) { s.lean = 1.2; },
       [&](double t) {
         hh::OperatorPose p;
         p.push = noise3(0.23 * t, seed + 16) * 1.2;
         return p;
       }},
      {"breathing", [](hh::OperatorSettings& s) { s.breathing = 0.2; s.breathRise = 0.3; s.bpm = 15; },
       [&](double t) {
         hh::OperatorPose p;
         const double phi = noise2(0.21 * t, seed + 30) * 1.2063715789784806 + 15.0 / 60.0 * pi2 * t;
         const double m = (noise2(0.17 * t, seed + 31) * 0.3 + 1.0) * (std::sin(phi) + 0.28 * std::sin(2.0 * phi + 0.7)) * 0.85;
         p.shiftY = 0.3 * m;
         p.tilt = 0.2 * m;
         p.roll = 0.25 * 0.2 * std::sin(phi + 1.1);
         return p;
       }},
      {"walking", [](hh::OperatorSettings& s) { s.walk = 0.7; s.spm = 110; s.stepNod = 0.2; },
       [&](double t) {
         hh::OperatorPose p;
         const hh::BreathSample g = hh::breathCycle(t, 110.0 / 60.0, seed + 40, 0.05);
         p.shiftY = (1.5 * g.cycle + 0.5 * g.ripple) * 0.7;
         p.shiftX = 1.4 * 0.7 * g.sway;
         p.roll = 0.1 * 0.7 * noise3(2.0 * t, seed + 41) + (0.15 * g.side * g.ripple + 0.5 * g.sway) * 0.7;
         p.pan = 0.18 * 0.7 * noise3(0.7 * t, seed + 42) + 0.3 * 0.7 * g.sway;
         p.tilt = 2.0 * 0.2 * 0.7 * (1.6 * g.ripple + g.cycle);
         return p;
       }},
      {"aim miss", [](hh::OperatorSettings& s) { s.aimError = 0.1; s.glanceEvery = 2.0; },
       [&](double t) {
         hh::OperatorPose p;
         const double P = 2.0, H = std::floor(t / P);
         for (double k = H - 1; k <= H + 1; ++k) {
           const double w = std::max(0.0, 1.0 - std::fabs(t - (k + 0.5) * P) / P);
           const int64_t slot = static_cast<int64_t>(k);
           p.pan += w * 0.1 * (2.0 * hh::unitHash(slot, seed + 20) - 1.0);
           p.tilt += w * 0.7 * 0.1 * (2.0 * hh::unitHash(slot, seed + 21) - 1.0);
         }
         return p;
       }},
      {"knocks", [](hh::OperatorSettings& s) { s.bumps = 1.0; s.bumpEvery = 2.0; s.bumpRing = 5.0; },
       [&](double t) {
         hh::OperatorPose p;
         const double P = 2.0, H = std::floor(t / P);
         for (double j = H - 2; j <= H; ++j) {
           const int64_t slot = static_cast<int64_t>(j);
           const auto h = [&](int n) { return hh::unitHash(slot, seed + n); };
           if (h(50) > 0.7) continue;
           const double r = t - (j + h(51)) * P;
           if (r < 0.0) continue;
           const double e = std::exp(-7.0 * r) * std::sin((1.0 + 0.2 * h(56)) * pi2 * 5.0 * r);
           const double U = (0.4 + 0.6 * h(52)) * 1.0;
           p.roll += (h(54) - 0.5) * 0.6 * U * e;
           p.shiftY += 0.8 * U * e;
           p.pan += (h(55) - 0.5) * 0.4 * U * e;
           p.tilt += (h(53) - 0.3) * U * e;
         }
         return p;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hh::OperatorSettings s;
    s.seed = seed;
    c.on(s);
    int moved = 0;
    for (double t = -3.7; t < 20.0; t += 0.37) {
      hh::OperatorPose want = c.want(t);
      want.roll += 0.2 * want.pan;
      const hh::OperatorPose got = hh::operatorPose(s, t);
      ASSERT_NEAR(got.pan, want.pan, 1e-12) << t;
      ASSERT_NEAR(got.tilt, want.tilt, 1e-12) << t;
      ASSERT_NEAR(got.roll, want.roll, 1e-12) << t;
      ASSERT_NEAR(got.shiftX, want.shiftX, 1e-12) << t;
      ASSERT_NEAR(got.shiftY, want.shiftY, 1e-12) << t;
      ASSERT_NEAR(got.push, want.push, 1e-12) << t;
      moved += std::fabs(got.pan) + std::fabs(got.tilt) + std::fabs(got.shiftY) + std::fabs(got.push) > 1e-6;
    }
    EXPECT_GT(moved, 10) << "the layer moves the camera";
  }
}

// Each built-in operator style adds its own formula, from its own seed base seed + 17 style + 100.
TEST(HandheldPicture, EachMotionPresetAddsItsOwnMovement) {
  using hh::fbmNoise;
  using hh::noise2;
  using hh::noise3;
  using hh::valueNoise;
  const int32_t seed = 8919;
  const double a = 0.8;
  using Want = std::function<void(double t, int32_t s, hh::OperatorPose& p)>;
  const Want styles[7] = {
      nullptr,
      [&](double t, int32_t s, hh::OperatorPose& p) {  // Phone Vlog
        const double q = (0.35 * noise2(0.17 * t, s) + 1.0) * a;
        p.pan += 0.4 * q * fbmNoise(1.2 * t, s);
        p.tilt += 0.32 * q * fbmNoise(1.05 * t, s + 2);
        p.roll += 0.45 * q * fbmNoise(0.85 * t, s + 4);
        p.shiftX += 0.6 * a * noise3(0.7 * t, s + 6);
        p.shiftY += 0.5 * a * noise3(0.8 * t, s + 7);
        hh::handTremor(t, 0.05 * a, s + 8, p);
      },
      [&](double t, int32_t s, hh::OperatorPose& p) {  // Walk & Talk
        const hh::BreathSample g = hh::breathCycle(t, 1.85, s, 0.05);
        p.shiftY += (1.3 * g.cycle + 0.35 * g.ripple) * a;
        p.pan += 0.25 * a * noise3(0.5 * t, s + 2) + 0.28 * a * g.sway;
        p.tilt += (0.22 * g.cycle + 0.25 * g.ripple) * a;
        p.roll += (0.12 * g.side * g.ripple + 0.45 * g.sway) * a + 0.12 * a * noise3(1.8 * t, s + 1);
        p.shiftX += 1.2 * a * g.sway;
        hh::handTremor(t, 0.03 * a, s + 9, p);
      },
      [&](double t, int32_t s, hh::OperatorPose& p) {  // Running
        const hh::BreathSample g = hh::breathCycle(t, 2.75, s, 0.06);
        p.shiftY += (2.2 * g.cycle + 1.3 * g.ripple) * a;
        p.pan += 0.45 * a * noise3(1.2 * t, s + 2) + (0.25 * g.side * g.ripple + 0.7 * g.sway) * a;
        p.tilt += (0.6 * g.cycle + 0.8 * g.ripple) * a;
        p.roll += (0.4 * g.side * g.ripple + 1.1 * g.sway) * a + 0.3 * a * noise3(2.6 * t, s + 1);
        p.shiftX += 1.6 * a * g.sway;
        hh::handTremor(t, 0.06 * a, s + 9, p);
      },
      [&](double t, int32_t s, hh::OperatorPose& p) {  // Gimbal
        const hh::BreathSample g = hh::breathCycle(t, 1.75, s, 0.05);
        p.pan += 0.55 * a * noise3(0.13 * t, s);
        p.tilt += 0.3 * a * noise3(0.11 * t, s + 1);
        p.shiftY += 0.4 * a * noise2(0.25 * t, s + 2) + (0.45 * g.cycle + 0.05 * g.ripple) * a;
        p.roll += 0.06 * a * noise2(0.3 * t, s + 4);
        p.shiftX += 0.8 * a * noise3(0.18 * t, s + 3);
      },
      [&](double t, int32_t s, hh::OperatorPose& p) {  // Car, with its road bumps
        p.tilt += (0.22 * fbmNoise(2.1 * t, s + 1) + 0.035 * valueNoise(23.0 * t, s)) * a;
        p.roll += (0.28 * fbmNoise(1.3 * t, s + 3) + 0.03 * valueNoise(19.0 * t, s + 2)) * a;
        p.pan += 0.22 * a * noise3(0.45 * t, s + 4);
        p.shiftY += 0.7 * a * noise3(2.4 * t, s + 5);
        for (double k = std::floor(t / 1.7) - 1; k <= std::floor(t / 1.7); ++k) {
          const int64_t slot = static_cast<int64_t>(k);
          const auto h = [&](int n) { return hh::unitHash(slot, s + n); };
          if (h(6) > 0.45) continue;
          const double r = t - (k + h(7)) * 1.7;
          if (r < 0.0) continue;
          const double w = (h(8) + 0.5) * std::exp(-5.0 * r) * std::sin(28.274333882308138 * r);
          p.shiftY += 0.9 * a * w;
          p.tilt += 0.35 * a * w;
          p.roll += (h(9) - 0.5) * 0.15 * a * w;
        }
      },
      [&](double t, int32_t s, hh::OperatorPose& p) {  // Shoulder Rig
        const double q = (0.3 * noise2(0.17 * t, s) + 1.0) * a;
        p.pan += 0.38 * q * fbmNoise(0.55 * t, s);
        const double n = std::floor(t / 3.1), f = t / 3.1 - n;
        const double e = std::exp(-4.0 * f) * 0.25 * (hh::unitHash(static_cast<int64_t>(n), s + 3) - 0.5) *
                         std::sin(9.0 * f) * a;
        p.tilt += 0.22 * q * fbmNoise(0.7 * t, s + 1) + 0.5 * e;
        p.roll += 0.32 * q * fbmNoise(0.45 * t, s + 2) + e;
        hh::handTremor(t, 0.015 * a, s + 9, p);
      },
  };
  for (int style = 1; style <= 6; ++style) {
    SCOPED_TRACE(testing::Message() << "style " << style);
    for (double t = -2.9; t < 15.0; t += 0.23) {
      hh::OperatorPose want, got;
      styles[style](t, seed + 17 * style + 100, want);
      hh::handPose(seed, style, t, a, got);
      ASSERT_NEAR(got.pan, want.pan, 1e-12) << t;
      ASSERT_NEAR(got.tilt, want.tilt, 1e-12) << t;
      ASSERT_NEAR(got.roll, want.roll, 1e-12) << t;
      ASSERT_NEAR(got.shiftX, want.shiftX, 1e-12) << t;
      ASSERT_NEAR(got.shiftY, want.shiftY, 1e-12) << t;
      ASSERT_EQ(got.push, 0.0) << t;
    }
  }
}

TEST(HandheldPicture, WarpTableRowsAndSubSamplesTakeTheirOwnMoments) {
  // 17 row keys over a 12 ms readout and 6 sub-samples over a 180 degree shutter at 24 fps: key j
  // and sub-sample i look at T + (j / 16 - 0.5) 0.012 + (i / 5 - 0.5) / 48.
  Values v(look());
  v.set("quality", 1).set("shutter", 1).set("rollingShutter", 12).set("drift", 2).set("nervousness", 1);
  hh::Derived d = hh::derive(v, 96, 54, 100.0, 24.0);
  ASSERT_EQ(d.rowKeys, 17);
  ASSERT_EQ(d.subSamples, 6);
  hh::operatorPath(d.settings, d.T - 1.0, d.T + 1.0);
  const std::vector<float> table = hh::warpTable(d, 1.05);
  ASSERT_EQ(table.size(), 17u * 6u * 6u);
  for (int j = 0; j < 17; ++j)
    for (int i = 0; i < 6; ++i) {
      const double t = d.T + (j / 16.0 - 0.5) * 0.012 + (i / 5.0 - 0.5) / 48.0;
      double w[6];
      hh::poseWarp(d, hh::operatorPose(d.settings, t), 1.05, w);
      for (int e = 0; e < 6; ++e)
        ASSERT_FLOAT_EQ(table[static_cast<size_t>((j * 6 + i) * 6 + e)], static_cast<float>(w[e]))
            << "key " << j << " sub-sample " << i << " entry " << e;
    }
}

TEST(HandheldPicture, BreathCycleShapeWithoutWobble) {
  // Without wobble the phase is rate times t: cycle n = floor, f the fraction.
  const int32_t s = 77;
  for (double t : {0.1, 0.37, 1.05, 2.6, -0.8}) {
    SCOPED_TRACE(t);
    const double phi = 1.5 * t, n = std::floor(phi), f = phi - n;
    const double a0 = 0.75 + 0.5 * hh::unitHash(static_cast<int64_t>(n), s + 3);
    const double a1 = 0.75 + 0.5 * hh::unitHash(static_cast<int64_t>(n) + 1, s + 3);
    const hh::BreathSample g = hh::breathCycle(t, 1.5, s, 0.0);
    EXPECT_NEAR(g.cycle, (a0 + (a1 - a0) * f * f * (3 - 2 * f)) * -std::cos(6.283185307179586 * f), 1e-12);
    EXPECT_NEAR(g.ripple, std::exp(-13.0 * f) * std::sin(38.0 * f) * a0, 1e-12);
    EXPECT_NEAR(g.sway,
                (0.8 + 0.4 * hh::unitHash(static_cast<int64_t>(n) >> 1, s + 5)) * std::sin(3.141592653589793 * phi),
                1e-9);
    EXPECT_EQ(g.side, static_cast<int64_t>(n) % 2 != 0 ? 1.0 : -1.0);
  }
}

// Upward zero crossings of f over [0, 60) seconds.
template <class F>
int cyclesPerMinute(F f) {
  int n = 0;
  double prev = f(0.0);
  for (double t = 0.01; t < 60.0; t += 0.01) {
    const double v = f(t);
    n += prev < 0.0 && v >= 0.0;
    prev = v;
  }
  return n;
}

TEST(HandheldPicture, BreathsAndStepsComeAtTheirRates) {
  for (double bpm : {8.0, 15.0, 30.0}) {
    hh::OperatorSettings s;
    s.seed = 8919;
    s.breathing = 0.2;
    s.bpm = bpm;
    // The breath's phase wobbles by at most 0.384 pi, less than a cycle over the minute.
    EXPECT_NEAR(cyclesPerMinute([&](double t) { return hh::operatorPose(s, t).tilt; }), bpm, 1.0) << bpm;
  }
  for (double spm : {60.0, 105.0, 165.0}) {
    hh::OperatorSettings s;
    s.seed = 8919;
    s.walk = 1.0;
    s.spm = spm;
    s.stepNod = 0.0;
    // One dip of the body per step.
    EXPECT_NEAR(cyclesPerMinute([&](double t) { return hh::operatorPose(s, t).shiftY; }), spm, 2.0) << spm;
  }
}

// A textured picture with no black in it.
F4 texture(int x, int y, int) {
  return f4(0.2f + 0.6f * static_cast<float>((x * 37) % 101) / 100.0f, 0.2f + 0.6f * static_cast<float>((y * 53) % 97) / 96.0f,
            0.5f, 1.0f);
}

bool anyBlack(const Image& im) {
  for (const F4& c : im.px)
    if (c.x == 0.0f && c.y == 0.0f && c.z == 0.0f) return true;
  return false;
}

// A long lens and a wide wander without reframing, seen late in the take: the camera has moved
// far enough to show beyond the frame edges.
Values wandering() {
  Values v(look());
  v.set("lens", 200).set("drift", 4).set("corrections", 0).set("shutter", 0).set("rollingShutter", 0);
  return v;
}

TEST(HandheldPicture, FrameEdgeChoicesPastTheListRepeatTheEdgePixels) {
  Rig rig(look(), 48, 27, texture, 2400.0);
  Values v = wandering();
  v.set("edges", 2);
  const Image black = rig.render(v);
  ASSERT_TRUE(anyBlack(black)) << "the camera should show beyond the frame";
  v.set("edges", 1);
  const Image mirror = rig.render(v);
  EXPECT_FALSE(anyBlack(mirror));
  v.set("edges", 5);
  const Image past = rig.render(v);
  EXPECT_FALSE(anyBlack(past));
  EXPECT_FALSE(lookrig::same(past, mirror));
  v.set("edges", -1);
  EXPECT_TRUE(lookrig::same(rig.render(v), past)) << "every value past the list repeats the edge";
}

TEST(HandheldPicture, ViewAndMotionPresetsPastTheirListsAddNothingNew) {
  Rig rig(look(), 48, 27, texture, 240.0);
  struct Case {
    const char* key;
    double past, same;
  };
  // A view past the list draws the graph without the path; a motion preset past the list adds
  // no movement, like "None".
  const Case cases[] = {{"show", 5, 1}, {"show", -1, 0}, {"recSource", 9, 0}, {"recSource", -2, 0},
                        {"recBlend", 9, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.past);
    Values v(look());
    v.set("recSource", 0).set(c.key, c.same);
    const Image want = rig.render(v);
    v.set(c.key, c.past);
    EXPECT_TRUE(lookrig::same(rig.render(v), want));
  }
  // The path is drawn only for "Image + graph + path".
  Values v(look());
  v.set("show", 1);
  const Image graph = rig.render(v);
  v.set("show", 2);
  EXPECT_FALSE(lookrig::same(rig.render(v), graph));
}

}  // namespace
