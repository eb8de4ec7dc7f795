// TAPE at 1920x1080 on the CPU: the defaults and every preset in menu order (argument -1 is the
// default parameter set), beside a plain import and export of the same frame, the road every
// look render sits between.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/kernels/io.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/tape/tape_look.h"
#include "looks/tape/tape_render.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Shot {
  sfx::Ctx ctx;
  sfx::StateMap state;
  std::shared_ptr<sfx::DBuf> frame;
  std::vector<float> host = std::vector<float>(size_t(kW) * kH * 4);
  std::vector<float> hostOut = std::vector<float>(size_t(kW) * kH * 4);

  Shot() {
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = kW;
    ctx.height = kH;
    ctx.scale = 1.0f;
    ctx.fps = 24.0;
    ctx.state = &state;
    std::vector<uint32_t> words(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float u = static_cast<float>(x), v = static_cast<float>(y);
        const sfx::F4 c = sfx::f4(sfx::valueNoise2D(u / 31.0f, v / 29.0f, 1u) * 0.8f,
                                  sfx::valueNoise2D(u / 23.0f, v / 37.0f, 2u) * 0.8f,
                                  sfx::valueNoise2D(u / 41.0f, v / 19.0f, 3u) * 0.8f, 1.0f);
        words[static_cast<size_t>(y) * kW + x] = sfx::packPixel(c);
        float* h = host.data() + (static_cast<size_t>(kH - 1 - y) * kW + x) * 4;
        h[0] = c.x;
        h[1] = c.y;
        h[2] = c.z;
        h[3] = 1.0f;
      }
    frame = sfx::acquireBuffer(*ctx.pool, words.size() * sizeof(uint32_t));
    ctx.backend->upload(frame->ptr, words.data(), words.size() * sizeof(uint32_t));
    ctx.fetch = [this](double) { return frame; };
    ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * sizeof(sfx::F4));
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

sfx::Params paramsFor(int preset) {
  const sfx::Look& look = sfx::foundLook();
  sfx::Params p;
  for (const sfx::ParamDef& d : look.params) p.values.push_back(d.defaultValue);
  if (preset >= 0)
    for (const sfx::PresetValue& v : look.presets[static_cast<size_t>(preset)].values)
      p.values[static_cast<size_t>(v.index)] = v.value;
  return p;
}

void BM_TapeRender(benchmark::State& state) {
  Shot& s = shot();
  const int preset = static_cast<int>(state.range(0));
  const sfx::Params p = paramsFor(preset);
  state.SetLabel(preset < 0 ? "defaults" : sfx::foundLook().presets[static_cast<size_t>(preset)].name);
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
  const sfx::HostImageView view{s.host.data(), int64_t(kW) * 16, 4, 0, 0, kW, kH};
  std::shared_ptr<sfx::DBuf> packed = sfx::acquireBuffer(*s.ctx.pool, size_t(kW) * kH * 4);
  sfx::ImportBlock ib{kW, kH, view, 0, 0, kH, 1, static_cast<uint32_t*>(packed->ptr)};
  sfx::ExportBlock eb{};
  eb.width = kW;
  eb.height = kH;
  eb.proc = static_cast<const sfx::F4*>(s.ctx.output->ptr);
  eb.procW = kW;
  eb.procH = kH;
  eb.scale = 1;
  eb.src = view;
  eb.dst = {s.hostOut.data(), int64_t(kW) * 16, 4, 0, 0, kW, kH};
  eb.fullW = kW;
  eb.fullH = kH;
  eb.mix = 1.0f;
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
