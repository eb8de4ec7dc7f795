// The box blur's rows sum groups of pixels across. Over images of many groups and of widths that
// are not a whole number of groups, for ranges cut for several worker counts, both passes give
// bit for bit what the item loop gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/backend.h"
#include "engine/kernel_entry.h"
#include "engine/kernels/draw.h"
#include "engine/pixel.h"

namespace {

using sfx::F4;

float hashed(uint32_t i) { return float(sfx::lowbias32(i) & 0xFFFFu) / 4096.0f - 4.0f; }

TEST(BlurRows, WideImagesInGroupsMatchTheItemLoop) {
  struct Size {
    int w, h;
  };
  for (Size sz : {Size{1100, 45}, Size{529, 41}, Size{512, 9}, Size{53, 37}}) {
    std::vector<F4> src(size_t(sz.w) * sz.h);
    for (size_t i = 0; i < src.size(); ++i)
      src[i] = sfx::f4(hashed(uint32_t(4 * i)), hashed(uint32_t(4 * i + 1)), hashed(uint32_t(4 * i + 2)),
                       hashed(uint32_t(4 * i + 3)));
    for (int radius : {0, 1, 7, 18}) {
      for (int horizontal : {0, 1}) {
        std::vector<F4> want(src.size(), sfx::f4(-7, -7, -7, -7));
        sfx::BlurBlock b{sz.w, sz.h, src.data(), want.data(), radius, horizontal};
        sfx::kernelRows<sfx::BlurBlock, sfx::blurItem>(b, 0, sz.h);
        for (unsigned hc : {0u, 3u, 16u, 1000u}) {
          SCOPED_TRACE(::testing::Message() << sz.w << "x" << sz.h << " radius " << radius << " horizontal "
                                            << horizontal << ", " << hc << " threads");
          std::vector<F4> got(src.size(), sfx::f4(-7, -7, -7, -7));
          b.dst = got.data();
          if (hc == 1000u)
            sfx::cpuBackend()->launch("k_blur", &b, sizeof b, sz.w, sz.h);
          else
            sfx::parallelForWith(sz.h, hc, [&b](int y0, int y1) { sfx::CpuRows<sfx::BlurBlock>::rows(b, y0, y1); });
          EXPECT_EQ(std::memcmp(want.data(), got.data(), got.size() * sizeof(F4)), 0);
        }
      }
    }
  }
}

}  // namespace
