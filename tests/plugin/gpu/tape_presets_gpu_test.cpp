// Every TAPE preset through the built looks bundle at a full HD frame: picked from the "look"
// menu as a host's user would, rendered on the CPU backend, on the CUDA backend of the fake
// driver and staged through host memory when the backend cannot be had, with the same picture.
// The clip moves, so the presets that interlace or hold frames read earlier frames as well.
// The staged test leaves the bundle in safe CPU mode, so like the other tests here each runs in a
// process of its own.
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

// The "look" menu after "Custom", in order: entry v is preset v - 1, with the tape format and
// codec it sets.
struct PresetCase {
  int v;
  const char* name;
  int tape, codec;
};
const PresetCase kPresets[] = {
    {1, "Living Room '88", 1, 0},   {2, "Cake & Candles '92", 1, 0}, {3, "Midnight Default", 1, 0},
    {4, "Road Trip '97", 2, 0},     {5, "Front Row '01", 0, 1},      {6, "Rental Copy", 1, 0},
    {7, "On The Scene '90", 3, 0},  {8, "Skate Tape '04", 0, 1},     {9, "Side Screen", 0, 1},
    {10, "Pocket Digital '02", 0, 2}, {11, "Chatroom '05", 0, 2},    {12, "Pocket HD '10", 0, 3},
    {13, "Flip Phone", 0, 4},       {14, "Lobby Camera '96", 1, 0},  {15, "Night Mode '00", 2, 0},
    {16, "Night Mode LCD", 2, 0},
};
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.v << " " << c.name; }

CUstream hostStream() { return reinterpret_cast<CUstream>(static_cast<uintptr_t>(0x5100)); }

h::RenderRequest cudaRenderAt(double t, int w, int hgt) {
  h::RenderRequest rq = renderAt(t, w, hgt);
  rq.cudaEnabled = true;
  rq.cudaStream = hostStream();
  return rq;
}

// A frame with something for every stage: smooth ramps, a bright disc that moves with the time
// (highlights for the bloom and glow, motion for interlace), hard bars for the codec's blocks and
// fine hashed grain.
std::shared_ptr<h::HostImage> sourceFrame(double t) {
  static std::map<long long, std::shared_ptr<h::HostImage>> frames;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  const long long key = std::llround(t * 1000.0);
  std::shared_ptr<h::HostImage>& img = frames[key];
  if (!img) {
    auto f = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
    const float shift = 0.01f * static_cast<float>(t);
    f->fill([shift](int x, int y, float* px) {
      const float u = static_cast<float>(x) / kW, v = static_cast<float>(y) / kH;
      uint32_t n = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
      n = (n ^ (n >> 13)) * 0x5bd1e995u;
      const float grain = static_cast<float>((n >> 8) & 0xff) / 255.0f - 0.5f;
      const float dx = u - 0.5f - shift, dy = v - 0.45f;
      const bool disc = dx * dx * 3.1f + dy * dy < 0.04f;
      const bool bar = (x / (kW / 12)) % 3 == 0 && v > 0.7f;
      px[0] = disc ? 0.9f : std::clamp(u + 0.04f * grain, 0.0f, 1.0f);
      px[1] = bar ? 0.05f : std::clamp(v * (1.0f - 0.5f * u) + 0.04f * grain, 0.0f, 1.0f);
      px[2] = disc ? 0.15f : 0.5f + 0.5f * std::sin(6.0f * u + 4.0f * v);
      px[3] = 1.0f;
    });
    img = f;
  }
  return img;
}

h::Plugin& tape() {
  h::Plugin* p = looksBundle().findPlugin("com.tavelundfx.tape");
  if (!p) throw std::runtime_error("the looks bundle has no TAPE");
  return *p;
}

// A TAPE instance on the shared source with `v` picked from the "look" menu by the user.
std::unique_ptr<h::Instance> presetInstance(const PresetCase& pc) {
  auto inst = tape().createInstance(kOfxImageEffectContextFilter);
  if (!inst) return nullptr;
  inst->setClipImages("Source", [](double t) { return sourceFrame(t); });
  EXPECT_EQ(inst->userEdit("look", pc.v), kOfxStatOK);
  EXPECT_FALSE(inst->editBlockOpen());
  const std::vector<h::EditBlockRecord> blocks = inst->editBlocks();
  EXPECT_EQ(blocks.size(), 1u);
  if (!blocks.empty()) {
    EXPECT_FALSE(blocks[0].params.empty());
  }
  for (const h::PluginEdit& e : inst->pluginEdits()) EXPECT_FALSE(e.block.empty()) << e.param;
  EXPECT_EQ(inst->number("tape"), pc.tape);
  EXPECT_EQ(inst->number("codec"), pc.codec);
  return inst;
}

struct Compared {
  float maxDiff = 0;
  long differing = 0;  // components that are not bit-equal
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
        c.maxDiff = std::max(c.maxDiff, d == d ? d : 1e30f);  // NaN on one side counts as huge
      }
    }
  return c;
}

// True when the picture has more than one colour (a missing source gives a flat clear).
bool hasDetail(const h::HostImage& img) {
  const float* first = img.floatPixel(0, 0);
  for (int y = 0; y < kH; y += 7)
    for (int x = 0; x < kW; x += 5)
      if (std::memcmp(img.floatPixel(x, y), first, 4 * sizeof(float)) != 0) return true;
  return false;
}

// One output component step of the packed pipeline is 1/1023; the two backends may part only by
// float rounding well inside it.
constexpr float kTolerance = 1e-4f;

class TapePresetOnTheBundle : public ::testing::TestWithParam<PresetCase> {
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
  // The menu entry the case picks is the preset it names.
  void checkMenu() {
    const h::ContextDescription* d = tape().contextDescription(kOfxImageEffectContextFilter);
    ASSERT_TRUE(d);
    const h::ParamDescription* look = d->param("look");
    ASSERT_TRUE(look);
    const std::vector<std::string> options = look->props->strings("OfxParamPropChoiceOption");
    ASSERT_EQ(options.size(), std::size(kPresets) + 1) << "a preset was added or removed: update the table";
    EXPECT_EQ(options.at(static_cast<size_t>(GetParam().v)), GetParam().name);
  }
  // Renders on the CPU, then with the host's CUDA request; both succeed, fill every pixel and agree.
  void renderBothWays(const char* gpuLine) {
    tape().describeInContext(kOfxImageEffectContextFilter);
    checkMenu();
    auto cpu = presetInstance(GetParam());
    auto gpu = presetInstance(GetParam());
    ASSERT_TRUE(cpu && gpu);
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    const std::string cpuOk = "TAVELUND FX TAPE: render ok, cuda=0 metal=0 gpu=0 staging=0 " + size;
    const std::string gpuOk = std::string("TAVELUND FX TAPE: render ok, cuda=1 metal=0 ") + gpuLine + " " + size;
    const size_t cpuBefore = countInLog(cpuOk), gpuBefore = countInLog(gpuOk);
    auto outCpu = canaryImage(kW, kH), outGpu = canaryImage(kW, kH);
    cpu->setClipImage("Output", outCpu);
    gpu->setClipImage("Output", outGpu);
    ASSERT_EQ(cpu->render(renderAt(12.0, kW, kH)), kOfxStatOK);
    ASSERT_EQ(gpu->render(cudaRenderAt(12.0, kW, kH)), kOfxStatOK);
    EXPECT_EQ(countInLog(cpuOk), cpuBefore + 1) << readLog();
    EXPECT_EQ(countInLog(gpuOk), gpuBefore + 1) << readLog();
    for (const auto* out : {outCpu.get(), outGpu.get()}) {
      EXPECT_EQ(out->countCanaryPixels(OfxRectI{0, 0, kW, kH}), 0);
      EXPECT_TRUE(out->paddingIntact());
    }
    EXPECT_TRUE(hasDetail(*outCpu));
    const Compared c = compare(*outCpu, *outGpu);
    EXPECT_LE(c.maxDiff, kTolerance) << c.differing << " components differ";
    std::printf("%s %s %dx%d: largest difference %.3g over %ld components\n", GetParam().name, gpuLine, kW, kH,
                static_cast<double>(c.maxDiff), c.differing);
  }
};

TEST_P(TapePresetOnTheBundle, RendersAlikeOnTheCpuAndTheCudaBackend) {
  renderBothWays("gpu=1 staging=0");
  EXPECT_GT(fakeCudaLaunchCount(), 0);
  EXPECT_EQ(countInLog("safe CPU mode"), 0u);
}

TEST_P(TapePresetOnTheBundle, RendersAlikeOnTheCpuAndStagedWithoutTheBackend) {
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

INSTANTIATE_TEST_SUITE_P(EveryPreset, TapePresetOnTheBundle, ::testing::ValuesIn(kPresets), caseName);

}  // namespace
}  // namespace tavelund::test
