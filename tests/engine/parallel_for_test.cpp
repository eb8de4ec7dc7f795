/*
 * Checks how a row count is split over threads and how the parallel loop behaves on that split.
 * One table pins the exact ranges for a row count and a hardware thread count. The other tests run
 * the loop itself: coverage() counts the visits to each row, and a start-failure hook makes chosen
 * workers fail while their rows must still be done. The hook and the thread-start counters outlive
 * a single call, so tests clear the hook after use and compare counter readings from before and
 * after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/backend.h"

namespace {

using sfx::RowRange;

struct PlanCase {
  int rows;
  unsigned hc;
  std::vector<std::pair<int, int>> ranges;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlanCase.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.rows << " rows, " << c.hc << " hardware threads"; }

class ParallelForPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ParallelForPlan, SplitsRowsAsPlanned) {
  const PlanCase& c = GetParam();
  std::vector<std::pair<int, int>> got;
  for (const RowRange& r : sfx::parallelForPlan(c.rows, c.hc)) got.emplace_back(r.y0, r.y1);
  EXPECT_EQ(got, c.ranges);
}

// With 33 rows and 8 threads the rounded-up share is 5 rows: six full ranges reach row 30, a
// seventh takes the last 3, and nothing is left for an eighth.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelForPlan,
    ::testing::Values(PlanCase{7, 16, {{0, 7}}},                                  // small grids stay on the caller
                      PlanCase{0, 8, {{0, 0}}},                                   // one empty call
                      PlanCase{-3, 8, {{0, -3}}},                                 // nothing to do, still one call
                      PlanCase{8, 16, {{0, 4}, {4, 8}}},                          // at least four rows a thread
                      PlanCase{100, 0, {{0, 25}, {25, 50}, {50, 75}, {75, 100}}},  // unknown hardware: four
                      PlanCase{1080, 1, {{0, 1080}}},                             // one hardware thread
                      PlanCase{33, 8, {{0, 5}, {5, 10}, {10, 15}, {15, 20}, {20, 25}, {25, 30}, {30, 33}}},
                      // the largest row count: the rounded-up chunk must not overflow
                      PlanCase{INT32_MAX, 0, {{0, 536870912}, {536870912, 1073741824}, {1073741824, 1610612736},
                                              {1610612736, INT32_MAX}}}));

std::vector<int> coverage(int rows, unsigned hc) {
  // A negative row count would convert to a huge vector size, so it is held to 0.
  std::vector<int> hits(rows > 0 ? rows : 0, 0);
  std::mutex m;
  sfx::parallelForWith(rows, hc, [&](int y0, int y1) {
    // Ranges can run on several threads at once; under the lock an overlap shows up as a count of
    // 2 and not as a data race.
    std::lock_guard<std::mutex> lock(m);
    for (int y = y0; y < y1; ++y) ++hits[y];
  });
  return hits;
}

TEST(ParallelFor, EveryRowOnceWhateverTheThreads) {
  for (int rows : {1, 7, 8, 33, 100, 1081})
    for (unsigned hc : {0u, 1u, 3u, 8u, 64u}) {
      std::vector<int> hits = coverage(rows, hc);
      // There is one counter per row, so as many ones as rows rules out both missed and repeated
      // rows.
      EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), rows) << rows << " rows, " << hc << " threads";
    }
}

TEST(ParallelFor, SmallGridsRunOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  std::thread::id seen;
  // The unguarded write is fine because 7 rows make a single call on this thread.
  sfx::parallelForWith(7, 16, [&](int, int) { seen = std::this_thread::get_id(); });
  EXPECT_EQ(seen, caller);
}

TEST(ParallelFor, WorkersThatCannotStartLeaveTheirRowsToTheCaller) {
  // Odd indices fail, which stops four of the eight workers.
  sfx::setThreadStartFailureForTesting([](int index) { return index % 2 == 1; });
  std::vector<int> hits = coverage(100, 8);
  sfx::setThreadStartFailureForTesting(nullptr);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 100);

  sfx::setThreadStartFailureForTesting([](int) { return true; });
  hits = coverage(1000, 8);
  sfx::setThreadStartFailureForTesting(nullptr);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 1000);
}

// The counts benchmarks price a frame's thread starts by: only workers that really started count.
TEST(ParallelFor, CountsTheWorkersItStarts) {
  struct Case {
    int rows;
    unsigned hc;
    std::function<bool(int)> fails;
    unsigned long long launches, threads;
  };
  const std::vector<Case> cases = {
      {1080, 8, nullptr, 1, 8},
      {7, 16, nullptr, 0, 0},                                    // the calling thread alone
      {100, 8, [](int i) { return i % 2 == 1; }, 1, 4},          // half could not start
      {1000, 8, [](int) { return true; }, 0, 0},                 // none started
  };
  for (const Case& c : cases) {
    sfx::setThreadStartFailureForTesting(c.fails);
    const sfx::ThreadStarts before = sfx::threadStartsSoFar();
    coverage(c.rows, c.hc);
    const sfx::ThreadStarts after = sfx::threadStartsSoFar();
    sfx::setThreadStartFailureForTesting(nullptr);
    EXPECT_EQ(after.launches - before.launches, c.launches) << c.rows << " rows, " << c.hc << " threads";
    EXPECT_EQ(after.threads - before.threads, c.threads) << c.rows << " rows, " << c.hc << " threads";
  }
}

TEST(ParallelFor, NoExceptionLeavesIt) {
  std::atomic<int> calls{0};
  EXPECT_NO_THROW(sfx::parallelForWith(100, 4, [&](int, int) {
    ++calls;
    throw std::runtime_error("row failure");
  }));
  // 100 rows on 4 threads make four ranges; a throw in one neither stops the others nor makes its
  // range run again.
  EXPECT_EQ(calls.load(), 4);
  // An int is not a std::exception, so this passes only if the loop catches every type, here on
  // the calling thread.
  EXPECT_NO_THROW(sfx::parallelForWith(3, 4, [](int, int) { throw 1; }));
}

}  // namespace
