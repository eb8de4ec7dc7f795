// The render road on the fake CUDA driver: the CUDA backend, staging through host memory when
// the backend cannot be had, failed staging copies and GPU errors. Each test runs in a process
// of its own (safe CPU mode lasts as long as the loaded bundle).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/fakes/fake_cuda.h"
#include "tests/plugin/bundle_fixture.h"

namespace tavelund::test {
namespace {

CUstream hostStream() { return reinterpret_cast<CUstream>(static_cast<uintptr_t>(0x5100)); }

h::RenderRequest cudaRenderAt(double t, int w, int hgt) {
  h::RenderRequest rq = renderAt(t, w, hgt);
  rq.cudaEnabled = true;
  rq.cudaStream = hostStream();
  return rq;
}

std::unique_ptr<h::Instance> probeInstance(const std::string& id) {
  h::Plugin* p = probeBundle().findPlugin(id);
  EXPECT_TRUE(p) << id;
  return p ? p->createInstance(kOfxImageEffectContextFilter) : nullptr;
}

h::ImageProvider timedFrames(int w, int hgt, h::ImageLayout layout = {}) {
  return [w, hgt, layout](double t) -> std::shared_ptr<h::HostImage> {
    if (t < 0 || t > 60) return nullptr;
    return solidImage(w, hgt, 0.5f, static_cast<float>(t) / 100.0f, 0.25f, 1.0f, kOfxBitDepthFloat, layout);
  };
}

class ProbeGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    probeBundle();
    fakeCudaReset();
    h::Host::clearErrors();
  }
  void TearDown() override {
    fakeCudaReset();
    EXPECT_EQ(takeHostErrors(), "");
  }
};

TEST_F(ProbeGpu, RendersOnTheCudaBackendOnTheHostsStream) {
  auto inst = probeInstance("com.tavelundfx.probe.temporal");
  inst->setClipImages("Source", timedFrames(64, 36));
  auto out = canaryImage(64, 36);
  inst->setClipImage("Output", out);
  inst->setValue("reach", 2);
  ASSERT_EQ(inst->render(cudaRenderAt(10.0, 64, 36)), kOfxStatOK);
  EXPECT_EQ(countInLog("TAVELUND FX PROBE TEMPORAL: render ok, cuda=1 metal=0 gpu=1 staging=0 64x36 q=1"), 1u);
  EXPECT_NEAR(out->floatPixel(0, 0)[0], 0.2f, 1e-6);
  EXPECT_NEAR(out->floatPixel(63, 35)[1], std::round(0.10 * 1023) / 1023, 1e-6);
  EXPECT_EQ(out->countCanaryPixels(OfxRectI{0, 0, 64, 36}), 0);
  ASSERT_GT(fakeCudaLaunchCount(), 0);
  FakeCudaLaunch last{};
  ASSERT_EQ(fakeCudaLaunchAt(fakeCudaLaunchCount() - 1, &last), 1);
  EXPECT_STREQ(last.kernel, "k_export");
  EXPECT_EQ(last.stream, hostStream());
  // Cached frames live in host memory and come back on the next frame without a fetch.
  const size_t fetched = inst->clipCounts("Source").times.size();
  ASSERT_EQ(inst->render(cudaRenderAt(11.0, 64, 36)), kOfxStatOK);
  EXPECT_EQ(inst->clipCounts("Source").times.size(), fetched + 1);
  EXPECT_NEAR(out->floatPixel(0, 0)[0], 0.2f, 1e-6);
  EXPECT_EQ(countInLog("safe CPU mode"), 0u);
}

TEST_F(ProbeGpu, WithoutTheBackendItStagesThroughHostMemoryAndSaysSoOncePerInstance) {
  fakeCudaFail("cuModuleLoadDataEx", 218);
  const h::ImageLayout upsideDown{24, true};
  std::vector<std::unique_ptr<h::Instance>> insts;
  std::vector<std::shared_ptr<h::HostImage>> outs;
  for (int i = 0; i < 2; ++i) {
    insts.push_back(probeInstance("com.tavelundfx.probe.temporal"));
    insts.back()->setClipImages("Source", timedFrames(64, 36, upsideDown));
    outs.push_back(canaryImage(64, 36, kOfxBitDepthFloat, upsideDown));
    insts.back()->setClipImage("Output", outs.back());
  }
  for (int t = 10; t < 13; ++t)
    for (auto& inst : insts) ASSERT_EQ(inst->render(cudaRenderAt(t, 64, 36)), kOfxStatOK) << t;
  for (auto& out : outs) {
    EXPECT_NEAR(out->floatPixel(0, 0)[0], 0.2f, 1e-6);
    EXPECT_NEAR(out->floatPixel(10, 30)[1], std::round(0.12 * 1023) / 1023, 1e-6);
    EXPECT_TRUE(out->paddingIntact());
  }
  EXPECT_EQ(countInLog("TAVELUND FX PROBE TEMPORAL: GPU backend unavailable: PTX load failed (update NVIDIA driver)"), 1u);
  EXPECT_EQ(countInLog("TAVELUND FX PROBE TEMPORAL: GPU backend unavailable: \n"), 1u);  // the second, in safe mode
  EXPECT_EQ(countInLog("TAVELUND FX safe CPU mode (PTX load failed (update NVIDIA driver))"), 2u);
  EXPECT_EQ(countInLog("gpu=0 staging=1"), 2u);
}

TEST_F(ProbeGpu, AFailedStagingCopyEitherWayFailsTheRender) {
  fakeCudaFail("cuModuleLoadDataEx", 218);
  for (const char* entry : {"cuMemcpyDtoHAsync_v2", "cuMemcpyHtoDAsync_v2"}) {
    SCOPED_TRACE(entry);
    auto inst = probeInstance("com.tavelundfx.probe.still");
    inst->setClipImage("Source", solidImage(64, 36, 0.3f, 0.3f, 0.3f));
    auto out = canaryImage(64, 36);
    inst->setClipImage("Output", out);
    const size_t before = countInLog("TAVELUND FX PROBE STILL: staging copy failed");
    fakeCudaFail(entry, 1);
    EXPECT_EQ(inst->render(cudaRenderAt(0.0, 64, 36)), kOfxStatFailed);
    EXPECT_EQ(countInLog("TAVELUND FX PROBE STILL: staging copy failed"), before + 1);
    EXPECT_EQ(out->countCanaryPixels(OfxRectI{0, 0, 64, 36}), 64 * 36);
    fakeCudaFail(entry, 0);
    EXPECT_EQ(inst->render(cudaRenderAt(0.0, 64, 36)), kOfxStatOK);  // still usable
    EXPECT_NEAR(out->floatPixel(1, 1)[0], 0.5f, 1e-6);
  }
}

TEST_F(ProbeGpu, AGpuErrorFailsTheRenderAndTheNextRendersStageOnTheCpu) {
  auto inst = probeInstance("com.tavelundfx.probe.temporal");
  inst->setClipImages("Source", timedFrames(64, 36));
  auto out = canaryImage(64, 36);
  inst->setClipImage("Output", out);
  ASSERT_EQ(inst->render(cudaRenderAt(10.0, 64, 36)), kOfxStatOK);
  fakeCudaFail("cuLaunchKernel", 719);
  EXPECT_EQ(inst->render(cudaRenderAt(11.0, 64, 36)), kOfxStatFailed);
  const std::string log = readLog();
  EXPECT_NE(log.find("TAVELUND FX PROBE TEMPORAL: GPU error: "), std::string::npos) << log;
  EXPECT_NE(log.find(". Switched to safe CPU mode until TAVELUND FX test host restarts."), std::string::npos) << log;
  fakeCudaFail("cuLaunchKernel", 0);
  auto other = probeInstance("com.tavelundfx.probe.still");
  other->setClipImage("Source", solidImage(64, 36, 0.3f, 0.3f, 0.3f));
  auto out2 = canaryImage(64, 36);
  other->setClipImage("Output", out2);
  ASSERT_EQ(other->render(cudaRenderAt(0.0, 64, 36)), kOfxStatOK);
  EXPECT_EQ(countInLog("gpu=0 staging=1"), 1u);
  EXPECT_EQ(countInLog("TAVELUND FX safe CPU mode ("), 1u);
  ASSERT_EQ(inst->render(cudaRenderAt(11.0, 64, 36)), kOfxStatOK);
  EXPECT_NEAR(out->floatPixel(0, 0)[2], 0.0f, 1e-6);  // its state went with the error
}

TEST_F(ProbeGpu, AGpuErrorInTheBlankPassHasItsOwnLine) {
  auto inst = probeInstance("com.tavelundfx.probe.still");
  inst->setClipImage("Source", solidImage(64, 36, 0, 0, 0, 0));
  inst->setClipImage("Output", canaryImage(64, 36));
  ASSERT_EQ(inst->render(cudaRenderAt(0.0, 64, 36)), kOfxStatOK);
  fakeCudaFail("cuLaunchKernel", 719);
  EXPECT_EQ(inst->render(cudaRenderAt(0.0, 64, 36)), kOfxStatFailed);
  EXPECT_EQ(countInLog("TAVELUND FX PROBE STILL: GPU error (blank pass): "), 1u);
}

}  // namespace
}  // namespace tavelund::test

namespace tavelund::test {
namespace {

// Every look of the real bundle that renders gives the same picture on the CUDA backend (the
// fake driver runs the same kernel bodies) as on the CPU.
TEST(LooksBundleGpu, EveryRenderingLookGivesTheCpuPictureOnTheCudaBackend) {
  fakeCudaReset();
  h::Bundle& b = looksBundle();
  int compared = 0;
  for (size_t i = 0; i < b.pluginCount(); ++i) {
    SCOPED_TRACE(b.plugin(i).id());
    auto cpu = b.plugin(i).createInstance(kOfxImageEffectContextFilter);
    auto gpu = b.plugin(i).createInstance(kOfxImageEffectContextFilter);
    ASSERT_TRUE(cpu && gpu);
    auto frames = [](double t) -> std::shared_ptr<h::HostImage> {
      auto img = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, 128, 72});
      img->fill([t](int x, int y, float* px) {
        px[0] = static_cast<float>((x + static_cast<int>(t) * 3) % 128) / 128.0f;
        px[1] = static_cast<float>(y) / 72.0f;
        px[2] = static_cast<float>((x * y) % 17) / 17.0f;
        px[3] = 1.0f;
      });
      return img;
    };
    auto outCpu = canaryImage(128, 72), outGpu = canaryImage(128, 72);
    cpu->setClipImages("Source", frames);
    gpu->setClipImages("Source", frames);
    cpu->setClipImage("Output", outCpu);
    gpu->setClipImage("Output", outGpu);
    // LIDAR's first depth map of a frame is used as computed, later ones come from the depth
    // cache in 16 bits: one render first, so both compared renders read the same map.
    if (b.plugin(i).id() == "com.tavelundfx.lidar") cpu->render(renderAt(12.0, 128, 72));
    const OfxStatus sc = cpu->render(renderAt(12.0, 128, 72));
    const OfxStatus sg = gpu->render(cudaRenderAt(12.0, 128, 72));
    EXPECT_EQ(sc, sg);
    if (sc != kOfxStatOK) continue;  // a look whose render is not built yet
    ++compared;
    // LIDAR's points add their light with atomic float adds, whose order (and so the last bits
    // of a sum) changes from run to run; every other look is bit-exact.
    const float tolerance = b.plugin(i).id() == "com.tavelundfx.lidar" ? 1e-4f : 0.0f;
    int differ = 0;
    float worst = 0.0f;
    for (int y = 0; y < 72; ++y)
      for (int x = 0; x < 128; ++x)
        for (int c = 0; c < 4; ++c) {
          const float d = std::fabs(outCpu->floatPixel(x, y)[c] - outGpu->floatPixel(x, y)[c]);
          worst = std::max(worst, d == d ? d : 1e30f);
          if (!(d <= tolerance)) ++differ;
        }
    EXPECT_EQ(differ, 0) << "largest difference " << worst;
  }
  EXPECT_GT(compared, 0);
  EXPECT_EQ(countInLog("gpu=1 staging=0"), static_cast<size_t>(compared));
  EXPECT_EQ(countInLog("safe CPU mode"), 0u);
  EXPECT_EQ(takeHostErrors(), "");
}

}  // namespace
}  // namespace tavelund::test
