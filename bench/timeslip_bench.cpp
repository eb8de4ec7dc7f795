// TIMESLIP at 1920x1080 on the CPU: the render over its defaults and over every preset, each
// reading from a clip of 64 distinct frames of a moving pattern, against the floor of unpacking
// one frame into the output (what the cheapest mode does).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/kernels/io.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/timeslip/timeslip_look.h"
#include "looks/timeslip/timeslip_render.h"

namespace {

constexpr int kW = 1920, kH = 1080, kClip = 64;

struct Clip {
  sfx::Ctx ctx;
  std::vector<std::shared_ptr<sfx::DBuf>> frames;

  Clip() {
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = kW;
    ctx.height = kH;
    ctx.scale = 1.0f;
    ctx.time = 500.0;
    ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * sizeof(sfx::F4));
    for (int t = 0; t < kClip; ++t) {
      auto buf = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * 4);
      auto* p = static_cast<uint32_t*>(buf->ptr);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const float r = static_cast<float>(x) / kW;
          const float g = static_cast<float>(y) / kH;
          const bool square = ((x + 24 * t) / 96 + y / 96) % 5 == 0;  // a pattern that moves
          const float b = square ? 0.9f : sfx::hash2(static_cast<uint32_t>(x / 8), static_cast<uint32_t>(y / 8)) * 0.4f;
          p[static_cast<size_t>(y) * kW + x] = sfx::packPixel(sfx::f4(r, g, b, 1.0f));
        }
      frames.push_back(buf);
    }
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

sfx::Params paramsFor(int preset) {
  const sfx::Look& look = sfx::chronoLook();
  sfx::Params p;
  for (const sfx::ParamDef& d : look.params) p.values.push_back(d.defaultValue);
  p.texts.resize(p.values.size());
  if (preset >= 0)
    for (const sfx::PresetValue& v : look.presets[static_cast<size_t>(preset)].values)
      p.values[static_cast<size_t>(v.index)] = v.value;
  return p;
}

// Argument: preset index, or -1 for the defaults.
void BM_TimeslipRender(benchmark::State& state) {
  Clip& c = clip();
  const int preset = static_cast<int>(state.range(0));
  const sfx::Params p = paramsFor(preset);
  state.SetLabel(preset < 0 ? "defaults" : sfx::chronoLook().presets[static_cast<size_t>(preset)].name);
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
