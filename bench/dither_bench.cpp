// DITHER at 1920x1080 on the CPU: every preset's render, against a plain import and export of
// the same frame (the cost every look pays around its render).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_rig.h"
#include "looks/dither/dither_look.h"

namespace {

using benchrig::kH;
using benchrig::kW;

// Ramps in red and green, blue in hashed 16-pixel cells.
void fill(std::vector<float>& host) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float* p = &host[(static_cast<size_t>(y) * kW + x) * 4];
      p[0] = static_cast<float>(x) / kW;
      p[1] = static_cast<float>(y) / kH;
      p[2] = 0.5f + 0.5f * sfx::hash2(static_cast<uint32_t>(x / 16), static_cast<uint32_t>(y / 16)) - 0.25f;
      p[3] = 1.0f;
    }
}

benchrig::HostFrame& frame() {
  static benchrig::HostFrame f(fill);
  return f;
}

void BM_ImportExport(benchmark::State& state) { benchrig::importExport(state, frame()); }
BENCHMARK(BM_ImportExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument -1 is the default parameter set; 0..16 the presets in menu order.
void BM_DitherRender(benchmark::State& state) {
  benchrig::HostFrame& f = frame();
  const sfx::Params p = benchrig::presetParams(state, sfx::ditherLook());
  for (auto _ : state) {
    f.ctx.frames.clear();
    sfx::renderDither(f.ctx, p);
    benchmark::DoNotOptimize(f.ctx.output->ptr);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_DitherRender)->DenseRange(-1, 16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
