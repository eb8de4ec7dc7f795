// The two kernels of the transitions bundle: the blend of clip A into clip B as one packed
// frame, and the mix of a look's result back towards that blended frame.
#pragma once
#include "engine/pixel.h"

namespace sfx {

struct TrblendBlock {
  int32_t width, height;
  const uint32_t* a;  // clip A, packed
  const uint32_t* b;  // clip B, packed
  float t;            // weight of clip B
  int32_t pad0;
  uint32_t* dst;
};
static_assert(sizeof(TrblendBlock) == 40, "TrblendBlock layout");
static_assert(offsetof(TrblendBlock, a) == 8 && offsetof(TrblendBlock, b) == 16 && offsetof(TrblendBlock, t) == 24 &&
                  offsetof(TrblendBlock, dst) == 32,
              "TrblendBlock layout");

struct TrmixBlock {
  int32_t width, height;
  F4* image;              // the look's result, mixed in place
  const uint32_t* plain;  // the blended frame, packed
  float k;                // how much of the look's result stays
  int32_t pad0;
};
static_assert(sizeof(TrmixBlock) == 32, "TrmixBlock layout");
static_assert(offsetof(TrmixBlock, image) == 8 && offsetof(TrmixBlock, plain) == 16 && offsetof(TrmixBlock, k) == 24,
              "TrmixBlock layout");

SFX_HD inline void trblendItem(const TrblendBlock& b, int x, int y) {
  const size_t i = (size_t)y * (size_t)b.width + (size_t)x;
  b.dst[i] = packPixel(lerp4(unpackPixel(b.a[i]), unpackPixel(b.b[i]), b.t));
}

SFX_HD inline void trmixItem(const TrmixBlock& b, int x, int y) {
  const size_t i = (size_t)y * (size_t)b.width + (size_t)x;
  const F4 p = unpackPixel(b.plain[i]);
  F4& o = b.image[i];
  o = f4(p.x + (o.x - p.x) * b.k, p.y + (o.y - p.y) * b.k, p.z + (o.z - p.z) * b.k, 1.0f);
}

}  // namespace sfx

// The bundle's own kernels, after the shared ones in its GPU module and registry.
#define SFX_GPU_EXTRA_KERNELS(K)            \
  K(k_trblend, TrblendBlock, trblendItem)  \
  K(k_trmix, TrmixBlock, trmixItem)
