// The depth steps on maps of several rows and columns: smoothing and the brightness box against a
// plain average over the clamped square, the ranks that normalisation makes near and far, the
// content key's reading of channels past their ends, the working size of one-pixel-wide frames,
// and the defaults of smoothing and inversion values that are not numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "depth/depth_map.h"
#include "depth/depth_steps.h"
#include "depth_test_support.h"

namespace {

using depthtest::Rig;

// The mean of the (2r + 1) x (2r + 1) values around (x, y), indices held to the grid.
std::vector<float> squareMean(const std::vector<float>& v, int w, int h, int r) {
  std::vector<float> out(v.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
          sum += v[static_cast<size_t>(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)];
      out[static_cast<size_t>(y) * w + x] = static_cast<float>(sum / ((2 * r + 1) * (2 * r + 1)));
    }
  return out;
}

TEST(SmoothDepth, OnAGridItIsTheMeanOfTheClampedSquare) {
  const int w = 7, h = 5;
  std::vector<float> map(w * h);
  for (int i = 0; i < w * h; ++i) map[static_cast<size_t>(i)] = static_cast<float>((i * 37) % 23) / 22.0f;
  for (int r : {1, 2, 3}) {
    std::vector<float> smoothed = map;
    sfx::smoothDepth(smoothed, w, h, r);
    const std::vector<float> want = squareMean(map, w, h, r);
    for (size_t i = 0; i < map.size(); ++i) EXPECT_NEAR(smoothed[i], want[i], 1e-5) << "r " << r << " at " << i;
  }
}

TEST(BrightnessDepth, OnAGridItIsTheLumaAveragedOverTheFiveByFiveSquare) {
  const int w = 6, h = 5;
  std::vector<float> rgb;
  std::vector<float> luma;
  for (int i = 0; i < w * h; ++i) {
    const float r = static_cast<float>((i * 7) % 11) / 10.0f, g = static_cast<float>((i * 5) % 13) / 12.0f,
                b = static_cast<float>(i % 3) / 2.0f;
    rgb.insert(rgb.end(), {r, g, b});
    luma.push_back(0.2126f * r + 0.7152f * g + 0.0722f * b);
  }
  const std::vector<float> bright = sfx::brightnessDepth(rgb, w, h, false);
  const std::vector<float> dark = sfx::brightnessDepth(rgb, w, h, true);
  const std::vector<float> want = squareMean(luma, w, h, 2);
  ASSERT_EQ(bright.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(bright[i], want[i], 1e-5) << i;
    EXPECT_NEAR(dark[i], 1.0f - want[i], 1e-5) << i;
  }
}

TEST(NormaliseDepth, TheRanksThatBecomeNearAndFar) {
  // n values 0 .. n - 1 in a scrambled order; k = floor(n / 50).
  for (int n : {3, 49, 50, 101, 149, 150, 1000}) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<float>((i * 11) % n);
    const std::vector<float> ranks = v;
    sfx::normaliseDepth(v);
    const int k = n / 50;
    for (int i = 0; i < n; ++i) {
      const double r = ranks[static_cast<size_t>(i)];
      const double want = std::clamp((r - k) / (n - 1 - 2 * k), 0.0, 1.0);
      EXPECT_NEAR(v[static_cast<size_t>(i)], want, 1e-6) << "n " << n << " rank " << r;
    }
  }
}

TEST(DepthContentKey, ChannelsPastTheEndsReadAsTheEndCodes) {
  auto image = [](float r, float g, float b) {
    std::vector<float> rgb(14 * 3, 0.3f);
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
    rgb[21] = r;  // pixel 7
    return rgb;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const uint64_t top = sfx::depthContentKey(image(1.0f, 1.0f, 1.0f), 7, 2, 1);
  EXPECT_EQ(sfx::depthContentKey(image(1.5f, 1.0f, 1.99f), 7, 2, 1), top);
  const uint64_t bottom = sfx::depthContentKey(image(0.0f, 0.0f, 0.0f), 7, 2, 1);
  EXPECT_EQ(sfx::depthContentKey(image(-0.3f, nan, 0.0f), 7, 2, 1), bottom);
  EXPECT_NE(top, bottom);
  EXPECT_NE(sfx::depthContentKey(image(0.99f, 1.0f, 1.0f), 7, 2, 1), top);
}

TEST(DepthWorkingSize, AOnePixelWideFrameKeepsItsAspect) {
  struct Case {
    int quality, w, h, ew, eh;
  } cases[] = {{0, 1, 2, 518, 1036}, {0, 2, 1, 1036, 518}, {1, 1, 1, 364, 364}, {2, 1, 3, 252, 756},
               {2, 3, 1, 756, 252}};
  for (const Case& c : cases) {
    const sfx::DepthSize s = sfx::depthWorkingSize(c.quality, c.w, c.h);
    EXPECT_EQ(s.width, c.ew) << c.quality << " " << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.eh) << c.quality << " " << c.w << "x" << c.h;
  }
}

TEST(AcquireDepth, SmoothingOrInversionThatIsNotANumberTakesItsDefault) {
  Rig rig(56, 28);
  auto src = rig.frame([](int x, int y, float& r, float& g, float& b) { r = g = b = ((x * 3 + y * 5) % 40) / 40.0f; });
  const auto plain = sfx::acquireDepth(rig.ctx, depthtest::lidarParams(1, 0.4, 0.0), src, 28, 14, nullptr);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (double odd : {nan, inf, -inf}) {
    EXPECT_EQ(sfx::acquireDepth(rig.ctx, depthtest::lidarParams(1, odd, 0.0), src, 28, 14, nullptr), plain) << odd;
    EXPECT_EQ(sfx::acquireDepth(rig.ctx, depthtest::lidarParams(1, 0.4, odd), src, 28, 14, nullptr), plain) << odd;
  }
  // And the two defaults are what they say: smoothing 0.4 (radius 2), no inversion.
  const auto rough = sfx::acquireDepth(rig.ctx, depthtest::lidarParams(1, 0.0, 0.0), src, 28, 14, nullptr);
  auto smoothed = rough;
  sfx::smoothDepth(smoothed, 28, 14, 2);
  EXPECT_EQ(plain, smoothed);
}

}  // namespace
