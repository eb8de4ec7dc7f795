// The clip that the whole-look benchmarks render: 1920x1080 packed frames on the CPU backend.
#pragma once
#include <memory>
#include <vector>

#include "bench/bench_rig.h"

namespace benchrig {

constexpr int kFrames = 8;  // the clip repeats every kFrames frames

struct Clip {
  sfx::Ctx ctx;
  sfx::StateMap state;
  std::vector<std::shared_ptr<sfx::DBuf>> frames;

  Clip() {
    benchrig::cpuContext(ctx, &state);
    // A textured picture with a few bright lamps, panning 3 pixels right and 1 down per frame.
    for (int f = 0; f < kFrames; ++f)
      frames.push_back(benchrig::packedFrame(ctx, [f](int x, int y) {
        const int px = x - 3 * f, py = y - f;
        const float u = static_cast<float>(px), v = static_cast<float>(py);
        float r = sfx::valueNoise2D(u / 31.0f, v / 29.0f, 1u) * 0.7f;
        float g = sfx::valueNoise2D(u / 23.0f, v / 37.0f, 2u) * 0.7f;
        float b = sfx::valueNoise2D(u / 41.0f, v / 19.0f, 3u) * 0.7f;
        const int lx = ((px % 160) + 160) % 160, ly = ((py % 120) + 120) % 120;
        if (lx < 12 && ly < 12) r = g = b = 1.0f;
        return sfx::f4(r, g, b, 1.0f);
      }));
    ctx.fetch = [this](double t) {
      const long long n = static_cast<long long>(t);
      return frames[static_cast<size_t>(((n % kFrames) + kFrames) % kFrames)];
    };
  }
};

inline Clip& clip() {
  static Clip c;
  return c;
}

}  // namespace benchrig
