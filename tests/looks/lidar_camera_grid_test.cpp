// The LIDAR camera and plan away from their usual settings: all three turns at once, a pivot off
// the centre and at another depth scale, the noise between its lattice points, values past the
// float range, the time in seconds, point sizes at other scales, very wide frames; the ground
// grid's lines and boxes; the coverage of single line stamps; a context without a scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/kernels/draw.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/lidar/lidar_camera.h"
#include "looks/lidar/lidar_look.h"
#include "looks/lidar/lidar_render.h"
#include "recording_backend.h"

namespace {

using sfx::F4;
using sfx::f4;

// The camera must convert degrees with this same rounded constant: at 30 degrees a full-precision
// pi / 180 differs by about 2e-7 radians, far more than the 1e-12 allowed on the matrix entries.
constexpr double kDeg = 0.0174533;

const sfx::Look& look() { return sfx::scanLook(); }

// Builds a full parameter set from the look's defaults, in the look's own order, then overrides
// values by name; a name given twice keeps its last value. The texts are sized to match, so one
// index serves both lists.
sfx::Params with(std::initializer_list<std::pair<const char*, double>> values) {
  sfx::Params p;
  for (const sfx::ParamDef& d : look().params) p.values.push_back(d.defaultValue);
  p.texts.resize(p.values.size());
  for (const auto& kv : values) {
    const int i = look().indexOf(kv.first);
    EXPECT_GE(i, 0) << kv.first;
    // EXPECT lets the function carry on after an unknown name, so this check keeps a negative
    // index from becoming a huge size_t. ASSERT can't be used here because the function returns a
    // value.
    if (i >= 0) p.values[static_cast<size_t>(i)] = kv.second;
  }
  return p;
}

// ---------------------------------------------------------------------------------------------
// Camera

TEST(LidarCamera, YawPitchAndRollTogetherTurnRollAfterPitchAfterYaw) {
  // All three angles are non-zero in each case; with one at zero, two of the possible
  // multiplication orders could give the same matrix and the test could not tell them apart.
  struct Case {
    double yaw, pitch, roll;
  } cases[] = {{30, 20, 40}, {-50, 15, -120}, {75, -35, 170}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.yaw << " " << c.pitch << " " << c.roll);
    // The time below is 3.0, so the automatic move and the roll speed are set to zero to leave
    // just the three fixed angles in the expected matrix.
    const sfx::Params p =
        with({{"cameraMove", 0}, {"yaw", c.yaw}, {"pitch", c.pitch}, {"roll", c.roll}, {"rollSpeed", 0}});
    const sfx::ScanCamera cam = sfx::scanCamera(p, 3.0, 1.0f, 1.0f, 1.5f);
    const double cy = std::cos(c.yaw * kDeg), sy = std::sin(c.yaw * kDeg);
    const double cp = std::cos(c.pitch * kDeg), sp = std::sin(c.pitch * kDeg);
    const double cr = std::cos(c.roll * kDeg), sr = std::sin(c.roll * kDeg);
    const double ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    const double rx[9] = {1, 0, 0, 0, cp, -sp, 0, sp, cp};
    const double rz[9] = {cr, -sr, 0, sr, cr, 0, 0, 0, 1};
    // Row-major product m = Rz * (Rx * Ry) for column vectors: the matrix nearest the point acts
    // first, so yaw is applied, then pitch, then roll.
    double xy[9] = {}, m[9] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) xy[3 * i + j] += rx[3 * i + k] * ry[3 * k + j];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) m[3 * i + j] += rz[3 * i + k] * xy[3 * k + j];
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(cam.m[i], m[i], 1e-12) << i;
  }
}

TEST(LidarCamera, ThePivotIsSeenAtItsFramePositionWhateverTheTurn) {
  struct Case {
    double orbitX, orbitY, orbitDepth, depth;
  } cases[] = {{0.5, 0.5, 1.0, 1.5}, {0.2, 0.7, 1.0, 2.5}, {0.85, 0.15, 2.0, 3.0}, {0.3, 0.4, 0.0, 1.0},
               {0.6, 0.9, 0.5, 4.0}};
  const int W = 1280, H = 720;
  const float a = static_cast<float>(W) / static_cast<float>(H);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.orbitX << "," << c.orbitY << " pivot depth " << c.orbitDepth << " depth "
                                    << c.depth);
    // Distance and fov at zero leave the pivot's view depth equal to pz, and a turn about the
    // pivot does not move it, so yaw, pitch and roll must all drop out of the projected position.
    const sfx::Params p = with({{"cameraMove", 0}, {"distance", 0}, {"fov", 0}, {"orbitX", c.orbitX},
                                {"orbitY", c.orbitY}, {"orbitDepth", c.orbitDepth}, {"depth", c.depth},
                                {"yaw", 25}, {"pitch", -12}, {"roll", 30}});
    const sfx::ScanCamera cam = sfx::scanCamera(p, 0.0, 1.0f, 1.0f, a);
    const double k = c.depth;
    const double B = sfx::kScanBaseTan;
    EXPECT_NEAR(cam.depthScale, k, 1e-6);
    // Second case: pz = 1 + 1 * 0.3 * 2.5 = 1.75. With orbitX 0.2, px is -0.6 * B * a * 1.75;
    // projecting divides by B * a * 1.75 again, which leaves -0.6 * 0.5 + 0.5 = 0.2 of the width,
    // or 256 pixels. With orbitDepth 0 the pivot stays at depth 1 whatever the depth scale.
    EXPECT_NEAR(cam.pz, 1.0 + c.orbitDepth * 0.3 * k, 1e-6);
    EXPECT_NEAR(cam.px, (c.orbitX - 0.5) * 2.0 * B * a * cam.pz, 1e-6);
    EXPECT_NEAR(cam.py, (c.orbitY - 0.5) * 2.0 * B * cam.pz, 1e-6);
    double sx, sy, w;
    sfx::projectPoint(cam, a, W, H, cam.px, cam.py, cam.pz, &sx, &sy, &w);
    EXPECT_NEAR(w, cam.pz, 1e-9);
    EXPECT_NEAR(sx, c.orbitX * W, 1e-3);
    EXPECT_NEAR(sy, c.orbitY * H, 1e-3);
  }
}

TEST(LidarCamera, SmoothNoiseBlendsNeighbouringLatticeValuesWithASmoothStep) {
  // The negative start checks that the cell is found by rounding down: -3 + 0.25 = -2.75 belongs
  // to the cell from -3 to -2, while truncation would pick -2.
  for (double i : {0.0, 5.0, -3.0}) {
    const double v0 = sfx::smoothNoise(i, 7), v1 = sfx::smoothNoise(i + 1.0, 7);
    // If two neighbouring lattice values were equal, any blend between them would pass, so the
    // case must stop here.
    ASSERT_GT(std::fabs(v1 - v0), 1e-3) << i;
    for (double f : {0.25, 0.5, 0.8}) {
      // At 0.25 the weight is 0.0625 * 2.5 = 0.15625 and at 0.8 it is 0.896. At 0.5 it is one
      // half, the same as a linear blend, so the other two positions are the ones that tell the
      // curves apart.
      const double s = f * f * (3.0 - 2.0 * f);
      EXPECT_NEAR(sfx::smoothNoise(i + f, 7), v0 * (1.0 - s) + v1 * s, 1e-12) << i << " + " << f;
    }
  }
}

TEST(LidarCamera, ValuesPastTheFloatRangeGiveAFiniteCamera) {
  // 1e39 is above the largest float, about 3.4e38. Narrowed without a limit it would become
  // infinite, and the sine or cosine of an infinite angle is NaN, which would spread through the
  // matrix.
  const sfx::ScanCamera cam = sfx::scanCamera(with({{"yaw", 1e39}, {"distance", 1e39}, {"cameraMove", 0}}), 0.0,
                                              1.0f, 1.0f, 1.0f);
  EXPECT_TRUE(std::isfinite(cam.offset));
  for (double m : cam.m) EXPECT_TRUE(std::isfinite(m));
}

// ---------------------------------------------------------------------------------------------
// Plan

TEST(LidarPlan, SecondsAreFramesOverTheRateOfAtLeastOne) {
  // A NaN rate and an infinite time both have to end as 0 seconds, so neither reaches the splat
  // block's time or band phase.
  struct Case {
    double time, fps, seconds;
  } cases[] = {{48, 24, 2.0},
               {30, 60, 0.5},
               {12, 0.5, 12.0},  // a rate below one frame a second counts as one
               {12, 0, 12.0},
               {12, std::nan(""), 0.0},
               {std::numeric_limits<double>::infinity(), 24, 0.0}};
  for (const Case& c : cases) {
    const sfx::ScanPlan plan = sfx::scanPlan(with({{"scanSpeed", 0.5}}), 64, 36, c.time, c.fps, 1.0f);
    EXPECT_DOUBLE_EQ(plan.seconds, c.seconds) << c.time << " at " << c.fps;
    EXPECT_FLOAT_EQ(plan.splat.time, static_cast<float>(c.seconds)) << c.time << " at " << c.fps;
    // The phase is scan speed times seconds: 48 frames at 24 a second are 2 s, and at speed 0.5
    // the phase is 1.
    EXPECT_FLOAT_EQ(plan.splat.bandPhase, static_cast<float>(0.5 * c.seconds)) << c.time << " at " << c.fps;
  }
}

TEST(LidarPlan, PointAndLineSizesFollowTheScale) {
  // In these cases styles 7 and 10 ignore the point size and use 2 x mesh detail x scale, divided
  // by 0.6 at quality 2: detail 5 at scale 2 gives 20, where point size 3 would give 6. The other
  // styles use point size x scale.
  struct Case {
    int style, quality;
    double pointSize, meshDetail, lineWidth;
    float scale, point, line;
  } cases[] = {
      {1, 1, 3.0, 4.0, 1.0, 0.5f, 1.5f, 0.6f},   // line width held to 0.6
      {1, 1, 3.0, 4.0, 2.0, 2.0f, 6.0f, 4.0f},
      {0, 2, 8.0, 4.0, 1.5, 0.25f, 2.0f, 0.6f},  // the grid factor leaves dots alone
      {2, 1, 1.0, 4.0, 1.0, 0.25f, 0.5f, 0.6f},  // held to half a pixel
      {7, 1, 3.0, 5.0, 1.0, 2.0f, 20.0f, 2.0f},  // mesh points overlap by the mesh detail
      {10, 2, 3.0, 2.0, 1.0, 0.5f, 2.0f * 2.0f * 0.5f / 0.6f, 0.6f},
      {7, 1, 3.0, 0.2, 1.0, 1.5f, 3.0f, 1.5f},   // a detail below 1 counts as 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style << " quality " << c.quality << " scale " << c.scale);
    const sfx::ScanPlan plan = sfx::scanPlan(with({{"style", c.style}, {"quality", c.quality},
                                                   {"pointSize", c.pointSize}, {"meshDetail", c.meshDetail},
                                                   {"lineWidth", c.lineWidth}}),
                                             1920, 1080, 0, 24, c.scale);
    EXPECT_FLOAT_EQ(plan.splat.pointSize, c.point);
    EXPECT_FLOAT_EQ(plan.splat.lineWidth, c.line);
  }
}

TEST(LidarPlan, VeryWideFramesKeepAtLeastFourRowsOfPoints) {
  for (int style : {1, 6, 7, 8, 9}) {
    // The frame is 400 times as wide as it is high. The height is compared for equality, so 4 is
    // also the exact row count this frame must land on for each of the five styles.
    const sfx::ScanPlan plan = sfx::scanPlan(with({{"style", style}, {"meshDetail", 12}}), 4000, 10, 0, 24, 1.0f);
    EXPECT_EQ(plan.splat.height, 4) << style;
  }
}

TEST(LidarPlan, UnnamedSpaceOfTheBlocksIsZero) {
  const sfx::ScanPlan plan = sfx::scanPlan(with({{"style", 9}}), 640, 360, 5, 24, 1.0f);
  // Kernel blocks are handed to launch as raw bytes with their size, so a field left unset would
  // carry along whatever the memory held.
  EXPECT_EQ(plan.splat.reserved, 0.0f);
  EXPECT_EQ(plan.splat.pad, 0);
  EXPECT_EQ(plan.comp.pad, 0);
  EXPECT_EQ(plan.comp.unused, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Ground grid

TEST(LidarGrid, LinesRunAwayFromTheNearEdgeEvenlySpacedAcrossTheWidth) {
  const int W = 320, H = 180;
  const sfx::ScanPlan plan = sfx::scanPlan(
      with({{"floorGrid", 1}, {"cameraMove", 0}, {"distance", 0}, {"fov", 0}, {"depth", 1.5}}), W, H, 0, 24, 1.0f);
  const std::vector<sfx::ScanSegment> segs = sfx::groundGrid(plan, W, H);
  // The first 17 segments are the lines running away from the viewer; the other 11 are the cross
  // lines.
  ASSERT_EQ(segs.size(), 28u);
  const double a = plan.aspect, T = plan.camera.viewTan, k = 1.5;
  // sx and sy below divide by the grid depth z alone, which is the view depth only while the
  // camera offset is zero.
  ASSERT_NEAR(plan.camera.offset, 0.0, 1e-12);
  // With depth 1.5 the ground lies at y = 0.705 and the grid ends at z = 2.8; its near edge is at
  // 0.6.
  const double y = 1.02 * 0.36397 * (1.0 + 0.6 * k), zFar = 1.0 + 1.2 * k;
  auto sx = [&](double x, double z) { return (x / (a * T * z) * 0.5 + 0.5) * W; };
  auto sy = [&](double z) { return (y / (T * z) * 0.5 + 0.5) * H; };
  for (int i = 0; i <= 16; ++i) {
    SCOPED_TRACE(i);
    const double x = -2.2 * a + i * 0.275 * a;
    EXPECT_NEAR(segs[static_cast<size_t>(i)].ax, sx(x, 0.6), 1e-6);
    EXPECT_NEAR(segs[static_cast<size_t>(i)].ay, sy(0.6), 1e-6);
    EXPECT_NEAR(segs[static_cast<size_t>(i)].bx, sx(x, zFar), 1e-6);
    EXPECT_NEAR(segs[static_cast<size_t>(i)].by, sy(zFar), 1e-6);
  }
  // The middle line runs straight up the frame's centre.
  EXPECT_NEAR(segs[8].ax, W / 2.0, 1e-9);
  EXPECT_NEAR(segs[8].bx, W / 2.0, 1e-9);
}

TEST(LidarGrid, ASegmentIsKeptWhileBothEndsLieAtLeastANearLimitInFront) {
  // At rest a point of the grid at depth z has view depth z + d: the near cross line and the
  // near ends of the lines running away lie at 0.6 + d.
  struct Case {
    // The limit lies between 0.085 (kept) and 0.07 (dropped). A segment is not shortened at it but
    // dropped whole: the 17 lines running away go together with the near cross line, leaving 28 -
    // 18 = 10.
    double offset;
    size_t kept;
  } cases[] = {{0.0, 28}, {-0.5, 28}, {-0.515, 28}, {-0.53, 10}, {-0.59, 10}};
  for (const Case& c : cases) {
    sfx::ScanPlan plan = sfx::scanPlan(with({{"floorGrid", 1}, {"cameraMove", 0}, {"distance", 0}, {"fov", 0}}),
                                       320, 180, 0, 24, 1.0f);
    // The offset is written straight into the finished plan, so the near ends land on exact depths
    // without depending on how the distance setting maps to an offset.
    plan.camera.offset = c.offset;
    EXPECT_EQ(sfx::groundGrid(plan, 320, 180).size(), c.kept) << "near ends at " << 0.6 + c.offset;
  }
}

// One render of a frame of bars on the CPU.
struct Frame {
  testrec::Recorder backend;  // keeps the k_tline blocks, among the rest
  sfx::Ctx ctx;
  std::shared_ptr<sfx::DBuf> frame;
  Frame(int w, int h) {
    ctx.backend = &backend;
    // Buffers come from the CPU backend's pool while launches go through the recorder, so the test
    // can fill and read them with memcpy.
    ctx.pool = &sfx::poolFor(*sfx::cpuBackend());
    ctx.width = w;
    ctx.height = h;
    ctx.scale = h / 1080.0f;
    ctx.fps = 24.0;
    ctx.time = 6.0;
    std::vector<uint32_t> words(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        words[static_cast<size_t>(y) * w + x] =
            sfx::packPixel(f4((x / 8) % 2 ? 0.9f : 0.2f, static_cast<float>(y) / h, 0.4f, 1.0f));
    frame = sfx::acquireBuffer(*ctx.pool, words.size() * 4);
    std::memcpy(frame->ptr, words.data(), words.size() * 4);
    // The lambda holds this, and ctx.backend points at a member, so a Frame must stay where it was
    // built; a copy would still refer to the first one. Any time other than the context's own
    // yields no frame.
    ctx.fetch = [this](double t) { return t == ctx.time ? frame : nullptr; };
    ctx.output = sfx::acquireBuffer(*ctx.pool, words.size() * sizeof(F4));
  }
  std::vector<F4> render(const sfx::Params& p) {
    // Both lists are emptied so that a second render on the same Frame starts afresh and the
    // recorder holds the launches of that render alone.
    ctx.frames.clear();
    backend.launches.clear();
    sfx::renderScan(ctx, p);
    // The result is copied out because the next render writes into the same output buffer.
    std::vector<F4> out(static_cast<size_t>(ctx.width) * ctx.height);
    std::memcpy(out.data(), ctx.output->ptr, out.size() * sizeof(F4));
    return out;
  }
};

TEST(LidarGrid, AGridTurnedOverTheTopIsBoxedFromTheFirstRow) {
  Frame f(192, 108);
  f.render(with({{"style", 1}, {"depthFrom", 1}, {"glow", 0}, {"cameraMove", 0}, {"roll", 180}, {"floorGrid", 1}}));
  const std::vector<sfx::TlineBlock> lines = f.backend.all<sfx::TlineBlock>("k_tline");
  ASSERT_GT(lines.size(), 5u);
  int atTop = 0;
  for (const sfx::TlineBlock& t : lines) {
    // A box reaches 3 pixels past the line's ends and is then clipped to the frame. Ends at y 2
    // and 40 give a top of -1, so boxY is 0 and the height is 43.
    const int top = static_cast<int>(std::floor(std::min(t.ay, t.by) - 3.0f));
    EXPECT_EQ(t.boxY, std::max(0, top));
    EXPECT_EQ(t.boxY + t.height, std::min(108, static_cast<int>(std::ceil(std::max(t.ay, t.by) + 3.0f))));
    // Without at least one such line the clipping at row 0 would go untested and the checks above
    // would still pass.
    if (top <= 0) ++atTop;
  }
  EXPECT_GT(atTop, 0) << "the turned grid reaches the top of the frame";
}

TEST(LidarRender, AContextWithoutAScaleSizesByTheFrameHeight) {
  Frame f(160, 216);  // scale 0.2
  // At scale 0.2 the points are 12 * 0.2 = 2.4 pixels, well above the half-pixel minimum, so a
  // wrong fallback scale would change the picture instead of being hidden by the limit.
  const sfx::Params p = with({{"style", 1}, {"depthFrom", 1}, {"pointSize", 12}, {"glowSize", 20}});
  const std::vector<F4> scaled = f.render(p);
  for (float scale : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    f.ctx.scale = scale;
    const std::vector<F4> out = f.render(p);
    // Points from several rows add into one pixel in any order: equal but for the last bits.
    int differ = 0;
    // The comparison is written as "not within the tolerance" so that a NaN pixel counts as
    // different; a plain "greater than" test would let it through.
    for (size_t i = 0; i < out.size(); ++i)
      differ += !(std::fabs(out[i].x - scaled[i].x) <= 1e-3f && std::fabs(out[i].y - scaled[i].y) <= 1e-3f &&
                  std::fabs(out[i].z - scaled[i].z) <= 1e-3f);
    EXPECT_EQ(differ, 0) << scale;
  }
}

// ---------------------------------------------------------------------------------------------
// Line stamps

struct StampCase {
  int kind;  // 0 line, 1 hairline, 2 faint line
  // The width matters to kind 0 alone, and the hairline has no factor argument: its expected
  // strength below is a fixed 0.8.
  float width, factor;
};

TEST(LidarLines, OneStampCoversItsPixelsByDistanceFromItsCentre) {
  const StampCase cases[] = {{0, 1.0f, 0.7f}, {0, 2.6f, 1.0f}, {0, 5.0f, 0.5f}, {1, 1.0f, 1.0f}, {2, 1.0f, 0.6f}};
  // The stamp sits off the centre of pixel (10, 10) by different amounts in x and y, so swapped
  // axes or a distance taken from the pixel's corner would show.
  const float X = 10.3f, Y = 10.8f;
  for (const StampCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " width " << c.width << " factor " << c.factor);
    const int W = 24, H = 24;
    std::vector<F4> splat(static_cast<size_t>(W) * H, f4(0, 0, 0, 0));
    sfx::SplatBlock b;
    // Zeroing leaves the solid and nearest pointers null and the hiding of lines behind surfaces
    // off, so pass 2 simply adds coverage into the splat image.
    std::memset(&b, 0, sizeof b);
    b.outWidth = W;
    b.outHeight = H;
    b.splat = splat.data();
    b.pass = 2;
    b.opacity = 1.0f;
    // A segment of no length is one stamp at its start.
    if (c.kind == 0) sfx::splatLine(b, X, Y, 1.0f, X, Y, 1.0f, c.width, 1, 1, 1, c.factor);
    if (c.kind == 1) sfx::splatHairline(b, X, Y, 1.0f, X, Y, 1.0f, 1, 1, 1);
    if (c.kind == 2) sfx::splatFaintLine(b, X, Y, 1.0f, X, Y, 1.0f, 1, 1, 1, c.factor);
    const double hw = std::max(c.width * 0.5, 0.5);
    // Width 2.6 gives hw 1.3 and r 2, a box of 5 x 5 pixels with norm 1 / 2.5 = 0.4. At pixel (10,
    // 10) the distance is 0.36, the clamp gives 1, and the coverage is 0.4. Width 1 gives r 1 and
    // norm 0.6667, the same figure the two thin kinds use.
    const int r = c.kind == 0 ? static_cast<int>(std::ceil(hw)) : 1;
    const double norm = 1.0 / std::max((2 * r + 1) * 0.5, 1.0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double d = std::hypot(x + 0.5 - X, y + 0.5 - Y);
        double want = 0.0;
        // The box is centred on the pixel containing the point: 10.8 belongs to pixel 10, not to
        // the nearer whole number 11.
        if (std::abs(x - 10) <= r && std::abs(y - 10) <= r) {
          if (c.kind == 0) want = std::clamp(hw + 0.5 - d, 0.0, 1.0) * norm * c.factor;
          if (c.kind == 1) want = std::clamp(1.0 - d, 0.0, 1.0) * 0.6666667 * 0.8;
          if (c.kind == 2) want = std::clamp(1.0 - d, 0.0, 1.0) * 0.6666667 * c.factor;
          if (want <= 0.003) want = 0.0;
        }
        // Pixels outside the box are compared too, with zero, so a stray write anywhere in the
        // image fails. The 0.003 cut above applies after norm and factor, to the final coverage.
        EXPECT_NEAR(splat[static_cast<size_t>(y) * W + x].w, want, 1e-5) << x << "," << y;
      }
  }
}

}  // namespace
