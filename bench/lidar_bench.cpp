// LIDAR at 1920x1080 on the CPU, one style of each family (dots, lines, solid z-buffered,
// voxels) at "Balanced" quality, beside a plain import and export of the same frame. Depth comes
// from brightness, computed afresh every frame (the frame changes by one pixel each time, so the
// depth cache never serves it), or from a stand-in AI model whose map is already cached.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_rig.h"
#include "looks/lidar/lidar_look.h"
#include "looks/lidar/lidar_render.h"

namespace {

using benchrig::kH;
using benchrig::kW;

struct Frame {
#if defined(SFX_BENCH_ORT_LIB)
  benchrig::StandInDepthModel model{"lidar"};
  const bool aiReady = model.ready;
#else
  const bool aiReady = false;
#endif
  benchrig::HostFrame source{[](std::vector<float>& host) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float* p = &host[(static_cast<size_t>(y) * kW + x) * 4];
        const float u = static_cast<float>(x), v = static_cast<float>(y);
        p[0] = sfx::valueNoise2D(u / 61.0f, v / 59.0f, 1u);
        p[1] = sfx::valueNoise2D(u / 43.0f, v / 67.0f, 2u);
        p[2] = sfx::valueNoise2D(u / 81.0f, v / 39.0f, 3u);
        p[3] = 1.0f;
      }
  }};
  sfx::Ctx& ctx = source.ctx;

  // A new frame content for the depth cache: the first pixel (one the content key reads) steps.
  void touch(uint32_t n) {
    uint32_t* w = static_cast<uint32_t*>(source.packed->ptr);
    w[0] = sfx::packPixel(sfx::f4((n % 64) / 63.0f, ((n / 64) % 64) / 63.0f, ((n / 4096) % 64) / 63.0f, 1.0f));
  }
  void render(const sfx::Params& p, double time) {
    ctx.time = time;
    ctx.frames.clear();
    sfx::renderScan(ctx, p);
  }
};

Frame& frame() {
  static Frame f;
  return f;
}

void BM_ImportExport(benchmark::State& state) { benchrig::importExport(state, frame().source); }
BENCHMARK(BM_ImportExport)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Family {
  const char* name;
  std::vector<std::pair<const char*, double>> values;
};
const Family kFamilies[] = {
    {"dots (Soft Dot)", {{"style", 1}}},
    {"lines (Rows, hidden lines)", {{"style", 5}}},
    {"lines (Wireframe)", {{"style", 8}}},
    {"lines (Contour)", {{"style", 6}}},
    {"solid (Mesh, z-buffered)", {{"style", 7}}},
    {"solid (Square, z-buffered)", {{"style", 2}}},
    {"voxels (Voxel)", {{"style", 9}}},
};

// range(0): family; range(1): 0 cached AI depth, 1 fresh brightness depth.
void BM_LidarRender(benchmark::State& state) {
  Frame& f = frame();
  const Family& fam = kFamilies[state.range(0)];
  const bool ai = state.range(1) == 0;
  if (ai && !f.aiReady) {
    state.SkipWithError("no stand-in depth model");
    return;
  }
  const sfx::Look& look = sfx::scanLook();
  sfx::Params p = benchrig::paramsFor(look, -1);
  for (const auto& kv : fam.values) p.values[static_cast<size_t>(look.indexOf(kv.first))] = kv.second;
  p.values[sfx::kScanDepthFrom] = ai ? 0 : 1;
  state.SetLabel(std::string(fam.name) + (ai ? ", cached AI depth" : ", brightness depth"));
  uint32_t n = 1;
  f.touch(0);
  if (ai) f.render(p, 100.0);  // fills the cache
  double t = 100.0;
  for (auto _ : state) {
    if (!ai) f.touch(n++);
    f.render(p, t);
    t += 1.0;
    benchmark::DoNotOptimize(f.ctx.output->ptr);
  }
  f.touch(0);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_LidarRender)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
