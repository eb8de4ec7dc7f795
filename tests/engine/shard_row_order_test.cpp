// The spectral trace's row loop visits the rows of a launch in bands spread over the frame, so the
// workers of one launch share the glass evenly. The order must reach every row exactly once for
// any height, spread every worker's range over the frame, and leave the pictures those of the item
// loop however parallelFor cuts the rows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/backend.h"
#include "engine/kernel_entry.h"
#include "looks/prism/prism_kernels.h"

namespace {

using sfx::F4;

TEST(ShardRowOrder, ReachesEveryRowOnceForAnyHeight) {
  for (int h : {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 33, 100, 203, 540, 1079, 1080, 1081, 2160, 4097}) {
    const sfx::ShardRowOrder order(h);
    std::vector<int> seen(static_cast<size_t>(h), 0);
    for (int i = 0; i < h; ++i) {
      const int y = order.row(i);
      ASSERT_GE(y, 0) << h << " rows, position " << i;
      ASSERT_LT(y, h) << h << " rows, position " << i;
      ++seen[static_cast<size_t>(y)];
    }
    for (int y = 0; y < h; ++y) EXPECT_EQ(seen[static_cast<size_t>(y)], 1) << h << " rows, row " << y;
  }
}

// A full-HD launch cut for fifteen workers: each worker's rows lie in every third of the frame,
// none holding much more than half of them, so a strip of glass in one third falls to all.
TEST(ShardRowOrder, EveryWorkersRangeSpansTheFrame) {
  const int h = 1080;
  const sfx::ShardRowOrder order(h);
  for (const sfx::RowRange& r : sfx::parallelForPlan(h, 15)) {
    int thirds[3] = {0, 0, 0};
    for (int i = r.y0; i < r.y1; ++i) ++thirds[order.row(i) * 3 / h];
    const int n = r.y1 - r.y0;
    for (int t = 0; t < 3; ++t) {
      EXPECT_GE(thirds[t], sfx::ShardRowOrder::kBand) << "rows " << r.y0 << ".." << r.y1 << ", third " << t;
      EXPECT_LE(thirds[t], n * 5 / 9) << "rows " << r.y0 << ".." << r.y1 << ", third " << t;
    }
  }
}

// Tall launches, glass over part of the frame, cut into ranges for several worker counts (and the
// registry's own launch): the trace equals the item loop bit for bit.
TEST(ShardRows, TallLaunchesInAnyCutMatchTheItemLoop) {
  struct Setting {
    const char* what;
    std::function<void(sfx::ShardBlock&)> set;
  };
  const Setting settings[] = {
      {"triangle in a bottom strip", [](sfx::ShardBlock&) {}},
      {"wedge in a turned band", [](sfx::ShardBlock& b) { b.optic = 1; b.placement = 1; b.angle = 0.8f; }},
      {"facets in a band: second looks", [](sfx::ShardBlock& b) { b.optic = 2; b.placement = 1; b.coverage = 0.5f; }},
      {"ring smear in a clear middle: five steps", [](sfx::ShardBlock& b) { b.optic = 17; b.placement = 2; }},
      {"reeded plate in a strip: four records", [](sfx::ShardBlock& b) { b.optic = 6; b.wavelengths = 4; }},
  };
  struct Size {
    int w, h;
  };
  for (const Size sz : {Size{11, 203}, Size{5, 64}, Size{70, 41}}) {
    std::vector<uint32_t> frame(size_t(sz.w) * sz.h);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = sfx::lowbias32(uint32_t(i) * 2654435761u + 5u);
    for (const Setting& s : settings) {
      sfx::ShardBlock b{};
      b.width = sz.w;
      b.height = sz.h;
      b.current = frame.data();
      b.sourceWidth = sz.w;
      b.sourceHeight = sz.h;
      b.copies = 3;
      b.wavelengths = 9;
      b.centreX = 0.5f * float(sz.w);
      b.centreY = 0.5f * float(sz.h);
      b.coverage = 0.3f;
      b.bend = 1.0f;
      b.focal = 35.0f;
      b.aperture = 8.0f;
      b.distance = 6.0f;
      b.chromatic = 1.0f;
      b.smudge = 0.25f;
      b.patternSize = 20.0f;
      b.indexD = 1.5168f;
      b.abbe = 64.17f;
      b.highlightStops = 2.0f;
      b.seed = 80;
      s.set(b);
      const size_t n = size_t(sz.w) * sz.h;
      std::vector<F4> want(n, sfx::f4(-7, -7, -7, -7)), wantGlow(want);
      b.result = want.data();
      b.glowSource = wantGlow.data();
      sfx::kernelRows<sfx::ShardBlock, sfx::shardItem>(b, 0, sz.h);
      int glass = 0;
      for (const F4& g : wantGlow) glass += g.w != 0.0f;
      ASSERT_GT(glass, 0) << s.what;
      ASSERT_LT(glass, int(n)) << s.what << " (the glass should leave part of the frame clear)";
      for (unsigned hc : {0u, 2u, 3u, 7u, 15u, 64u, 1000u}) {
        SCOPED_TRACE(::testing::Message() << s.what << ", " << sz.w << "x" << sz.h << ", " << hc << " threads");
        std::vector<F4> got(n, sfx::f4(-7, -7, -7, -7)), gotGlow(got);
        b.result = got.data();
        b.glowSource = gotGlow.data();
        if (hc == 1000u)
          sfx::cpuBackend()->launch("k_shard", &b, sizeof b, sz.w, sz.h);
        else
          sfx::parallelForWith(sz.h, hc, [&b](int y0, int y1) { sfx::CpuRows<sfx::ShardBlock>::rows(b, y0, y1); });
        EXPECT_EQ(std::memcmp(want.data(), got.data(), n * sizeof(F4)), 0);
        EXPECT_EQ(std::memcmp(wantGlow.data(), gotGlow.data(), n * sizeof(F4)), 0);
      }
    }
  }
}

}  // namespace
