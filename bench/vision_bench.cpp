// VISION at 1920x1080 on the CPU: the defaults and every preset rendered as in playback (each
// render one frame later, so ids follow from the previous frame), against a plain import and
// export of the same frame; and detect alone on the default analysis grid.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/kernels/io.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/vision/vision_detect.h"
#include "looks/vision/vision_kernels.h"
#include "looks/vision/vision_look.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// Shapes to find over textured ground: discs and blocks on noise.
float sourceChannel(int x, int y, int c) {
  const float u = static_cast<float>(x) / kW, v = static_cast<float>(y) / kH;
  float base = 0.25f + 0.5f * sfx::valueNoise2D(u * 12.0f, v * 7.0f, 3u + static_cast<uint32_t>(c));
  for (int k = 0; k < 9; ++k) {
    const float cx = 0.1f + 0.1f * k, cy = 0.2f + 0.07f * (k % 5);
    const float dx = u - cx, dy = (v - cy) * 0.5625f;
    if (dx * dx + dy * dy < 0.0012f * (1 + k % 3)) base = (k + c) % 3 == 0 ? 0.95f : 0.08f;
  }
  if (v > 0.7f && (x / 96 + y / 96) % 4 == 0) base = c == 0 ? 0.9f : 0.2f;
  return base;
}

struct Frame {
  std::vector<float> host;  // RGBA source, bottom row first
  std::vector<float> out;   // RGBA output
  sfx::Ctx ctx;
  sfx::StateMap state;
  std::shared_ptr<sfx::DBuf> packed;
  double time = 100.0;

  Frame() : host(static_cast<size_t>(kW) * kH * 4), out(host.size()) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float* p = &host[(static_cast<size_t>(kH - 1 - y) * kW + x) * 4];
        for (int c = 0; c < 3; ++c) p[c] = sourceChannel(x, y, c);
        p[3] = 1.0f;
      }
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = kW;
    ctx.height = kH;
    ctx.scale = 1.0f;
    ctx.state = &state;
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
  const sfx::Look& look = sfx::traceLook();
  sfx::Params p;
  for (const sfx::ParamDef& d : look.params) {
    p.values.push_back(d.defaultValue);
    p.texts.push_back(d.defaultText);
  }
  if (preset >= 0) {
    const sfx::Preset& pr = look.presets[static_cast<size_t>(preset)];
    for (const sfx::PresetValue& v : pr.values) p.values[static_cast<size_t>(v.index)] = v.value;
    for (const sfx::PresetText& t : pr.texts) p.texts[static_cast<size_t>(t.index)] = t.text;
  }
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

// Argument -1 is the default parameter set; 0..19 the presets in menu order.
void BM_VisionRender(benchmark::State& state) {
  Frame& f = frame();
  const int preset = static_cast<int>(state.range(0));
  const sfx::Params p = paramsFor(preset);
  state.SetLabel(preset < 0 ? "defaults" : sfx::traceLook().presets[static_cast<size_t>(preset)].name);
  f.state.clear();
  for (auto _ : state) {
    f.ctx.time = f.time;
    f.time += 1.0;
    f.ctx.frames.clear();
    sfx::traceLook().render(f.ctx, p);
    benchmark::DoNotOptimize(f.ctx.output->ptr);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_VisionRender)->DenseRange(-1, 19)->Unit(benchmark::kMillisecond)->UseRealTime();

// detect on the default grid (320 x 180) of the frame's edge score map.
void BM_Detect(benchmark::State& state) {
  Frame& f = frame();
  const sfx::Params p = paramsFor(-1);
  const sfx::TraceGrid g = sfx::traceGrid(320, kW, kH);
  std::shared_ptr<sfx::DBuf> buf = sfx::acquireBuffer(*f.ctx.pool, sizeof(sfx::F4) * g.aw * g.ah);
  sfx::TscoreBlock b;
  std::memset(&b, 0, sizeof b);
  b.width = g.aw;
  b.height = g.ah;
  b.frame = static_cast<const uint32_t*>(f.packed->ptr);
  b.frameW = kW;
  b.frameH = kH;
  b.out = static_cast<sfx::F4*>(buf->ptr);
  f.ctx.backend->launch("k_tscore", &b, sizeof b, g.aw, g.ah);
  std::vector<sfx::F4> score(static_cast<size_t>(g.aw) * g.ah);
  f.ctx.backend->download(score.data(), buf->ptr, score.size() * sizeof(sfx::F4));
  size_t found = 0;
  for (auto _ : state) {
    const auto boxes = sfx::detect(score, g.aw, g.ah, p, kW, kH);
    found = boxes.size();
    benchmark::DoNotOptimize(boxes.data());
  }
  state.counters["boxes"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * g.aw * g.ah);
}
BENCHMARK(BM_Detect)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
