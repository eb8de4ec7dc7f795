// LIDAR at 1920x1080 on the CPU, one style of each family (dots, lines, solid z-buffered,
// voxels) at "Balanced" quality, beside a plain import and export of the same frame. Depth comes
// from brightness, computed afresh every frame (the frame changes by one pixel each time, so the
// depth cache never serves it), or from a stand-in AI model whose map is already cached.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "depth/depth_model.h"
#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/kernels/io.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/lidar/lidar_look.h"
#include "looks/lidar/lidar_render.h"

namespace {

namespace fs = std::filesystem;
constexpr int kW = 1920, kH = 1080;

struct Frame {
  std::vector<float> host;  // RGBA source, bottom row first
  std::vector<float> out;
  sfx::Ctx ctx;
  std::shared_ptr<sfx::DBuf> packed;
  std::string folder;
  bool aiReady = false;

  Frame() : host(static_cast<size_t>(kW) * kH * 4), out(host.size()) {
#if defined(SFX_BENCH_ORT_LIB)
    // A bundle layout with the real library and the stand-in model; the depth cache in memory only.
    char tmpl[] = "/tmp/sfx-lidar-bench-XXXXXX";
    folder = mkdtemp(tmpl);
    const std::string bin = folder + "/Contents/Linux-x86-64";
    fs::create_directories(bin);
    fs::create_directories(folder + "/Contents/Resources");
    fs::create_symlink(SFX_BENCH_ORT_LIB, bin + "/libTavelundFX_onnxruntime.so");
    fs::copy_file(SFX_BENCH_MODEL, folder + "/Contents/Resources/depth_anything_v2_small.onnx");
    sfx::setDepthModuleFolderForTesting(bin);
    for (const char* v : {"LOCALAPPDATA", "XDG_CACHE_HOME", "HOME"}) unsetenv(v);
    setenv("TEMP", folder.c_str(), 1);
    std::string error;
    aiReady = sfx::depthModelReady(&error);
    if (!aiReady) std::fprintf(stderr, "depth model not ready: %s\n", error.c_str());
#endif
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float* p = &host[(static_cast<size_t>(y) * kW + x) * 4];
        const float u = static_cast<float>(x), v = static_cast<float>(y);
        p[0] = sfx::valueNoise2D(u / 61.0f, v / 59.0f, 1u);
        p[1] = sfx::valueNoise2D(u / 43.0f, v / 67.0f, 2u);
        p[2] = sfx::valueNoise2D(u / 81.0f, v / 39.0f, 3u);
        p[3] = 1.0f;
      }
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = kW;
    ctx.height = kH;
    ctx.scale = 1.0f;
    ctx.fps = 24.0;
    packed = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * 4);
    ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * sizeof(sfx::F4));
    importFrame();
    ctx.fetch = [this](double) { return packed; };
  }
  ~Frame() {
    if (!folder.empty()) fs::remove_all(folder);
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
  // A new frame content for the depth cache: the first pixel (one the content key reads) steps.
  void touch(uint32_t n) {
    uint32_t* w = static_cast<uint32_t*>(packed->ptr);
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
  sfx::Params p;
  for (const sfx::ParamDef& d : look.params) p.values.push_back(d.defaultValue);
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
