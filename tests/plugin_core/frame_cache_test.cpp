// The frame cache's rules on their own: window, capacity, least recently used, request order,
// signature of the samples.
#include "plugin/looks/frame_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavelund {
namespace {

// Checks the cache helpers as plain functions, with no render and no image data. cacheAt builds a
// cache whose keys are times in thousandths and whose lastUse rises in list order, so the first
// key is the least recently used. Each window test trims that cache and reads the surviving keys
// back through keysOf.
FrameCache cacheAt(const std::vector<long long>& keys) {
  FrameCache c;
  uint64_t use = 0;
  for (long long k : keys) {
    FrameRecord r;
    r.frame = std::make_shared<sfx::DBuf>();
    r.lastUse = ++use;
    c[k] = r;
  }
  return c;
}

std::vector<long long> keysOf(const FrameCache& c) {
  std::vector<long long> k;
  for (const auto& e : c) k.push_back(e.first);
  return k;
}

TEST(FrameCacheWindow, KeepsFramesFromTMinusNMinus4ToTPlus2) {
  // The window is inclusive at both ends: 100 - 10 - 4 gives 86000 and 100 + 2 gives 102000, so
  // 85999 and 102500 go. A capacity of 1000 stays out of play.
  FrameCache c = cacheAt({85999, 86000, 90000, 100000, 102000, 102500});
  trimToWindow(c, 100.0, 10, 1000);
  EXPECT_EQ(keysOf(c), (std::vector<long long>{86000, 90000, 100000, 102000}));
}

TEST(FrameCacheWindow, OverCapacityTheLeastRecentlyUsedGoFirst) {
  FrameCache c = cacheAt({1000, 2000, 3000, 4000, 5000, 6000});
  // All six keys lie inside -9 to 7, so only the capacity of 4 drops frames. With 1000 raised to
  // 50, the lowest uses are 2 and 3: keys 2000 and 3000.
  c[1000].lastUse = 50;  // hit recently
  trimToWindow(c, 5.0, 10, 4);
  EXPECT_EQ(keysOf(c), (std::vector<long long>{1000, 4000, 5000, 6000}));
}

TEST(FrameCacheCapacity, SharesTheBudgetAndKeepsAtLeastFour) {
  const int64_t hd = 1920ll * 1080 * 4;
  EXPECT_EQ(frameCapacity(0, hd), 151);
  EXPECT_EQ(frameCapacity(kFrameBudgetBytes, hd), 4);
  EXPECT_EQ(frameCapacity(kFrameBudgetBytes * 3, hd), 4);
  EXPECT_EQ(frameCapacity(-5, hd), 151);  // a negative "others" counts as none
  // A frame size of zero must not divide by zero; it counts like one byte.
  EXPECT_EQ(frameCapacity(0, 0), kFrameBudgetBytes);
}

TEST(FramesToRequest, Orderings) {
  struct Case {
    const char* what;
    std::vector<double> offsets;
    std::set<long long> cached;
    std::vector<double> want;
  } cases[] = {
      {"cached frames are not asked for", {-3, -2, -1}, {9000, 8000}, {7}},
      {"nearest first, earlier first among equals", {-1, 1}, {}, {9, 11}},
      {"zero offset skipped, at most three", {-4, -3, -2, -1, 0}, {}, {9, 8, 7}},
      {"farther future after nearer past", {-2, 1, 3}, {}, {11, 8, 13}},
      {"nothing asked", {}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(framesToRequest(10.0, c.offsets, c.cached), c.want) << c.what;
}

TEST(FrameSignature, SamplesHashWithoutAlphaAndBlankOnlyForZeros) {
  std::vector<float> s(1024, 0.0f);
  EXPECT_TRUE(samplesAllZero(s.data()));
  const uint64_t zero = signatureOfSamples(s.data());
  // Alpha stays out of the hash but does count for blankness, so opaque black is not blank.
  s[3] = 1.0f;  // alpha of the first sample
  EXPECT_EQ(signatureOfSamples(s.data()), zero);
  EXPECT_FALSE(samplesAllZero(s.data()));
  s[3] = 0.0f;
  s[4 * 7 + 1] = 0.5f;
  EXPECT_NE(signatureOfSamples(s.data()), zero);
  s[4 * 7 + 1] = NAN;
  EXPECT_FALSE(samplesAllZero(s.data()));
  // The hash of 256 zero samples, worked by hand: h = (h ^ 0) * prime, 256 times.
  uint64_t h = 0x14650fb0739d0383ull;
  for (int i = 0; i < 256; ++i) h *= 0x100000001b3ull;
  EXPECT_EQ(zero, h);
}

}  // namespace
}  // namespace tavelund
