// The unit the looks' warps are measured against: a plain bilinear warp of a packed frame into
// a float image (a small shift and scale, edges clamped), rows over the same worker threads.
#pragma once
#include <cstdint>

#include "engine/backend.h"
#include "engine/pixel.h"

namespace benchunit {

inline void plainWarp(const uint32_t* src, sfx::F4* dst, int w, int h, float shift) {
  sfx::parallelFor(h, [=](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < w; ++x)
        dst[static_cast<size_t>(y) * w + x] =
            sfx::bilinearPacked(src, w, h, 0.98f * static_cast<float>(x) + shift, 0.98f * static_cast<float>(y) + 0.5f * shift);
  });
}

}  // namespace benchunit
