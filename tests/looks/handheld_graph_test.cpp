// HANDHELD's motion graph drawn by k_opdebug, worked by hand: the two centre lines lighten the
// darkened box by 30 % towards white, and a sloping curve keeps its width across its slope.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/backend.h"
#include "engine/kernel_entry.h"
#include "looks/handheld/handheld_kernels.h"

namespace {

using sfx::F4;

// A 40 x 20 grey image with the graph box at (4, 10), 32 x 8: its centre lines are row 13
// (centre y 14) and column 20 (centre x 20), the curves' half span 0.45 x 8 = 3.6 pixels.
struct Graph {
  int w = 40, h = 20;
  std::vector<F4> image;
  std::vector<float> samples;
  sfx::OpdebugBlock b{};
  explicit Graph(std::vector<float> s, float scale = 1.0f) : image(static_cast<size_t>(w) * h, sfx::f4(0.5f, 0.5f, 0.5f, 1.0f)), samples(std::move(s)) {
    b.width = w;
    b.height = h;
    b.boxLeft = 4;
    b.boxTop = 10;
    b.boxWidth = 32;
    b.boxHeight = 8;
    b.graphScale = scale;
    b.uiScale = 1.0f;
    b.image = image.data();
    b.graph = samples.data();
    b.graphCount = static_cast<int32_t>(samples.size() / 3);
    sfx::cpuBackend()->launch("k_opdebug", &b, sizeof b, w, h);
  }
  F4 at(int x, int y) const { return image[static_cast<size_t>(y) * w + x]; }
};

constexpr float kDark = 0.5f * 0.45f;  // the box darkens by 55 %

TEST(HandheldGraph, CentreLinesLightenTheBoxTowardsWhite) {
  // Every curve at the top of its span (y = 10.4), away from both lines.
  const Graph g({1, 1, 1, 1, 1, 1});
  const float line = kDark + (1.0f - kDark) * 0.3f;
  struct Case {
    int x, y;
    float want;
  };
  for (const Case c : {Case{8, 15, kDark}, Case{8, 13, line}, Case{20, 15, line},
                       Case{20, 13, line + (1.0f - line) * 0.3f}}) {
    const F4 p = g.at(c.x, c.y);
    EXPECT_NEAR(p.x, c.want, 1e-5) << c.x << "," << c.y;
    EXPECT_NEAR(p.y, c.want, 1e-5) << c.x << "," << c.y;
    EXPECT_NEAR(p.z, c.want, 1e-5) << c.x << "," << c.y;
  }
}

TEST(HandheldGraph, ASlopingCurveIsAsWideAcrossItsSlope) {
  // At a graph scale of 2, pan rises from -2 to +2 over three samples, 16 pixels apart: its
  // slope is 3.6 / 16 = 0.225 pixels a pixel. Tilt and roll stay at the top, out of the way.
  const Graph g({-2, 2, 2, 0, 2, 2, 2, 2, 2}, 2.0f);
  // At column 8 (x 8.5) the curve is at (-2 + 2 x 4.5 / 16) / 2 = -0.71875 of the span,
  // y = 14 + 0.71875 x 3.6 = 16.5875; row 15's centre is 1.0875 above it, 1.0875 / sqrt(1 + 0.225^2) across the line.
  const float cover = 1.7f - 1.0875f / std::sqrt(1.0f + 0.225f * 0.225f);
  const F4 p = g.at(8, 15);
  EXPECT_NEAR(p.x, kDark + (1.0f - kDark) * cover, 1e-4);
  EXPECT_NEAR(p.y, kDark + (0.35f - kDark) * cover, 1e-4);
  EXPECT_NEAR(p.z, kDark + (0.3f - kDark) * cover, 1e-4);
}

}  // namespace
