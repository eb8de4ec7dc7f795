// The shared set-up of the benchmarks: a CPU render context at full HD, a packed source frame
// uploaded from a picture, the import and export blocks between a host frame and the engine, a
// host frame with its import and export as the front end runs them around every render, a look's
// parameter set (its defaults, then one preset's values), and the stand-in depth model in a
// bundle layout of its own for the benchmarks that run ONNX Runtime.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/kernels/io.h"
#include "engine/look.h"
#include "engine/pixel.h"
#include "engine/pool.h"

#if defined(SFX_BENCH_ORT_LIB)
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "depth/depth_model.h"
#endif

namespace benchrig {

constexpr int kW = 1920, kH = 1080;

// The CPU backend and its pool, the frame size at scale 1, the given state store, and an output
// buffer of the full size.
inline void cpuContext(sfx::Ctx& ctx, sfx::StateMap* state = nullptr) {
  ctx.backend = sfx::cpuBackend();
  ctx.pool = &sfx::poolFor(*ctx.backend);
  ctx.width = kW;
  ctx.height = kH;
  ctx.scale = 1.0f;
  ctx.state = state;
  ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * sizeof(sfx::F4));
}

// Packs `picture(x, y)` (row 0 first) into a pooled buffer of the context's backend.
template <class Picture>
std::shared_ptr<sfx::DBuf> packedFrame(const sfx::Ctx& ctx, const Picture& picture) {
  std::vector<uint32_t> words(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) words[static_cast<size_t>(y) * kW + x] = sfx::packPixel(picture(x, y));
  std::shared_ptr<sfx::DBuf> b = sfx::acquireBuffer(*ctx.pool, words.size() * sizeof(uint32_t));
  ctx.backend->upload(b->ptr, words.data(), words.size() * sizeof(uint32_t));
  return b;
}

// A host frame of RGBA floats at the full size, as a source and as a destination.
inline sfx::HostImageView hostView(const std::vector<float>& px) {
  return sfx::HostImageView{px.data(), static_cast<int64_t>(kW) * 16, 4, 0, 0, kW, kH};
}
inline sfx::ExportDstView hostDst(std::vector<float>& px) {
  return sfx::ExportDstView{px.data(), static_cast<int64_t>(kW) * 16, 4, 0, 0, kW, kH};
}

// The import of the whole host frame `src` into the packed frame `dst`, at full resolution.
inline sfx::ImportBlock importBlock(const sfx::HostImageView& src, uint32_t* dst) {
  sfx::ImportBlock b;
  std::memset(&b, 0, sizeof(b));
  b.width = kW;
  b.height = kH;
  b.src = src;
  b.fullH = kH;
  b.factor = 1;
  b.dst = dst;
  return b;
}

// The export of the processed image `proc` over the host frame `src` into `dst`, fully mixed.
inline sfx::ExportBlock exportBlock(const sfx::F4* proc, const sfx::HostImageView& src, const sfx::ExportDstView& dst) {
  sfx::ExportBlock b;
  std::memset(&b, 0, sizeof(b));
  b.width = kW;
  b.height = kH;
  b.proc = proc;
  b.procW = kW;
  b.procH = kH;
  b.scale = 1;
  b.src = src;
  b.dst = dst;
  b.fullW = kW;
  b.fullH = kH;
  b.mix = 1.0f;
  return b;
}

// A look's source as the front end has it: the host's RGBA floats (filled by `fill`, bottom row
// first), the host output, and a CPU context whose every fetch is the packed frame imported from
// the host frame.
struct HostFrame {
  std::vector<float> host;  // RGBA source, bottom row first
  std::vector<float> out;   // RGBA output
  sfx::Ctx ctx;
  std::shared_ptr<sfx::DBuf> packed;

  explicit HostFrame(const std::function<void(std::vector<float>& host)>& fill)
      : host(static_cast<size_t>(kW) * kH * 4), out(host.size()) {
    fill(host);
    cpuContext(ctx);
    packed = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(kW) * kH * 4);
    importFrame();
    ctx.fetch = [this](double) { return packed; };
  }
  HostFrame(const HostFrame&) = delete;
  HostFrame& operator=(const HostFrame&) = delete;

  void importFrame() {
    const sfx::ImportBlock b = importBlock(hostView(host), static_cast<uint32_t*>(packed->ptr));
    ctx.backend->launch("k_import", &b, sizeof(b), kW, kH);
  }
  void exportFrame() {
    const sfx::ExportBlock b = exportBlock(static_cast<const sfx::F4*>(ctx.output->ptr), hostView(host), hostDst(out));
    ctx.backend->launch("k_export", &b, sizeof(b), kW, kH);
  }
};

// The import and export around a render, alone: the scale a look's render is held against.
inline void importExport(benchmark::State& state, HostFrame& f) {
  for (auto _ : state) {
    f.importFrame();
    f.exportFrame();
    benchmark::DoNotOptimize(f.out.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

// What a front end's road costs at the least: import the host frame `src`, unpack it, export it
// into `out`.
inline void importUnpackExport(benchmark::State& state, const std::vector<float>& src, std::vector<float>& out) {
  sfx::BufferPool& pool = sfx::poolFor(*sfx::cpuBackend());
  auto frame = sfx::acquireBuffer(pool, static_cast<size_t>(kW) * kH * 4);
  auto proc = sfx::acquireBuffer(pool, static_cast<size_t>(kW) * kH * 16);
  const sfx::HostImageView view = hostView(src);
  for (auto _ : state) {
    const sfx::ImportBlock ib = importBlock(view, static_cast<uint32_t*>(frame->ptr));
    sfx::cpuBackend()->launch("k_import", &ib, sizeof ib, kW, kH);
    sfx::H2fBlock hb{kW, kH, static_cast<const uint32_t*>(frame->ptr), static_cast<sfx::F4*>(proc->ptr)};
    sfx::cpuBackend()->launch("k_h2f", &hb, sizeof hb, kW, kH);
    const sfx::ExportBlock eb = exportBlock(static_cast<const sfx::F4*>(proc->ptr), view, hostDst(out));
    sfx::cpuBackend()->launch("k_export", &eb, sizeof eb, kW, kH);
    benchmark::DoNotOptimize(out.data());
  }
}

// The look's defaults, then the values and texts of preset `preset` (-1: the defaults alone), as
// the front end applies a preset.
inline sfx::Params paramsFor(const sfx::Look& look, int preset) {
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

// The label of a preset argument: "defaults" for -1, else the preset's name.
inline std::string presetLabel(const sfx::Look& look, int preset) {
  return preset < 0 ? "defaults" : look.presets[static_cast<size_t>(preset)].name;
}

// The parameter set of a benchmark's preset argument (range 0: -1 for the defaults, else a preset
// in menu order), named in the benchmark's label.
inline sfx::Params presetParams(benchmark::State& state, const sfx::Look& look) {
  const int preset = static_cast<int>(state.range(0));
  state.SetLabel(presetLabel(look, preset));
  return paramsFor(look, preset);
}

#if defined(SFX_BENCH_ORT_LIB)
// A bundle layout in a folder of its own (named after `name`) with the real library and the
// stand-in model, the depth cache in memory only; the folder goes with the object.
struct StandInDepthModel {
  std::string folder;
  bool ready = false;

  explicit StandInDepthModel(const std::string& name) {
    namespace fs = std::filesystem;
    std::string tmpl = "/tmp/sfx-" + name + "-bench-XXXXXX";
    folder = mkdtemp(tmpl.data());
    const std::string bin = folder + "/Contents/Linux-x86-64";
    fs::create_directories(bin);
    fs::create_directories(folder + "/Contents/Resources");
    fs::create_symlink(SFX_BENCH_ORT_LIB, bin + "/libTavelundFX_onnxruntime.so");
    fs::copy_file(SFX_BENCH_MODEL, folder + "/Contents/Resources/depth_anything_v2_small.onnx");
    sfx::setDepthModuleFolderForTesting(bin);
    for (const char* v : {"LOCALAPPDATA", "XDG_CACHE_HOME", "HOME"}) unsetenv(v);
    setenv("TEMP", folder.c_str(), 1);
    std::string error;
    ready = sfx::depthModelReady(&error);
    if (!ready) std::fprintf(stderr, "depth model not ready: %s\n", error.c_str());
  }
  ~StandInDepthModel() { std::filesystem::remove_all(folder); }
  StandInDepthModel(const StandInDepthModel&) = delete;
  StandInDepthModel& operator=(const StandInDepthModel&) = delete;
};
#endif

}  // namespace benchrig
