// LIDAR renders through the engine on the CPU: the camera and its six moves, the grid and block
// the render derives, and whole renders (reveal 0, the view-depth output, brightness depth,
// missing frames, tiny sizes).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "depth/depth_map.h"
#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/kernels/draw.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/lidar/lidar_camera.h"
#include "looks/lidar/lidar_look.h"
#include "looks/lidar/lidar_render.h"
#include "platform/os/os.h"
#include "tests/support/scratch.h"

namespace {

using sfx::F4;
using sfx::f4;

// The depth cache writes files: keep them in a folder of this test program.
const bool kCacheFolder = [] {
  // The string is static so that the exit handler below, which captures nothing, can still name
  // it. The handler is registered after the string is built, so it runs before the string is
  // destroyed.
  static const std::string dir = sfxtest::makeScratchFolder("lidar_render_test_cache");
  std::atexit([] {
    std::error_code gone;
    std::filesystem::remove_all(sfxtest::pathOfUtf8(dir), gone);
  });
  // This runs while the program's globals are set up, so the variable points at the scratch folder
  // before a test body starts.
  sfx::os::setEnvVar("LOCALAPPDATA", dir);
  return true;
}();

const sfx::Look& look() { return sfx::scanLook(); }
// Position of a parameter in the look's list; values and texts in Params use the same position.
int at(const char* key) { return look().indexOf(key); }

// Values follow the order of the look's parameter list, and texts is grown to the same length so
// that one index fits both.
sfx::Params defaults() {
  sfx::Params p;
  for (const sfx::ParamDef& d : look().params) p.values.push_back(d.defaultValue);
  p.texts.resize(p.values.size());
  return p;
}

// Settings are applied in order on top of p, so a key given twice keeps its last value. Pass a
// base as the second argument to change a few values of an earlier set.
sfx::Params with(std::initializer_list<std::pair<const char*, double>> values, sfx::Params p = defaults()) {
  for (const auto& kv : values) p.values[static_cast<size_t>(at(kv.first))] = kv.second;
  return p;
}

// A preset lists just the values it sets, so the rest stay at their defaults. An index past the
// last preset throws from at().
sfx::Params preset(size_t index) {
  sfx::Params p = defaults();
  for (const sfx::PresetValue& v : look().presets.at(index).values) p.values[static_cast<size_t>(v.index)] = v.value;
  return p;
}

// ---------------------------------------------------------------------------------------------
// Camera

constexpr double kB = 0.36397023381449695;
// Degrees to radians, rounded to seven decimals: 10 degrees gives 0.174533. The error stays far
// below the pixel tolerances used here.
constexpr double kDeg = 0.0174533;

// Row by row: the element at row i, column j is m[3 * i + j].
struct Mat {
  double m[9];
};
// The result must start at zero because the loops add into it.
Mat mul(const Mat& a, const Mat& b) {
  Mat r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[3 * i + j] += a.m[3 * i + k] * b.m[3 * k + j];
  return r;
}
// Rz(roll) Rx(pitch) Ry(yaw), built by multiplying the three turns.
Mat turns(double yaw, double pitch, double roll) {
  const double cy = std::cos(yaw * kDeg), sy = std::sin(yaw * kDeg);
  const double cp = std::cos(pitch * kDeg), sp = std::sin(pitch * kDeg);
  const double cr = std::cos(roll * kDeg), sr = std::sin(roll * kDeg);
  const Mat ry{{cy, 0, sy, 0, 1, 0, -sy, 0, cy}};
  const Mat rx{{1, 0, 0, 0, cp, -sp, 0, sp, cp}};
  const Mat rz{{cr, -sr, 0, sr, cr, 0, 0, 0, 1}};
  // Points are columns multiplied from the right, so yaw acts first, then pitch, then roll.
  // Another order gives a different matrix as soon as two of the angles are non-zero.
  return mul(rz, mul(rx, ry));
}

TEST(LidarCamera, SmoothNoiseHitsItsLatticeValuesAndStaysInRange) {
  // At whole x the blend weight is 0: the value of that lattice point alone, so the value just
  // past it approaches it continuously.
  for (double x : {0.0, 3.0, -7.0, 1e6}) {
    const double v = sfx::smoothNoise(x, 3);
    // Even at x = 1e6 neighbouring doubles are about 1.2e-10 apart, so a step of 1e-9 really
    // reaches both sides of the lattice point.
    EXPECT_NEAR(sfx::smoothNoise(x + 1e-9, 3), v, 1e-8);
    EXPECT_NEAR(sfx::smoothNoise(x - 1e-9, 3), v, 1e-8);
  }
  EXPECT_NE(sfx::smoothNoise(0.0, 3), sfx::smoothNoise(0.0, 5));
  double lo = 1, hi = -1;
  // Samples run from -50 to about 98, across some 148 lattice cells and both signs of x. That is
  // enough for the noise to be expected past 0.5 in both directions, so a nearly constant result
  // fails too.
  for (int i = 0; i < 4000; ++i) {
    const double v = sfx::smoothNoise(i * 0.037 - 50.0, 9);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_GE(lo, -1.0);
  EXPECT_LE(hi, 1.0);
  EXPECT_LT(lo, -0.5);
  EXPECT_GT(hi, 0.5);
  // Value at 0 of seed 3 from the hash by hand: h = seed * 0xBF58476D1CE4E5B9 (n = 0).
  uint64_t h = 3ull * 0xBF58476D1CE4E5B9ull;
  h ^= h >> 31;
  h *= 0x94D049BB133111EBull;
  // The shift by 11 keeps the top 53 bits, which a double holds exactly. Multiplying by 2^-53 maps
  // them to [0, 1), and doubling less 1 gives [-1, 1).
  EXPECT_DOUBLE_EQ(sfx::smoothNoise(0.0, 3), static_cast<double>((h ^ (h >> 29)) >> 11) * 0x1.0p-53 * 2.0 - 1.0);
}

// One camera move at one moment, with the camera values it must give.
struct MoveCase {
  const char* name;
  int move;
  double seconds;
  // Expected yaw, pitch and offset before "reveal" (reveal 1 here), from the move's formula.
  double yaw, pitch, offset;
};

// moveTime 8, moveAmount 1, intensity Standard, distance 0.3 (d = 0.15), yaw 10, pitch 5.
std::vector<MoveCase> moveCases() {
  const double g = 1.0, t = 1.5;
  const double u = t / 8.0;  // 3/16 of the period
  // At u = 0.1875, s2 is about 0.924 and ramp about 0.309. Orbit then expects yaw 10 + 35 * 0.924
  // = 42.3, Push an offset of 0.15 - 0.55 * 0.309 = -0.020, and Dolly Zoom 0.15 + 0.9 * 0.309 =
  // 0.428.
  const double s2 = std::sin(6.2831853 * u), ramp = 0.5 - 0.5 * std::cos(6.2831853 * u);
  return {
      {"Static", 0, t, 10, 5, 0.15},
      {"Orbit", 1, t, 10 + 35 * g * s2, 5 + 6 * g * std::sin(3.14159265 * u), 0.15},
      {"Push", 2, t, 10, 5, 0.15 - 0.55 * g * ramp},
      {"Drift", 3, t, 10 + 10 * g * sfx::smoothNoise(0.08 * t, 3), 5 + 5 * g * sfx::smoothNoise(0.07 * t, 5),
       0.15 + 0.15 * g * sfx::smoothNoise(0.05 * t, 7)},
      {"Dolly Zoom", 4, t, 10, 5, 0.15 + 0.9 * g * ramp},
      {"Fly-through", 5, t, 10 + 6 * g * sfx::smoothNoise(0.1 * t, 9), 5, 0.15 - 1.1 * g * u},
  };
}

// Checks the camera values first, then repeats the projection independently with turns() and
// compares pixels, so an error in the angles can be told from one in projectPoint.
TEST(LidarCamera, EachMoveProjectsKnownPointsToKnownPixels) {
  const int W = 1920, H = 1080;
  // Divided in float and then widened, so the expected pixels use the very aspect that scanCamera
  // receives.
  const double a = static_cast<double>(static_cast<float>(W) / static_cast<float>(H));
  for (const MoveCase& mc : moveCases()) {
    SCOPED_TRACE(mc.name);
    const sfx::Params p = with({{"cameraMove", mc.move}, {"moveTime", 8}, {"yaw", 10}, {"pitch", 5},
                                {"depth", 1.0}, {"orbitDepth", 1.0}, {"fov", 10}});
    const sfx::ScanCamera cam = sfx::scanCamera(p, mc.seconds, 1.0f, 1.0f, static_cast<float>(a));
    EXPECT_NEAR(cam.yaw, mc.yaw, 1e-5);
    EXPECT_NEAR(cam.pitch, mc.pitch, 1e-5);
    EXPECT_NEAR(cam.offset, mc.offset, 1e-6);
    // Pivot: depth 1 + 0.6 k / 2 at the frame's centre.
    EXPECT_NEAR(cam.pz, 1.3, 1e-6);
    EXPECT_NEAR(cam.px, 0.0, 1e-12);
    // Dolly Zoom derives the tangent from the distance: 1.3 * 0.36397 / (0.428 + 1.3) is about
    // 0.274. The other moves use half of 40 + fov degrees, here (40 + 10) / 2 = 25.
    const double T = mc.move == 4 ? cam.pz * kB / std::max(mc.offset + cam.pz, 0.2) : std::tan(25.0 * 3.14159265 / 180);
    EXPECT_NEAR(cam.viewTan, T, 1e-9);
    const Mat M = turns(mc.yaw, mc.pitch, 0.0);
    for (const auto& pt : {std::array<double, 3>{0.2, -0.1, 1.5}, std::array<double, 3>{-0.4, 0.25, 1.1}}) {
      const double dx = pt[0] - cam.px, dy = pt[1] - cam.py, dz = pt[2] - cam.pz;
      // The point is turned about the pivot, not about the camera. Adding the pivot's depth and
      // the offset afterwards gives its distance along the view axis, by which both screen
      // coordinates are divided.
      const double w = M.m[6] * dx + M.m[7] * dy + M.m[8] * dz + cam.pz + mc.offset;
      const double X = M.m[0] * dx + M.m[1] * dy + M.m[2] * dz + cam.px;
      const double Y = M.m[3] * dx + M.m[4] * dy + M.m[5] * dz + cam.py;
      double sx, sy, vw;
      sfx::projectPoint(cam, a, W, H, pt[0], pt[1], pt[2], &sx, &sy, &vw);
      EXPECT_NEAR(vw, w, 1e-6);
      EXPECT_NEAR(sx, (X / (a * T * w) * 0.5 + 0.5) * W, 1e-3);
      EXPECT_NEAR(sy, (Y / (T * w) * 0.5 + 0.5) * H, 1e-3);
    }
    // The pivot itself lands where it is seen: on the frame's centre for every move but a
    // push or fly-through, which change the distance, not the direction.
    double sx, sy, vw;
    // At the pivot dx, dy and dz are all 0, so the turn has no effect and the pivot stays at the
    // centre whatever the angles are.
    sfx::projectPoint(cam, a, W, H, cam.px, cam.py, cam.pz, &sx, &sy, &vw);
    EXPECT_NEAR(sx, 960.0, 1e-6);
    EXPECT_NEAR(sy, 540.0, 1e-6);
  }
}

TEST(LidarCamera, DollyZoomKeepsThePivotPlaneTheSameSize) {
  const float a = 16.0f / 9.0f;
  // The pivot is put off centre on purpose: a centred one would land on the centre with any
  // tangent and prove nothing.
  const sfx::Params p = with({{"cameraMove", 4}, {"moveTime", 8}, {"orbitX", 0.8}});
  // With an 8 s period the ramp is 0 at 0 s, about 0.15 at 1 s, 0.85 at 3 s and 1 at 4 s, so both
  // ends of the move are covered.
  for (double t : {0.0, 1.0, 3.0, 4.0}) {
    const sfx::ScanCamera cam = sfx::scanCamera(p, t, 1.0f, 1.0f, a);
    double sx, sy, w;
    sfx::projectPoint(cam, a, 1920, 1080, cam.px, cam.py, cam.pz, &sx, &sy, &w);
    // The tangent is pz * B / distance, so tangent times distance stays pz * B while the camera
    // backs away. The pivot therefore holds at column 0.8 * 1920 = 1536.
    EXPECT_NEAR(sx, 0.8 * 1920, 1e-3) << t;
  }
}

TEST(LidarCamera, RevealScalesAnglesAndMovesAndBlendsTheViewTangent) {
  // Two seconds is a quarter of the 8 s period, where the orbit's sine is 1 and the full 35 degree
  // swing shows.
  const sfx::Params p = with({{"cameraMove", 1}, {"moveTime", 8}, {"yaw", 20}, {"fov", 50}});
  const sfx::ScanCamera full = sfx::scanCamera(p, 2.0, 1.0f, 1.0f, 1.5f);
  const sfx::ScanCamera half = sfx::scanCamera(p, 2.0, 0.5f, 1.0f, 1.5f);
  // Base yaw halves; the orbit swing (35 g, g already times reveal) quarters.
  EXPECT_NEAR(half.yaw, 10.0 + 35.0 * 0.25, 1e-5);
  EXPECT_NEAR(full.yaw, 20.0 + 35.0, 1e-5);
  // fov 50: f = 90, above 80, so tan 40 degrees; half way back to tan 20.
  EXPECT_NEAR(full.viewTan, 0.8390996298178747, 1e-12);
  // (0.8391 - 0.3640) * 0.5 + 0.3640 is about 0.6015. The blend is between tangents, not between
  // angles.
  EXPECT_NEAR(half.viewTan, (0.8390996298178747 - kB) * 0.5 + kB, 1e-12);
  // At reveal 0 the angles, the offset and the depth scale are exactly 0, not merely small, and
  // the tangent is back at its base.
  const sfx::ScanCamera none = sfx::scanCamera(p, 2.0, 0.0f, 1.0f, 1.5f);
  EXPECT_EQ(none.yaw, 0.0);
  EXPECT_EQ(none.offset, 0.0);
  EXPECT_EQ(none.depthScale, 0.0f);
  EXPECT_NEAR(none.viewTan, kB, 1e-15);
}

TEST(LidarCamera, FieldOfViewAndPeriodLimits) {
  // The full angle is 40 + fov degrees: -30 leaves 10, so the half angle is 5.
  EXPECT_NEAR(sfx::scanCamera(with({{"fov", -30}, {"cameraMove", 0}}), 0, 1, 1, 1).viewTan,
              std::tan(5.0 * 3.14159265 / 180.0), 1e-12);
  // 40 - 39 leaves 1 degree, whose half would be 0.5. The half angle is held at 1 degree, which
  // keeps the tangent away from 0.
  EXPECT_NEAR(sfx::scanCamera(with({{"fov", -39}, {"cameraMove", 0}}), 0, 1, 1, 1).viewTan,
              std::tan(3.14159265 / 180.0), 1e-12);
  // A move time below 0.5 s runs on a 0.5 s period: at 0.125 s the orbit is at its widest.
  const sfx::ScanCamera c = sfx::scanCamera(with({{"cameraMove", 1}, {"moveTime", 0.1}}), 0.125, 1, 1, 1);
  EXPECT_NEAR(c.yaw, 35.0, 1e-5);
  // Dolly zoom with the camera pulled through the pivot: the divisor holds at 0.2.
  const sfx::ScanCamera d = sfx::scanCamera(with({{"cameraMove", 4}, {"distance", -0.6}, {"moveAmount", -2}}), 6.0, 1, 1, 1);
  // Confirms that the chosen values really bring the distance below 0.2; otherwise the next check
  // would not reach the limit.
  ASSERT_LT(d.offset + d.pz, 0.2);
  EXPECT_NEAR(d.viewTan, d.pz * kB / 0.2, 1e-9);
}

TEST(LidarCamera, DepthPulseSwellsTheDepthScale) {
  const sfx::Params p = with({{"breathe", 1.0}, {"depth", 2.0}});
  // The pulse has a period of 5 s and an amplitude of 0.35, so depth 2 swells to 2.7 here and
  // shrinks to 1.3 at 3.75 s.
  EXPECT_NEAR(sfx::scanCamera(p, 1.25, 1, 1, 1).depthScale, 2.0f * 1.35f, 1e-5f);  // sin peak at 5/4 s
  EXPECT_NEAR(sfx::scanCamera(p, 3.75, 1, 1, 1).depthScale, 2.0f * 0.65f, 1e-5f);
}

// ---------------------------------------------------------------------------------------------
// Plan

TEST(LidarPlan, GridSizesByStyle) {
  struct Case {
    std::vector<std::pair<const char*, double>> set;
    int W, H, gw, gh;
  };
  // Columns come first and are cut to a whole number; for most styles rows then follow the frame's
  // shape. Style 6 at quality 2 has 768 * 0.6 = 460.8, so 460 columns, and 460 * 1080 / 1920 =
  // 258.75, so 258 rows; scaling the 432 rows directly would give 259. Style 5 instead takes its
  // rows straight from "lines".
  const std::vector<Case> cases = {
      {{{"style", 9}, {"voxels", 400}}, 1920, 1080, 400, 225},
      {{{"style", 5}, {"lines", 500}}, 1920, 1080, 633, 500},
      {{{"style", 5}, {"lines", 500}, {"quality", 2}}, 1920, 1080, 380, 500},
      {{{"style", 6}}, 1920, 1080, 768, 432},
      {{{"style", 6}, {"quality", 2}}, 1920, 1080, 460, 258},
      {{{"style", 7}, {"meshDetail", 4}}, 1920, 1080, 240, 135},
      {{{"style", 8}, {"meshDetail", 4}}, 1920, 1080, 160, 90},
      {{{"style", 1}, {"density", 0.2}}, 1920, 1080, 384, 216},
      {{{"style", 1}, {"density", 0.2}, {"quality", 2}}, 1920, 1080, 230, 129},
      {{{"style", 1}, {"density", 0.5}}, 200, 1080, 960, 1400},  // tall: held to 1400 rows
      {{{"style", 1}, {"density", 0.0001}}, 1920, 1080, 8, 4},
      {{{"style", 9}, {"voxels", 1000}}, 1920, 1080, 400, 225},  // held to the range
  };
  for (const Case& c : cases) {
    const sfx::ScanPlan plan = sfx::scanPlan(with(std::initializer_list<std::pair<const char*, double>>{}), c.W, c.H,
                                             0, 24, 1.0f);
    (void)plan;
    sfx::Params p = defaults();
    for (const auto& kv : c.set) p.values[static_cast<size_t>(at(kv.first))] = kv.second;
    const sfx::ScanPlan q = sfx::scanPlan(p, c.W, c.H, 0, 24, 1.0f);
    // The first setting of each case is the style, so a failure prints the style number.
    EXPECT_EQ(q.splat.width, c.gw) << c.set.front().second;
    EXPECT_EQ(q.splat.height, c.gh) << c.set.front().second;
  }
}

TEST(LidarPlan, BlockFieldsFollowTheParameters) {
  const sfx::ScanPlan plan = sfx::scanPlan(preset(0), 1920, 1080, 48, 24, 1.0f);  // Range Finder, t = 2 s
  const sfx::SplatBlock& b = plan.splat;
  EXPECT_EQ(b.style, 0);
  EXPECT_TRUE(plan.zBuffered);
  EXPECT_EQ(b.pass, 0);
  EXPECT_EQ(b.stopCount, 2);
  // "Solid" draws in the last stop in use: stop 2 as the preset sets it.
  EXPECT_FLOAT_EQ(b.solidColour.x, 0.92f);
  EXPECT_FLOAT_EQ(b.solidColour.z, 0.9f);
  EXPECT_FLOAT_EQ(b.pointSize, 2.2f);
  // Frame 48 at 24 frames a second is 2 s, so a rate of 0.4 has advanced by 0.8.
  EXPECT_FLOAT_EQ(b.bandPhase, 0.4f * 2.0f);
  EXPECT_EQ(b.seed, 11);
  // The block carries the tangent to five decimals. FLOAT_EQ allows about 1.2e-7 here, less than
  // the 2.3e-7 between this value and kB, so the two constants are not interchangeable.
  EXPECT_FLOAT_EQ(b.baseTan, 0.36397f);
  EXPECT_EQ(plan.depthWidth, 644);
  EXPECT_EQ(plan.depthHeight, 364);
  EXPECT_FLOAT_EQ(plan.comp.finalMix, 1.0f);
  EXPECT_FLOAT_EQ(sfx::scanPlan(with({{"reveal", 0.2}}), 64, 36, 0, 24, 1).comp.finalMix, 0.6f);
  // Glow radius: the size times the scale, rounded, at least 1.
  EXPECT_EQ(plan.glowRadius, 10);
  EXPECT_EQ(sfx::scanPlan(with({{"glowSize", 10}}), 64, 36, 0, 24, 0.25f).glowRadius, 3);
  EXPECT_EQ(sfx::scanPlan(with({{"glowSize", 1}}), 64, 36, 0, 24, 0.2f).glowRadius, 1);
  EXPECT_EQ(sfx::scanPlan(with({{"glowSize", 1}}), 64, 36, 0, 24, 1.6f).glowRadius, 2);
  EXPECT_EQ(sfx::scanPlan(with({{"extrude", 0}}), 64, 36, 0, 24, 1).splat.extrude, 0);
  EXPECT_EQ(sfx::scanPlan(with({{"extrude", 1}}), 64, 36, 0, 24, 1).splat.extrude, 1);
  // Mesh and Chrome overlap their points by the mesh detail.
  EXPECT_FLOAT_EQ(sfx::scanPlan(with({{"style", 7}, {"meshDetail", 3}}), 1920, 1080, 0, 24, 0.5f).splat.pointSize, 3.0f);
  // Quality 2 has 0.6 times the columns, so the points lie further apart and grow by the same
  // factor: 6 / 0.6 = 10.
  EXPECT_FLOAT_EQ(sfx::scanPlan(with({{"style", 10}, {"meshDetail", 3}, {"quality", 2}}), 1920, 1080, 0, 24, 1.0f)
                      .splat.pointSize,
                  6.0f / 0.6f);
}

TEST(LidarPlan, RowsWithHiddenLinesGetASurfacePassHeldToTheGridCap) {
  // The row style draws twice: the hidden block lays down a surface in pass 0, then the rows are
  // drawn in pass 2 with hideBehind set. The surface block must not have hideBehind itself.
  sfx::ScanPlan plan = sfx::scanPlan(with({{"style", 5}}), 1920, 1080, 0, 24, 1.0f);
  EXPECT_TRUE(plan.hidePass);
  EXPECT_EQ(plan.splat.hideBehind, 1);
  EXPECT_EQ(plan.splat.pass, 2);
  EXPECT_EQ(plan.hidden.width, 480);
  EXPECT_EQ(plan.hidden.height, 270);
  EXPECT_EQ(plan.hidden.style, 7);
  EXPECT_EQ(plan.hidden.pass, 0);
  EXPECT_EQ(plan.hidden.hideBehind, 0);
  // This frame is 10.8 times as tall as it is wide, so a grid of 130 columns would already want
  // 1404 rows. The surface grid obeys the same limit of 1400 as the visible one.
  plan = sfx::scanPlan(with({{"style", 5}}), 100, 1080, 0, 24, 1.0f);
  EXPECT_EQ(plan.hidden.height, 1400);
  plan = sfx::scanPlan(with({{"style", 5}, {"hideHidden", 0}}), 1920, 1080, 0, 24, 1.0f);
  EXPECT_FALSE(plan.hidePass);
  EXPECT_EQ(plan.splat.hideBehind, 0);
}

TEST(LidarPlan, GroundGridDropsSegmentsBehindTheCamera) {
  sfx::ScanPlan plan = sfx::scanPlan(with({{"floorGrid", 1}, {"cameraMove", 0}}), 1920, 1080, 0, 24, 1.0f);
  // 17 lines running away from the camera come first, then 11 cross lines from near to far.
  EXPECT_EQ(sfx::groundGrid(plan, 1920, 1080).size(), 28u);
  // Camera pulled forward past the near edge of the grid: the lines running away start behind
  // it and are dropped whole; the far cross lines stay.
  plan = sfx::scanPlan(with({{"floorGrid", 1}, {"cameraMove", 0}, {"distance", -1.4}}), 1920, 1080, 0, 24, 1.0f);
  // Set on the finished plan, since groundGrid reads the camera from there. The near edge lies at
  // depth 0.6, so an offset of -0.6 puts it at view distance 0, where a projection would divide by
  // zero.
  plan.camera.offset = -0.6;
  const std::vector<sfx::ScanSegment> segs = sfx::groundGrid(plan, 1920, 1080);
  EXPECT_LT(segs.size(), 28u);
  EXPECT_GT(segs.size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Whole renders

// Forwards to the CPU backend and records launches by kernel name.
class CountingBackend final : public sfx::Backend {
 public:
  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override { return cpu()->alloc(bytes); }
  void release(void* p, size_t bytes) override { cpu()->release(p, bytes); }
  void upload(void* dst, const void* src, size_t bytes) override { cpu()->upload(dst, src, bytes); }
  void download(void* dst, const void* src, size_t bytes) override { cpu()->download(dst, src, bytes); }
  // The name is recorded before the call is passed on, so the order is that in which the render
  // issued its launches. Line blocks are copied out of the untyped bytes, because the caller's
  // block need not outlive the call.
  void launch(const char* kernel, const void* params, size_t paramBytes, int width, int height) override {
    order.push_back(kernel);
    if (std::string(kernel) == "k_tline") {
      sfx::TlineBlock t;
      std::memcpy(&t, params, sizeof t);
      lines.push_back(t);
    }
    cpu()->launch(kernel, params, paramBytes, width, height);
  }
  // Recorded but not passed on. The rig reads the output straight after the render, so it counts
  // on CPU launches being finished when launch returns.
  void sync() override { order.push_back("sync"); }
  std::string lastError() const override { return {}; }
  size_t count(const std::string& k) const { return static_cast<size_t>(std::count(order.begin(), order.end(), k)); }
  std::vector<std::string> order;
  std::vector<sfx::TlineBlock> lines;

 private:
  // The CPU backend is shared, not owned, so nothing is freed here.
  static sfx::Backend* cpu() { return sfx::cpuBackend(); }
};

F4 picture(int x, int y, int w, int h) {
  const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
  const float dx = u - 0.5f, dy = v - 0.5f;
  // A radius of 0.2 in both u and v, so the disc is an ellipse in a wide frame: at 128 x 72 it
  // reaches 25.6 pixels sideways and 14.4 up and down. It is brighter than its surroundings, which
  // gives brightness depth a clear near object.
  const bool disc = dx * dx + dy * dy < 0.04f;
  return f4(disc ? 0.95f : 0.2f + 0.5f * u, disc ? 0.9f : 0.3f * v, 0.5f, 1.0f);
}

// A context with one source frame and an output buffer, for whole renders. The context points at
// the rig's own backend and the fetch function holds this, so a Rig must not be copied or moved.
struct Rig {
  CountingBackend backend;
  sfx::Ctx ctx;
  std::vector<uint32_t> words;
  bool noFrame = false;
  std::shared_ptr<sfx::DBuf> frame;

  Rig(int w, int h) {
    ctx.backend = &backend;
    ctx.pool = &sfx::poolFor(*sfx::cpuBackend());
    ctx.width = w;
    ctx.height = h;
    // Sizes are relative to 1080 rows: a frame of 54 rows has scale 0.05.
    ctx.scale = h / 1080.0f;
    ctx.fps = 24.0;
    // Counted in frames: 12 at 24 frames a second is 0.5 s.
    ctx.time = 12.0;
    words.resize(static_cast<size_t>(w) * h);
    // The picture is packed to pixel words first, and source() unpacks those same words. Expected
    // colours thus carry the same rounding as the frame the render reads.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) words[static_cast<size_t>(y) * w + x] = sfx::packPixel(picture(x, y, w, h));
    frame = sfx::acquireBuffer(*ctx.pool, words.size() * 4);
    std::memcpy(frame->ptr, words.data(), words.size() * 4);
    // Just the current time has a frame; a request for another time, or with noFrame set, gets
    // null as if the frame were missing.
    ctx.fetch = [this](double t) { return noFrame || t != ctx.time ? nullptr : frame; };
    ctx.output = sfx::acquireBuffer(*ctx.pool, words.size() * sizeof(F4));
  }
  std::vector<F4> render(const sfx::Params& p) {
    ctx.frames.clear();
    backend.order.clear();
    backend.lines.clear();
    // The output starts as a colour with alpha 0.5. A pixel the render leaves unwritten then fails
    // both the checks for alpha 1 and those for transparent black.
    std::vector<F4> fill(words.size(), f4(0.25f, 0.5f, 0.75f, 0.5f));
    std::memcpy(ctx.output->ptr, fill.data(), fill.size() * sizeof(F4));
    sfx::renderScan(ctx, p);
    std::vector<F4> out(words.size());
    std::memcpy(out.data(), ctx.output->ptr, out.size() * sizeof(F4));
    return out;
  }
  F4 source(size_t i) const { return sfx::unpackPixel(words[i]); }
};

TEST(LidarRender, RevealZeroGivesBackTheSourceForEveryStyle) {
  Rig rig(96, 54);
  for (int style = 0; style < 13; ++style) {
    for (int bg : {0, 2}) {
      const std::vector<F4> out =
          rig.render(with({{"style", style}, {"reveal", 0}, {"depthFrom", 1}, {"background", bg}, {"floorGrid", 0.5}}));
      for (size_t i = 0; i < out.size(); ++i) {
        const F4 s = rig.source(i);
        // Compared without a tolerance: at reveal 0 the source must come through bit for bit in
        // value, whatever the style, background or ground grid.
        ASSERT_EQ(out[i].x, s.x) << style << " " << i;
        ASSERT_EQ(out[i].y, s.y);
        ASSERT_EQ(out[i].z, s.z);
        ASSERT_EQ(out[i].w, 1.0f);
      }
    }
  }
}

TEST(LidarRender, TheViewDepthOutputIsTheDepthMap) {
  Rig rig(128, 72);
  const sfx::Params p = with({{"showDepth", 1}, {"depthFrom", 1}, {"quality", 2}});
  const std::vector<F4> out = rig.render(p);
  EXPECT_EQ(rig.backend.count("k_ssplat"), 0u);
  EXPECT_EQ(rig.backend.count("k_blur"), 0u);
  EXPECT_EQ(rig.backend.count("k_tline"), 0u);
  // The map itself, from depth estimation, scaled up bilinearly.
  std::string err;
  const std::vector<float> map = sfx::acquireDepth(rig.ctx, p, rig.frame, 448, 252, &err);
  ASSERT_EQ(map.size(), 448u * 252u);
  for (int y = 0; y < 72; y += 5)
    for (int x = 0; x < 128; x += 3) {
      // Sampled at pixel centres, hence the added 0.5. Steps of 5 rows and 3 columns keep the
      // check quick while still spreading over the frame.
      const float d = sfx::bilinearFloat(map.data(), 448, 252, (x + 0.5f) / 128, (y + 0.5f) / 72);
      const F4 o = out[static_cast<size_t>(y) * 128 + x];
      ASSERT_NEAR(o.x, d, 1.0f / 65535.0f);  // the second map comes from the cache, in 16 bits
      ASSERT_EQ(o.x, o.y);
      ASSERT_EQ(o.y, o.z);
      ASSERT_EQ(o.w, 1.0f);
    }
  // Bright means near with brightness depth: the bright disc in the middle is nearer than the
  // dark top-left corner.
  EXPECT_GT(out[36 * 128 + 64].x, out[2 * 128 + 2].x + 0.3f);
}

TEST(LidarRender, BrightnessDepthEitherWayRendersAndDiffers) {
  Rig rig(160, 90);
  const std::vector<F4> bright = rig.render(with({{"depthFrom", 1}, {"cameraMove", 1}}));
  const std::vector<F4> dark = rig.render(with({{"depthFrom", 2}, {"cameraMove", 1}}));
  float diff = 0;
  for (size_t i = 0; i < bright.size(); ++i) {
    ASSERT_TRUE(std::isfinite(bright[i].x) && std::isfinite(dark[i].x));
    diff += std::fabs(bright[i].x - dark[i].x);
  }
  // The mean change in red over the frame must pass 0.01, so a few differing pixels are not
  // enough.
  EXPECT_GT(diff / bright.size(), 0.01f);
}

TEST(LidarRender, LaunchesFollowTheStyleRoad) {
  Rig rig(96, 54);
  rig.render(with({{"style", 1}, {"depthFrom", 1}, {"glow", 0}}));
  EXPECT_EQ(rig.backend.order, (std::vector<std::string>{"k_sdown", "k_sclear", "k_ssplat", "k_scomp", "sync"}));
  rig.render(with({{"style", 2}, {"depthFrom", 1}, {"glow", 0.5}}));
  // Style 2 launches its splats twice. Glow adds one source step and two blurs, and these come
  // before the composite that uses them.
  EXPECT_EQ(rig.backend.order, (std::vector<std::string>{"k_sdown", "k_sclear", "k_ssplat", "k_ssplat", "k_sglowsrc",
                                                         "k_blur", "k_blur", "k_scomp", "sync"}));
  rig.render(with({{"style", 5}, {"depthFrom", 1}, {"glow", 0}, {"floorGrid", 0.5}, {"cameraMove", 0}}));
  // One launch is the surface that hides lines, the other the rows themselves.
  EXPECT_EQ(rig.backend.count("k_ssplat"), 2u);
  // Lines of the grid that leave the frame are not launched.
  EXPECT_GT(rig.backend.count("k_tline"), 10u);
  EXPECT_LE(rig.backend.count("k_tline"), 28u);
}

TEST(LidarRender, TheGroundGridLiesOnItsPlaneInSolidLinesBoxedAroundEachSegment) {
  Rig rig(192, 108);
  const sfx::Params p = with({{"style", 1}, {"depthFrom", 1}, {"glow", 0}, {"cameraMove", 0}, {"floorGrid", 0.5},
                              {"colour", 0}, {"mapStops", 2}, {"map2r", 1}, {"map2g", 0.5}, {"map2b", 0.25}});
  rig.render(p);
  // Built from the same parameters, time, rate and scale as the render, so its segments are the
  // ones the render worked from.
  const sfx::ScanPlan plan = sfx::scanPlan(p, 192, 108, rig.ctx.time, 24, rig.ctx.scale);
  const std::vector<sfx::ScanSegment> segs = sfx::groundGrid(plan, 192, 108);
  ASSERT_EQ(segs.size(), 28u);  // all in front of the camera
  // Segments whose box misses the frame are not launched.
  ASSERT_GT(rig.backend.lines.size(), 10u);
  ASSERT_LE(rig.backend.lines.size(), segs.size());
  for (const sfx::TlineBlock& t : rig.backend.lines) {
    EXPECT_EQ(t.dashOn, 0.0f);
    EXPECT_EQ(t.dashOff, 0.0f);
    EXPECT_EQ(t.dashPhase, 0.0f);
    EXPECT_EQ(t.intensity, 1.0f);
    // Stop 2 is (1, 0.5, 0.25), the last stop in use; at grid strength 0.5 the lines carry 0.3 of
    // it.
    EXPECT_FLOAT_EQ(t.red, 0.3f);
    EXPECT_FLOAT_EQ(t.green, 0.15f);
    EXPECT_FLOAT_EQ(t.blue, 0.075f);
    // The box reaches 3 pixels past both ends, is widened to whole pixels and then cut to the
    // frame: ends at 10.4 and 20.2 give columns 7 up to, but not including, 24.
    EXPECT_EQ(t.boxX, std::max(0, static_cast<int>(std::floor(std::min(t.ax, t.bx) - 3.0f))));
    EXPECT_EQ(t.boxX + t.width, std::min(192, static_cast<int>(std::ceil(std::max(t.ax, t.bx) + 3.0f))));
    EXPECT_EQ(t.boxY + t.height, std::min(108, static_cast<int>(std::ceil(std::max(t.ay, t.by) + 3.0f))));
  }
  // Camera at rest but for its distance d: a point of the plane y = 1.02 B (1 + 0.6 k) at depth
  // z lands on row (y / (B (z + d)) / 2 + 1/2) H; the nearest cross line is at z = 0.6.
  const double k = plan.camera.depthScale, d = plan.camera.offset, T = plan.camera.viewTan;
  const double y = 1.02 * 0.36397 * (1.0 + 0.6 * k);
  // The 17 lines running away take indices 0 to 16, so 17 is the nearest cross line and 27 the
  // farthest.
  const sfx::ScanSegment& nearLine = segs[17];
  EXPECT_NEAR(nearLine.ay, (y / (T * (0.6 + d)) * 0.5 + 0.5) * 108, 1e-6);
  EXPECT_NEAR(nearLine.by, nearLine.ay, 1e-9);
  EXPECT_NEAR(nearLine.ax, (-2.2 * plan.aspect / (plan.aspect * T * (0.6 + d)) * 0.5 + 0.5) * 192, 1e-4);
  // The farthest cross line lies at zFar = 1 + 1.2 k, the ones between evenly spaced.
  const double zFar = 1.0 + 1.2 * k;
  EXPECT_NEAR(segs[27].ay, (y / (T * (zFar + d)) * 0.5 + 0.5) * 108, 1e-6);
  // Ten equal steps in depth separate the 11 cross lines, so index 20 is three steps past the
  // nearest. The steps are even in depth, not in screen rows.
  const double z3 = 0.6 + 3 * (zFar - 0.6) / 10;
  EXPECT_NEAR(segs[20].ay, (y / (T * (z3 + d)) * 0.5 + 0.5) * 108, 1e-6);
}

TEST(LidarRender, HiddenLinesHideTheBackRows) {
  // Rows seen from above with a near disc: with hidden lines on, fewer row segments survive.
  Rig rig(192, 108);
  const sfx::Params base = with({{"style", 5}, {"depthFrom", 1}, {"glow", 0}, {"cameraMove", 0}, {"pitch", 40},
                                 {"lines", 60}, {"background", 2}, {"depth", 3}});
  // Total of red, green and blue over the frame, used as a measure of how much of the rows is
  // visible.
  auto light = [](const std::vector<F4>& img) {
    double s = 0;
    for (const F4& p : img) s += p.x + p.y + p.z;
    return s;
  };
  const double hidden = light(rig.render(base));
  // Built on base, so hideHidden is the one setting that differs between the two renders.
  const double shown = light(rig.render(with({{"hideHidden", 0}}, base)));
  EXPECT_LT(hidden, shown);
}

TEST(LidarRender, NoSourceFrameGivesTransparentBlackAndLaunchesNothing) {
  Rig rig(64, 36);
  rig.noFrame = true;
  const std::vector<F4> out = rig.render(defaults());
  for (const F4& p : out) ASSERT_TRUE(p.x == 0 && p.y == 0 && p.z == 0 && p.w == 0);
  // Clearing the output goes through no kernel, yet the render still ends with its sync.
  EXPECT_EQ(rig.backend.order, (std::vector<std::string>{"sync"}));
}

TEST(LidarRender, EveryPresetRendersFiniteOpaquePixels) {
  Rig rig(160, 90);
  for (size_t i = 0; i < look().presets.size(); ++i) {
    sfx::Params p = preset(i);
    // Brightness depth is forced for every preset, so the result depends on the rig's picture
    // alone and not on the depth source a preset picks.
    p.values[static_cast<size_t>(at("depthFrom"))] = 1;
    const std::vector<F4> out = rig.render(p);
    bool varied = false;
    for (const F4& c : out) {
      ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z)) << look().presets[i].name;
      ASSERT_EQ(c.w, 1.0f);
      // A single pixel that differs from the first is enough; a frame of one flat colour fails.
      varied = varied || std::memcmp(&c, &out[0], sizeof c) != 0;
    }
    EXPECT_TRUE(varied) << look().presets[i].name;
  }
}

TEST(LidarRender, TinySizesAndWildValuesStaySafe) {
  // At 1 and 2 rows the scale is about 0.001 and 0.002, so scaled sizes round to 0 unless held at
  // a minimum: a glow size of 40 becomes 0.07 at 2 rows. The 3 x 200 frame covers the narrow case.
  for (const auto& wh : {std::pair{1, 1}, std::pair{3, 200}, std::pair{200, 2}}) {
    Rig rig(wh.first, wh.second);
    for (int style = 0; style < 13; ++style) {
      sfx::Params p = with({{"style", style}, {"depthFrom", 1}, {"floorGrid", 1}, {"glowSize", 40}});
      const std::vector<F4> out = rig.render(p);
      for (const F4& c : out) ASSERT_TRUE(std::isfinite(c.x) && c.w == 1.0f) << style;
    }
  }
  Rig rig(64, 36);
  sfx::Params p = defaults();
  // NaN compares false with every number, so it can slip through an ordinary range check. The
  // output must still be finite and opaque.
  for (double& v : p.values) v = std::nan("");
  for (const F4& c : rig.render(p)) ASSERT_TRUE(std::isfinite(c.x) && c.w == 1.0f);
  // 1e300 is finite as a double but far beyond the range of a float, about 3.4e38. Here the check
  // covers alpha, not the colours.
  for (double& v : p.values) v = 1e300;
  for (const F4& c : rig.render(p)) ASSERT_EQ(c.w, 1.0f);
}

}  // namespace
