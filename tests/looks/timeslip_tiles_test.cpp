// TIMESLIP kernels worked by hand: the block layout's border runs along the top and left of
// every tile, and the heat ramp of the motion map passes through its five colours.
#include <gtest/gtest.h>

#include <vector>

#include "engine/backend.h"
#include "engine/kernel_entry.h"
#include "engine/pixel.h"
#include "looks/timeslip/timeslip_kernels.h"

namespace {

TEST(TimeslipTiles, EveryTileHasItsBorderOnTheTopAndLeft) {
  // 3 by 2 tiles of 8 by 8 with a 2 pixel border over a black frame.
  const int W = 24, H = 16;
  const std::vector<uint32_t> black(static_cast<size_t>(W) * H, sfx::packPixel(sfx::f4(0, 0, 0, 1)));
  const std::vector<int32_t> map(6, 0);
  std::vector<sfx::F4> out(static_cast<size_t>(W) * H);
  sfx::BlocksBlock b{};
  b.width = W;
  b.height = H;
  b.frames[0] = black.data();
  b.tileMap = map.data();
  b.cols = 3;
  b.rows = 2;
  b.tileW = b.tileH = 8.0f;
  b.border = 2.0f;
  b.out = out.data();
  sfx::cpuBackend()->launch("k_blocks", &b, sizeof b, W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool border = x % 8 < 2 || y % 8 < 2;
      EXPECT_EQ(out[static_cast<size_t>(y) * W + x].x, border ? 0.93f : 0.0f) << x << "," << y;
    }
}

TEST(TimeslipTiles, HeatRampThroughItsFiveColours) {
  struct Case {
    float q, r, g, b;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 0.0f},   {0.25f, 0.35f, 0.0f, 0.55f}, {0.5f, 0.95f, 0.1f, 0.1f},
      {0.75f, 1.0f, 0.65f, 0.0f}, {1.0f, 1.0f, 1.0f, 0.85f},   {0.375f, 0.65f, 0.05f, 0.325f},
      {-1.0f, 0.0f, 0.0f, 0.0f},  {3.0f, 1.0f, 1.0f, 0.85f},
  };
  for (const Case& c : cases) {
    const sfx::F4 h = sfx::chronoHeat(c.q);
    EXPECT_NEAR(h.x, c.r, 1e-6f) << c.q;
    EXPECT_NEAR(h.y, c.g, 1e-6f) << c.q;
    EXPECT_NEAR(h.z, c.b, 1e-6f) << c.q;
  }
}

}  // namespace
