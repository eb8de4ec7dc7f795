// LIDAR point sampling and drawing with every term switched on: the shape shading and the chrome
// colour on slopes that run down the picture as well as across it, the brightness lift and the
// signal wobble, the four scatter forces, the gradient map by every measure, size spread, both
// kinds of scan bands, and the neighbour lines and crosses of the styles that draw them. The
// camera is at rest, so a point's screen position follows from its world position alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/backend.h"
#include "engine/pixel.h"
#include "looks/lidar/lidar_kernels.h"
#include "lidar_test_rig.h"

namespace {

using sfx::F4;
using sfx::f4;

constexpr double kB = lidarrig::kRestTan;  // the base and view tangent of the block

// The shared scene with a grey solid colour (the gradient stops stay clear).
struct Scene : lidarrig::SceneBase {
  Scene(int w, int h, int dw, int dh) : SceneBase(w, h, dw, dh) {
    b.solidColour = f4(0.4f, 0.5f, 0.6f, 1.0f);
  }
  void fillSource(F4 c) { std::fill(source.begin(), source.end(), sfx::packPixel(c)); }
  void fillDepth(float d) { std::fill(depth.begin(), depth.end(), d); }
  // Depth that rises by gx per unit of u and gy per unit of v (in the map's interior).
  void slope(double gx, double gy) {
    for (int y = 0; y < dH; ++y)
      for (int x = 0; x < dW; ++x)
        depth[static_cast<size_t>(y) * dW + x] =
            static_cast<float>(0.2 + gx * (x + 0.5) / dW + gy * (y + 0.5) / dH);
  }
  sfx::SplatPoint sample(float u, float v) const {
    sfx::SplatPoint p;
    sfx::splatSample(p, b, u, v, 0.0f, 0);
    return p;
  }
  void splatGrid(int gw, int gh) {
    b.width = gw;
    b.height = gh;
    sfx::cpuBackend()->launch("k_ssplat", &b, sizeof b, gw, gh);
  }
  float cover(int x, int y) const { return splat[static_cast<size_t>(y) * W + x].w; }
};

// Whole 10-bit steps survive packing exactly.
float step10(int v) { return static_cast<float>(v) / 1023.0f; }
double luma(F4 c) { return 0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z; }
double smooth(double x) { return x * x * (3.0 - 2.0 * x); }

// Where a world point lands through the camera at rest (w = z).
void project(const Scene& s, double x, double y, double z, double* sx, double* sy) {
  const double a = static_cast<double>(s.b.aspect);
  *sx = (x / (a * kB * z) * 0.5 + 0.5) * s.W;
  *sy = (y / (kB * z) * 0.5 + 0.5) * s.H;
}

// ---------------------------------------------------------------------------------------------
// Shape shading

struct ShadeCase {
  double gx, gy;  // slope of the depth map per unit of u and v
  float angle, shading, rolloff, rim;
};

TEST(LidarShading, LightRimAndSoftnessOnSlopesInEveryDirection) {
  // The map is twice as wide as it is high: the gradient step is 1.5 / depth width both ways.
  const ShadeCase cases[] = {
      {0.0, 0.6, 90.0f, 1.0f, 0.0f, 0.0f},    // a slope down the picture, lit from below
      {0.0, 0.6, -90.0f, 1.0f, 0.0f, 0.0f},   // the same slope lit from above: in shadow
      {0.0, 0.6, 90.0f, 0.5f, 0.6f, 0.0f},    // half shading, softer highlight
      {0.0, 0.6, 60.0f, 0.8f, 1.5f, 0.7f},    // every term at once
      {0.4, -0.3, -135.0f, 0.6f, 0.6f, 0.3f}, // the defaults on a diagonal slope
      {0.4, 0.3, 30.0f, 0.0f, 0.6f, 0.9f},    // rim light alone
  };
  for (const ShadeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.gx << "," << c.gy << " angle " << c.angle << " S " << c.shading
                                    << " soft " << c.rolloff << " rim " << c.rim);
    Scene s(64, 64, 32, 16);
    s.slope(c.gx, c.gy);
    s.b.lightAngle = c.angle;
    s.b.shapeShading = c.shading;
    s.b.rolloff = c.rolloff;
    s.b.rim = c.rim;
    const double e = 1.5 / 32.0, k = 1.5;
    const double Gx = 2.0 * e * c.gx * 12.0 * k, Gy = 2.0 * e * c.gy * 12.0 * k;
    const double n = 1.0 / std::sqrt(Gx * Gx + Gy * Gy + 1.0);
    const double th = c.angle * 0.0174533;
    const double lam = std::pow(std::max(Gx * n * 0.7 * std::cos(th) + Gy * n * 0.7 * std::sin(th) + 0.7 * n, 0.0),
                                c.rolloff + 1.0);
    const double shade = (0.9 * lam + 0.35 - 1.0) * c.shading + 1.0;
    const double rimAdd = c.rim * (1.0 - n) * (1.0 - n) * 2.0;
    const sfx::SplatPoint p = s.sample(0.5f, 0.5f);
    ASSERT_TRUE(p.valid);
    EXPECT_NEAR(p.r, 0.4 * shade + rimAdd, 2e-4);
    EXPECT_NEAR(p.g, 0.5 * shade + rimAdd, 2e-4);
    EXPECT_NEAR(p.b, 0.6 * shade + rimAdd, 2e-4);
    EXPECT_EQ(p.a, 1.0f);
  }
}

TEST(LidarShading, ChromeFollowsSlopesDownThePictureToo) {
  for (const auto& [gx, gy] : {std::pair{0.0, 0.5}, std::pair{0.0, -0.5}, std::pair{0.3, 0.4}}) {
    SCOPED_TRACE(testing::Message() << gx << "," << gy);
    Scene s(64, 64, 32, 16);
    s.slope(gx, gy);
    s.b.time = 1.3f;
    const double e = 1.5 / 32.0, k = 1.5;
    const double Gx = 2.0 * e * gx * 14.0 * k, Gy = 2.0 * e * gy * 14.0 * k;
    const double q = std::sqrt(Gx * Gx + 1.0 + Gy * Gy);
    const double wave = std::sin(1.3 * 0.5 + Gx / q * 6.0);
    const double facing = 1.0 - std::fabs(Gy / q * 0.5 + Gx / q * 0.7 + 0.2);
    const double spec = 1.6 * std::pow(std::max(facing, 0.0), 18.0);
    const double env = (Gy / q * -0.8 + wave * 0.4) * 0.5 + 0.5;
    const double L = 0.2126 * 0.3 + 0.7152 * 0.6 + 0.0722 * 0.9;
    const F4 c = sfx::scanChrome(s.b, 0.5f, 0.5f, 0.3f, 0.6f, 0.9f);
    EXPECT_NEAR(c.x, 0.9 * env + spec + 0.15 * L, 2e-4);
    EXPECT_NEAR(c.y, 0.92 * env + spec + 0.15 * L, 2e-4);
    EXPECT_NEAR(c.z, env + spec + 0.18 * L, 2e-4);
  }
}

// ---------------------------------------------------------------------------------------------
// Lift and wobble

TEST(LidarSample, BrightPartsRiseByTheLiftWhateverTheirDepth) {
  struct Case {
    float lift;
    F4 colour;
    float depth;
  } cases[] = {
      {0.0f, f4(1, 1, 1, 1), 0.5f},
      {1.0f, f4(1, 1, 1, 1), 0.5f},
      {2.0f, f4(1, 1, 1, 1), 0.0f},
      {1.0f, f4(0, 1, 0, 1), 1.0f},
      {1.5f, f4(step10(300), step10(700), step10(100), 1), 0.3f},
      {1.0f, f4(0, 0, 0, 1), 0.5f},  // black does not rise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lift " << c.lift << " luma " << luma(c.colour) << " depth " << c.depth);
    Scene s(80, 90, 8, 8);
    s.fillSource(c.colour);
    s.fillDepth(c.depth);
    s.b.lift = c.lift;
    const sfx::SplatPoint p = s.sample(0.3f, 0.6f);
    ASSERT_TRUE(p.valid);
    // y - lift L 0.08 z over a view depth of z: the rise in pixels does not depend on depth.
    EXPECT_NEAR(p.x, 0.3 * 80, 2e-3);
    EXPECT_NEAR(p.y, 0.6 * 90 - c.lift * luma(c.colour) * 0.08 / kB * 0.5 * 90, 2e-3);
  }
}

TEST(LidarSample, WobbleRipplesRowsAlongThePictureAndInTime) {
  struct Case {
    float wobble, time, u;
  } cases[] = {{2.0f, 0.5f, 0.3f}, {2.0f, 0.5f, 0.7f}, {2.0f, 1.9f, 0.3f}, {0.7f, 0.2f, 0.55f}, {0.0f, 0.5f, 0.3f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wobble " << c.wobble << " time " << c.time << " u " << c.u);
    Scene s(80, 90, 8, 8);
    s.fillDepth(0.2f);
    s.b.wobble = c.wobble;
    s.b.time = c.time;
    const sfx::SplatPoint p = s.sample(c.u, 0.4f);
    ASSERT_TRUE(p.valid);
    const double ripple = c.wobble * 0.01 * std::sin(3.0 * c.time + 40.0 * c.u);
    EXPECT_NEAR(p.y, 0.4 * 90 + ripple / kB * 0.5 * 90, 2e-3);
    EXPECT_NEAR(p.x, c.u * 80, 2e-3);
  }
}

// ---------------------------------------------------------------------------------------------
// Scatter

struct World {
  double x, y, z;
};

// The picture point at (u, v) at depth z pushed by the scatter force.
World scattered(const Scene& s, float u, float v, int mode, double b) {
  const double z0 = 0.6 * 1.5 * (1.0 - 0.5) + 1.0;
  World p{(u - 0.5) * 2.0 * kB * s.b.aspect * z0, (v - 0.5) * 2.0 * kB * z0, z0};
  const uint32_t hu = static_cast<uint32_t>(4096.0f * u), hv = static_cast<uint32_t>(4096.0f * v);
  const uint32_t seed = static_cast<uint32_t>(s.b.seed);
  const double W = 0.8 * sfx::hash3(hu, hv, seed);
  const double E = std::pow(std::max(1.25 * b - W, 0.0), 2.0);
  const double Hd = (sfx::hash3(hu, hv, seed + 9) - 0.5) * 1.2;
  switch (mode) {
    case 0:
      p.y -= (0.4 * Hd + 0.35) * E;
      p.x += (0.6 * Hd + 1.2) * E;
      p.z += 0.3 * E * Hd;
      break;
    case 1: {
      const double th = 2.5 * E, grow = 0.4 * E + 1.0;
      p.z += 0.2 * E / (std::sqrt(p.y * p.y + p.x * p.x) + 0.05);
      const World q = p;
      p.y = (q.y * std::cos(th) + q.x * std::sin(th)) * grow;
      p.x = (q.x * std::cos(th) - q.y * std::sin(th)) * grow;
      break;
    }
    case 2:
      p.y += 1.6 * E;
      p.x += 0.3 * E * Hd;
      break;
    default: {
      const double E2 = std::pow(std::max(1.25 * (1.0 - b) - W, 0.0), 2.0);
      p.y -= (Hd + 0.8) * E2;
      p.x += 2.0 * Hd * E2;
      p.z += 1.5 * E2;
    }
  }
  return p;
}

TEST(LidarSample, EachScatterForceMovesPointsItsOwnWay) {
  struct Case {
    int mode;
    float scatter;
  } cases[] = {{0, 0.3f}, {0, 0.7f}, {1, 0.4f}, {1, 0.7f}, {2, 0.5f}, {3, 0.3f}, {3, 0.6f}, {5, 0.3f}};
  const std::pair<float, float> points[] = {{0.2f, 0.3f}, {0.61f, 0.47f}, {0.83f, 0.76f}};
  for (const Case& c : cases)
    for (const auto& [u, v] : points) {
      SCOPED_TRACE(testing::Message() << "force " << c.mode << " scatter " << c.scatter << " at " << u << "," << v);
      Scene s(96, 64, 8, 8);
      s.b.scatter = c.scatter;
      s.b.scatterMode = c.mode;
      s.b.seed = 23;
      const World w = scattered(s, u, v, c.mode, c.scatter);
      const sfx::SplatPoint p = s.sample(u, v);
      ASSERT_TRUE(p.valid);
      double sx, sy;
      project(s, w.x, w.y, w.z, &sx, &sy);
      EXPECT_NEAR(p.w, w.z, 1e-4);
      EXPECT_NEAR(p.x, sx, 2e-2);
      EXPECT_NEAR(p.y, sy, 2e-2);
    }
}

TEST(LidarSample, AssembledPointsSitInPlaceAtFullScatterAndGravityPullsDown) {
  Scene s(96, 64, 8, 8);
  s.b.scatterMode = 3;
  s.b.scatter = 1.0f;
  for (float u : {0.15f, 0.5f, 0.9f}) {
    const sfx::SplatPoint p = s.sample(u, 0.4f);
    EXPECT_NEAR(p.x, u * 96, 2e-3) << u;
    EXPECT_NEAR(p.y, 0.4 * 64, 2e-3) << u;
  }
  // Gravity: every point falls, further the more scatter there is.
  s.b.scatterMode = 2;
  for (float u : {0.15f, 0.5f, 0.9f}) {
    s.b.scatter = 0.7f;
    const float lower = s.sample(u, 0.4f).y;
    s.b.scatter = 0.9f;
    const float lowest = s.sample(u, 0.4f).y;
    EXPECT_GT(lower, 0.4f * 64) << u;
    EXPECT_GT(lowest, lower) << u;
  }
}

// ---------------------------------------------------------------------------------------------
// Colour

TEST(LidarSample, GradientMapByLumaDistanceAndHeat) {
  struct Case {
    int mapBy, stops;
    F4 colour;
    float depth, curve;
    double m;  // the position along the map
  } cases[] = {
      {0, 4, f4(step10(512), step10(512), step10(512), 1), 0.9f, 1.0f, 512.0 / 1023.0},
      {0, 3, f4(0, 1, 0, 1), 0.1f, 1.0f, 0.7152},
      {1, 4, f4(1, 1, 1, 1), 0.6f, 2.0f, 0.36},  // distance reads the curved depth
      {1, 5, f4(0, 0, 0, 1), 0.3f, 0.5f, std::sqrt(0.3)},
      {2, 4, f4(0, 1, 0, 1), 0.5f, 1.0f, 0.6 * 0.5 + 0.6 * 0.7152 - 0.1},
      {2, 3, f4(0, 0, 1, 1), 0.4f, 2.0f, 0.6 * 0.16 + 0.6 * 0.0722 - 0.1},
      {2, 4, f4(0, 0, 0, 1), 0.0f, 1.0f, 0.0},     // held at 0
      {2, 4, f4(1, 1, 1, 1), 1.0f, 1.0f, 1.0},     // held at 1: the last stop in use
      {7, 4, f4(0, 1, 0, 1), 0.5f, 1.0f, 0.6 * 0.5 + 0.6 * 0.7152 - 0.1},  // any other: heat
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "by " << c.mapBy << " stops " << c.stops << " depth " << c.depth << " curve "
                                    << c.curve);
    Scene s(32, 32, 8, 8);
    s.b.colourMode = 2;
    s.b.mapBy = c.mapBy;
    s.b.stopCount = c.stops;
    for (int k = 0; k < 5; ++k) s.b.stops[k] = f4(0.1f * (k + 1), 0.9f - 0.15f * k, 0.05f + 0.2f * k, 1.0f);
    s.b.depthCurve = c.curve;
    s.fillSource(c.colour);
    s.fillDepth(c.depth);
    const double G = (c.stops - 1) * c.m;
    const int i = std::clamp(static_cast<int>(std::floor(G)), 0, c.stops - 2);
    const double f = G - i;
    const F4 lo = s.b.stops[i], hi = s.b.stops[i + 1];
    const sfx::SplatPoint p = s.sample(0.5f, 0.5f);
    EXPECT_NEAR(p.r, lo.x + f * (hi.x - lo.x), 1e-4);
    EXPECT_NEAR(p.g, lo.y + f * (hi.y - lo.y), 1e-4);
    EXPECT_NEAR(p.b, lo.z + f * (hi.z - lo.z), 1e-4);
  }
}

TEST(LidarSample, SourceColourMovesTowardsOrAwayFromItsLumaBySaturation) {
  Scene s(32, 32, 8, 8);
  const F4 c = f4(step10(800), step10(300), step10(100), 1);
  s.fillSource(c);
  s.b.colourMode = 1;
  const double L = luma(c);
  for (float sat : {0.0f, 0.5f, 1.0f, 1.8f}) {
    s.b.saturation = sat;
    const sfx::SplatPoint p = s.sample(0.5f, 0.5f);
    EXPECT_NEAR(p.r, (c.x - L) * sat + L, 1e-5) << sat;
    EXPECT_NEAR(p.g, (c.y - L) * sat + L, 1e-5) << sat;
    EXPECT_NEAR(p.b, (c.z - L) * sat + L, 1e-5) << sat;
  }
}

// ---------------------------------------------------------------------------------------------
// Size and scan bands

TEST(LidarSample, SizeSpreadVariesEachPointByItsOwnHash) {
  Scene s(64, 64, 8, 8);
  s.fillDepth(0.25f);  // w = 1 + 0.9 x 0.75
  s.b.sizeSpread = 1.0f;
  s.b.sizeByDepth = 0.5f;
  s.b.pointSize = 4.0f;
  const double w = 1.0 + 0.6 * 1.5 * 0.75, K = (1.6 / w - 1.0) * 0.5 + 1.0;
  float lo = 1e9f, hi = 0.0f;
  for (const auto& [u, v] : {std::pair{0.1f, 0.2f}, std::pair{0.45f, 0.8f}, std::pair{0.77f, 0.33f}}) {
    const float jitter = sfx::hash3(static_cast<uint32_t>(9973.0f * u), static_cast<uint32_t>(9973.0f * v), 11u + 3u);
    const float size = s.sample(u, v).size;
    EXPECT_NEAR(size, ((jitter - 0.5) * 1.0 + 1.0) * 4.0 * K, 1e-4) << u << "," << v;
    lo = std::min(lo, size);
    hi = std::max(hi, size);
  }
  EXPECT_GT(hi - lo, 0.2f);  // the three differ
}

struct BandCase {
  int kind;  // 1 rows, 2 (or more) depth
  float v, depth, count, width, phase;
};

TEST(LidarSample, ScanBandsRiseBeforeEachBoundaryFallAfterItAndMoveWithThePhase) {
  const BandCase cases[] = {
      {1, 0.95f, 0.5f, 10.0f, 0.3f, 0.0f},   // on the rise just before a boundary
      {1, 0.45f, 0.5f, 20.0f, 0.5f, 0.0f},   // E = 0.9: rising
      {1, 0.45f, 0.5f, 20.0f, 0.5f, 0.88f},  // the phase moves the band: E = 0.02, falling
      {1, 0.52f, 0.5f, 10.0f, 0.4f, 0.0f},   // mid period: the floor only
      {2, 0.5f, 0.3f, 20.0f, 0.5f, 0.38f},   // through depth: E = frac(0.7 x 2 - 0.38)
      {2, 0.1f, 0.1f, 10.0f, 0.8f, 0.0f},    // E = 0.9 with wide bands: rising
      {3, 0.5f, 0.3f, 20.0f, 0.5f, 0.38f},   // any kind past 2 runs through depth too
  };
  for (const BandCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " v " << c.v << " depth " << c.depth << " count "
                                    << c.count << " width " << c.width << " phase " << c.phase);
    Scene s(32, 100, 8, 8);
    s.fillDepth(c.depth);
    s.b.scanBands = c.kind;
    s.b.bandCount = c.count;
    s.b.bandWidth = c.width;
    s.b.bandPhase = c.phase;
    const double x = (c.kind == 1 ? c.v : 1.0 - c.depth) * c.count * 0.1 - c.phase;
    const double E = x - std::floor(x);
    const double rx = (E - (1.0 - 0.5 * c.width)) / (0.5 * c.width);
    const double rise = rx < 0 ? 0.0 : smooth(std::min(rx, 1.0));
    const double fall = 1.0 - smooth(std::min(1.0, E / (0.15 * c.width + 0.001)));
    const double gain = (rise + fall) * 1.8 + 0.35;
    const sfx::SplatPoint p = s.sample(0.5f, c.v);
    EXPECT_NEAR(p.r, 0.4 * gain, 2e-4);
    EXPECT_NEAR(p.b, 0.6 * gain, 2e-4);
  }
}

// ---------------------------------------------------------------------------------------------
// Lines to neighbours and crosses

TEST(LidarStyles, ChainsAndWireframeRunToTheRightAndDownwardNeighbours) {
  for (int style : {4, 8}) {
    SCOPED_TRACE(style);
    Scene s(64, 64, 8, 8);
    s.b.style = style;
    s.b.sizeByDepth = 0.0f;
    s.splatGrid(4, 4);  // points at 8, 24, 40, 56 in each direction
    // Between neighbours across and down.
    EXPECT_GT(s.cover(16, 8), 0.05f);
    EXPECT_GT(s.cover(8, 16), 0.05f);
    EXPECT_GT(s.cover(40, 48), 0.05f);
    // Nothing runs up from the top row or left from the first column.
    for (int d = 3; d <= 6; ++d) {
      EXPECT_EQ(s.cover(8, d), 0.0f) << d;
      EXPECT_EQ(s.cover(d, 8), 0.0f) << d;
    }
    // Nothing between diagonal neighbours.
    EXPECT_EQ(s.cover(16, 16), 0.0f);
  }
}

TEST(LidarStyles, SparkleArmsReachAsFarEachWay) {
  Scene s(64, 64, 8, 8);
  s.b.style = 12;
  s.b.pointSize = 12.0f;
  s.b.sizeByDepth = 0.0f;
  s.b.time = 0.4f;
  s.splatGrid(1, 1);  // one point at (32, 32)
  const float K = 0.6f * sfx::hash3(0u, 0u, 2u + 11u) + 0.4f;
  const int reach = static_cast<int>(1.6f * 12.0f * K * 0.85f);
  ASSERT_GE(reach, 6);
  // The horizontal arm is the vertical one turned: the same coverage at the mirrored pixel.
  for (int d = 1; d <= reach; ++d) {
    EXPECT_NEAR(s.cover(32 - d, 31), s.cover(31, 32 - d), 1e-6f) << d;
    EXPECT_NEAR(s.cover(31 + d, 31), s.cover(31, 31 + d), 1e-6f) << d;
  }
  EXPECT_GT(s.cover(32 - reach, 31), 0.01f);
  EXPECT_GT(s.cover(31 + reach, 31), 0.01f);
}

// ---------------------------------------------------------------------------------------------
// Depth sampling

TEST(LidarSample, AMapOfOneRowOrColumnIsSampledAlongItsOnlyLine) {
  const float one[] = {0.7f};
  EXPECT_FLOAT_EQ(sfx::bilinearFloat(one, 1, 1, 0.1f, 0.9f), 0.7f);
  const float column[] = {0.2f, 0.5f, 0.8f};
  EXPECT_FLOAT_EQ(sfx::bilinearFloat(column, 1, 3, 0.3f, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(sfx::bilinearFloat(column, 1, 3, 0.9f, 0.0f), 0.2f);
  const float row[] = {0.2f, 0.5f, 0.8f};
  EXPECT_FLOAT_EQ(sfx::bilinearFloat(row, 3, 1, 0.5f, 0.3f), 0.5f);
  EXPECT_FLOAT_EQ(sfx::bilinearFloat(row, 3, 1, 2.0f / 3.0f, 0.7f), 0.65f);
  EXPECT_EQ(sfx::bilinearFloat(row, 0, 1, 0.5f, 0.5f), 0.0f);
  EXPECT_EQ(sfx::bilinearFloat(nullptr, 3, 1, 0.5f, 0.5f), 0.0f);
}

}  // namespace
