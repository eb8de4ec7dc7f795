// PRISM at 1920x1080 on the CPU, for the defaults and every preset in menu order (argument -1
// is the default parameter set). A still textured frame with a few bright lamps, at "Balanced"
// and at "Best (final render)" light quality.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/prism/prism_look.h"
#include "looks/prism/prism_render.h"
#include "bench/plain_warp.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Shot {
  sfx::Ctx ctx;
  std::shared_ptr<sfx::DBuf> frame;

  Shot() {
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = kW;
    ctx.height = kH;
    ctx.scale = 1.0f;
    ctx.fps = 24.0;
    std::vector<uint32_t> words(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float u = static_cast<float>(x), v = static_cast<float>(y);
        float r = sfx::valueNoise2D(u / 31.0f, v / 29.0f, 1u) * 0.7f;
        float g = sfx::valueNoise2D(u / 23.0f, v / 37.0f, 2u) * 0.7f;
        float b = sfx::valueNoise2D(u / 41.0f, v / 19.0f, 3u) * 0.7f;
        if (((x / 160) + (y / 120)) % 5 == 0 && (x % 160) < 12 && (y % 120) < 12) r = g = b = 1.0f;  // lamps
        words[static_cast<size_t>(y) * kW + x] = sfx::packPixel(sfx::f4(r, g, b, 1.0f));
      }
    frame = sfx::acquireBuffer(*ctx.pool, words.size() * sizeof(uint32_t));
    ctx.backend->upload(frame->ptr, words.data(), words.size() * sizeof(uint32_t));
    ctx.fetch = [this](double) { return frame; };
    ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * sizeof(sfx::F4));
  }

  void render(const sfx::Params& p, double time) {
    ctx.time = time;
    ctx.frames.clear();
    sfx::renderShard(ctx, p);
  }
};

Shot& shot() {
  static Shot s;
  return s;
}

sfx::Params paramsFor(int preset, int quality) {
  const sfx::Look& look = sfx::shardLook();
  sfx::Params p;
  for (const sfx::ParamDef& d : look.params) p.values.push_back(d.defaultValue);
  if (preset >= 0)
    for (const sfx::PresetValue& v : look.presets[static_cast<size_t>(preset)].values)
      p.values[static_cast<size_t>(v.index)] = v.value;
  p.values[sfx::kShardQuality] = quality;
  return p;
}

void run(benchmark::State& state, int quality) {
  Shot& s = shot();
  const int preset = static_cast<int>(state.range(0));
  const sfx::Params p = paramsFor(preset, quality);
  state.SetLabel(preset < 0 ? "defaults" : sfx::shardLook().presets[static_cast<size_t>(preset)].name);
  double t = 100.0;
  for (auto _ : state) {
    s.render(p, t);
    t += 1.0;
    benchmark::DoNotOptimize(s.ctx.output->ptr);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_PrismBalanced(benchmark::State& state) { run(state, 1); }
void BM_PrismBest(benchmark::State& state) { run(state, 0); }

// The unit: one plain bilinear warp of the same frame into the same output.
void BM_PlainBilinearWarp(benchmark::State& state) {
  Shot& s = shot();
  float shift = 0.25f;
  for (auto _ : state) {
    benchunit::plainWarp(static_cast<const uint32_t*>(s.frame->ptr), static_cast<sfx::F4*>(s.ctx.output->ptr), kW, kH, shift);
    shift += 0.125f;
    benchmark::DoNotOptimize(s.ctx.output->ptr);
  }
}
BENCHMARK(BM_PlainBilinearWarp)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_PrismBalanced)->DenseRange(-1, 19)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrismBest)->DenseRange(-1, 19)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
