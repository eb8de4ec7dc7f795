// DITHER at 1920x1080 on the CPU: every preset's render, against a plain import and export of
// the same frame (the cost every look pays around its render).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/kernels/io.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/dither/dither_look.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Frame {
  std::vector<float> host;  // RGBA source, bottom row first
  std::vector<float> out;   // RGBA output
  sfx::Ctx ctx;
  std::shared_ptr<sfx::DBuf> packed;

  Frame() : host(static_cast<size_t>(kW) * kH * 4), out(host.size()) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float* p = &host[(static_cast<size_t>(y) * kW + x) * 4];
        p[0] = static_cast<float>(x) / kW;
        p[1] = static_cast<float>(y) / kH;
        p[2] = 0.5f + 0.5f * sfx::hash2(static_cast<uint32_t>(x / 16), static_cast<uint32_t>(y / 16)) - 0.25f;
        p[3] = 1.0f;
      }
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = kW;
    ctx.height = kH;
    ctx.scale = 1.0f;
    packed = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * 4);
    ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * sizeof(sfx::F4));
    importFrame();
    ctx.fetch = [this](double) { return packed; };
  }

  sfx::HostImageView view() const {
    return sfx::HostImageView{host.data(), static_cast<int64_t>(kW) * 16, 4, 0, 0, kW, kH};
  }

  void importFrame() {
    sfx::ImportBlock b;
    std::memset(&b, 0, sizeof(b));
    b.width = kW;
    b.height = kH;
    b.src = view();
    b.fullH = kH;
    b.factor = 1;
    b.dst = static_cast<uint32_t*>(packed->ptr);
    ctx.backend->launch("k_import", &b, sizeof(b), kW, kH);
  }

  void exportFrame() {
    sfx::ExportBlock b;
    std::memset(&b, 0, sizeof(b));
    b.width = kW;
    b.height = kH;
    b.proc = static_cast<const sfx::F4*>(ctx.output->ptr);
    b.procW = kW;
    b.procH = kH;
    b.scale = 1;
    b.src = view();
    b.dst = sfx::ExportDstView{out.data(), static_cast<int64_t>(kW) * 16, 4, 0, 0, kW, kH};
    b.fullW = kW;
    b.fullH = kH;
    b.mix = 1.0f;
    ctx.backend->launch("k_export", &b, sizeof(b), kW, kH);
  }
};

Frame& frame() {
  static Frame f;
  return f;
}

sfx::Params paramsFor(int preset) {
  const sfx::Look& look = sfx::ditherLook();
  sfx::Params p;
  for (const sfx::ParamDef& d : look.params) p.values.push_back(d.defaultValue);
  if (preset >= 0)
    for (const sfx::PresetValue& v : look.presets[static_cast<size_t>(preset)].values)
      p.values[static_cast<size_t>(v.index)] = v.value;
  return p;
}

void BM_ImportExport(benchmark::State& state) {
  Frame& f = frame();
  for (auto _ : state) {
    f.importFrame();
    f.exportFrame();
    benchmark::DoNotOptimize(f.out.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_ImportExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument -1 is the default parameter set; 0..16 the presets in menu order.
void BM_DitherRender(benchmark::State& state) {
  Frame& f = frame();
  const int preset = static_cast<int>(state.range(0));
  const sfx::Params p = paramsFor(preset);
  state.SetLabel(preset < 0 ? "defaults" : sfx::ditherLook().presets[static_cast<size_t>(preset)].name);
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
