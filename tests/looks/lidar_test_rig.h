// The shared scene of the LIDAR kernel tests: a packed source, a depth map and the three targets,
// with a camera at rest (no rotation, no offset, view tangent = base tangent), so every point lands
// on its own pixel.
#pragma once

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/backend.h"
#include "engine/pixel.h"
#include "looks/lidar/lidar_kernels.h"

namespace lidarrig {

using sfx::F4;
using sfx::f4;

constexpr double kRestTan = 0.36397;  // the base and view tangent of the block

struct SceneBase {
  int W, H, dW, dH;
  std::vector<uint32_t> source;
  std::vector<float> depth;
  std::vector<F4> splat, solid;
  std::vector<float> nearest;
  sfx::SplatBlock b;

  SceneBase(int w, int h, int dw, int dh) : W(w), H(h), dW(dw), dH(dh) {
    source.assign(static_cast<size_t>(W) * H, sfx::packPixel(f4(0.5f, 0.5f, 0.5f, 1.0f)));
    depth.assign(static_cast<size_t>(dW) * dH, 0.5f);
    splat.assign(static_cast<size_t>(W) * H, f4(0, 0, 0, 0));
    solid = splat;
    nearest.assign(static_cast<size_t>(W) * H, std::numeric_limits<float>::max());
    std::memset(&b, 0, sizeof b);
    b.width = W;
    b.height = H;
    b.sourceWidth = W;
    b.sourceHeight = H;
    b.depthWidth = dW;
    b.depthHeight = dH;
    b.outWidth = W;
    b.outHeight = H;
    b.pass = 2;
    b.style = 1;
    b.colourMode = 0;
    b.stopCount = 2;
    b.solidColour = f4(1.0f, 1.0f, 1.0f, 1.0f);
    b.depthScale = 1.5f;
    b.depthCurve = 1.0f;
    b.edgeCut = 0.6f;
    b.pointSize = 2.0f;
    b.opacity = 1.0f;
    b.saturation = 1.0f;
    b.rot[0] = b.rot[4] = b.rot[8] = 1.0f;
    b.pivotX = 0.0f;
    b.pivotY = 0.0f;
    b.pivotZ = 1.0f;
    b.baseTan = static_cast<float>(kRestTan);
    b.viewTan = static_cast<float>(kRestTan);
    b.aspect = static_cast<float>(W) / static_cast<float>(H);
    b.lineWidth = 1.0f;
    b.contourGap = 0.1f;
    b.seed = 11;
    bind();
  }
  void bind() {
    b.source = source.data();
    b.depth = depth.data();
    b.splat = splat.data();
    b.solid = solid.data();
    b.nearest = nearest.data();
  }
};

}  // namespace lidarrig
