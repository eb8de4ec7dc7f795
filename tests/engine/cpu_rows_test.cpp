// The CPU row loops of k_import, k_export, k_blur, k_lums, k_bm, k_warp and k_opwarp give bit for
// bit what their item functions give: over images that cover the launch, miss parts of it, run
// downwards, hold fewer components; over radii wider than the image; with samples that are NaN,
// infinite, negative zero or out of range; over every step of the luminance plane, block size and
// search range of the block matching, melt setting that changes the work done per pixel, and
// every edge mode, row-key and sub-sample count of the re-projection; and the spectral trace over
// every optic, placement and colour space, each count of wavelengths and records, and its finish.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "engine/backend.h"
#include "engine/kernel_entry.h"
#include "engine/kernels/draw.h"
#include "engine/kernels/io.h"
#include "looks/handheld/handheld_kernels.h"
#include "looks/mosh/mosh_kernels.h"
#include "looks/prism/prism_kernels.h"

namespace {

using sfx::F4;

struct Image {
  int x1, y1, w, h, comps;
  bool down;
  std::vector<float> store;
  Image(int x1_, int y1_, int w_, int h_, int comps_, bool down_)
      : x1(x1_), y1(y1_), w(w_), h(h_), comps(comps_), down(down_), store(size_t(w_) * h_ * comps_) {}
  int64_t rowBytes() const { return (down ? -1 : 1) * int64_t(w) * comps * 4; }
  float* base() { return down ? store.data() + size_t(h - 1) * w * comps : store.data(); }
  sfx::HostImageView view() { return {base(), rowBytes(), comps, x1, y1, x1 + w, y1 + h}; }
  sfx::ExportDstView dst() { return {base(), rowBytes(), comps, x1, y1, x1 + w, y1 + h}; }
};

// Awkward values among ordinary ones.
float sample(size_t i) {
  static const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -0.0f, -0.25f, 1.5f, 0.9995f, 1e30f};
  if (i % 17 == 3) return odd[(i / 17) % 8];
  return float((i * 2654435761u) % 1000u) / 999.0f;
}

void fillImage(Image& img, size_t salt) {
  for (size_t i = 0; i < img.store.size(); ++i) img.store[i] = sample(i + salt);
}

struct Geometry {
  const char* what;
  int srcX1, srcY1, srcW, srcH, comps;
  bool down;
  int originX, originY, launchW, launchH, factor;
};

const Geometry kGeometries[] = {
    {"covers the launch", 0, 0, 37, 23, 4, false, 0, 0, 37, 23, 1},
    {"runs downwards", 0, 0, 37, 23, 4, true, 0, 0, 37, 23, 1},
    {"offset origin inside", 5, 7, 40, 30, 4, false, 8, 9, 29, 19, 1},
    {"right part missing", 0, 0, 20, 23, 4, false, 0, 0, 37, 23, 1},
    {"left part missing", 6, 0, 31, 23, 4, false, 0, 0, 37, 23, 1},
    {"top and bottom missing", 0, 4, 37, 12, 4, false, 0, 0, 37, 23, 1},
    {"three components", 0, 0, 37, 23, 3, false, 0, 0, 37, 23, 1},
    {"one component", 0, 0, 37, 23, 1, true, 0, 0, 37, 23, 1},
    {"box factor two", 0, 0, 38, 24, 4, false, 0, 0, 19, 12, 2},
    {"single pixel", 0, 0, 1, 1, 4, false, 0, 0, 1, 1, 1},
};

void PrintTo(const Geometry& g, std::ostream* os) { *os << g.what; }

class IoRows : public ::testing::TestWithParam<Geometry> {};

TEST_P(IoRows, ImportRowsMatchTheItemLoop) {
  const Geometry& g = GetParam();
  Image src(g.srcX1, g.srcY1, g.srcW, g.srcH, g.comps, g.down);
  fillImage(src, 11);
  const int fullH = g.launchH * g.factor;
  std::vector<uint32_t> rows(size_t(g.launchW) * g.launchH, 0xDEADBEEF), items(rows.size(), 0xDEADBEEF);
  sfx::ImportBlock b{g.launchW, g.launchH, src.view(), g.originX, g.originY, fullH, g.factor, rows.data()};
  sfx::cpuBackend()->launch("k_import", &b, sizeof b, g.launchW, g.launchH);
  b.dst = items.data();
  sfx::kernelRows<sfx::ImportBlock, sfx::importItem>(b, 0, g.launchH);
  EXPECT_EQ(rows, items);
}

TEST_P(IoRows, ExportRowsMatchTheItemLoop) {
  const Geometry& g = GetParam();
  if (g.factor != 1) GTEST_SKIP() << "export geometry is the same-size case";
  Image src(g.srcX1, g.srcY1, g.srcW, g.srcH, g.comps, g.down);
  fillImage(src, 5);
  std::vector<F4> proc(size_t(g.launchW) * g.launchH);
  for (size_t i = 0; i < proc.size(); ++i)
    proc[i] = sfx::f4(sample(4 * i + 1), sample(4 * i + 2), sample(4 * i + 3), sample(4 * i));
  for (float mix : {1.0f, 0.5f, 0.0f, std::numeric_limits<float>::quiet_NaN()}) {
    for (int comps : {4, 3}) {
      SCOPED_TRACE(::testing::Message() << "mix " << mix << ", destination components " << comps);
      Image a(g.originX, g.originY, g.launchW, g.launchH, comps, g.down), c(a);
      std::fill(a.store.begin(), a.store.end(), -7.0f);
      std::fill(c.store.begin(), c.store.end(), -7.0f);
      sfx::ExportBlock b{};
      b.width = g.launchW;
      b.height = g.launchH;
      b.proc = proc.data();
      b.procW = g.launchW;
      b.procH = g.launchH;
      b.scale = 1;
      b.src = src.view();
      b.dst = a.dst();
      b.originX = g.originX;
      b.originY = g.originY;
      b.offX = g.originX;
      b.offY = g.originY;
      b.fullW = g.launchW;
      b.fullH = g.launchH;
      b.mix = mix;
      sfx::cpuBackend()->launch("k_export", &b, sizeof b, g.launchW, g.launchH);
      b.dst = c.dst();
      sfx::kernelRows<sfx::ExportBlock, sfx::exportItem>(b, 0, g.launchH);
      ASSERT_EQ(a.store.size(), c.store.size());
      EXPECT_EQ(std::memcmp(a.store.data(), c.store.data(), a.store.size() * sizeof(float)), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, IoRows, ::testing::ValuesIn(kGeometries));

// A destination wider than the frame the look made, and a result smaller than the destination
// (the frame sits inside it with an offset): the columns outside get the item's clear.
TEST(IoRows, ExportIntoAWiderDestinationMatchesTheItemLoop) {
  const int pw = 20, ph = 10;
  std::vector<F4> proc(size_t(pw) * ph);
  for (size_t i = 0; i < proc.size(); ++i) proc[i] = sfx::f4(sample(i), sample(i + 1), sample(i + 2), 1.0f);
  Image src(0, 0, 30, 14, 4, false);
  fillImage(src, 3);
  for (int offX : {0, 4, 12}) {
    Image a(0, 0, 30, 14, 4, false), c(a);
    sfx::ExportBlock b{};
    b.width = 30;
    b.height = 14;
    b.proc = proc.data();
    b.procW = pw;
    b.procH = ph;
    b.scale = 1;
    b.src = src.view();
    b.dst = a.dst();
    b.offX = offX;
    b.offY = 2;
    b.fullW = pw;
    b.fullH = ph;
    b.mix = 0.75f;
    sfx::cpuBackend()->launch("k_export", &b, sizeof b, 30, 14);
    b.dst = c.dst();
    sfx::kernelRows<sfx::ExportBlock, sfx::exportItem>(b, 0, 14);
    EXPECT_EQ(std::memcmp(a.store.data(), c.store.data(), a.store.size() * sizeof(float)), 0) << offX;
  }
}

TEST(BlurRows, MatchTheItemLoopForEveryRadiusAndDirection) {
  struct Size {
    int w, h;
  };
  for (Size sz : {Size{37, 23}, Size{5, 40}, Size{1, 1}, Size{64, 3}}) {
    std::vector<F4> src(size_t(sz.w) * sz.h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = sfx::f4(sample(4 * i), sample(4 * i + 1), sample(4 * i + 2), sample(4 * i + 3));
    for (int radius : {-1, 0, 1, 2, 7, 18, 40}) {
      for (int horizontal : {1, 0}) {
        SCOPED_TRACE(::testing::Message() << sz.w << "x" << sz.h << " radius " << radius << " horizontal " << horizontal);
        std::vector<F4> a(src.size(), sfx::f4(-7, -7, -7, -7)), c(a);
        sfx::BlurBlock b{sz.w, sz.h, src.data(), a.data(), radius, horizontal};
        sfx::cpuBackend()->launch("k_blur", &b, sizeof b, sz.w, sz.h);
        b.dst = c.data();
        sfx::kernelRows<sfx::BlurBlock, sfx::blurItem>(b, 0, sz.h);
        EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(F4)), 0);
      }
    }
  }
}

// One melt step per case: each switch of the step on its own and a few together, over a motion
// grid smaller than the picture's blocks (edge clamps), block edges that are not whole pixels,
// vectors that are NaN, infinite or far outside, and frame numbers whose hashes differ.
TEST(WarpRows, MatchTheItemLoopForEverySetting) {
  struct Setting {
    const char* what;
    float blockPx, push, blocky, drift, driftLean, drip, dripWidth, shards;
    int area, invert;
    float recovery, heal, chroma, time;
    int frame;
  };
  const Setting kSettings[] = {
      {"defaults", 8.0f, 1.0f, 0.7f, 0, 0, 0, 8, 0, 0, 0, 0.03f, 0, 0, 0.0f, 0},
      {"nothing but the field", 7.3f, 2.5f, 0.0f, 0, 0, 0, 8, 0, 0, 0, 0.0f, 0, 0, 0.0f, 1},
      {"hard blocks", 3.0f, 1.2f, 1.0f, 0, 0, 0, 8, 0, 0, 0, 0.5f, 0, 0, 0.0f, 2},
      {"self flow with tilt", 6.0f, 1.0f, 0.3f, 0.8f, 0.5f, 0, 8, 0, 0, 0, 0.03f, 0, 0, 3.25f, 3},
      {"runs", 5.5f, 1.0f, 0.4f, 0, 0, 0.6f, 6, 0, 0, 0, 0.03f, 0, 0, 0.0f, 4},
      {"strong runs", 8.0f, 1.0f, 0.4f, 0, 0, 1.4f, 2.5f, 0, 0, 0, 0.0f, 0, 0, 0.0f, 5},
      {"cracks", 4.0f, 1.0f, 1.0f, 0, 0, 0, 8, 9.0f, 0, 0, 0.03f, 0, 0, 0.0f, 6},
      {"patch repair", 3.0f, 1.0f, 1.0f, 0, 0, 0, 8, 0, 0, 0, 0.03f, 4.0f, 0, 0.0f, 7},
      {"chroma faults", 4.0f, 1.0f, 0.8f, 0, 0, 0, 8, 0, 0, 0, 0.03f, 0, 20.0f, 0.0f, 8},
      {"bright area", 8.0f, 1.0f, 0.7f, 0, 0, 0, 8, 0, 1, 0, 0.03f, 0, 0, 0.0f, 9},
      {"dark area inverted", 8.0f, 1.0f, 0.7f, 0, 0, 0, 8, 0, 2, 1, 0.03f, 0, 0, 0.0f, 10},
      {"wandering patches", 8.0f, 1.0f, 0.7f, 0, 0, 0, 8, 0, 3, 0, 0.03f, 0, 0, 1.5f, 11},
      {"moving areas inverted", 8.0f, 1.0f, 0.7f, 0, 0, 0, 8, 0, 4, 1, 0.03f, 0, 0, 0.0f, 12},
      {"everything at once", 4.7f, 1.7f, 0.5f, 1.2f, -0.4f, 0.9f, 3, 6.0f, 3, 1, 0.2f, 2.0f, 15.0f, 7.0f, 13},
      {"repair and tint on moving areas", 2.6f, 1.3f, 0.6f, 0, 0, 0.3f, 4, 0, 4, 0, 0.0f, 3.0f, 12.0f, 0.0f, 14},
      {"blocks of no size", 0.0f, 1.0f, 0.7f, 0.5f, 0, 0, 8, 3.0f, 1, 0, 0.03f, 1.0f, 5.0f, 2.0f, 15},
      {"self flow far along in time", 8.0f, 1.0f, 0.7f, 2.0f, 1.0f, 0, 8, 0, 3, 0, 0.03f, 0, 0, 4.0e9f, 16},
      {"light cracks", 4.0f, 1.0f, 1.0f, 0, 0, 0, 8, 0.9f, 0, 0, 0.03f, 0, 0, 0.0f, 17},
      {"runs past their cap", 6.0f, 1.0f, 0.5f, 0, 0, 2.2f, 3, 0, 0, 0, 0.03f, 0, 0, 0.0f, 18},
  };
  const int w = 53, h = 29, gw = 5, gh = 3;
  std::vector<F4> held(size_t(w) * h), motion(size_t(gw) * gh);
  std::vector<uint32_t> live(size_t(w) * h);
  for (size_t i = 0; i < held.size(); ++i) held[i] = sfx::f4(sample(4 * i), sample(4 * i + 1), sample(4 * i + 2), sample(4 * i + 3));
  for (size_t i = 0; i < live.size(); ++i) live[i] = uint32_t(i * 2654435761u) ^ uint32_t(i >> 3);
  for (size_t i = 0; i < motion.size(); ++i)
    motion[i] = sfx::f4(12.0f * sample(3 * i) - 6.0f, 9.0f * sample(3 * i + 1) - 4.0f, sample(3 * i + 2), 0.0f);
  motion[4].x = std::numeric_limits<float>::quiet_NaN();
  motion[7].y = std::numeric_limits<float>::infinity();
  motion[9].x = -3e9f;
  // The grid as the render makes it, one block, and none (read as one).
  struct Grid {
    int x, y;
  };
  for (Grid grid : {Grid{gw, gh}, Grid{1, 1}, Grid{0, 0}})
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(::testing::Message() << s.what << ", grid " << grid.x << "x" << grid.y);
    std::vector<F4> a(held.size(), sfx::f4(-7, -7, -7, -7)), c(a);
    sfx::WarpBlock b{};
    b.width = w;
    b.height = h;
    b.held = held.data();
    b.live = live.data();
    b.motion = motion.data();
    b.out = a.data();
    b.blocksX = grid.x;
    b.blocksY = grid.y;
    b.searchRange = 6;
    b.frameIndex = s.frame;
    b.area = s.area;
    b.areaInvert = s.invert;
    b.blockPx = s.blockPx;
    b.step = 1.5f;
    b.push = s.push;
    b.blocky = s.blocky;
    b.drift = s.drift;
    b.driftSize = 9.0f;
    b.driftLean = s.driftLean;
    b.drip = s.drip;
    b.dripWidth = s.dripWidth;
    b.shards = s.shards;
    b.areaThreshold = 0.45f;
    b.areaSoftness = 0.2f;
    b.recovery = s.recovery;
    b.heal = s.heal;
    b.chroma = s.chroma;
    b.scale = 0.75f;
    b.time = s.time;
    sfx::cpuBackend()->launch("k_warp", &b, sizeof b, w, h);
    b.out = c.data();
    sfx::kernelRows<sfx::WarpBlock, sfx::warpPixel>(b, 0, h);
    EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(F4)), 0);
  }
}

// Luminance planes over whole, fractional, below-one and NaN steps, planes whose boxes run past
// the frame's edges, and a step so large that every box lies far outside.
TEST(LumsRows, MatchTheItemLoopForEveryStep) {
  struct Case {
    int frameW, frameH, planeW, planeH;
    float step;
  };
  const Case kCases[] = {{36, 20, 9, 5, 4.0f},   {37, 23, 9, 5, 4.111f},  {37, 23, 37, 23, 1.0f},
                         {11, 7, 20, 13, 0.55f}, {37, 23, 12, 8, 4.0f},   {37, 23, 8, 8, 2.7f},
                         {37, 23, 9, 5, std::numeric_limits<float>::quiet_NaN()}, {5, 3, 4, 2, 1e12f}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(::testing::Message() << k.frameW << "x" << k.frameH << " to " << k.planeW << "x" << k.planeH
                                      << " step " << k.step);
    std::vector<uint32_t> frame(size_t(k.frameW) * k.frameH);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint32_t(i * 2654435761u) ^ uint32_t(i << 11);
    std::vector<float> a(size_t(k.planeW) * k.planeH, -7.0f), c(a);
    sfx::LumsBlock b{k.planeW, k.planeH, frame.data(), k.frameW, k.frameH, k.step, a.data()};
    sfx::cpuBackend()->launch("k_lums", &b, sizeof b, k.planeW, k.planeH);
    b.out = c.data();
    sfx::kernelRows<sfx::LumsBlock, sfx::lumsItem>(b, 0, k.planeH);
    EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(float)), 0);
  }
}

// Block matching over block sizes and search ranges below, at and above the range where the
// search runs on every second vector (odd ones too), blocks that hang over the plane's edge,
// ranges wider than the plane, one wider than the row loop's patch, and planes holding NaN and
// infinities.
TEST(BmRows, MatchTheItemLoopForEveryBlockAndRange) {
  struct Case {
    int lumaW, lumaH, block, range, shiftX, shiftY;
  };
  // The last but one moves further than it searches, so its best vectors lie on the range's edge.
  const Case kCases[] = {{37, 23, 2, 1, 2, 1},   {37, 23, 4, 6, 2, 1},   {37, 23, 3, 7, 2, 1},
                         {37, 23, 4, 12, 2, 1},  {37, 23, 5, 9, 2, 1},   {37, 23, 16, 24, 2, 1},
                         {40, 24, 4, 6, 2, 1},   {37, 23, 4, 6, 8, -7},  {9, 8, 2, 300, 2, 1}};
  int moved = 0;
  for (const Case& k : kCases) {
    SCOPED_TRACE(::testing::Message() << k.lumaW << "x" << k.lumaH << " block " << k.block << " range " << k.range);
    std::vector<float> prev(size_t(k.lumaW) * k.lumaH), cur(prev.size());
    for (int y = 0; y < k.lumaH; ++y)
      for (int x = 0; x < k.lumaW; ++x) {
        // The current plane is the previous one moved, plus some noise, so the best vector is not 0.
        // Waves too long to match again within the ranges searched.
        const auto picture = [](float u, float v) {
          return 0.5f + 0.25f * std::sin(0.31f * u + 0.17f * v) + 0.2f * std::cos(0.23f * v - 0.13f * u);
        };
        prev[size_t(y) * k.lumaW + x] = picture(float(x), float(y));
        cur[size_t(y) * k.lumaW + x] =
            picture(float(x - k.shiftX), float(y + k.shiftY)) + 0.02f * sample(size_t(y) * k.lumaW + x);
      }
    // sample() puts a NaN or an infinity into some taps already; make sure both planes have one.
    prev[size_t(k.lumaW) + 3] = std::numeric_limits<float>::quiet_NaN();
    cur[prev.size() - 2] = std::numeric_limits<float>::infinity();
    const int gw = (k.lumaW + k.block - 1) / k.block, gh = (k.lumaH + k.block - 1) / k.block;
    std::vector<F4> a(size_t(gw) * gh, sfx::f4(-7, -7, -7, -7)), c(a);
    sfx::BmBlock b{gw, gh, prev.data(), cur.data(), k.lumaW, k.lumaH, k.block, k.range, a.data()};
    sfx::cpuBackend()->launch("k_bm", &b, sizeof b, gw, gh);
    b.motion = c.data();
    sfx::kernelRows<sfx::BmBlock, sfx::bmItem>(b, 0, gh);
    EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(F4)), 0);
    for (const F4& v : a) moved += (v.x != 0.0f || v.y != 0.0f) ? 1 : 0;
  }
  EXPECT_GT(moved, 20);  // the search found motion, so the choice among the costs was tested
}

// The re-projection over one and many row keys and sub-samples, every edge mode, in linear light
// and not, from a source of another size than the launch, over launches narrower than one run of
// the row loop, a whole number of runs and several runs with a rest; with warps that turn, scale,
// reach far outside and hold a NaN, and with warps that land on whole pixels, just left of them,
// on the black edge's bounds, at and beyond 2^23 and at infinities; and with no source at all.
TEST(OpwarpRows, MatchTheItemLoopForEveryEdgeKeyAndSubSampleCount) {
  struct Launch {
    int w, h, srcW, srcH;
  };
  struct Shape {
    int keys, subs;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // {a, b, tx, c, d, ty}
  const float awkward[][6] = {
      {1, 0, 0, 0, 1, 0},                  // whole pixels
      {1, 0, -0.75f, 0, 1, -0.25f},        // just left of and above whole pixels, some below zero
      {1, 0, -0.5f, 0, 1, 0.5f},           // centres on the black edge's bounds
      {0, 0, 0, 0, 0, 8388607.5f},         // the last floats with a fraction
      {1, 0, 8388608.0f, -1, 0, -1.0e30f}, // whole floats only
      {1, 0, inf, 0, 1, 0},
      {0, 1, 0, 1, 0, -inf},
      {-1.5f, 0.25f, 30.0f, 0.5f, -2.0f, 3.0f},  // mirrored, shrunk and stretched
  };
  for (Launch l : {Launch{37, 23, 31, 19}, Launch{128, 6, 64, 7}, Launch{150, 9, 141, 11}}) {
    std::vector<uint32_t> src(size_t(l.srcW) * l.srcH);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint32_t(i * 2654435761u) ^ uint32_t(i << 7);
    for (Shape s : {Shape{1, 1}, Shape{1, 6}, Shape{2, 2}, Shape{17, 6}, Shape{4, 3}, Shape{17, 12}}) {
      for (bool odd : {false, true}) {
        std::vector<float> table(size_t(s.keys) * s.subs * 6);
        for (size_t e = 0; e < table.size() / 6; ++e) {
          const float t = 0.37f * float(e);
          float* p = &table[e * 6];
          if (odd) {
            std::memcpy(p, awkward[(e * 5 + e / 8) % 8], sizeof awkward[0]);
            continue;
          }
          p[0] = 0.9f + 0.2f * std::cos(t);
          p[1] = 0.15f * std::sin(t);
          p[2] = 6.0f * std::sin(1.3f * t) - 2.0f;
          p[3] = -0.15f * std::sin(t);
          p[4] = 0.95f + 0.1f * std::cos(2.0f * t);
          p[5] = 40.0f * std::cos(0.7f * t);  // some rows reach far outside
        }
        if (!odd && table.size() > 13) table[13] = std::numeric_limits<float>::quiet_NaN();
        for (int edge : {0, 1, 2}) {
          for (int linear : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << l.w << "x" << l.h << " from " << l.srcW << "x" << l.srcH << ", "
                                              << s.keys << " keys, " << s.subs << " sub-samples, "
                                              << (odd ? "awkward" : "smooth") << " warps, edge " << edge
                                              << ", linear " << linear);
            std::vector<F4> a(size_t(l.w) * l.h, sfx::f4(-7, -7, -7, -7)), c(a);
            sfx::OpwarpBlock b{l.w, l.h, src.data(), l.srcW, l.srcH, table.data(), s.keys, s.subs, edge, linear,
                               a.data()};
            sfx::cpuBackend()->launch("k_opwarp", &b, sizeof b, l.w, l.h);
            b.out = c.data();
            sfx::kernelRows<sfx::OpwarpBlock, sfx::opwarpItem>(b, 0, l.h);
            EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(F4)), 0);
          }
        }
      }
    }
  }
  // Nothing to sample: no source, no table, or a source without pixels.
  const int w = 37, h = 23;
  const std::vector<uint32_t> src(31 * 19, 0x3ff003ffu);
  const float identity[6] = {1, 0, 0, 0, 1, 0};
  struct Empty {
    const uint32_t* src;
    int srcW, srcH;
    const float* table;
  };
  for (Empty e : {Empty{nullptr, 31, 19, nullptr}, Empty{src.data(), 31, 19, nullptr}, Empty{nullptr, 31, 19, identity},
                  Empty{src.data(), 0, 19, identity}, Empty{src.data(), 31, 0, identity}}) {
    SCOPED_TRACE(::testing::Message() << "source " << (e.src ? "set" : "null") << " " << e.srcW << "x" << e.srcH
                                      << ", table " << (e.table ? "set" : "null"));
    std::vector<F4> a(size_t(w) * h, sfx::f4(-7, -7, -7, -7)), c(a);
    sfx::OpwarpBlock b{w, h, e.src, e.srcW, e.srcH, e.table, 1, 1, 0, 1, a.data()};
    sfx::cpuBackend()->launch("k_opwarp", &b, sizeof b, w, h);
    b.out = c.data();
    sfx::kernelRows<sfx::OpwarpBlock, sfx::opwarpItem>(b, 0, h);
    EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(F4)), 0);
    EXPECT_EQ(a[0].x, 0.0f);
    EXPECT_EQ(a[0].w, 0.0f);
  }
}

// The trace, one setting per case, over a frame of hashed codes with a flat patch and a white
// lamp: every optic at its usual placement, the placements under the wedge, each colour space
// (and numbers past the list), one and many wavelengths, the sub-sampled plates, the smears' steps,
// a second look, turned glass, the highlight lift and smudge on and off, an earlier frame, frames
// of another size than the launch, non-finite fields, and no frame at all.
TEST(ShardRows, MatchTheItemLoopForEverySetting) {
  struct Setting {
    const char* what;
    std::function<void(sfx::ShardBlock&)> set;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::vector<Setting> settings;
  for (int optic = 0; optic <= 18; ++optic)
    settings.push_back({"optic", [optic](sfx::ShardBlock& b) {
                          b.optic = optic;
                          b.placement = optic % 4;
                          b.wavelengths = sfx::shardIsPlateOrTexture(optic) ? 3 : 5;
                        }});
  for (int placement : {0, 1, 2, 3, 7, -1})
    settings.push_back({"placement", [placement](sfx::ShardBlock& b) {
                          b.optic = 1;
                          b.placement = placement;
                        }});
  for (int space = -2; space <= 13; ++space)
    settings.push_back({"colour space", [space](sfx::ShardBlock& b) { b.colourSpace = space; }});
  for (int waves : {-3, 0, 1, 2, 16, 23})
    settings.push_back({"wavelengths", [waves](sfx::ShardBlock& b) { b.wavelengths = waves; }});
  const Setting more[] = {
      {"turned facets, stepped", [](sfx::ShardBlock& b) { b.optic = 2; b.layout = 1; b.angle = 0.7f; b.copies = 4; }},
      {"fan with no copies", [](sfx::ShardBlock& b) { b.optic = 5; b.copies = 0; b.angle = -2.1f; }},
      {"shards, earlier frame", [](sfx::ShardBlock& b) { b.optic = 4; b.outsideMode = 1; b.placement = 3; }},
      {"earlier mode without a frame", [](sfx::ShardBlock& b) { b.outsideMode = 1; b.earlier = nullptr; }},
      {"reeded plate, sixteen wavelengths: full batches of looks", [](sfx::ShardBlock& b) { b.optic = 6; b.placement = 3; b.wavelengths = 16; }},
      {"frosted plate, sub-samples", [](sfx::ShardBlock& b) { b.optic = 8; b.placement = 2; b.wavelengths = 8; b.patternSize = 45.0f; }},
      {"rain, wide pattern", [](sfx::ShardBlock& b) { b.optic = 12; b.placement = 3; b.patternSize = 90.0f; b.wavelengths = 4; }},
      {"ring smear, five steps", [](sfx::ShardBlock& b) { b.optic = 17; b.placement = 3; b.wavelengths = 9; }},
      {"streak smear, edge strip", [](sfx::ShardBlock& b) { b.optic = 16; b.angle = 1.5707964f; }},
      {"glass ball in a clear middle", [](sfx::ShardBlock& b) { b.optic = 15; b.placement = 2; b.coverage = 0.5f; }},
      {"ball weighs itself over a clear strip", [](sfx::ShardBlock& b) { b.optic = 15; b.placement = 0; b.coverage = 0.0f; }},
      {"no highlight lift, no smudge", [](sfx::ShardBlock& b) { b.highlightStops = 0.0f; b.smudge = 0.0f; }},
      {"strong lift, heavy smudge", [](sfx::ShardBlock& b) { b.highlightStops = 5.0f; b.smudge = 1.0f; }},
      {"one wavelength, no spread", [](sfx::ShardBlock& b) { b.chromatic = 0.0f; b.wavelengths = 1; }},
      {"lead glass, far bend", [](sfx::ShardBlock& b) { b.indexD = 1.8052f; b.abbe = 25.36f; b.bend = 9.0f; b.chromatic = 3.0f; }},
      {"index of 1, abbe below 10", [](sfx::ShardBlock& b) { b.indexD = 1.0f; b.abbe = 2.0f; }},
      {"index just above 1, held spread", [](sfx::ShardBlock& b) { b.indexD = 1.00005f; b.abbe = 12.0f; }},
      {"wide soft edge", [](sfx::ShardBlock& b) { b.focal = 200.0f; b.aperture = 0.5f; b.distance = 0.1f; }},
      {"half coverage upside down", [](sfx::ShardBlock& b) { b.coverage = 0.5f; b.angle = 3.1415927f; }},
      {"centre far outside", [](sfx::ShardBlock& b) { b.centreX = -4.0e6f; b.centreY = 3.0e9f; b.placement = 2; }},
      {"NaN angle", [nan](sfx::ShardBlock& b) { b.angle = nan; }},
      {"NaN bend", [nan](sfx::ShardBlock& b) { b.bend = nan; b.placement = 3; }},
      {"infinite coverage", [inf](sfx::ShardBlock& b) { b.coverage = inf; b.placement = 1; }},
      {"NaN centre", [nan](sfx::ShardBlock& b) { b.centreX = nan; b.centreY = nan; b.placement = 1; }},
  };
  settings.insert(settings.end(), std::begin(more), std::end(more));

  struct Size {
    int w, h, sw, sh;
  };
  const Size kSizes[] = {{37, 23, 37, 23}, {37, 23, 29, 17}, {30, 20, 44, 27}, {1, 1, 1, 1}, {9, 2, 9, 2}};
  for (const Size sz : kSizes) {
    std::vector<uint32_t> current(size_t(sz.sw) * sz.sh), earlier(current.size());
    for (size_t i = 0; i < current.size(); ++i) {
      current[i] = sfx::lowbias32(uint32_t(i) * 2654435761u + 7u);
      earlier[i] = sfx::lowbias32(uint32_t(i) + 99u);
      const size_t x = i % size_t(sz.sw), y = i / size_t(sz.sw);
      if (x < 6 && y < 5) current[i] = 0x5A5A5A5Au;  // flat
      if (x >= 8 && x < 12 && y < 4) current[i] = 0xFFFFFFFFu;  // lamp
    }
    for (const Setting& s : settings) {
      sfx::ShardBlock b{};
      b.width = sz.w;
      b.height = sz.h;
      b.current = current.data();
      b.earlier = earlier.data();
      b.sourceWidth = sz.sw;
      b.sourceHeight = sz.sh;
      b.copies = 3;
      b.wavelengths = 9;
      b.centreX = 0.45f * float(sz.w);
      b.centreY = 0.55f * float(sz.h);
      b.coverage = 0.3f;
      b.bend = 1.0f;
      b.focal = 35.0f;
      b.aperture = 2.8f;
      b.distance = 3.0f;
      b.chromatic = 1.0f;
      b.smudge = 0.25f;
      b.patternSize = 20.0f;
      b.indexD = 1.5168f;
      b.abbe = 64.17f;
      b.highlightStops = 2.0f;
      b.seconds = 4.25f;
      b.seed = 80;
      s.set(b);
      SCOPED_TRACE(::testing::Message() << s.what << ": optic " << b.optic << ", placement " << b.placement
                                        << ", colour space " << b.colourSpace << ", wavelengths " << b.wavelengths
                                        << "; " << sz.w << "x" << sz.h << " from " << sz.sw << "x" << sz.sh);
      const size_t n = size_t(sz.w) * sz.h;
      std::vector<F4> ra(n, sfx::f4(-7, -7, -7, -7)), ga(ra), rc(ra), gc(ra);
      b.result = ra.data();
      b.glowSource = ga.data();
      sfx::cpuBackend()->launch("k_shard", &b, sizeof b, sz.w, sz.h);
      b.result = rc.data();
      b.glowSource = gc.data();
      sfx::kernelRows<sfx::ShardBlock, sfx::shardItem>(b, 0, sz.h);
      EXPECT_EQ(std::memcmp(ra.data(), rc.data(), n * sizeof(F4)), 0);
      EXPECT_EQ(std::memcmp(ga.data(), gc.data(), n * sizeof(F4)), 0);
    }
  }
  // No frame at all: both loops write black and no glow.
  std::vector<F4> ra(12, sfx::f4(-7, -7, -7, -7)), ga(ra), rc(ra), gc(ra);
  sfx::ShardBlock b{};
  b.width = 4;
  b.height = 3;
  b.sourceWidth = 4;
  b.sourceHeight = 3;
  b.result = ra.data();
  b.glowSource = ga.data();
  sfx::cpuBackend()->launch("k_shard", &b, sizeof b, 4, 3);
  b.result = rc.data();
  b.glowSource = gc.data();
  sfx::kernelRows<sfx::ShardBlock, sfx::shardItem>(b, 0, 3);
  EXPECT_EQ(std::memcmp(ra.data(), rc.data(), sizeof(F4) * 12), 0);
  EXPECT_EQ(std::memcmp(ga.data(), gc.data(), sizeof(F4) * 12), 0);
}

// The finish over every colour space and numbers past the list, with the glow off (no image, no
// gain, a gain that is negative or NaN) and on, over linear values that are negative, zero, past 1,
// infinite or NaN.
TEST(ShardFinRows, MatchTheItemLoopForEveryColourSpaceAndGlow) {
  const int w = 23, h = 11;
  const size_t n = size_t(w) * h;
  std::vector<F4> result(n), glow(n);
  for (size_t i = 0; i < n; ++i) {
    result[i] = sfx::f4(3.0f * sample(4 * i) - 1.0f, sample(4 * i + 1), 40.0f * sample(4 * i + 2), sample(4 * i + 3));
    glow[i] = sfx::f4(sample(7 * i + 1), 2.0f * sample(7 * i + 2) - 0.5f, sample(7 * i + 3), 1.0f);
  }
  result[5].x = 1e-12f;
  result[6].y = -1e-12f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Glow {
    bool on;
    float gain;
  };
  for (int space = -2; space <= 13; ++space)
    for (Glow g : {Glow{false, 1.6f}, Glow{true, 0.0f}, Glow{true, -0.5f}, Glow{true, nan}, Glow{true, 1.6f}, Glow{true, 80.0f}}) {
      SCOPED_TRACE(::testing::Message() << "colour space " << space << ", glow " << g.on << " gain " << g.gain);
      std::vector<F4> a(n, sfx::f4(-7, -7, -7, -7)), c(a);
      sfx::ShardFinBlock b{w, h, result.data(), g.on ? glow.data() : nullptr, g.gain, space, a.data()};
      sfx::cpuBackend()->launch("k_shardfin", &b, sizeof b, w, h);
      b.output = c.data();
      sfx::kernelRows<sfx::ShardFinBlock, sfx::shardfinItem>(b, 0, h);
      EXPECT_EQ(std::memcmp(a.data(), c.data(), n * sizeof(F4)), 0);
    }
}

}  // namespace
