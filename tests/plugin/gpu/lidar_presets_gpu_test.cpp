// Every LIDAR preset through the built looks bundle at a full HD frame, picked from the "look"
// menu as a host's user would, on the CPU backend and on the CUDA backend of the fake driver,
// with AI depth from a stand-in model (installed in the machine-wide model folder) and with
// brightness depth. The points add their light with atomic float adds, so the two backends (and
// two CPU runs) may part in the last bits of a sum: they are held to a tolerance, not to bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>


#include "tests/plugin/gpu/preset_gpu_rig.h"
#include "platform/os/os.h"
#include "tests/support/scratch.h"

namespace tavelund::test {
namespace {

using gpurig::kH;
using gpurig::kW;

// Output components are sums of a few hundred point contributions near 1: float rounding of a
// different addition order stays far below this.
constexpr float kTolerance = 2e-4f;

// The stand-in depth model (nearness = the red plane) in a machine-wide model folder of this
// program's own, and the depth cache in a folder of its own, before the bundle first looks.
const bool kDepthFolders = [] {
  namespace fs = std::filesystem;
  static const fs::path root = sfxtest::pathOfUtf8(sfxtest::makeScratchFolder("lidar_presets_gpu"));
  // Every program of this binary makes the folder; it goes when the program ends.
  std::atexit([] {
    std::error_code gone;
    fs::remove_all(root, gone);
  });
  std::error_code ec;
  fs::create_directories(root / "data/TavelundFX/models", ec);
  fs::copy_file(fs::path(TAVELUND_SOURCE_DIR) / "tests/data/depth/plane.onnx",
                root / "data/TavelundFX/models/depth_anything_v2_small.onnx", fs::copy_options::overwrite_existing, ec);
  sfx::os::setEnvVar("ProgramData", sfxtest::utf8Path(root / "data"));
  sfx::os::setEnvVar("LOCALAPPDATA", sfxtest::utf8Path(root / "cache"));
  return true;
}();

// A scene with depth in its red plane for the stand-in model: a near disc on a far ramp, a bar,
// colour and fine grain for the colouring and shading.
std::shared_ptr<h::HostImage> sourceFrame() {
  static const std::shared_ptr<h::HostImage> img = [] {
    auto f = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
    f->fill([](int x, int y, float* px) {
      const float u = static_cast<float>(x) / kW, v = static_cast<float>(y) / kH;
      const float grain = gpurig::grain(x, y);
      const float dx = u - 0.55f, dy = v - 0.5f;
      const bool disc = dx * dx * 3.1f + dy * dy < 0.05f;
      const bool bar = v > 0.78f && v < 0.86f;
      px[0] = disc ? 0.9f : std::clamp(0.15f + 0.4f * v + 0.03f * grain, 0.0f, 1.0f);
      px[1] = bar ? 0.9f : std::clamp(0.3f + 0.5f * u + 0.04f * grain, 0.0f, 1.0f);
      px[2] = disc ? 0.2f : 0.5f + 0.4f * std::sin(6.0f * u + 4.0f * v);
      px[3] = 1.0f;
    });
    return f;
  }();
  return img;
}

h::Plugin& lidar() { return gpurig::lookPlugin("com.tavelundfx.lidar", "LIDAR"); }

const char* const kPresets[] = {"Range Finder",      "Infrared Dots",      "Prototype",   "Thermal Cloud",
                                "Vector Monitor",    "Pulse Lines",        "Rave Scan",   "Topography",
                                "Cardboard Diorama", "Black Light Slice",  "Sound Field", "Sonar Mist",
                                "Dandelion",         "Three-Colour Print", "Mercury",     "Hologrid"};

// The share of sampled pixels that differ from the first one.
double detail(const h::HostImage& img) {
  const float* first = img.floatPixel(0, 0);
  long differ = 0, all = 0;
  for (int y = 0; y < kH; y += 7)
    for (int x = 0; x < kW; x += 5, ++all)
      if (std::memcmp(img.floatPixel(x, y), first, 3 * sizeof(float)) != 0) ++differ;
  return static_cast<double>(differ) / static_cast<double>(all);
}

h::RenderRequest cudaRenderAt(double t) { return gpurig::cudaRenderAt(t, kW, kH, gpurig::hostStream(0x5200)); }

class LidarPresetOnTheBundle : public gpurig::FakeDriverTest<int> {
 protected:
  std::unique_ptr<h::Instance> instance(double depthFrom) {
    lidar().describeInContext(kOfxImageEffectContextFilter);
    gpurig::checkMenu(lidar(), std::size(kPresets), GetParam(), kPresets[GetParam() - 1]);
    auto inst = lidar().createInstance(kOfxImageEffectContextFilter);
    if (!inst) return nullptr;
    inst->setClipImages("Source", [](double) { return sourceFrame(); });
    EXPECT_EQ(inst->userEdit("look", GetParam()), kOfxStatOK);
    EXPECT_EQ(inst->userEdit("depthFrom", static_cast<int>(depthFrom)), kOfxStatOK);
    return inst;
  }
  // Renders on the CPU and with the host's CUDA request; both fill every pixel and agree.
  std::shared_ptr<h::HostImage> renderBothWays(int depthFrom) {
    auto cpu = instance(depthFrom);
    auto gpu = instance(depthFrom);
    if (!cpu || !gpu) return nullptr;
    // A frame's first depth map is used as computed, later ones come from the cache in 16 bits:
    // one render first, so both compared renders read the same map.
    auto warm = canaryImage(kW, kH);
    cpu->setClipImage("Output", warm);
    EXPECT_EQ(cpu->render(renderAt(30.0, kW, kH)), kOfxStatOK);
    auto outCpu = canaryImage(kW, kH), outGpu = canaryImage(kW, kH);
    cpu->setClipImage("Output", outCpu);
    gpu->setClipImage("Output", outGpu);
    EXPECT_EQ(cpu->render(renderAt(30.0, kW, kH)), kOfxStatOK);
    const int launches = fakeCudaLaunchCount();
    EXPECT_EQ(gpu->render(cudaRenderAt(30.0)), kOfxStatOK);
    EXPECT_GT(fakeCudaLaunchCount(), launches + 3);
    gpurig::expectFilled(*outCpu);
    gpurig::expectFilled(*outGpu);
    EXPECT_GT(detail(*outCpu), 0.2) << "a flat picture";
    const gpurig::Compared c = gpurig::compare(*outCpu, *outGpu);
    EXPECT_LE(c.maxDiff, kTolerance) << c.differing << " components differ";
    std::printf("%s depth %d: largest difference %.3g over %ld components\n", kPresets[GetParam() - 1], depthFrom,
                static_cast<double>(c.maxDiff), c.differing);
    EXPECT_EQ(countInLog("safe CPU mode"), 0u);
    return outCpu;
  }
};

TEST_P(LidarPresetOnTheBundle, RendersAlikeOnTheCpuAndTheCudaBackendWithAiAndBrightnessDepth) {
  const auto ai = renderBothWays(0);
  EXPECT_EQ(countInLog("AI depth unavailable"), 0u) << readLog();
  const auto luma = renderBothWays(1);
  ASSERT_TRUE(ai && luma);
  // The stand-in's depth (the red plane) and brightness depth are different maps.
  EXPECT_GT(gpurig::compare(*ai, *luma).differing, 1000);
}

std::string caseName(const ::testing::TestParamInfo<int>& info) { return gpurig::caseName(kPresets[info.param - 1]); }

INSTANTIATE_TEST_SUITE_P(EveryPreset, LidarPresetOnTheBundle, ::testing::Range(1, 17), caseName);

}  // namespace
}  // namespace tavelund::test
