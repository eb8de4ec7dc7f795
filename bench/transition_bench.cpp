// A transition at 1920x1080 on the CPU through the transitions front end's road: at the start
// (no effect: one import, unpack, export), inside the blend (two imports, the blend, the look, the
// mix back, export) with a look that only unpacks and with DITHER, and past the blend (one clip,
// DITHER), against the import, unpack and export kernels alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_rig.h"
#include "engine/kernels/io.h"
#include "engine/pool.h"
#include "plugin/looks/bundle_look_table.h"
#include "plugin/transitions/transition_instance.h"

namespace {

using benchrig::kH;
using benchrig::kW;

// Plays the host for a TransitionInstance: two synthetic source clips and one output image, held
// in memory and answered the same way for whatever time is asked. The point within the transition
// therefore comes from position alone, which road sets before the first render.
struct Clips : tavelund::TransitionHost {
  std::vector<float> a = std::vector<float>(static_cast<size_t>(kW) * kH * 4, 0.0f);
  std::vector<float> b = std::vector<float>(static_cast<size_t>(kW) * kH * 4, 0.0f);
  std::vector<float> out = std::vector<float>(static_cast<size_t>(kW) * kH * 4, 0.0f);
  double position = 0.5;
  Clips() {
    // i steps over whole RGBA pixels, so i / 4 is the pixel index: i = 7684 gives pixel 1921,
    // which is column 1 of row 1.
    for (size_t i = 0; i < a.size(); i += 4) {
      const float x = static_cast<float>((i / 4) % kW) / kW, y = static_cast<float>((i / 4) / kW) / kH;
      a[i] = x, a[i + 1] = y, a[i + 2] = 0.3f, a[i + 3] = 1.0f;
      b[i] = 1.0f - y, b[i + 1] = 0.6f, b[i + 2] = x, b[i + 3] = 1.0f;
    }
  }
  // Wraps the caller's vector without copying it, so the vector must outlive the returned image
  // and must not be resized meanwhile. A row is kW * 16 bytes, four 4-byte floats per pixel: 30720
  // bytes.
  tavelund::HostImagePtr image(std::vector<float>& px) {
    auto h = std::make_unique<tavelund::HostImage>();
    h->info = tavelund::HostImageInfo{px.data(), kW * 16, 4, 0, 0, kW, kH, true};
    return h;
  }
  tavelund::HostImagePtr fetchOutput(double) override { return image(out); }
  tavelund::HostImagePtr fetchFrom(double) override { return image(a); }
  tavelund::HostImagePtr fetchTo(double) override { return image(b); }
  double frameRate(bool) override { return 24.0; }
  int qualityIndex(double) override { return 0; }
  tavelund::EnvelopeValues envelope(double) override {
    tavelund::EnvelopeValues e;
    e.transition = position;
    return e;
  }
  // Leaves the parameters exactly as the caller passes them in.
  void readParams(double, sfx::Params&) override {}
  // No render is cut short at the host's request, so the iterations time whole frames.
  bool abortRequested() override { return false; }
};

// Builds a look with no parameters of its own, whose render only launches k_h2f from the cached
// packed frame to the float output.
sfx::Look unpackLook() {
  sfx::Look l;
  l.id = "bench.unpack";
  l.label = "BENCH";
  l.render = [](sfx::Ctx& ctx, const sfx::Params&) {
    std::shared_ptr<sfx::DBuf> cur = sfx::cachedFrame(ctx, ctx.time);
    sfx::H2fBlock b{ctx.width, ctx.height, static_cast<const uint32_t*>(cur->ptr), static_cast<sfx::F4*>(ctx.output->ptr)};
    ctx.backend->launch("k_h2f", &b, sizeof b, ctx.width, ctx.height);
  };
  return l;
}

// Builds a new instance and host on each call and renders once outside the timed loop, so
// first-use allocation stays out of the figures. The time stays at 100, so each iteration repeats
// the same request.
void road(benchmark::State& state, const sfx::Look& look, int index, double position) {
  tavelund::TransitionInstance inst(look, index);
  Clips host;
  host.position = position;
  tavelund::RenderArgs a;
  a.x2 = kW;
  a.y2 = kH;
  a.time = 100;
  inst.render(host, a);  // fills the pool
  for (auto _ : state) {
    inst.render(host, a);
    benchmark::DoNotOptimize(host.out.data());
  }
}

const sfx::Look& unpack() {
  // Static, so the reference handed to road stays valid after this returns.
  static const sfx::Look l = unpackLook();
  return l;
}

void BM_TransitionStartNoEffect(benchmark::State& state) { road(state, unpack(), 8, 0.0); }
void BM_TransitionBlendUnpackLook(benchmark::State& state) { road(state, unpack(), 8, 0.5); }
void BM_TransitionBlendDither(benchmark::State& state) { road(state, tavelund::lookOfBundle(0), 0, 0.5); }
void BM_TransitionOneClipDither(benchmark::State& state) { road(state, tavelund::lookOfBundle(0), 0, 0.8); }

void BM_ImportUnpackExportAlone(benchmark::State& state) {
  Clips host;
  benchrig::importUnpackExport(state, host.a, host.out);
}

BENCHMARK(BM_ImportUnpackExportAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransitionStartNoEffect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransitionBlendUnpackLook)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransitionBlendDither)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransitionOneClipDither)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
