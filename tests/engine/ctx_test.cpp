/*
 * Checks how frames are looked up by time: times are rounded to whole keys, each key is fetched at
 * most once, and a missing frame is sought by stepping towards the render time. A fake frame
 * source logs its fetches, so the tests compare the exact path walked as well as the frame
 * returned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "engine/ctx.h"

namespace {

// A context whose frame source exists only at the given times and records every fetch.
struct FetchRig {
  sfx::Ctx ctx;
  std::vector<double> fetched;
  std::set<long long> existing;
  // The fetch lambda captures this, so a rig must stay where it was built; a copy's fetch would
  // still write to the original.
  explicit FetchRig(double renderTime, std::initializer_list<double> times) {
    ctx.time = renderTime;
    for (double t : times) existing.insert(sfx::timeKey(t));
    ctx.fetch = [this](double t) -> std::shared_ptr<sfx::DBuf> {
      fetched.push_back(t);
      if (!existing.count(sfx::timeKey(t))) return nullptr;
      auto d = std::make_shared<sfx::DBuf>();
      d->bytes = static_cast<size_t>(sfx::timeKey(t));  // tags the frame with its time
      return d;
    };
  }
};

TEST(TimeKey, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(sfx::timeKey(10.0004), 10000);
  EXPECT_EQ(sfx::timeKey(10.0006), 10001);
  // Scaled by 1000 this is -0.5, which goes to -1, not 0.
  EXPECT_EQ(sfx::timeKey(-0.0005), -1);
  EXPECT_EQ(sfx::timeKey(0.0005), 1);
  EXPECT_EQ(sfx::timeKey(std::nan("")), 0);
}

TEST(CachedFrame, FetchesOncePerKey) {
  FetchRig rig(10, {10});
  EXPECT_NE(sfx::cachedFrame(rig.ctx, 10.0004), nullptr);
  EXPECT_NE(sfx::cachedFrame(rig.ctx, 10.0), nullptr);
  // This time has key 10001, which has no frame; the null is remembered too, so the repeat below
  // adds no fetch.
  EXPECT_EQ(sfx::cachedFrame(rig.ctx, 10.0006), nullptr);
  EXPECT_EQ(sfx::cachedFrame(rig.ctx, 10.0006), nullptr);
  EXPECT_EQ(rig.fetched, (std::vector<double>{10.0004, 10.0006}));
}

struct StepCase {
  double renderTime;
  std::vector<double> exist;
  double ask;
  std::vector<double> fetches;
  long long resultKey;  // -1: null
};

// Lets GoogleTest name a failing case by its times.
void PrintTo(const StepCase& c, std::ostream* os) { *os << "ask " << c.ask << " at render time " << c.renderTime; }

class FetchFrameSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(FetchFrameSteps, WalksTowardsTheRenderTime) {
  const StepCase& c = GetParam();
  FetchRig rig(c.renderTime, {});
  for (double t : c.exist) rig.existing.insert(sfx::timeKey(t));
  auto r = sfx::fetchFrame(rig.ctx, c.ask);
  EXPECT_EQ(rig.fetched, c.fetches);
  if (c.resultKey < 0) {
    EXPECT_EQ(r, nullptr);
  } else {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(static_cast<long long>(r->bytes), c.resultKey);
  }
  // Asking again makes no fetch: every visited time is in the memo.
  const size_t n = rig.fetched.size();
  sfx::fetchFrame(rig.ctx, c.ask);
  EXPECT_EQ(rig.fetched.size(), n);
}

// Steps are 1 long and the last is cut short at the render time: from 15.5 the walk reaches 19.5,
// then 20. A NaN or infinite ask starts at the render time itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchFrameSteps,
    ::testing::Values(StepCase{20, {20, 17}, 15, {15, 16, 17}, 17000},
                      StepCase{20, {20, 17}, 15.5, {15.5, 16.5, 17.5, 18.5, 19.5, 20}, 20000},
                      StepCase{20, {20}, 23, {23, 22, 21, 20}, 20000},
                      StepCase{20, {}, 20, {20}, -1},
                      StepCase{20, {20}, std::numeric_limits<double>::quiet_NaN(), {20}, 20000},
                      StepCase{20, {20}, std::numeric_limits<double>::infinity(), {20}, 20000},
                      StepCase{std::numeric_limits<double>::infinity(), {}, 0, {0}, -1}));

TEST(FetchFrame, HugeTimesDoNotWalkForever) {
  FetchRig rig(0, {0});
  // At this size subtracting 1 leaves a double unchanged, so plain stepping would never arrive.
  auto r = sfx::fetchFrame(rig.ctx, 1e300);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->bytes, 0u);
}

TEST(FetchFrame, EmptyFetchThrowsOnFirstMiss) {
  sfx::Ctx ctx;
  EXPECT_THROW(sfx::cachedFrame(ctx, 1.0), std::bad_function_call);
}

}  // namespace
