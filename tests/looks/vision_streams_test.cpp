// VISION's hashed and picked choices against their definitions: the colour a "Random per frame"
// element takes, which links a share below 1 keeps and the colour each link takes, and the
// grade's grain, so a stream mixed up with another or a salt changed shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/kernels/draw.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/vision/vision_kernels.h"
#include "looks/vision/vision_overlay.h"
#include "tests/looks/recording_backend.h"

namespace {

using sfx::F4;
using sfx::f4;
using testrec::recorder;

// Restates the hash the expectations below are worked out with, so a changed constant or salt in
// the look shows as a difference. The two arguments are treated unequally, so swapping them gives
// another value. Unsigned arithmetic wraps, which the multiplications rely on.
uint32_t mix(uint32_t a, uint32_t b) {
  uint32_t h = (a * 0x9e3779b1u) ^ (b + 0x9e3779b9u + (a << 6) + (a >> 2));
  h ^= h >> 15;
  h *= 0x85ebca77u;
  return h ^ (h >> 13);
}
// Takes the low 24 bits, which a float holds exactly, over 2^24 - 1, so 0 gives 0 and 0xffffff
// gives exactly 1.
float share(uint32_t h) { return static_cast<float>(h & 0xffffffu) / 16777215.0f; }

TEST(VisionStreams, RandomPerFrameColoursFollowTheIdTheSeedAndTheFrame) {
  sfx::TraceColours c;
  c.mode = 4;
  // Red alone tells the entries apart: entry k holds 0.1 * (k + 1).
  for (int k = 0; k < 5; ++k) c.table[k] = f4(0.1f * (k + 1), 0, 0, 1);
  c.width = 640;
  int counts[5] = {};
  for (const uint32_t seed : {0u, 3u, 250u})
    for (int64_t n = -2; n < 30; n += 3)
      for (const uint32_t id : {1u, 7u, 400u, 5003u}) {
        c.seed = seed;
        c.frame = n;
        // A negative frame wraps when made unsigned and the sum wraps back: seed 3 with frame -2
        // hashes the id with 1.
        const int want = static_cast<int>(share(mix(id, seed + static_cast<uint32_t>(n))) * 5.0f);
        const F4 got = sfx::pickColour(c, 2, id, 100.0f, true);
        EXPECT_FLOAT_EQ(got.x, 0.1f * (want + 1)) << seed << " " << n << " " << id;
        counts[want] += 1;
      }
  // The loops make 3 * 11 * 4 = 132 draws. An entry that was not drawn would have gone uncompared
  // above.
  for (int k = 0; k < 5; ++k) EXPECT_GT(counts[k], 0) << k;
}

TEST(VisionStreams, ALinkIsKeptWhenTheShareOfItsIdsHashIsWithinTheLinkShare) {
  sfx::Ctx ctx;
  ctx.backend = &recorder();
  ctx.pool = &sfx::poolFor(recorder());
  std::vector<F4> overlay(200 * 100, f4(0, 0, 0, 0));
  sfx::TraceCanvas cv;
  cv.ctx = &ctx;
  cv.overlay = overlay.data();
  cv.W = 200;
  cv.H = 100;
  sfx::TraceColours colours;
  colours.table[0] = f4(1, 1, 1, 1);
  // Ten items along a row, chained: link i joins ids 10 + i and 11 + i.
  std::vector<sfx::LinkItem> items;
  std::vector<std::pair<int32_t, int32_t>> pairs;
  // The items start at x 10, 28 and so on up to 172, all different, so the start of a recorded
  // line names its link.
  for (int i = 0; i < 10; ++i) items.push_back({10.0f + 18.0f * i, 50.0f, 10 + i});
  for (int i = 0; i + 1 < 10; ++i) pairs.emplace_back(i, i + 1);
  for (const uint32_t seed : {0u, 77u})
    for (const float keep : {0.3f, 0.6f}) {
      // The recorder is shared between passes and tests, so launches of an earlier pass would
      // otherwise be counted here.
      recorder().launches.clear();
      sfx::TraceLinkStyle st;
      st.share = keep;
      st.seed = seed;
      sfx::drawLinks(cv, items, pairs, st, colours);
      std::vector<float> starts;
      for (const sfx::TlineBlock& l : recorder().all<sfx::TlineBlock>("k_tline")) starts.push_back(l.ax);
      std::vector<float> want;
      for (int i = 0; i + 1 < 10; ++i) {
        const uint32_t a = 10u + static_cast<uint32_t>(i), b = a + 1u;
        // The order of the ends matters: ids 10 and 11 give the key 10 * 131 + 11 = 1321, hashed
        // with 9 for seed 0 and 86 for seed 77. A share equal to the limit keeps the link.
        if (share(mix(a * 131u + b, seed + 9u)) <= keep) want.push_back(items[static_cast<size_t>(i)].x);
      }
      EXPECT_EQ(starts, want) << seed << " " << keep;
    }
}

TEST(VisionStreams, ALinkTakesTheColourOfItsFirstEnd) {
  sfx::Ctx ctx;
  ctx.backend = &recorder();
  ctx.pool = &sfx::poolFor(recorder());
  std::vector<F4> overlay(200 * 100, f4(0, 0, 0, 0));
  sfx::TraceCanvas cv;
  cv.ctx = &ctx;
  cv.overlay = overlay.data();
  cv.W = 200;
  cv.H = 100;
  sfx::TraceColours colours;
  for (int k = 0; k < 5; ++k) colours.table[k] = f4(0.1f * (k + 1), 0.2f, 0.3f, 1);
  colours.width = 200;
  // Item 1 is the second end of two links and the first of none, so a colour taken from the wrong
  // end shows: by id it would give entry 3, which no case expects for links 0 and 1.
  const std::vector<sfx::LinkItem> items = {{10, 50, 7}, {60, 50, 3}, {110, 50, 9}, {160, 50, 11}};
  const std::vector<std::pair<int32_t, int32_t>> pairs = {{0, 1}, {2, 1}, {3, 0}};
  struct Case {
    int mode;
    int entries[3];
  } cases[] = {
      {0, {0, 0, 0}},  // off: colour 1 for every link
      {1, {0, 2, 3}},  // by size: the rank of the first end
      {2, {2, 4, 1}},  // by id: 7, 9, 11
      {5, {0, 2, 4}},  // by position: x 10, 110, 160 of 200
  };
  for (const Case& c : cases) {
    colours.mode = c.mode;
    recorder().launches.clear();
    sfx::drawLinks(cv, items, pairs, sfx::TraceLinkStyle{}, colours);
    const auto lines = recorder().all<sfx::TlineBlock>("k_tline");
    ASSERT_EQ(lines.size(), 3u) << c.mode;
    for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(lines[i].red, 0.1f * (c.entries[i] + 1)) << c.mode << " link " << i;
  }
}

TEST(VisionStreams, GrainIsTheFrameSeedsPixelHash) {
  // A flat grey, no frames: the grain of pixel (x, y) is (hash - 0.5) * amount / 4 on every channel.
  const int w = 32, h = 8;
  std::vector<uint32_t> frame(w * h, sfx::packPixel(f4(0.5f, 0.5f, 0.5f, 1)));
  std::vector<F4> out(w * h);
  const float none[4] = {-1, -1, -1, -1};
  sfx::TgradeBlock b{};
  b.width = w;
  b.height = h;
  b.frame = frame.data();
  b.frameW = w;
  b.frameH = h;
  b.rects = none;
  b.contrast = 1.0f;
  b.grain = 0.8f;
  b.grainSeed = 13u * 5u + 2u;
  b.scale = 1.0f;
  b.out = out.data();
  // The kernel runs on the CPU backend here, since this test needs real pixels and not a record of
  // the launch.
  sfx::cpuBackend()->launch("k_tgrade", &b, sizeof b, w, h);
  // The grey goes through the same packing as the frame, so any rounding of 0.5 is part of the
  // expectation.
  const float g = sfx::unpackPixel(sfx::packPixel(f4(0.5f, 0, 0, 1))).x;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float n =
          (sfx::hash3(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 13u * 5u + 2u) - 0.5f) * 0.8f * 0.25f;
      const F4& p = out[static_cast<size_t>(y) * w + x];
      EXPECT_NEAR(p.x, g + n, 1e-6f) << x << "," << y;
      EXPECT_NEAR(p.z, g + n, 1e-6f) << x << "," << y;
    }
}

}  // namespace
