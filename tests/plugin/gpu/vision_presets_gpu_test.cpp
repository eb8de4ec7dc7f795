// Every VISION preset through the built looks bundle at a full HD frame: picked from the "look"
// menu as a host's user would, two frames in order (so ids, echoes and motion search have a
// previous frame), rendered on the CPU backend, on the CUDA backend of the fake driver and
// staged through host memory when the backend cannot be had, with the same pictures. Like the
// other tests here, each runs in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fakes/fake_cuda.h"
#include "tests/plugin/bundle_fixture.h"

namespace tavelund::test {
namespace {

constexpr int kW = 1920, kH = 1080;

// The "look" menu after "Custom", in order, with the search and the base grade each sets.
struct PresetCase {
  int v;
  const char* name;
  int track, grade;
};
const PresetCase kPresets[] = {
    {1, "Deep Water", 0, 9},     {2, "Telemetry", 3, 12},     {3, "Flight Paths", 1, 1},  {4, "Soft Focus Lock", 8, 0},
    {5, "Shape Hunter", 0, 0},   {6, "Red Alert", 0, 1},      {7, "Classifier", 10, 0},   {8, "Control Room", 3, 1},
    {9, "Point Map", 0, 0},      {10, "Heat Seeker", 1, 2},   {11, "Hairline", 0, 0},     {12, "Sketchbook", 0, 3},
    {13, "Concrete Net", 10, 12}, {14, "Navigator", 1, 1},    {15, "Amber Lock", 0, 8},   {16, "Gilded Web", 10, 11},
    {17, "Hot Spot", 1, 1},      {18, "Red Room", 0, 13},     {19, "Spyglass", 0, 1},     {20, "Glow Paint", 0, 10},
};
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.v << " " << c.name; }

CUstream hostStream() { return reinterpret_cast<CUstream>(static_cast<uintptr_t>(0x5100)); }

h::RenderRequest cudaRenderAt(double t, int w, int hgt) {
  h::RenderRequest rq = renderAt(t, w, hgt);
  rq.cudaEnabled = true;
  rq.cudaStream = hostStream();
  return rq;
}

// A frame with shapes to find: a sky ramp, a bright disc and a dark block that move, coloured
// patches, a warm skin-like oval and fine grain for the edge search.
std::shared_ptr<h::HostImage> sourceFrame(double t) {
  static std::mutex lock;
  static std::map<int, std::shared_ptr<h::HostImage>> frames;
  const int n = static_cast<int>(std::floor(t));
  std::lock_guard<std::mutex> g(lock);
  auto& slot = frames[n];
  if (slot) return slot;
  auto f = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
  f->fill([n](int x, int y, float* px) {
    const float u = static_cast<float>(x) / kW, v = static_cast<float>(y) / kH;
    uint32_t hsh = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    hsh = (hsh ^ (hsh >> 13)) * 0x5bd1e995u;
    const float grain = static_cast<float>((hsh >> 8) & 0xff) / 255.0f - 0.5f;
    const float dx = u - (0.25f + 0.01f * n), dy = v - 0.35f;
    const bool disc = dx * dx * 3.1f + dy * dy < 0.01f;
    const bool block = u > 0.6f - 0.005f * n && u < 0.72f - 0.005f * n && v > 0.55f && v < 0.8f;
    const bool patch = (x / 160 + y / 160) % 5 == 0 && v > 0.85f;
    const float ox = u - 0.8f, oy = v - 0.25f;
    const bool oval = ox * ox * 6.0f + oy * oy * 2.0f < 0.01f;
    float r = 0.2f + 0.3f * v, g = 0.25f + 0.2f * v, b = 0.6f - 0.3f * v;
    if (disc) r = g = b = 0.97f;
    if (block) r = g = b = 0.04f;
    if (patch) r = 0.9f, g = 0.15f, b = 0.1f;
    if (oval) r = 0.85f, g = 0.6f, b = 0.45f;
    px[0] = std::clamp(r + 0.03f * grain, 0.0f, 1.0f);
    px[1] = std::clamp(g + 0.03f * grain, 0.0f, 1.0f);
    px[2] = std::clamp(b + 0.03f * grain, 0.0f, 1.0f);
    px[3] = 1.0f;
  });
  slot = f;
  return f;
}

h::Plugin& vision() {
  h::Plugin* p = looksBundle().findPlugin("com.tavelundfx.vision");
  if (!p) throw std::runtime_error("the looks bundle has no VISION");
  return *p;
}

std::unique_ptr<h::Instance> presetInstance(const PresetCase& pc) {
  auto inst = vision().createInstance(kOfxImageEffectContextFilter);
  if (!inst) return nullptr;
  inst->setClipImages("Source", [](double t) { return sourceFrame(t); });
  EXPECT_EQ(inst->userEdit("look", pc.v), kOfxStatOK);
  EXPECT_FALSE(inst->editBlockOpen());
  EXPECT_EQ(inst->editBlocks().size(), 1u);
  EXPECT_EQ(inst->number("track"), pc.track);
  EXPECT_EQ(inst->number("grade"), pc.grade);
  return inst;
}

struct Compared {
  float maxDiff = 0;
  long differing = 0;
};

Compared compare(const h::HostImage& a, const h::HostImage& b) {
  Compared c;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float* p = a.floatPixel(x, y);
      const float* q = b.floatPixel(x, y);
      for (int k = 0; k < 4; ++k) {
        if (std::memcmp(&p[k], &q[k], sizeof(float)) == 0) continue;
        ++c.differing;
        const float d = std::fabs(p[k] - q[k]);
        c.maxDiff = std::max(c.maxDiff, d == d ? d : 1e30f);
      }
    }
  return c;
}

// How much of the picture differs from the plain source: the overlay and grade are there.
bool differsFromSource(const h::HostImage& img, double t) {
  const auto src = sourceFrame(t);
  long changed = 0;
  for (int y = 0; y < kH; y += 5)
    for (int x = 0; x < kW; x += 5)
      if (std::fabs(img.floatPixel(x, y)[0] - src->floatPixel(x, y)[0]) > 0.02f) ++changed;
  return changed > 100;
}

constexpr float kTolerance = 1e-4f;

class VisionPresetOnTheBundle : public ::testing::TestWithParam<PresetCase> {
 protected:
  void SetUp() override {
    looksBundle();
    fakeCudaReset();
    h::Host::clearErrors();
  }
  void TearDown() override {
    fakeCudaReset();
    EXPECT_EQ(takeHostErrors(), "");
  }
  void checkMenu() {
    const h::ContextDescription* d = vision().contextDescription(kOfxImageEffectContextFilter);
    ASSERT_TRUE(d);
    const h::ParamDescription* look = d->param("look");
    ASSERT_TRUE(look);
    const std::vector<std::string> options = look->props->strings("OfxParamPropChoiceOption");
    ASSERT_EQ(options.size(), std::size(kPresets) + 1) << "a preset was added or removed: update the table";
    EXPECT_EQ(options.at(static_cast<size_t>(GetParam().v)), GetParam().name);
  }
  void renderBothWays(const char* gpuLine) {
    vision().describeInContext(kOfxImageEffectContextFilter);
    checkMenu();
    auto cpu = presetInstance(GetParam());
    auto gpu = presetInstance(GetParam());
    ASSERT_TRUE(cpu && gpu);
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    const std::string cpuOk = "TAVELUND FX VISION: render ok, cuda=0 metal=0 gpu=0 staging=0 " + size;
    const std::string gpuOk = std::string("TAVELUND FX VISION: render ok, cuda=1 metal=0 ") + gpuLine + " " + size;
    const size_t cpuBefore = countInLog(cpuOk), gpuBefore = countInLog(gpuOk);
    // Each instance renders its frames back to back: an instance left idle for a second while
    // another renders may have its caches (and ids) cleared by it.
    const double times[] = {11.0, 12.0};
    std::vector<std::shared_ptr<h::HostImage>> outCpu, outGpu;
    for (double t : times) {
      outCpu.push_back(canaryImage(kW, kH));
      cpu->setClipImage("Output", outCpu.back());
      ASSERT_EQ(cpu->render(renderAt(t, kW, kH)), kOfxStatOK);
    }
    for (double t : times) {
      outGpu.push_back(canaryImage(kW, kH));
      gpu->setClipImage("Output", outGpu.back());
      ASSERT_EQ(gpu->render(cudaRenderAt(t, kW, kH)), kOfxStatOK);
    }
    for (size_t i = 0; i < std::size(times); ++i) {
      for (const auto* out : {outCpu[i].get(), outGpu[i].get()}) {
        EXPECT_EQ(out->countCanaryPixels(OfxRectI{0, 0, kW, kH}), 0);
        EXPECT_TRUE(out->paddingIntact());
      }
      EXPECT_TRUE(differsFromSource(*outCpu[i], times[i]));
      const Compared c = compare(*outCpu[i], *outGpu[i]);
      EXPECT_LE(c.maxDiff, kTolerance) << c.differing << " components differ at " << times[i];
      std::printf("%s %s %dx%d t=%g: largest difference %.3g over %ld components\n", GetParam().name, gpuLine, kW,
                  kH, times[i], static_cast<double>(c.maxDiff), c.differing);
    }
    EXPECT_EQ(countInLog(cpuOk), cpuBefore + 1) << readLog();  // logged on an instance's first render
    EXPECT_EQ(countInLog(gpuOk), gpuBefore + 1) << readLog();
  }
};

TEST_P(VisionPresetOnTheBundle, RendersAlikeOnTheCpuAndTheCudaBackend) {
  renderBothWays("gpu=1 staging=0");
  EXPECT_GT(fakeCudaLaunchCount(), 0);
  EXPECT_EQ(countInLog("safe CPU mode"), 0u);
}

TEST_P(VisionPresetOnTheBundle, RendersAlikeOnTheCpuAndStagedWithoutTheBackend) {
  fakeCudaFail("cuModuleLoadDataEx", 218);
  renderBothWays("gpu=0 staging=1");
  EXPECT_EQ(countInLog("TAVELUND FX safe CPU mode (PTX load failed (update NVIDIA driver))"), 1u);
}

std::string caseName(const ::testing::TestParamInfo<PresetCase>& info) {
  std::string s;
  for (const char* c = info.param.name; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) s += *c;
  return s;
}

INSTANTIATE_TEST_SUITE_P(EveryPreset, VisionPresetOnTheBundle, ::testing::ValuesIn(kPresets), caseName);

}  // namespace
}  // namespace tavelund::test
