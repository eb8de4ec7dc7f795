// MOSH at 1920x1080 on the CPU through the looks front end, beside the look alone on the same
// clip (the frames packed beforehand): the difference is what a host render adds around the look
// (the current frame's import and signature, the earlier frames from the frame cache, the export).
// Cold: a fresh instance each render at the clip's first frame, every earlier time answered with
// that frame's image, as a host holding the clip's ends does.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/mosh/mosh_look.h"
#include "looks/mosh/mosh_render.h"
#include "plugin/looks/look_instance.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kFrames = 8;  // the clip repeats every kFrames frames

// A textured picture panning 3 pixels right and 1 down per frame, as RGBA floats.
std::vector<float> clipFrame(int f) {
  std::vector<float> px(static_cast<size_t>(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float u = static_cast<float>(x - 3 * f), v = static_cast<float>(y - f);
      float* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
      p[0] = sfx::valueNoise2D(u / 9.0f, v / 9.0f, 1u);
      p[1] = sfx::valueNoise2D(u / 23.0f, v / 17.0f, 2u);
      p[2] = 0.5f * sfx::valueNoise2D(u / 5.0f, v / 7.0f, 3u) + 0.25f;
      p[3] = 1.0f;
    }
  return px;
}

struct Clip {
  std::vector<std::vector<float>> frames;
  Clip() {
    for (int f = 0; f < kFrames; ++f) frames.push_back(clipFrame(f));
  }
};

const Clip& clip() {
  static const Clip c;
  return c;
}

// Frame t of the clip for t >= 0; earlier times show frame 0 (the clip's held start).
class ClipHost : public tavelund::RenderHost {
 public:
  std::vector<float> out = std::vector<float>(static_cast<size_t>(kW) * kH * 4, 0.0f);
  static tavelund::HostImagePtr view(const std::vector<float>& px) {
    auto h = std::make_unique<tavelund::HostImage>();
    h->info = tavelund::HostImageInfo{const_cast<float*>(px.data()), kW * 16, 4, 0, 0, kW, kH, true};
    return h;
  }
  tavelund::HostImagePtr fetchOutput(double) override { return view(out); }
  tavelund::HostImagePtr fetchSource(double t) override {
    const long long n = t < 0 ? 0 : static_cast<long long>(t + 0.5);
    return view(clip().frames[static_cast<size_t>(n % kFrames)]);
  }
  double sourceFrameRate() override { return 24.0; }
  int qualityIndex(double) override { return 0; }
  void readParams(double, sfx::Params&) override {}
  bool abortRequested() override { return false; }
};

tavelund::RenderArgs at(double t) {
  tavelund::RenderArgs a;
  a.x2 = kW;
  a.y2 = kH;
  a.time = t;
  return a;
}

sfx::Params defaults() {
  sfx::Params p;
  for (const sfx::ParamDef& d : sfx::meltLook().params) p.values.push_back(d.defaultValue);
  return p;
}

// The look alone: the same clip packed beforehand, each render one frame later.
void BM_MoshAlone(benchmark::State& state) {
  sfx::Ctx ctx;
  sfx::StateMap store;
  ctx.backend = sfx::cpuBackend();
  ctx.pool = &sfx::poolFor(*ctx.backend);
  ctx.width = kW;
  ctx.height = kH;
  ctx.scale = 1.0f;
  ctx.state = &store;
  std::vector<std::shared_ptr<sfx::DBuf>> packed;
  std::vector<uint32_t> words(static_cast<size_t>(kW) * kH);
  for (const std::vector<float>& px : clip().frames) {
    for (size_t i = 0; i < words.size(); ++i)
      words[i] = sfx::packPixel(sfx::f4(px[i * 4], px[i * 4 + 1], px[i * 4 + 2], px[i * 4 + 3]));
    packed.push_back(sfx::acquireBuffer(*ctx.pool, words.size() * 4));
    ctx.backend->upload(packed.back()->ptr, words.data(), words.size() * 4);
  }
  ctx.fetch = [&](double t) {
    const long long n = t < 0 ? 0 : static_cast<long long>(t + 0.5);
    return packed[static_cast<size_t>(n % kFrames)];
  };
  ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * sizeof(sfx::F4));
  const sfx::Params p = defaults();
  double t = 100;
  auto render = [&] {
    ctx.time = t;
    ctx.frames.clear();
    sfx::renderMelt(ctx, p);
  };
  render();
  for (auto _ : state) {
    t += 1.0;
    render();
    benchmark::DoNotOptimize(ctx.output->ptr);
  }
}

// Through the front end, each render one frame later.
void BM_MoshThroughFrontEnd(benchmark::State& state) {
  tavelund::LookInstance inst(sfx::meltLook());
  ClipHost host;
  double t = 100;
  inst.render(host, at(t));
  for (auto _ : state) {
    t += 1.0;
    inst.render(host, at(t));
    benchmark::DoNotOptimize(host.out.data());
  }
}

// The first render of a clip through a fresh instance.
void BM_MoshFirstFrameThroughFrontEnd(benchmark::State& state) {
  ClipHost host;
  for (auto _ : state) {
    tavelund::LookInstance inst(sfx::meltLook());
    inst.render(host, at(0.0));
    benchmark::DoNotOptimize(host.out.data());
  }
}

BENCHMARK(BM_MoshAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MoshThroughFrontEnd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MoshFirstFrameThroughFrontEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
