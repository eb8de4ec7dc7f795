// Import and export of a 1920x1080 float RGBA frame against a plain multi-threaded copy of the
// same bytes, and the fixed cost of one parallelFor launch.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/backend.h"
#include "engine/kernels/io.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Frame {
  std::vector<float> src = std::vector<float>(size_t(kW) * kH * 4);
  std::vector<float> dst = std::vector<float>(size_t(kW) * kH * 4);
  std::vector<uint32_t> packed = std::vector<uint32_t>(size_t(kW) * kH);
  std::vector<sfx::F4> proc = std::vector<sfx::F4>(size_t(kW) * kH);
  Frame() {
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(i % 997) / 997.0f;
  }
  sfx::HostImageView view() const { return {src.data(), int64_t(kW) * 16, 4, 0, 0, kW, kH}; }
};

Frame& frame() {
  static Frame f;
  return f;
}

void BM_Import(benchmark::State& state) {
  Frame& f = frame();
  sfx::ImportBlock b{kW, kH, f.view(), 0, 0, kH, 1, f.packed.data()};
  for (auto _ : state) {
    sfx::cpuBackend()->launch("k_import", &b, sizeof b, kW, kH);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 16);
}

void BM_Export(benchmark::State& state) {
  Frame& f = frame();
  sfx::ExportBlock b{};
  b.width = kW;
  b.height = kH;
  b.proc = f.proc.data();
  b.procW = kW;
  b.procH = kH;
  b.scale = 1;
  b.src = f.view();
  b.dst = {f.dst.data(), int64_t(kW) * 16, 4, 0, 0, kW, kH};
  b.fullW = kW;
  b.fullH = kH;
  b.mix = static_cast<float>(state.range(0)) / 100.0f;
  for (auto _ : state) {
    sfx::cpuBackend()->launch("k_export", &b, sizeof b, kW, kH);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 16);
}

// The floor: the same bytes copied with the same row split.
void BM_PlainCopy(benchmark::State& state) {
  Frame& f = frame();
  const size_t rowBytes = size_t(kW) * 16;
  for (auto _ : state) {
    sfx::parallelFor(kH, [&](int y0, int y1) {
      std::memcpy(reinterpret_cast<char*>(f.dst.data()) + y0 * rowBytes,
                  reinterpret_cast<const char*>(f.src.data()) + y0 * rowBytes, size_t(y1 - y0) * rowBytes);
    });
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 16);
}

void BM_ParallelForLaunch(benchmark::State& state) {
  for (auto _ : state) sfx::parallelFor(kH, [](int, int) {});
}


// One render's edges: the import of the source and the export of the result at mix 1.
void BM_ImportExport(benchmark::State& state) {
  Frame& f = frame();
  sfx::ImportBlock ib{kW, kH, f.view(), 0, 0, kH, 1, f.packed.data()};
  sfx::ExportBlock eb{};
  eb.width = kW;
  eb.height = kH;
  eb.proc = f.proc.data();
  eb.procW = kW;
  eb.procH = kH;
  eb.scale = 1;
  eb.src = f.view();
  eb.dst = {f.dst.data(), int64_t(kW) * 16, 4, 0, 0, kW, kH};
  eb.fullW = kW;
  eb.fullH = kH;
  eb.mix = 1.0f;
  for (auto _ : state) {
    sfx::cpuBackend()->launch("k_import", &ib, sizeof ib, kW, kH);
    sfx::cpuBackend()->launch("k_export", &eb, sizeof eb, kW, kH);
    benchmark::ClobberMemory();
  }
}

// The unit for BM_ImportExport: the same bytes read and written with the same two row splits,
// doing nothing with them (16 bytes read and 4 written per pixel, then 16 read and 16 written).
void BM_PlainReadWrite(benchmark::State& state) {
  Frame& f = frame();
  const size_t rowBytes = size_t(kW) * 16;
  for (auto _ : state) {
    sfx::parallelFor(kH, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const uint32_t* in = reinterpret_cast<const uint32_t*>(f.src.data()) + size_t(y) * kW * 4;
        uint32_t* out = f.packed.data() + size_t(y) * kW;
        for (int x = 0; x < kW; ++x) out[x] = in[4 * x] ^ in[4 * x + 1] ^ in[4 * x + 2] ^ in[4 * x + 3];
      }
    });
    sfx::parallelFor(kH, [&](int y0, int y1) {
      std::memcpy(reinterpret_cast<char*>(f.dst.data()) + y0 * rowBytes,
                  reinterpret_cast<const char*>(f.proc.data()) + y0 * rowBytes, size_t(y1 - y0) * rowBytes);
    });
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Export)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportExport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainReadWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelForLaunch)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
