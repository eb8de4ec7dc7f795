// The preset rig's own checks find what they are there to find: a single component that parts
// between two full HD renders, a NaN on one side, a flat picture.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "tests/plugin/gpu/preset_gpu_rig.h"

namespace tavelund::test {
namespace {

using gpurig::kH;
using gpurig::kW;

std::shared_ptr<h::HostImage> ramp() {
  auto img = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
  img->fill([](int x, int y, float* px) {
    px[0] = static_cast<float>(x) / kW;
    px[1] = static_cast<float>(y) / kH;
    px[2] = 0.5f + 0.5f * gpurig::grain(x, y);
    px[3] = 1.0f;
  });
  return img;
}

TEST(PresetGpuRig, CompareCountsEveryComponentThatPartsAndItsLargestDifference) {
  const auto a = ramp(), b = ramp();
  gpurig::Compared c = gpurig::compare(*a, *b);
  EXPECT_EQ(c.differing, 0);
  EXPECT_EQ(c.maxDiff, 0.0f);
  // One component at each far corner, just over the tolerance and well over it.
  b->floatPixel(0, 0)[0] += 3 * gpurig::kTolerance;
  b->floatPixel(kW - 1, kH - 1)[3] -= 0.25f;
  c = gpurig::compare(*a, *b);
  EXPECT_EQ(c.differing, 2);
  EXPECT_FLOAT_EQ(c.maxDiff, 0.25f);
  b->floatPixel(kW - 1, kH - 1)[3] = a->floatPixel(kW - 1, kH - 1)[3];
  c = gpurig::compare(*a, *b);
  EXPECT_EQ(c.differing, 1);
  EXPECT_GT(c.maxDiff, gpurig::kTolerance);
}

TEST(PresetGpuRig, ANanOnOneSideCountsAsAHugeDifference) {
  const auto a = ramp(), b = ramp();
  b->floatPixel(kW / 2, kH / 2)[1] = std::numeric_limits<float>::quiet_NaN();
  const gpurig::Compared c = gpurig::compare(*a, *b);
  EXPECT_EQ(c.differing, 1);
  EXPECT_GT(c.maxDiff, 1e20f);
}

TEST(PresetGpuRig, AFlatPictureHasNoDetailAndOneSampledPixelGivesIt) {
  auto flat = solidImage(kW, kH, 0.2f, 0.3f, 0.4f);
  EXPECT_FALSE(gpurig::hasDetail(*flat));
  flat->floatPixel(kW - 5, kH - 2)[2] = 0.41f;  // the last pixel the sampling grid reads
  EXPECT_TRUE(gpurig::hasDetail(*flat));
  EXPECT_TRUE(gpurig::hasDetail(*ramp()));
}

}  // namespace
}  // namespace tavelund::test
