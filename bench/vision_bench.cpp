// VISION at 1920x1080 on the CPU: the defaults and every preset rendered as in playback (each
// render one frame later, so ids follow from the previous frame), against a plain import and
// export of the same frame; and detect alone on the default analysis grid.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_rig.h"
#include "looks/vision/vision_detect.h"
#include "looks/vision/vision_kernels.h"
#include "looks/vision/vision_look.h"

namespace {

using benchrig::kH;
using benchrig::kW;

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

struct Frame : benchrig::HostFrame {
  sfx::StateMap state;
  double time = 100.0;

  Frame()
      : HostFrame([](std::vector<float>& host) {
          for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
              float* p = &host[(static_cast<size_t>(kH - 1 - y) * kW + x) * 4];
              for (int c = 0; c < 3; ++c) p[c] = sourceChannel(x, y, c);
              p[3] = 1.0f;
            }
        }) {
    ctx.state = &state;
  }
};

Frame& frame() {
  static Frame f;
  return f;
}

void BM_ImportExport(benchmark::State& state) { benchrig::importExport(state, frame()); }
BENCHMARK(BM_ImportExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument -1 is the default parameter set; 0..19 the presets in menu order.
void BM_VisionRender(benchmark::State& state) {
  Frame& f = frame();
  const sfx::Params p = benchrig::presetParams(state, sfx::traceLook());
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
  const sfx::Params p = benchrig::paramsFor(sfx::traceLook(), -1);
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
