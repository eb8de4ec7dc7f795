// PRISM at 1920x1080 on the CPU, for the defaults and every preset in menu order (argument -1
// is the default parameter set). A still textured frame with a few bright lamps, at "Balanced"
// and at "Best (final render)" light quality. Beside them, the units they are measured against: one
// plain bilinear warp of the frame, and the colour-curve power calls alone that the defaults
// cannot do without.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/prism/prism_look.h"
#include "looks/prism/prism_render.h"
#include "bench/plain_warp.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Shot {
  sfx::Ctx ctx;
  std::shared_ptr<sfx::DBuf> frame;

  Shot() {
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = kW;
    ctx.height = kH;
    ctx.scale = 1.0f;
    ctx.fps = 24.0;
    std::vector<uint32_t> words(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float u = static_cast<float>(x), v = static_cast<float>(y);
        float r = sfx::valueNoise2D(u / 31.0f, v / 29.0f, 1u) * 0.7f;
        float g = sfx::valueNoise2D(u / 23.0f, v / 37.0f, 2u) * 0.7f;
        float b = sfx::valueNoise2D(u / 41.0f, v / 19.0f, 3u) * 0.7f;
        if (((x / 160) + (y / 120)) % 5 == 0 && (x % 160) < 12 && (y % 120) < 12) r = g = b = 1.0f;  // lamps
        words[static_cast<size_t>(y) * kW + x] = sfx::packPixel(sfx::f4(r, g, b, 1.0f));
      }
    frame = sfx::acquireBuffer(*ctx.pool, words.size() * sizeof(uint32_t));
    ctx.backend->upload(frame->ptr, words.data(), words.size() * sizeof(uint32_t));
    ctx.fetch = [this](double) { return frame; };
    ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * sizeof(sfx::F4));
  }

  void render(const sfx::Params& p, double time) {
    ctx.time = time;
    ctx.frames.clear();
    sfx::renderShard(ctx, p);
  }
};

Shot& shot() {
  static Shot s;
  return s;
}

sfx::Params paramsFor(int preset, int quality) {
  const sfx::Look& look = sfx::shardLook();
  sfx::Params p;
  for (const sfx::ParamDef& d : look.params) p.values.push_back(d.defaultValue);
  if (preset >= 0)
    for (const sfx::PresetValue& v : look.presets[static_cast<size_t>(preset)].values)
      p.values[static_cast<size_t>(v.index)] = v.value;
  p.values[sfx::kShardQuality] = quality;
  return p;
}

void run(benchmark::State& state, int quality) {
  Shot& s = shot();
  const int preset = static_cast<int>(state.range(0));
  const sfx::Params p = paramsFor(preset, quality);
  state.SetLabel(preset < 0 ? "defaults" : sfx::shardLook().presets[static_cast<size_t>(preset)].name);
  double t = 100.0;
  for (auto _ : state) {
    s.render(p, t);
    t += 1.0;
    benchmark::DoNotOptimize(s.ctx.output->ptr);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_PrismBalanced(benchmark::State& state) { run(state, 1); }
void BM_PrismBest(benchmark::State& state) { run(state, 0); }

// The unit: one plain bilinear warp of the same frame into the same output.
void BM_PlainBilinearWarp(benchmark::State& state) {
  Shot& s = shot();
  float shift = 0.25f;
  for (auto _ : state) {
    benchunit::plainWarp(static_cast<const uint32_t*>(s.frame->ptr), static_cast<sfx::F4*>(s.ctx.output->ptr), kW, kH, shift);
    shift += 0.125f;
    benchmark::DoNotOptimize(s.ctx.output->ptr);
  }
}
BENCHMARK(BM_PlainBilinearWarp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the defaults: the power calls that their pictures need, and nothing else, over the
// same worker threads and rows. The trace decodes three channels of every look through the glass
// (x^2.4 of an interpolated code, which no table can stand for) and a table of the 1024 codes per
// row span; the finish encodes three channels of every pixel (x^0.41666666). Each row makes as
// many calls as the defaults make in that row, so the rows fall to the threads as theirs do.
struct PowfPlan {
  std::vector<int> traceCalls;  // per row
  std::vector<float> codes, linear;  // values like the render's, to cycle through
  long long total = 0;
};

const PowfPlan& powfPlan() {
  static const PowfPlan plan = [] {
    PowfPlan pl;
    const sfx::ShardBlock b = sfx::shardPlan(paramsFor(-1, 1), kW, kH, 100.0, 24.0, nullptr, nullptr);
    const int steps = (b.optic == 16 || b.optic == 17) ? 5 : 1;
    pl.traceCalls.assign(kH, 0);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        sfx::OpticSample rec[4];
        const int n = sfx::shardRecords(rec, b, x, y);
        if (!(rec[0].weight > 0.001f)) continue;
        const int perLook = rec[0].altMix > 0.002f ? 2 : 1;
        pl.traceCalls[static_cast<size_t>(y)] += std::max(1, b.wavelengths) * n * steps * perLook * 3;
      }
    for (int c : pl.traceCalls) pl.total += c;
    pl.total += 1024LL * static_cast<long long>(sfx::parallelForPlan(kH, std::thread::hardware_concurrency()).size());
    pl.total += 3LL * kW * kH;
    // Codes between neighbouring rows of the frame, as the glass reads them, and linear values
    // as the finish meets them.
    const auto* words = static_cast<const uint32_t*>(shot().frame->ptr);
    for (int i = 0; i < 4096; ++i) {
      const uint32_t a = words[static_cast<size_t>(i) * 487u % (static_cast<size_t>(kW) * (kH - 1))];
      const uint32_t c = words[static_cast<size_t>(i) * 487u % (static_cast<size_t>(kW) * (kH - 1)) + kW];
      const float f = static_cast<float>(i % 61) / 61.0f;
      for (unsigned sh : {0u, 10u, 20u}) {
        const float va = static_cast<float>((a >> sh) & 1023u) / 1023.0f, vc = static_cast<float>((c >> sh) & 1023u) / 1023.0f;
        const float v = va + (vc - va) * f;
        pl.codes.push_back(v);
        pl.linear.push_back(std::pow(v, 2.4f) * 1.1f);
      }
    }
    return pl;
  }();
  return plan;
}

void BM_ShardPowfCalls(benchmark::State& state) {
  const PowfPlan& pl = powfPlan();
  std::vector<float> sink(kH, 0.0f);
  const size_t nCodes = pl.codes.size(), nLinear = pl.linear.size();
  for (auto _ : state) {
    // Results go to a small array, as the render stores its decoded values, so the calls do
    // not wait on one another.
    sfx::parallelFor(kH, [&](int y0, int y1) {
      float out[64] = {};
      for (int q = 0; q < 1024; ++q) out[q & 63] = powf(static_cast<float>(q) / 1023.0f, 2.4f);
      for (int y = y0; y < y1; ++y) {
        const int calls = pl.traceCalls[static_cast<size_t>(y)];
        size_t at = static_cast<size_t>(y) * 7u % nCodes;
        for (int j = 0; j < calls; ++j) {
          out[j & 63] = powf(std::max(pl.codes[at], 0.0f), 2.4f);
          if (++at == nCodes) at = 0;
        }
        float acc = 0.0f;
        for (float v : out) acc += v;
        sink[static_cast<size_t>(y)] = acc;
      }
    });
    sfx::parallelFor(kH, [&](int y0, int y1) {
      float out[64] = {};
      for (int y = y0; y < y1; ++y) {
        size_t at = static_cast<size_t>(y) * 5u % nLinear;
        for (int j = 0; j < 3 * kW; ++j) {
          out[j & 63] = powf(std::max(pl.linear[at], 0.0f), 0.41666666f);
          if (++at == nLinear) at = 0;
        }
        float acc = 0.0f;
        for (float v : out) acc += v;
        sink[static_cast<size_t>(y)] += acc;
      }
    });
    benchmark::DoNotOptimize(sink.data());
  }
  state.counters["calls"] = static_cast<double>(pl.total);
}
BENCHMARK(BM_ShardPowfCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_PrismBalanced)->DenseRange(-1, 19)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrismBest)->DenseRange(-1, 19)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
