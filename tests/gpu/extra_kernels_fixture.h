// Two kernels of a bundle's own, built into a second GPU module after the shared ones.
#pragma once
#include "engine/hd.h"

namespace sfx {

struct ExtraScaleBlock {
  int32_t width, height;
  float* data;
  float gain;
  int32_t pad0;
};
static_assert(sizeof(ExtraScaleBlock) == 24, "ExtraScaleBlock layout");

struct ExtraFillBlock {
  int32_t width, height;
  F4* data;
  F4 colour;
  int32_t stride;
  int32_t pad0;
};
static_assert(sizeof(ExtraFillBlock) == 40, "ExtraFillBlock layout");

SFX_HD inline void extraScaleItem(const ExtraScaleBlock& b, int x, int y) {
  b.data[(size_t)y * (size_t)b.width + (size_t)x] *= b.gain;
}
SFX_HD inline void extraFillItem(const ExtraFillBlock& b, int x, int y) {
  b.data[(size_t)y * (size_t)b.stride + (size_t)x] = b.colour;
}

}  // namespace sfx

#define SFX_GPU_EXTRA_KERNELS(K)                  \
  K(k_extra_scale, ExtraScaleBlock, extraScaleItem) \
  K(k_extra_fill, ExtraFillBlock, extraFillItem)
