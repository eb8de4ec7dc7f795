// Transitions on the fake CUDA driver: the same pictures as on the CPU, the bundle's own kernels
// in its GPU module, staging when the backend cannot be had, and safe CPU mode kept apart from
// the looks bundle's. The fake driver's state is process-wide, so the tests run in order.
#include <gtest/gtest.h>

#include "tests/fakes/fake_cuda.h"
#include "tests/plugin/transitions/transition_fixture.h"

namespace tavelund::test {
namespace {

constexpr int kW = 96, kH = 54;

CUstream hostStream() { return reinterpret_cast<CUstream>(static_cast<uintptr_t>(0x5200)); }

h::RenderRequest cudaAt(double t) {
  h::RenderRequest rq = renderAt(t, kW, kH);
  rq.cudaEnabled = true;
  rq.cudaStream = hostStream();
  return rq;
}

struct Pictures {
  std::vector<std::shared_ptr<h::HostImage>> frames;
  OfxStatus status = kOfxStatOK;
};

// Frames 1..4 of one transition from 0.35 to 0.8 (through the blend and out of it).
Pictures renderRun(const std::string& look, bool cuda) {
  Pictures p;
  auto inst = transitionInstance(look);
  if (!inst) {
    p.status = kOfxStatFailed;
    return p;
  }
  inst->setClipImage("SourceFrom", clipAImage(kW, kH));
  inst->setClipImage("SourceTo", clipBImage(kW, kH));
  for (int f = 1; f <= 4; ++f) {
    auto out = canaryImage(kW, kH);
    inst->setClipImage("Output", out);
    inst->setValue("Transition", 0.2 + 0.15 * f);
    const OfxStatus st = inst->render(cuda ? cudaAt(f) : renderAt(f, kW, kH));
    if (st != kOfxStatOK) {
      p.status = st;
      return p;
    }
    p.frames.push_back(out);
  }
  return p;
}

class TransitionGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    transitionsBundle();
    looksBundle();
    fakeCudaReset();
    h::Host::clearErrors();
  }
  void TearDown() override {
    fakeCudaReset();
    EXPECT_EQ(takeHostErrors(), "");
  }
};

TEST_F(TransitionGpu, A_EveryTransitionRendersTheSamePicturesOnTheCudaBackend) {
  for (size_t i = 0; i < 8; ++i) {
    const std::string look = kTransitionLooks[i];
    SCOPED_TRACE(look);
    const Pictures cpu = renderRun(look, false);
    const int launchesBefore = fakeCudaLaunchCount();
    const Pictures gpu = renderRun(look, true);
    EXPECT_EQ(gpu.status, cpu.status);
    if (cpu.status != kOfxStatOK) continue;  // a look whose render is not built yet
    EXPECT_GT(fakeCudaLaunchCount(), launchesBefore);
    ASSERT_EQ(gpu.frames.size(), cpu.frames.size());
    for (size_t f = 0; f < cpu.frames.size(); ++f)
      EXPECT_EQ(differingPixels(*gpu.frames[f], *cpu.frames[f], 2e-3f), 0) << "frame " << f + 1;
  }
  // The blend and the mix ran as the module's own entries on the host's stream.
  bool blend = false, mix = false;
  for (int k = 0; k < fakeCudaLaunchCount(); ++k) {
    FakeCudaLaunch l{};
    ASSERT_EQ(fakeCudaLaunchAt(k, &l), 1);
    if (std::string(l.kernel) == "k_trblend") blend = true;
    if (std::string(l.kernel) == "k_trmix") {
      mix = true;
      EXPECT_EQ(l.stream, hostStream());
      EXPECT_EQ(l.paramBytes, 32u);
    }
  }
  EXPECT_TRUE(blend);
  EXPECT_TRUE(mix);
  EXPECT_EQ(countInLog("DITHER Transition: render ok, cuda=1 gpu=1 staging=0 96x54 q=1"), 1u);
}

TEST_F(TransitionGpu, B_AGpuErrorPutsOnlyThisBundleInSafeCpuMode) {
  auto inst = transitionInstance("dither");
  ASSERT_TRUE(inst);
  inst->setClipImage("SourceFrom", clipAImage(kW, kH));
  inst->setClipImage("SourceTo", clipBImage(kW, kH));
  auto out = canaryImage(kW, kH);
  inst->setClipImage("Output", out);
  inst->setValue("Transition", 0.5);
  fakeCudaFail("cuStreamSynchronize", 719);
  EXPECT_EQ(inst->render(cudaAt(1)), kOfxStatFailed);
  EXPECT_EQ(countInLog("DITHER Transition: GPU error: "), 1u) << readLog();
  EXPECT_EQ(countInLog(". Switched to safe CPU mode until TAVELUND FX test host restarts."), 1u);
  fakeCudaFail("cuStreamSynchronize", 0);

  // From now on this bundle stages through host memory and says so once per instance...
  for (int k = 0; k < 2; ++k) {
    out->fillCanary();
    EXPECT_EQ(inst->render(cudaAt(2 + k)), kOfxStatOK);
    EXPECT_EQ(out->countCanaryPixels(OfxRectI{0, 0, kW, kH}), 0);
  }
  EXPECT_EQ(countInLog("DITHER Transition: GPU backend unavailable: "), 1u);
  EXPECT_EQ(countInLog("DITHER Transition: render ok, cuda=1 gpu=0 staging=1 96x54 q=1"), 1u);

  // ...while the looks bundle in the same process still renders on the GPU.
  h::Plugin* looks = looksBundle().findPlugin("com.tavelundfx.dither");
  ASSERT_TRUE(looks);
  auto lookInst = looks->createInstance(kOfxImageEffectContextFilter);
  ASSERT_TRUE(lookInst);
  auto lookOut = canaryImage(kW, kH);
  lookInst->setClipImage("Source", clipAImage(kW, kH));
  lookInst->setClipImage("Output", lookOut);
  EXPECT_EQ(lookInst->render(cudaAt(1)), kOfxStatOK);
  EXPECT_EQ(countInLog("TAVELUND FX DITHER: render ok, cuda=1 metal=0 gpu=1 staging=0"), 1u);
}

TEST_F(TransitionGpu, C_OneClipIsImportedAwayFromTheBlendAndABackendChangeEmptiesTheCache) {
  auto inst = transitionInstance("timeslip");
  ASSERT_TRUE(inst);
  inst->setClipImage("SourceFrom", clipAImage(kW, kH));
  inst->setClipImage("SourceTo", clipBImage(kW, kH));
  inst->setClipImage("Output", canaryImage(kW, kH));
  auto launches = [](const char* kernel) {
    int n = 0;
    for (int k = 0; k < fakeCudaLaunchCount(); ++k) {
      FakeCudaLaunch l{};
      if (fakeCudaLaunchAt(k, &l) == 1 && std::string(l.kernel) == kernel) ++n;
    }
    return n;
  };
  // Before and after the blend: one import per frame read, no blend.
  for (double position : {0.1, 0.9}) {
    inst->setValue("Transition", position);
    const int imports = launches("k_import");
    ASSERT_EQ(inst->render(cudaAt(5)), kOfxStatOK);
    EXPECT_EQ(launches("k_trblend"), 0) << position;
    EXPECT_GE(launches("k_import"), imports + 1) << position;
  }
  inst->setValue("Transition", 0.5);
  ASSERT_EQ(inst->render(cudaAt(6)), kOfxStatOK);
  EXPECT_GE(launches("k_trblend"), 1);

  // Frames cached on the GPU backend are not reused by a render on the CPU.
  ASSERT_EQ(inst->render(cudaAt(7)), kOfxStatOK);
  int before = inst->clipCounts("SourceFrom").fetches;
  ASSERT_EQ(inst->render(cudaAt(7)), kOfxStatOK);
  EXPECT_EQ(inst->clipCounts("SourceFrom").fetches - before, 1);
  before = inst->clipCounts("SourceFrom").fetches;
  ASSERT_EQ(inst->render(renderAt(7, kW, kH)), kOfxStatOK);
  EXPECT_GT(inst->clipCounts("SourceFrom").fetches - before, 1);
}

}  // namespace
}  // namespace tavelund::test
