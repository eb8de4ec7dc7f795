// Each look's defaults at 1920x1080 on the CPU with the baseline, the AVX2 and the AVX-512 kernels,
// in one process: every iteration renders one frame with each set, in turns, so all see the same
// machine. The counters give each set's mean time per frame and the ratios of each wider set to
// the one below it. A set this processor or build lacks is left out of the turns (its counters 0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/panning_clip.h"
#include "engine/backend.h"
#include "plugin/looks/bundle_look_table.h"
#include "plugin/looks/presets.h"

namespace {

using Clock = std::chrono::steady_clock;
using sfx::CpuKernelSet;

// Argument n is the look's plug-in index in the looks bundle (0 DITHER .. 8 PRISM).
void BM_KernelSets(benchmark::State& state) {
  benchrig::Clip& c = benchrig::clip();
  const sfx::Look& look = tavelund::lookOfBundle(static_cast<int>(state.range(0)));
  const sfx::Params p = tavelund::defaultParams(look);
  const CpuKernelSet was = sfx::cpuKernelSet();
  std::vector<CpuKernelSet> sets;
  for (CpuKernelSet set : {CpuKernelSet::baseline, CpuKernelSet::avx2, CpuKernelSet::avx512})
    if (sfx::setCpuKernelSetForTesting(set)) sets.push_back(set);
  sfx::setCpuKernelSetForTesting(was);
  if (sets.size() < 2) {
    state.SkipWithError("no AVX2 kernels on this processor or build");
    return;
  }
  state.SetLabel(look.label);
  double time = 100.0;
  double seconds[3] = {0.0, 0.0, 0.0};
  long long turn = 0;
  const size_t n = sets.size();
  for (auto _ : state) {
    for (size_t k = 0; k < n; ++k) {
      const CpuKernelSet set = sets[(turn + k) % n];  // who goes first turns round
      sfx::setCpuKernelSetForTesting(set);
      c.ctx.time = time;
      time += 1.0;
      c.ctx.frames.clear();
      const Clock::time_point t0 = Clock::now();
      look.render(c.ctx, p);
      seconds[static_cast<int>(set)] += std::chrono::duration<double>(Clock::now() - t0).count();
      benchmark::DoNotOptimize(c.ctx.output->ptr);
    }
    ++turn;
  }
  sfx::setCpuKernelSetForTesting(was);
  const double frames = static_cast<double>(state.iterations());
  state.counters["baseline_ms"] = 1e3 * seconds[0] / frames;
  state.counters["avx2_ms"] = 1e3 * seconds[1] / frames;
  state.counters["avx512_ms"] = 1e3 * seconds[2] / frames;
  state.counters["avx2_over_baseline"] = seconds[0] > 0.0 ? seconds[1] / seconds[0] : 0.0;
  state.counters["avx512_over_avx2"] = seconds[1] > 0.0 ? seconds[2] / seconds[1] : 0.0;
}
BENCHMARK(BM_KernelSets)
    ->DenseRange(0, tavelund::kBundleLookCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
