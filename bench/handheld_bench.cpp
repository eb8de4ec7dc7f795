// HANDHELD at 1920x1080 on the CPU: playback renders (the automatic zoom already kept in the
// state store) over the defaults and every preset, the best blur quality, the diagnostic view,
// and a cold render that recomputes the automatic zoom; against the floor of unpacking one frame,
// one plain warp per sub-sample and the linear-light powf calls alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/kernels/io.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/handheld/handheld_look.h"
#include "looks/handheld/handheld_render.h"
#include "bench/plain_warp.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Shot {
  sfx::Ctx ctx;
  sfx::StateMap state;
  std::shared_ptr<sfx::DBuf> frame;

  Shot() {
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = kW;
    ctx.height = kH;
    ctx.scale = 1.0f;
    ctx.time = 500.0;
    ctx.fps = 24.0;
    ctx.state = &state;
    ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * sizeof(sfx::F4));
    frame = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * 4);
    auto* p = static_cast<uint32_t*>(frame->ptr);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float r = static_cast<float>(x) / kW;
        const float g = static_cast<float>(y) / kH;
        const bool square = (x / 96 + y / 96) % 5 == 0;
        const float b = square ? 0.9f : sfx::hash2(static_cast<uint32_t>(x / 8), static_cast<uint32_t>(y / 8)) * 0.4f;
        p[static_cast<size_t>(y) * kW + x] = sfx::packPixel(sfx::f4(r, g, b, 1.0f));
      }
    ctx.fetch = [this](double) { return frame; };
  }
};

Shot& shot() {
  static Shot s;
  return s;
}

sfx::Params paramsFor(int preset) {
  const sfx::Look& look = sfx::operatorLook();
  sfx::Params p;
  for (const sfx::ParamDef& d : look.params) p.values.push_back(d.defaultValue);
  p.texts.resize(p.values.size());
  if (preset >= 0)
    for (const sfx::PresetValue& v : look.presets[static_cast<size_t>(preset)].values)
      p.values[static_cast<size_t>(v.index)] = v.value;
  return p;
}

void render(Shot& s, const sfx::Params& p, int frame) {
  s.ctx.frames.clear();
  s.ctx.time = 500.0 + frame;
  sfx::renderOperator(s.ctx, p);
  benchmark::ClobberMemory();
}

// Argument: preset index, or -1 for the defaults. Consecutive frames, as in playback.
void BM_HandheldRender(benchmark::State& state) {
  Shot& s = shot();
  const int preset = static_cast<int>(state.range(0));
  const sfx::Params p = paramsFor(preset);
  state.SetLabel(preset < 0 ? "defaults" : sfx::operatorLook().presets[static_cast<size_t>(preset)].name);
  render(s, p, 0);  // keeps the automatic zoom
  int frame = 0;
  for (auto _ : state) render(s, p, ++frame % 240);
}

// Defaults with "quality" 0: twelve sub-samples, the slowest blur.
void BM_HandheldBestQuality(benchmark::State& state) {
  Shot& s = shot();
  sfx::Params p = paramsFor(static_cast<int>(state.range(0)));
  p.values[3] = 0;
  render(s, p, 0);
  int frame = 0;
  for (auto _ : state) render(s, p, ++frame % 240);
}

// Defaults with the motion graph and centre path drawn.
void BM_HandheldDiagnostic(benchmark::State& state) {
  Shot& s = shot();
  sfx::Params p = paramsFor(-1);
  p.values[40] = 2;
  render(s, p, 0);
  int frame = 0;
  for (auto _ : state) render(s, p, ++frame % 240);
}

// A render whose automatic zoom is not kept (the store is emptied before each one).
void BM_HandheldColdZoom(benchmark::State& state) {
  Shot& s = shot();
  const sfx::Params p = paramsFor(-1);
  for (auto _ : state) {
    s.state.clear();
    render(s, p, 0);
  }
}

void BM_UnpackOneFrame(benchmark::State& state) {
  Shot& s = shot();
  sfx::H2fBlock b{kW, kH, static_cast<const uint32_t*>(s.frame->ptr), static_cast<sfx::F4*>(s.ctx.output->ptr)};
  for (auto _ : state) {
    s.ctx.backend->launch("k_h2f", &b, sizeof b, kW, kH);
    benchmark::ClobberMemory();
  }
}

void presets(benchmark::internal::Benchmark* b) {
  b->Arg(-1);
  for (int i = 0; i < static_cast<int>(sfx::operatorLook().presets.size()); ++i) b->Arg(i);
}

// The unit: one plain bilinear warp per motion-blur sub-sample (argument), 6 being what the
// defaults' quality takes.
void BM_PlainWarpPerSubSample(benchmark::State& state) {
  Shot& s = shot();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < n; ++i)
      benchunit::plainWarp(static_cast<const uint32_t*>(s.frame->ptr), static_cast<sfx::F4*>(s.ctx.output->ptr), kW, kH,
                           0.25f + 0.125f * static_cast<float>(i));
    benchmark::DoNotOptimize(s.ctx.output->ptr);
  }
}
// The part of the defaults' time that no rewrite of the loop can remove: the linear-light powf
// calls alone, as many per pixel as the render makes (three per sub-sample, argument, on the way
// in and three on the averages on the way out) with the same exponents, on values like the
// render's (codes between 0 and 1023 with a fraction, divided by 1023), over the same worker
// threads. The values are made and summed in runs of 64 pixels, the way the render's row loop
// goes, so the calls are nearly all the time taken.
void BM_LinearLightPowfCalls(benchmark::State& state) {
  Shot& s = shot();
  const int n = static_cast<int>(state.range(0));
  const uint32_t* src = static_cast<const uint32_t*>(s.frame->ptr);
  sfx::F4* dst = static_cast<sfx::F4*>(s.ctx.output->ptr);
  const float inv = 1.0f / static_cast<float>(n);
  constexpr int kRun = 64;
  static_assert(kW % kRun == 0, "whole runs");
  for (auto _ : state) {
    sfx::parallelFor(kH, [=](int y0, int y1) {
      float value[3][kRun], sum[3][kRun];
      for (int y = y0; y < y1; ++y)
        for (int x0 = 0; x0 < kW; x0 += kRun) {
          const uint32_t* row = src + static_cast<size_t>(y) * kW + x0;
          for (int c = 0; c < 3; ++c)
            for (int k = 0; k < kRun; ++k) sum[c][k] = 0.0f;
          for (int i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c)
              for (int k = 0; k < kRun; ++k)
                value[c][k] = static_cast<float>(static_cast<int32_t>((row[k] >> (10 * c)) & 1023u)) * 0.999f +
                              0.1f * static_cast<float>(i);
            for (int c = 0; c < 3; ++c)
              for (int k = 0; k < kRun; ++k) value[c][k] = powf(value[c][k] / 1023.0f, 2.2f);
            for (int c = 0; c < 3; ++c)
              for (int k = 0; k < kRun; ++k) sum[c][k] += value[c][k];
          }
          sfx::F4* o = dst + static_cast<size_t>(y) * kW + x0;
          for (int k = 0; k < kRun; ++k)
            o[k] = sfx::f4(powf(sum[0][k] * inv, 0.45454544f), powf(sum[1][k] * inv, 0.45454544f),
                           powf(sum[2][k] * inv, 0.45454544f), 1.0f);
        }
    });
    benchmark::DoNotOptimize(s.ctx.output->ptr);
  }
}

BENCHMARK(BM_PlainWarpPerSubSample)->Arg(1)->Arg(3)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_LinearLightPowfCalls)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnpackOneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandheldRender)->Apply(presets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandheldBestQuality)->Arg(-1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandheldDiagnostic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandheldColdZoom)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
