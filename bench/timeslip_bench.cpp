// TIMESLIP at 1920x1080 on the CPU: the render over its defaults and over every preset, each
// reading from a clip of 64 distinct frames of a moving pattern, against the floor of unpacking
// one frame into the output (what the cheapest mode does).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_rig.h"
#include "looks/timeslip/timeslip_look.h"
#include "looks/timeslip/timeslip_render.h"

namespace {

using benchrig::kH;
using benchrig::kW;
constexpr int kClip = 64;

struct Clip {
  sfx::Ctx ctx;
  std::vector<std::shared_ptr<sfx::DBuf>> frames;

  Clip() {
    benchrig::cpuContext(ctx);
    ctx.time = 500.0;
    for (int t = 0; t < kClip; ++t)
      frames.push_back(benchrig::packedFrame(ctx, [t](int x, int y) {
        const float r = static_cast<float>(x) / kW;
        const float g = static_cast<float>(y) / kH;
        const bool square = ((x + 24 * t) / 96 + y / 96) % 5 == 0;  // a pattern that moves
        const float b = square ? 0.9f : sfx::hash2(static_cast<uint32_t>(x / 8), static_cast<uint32_t>(y / 8)) * 0.4f;
        return sfx::f4(r, g, b, 1.0f);
      }));
    ctx.fetch = [this](double t) {
      const long long k = static_cast<long long>(t) % kClip;
      return frames[static_cast<size_t>(k < 0 ? k + kClip : k)];
    };
  }
};

Clip& clip() {
  static Clip c;
  return c;
}

// Argument: preset index, or -1 for the defaults.
void BM_TimeslipRender(benchmark::State& state) {
  Clip& c = clip();
  const sfx::Params p = benchrig::presetParams(state, sfx::chronoLook());
  for (auto _ : state) {
    c.ctx.frames.clear();
    sfx::renderChrono(c.ctx, p);
    benchmark::ClobberMemory();
  }
}

void BM_UnpackOneFrame(benchmark::State& state) {
  Clip& c = clip();
  sfx::H2fBlock b{kW, kH, static_cast<const uint32_t*>(c.frames[0]->ptr), static_cast<sfx::F4*>(c.ctx.output->ptr)};
  for (auto _ : state) {
    c.ctx.backend->launch("k_h2f", &b, sizeof b, kW, kH);
    benchmark::ClobberMemory();
  }
}

void presets(benchmark::internal::Benchmark* b) {
  b->Arg(-1);
  for (int i = 0; i < static_cast<int>(sfx::chronoLook().presets.size()); ++i) b->Arg(i);
}

BENCHMARK(BM_UnpackOneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TimeslipRender)->Apply(presets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
