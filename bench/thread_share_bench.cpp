// What the thread starts of a frame cost, look by look. Every launch makes its worker threads and
// joins them before it returns, so a render pays one start and join per worker per launch. Each
// look's defaults render at 1920x1080 on the CPU over a panning clip; the counters give, per frame,
// the launches that started workers, the workers started, their price (workers times the cost of
// one worker's start and join, measured at start-up with launches whose rows do nothing) and that
// price as a share of the frame's time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/panning_clip.h"
#include "plugin/looks/bundle_look_table.h"
#include "plugin/looks/presets.h"

namespace {

using benchrig::clip;
using benchrig::Clip;
using benchrig::kH;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Seconds one worker's start and join costs: the median of many launches that do no work, divided
// by the workers each started.
double secondsPerThreadStart() {
  static const double cost = [] {
    std::vector<double> perThread;
    for (int i = 0; i < 101; ++i) {
      const sfx::ThreadStarts before = sfx::threadStartsSoFar();
      const Clock::time_point t0 = Clock::now();
      sfx::parallelFor(kH, [](int, int) {});
      const double s = secondsSince(t0);
      const unsigned long long threads = sfx::threadStartsSoFar().threads - before.threads;
      if (threads > 0) perThread.push_back(s / static_cast<double>(threads));
    }
    if (perThread.empty()) return 0.0;
    std::nth_element(perThread.begin(), perThread.begin() + perThread.size() / 2, perThread.end());
    return perThread[perThread.size() / 2];
  }();
  return cost;
}

// Argument n is the look's plug-in index in the looks bundle (0 DITHER .. 8 PRISM).
void BM_ThreadStartShare(benchmark::State& state) {
  Clip& c = clip();
  const sfx::Look& look = tavelund::lookOfBundle(static_cast<int>(state.range(0)));
  const sfx::Params p = tavelund::defaultParams(look);
  state.SetLabel(look.label);
  const double perStart = secondsPerThreadStart();
  double time = 100.0;
  double seconds = 0.0;
  unsigned long long launches = 0, threads = 0;
  for (auto _ : state) {
    c.ctx.time = time;
    time += 1.0;
    c.ctx.frames.clear();
    const sfx::ThreadStarts before = sfx::threadStartsSoFar();
    const Clock::time_point t0 = Clock::now();
    look.render(c.ctx, p);
    seconds += secondsSince(t0);
    const sfx::ThreadStarts after = sfx::threadStartsSoFar();
    launches += after.launches - before.launches;
    threads += after.threads - before.threads;
    benchmark::DoNotOptimize(c.ctx.output->ptr);
  }
  const double frames = static_cast<double>(state.iterations());
  const double startSeconds = static_cast<double>(threads) * perStart;
  state.counters["launches"] = static_cast<double>(launches) / frames;
  state.counters["threads"] = static_cast<double>(threads) / frames;
  state.counters["start_ms"] = 1e3 * startSeconds / frames;
  state.counters["share_pct"] = seconds > 0.0 ? 100.0 * startSeconds / seconds : 0.0;
}
BENCHMARK(BM_ThreadStartShare)
    ->DenseRange(0, tavelund::kBundleLookCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One launch whose rows do nothing: the start and join of its workers alone.
void BM_EmptyLaunch(benchmark::State& state) {
  for (auto _ : state) sfx::parallelFor(kH, [](int, int) {});
  state.counters["per_thread_us"] = 1e6 * secondsPerThreadStart();
}
BENCHMARK(BM_EmptyLaunch)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
