// MOSH at 1920x1080 on the CPU. Playback: each render is one frame later than the one before, so
// the melt cache supplies all but one plane and one motion field. Cold: the store is emptied
// before every render, so every plane and field of the hold is made.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/mosh/mosh_look.h"
#include "looks/mosh/mosh_render.h"
#include "bench/plain_warp.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kFrames = 8;  // the clip repeats every kFrames frames

struct Clip {
  sfx::Ctx ctx;
  sfx::StateMap state;
  std::vector<std::shared_ptr<sfx::DBuf>> frames;
  double time = 100.0;

  Clip() {
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = kW;
    ctx.height = kH;
    ctx.scale = 1.0f;
    ctx.state = &state;
    // A textured picture panning 3 pixels right and 1 down per frame.
    std::vector<uint32_t> words(static_cast<size_t>(kW) * kH);
    for (int f = 0; f < kFrames; ++f) {
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const float u = static_cast<float>(x - 3 * f), v = static_cast<float>(y - f);
          words[static_cast<size_t>(y) * kW + x] =
              sfx::packPixel(sfx::f4(sfx::valueNoise2D(u / 9.0f, v / 9.0f, 1u), sfx::valueNoise2D(u / 23.0f, v / 17.0f, 2u),
                                     0.5f * sfx::valueNoise2D(u / 5.0f, v / 7.0f, 3u) + 0.25f, 1.0f));
        }
      std::shared_ptr<sfx::DBuf> b = sfx::acquireBuffer(*ctx.pool, words.size() * sizeof(uint32_t));
      ctx.backend->upload(b->ptr, words.data(), words.size() * sizeof(uint32_t));
      frames.push_back(b);
    }
    ctx.fetch = [this](double t) {
      const long long n = static_cast<long long>(t);
      return frames[static_cast<size_t>(((n % kFrames) + kFrames) % kFrames)];
    };
    ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * sizeof(sfx::F4));
  }

  void render(const sfx::Params& p) {
    ctx.time = time;
    ctx.frames.clear();
    sfx::renderMelt(ctx, p);
  }
};

Clip& clip() {
  static Clip c;
  return c;
}

sfx::Params paramsFor(int preset) {
  const sfx::Look& look = sfx::meltLook();
  sfx::Params p;
  for (const sfx::ParamDef& d : look.params) p.values.push_back(d.defaultValue);
  if (preset >= 0)
    for (const sfx::PresetValue& v : look.presets[static_cast<size_t>(preset)].values)
      p.values[static_cast<size_t>(v.index)] = v.value;
  return p;
}

const char* labelFor(int preset) {
  return preset < 0 ? "defaults" : sfx::meltLook().presets[static_cast<size_t>(preset)].name.c_str();
}

// Argument -1 is the default parameter set; 0..11 the presets in menu order.
void BM_MoshPlayback(benchmark::State& state) {
  Clip& c = clip();
  const int preset = static_cast<int>(state.range(0));
  const sfx::Params p = paramsFor(preset);
  state.SetLabel(labelFor(preset));
  c.state.clear();
  c.render(p);  // fill the cache for the first frame
  for (auto _ : state) {
    c.time += 1.0;
    c.render(p);
    benchmark::DoNotOptimize(c.ctx.output->ptr);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
// The unit: twelve plain bilinear warps of one frame, as many full-frame warps as a render runs.
void BM_TwelvePlainWarps(benchmark::State& state) {
  Clip& c = clip();
  for (auto _ : state) {
    for (int i = 0; i < 12; ++i)
      benchunit::plainWarp(static_cast<const uint32_t*>(c.frames[0]->ptr), static_cast<sfx::F4*>(c.ctx.output->ptr), kW, kH,
                           0.25f + 0.125f * static_cast<float>(i));
    benchmark::DoNotOptimize(c.ctx.output->ptr);
  }
}
BENCHMARK(BM_TwelvePlainWarps)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_MoshPlayback)->DenseRange(-1, 11)->Unit(benchmark::kMillisecond)->UseRealTime();

// Defaults and the longest hold ("Afterimage", 30 frames).
void BM_MoshCold(benchmark::State& state) {
  Clip& c = clip();
  const int preset = static_cast<int>(state.range(0));
  const sfx::Params p = paramsFor(preset);
  state.SetLabel(labelFor(preset));
  for (auto _ : state) {
    c.state.clear();
    c.render(p);
    benchmark::DoNotOptimize(c.ctx.output->ptr);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_MoshCold)->Arg(-1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
