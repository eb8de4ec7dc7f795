// TAPE at 1920x1080 on the CPU: the defaults and every preset in menu order (argument -1 is the
// default parameter set), beside a plain import and export of the same frame, the road every
// look render sits between.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_rig.h"
#include "looks/tape/tape_look.h"
#include "looks/tape/tape_render.h"

namespace {

using benchrig::kH;
using benchrig::kW;

struct Shot {
  sfx::Ctx ctx;
  sfx::StateMap state;
  std::shared_ptr<sfx::DBuf> frame;
  std::vector<float> host = std::vector<float>(size_t(kW) * kH * 4);
  std::vector<float> hostOut = std::vector<float>(size_t(kW) * kH * 4);

  Shot() {
    benchrig::cpuContext(ctx, &state);
    // Noise in three channels; the host frame holds the same picture, bottom row first.
    frame = benchrig::packedFrame(ctx, [this](int x, int y) {
      const float u = static_cast<float>(x), v = static_cast<float>(y);
      const sfx::F4 c = sfx::f4(sfx::valueNoise2D(u / 31.0f, v / 29.0f, 1u) * 0.8f,
                                sfx::valueNoise2D(u / 23.0f, v / 37.0f, 2u) * 0.8f,
                                sfx::valueNoise2D(u / 41.0f, v / 19.0f, 3u) * 0.8f, 1.0f);
      float* h = host.data() + (static_cast<size_t>(kH - 1 - y) * kW + x) * 4;
      h[0] = c.x;
      h[1] = c.y;
      h[2] = c.z;
      h[3] = 1.0f;
      return c;
    });
    ctx.fetch = [this](double) { return frame; };
  }

  void render(const sfx::Params& p, double time) {
    ctx.time = time;
    ctx.frames.clear();
    sfx::renderFound(ctx, p);
  }
};

Shot& shot() {
  static Shot s;
  return s;
}

void BM_TapeRender(benchmark::State& state) {
  Shot& s = shot();
  const sfx::Params p = benchrig::presetParams(state, sfx::foundLook());
  double t = 100.0;
  for (auto _ : state) {
    s.render(p, t);
    t += 1.0;
    benchmark::DoNotOptimize(s.ctx.output->ptr);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

// The scale to hold the look against: the host frame imported to a packed frame and the processed
// image exported back, as the front end does around every render.
void BM_ImportExport(benchmark::State& state) {
  Shot& s = shot();
  const sfx::HostImageView view = benchrig::hostView(s.host);
  std::shared_ptr<sfx::DBuf> packed = sfx::acquireBuffer(*s.ctx.pool, size_t(kW) * kH * 4);
  const sfx::ImportBlock ib = benchrig::importBlock(view, static_cast<uint32_t*>(packed->ptr));
  const sfx::ExportBlock eb =
      benchrig::exportBlock(static_cast<const sfx::F4*>(s.ctx.output->ptr), view, benchrig::hostDst(s.hostOut));
  for (auto _ : state) {
    sfx::cpuBackend()->launch("k_import", &ib, sizeof ib, kW, kH);
    sfx::cpuBackend()->launch("k_export", &eb, sizeof eb, kW, kH);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

BENCHMARK(BM_ImportExport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TapeRender)->DenseRange(-1, 15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
