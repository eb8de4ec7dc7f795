// The shared rig of the preset tests on the fake CUDA driver: a look of the built looks bundle at
// a full HD frame, its "look" menu, instances with a preset picked as a host's user would, the
// render on the CPU beside the render with the host's CUDA request, and their comparison.
// A test file keeps what is its own: the look, its presets table, its source frames and what
// shows that the look did its work.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fakes/fake_cuda.h"
#include "tests/plugin/bundle_fixture.h"

namespace tavelund::test::gpurig {

constexpr int kW = 1920, kH = 1080;

// One output component step of the packed pipeline is 1/1023; the two backends may part only by
// float rounding well inside it.
constexpr float kTolerance = 1e-4f;

// Fine grain in -0.5..0.5 hashed from the pixel position, the same in every source frame here.
inline float grain(int x, int y) {
  uint32_t n = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
  n = (n ^ (n >> 13)) * 0x5bd1e995u;
  return static_cast<float>((n >> 8) & 0xff) / 255.0f - 0.5f;
}

// A stream of the host's own: the fake driver hands it back on every launch.
inline CUstream hostStream(uintptr_t handle = 0x5100) { return reinterpret_cast<CUstream>(handle); }

inline h::RenderRequest cudaRenderAt(double t, int w, int hgt, CUstream stream = hostStream()) {
  h::RenderRequest rq = renderAt(t, w, hgt);
  rq.cudaEnabled = true;
  rq.cudaStream = stream;
  return rq;
}

// The look of the bundle with plug-in identifier `id`; `label` names it in the failure.
inline h::Plugin& lookPlugin(const char* id, const char* label) {
  h::Plugin* p = looksBundle().findPlugin(id);
  if (!p) throw std::runtime_error(std::string("the looks bundle has no ") + label);
  return *p;
}

// Entry `v` of the look's "look" menu is the preset `name`, and the menu holds "Custom" and
// `presets` presets (so a table that misses an added or removed preset fails).
inline void checkMenu(h::Plugin& look, size_t presets, int v, const char* name) {
  const h::ContextDescription* d = look.contextDescription(kOfxImageEffectContextFilter);
  ASSERT_TRUE(d);
  const h::ParamDescription* menu = d->param("look");
  ASSERT_TRUE(menu);
  const std::vector<std::string> options = menu->props->strings("OfxParamPropChoiceOption");
  ASSERT_EQ(options.size(), presets + 1) << "a preset was added or removed: update the table";
  EXPECT_EQ(options.at(static_cast<size_t>(v)), name);
}

// A new instance of `look` on `source` with entry `v` picked from its "look" menu by the user:
// the edit is accepted and lands in one closed undo block.
inline std::unique_ptr<h::Instance> pickPreset(h::Plugin& look, h::ImageProvider source, int v) {
  auto inst = look.createInstance(kOfxImageEffectContextFilter);
  if (!inst) return nullptr;
  inst->setClipImages("Source", std::move(source));
  EXPECT_EQ(inst->userEdit("look", v), kOfxStatOK);
  EXPECT_FALSE(inst->editBlockOpen());
  EXPECT_EQ(inst->editBlocks().size(), 1u);
  return inst;
}

// The preset's block holds parameters, and every edit the plug-in made sits inside a block.
inline void expectEditsInTheBlock(h::Instance& inst) {
  const std::vector<h::EditBlockRecord> blocks = inst.editBlocks();
  if (!blocks.empty()) {
    EXPECT_FALSE(blocks[0].params.empty());
  }
  for (const h::PluginEdit& e : inst.pluginEdits()) EXPECT_FALSE(e.block.empty()) << e.param;
}

struct Compared {
  float maxDiff = 0;
  long differing = 0;  // components that are not bit-equal
};

inline Compared compare(const h::HostImage& a, const h::HostImage& b) {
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

// Every pixel of the frame written and the rows' padding left alone.
inline void expectFilled(const h::HostImage& out) {
  EXPECT_EQ(out.countCanaryPixels(OfxRectI{0, 0, kW, kH}), 0);
  EXPECT_TRUE(out.paddingIntact());
}

// True when the picture has more than one colour (a missing source gives a flat clear).
inline bool hasDetail(const h::HostImage& img) {
  const float* first = img.floatPixel(0, 0);
  for (int y = 0; y < kH; y += 7)
    for (int x = 0; x < kW; x += 5)
      if (std::memcmp(img.floatPixel(x, y), first, 4 * sizeof(float)) != 0) return true;
  return false;
}

// A preset's name as a test name: its letters and digits.
inline std::string caseName(const char* name) {
  std::string s;
  for (const char* c = name; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) s += *c;
  return s;
}
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return caseName(info.param.name);
}

// The fake driver reset around every test, and no host error left behind.
template <class Param>
class FakeDriverTest : public ::testing::TestWithParam<Param> {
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
};

// One preset of a look, rendered both ways.
struct PresetRender {
  h::Plugin* look;
  const char* label;  // the look's name in its log lines
  size_t presets;     // menu entries after "Custom"
  int entry;          // the menu entry picked
  const char* name;   // the preset it names
  std::function<std::unique_ptr<h::Instance>()> instance;  // a new instance with the preset picked
  std::vector<double> times;                               // each instance renders these in order
  std::function<bool(const h::HostImage& out, double t)> rendered;  // the look did its work
  float tolerance = kTolerance;
};

// Renders on the CPU, then with the host's CUDA request, each instance its frames back to back
// (an instance left idle for a second while another renders may have its caches cleared by it).
// Both succeed, log their first render with the flags `gpuLine` names, fill every pixel and agree.
inline void renderBothWays(const PresetRender& r, const char* gpuLine) {
  r.look->describeInContext(kOfxImageEffectContextFilter);
  checkMenu(*r.look, r.presets, r.entry, r.name);
  auto cpu = r.instance();
  auto gpu = r.instance();
  ASSERT_TRUE(cpu && gpu);
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  const std::string head = std::string("TAVELUND FX ") + r.label + ": render ok, ";
  const std::string cpuOk = head + "cuda=0 metal=0 gpu=0 staging=0 " + size;
  const std::string gpuOk = head + "cuda=1 metal=0 " + gpuLine + " " + size;
  const size_t cpuBefore = countInLog(cpuOk), gpuBefore = countInLog(gpuOk);
  std::vector<std::shared_ptr<h::HostImage>> outCpu, outGpu;
  for (double t : r.times) {
    outCpu.push_back(canaryImage(kW, kH));
    cpu->setClipImage("Output", outCpu.back());
    ASSERT_EQ(cpu->render(renderAt(t, kW, kH)), kOfxStatOK);
  }
  for (double t : r.times) {
    outGpu.push_back(canaryImage(kW, kH));
    gpu->setClipImage("Output", outGpu.back());
    ASSERT_EQ(gpu->render(cudaRenderAt(t, kW, kH)), kOfxStatOK);
  }
  EXPECT_EQ(countInLog(cpuOk), cpuBefore + 1) << readLog();  // logged on an instance's first render
  EXPECT_EQ(countInLog(gpuOk), gpuBefore + 1) << readLog();
  for (size_t i = 0; i < r.times.size(); ++i) {
    expectFilled(*outCpu[i]);
    expectFilled(*outGpu[i]);
    EXPECT_TRUE(r.rendered(*outCpu[i], r.times[i]));
    const Compared c = compare(*outCpu[i], *outGpu[i]);
    EXPECT_LE(c.maxDiff, r.tolerance) << c.differing << " components differ at " << r.times[i];
    std::printf("%s %s %dx%d t=%g: largest difference %.3g over %ld components\n", r.name, gpuLine, kW, kH,
                r.times[i], static_cast<double>(c.maxDiff), c.differing);
  }
}

// The two roads every preset test takes, for a fixture that says what it renders.
template <class Case>
class PresetOnTheFakeDriver : public FakeDriverTest<Case> {
 protected:
  virtual PresetRender preset() = 0;

  // On the CUDA backend of the fake driver: kernels launch there and the bundle stays out of
  // safe CPU mode.
  void rendersAlikeOnTheCudaBackend() {
    renderBothWays(preset(), "gpu=1 staging=0");
    EXPECT_GT(fakeCudaLaunchCount(), 0);
    EXPECT_EQ(countInLog("safe CPU mode"), 0u);
  }
  // The module does not load, so the bundle goes to safe CPU mode and stages through host memory.
  void rendersAlikeStagedWithoutTheBackend() {
    fakeCudaFail("cuModuleLoadDataEx", 218);
    renderBothWays(preset(), "gpu=0 staging=1");
    EXPECT_EQ(countInLog("TAVELUND FX safe CPU mode (PTX load failed (update NVIDIA driver))"), 1u);
  }
};

}  // namespace tavelund::test::gpurig
