// The looks front end's render road at 1920x1080 on the CPU around a look that only unpacks the
// current frame, against the import and export kernels alone: the road's own cost is the
// difference (signature, parameter reads, cache upkeep, pool trim, log).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_rig.h"
#include "engine/kernels/io.h"
#include "engine/pool.h"
#include "plugin/looks/look_instance.h"

namespace {

using benchrig::kH;
using benchrig::kW;

// A host held in memory: a uniform 0.5 source and a zeroed output, handed out for whatever time is
// asked, with aborts never requested.
struct Frames : tavelund::RenderHost {
  std::vector<float> src = std::vector<float>(static_cast<size_t>(kW) * kH * 4, 0.5f);
  std::vector<float> out = std::vector<float>(static_cast<size_t>(kW) * kH * 4, 0.0f);
  // The image only points into px, so the vector must outlive it and keep its size. A row is 1920
  // * 16 = 30720 bytes.
  tavelund::HostImagePtr image(std::vector<float>& px) {
    auto h = std::make_unique<tavelund::HostImage>();
    h->info = tavelund::HostImageInfo{px.data(), kW * 16, 4, 0, 0, kW, kH, true};
    return h;
  }
  tavelund::HostImagePtr fetchOutput(double) override { return image(out); }
  tavelund::HostImagePtr fetchSource(double) override { return image(src); }
  double sourceFrameRate() override { return 24.0; }
  int qualityIndex(double) override { return 0; }
  // Leaves the parameter set as it came; the look below declares no parameters to read.
  void readParams(double, sfx::Params&) override {}
  bool abortRequested() override { return false; }
};

sfx::Look unpackLook(bool temporal) {
  sfx::Look l;
  l.id = "bench.unpack";
  l.label = "BENCH";
  l.temporal = temporal;
  l.framesNeeded = [](const sfx::Params&) { return 8; };
  l.render = [temporal](sfx::Ctx& ctx, const sfx::Params&) {
    // At time 100 this asks for frames 99 down to 92 and drops the results, so only the cost of
    // getting them is added.
    if (temporal)
      for (int k = 1; k <= 8; ++k) sfx::cachedFrame(ctx, ctx.time - k);
    std::shared_ptr<sfx::DBuf> cur = sfx::cachedFrame(ctx, ctx.time);
    sfx::H2fBlock b{ctx.width, ctx.height, static_cast<const uint32_t*>(cur->ptr), static_cast<sfx::F4*>(ctx.output->ptr)};
    ctx.backend->launch("k_h2f", &b, sizeof b, ctx.width, ctx.height);
  };
  return l;
}

// The looks are static, so they are built once and outlive every instance. Time stays at 100, so
// each timed render asks for the same frames as the untimed one before the loop.
void roadAround(benchmark::State& state, bool temporal) {
  static const sfx::Look still = unpackLook(false), timed = unpackLook(true);
  tavelund::LookInstance inst(temporal ? timed : still);
  Frames host;
  tavelund::RenderArgs a;
  a.x2 = kW;
  a.y2 = kH;
  a.time = 100;
  inst.render(host, a);  // fills the cache and the pool
  for (auto _ : state) {
    inst.render(host, a);
    benchmark::DoNotOptimize(host.out.data());
  }
}

void BM_RoadAroundUnpack(benchmark::State& state) { roadAround(state, false); }
void BM_RoadAroundUnpackWithEightCachedFrames(benchmark::State& state) { roadAround(state, true); }

// Runs the three kernels directly, with no look instance, on the same kind of source and output;
// subtracting it from the road's time leaves the road's own cost.
void BM_ImportUnpackExportAlone(benchmark::State& state) {
  Frames host;
  benchrig::importUnpackExport(state, host.src, host.out);
}

// Real time is used so that rows handled by the pool's worker threads count as elapsed time.
BENCHMARK(BM_ImportUnpackExportAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoadAroundUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoadAroundUnpackWithEightCachedFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
