// The depth estimation kernel: k_sdown samples the packed source frame down (or up) to the depth
// working grid, four bilinear samples per working pixel, alpha 1. Kept to C++17 so nvcc takes it.
#pragma once
#include "engine/pixel.h"

namespace sfx {

struct SdownBlock {
  int32_t width, height;  // working size (launch size)
  const uint32_t* src;    // packed source frame, srcW x srcH
  int32_t srcW, srcH;
  F4* out;                // width x height
};
static_assert(sizeof(SdownBlock) == 32, "SdownBlock layout");
static_assert(offsetof(SdownBlock, src) == 8 && offsetof(SdownBlock, srcW) == 16 &&
                  offsetof(SdownBlock, srcH) == 20 && offsetof(SdownBlock, out) == 24,
              "SdownBlock layout");

SFX_HD inline void sdownItem(const SdownBlock& b, int x, int y) {
  const float rx = (float)b.srcW / (float)b.width;
  const float ry = (float)b.srcH / (float)b.height;
  F4 sum = f4(0.0f, 0.0f, 0.0f, 0.0f);
  for (int j = 0; j < 2; ++j) {
    const float sy = ry * ((float)y + 0.25f + 0.5f * (float)j) - 0.5f;
    for (int i = 0; i < 2; ++i) {
      const float sx = rx * ((float)x + 0.25f + 0.5f * (float)i) - 0.5f;
      sum = sum + bilinearPacked(b.src, b.srcW, b.srcH, sx, sy);
    }
  }
  F4 r = sum * 0.25f;
  r.w = 1.0f;
  b.out[(int64_t)y * b.width + x] = r;
}

}  // namespace sfx
