// acquireDepth on the CUDA backend (the fake driver runs k_sdown from the GPU module's entry with
// the block it was given) gives the map of the CPU backend.
#include <gtest/gtest.h>

#include <filesystem>

#include "depth/depth_cache.h"
#include "depth/depth_map.h"
#include "depth_test_support.h"
#include "engine/backend.h"
#include "engine/pixel.h"
#include "gpu/gpu_module.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

TEST(AcquireDepthGpu, SameMapAsTheCpuBackend) {
  ASSERT_NE(sfx::gpuModuleText(), nullptr) << "the build embedded no GPU module";
  sfxtest::useFakeDriver();
  std::string reason;
  sfx::CudaBackend* gpu = sfx::cudaBackendFor(nullptr, &reason);
  ASSERT_NE(gpu, nullptr) << reason;

  const int w = 90, h = 50;
  std::vector<uint32_t> px(w * h);
  for (int i = 0; i < w * h; ++i)
    px[i] = depthtest::packRgb(sfx::hash2(i, 1), sfx::hash2(i, 2), static_cast<float>(i % w) / (w - 1));
  auto mapOn = [&](sfx::Backend* backend) {
    sfx::Ctx ctx;
    ctx.backend = backend;
    ctx.pool = &sfx::poolFor(*backend);
    ctx.width = w;
    ctx.height = h;
    auto src = sfx::uploadVector(ctx, px);
    // Computed afresh each time: no entry in memory, no file.
    std::filesystem::remove_all(sfx::depthCache().folder());
    sfx::depthCache().resetForTesting();
    return sfx::acquireDepth(ctx, depthtest::lidarParams(1, 0.4), src, 42, 28, nullptr);
  };
  const auto onGpu = mapOn(gpu);
  EXPECT_TRUE(gpu->lastError().empty()) << gpu->lastError();
  const auto onCpu = mapOn(sfx::cpuBackend());
  ASSERT_EQ(onGpu.size(), 42u * 28u);
  EXPECT_EQ(onGpu, onCpu);
  sfx::popPushedContexts();
}

}  // namespace
