// TYPE at 1920x1080 on the CPU, for the defaults and every preset (the glow presets are the
// slowest: they add the four blur passes). Playback keeps the atlas in the state store, as an
// instance does; the first render of an instance also uploads the atlas.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_rig.h"
#include "looks/type/type_look.h"
#include "looks/type/type_render.h"

namespace {

using benchrig::kH;
using benchrig::kW;

struct Shot {
  sfx::Ctx ctx;
  sfx::StateMap state;
  std::shared_ptr<sfx::DBuf> frame;

  Shot() {
    benchrig::cpuContext(ctx, &state);
    // A textured picture with a bright subject in the middle.
    frame = benchrig::packedFrame(ctx, [](int x, int y) {
      const float dx = (x - kW / 2) / 400.0f, dy = (y - kH / 2) / 300.0f;
      const float subject = dx * dx + dy * dy < 1.0f ? 0.4f : 0.0f;
      return sfx::f4(0.5f * sfx::valueNoise2D(x / 31.0f, y / 27.0f, 1u) + subject,
                     0.6f * sfx::valueNoise2D(x / 13.0f, y / 19.0f, 2u) + subject, 0.4f, 1.0f);
    });
    ctx.fetch = [this](double) { return frame; };
  }

  void render(const sfx::Params& p) {
    ctx.time += 1.0;
    ctx.frames.clear();
    sfx::renderType(ctx, p);
  }
};

Shot& shot() {
  static Shot s;
  return s;
}

// Argument -1 is the default parameter set; 0..15 the presets in menu order.
void BM_TypePlayback(benchmark::State& state) {
  Shot& s = shot();
  const sfx::Params p = benchrig::presetParams(state, sfx::typeLook());
  s.render(p);  // the atlas is uploaded once per instance
  for (auto _ : state) {
    s.render(p);
    benchmark::DoNotOptimize(s.ctx.output->ptr);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_TypePlayback)->DenseRange(-1, 15)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first render of an instance: the state store is empty, so the atlas is uploaded too.
void BM_TypeFirstRender(benchmark::State& state) {
  Shot& s = shot();
  const sfx::Params p = benchrig::paramsFor(sfx::typeLook(), -1);
  for (auto _ : state) {
    s.state.clear();
    s.render(p);
    benchmark::DoNotOptimize(s.ctx.output->ptr);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_TypeFirstRender)->Unit(benchmark::kMillisecond)->UseRealTime();

// With a caption and the caption-sized glow outline on top of the defaults.
void BM_TypeCaption(benchmark::State& state) {
  Shot& s = shot();
  sfx::Params p = benchrig::paramsFor(sfx::typeLook(), -1);
  p.texts[70] = "THE LIGHT STAYS WITH US";
  p.values[61] = 0.8;
  s.render(p);
  for (auto _ : state) {
    s.render(p);
    benchmark::DoNotOptimize(s.ctx.output->ptr);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_TypeCaption)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
