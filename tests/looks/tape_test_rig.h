// Shared pieces of the TAPE kernel tests.
#pragma once

#include <vector>

#include "engine/backend.h"
#include "engine/pixel.h"
#include "looks/tape/tape_kernels.h"

namespace taperig {

// A neutral sensor block reading a packed srcW x srcH source into a w x h working target: no gain,
// no clip below 1, no noise, full saturation, the whole source width active.
inline void neutralSense(sfx::FsenseBlock& b, const uint32_t* src, int srcW, int srcH, int w, int h,
                         sfx::F4* dst) {
  b.width = w;
  b.height = h;
  b.src = src;
  b.srcW = srcW;
  b.srcH = srcH;
  b.noiseGain = 1.0f;
  b.redGain = 1.0f;
  b.blueGain = 1.0f;
  b.saturation = 1.0f;
  b.knee = 1.0f;
  b.dst = dst;
  b.activeW = static_cast<float>(srcW);
  b.exposureGain = 1.0f;
}

// The monitor kernel over a w x h target from a sw x sh working source of one colour.
struct Monitor {
  int w, h, sw, sh;
  std::vector<sfx::F4> src, dst;
  sfx::FdisplayBlock b{};
  Monitor(int w_, int h_, int sw_, int sh_, sfx::F4 fill = sfx::f4(0.5f, 0, 0, 1))
      : w(w_), h(h_), sw(sw_), sh(sh_) {
    src.assign(static_cast<size_t>(sw) * sh, fill);
    dst.assign(static_cast<size_t>(w) * h, sfx::f4(-1, -1, -1, -1));
    b.width = w;
    b.height = h;
    b.src = src.data();
    b.srcW = sw;
    b.srcH = sh;
    b.dst = dst.data();
    b.activeW = static_cast<float>(w);
  }
  void go() { sfx::cpuBackend()->launch("k_fdisplay", &b, sizeof b, w, h); }
  sfx::F4 at(int x, int y) const { return dst[static_cast<size_t>(y) * w + x]; }
};

}  // namespace taperig
