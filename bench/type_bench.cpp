// TYPE at 1920x1080 on the CPU, for the defaults and every preset (the glow presets are the
// slowest: they add the four blur passes). Playback keeps the atlas in the state store, as an
// instance does; the first render of an instance also uploads the atlas.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/type/type_look.h"
#include "looks/type/type_render.h"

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
    ctx.state = &state;
    // A textured picture with a bright subject in the middle.
    std::vector<uint32_t> words(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float dx = (x - kW / 2) / 400.0f, dy = (y - kH / 2) / 300.0f;
        const float subject = dx * dx + dy * dy < 1.0f ? 0.4f : 0.0f;
        words[static_cast<size_t>(y) * kW + x] = sfx::packPixel(
            sfx::f4(0.5f * sfx::valueNoise2D(x / 31.0f, y / 27.0f, 1u) + subject,
                    0.6f * sfx::valueNoise2D(x / 13.0f, y / 19.0f, 2u) + subject, 0.4f, 1.0f));
      }
    frame = sfx::acquireBuffer(*ctx.pool, words.size() * sizeof(uint32_t));
    ctx.backend->upload(frame->ptr, words.data(), words.size() * sizeof(uint32_t));
    ctx.fetch = [this](double) { return frame; };
    ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * sizeof(sfx::F4));
  }

  void render(const sfx::Params& p) {
    ctx.time += 1.0;
    ctx.frames.clear();
    sfx::renderType(ctx, p);
  }
};

Shot& shot() {
  static Shot s;
  return s;
}

sfx::Params paramsFor(int preset) {
  const sfx::Look& look = sfx::typeLook();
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

const char* labelFor(int preset) {
  return preset < 0 ? "defaults" : sfx::typeLook().presets[static_cast<size_t>(preset)].name.c_str();
}

// Argument -1 is the default parameter set; 0..15 the presets in menu order.
void BM_TypePlayback(benchmark::State& state) {
  Shot& s = shot();
  const int preset = static_cast<int>(state.range(0));
  const sfx::Params p = paramsFor(preset);
  state.SetLabel(labelFor(preset));
  s.render(p);  // the atlas is uploaded once per instance
  for (auto _ : state) {
    s.render(p);
    benchmark::DoNotOptimize(s.ctx.output->ptr);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_TypePlayback)->DenseRange(-1, 15)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first render of an instance: the state store is empty, so the atlas is uploaded too.
void BM_TypeFirstRender(benchmark::State& state) {
  Shot& s = shot();
  const sfx::Params p = paramsFor(-1);
  for (auto _ : state) {
    s.state.clear();
    s.render(p);
    benchmark::DoNotOptimize(s.ctx.output->ptr);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_TypeFirstRender)->Unit(benchmark::kMillisecond)->UseRealTime();

// With a caption and the caption-sized glow outline on top of the defaults.
void BM_TypeCaption(benchmark::State& state) {
  Shot& s = shot();
  sfx::Params p = paramsFor(-1);
  p.texts[70] = "THE LIGHT STAYS WITH US";
  p.values[61] = 0.8;
  s.render(p);
  for (auto _ : state) {
    s.render(p);
    benchmark::DoNotOptimize(s.ctx.output->ptr);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_TypeCaption)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
