// Each look's defaults at 1920x1080 on the CPU with the baseline kernels and with the AVX2
// kernels, in one process: every iteration renders one frame with each set, in turns, so both
// see the same machine. The counters give each set's mean time per frame and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/panning_clip.h"
#include "engine/backend.h"
#include "plugin/looks/bundle_look_table.h"
#include "plugin/looks/presets.h"

namespace {

using Clock = std::chrono::steady_clock;

// Argument n is the look's plug-in index in the looks bundle (0 DITHER .. 8 PRISM).
void BM_KernelSets(benchmark::State& state) {
  benchrig::Clip& c = benchrig::clip();
  const sfx::Look& look = tavelund::lookOfBundle(static_cast<int>(state.range(0)));
  const sfx::Params p = tavelund::defaultParams(look);
  const sfx::CpuKernelSet was = sfx::cpuKernelSet();
  if (!sfx::setCpuKernelSetForTesting(sfx::CpuKernelSet::avx2)) {
    state.SkipWithError("no AVX2 kernels on this processor or build");
    return;
  }
  state.SetLabel(look.label);
  double time = 100.0;
  double seconds[2] = {0.0, 0.0};
  long long turn = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const int set = static_cast<int>((turn + k) % 2);  // who goes first alternates
      sfx::setCpuKernelSetForTesting(set == 0 ? sfx::CpuKernelSet::baseline : sfx::CpuKernelSet::avx2);
      c.ctx.time = time;
      time += 1.0;
      c.ctx.frames.clear();
      const Clock::time_point t0 = Clock::now();
      look.render(c.ctx, p);
      seconds[set] += std::chrono::duration<double>(Clock::now() - t0).count();
      benchmark::DoNotOptimize(c.ctx.output->ptr);
    }
    ++turn;
  }
  sfx::setCpuKernelSetForTesting(was);
  const double frames = static_cast<double>(state.iterations());
  state.counters["baseline_ms"] = 1e3 * seconds[0] / frames;
  state.counters["avx2_ms"] = 1e3 * seconds[1] / frames;
  state.counters["avx2_over_baseline"] = seconds[0] > 0.0 ? seconds[1] / seconds[0] : 0.0;
}
BENCHMARK(BM_KernelSets)
    ->DenseRange(0, tavelund::kBundleLookCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
