// The transitions bundle's two kernels on the CPU registry: the blend of two packed frames and
// the mix of a look's result back towards the blended frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/kernel_entry.h"
#include "plugin/transitions/transition_kernels.h"

namespace sfx {
namespace {

// Launches the two transition kernels through the CPU backend on small made-up frames, first
// against worked values and then against the plain item functions. A packed pixel holds red, green
// and blue in 10 bits each from the lowest bit up, with alpha in the top 2; pack does not mask, so
// a colour above 1023 would spill into the next channel. The blend writes to a separate frame,
// while the mix changes its image in place. The last test switches the kernel set for the process
// and puts it back at the end.
uint32_t pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 10) | (b << 20) | (a << 30); }

// The height is a.size() / w, so the size must be a multiple of w, and b must be as long as a. The
// output starts with a filler value so that unwritten pixels stand out.
std::vector<uint32_t> blend(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int w, float t) {
  std::vector<uint32_t> out(a.size(), 0xdeadbeefu);
  TrblendBlock k{};
  k.width = w;
  k.height = static_cast<int32_t>(a.size()) / w;
  k.a = a.data();
  k.b = b.data();
  k.t = t;
  k.dst = out.data();
  cpuBackend()->launch("k_trblend", &k, sizeof k, k.width, k.height);
  return out;
}

TEST(TrBlend, KeepsEitherEndExactly) {
  std::vector<uint32_t> a, b;
  for (uint32_t i = 0; i < 64; ++i) {
    a.push_back(pack(i * 16, 1023 - i * 16, (i * 37) % 1024, i % 4));
    b.push_back(pack((i * 101) % 1024, i, 1023, 3 - i % 4));
  }
  EXPECT_EQ(blend(a, b, 8, 0.0f), a);
  EXPECT_EQ(blend(a, b, 8, 1.0f), b);
}

TEST(TrBlend, RoundsTheMidpointUp) {
  // Blue of the first pixel lies exactly between 10 and 12, and 11 + 0.5 must still come out as
  // 11.
  const std::vector<uint32_t> a = {pack(1023, 0, 10, 3), pack(0, 0, 0, 0)};
  const std::vector<uint32_t> b = {pack(0, 1023, 12, 0), pack(1023, 1023, 1023, 3)};
  const std::vector<uint32_t> out = blend(a, b, 2, 0.5f);
  EXPECT_EQ(out[0], pack(512, 512, 11, 2));  // 511.5 + 0.5; alpha 1.5 + 0.5
  EXPECT_EQ(out[1], pack(512, 512, 512, 2));
}

TEST(TrBlend, CoversEveryRowAndColumn) {
  // 37 columns are four groups of eight and five over, so leftover columns are covered too.
  const int w = 37, h = 23;
  std::vector<uint32_t> a(w * h, pack(100, 200, 300, 3)), b(w * h, pack(300, 200, 100, 3));
  const std::vector<uint32_t> out = blend(a, b, w, 0.25f);
  for (uint32_t v : out) EXPECT_EQ(v, pack(150, 200, 250, 3)) << std::hex << v;
}

TEST(TrMix, MixesTowardsThePlainFrameAndSetsAlpha) {
  const std::vector<uint32_t> plain = {pack(1023, 0, 0, 0), pack(0, 1023, 0, 1)};
  for (float k : {0.0f, 0.25f, 1.0f}) {
    // Rebuilt for each weight, because the kernel overwrites it.
    std::vector<F4> img = {f4(0.0f, 0.5f, 1.0f, 0.3f), f4(0.2f, 0.2f, 0.2f, 0.0f)};
    TrmixBlock b{};
    b.width = 2;
    b.height = 1;
    b.image = img.data();
    b.plain = plain.data();
    b.k = k;
    cpuBackend()->launch("k_trmix", &b, sizeof b, 2, 1);
    // k = 0 gives the plain frame and k = 1 the look; at 0.25 the second pixel's green is 1 - 0.8
    // x 0.25 = 0.8.
    EXPECT_FLOAT_EQ(img[0].x, 1.0f + (0.0f - 1.0f) * k) << k;
    EXPECT_FLOAT_EQ(img[0].y, 0.5f * k) << k;
    EXPECT_FLOAT_EQ(img[0].z, 1.0f * k) << k;
    EXPECT_FLOAT_EQ(img[1].y, 1.0f + (0.2f - 1.0f) * k) << k;
    EXPECT_EQ(img[0].w, 1.0f);
    EXPECT_EQ(img[1].w, 1.0f);
  }
}


// Every CPU kernel set gives the item loop's bits, over odd widths, every packed value's corners
// and awkward weights and floats.
TEST(TransitionKernels, EveryKernelSetGivesTheItemLoopsBits) {
#if SFX_AVX2_KERNELS
  const std::vector<std::string>& withAvx2 = avx2KernelNames();
  for (const char* name : {"k_trblend", "k_trmix"})
    EXPECT_NE(std::find(withAvx2.begin(), withAvx2.end(), name), withAvx2.end()) << name << " has no AVX2 form";
#endif
  const CpuKernelSet was = cpuKernelSet();
  const int w = 37, h = 9;
  std::vector<uint32_t> a(w * h), b(w * h);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<uint32_t>(i * 2654435761u);
    b[i] = static_cast<uint32_t>((i + 7) * 40503u * 65537u);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The AVX-512 set runs these kernels' AVX2 forms.
  for (CpuKernelSet set : {CpuKernelSet::baseline, CpuKernelSet::avx2, CpuKernelSet::avx512}) {
    if (!setCpuKernelSetForTesting(set)) continue;  // a set this processor or build lacks
    // Weights outside 0 to 1 and NaN only have to give the same bits on both paths; no particular
    // picture is expected.
    for (float t : {0.0f, 0.37f, 0.5f, 1.0f, -0.25f, 1.5f, nan}) {
      SCOPED_TRACE(::testing::Message() << cpuKernelSetName(set) << " t " << t);
      std::vector<uint32_t> launched(a.size()), items(a.size());
      TrblendBlock k{w, h, a.data(), b.data(), t, 0, launched.data()};
      cpuBackend()->launch("k_trblend", &k, sizeof k, w, h);
      // Only the destination changes, so both runs read identical input.
      k.dst = items.data();
      kernelRows<TrblendBlock, trblendItem>(k, 0, h);
      EXPECT_EQ(launched, items);

      std::vector<F4> img(a.size()), ref;
      for (size_t i = 0; i < img.size(); ++i) {
        // Rotating through six values brings each special one into all three colour channels.
        const float v[] = {nan, inf, -0.0f, 1e30f, -3.0f, 0.1f * static_cast<float>(i % 11)};
        img[i] = f4(v[i % 6], v[(i + 1) % 6], v[(i + 3) % 6], 0.5f);
      }
      ref = img;
      TrmixBlock m{w, h, img.data(), a.data(), t, 0};
      cpuBackend()->launch("k_trmix", &m, sizeof m, w, h);
      m.image = ref.data();
      kernelRows<TrmixBlock, trmixItem>(m, 0, h);
      // Compared as bytes because NaN never equals itself, and a float comparison would treat -0.0
      // and 0.0 as equal.
      EXPECT_EQ(std::memcmp(img.data(), ref.data(), img.size() * sizeof(F4)), 0);
    }
  }
  // The set outlives this test, so later ones would otherwise run on the last set chosen.
  setCpuKernelSetForTesting(was);
}

}  // namespace
}  // namespace sfx
