#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "depth/depth_cache.h"
#include "depth/depth_kernels.h"
#include "depth/depth_map.h"
#include "depth/depth_steps.h"
#include "depth_test_support.h"
#include "engine/backend.h"
#include "engine/log.h"
#include "platform/os/os.h"

namespace {

using depthtest::Rig;

TEST(DepthWorkingSize, FollowsQualityAndAspect) {
  struct Case {
    int quality, w, h, ew, eh;
  } cases[] = {
      {0, 1920, 1080, 924, 518}, {1, 1920, 1080, 644, 364}, {2, 1920, 1080, 448, 252},
      {0, 1080, 1920, 518, 924}, {1, 1080, 1920, 364, 644}, {2, 1080, 1920, 252, 448},
      {0, 1000, 1000, 518, 518}, {1, 700, 700, 364, 364},   {2, 50, 50, 252, 252},
      {0, 2048, 858, 1232, 518}, {0, 960, 540, 924, 518},   {0, 64, 36, 924, 518},
      {7, 1920, 1080, 448, 252}, {-1, 1920, 1080, 448, 252},
      // The long side is held to 8 times the short side.
      {0, 4096, 36, 4144, 518},  {2, 36, 4096, 252, 2016},
      // No processing size: the square grid.
      {0, 0, 0, 518, 518},
  };
  for (const Case& c : cases) {
    const sfx::DepthSize s = sfx::depthWorkingSize(c.quality, c.w, c.h);
    EXPECT_EQ(s.width, c.ew) << c.quality << " " << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.eh) << c.quality << " " << c.w << "x" << c.h;
    EXPECT_EQ(s.width % 14, 0);
    EXPECT_EQ(s.height % 14, 0);
  }
}

TEST(SdownKernel, HalvingAveragesEachTwoByTwoBlock) {
  Rig rig(8, 6);
  auto colour = [](int x, int y, float& r, float& g, float& b) {
    r = static_cast<float>((x * 37 + y * 11) % 1024) / 1023.0f;
    g = static_cast<float>((x * 5 + y * 101) % 1024) / 1023.0f;
    b = (x + y) % 2 ? 1.0f : 0.0f;
  };
  auto src = rig.frame(colour);
  std::vector<sfx::F4> out(4 * 3);
  sfx::SdownBlock b{4, 3, static_cast<const uint32_t*>(src->ptr), 8, 6, out.data()};
  sfx::cpuBackend()->launch("k_sdown", &b, sizeof b, 4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      float er = 0, eg = 0, eb = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          float r, g, bl;
          colour(2 * x + i, 2 * y + j, r, g, bl);
          er += std::round(r * 1023) / 1023 / 4;
          eg += std::round(g * 1023) / 1023 / 4;
          eb += bl / 4;
        }
      const sfx::F4 p = out[y * 4 + x];
      EXPECT_NEAR(p.x, er, 1e-5) << x << "," << y;
      EXPECT_NEAR(p.y, eg, 1e-5) << x << "," << y;
      EXPECT_NEAR(p.z, eb, 1e-5) << x << "," << y;
      EXPECT_EQ(p.w, 1.0f);
    }
}

TEST(SdownKernel, UpsamplingStaysInsideTheFrame) {
  // A 3x2 frame sampled up to 28x14: taps past the edges are clamped, so a uniform frame stays
  // uniform and a left-to-right ramp never decreases.
  Rig rig(3, 2);
  auto src = rig.frame([](int x, int, float& r, float& g, float& b) { r = g = b = 0.5f * static_cast<float>(x); });
  std::vector<sfx::F4> out(28 * 14, sfx::F4{-1, -1, -1, -1});
  sfx::SdownBlock b{28, 14, static_cast<const uint32_t*>(src->ptr), 3, 2, out.data()};
  sfx::cpuBackend()->launch("k_sdown", &b, sizeof b, 28, 14);
  for (int y = 0; y < 14; ++y) {
    EXPECT_NEAR(out[y * 28].x, 0.0f, 1e-6);
    EXPECT_NEAR(out[y * 28 + 27].x, 1.0f, 1e-6);
    for (int x = 1; x < 28; ++x) EXPECT_GE(out[y * 28 + x].x, out[y * 28 + x - 1].x);
  }
}

TEST(DepthContentKey, KnownValueAndWhatItReads) {
  // 4x2 image: pixels 0 and 7 are read (every seventh), 6 bits per channel.
  std::vector<float> rgb(8 * 3, 0.0f);
  auto set = [&](int i, float r, float g, float b) {
    rgb[3 * i] = r;
    rgb[3 * i + 1] = g;
    rgb[3 * i + 2] = b;
  };
  set(0, 1.0f, 0.5f, 0.25f);
  set(7, 0.2f, 0.4f, 0.6f);
  const uint64_t key = sfx::depthContentKey(rgb, 4, 2, 1);
  EXPECT_EQ(key, 0x17cbeeb6e1152210ull);

  auto changed = rgb;
  changed[3 * 3] = 0.9f;  // pixel 3 is not read
  EXPECT_EQ(sfx::depthContentKey(changed, 4, 2, 1), key);
  changed = rgb;
  changed[3 * 7] = 0.205f;  // same 6-bit code
  EXPECT_EQ(sfx::depthContentKey(changed, 4, 2, 1), key);
  changed[3 * 7] = 0.3f;  // another code
  EXPECT_NE(sfx::depthContentKey(changed, 4, 2, 1), key);
  EXPECT_NE(sfx::depthContentKey(rgb, 4, 2, 0), key);
  EXPECT_NE(sfx::depthContentKey(rgb, 4, 2, 2), key);
  EXPECT_NE(sfx::depthContentKey(rgb, 2, 4, 1), key);
  EXPECT_NE(sfx::depthContentKey(rgb, 8, 1, 1), key);
}

TEST(NormaliseDepth, PercentilesNaNAndFlatMaps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 100 numbers 0..99 and two NaNs: k = 2, so 2 maps to 0 and 97 to 1.
  std::vector<float> v;
  for (int i = 99; i >= 0; --i) v.push_back(static_cast<float>(i));
  v.insert(v.begin() + 10, nan);
  v.push_back(nan);
  sfx::normaliseDepth(v);
  ASSERT_EQ(v.size(), 102u);
  EXPECT_EQ(v[10], 0.0f);
  EXPECT_EQ(v.back(), 0.0f);
  EXPECT_EQ(v[0], 1.0f);                       // 99, above the upper percentile
  EXPECT_EQ(v[101 - 1 - 2], 0.0f);             // 2
  EXPECT_NEAR(v[101 - 1 - 50], 48.0f / 95.0f, 1e-6);  // 50
  EXPECT_EQ(v[100], 0.0f);                     // 0, below the lower percentile

  // Fewer than 50 values: minimum and maximum.
  std::vector<float> small = {3.0f, 5.0f, 4.0f};
  sfx::normaliseDepth(small);
  EXPECT_EQ(small, (std::vector<float>{0.0f, 1.0f, 0.5f}));

  // The smallest range is 0.000001: a spread just above it still reaches 1.
  std::vector<float> narrow = {0.0f, 1.5e-6f};
  sfx::normaliseDepth(narrow);
  EXPECT_EQ(narrow, (std::vector<float>{0.0f, 1.0f}));
  std::vector<float> tiny = {0.0f, 0.5e-6f};
  sfx::normaliseDepth(tiny);
  EXPECT_NEAR(tiny[1], 0.5f, 1e-6);

  std::vector<float> flat(60, 7.5f);
  sfx::normaliseDepth(flat);
  for (float f : flat) EXPECT_EQ(f, 0.0f);

  std::vector<float> allNan(10, nan);
  sfx::normaliseDepth(allNan);
  for (float f : allNan) EXPECT_EQ(f, 0.0f);
}

TEST(DepthSmoothRadius, FromTheParameter) {
  struct Case {
    double v;
    int r;
  } cases[] = {{0.0, 0},  {0.12, 0}, {0.125, 1}, {0.4, 2},   {1.0, 4},
               {2.0, 8},  {5.0, 8},  {-1.0, 0},  {std::nan(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(sfx::depthSmoothRadius(c.v), c.r) << c.v;
}

TEST(SmoothDepth, BoxWithRepeatedEdges) {
  // One bright value in a 5x1 row, radius 1: each output is the mean of three clamped taps.
  std::vector<float> row = {3, 0, 0, 0, 6};
  sfx::smoothDepth(row, 5, 1, 1);
  EXPECT_FLOAT_EQ(row[0], 2.0f);  // (3 + 3 + 0) / 3
  EXPECT_FLOAT_EQ(row[1], 1.0f);
  EXPECT_FLOAT_EQ(row[2], 0.0f);
  EXPECT_FLOAT_EQ(row[3], 2.0f);
  EXPECT_FLOAT_EQ(row[4], 4.0f);
  // A vector that does not hold the grid is left alone.
  std::vector<float> shortRow = {1, 2, 3};
  sfx::smoothDepth(shortRow, 4, 1, 1);
  EXPECT_EQ(shortRow, (std::vector<float>{1, 2, 3}));
  // Columns too.
  std::vector<float> col = {0, 0, 9};
  sfx::smoothDepth(col, 1, 3, 1);
  EXPECT_FLOAT_EQ(col[0], 0.0f);
  EXPECT_FLOAT_EQ(col[1], 3.0f);
  EXPECT_FLOAT_EQ(col[2], 6.0f);
}

TEST(BrightnessDepth, LumaThenFiveTapBox) {
  // 6x1: white then black halves. L per pixel, then the 5-tap box along the row.
  std::vector<float> rgb;
  for (int x = 0; x < 6; ++x)
    for (int c = 0; c < 3; ++c) rgb.push_back(x < 3 ? 1.0f : 0.0f);
  const auto bright = sfx::brightnessDepth(rgb, 6, 1, false);
  const float expect[6] = {1.0f, 0.8f, 0.6f, 0.4f, 0.2f, 0.0f};
  for (int x = 0; x < 6; ++x) EXPECT_NEAR(bright[x], expect[x], 1e-6) << x;
  const auto dark = sfx::brightnessDepth(rgb, 6, 1, true);
  for (int x = 0; x < 6; ++x) EXPECT_NEAR(dark[x], 1.0f - expect[x], 1e-6) << x;
  // Luma weights.
  std::vector<float> green = {0.0f, 1.0f, 0.0f};
  EXPECT_NEAR(sfx::brightnessDepth(green, 1, 1, false)[0], 0.7152f, 1e-6);
}

// A frame whose left half is white and right half black, at 56x28 processing size, mapped on a
// 28x14 grid.
struct HalfFrame {
  Rig rig{56, 28};
  std::shared_ptr<sfx::DBuf> src;
  explicit HalfFrame(float shade = 1.0f) {
    src = rig.frame([shade](int x, int, float& r, float& g, float& b) { r = g = b = x < 28 ? shade : 0.0f; });
  }
};

TEST(AcquireDepth, BrightnessSourcesAndLaterCacheHits) {
  HalfFrame f;
  std::string error = "untouched";
  const auto bright = sfx::acquireDepth(f.rig.ctx, depthtest::lidarParams(1), f.src, 28, 14, &error);
  ASSERT_EQ(bright.size(), 28u * 14u);
  EXPECT_NEAR(bright[0], 1.0f, 1e-6);
  EXPECT_NEAR(bright[27], 0.0f, 1e-6);
  // The choice is rounded and held to its three entries.
  for (double from : {2.0, 1.6, 2.6, 9.0}) {
    const auto dark = sfx::acquireDepth(f.rig.ctx, depthtest::lidarParams(from), f.src, 28, 14, &error);
    EXPECT_NEAR(dark[0], 0.0f, 1e-6) << from;
    EXPECT_NEAR(dark[27], 1.0f, 1e-6) << from;
  }
  const auto nearOne = sfx::acquireDepth(f.rig.ctx, depthtest::lidarParams(1.4), f.src, 28, 14, &error);
  EXPECT_NEAR(nearOne[0], 1.0f, 1e-6);
  EXPECT_EQ(error, "untouched");

  // The second request is served from the cache: the fresh map passed through the 16-bit coding.
  const auto again = sfx::acquireDepth(f.rig.ctx, depthtest::lidarParams(1), f.src, 28, 14, &error);
  for (size_t i = 0; i < bright.size(); ++i)
    EXPECT_EQ(again[i], sfx::depthFromSample(sfx::depthSample(bright[i]))) << i;
}

// A frame's depth is the same on its first render, when the map is made, and on later renders,
// when it comes back from the cache's 16-bit samples (a ramp has values between the codes).
TEST(AcquireDepth, AFreshMapEqualsItsCachedCopy) {
  Rig rig{56, 28};
  auto src = rig.frame([](int x, int y, float& r, float& g, float& b) { r = g = b = (x * 7 + y * 3) / 400.0f; });
  const auto first = sfx::acquireDepth(rig.ctx, depthtest::lidarParams(1, 0.0), src, 28, 14, nullptr);
  const auto later = sfx::acquireDepth(rig.ctx, depthtest::lidarParams(1, 0.0), src, 28, 14, nullptr);
  ASSERT_EQ(first.size(), 28u * 14u);
  EXPECT_EQ(first, later);
  bool between = false;
  for (float v : first) between |= v > 0.0f && v < 1.0f;
  EXPECT_TRUE(between) << "the ramp gives depths between near and far";
}

TEST(AcquireDepth, SmoothingAndInversionComeAfterTheCache) {
  HalfFrame f(0.8f);
  sfx::acquireDepth(f.rig.ctx, depthtest::lidarParams(1, 0.0), f.src, 28, 14, nullptr);
  // From here on every call is served from the cache.
  const auto plain = sfx::acquireDepth(f.rig.ctx, depthtest::lidarParams(1, 0.0), f.src, 28, 14, nullptr);
  const size_t stored = sfx::depthCache().entryCount();

  // The same map smoothed (r = 2) and inverted, without a new entry.
  auto expected = plain;
  sfx::smoothDepth(expected, 28, 14, 2);
  for (float& v : expected) v = 1.0f - v;
  const auto both = sfx::acquireDepth(f.rig.ctx, depthtest::lidarParams(1, 0.4, 0.51), f.src, 28, 14, nullptr);
  ASSERT_EQ(both.size(), expected.size());
  for (size_t i = 0; i < both.size(); ++i) EXPECT_NEAR(both[i], expected[i], 1e-6) << i;
  EXPECT_EQ(sfx::depthCache().entryCount(), stored);

  const auto half = sfx::acquireDepth(f.rig.ctx, depthtest::lidarParams(1, 0.0, 0.5), f.src, 28, 14, nullptr);
  EXPECT_EQ(half, plain);
}

TEST(AcquireDepth, NoModelFallsBackToBrightnessAndLogsOnce) {
  HalfFrame f;
  sfx::resetLogForTesting();
  std::string error;
  const auto first = sfx::acquireDepth(f.rig.ctx, depthtest::lidarParams(0), f.src, 28, 14, &error);
  EXPECT_EQ(error, "AI depth unavailable: depth model not installed");
  EXPECT_NEAR(first[0], 1.0f, 1e-6);  // bright near
  EXPECT_NEAR(first[27], 0.0f, 1e-6);
  error.clear();
  const auto second = sfx::acquireDepth(f.rig.ctx, depthtest::lidarParams(0), f.src, 28, 14, &error);
  EXPECT_EQ(error, "AI depth unavailable: depth model not installed");
  EXPECT_EQ(second, first);  // computed again, never cached

  const std::string log = depthtest::readFile(sfx::logPath());
  const std::string line = "LIDAR: AI depth unavailable (depth model not installed), using luma depth\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";

  // Nothing was kept, in memory or on disk.
  EXPECT_EQ(sfx::depthCache().entryCount(), 0u);
  const std::string folder = sfx::depthCache().folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(sfx::os::isDirectory(folder));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(AcquireDepth, OddInputsGiveAnEmptyOrFarMap) {
  Rig rig(16, 16);
  EXPECT_TRUE(sfx::acquireDepth(rig.ctx, depthtest::lidarParams(1), nullptr, 0, 14, nullptr).empty());
  EXPECT_TRUE(sfx::acquireDepth(rig.ctx, depthtest::lidarParams(1), nullptr, 14, -1, nullptr).empty());
  auto white = rig.frame([](int, int, float& r, float& g, float& b) { r = g = b = 1.0f; });
  // One column is a grid like any other.
  const auto column = sfx::acquireDepth(rig.ctx, depthtest::lidarParams(1), white, 1, 14, nullptr);
  ASSERT_EQ(column.size(), 14u);
  EXPECT_NEAR(column[0], 1.0f, 1e-6);
  const auto row = sfx::acquireDepth(rig.ctx, depthtest::lidarParams(1), white, 14, 1, nullptr);
  ASSERT_EQ(row.size(), 14u);
  EXPECT_NEAR(row[13], 1.0f, 1e-6);
  // No processing size: nothing is read.
  Rig empty(0, 16);
  for (float v : sfx::acquireDepth(empty.ctx, depthtest::lidarParams(1), white, 14, 14, nullptr)) EXPECT_EQ(v, 0.0f);
  // A source buffer smaller than the processing size is not read: black, so all far.
  Rig bigger(64, 64);
  const auto unread = sfx::acquireDepth(bigger.ctx, depthtest::lidarParams(1), white, 14, 14, nullptr);
  for (float v : unread) EXPECT_EQ(v, 0.0f);
  // A missing source reads as black, so brightness puts everything far.
  const auto far = sfx::acquireDepth(rig.ctx, depthtest::lidarParams(1), nullptr, 14, 14, nullptr);
  ASSERT_EQ(far.size(), 14u * 14u);
  for (float v : far) EXPECT_EQ(v, 0.0f);
  // Parameters missing or not finite take their defaults (AI depth, smoothing 0.4, no invert).
  sfx::Params none;
  std::string error;
  auto src = rig.frame([](int, int, float& r, float& g, float& b) { r = g = b = 0.5f; });
  const auto d = sfx::acquireDepth(rig.ctx, none, src, 14, 14, &error);
  EXPECT_EQ(d.size(), 14u * 14u);
  EXPECT_EQ(error, "AI depth unavailable: depth model not installed");
}

}  // namespace
