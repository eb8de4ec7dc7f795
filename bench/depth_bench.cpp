// Depth maps of one 1920x1080 frame at the three working sizes, with a stand-in model shaped like
// a real depth model (a few convolutions, the working size in and out): the whole acquireDepth
// on a cache miss, the raw ONNX Runtime run of the same model on the same input, a memory-cache
// hit, and brightness depth. The wrapper's share is (miss - raw run) / miss.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "bench/bench_rig.h"
#include "depth/depth_cache.h"
#include "depth/depth_map.h"
#include "depth/depth_model.h"
#include "depth/ort_api.h"
#include "platform/os/os.h"

namespace {

using namespace sfx::ort;
using benchrig::kH;
using benchrig::kW;

// Members initialise in declaration order, so the model folder and environment are set up before
// ready copies the result, and the constructor body builds the context and frame last. The context
// gets no state store.
struct Rig {
  benchrig::StandInDepthModel model{"depth"};
  const bool ready = model.ready;
  sfx::Ctx ctx;
  std::shared_ptr<sfx::DBuf> frame;

  Rig() {
    benchrig::cpuContext(ctx);
    // Each channel divides the coordinates by its own pair of numbers and passes its own last
    // argument (1, 2, 3), so the three channels carry different patterns.
    frame = benchrig::packedFrame(ctx, [](int x, int y) {
      const float u = static_cast<float>(x), v = static_cast<float>(y);
      return sfx::f4(sfx::valueNoise2D(u / 31.0f, v / 29.0f, 1u), sfx::valueNoise2D(u / 23.0f, v / 37.0f, 2u),
                     sfx::valueNoise2D(u / 41.0f, v / 19.0f, 3u), 1.0f);
    });
  }
};

// Built on the first call and shared by the benchmarks here, so the model set-up and the noise
// frame are paid for once, outside the timed loops.
Rig& rig() {
  static Rig r;
  return r;
}

// A set of 30 values, all zero but the two the depth code is given here. The callers pass 0 for
// depth from the model and 1 for depth from brightness.
sfx::Params params(double depthFrom) {
  sfx::Params p;
  p.values.assign(30, 0.0);
  p.values[sfx::kDepthFromParam] = depthFrom;
  p.values[sfx::kDepthSmoothParam] = 0.4;
  return p;
}

void BM_AcquireDepthMiss(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ready) return state.SkipWithError("no model");
  const sfx::DepthSize s = sfx::depthWorkingSize(static_cast<int>(state.range(0)), kW, kH);
  const auto p = params(0);
  for (auto _ : state) {
    state.PauseTiming();
    // Emptied before each iteration with the clock stopped; otherwise every pass after the first
    // would find its map in the cache and time a hit.
    sfx::depthCache().resetForTesting();
    state.ResumeTiming();
    std::string error;
    auto d = sfx::acquireDepth(r.ctx, p, r.frame, s.width, s.height, &error);
    benchmark::DoNotOptimize(d.data());
    if (!error.empty()) return state.SkipWithError(error.c_str());
  }
  state.SetLabel(std::to_string(s.width) + "x" + std::to_string(s.height));
}

void BM_AcquireDepthCached(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ready) return state.SkipWithError("no model");
  const sfx::DepthSize s = sfx::depthWorkingSize(static_cast<int>(state.range(0)), kW, kH);
  const auto p = params(0);
  // Fills the cache before timing starts, with the same frame, parameters and size as the loop, so
  // the loop measures lookups.
  sfx::acquireDepth(r.ctx, p, r.frame, s.width, s.height, nullptr);
  for (auto _ : state) {
    auto d = sfx::acquireDepth(r.ctx, p, r.frame, s.width, s.height, nullptr);
    benchmark::DoNotOptimize(d.data());
  }
  state.SetLabel(std::to_string(s.width) + "x" + std::to_string(s.height));
}

// No check of ready here, since brightness depth is the case that runs without the model. The
// cache is still emptied each time, so the map is computed afresh.
void BM_AcquireDepthBrightness(benchmark::State& state) {
  Rig& r = rig();
  const sfx::DepthSize s = sfx::depthWorkingSize(static_cast<int>(state.range(0)), kW, kH);
  const auto p = params(1);
  for (auto _ : state) {
    state.PauseTiming();
    sfx::depthCache().resetForTesting();
    state.ResumeTiming();
    auto d = sfx::acquireDepth(r.ctx, p, r.frame, s.width, s.height, nullptr);
    benchmark::DoNotOptimize(d.data());
  }
  state.SetLabel(std::to_string(s.width) + "x" + std::to_string(s.height));
}

// The same model in a session of its own, with the same options, run on a ready input tensor.
void BM_RawOrtRun(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ready) return state.SkipWithError("no model");
  const sfx::DepthSize s = sfx::depthWorkingSize(static_cast<int>(state.range(0)), kW, kH);
  void* lib = sfx::os::loadLibrary(SFX_BENCH_ORT_LIB);
  auto base = reinterpret_cast<GetApiBaseFn>(sfx::os::findSymbol(lib, "OrtGetApiBase"))();
  Api api(base->GetApi(kApiVersion));
  OrtEnv* env = nullptr;
  OrtSessionOptions* opts = nullptr;
  OrtSession* session = nullptr;
  OrtMemoryInfo* mem = nullptr;
  api.CreateEnv(kLoggingLevelError, "bench", &env);
  api.CreateSessionOptions(&opts);
  api.SetIntraOpNumThreads(opts, sfx::depthThreadCount(std::thread::hardware_concurrency()));
  api.SetSessionGraphOptimizationLevel(opts, kGraphOptimizationAll);
  // ONNX Runtime returns a null status on success; a non-null one belongs to the caller and has to
  // be released.
  if (OrtStatus* st = api.CreateSession(env, SFX_BENCH_MODEL, opts, &session)) {
    api.ReleaseStatus(st);
    return state.SkipWithError("session");
  }
  api.ReleaseSessionOptions(opts);
  api.CreateCpuMemoryInfo(kArenaAllocator, kMemTypeDefault, &mem);
  // Three planes of width times height floats. A 14 by 14 size would give 3 * 14 * 14 = 588
  // floats, passed below as 2352 bytes.
  std::vector<float> input(3 * static_cast<size_t>(s.width) * s.height, 0.1f);
  const int64_t shape[4] = {1, 3, s.height, s.width};
  OrtValue* in = nullptr;
  // The tensor wraps the vector's memory without copying it, so input must stay alive and
  // unresized until the tensor is released.
  api.CreateTensorWithDataAsOrtValue(mem, input.data(), input.size() * 4, shape, 4, kElementFloat, &in);
  const char* inName = "frame_rgb";
  const char* outName = "nearness";
  for (auto _ : state) {
    // A null output makes the runtime allocate the result itself, which is why each iteration
    // releases it.
    OrtValue* out = nullptr;
    const OrtValue* ins[1] = {in};
    if (OrtStatus* st = api.Run(session, nullptr, &inName, ins, 1, &outName, 1, &out)) {
      api.ReleaseStatus(st);
      return state.SkipWithError("run");
    }
    api.ReleaseValue(out);
  }
  // Released in reverse order of dependence: the tensor first, the environment after the session
  // that was created in it.
  api.ReleaseValue(in);
  api.ReleaseMemoryInfo(mem);
  api.ReleaseSession(session);
  api.ReleaseEnv(env);
  state.SetLabel(std::to_string(s.width) + "x" + std::to_string(s.height));
}

// The argument, 0 to 2, picks the working size. Wall time is reported because work done on other
// threads would not show in the main thread's CPU time.
BENCHMARK(BM_AcquireDepthMiss)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawOrtRun)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AcquireDepthCached)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AcquireDepthBrightness)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
