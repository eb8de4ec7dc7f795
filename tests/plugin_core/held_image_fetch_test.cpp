// A host that hands the image of the render's own time again for earlier times (the start of a
// clip, a host that gives the current frame for every time): the front end packs that picture
// once, and the look and the frame cache see the same frames as with separate equal images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/pool.h"
#include "plugin/looks/gpu_road.h"
#include "plugin/looks/look_instance.h"
#include "platform/os/os.h"
#include "tests/probe_looks/probe_looks.h"
#include "tests/support/private_log.h"

namespace tavelund {
namespace {

constexpr int kW = 64, kH = 36;

std::vector<float> picture() {
  std::vector<float> px(static_cast<size_t>(kW) * kH * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>(i % 97) / 97.0f;
  return px;
}

// Every time shows the same picture: one buffer for all of them, or a fresh copy per fetch.
class PictureHost : public RenderHost {
 public:
  explicit PictureHost(bool oneBuffer) : oneBuffer(oneBuffer) {}
  bool oneBuffer;
  std::vector<float> shown = picture();
  std::vector<std::vector<float>> copies;
  std::vector<float> out = std::vector<float>(static_cast<size_t>(kW) * kH * 4, -1.0f);
  int sourceFetches = 0;

  static HostImagePtr view(std::vector<float>& px) {
    auto h = std::make_unique<HostImage>();
    h->info = HostImageInfo{px.data(), kW * 16, 4, 0, 0, kW, kH, true};
    return h;
  }
  HostImagePtr fetchOutput(double) override { return view(out); }
  HostImagePtr fetchSource(double) override {
    ++sourceFetches;
    if (oneBuffer) return view(shown);
    copies.push_back(shown);
    return view(copies.back());
  }
  double sourceFrameRate() override { return 24.0; }
  int qualityIndex(double) override { return 0; }
  void readParams(double, sfx::Params& p) override { p.values[0] = 3; }  // reach
  bool abortRequested() override { return false; }
};

// A "GPU" over host memory that runs the CPU kernels and counts the imports.
class CountingGpu : public sfx::Backend {
 public:
  int imports = 0;
  bool isGpu() const override { return true; }
  void* alloc(size_t n) override { return sfx::cpuBackend()->alloc(n); }
  void release(void* p, size_t n) override { sfx::cpuBackend()->release(p, n); }
  void upload(void* d, const void* s, size_t n) override { std::memcpy(d, s, n); }
  void download(void* d, const void* s, size_t n) override { std::memcpy(d, s, n); }
  void launch(const char* k, const void* p, size_t n, int w, int h) override {
    if (std::string(k) == "k_import") ++imports;
    sfx::cpuBackend()->launch(k, p, n, w, h);
  }
  void sync() override {}
  std::string lastError() const override { return {}; }
};

CountingGpu& gpu() {
  static CountingGpu g;  // its pool lives as long as it does
  return g;
}

class Road : public GpuRoad {
 public:
  sfx::Backend* backendFor(void*, std::string*) override { return &gpu(); }
  bool copyDtoH(void* h, const void* d, size_t n, void*) override {
    std::memcpy(h, d, n);
    return true;
  }
  bool copyHtoD(void* d, const void* h, size_t n, void*) override {
    std::memcpy(d, h, n);
    return true;
  }
  int64_t vramFreeMB() override { return 4000; }
  std::string diagnostics() override { return "test"; }
  int pushedContexts() override { return 0; }
  void popPushedContextsTo(int) override {}
};

struct Result {
  int imports = 0, fetches = 0;
  size_t cached = 0;
  std::vector<double> found;
  std::vector<float> out;
};

// The log goes to a folder of this process's own.
void privateLogFolder() {
  sfxtest::usePrivateLogFolder("tavelund_held");
  sfx::resetLogForTesting();
}

Result renderAt(double t, bool oneBuffer, bool twice = false) {
  privateLogFolder();
  Road road;
  setGpuRoadForTesting(&road);
  LookInstance::resetSafeModeForTesting();
  probe::resetRecord();
  LookInstance inst(probe::temporalLook());
  PictureHost host(oneBuffer);
  RenderArgs a;
  a.time = t;
  a.x2 = kW;
  a.y2 = kH;
  a.cudaEnabled = true;
  gpu().imports = 0;
  inst.render(host, a);
  if (twice) inst.render(host, a);
  Result r{gpu().imports, host.sourceFetches, inst.cachedFrameCount(), probe::lastRecord().found, host.out};
  setGpuRoadForTesting(nullptr);
  return r;
}

TEST(HeldImageFetch, TheImageHeldForTheRenderIsPackedOnce) {
  const Result same = renderAt(10.0, true);
  const Result copies = renderAt(10.0, false);
  // The host is asked for every frame either way; only the repeated picture is not packed again.
  EXPECT_EQ(same.fetches, copies.fetches);
  EXPECT_EQ(copies.imports, 4);
  EXPECT_EQ(same.imports, 1);
  EXPECT_EQ(same.found, copies.found);
  EXPECT_EQ(same.found.size(), 3u);
  EXPECT_EQ(same.cached, 4u);
  EXPECT_EQ(same.cached, copies.cached);
  ASSERT_EQ(same.out.size(), copies.out.size());
  EXPECT_EQ(0, std::memcmp(same.out.data(), copies.out.data(), same.out.size() * sizeof(float)));
}

TEST(HeldImageFetch, ASecondRenderFindsEveryTimeInTheCache) {
  const Result r = renderAt(10.0, true, true);
  EXPECT_EQ(r.imports, 2);  // the current frame, once a render
  EXPECT_EQ(r.found.size(), 3u);
  EXPECT_EQ(r.cached, 4u);
}

}  // namespace
}  // namespace tavelund
