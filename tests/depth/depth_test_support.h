// Shared by the depth tests: a scratch folder per test program (the depth cache, the log and the
// machine-wide model folder all point into it) and small frame builders.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "engine/pool.h"

namespace depthtest {

// The program's scratch folder, made at start.
const std::string& scratch();
// A fresh empty folder inside the scratch folder.
std::string freshFolder(const std::string& name);
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
void copyFile(const std::string& from, const std::string& to);

// A render context on the CPU backend.
struct Rig {
  sfx::Ctx ctx;
  explicit Rig(int w, int h);
  // A packed frame of the processing size from a colour function of (x, y).
  template <class F>
  std::shared_ptr<sfx::DBuf> frame(F colour);
};

uint32_t packRgb(float r, float g, float b);

template <class F>
std::shared_ptr<sfx::DBuf> Rig::frame(F colour) {
  std::vector<uint32_t> px(static_cast<size_t>(ctx.width) * ctx.height);
  for (int y = 0; y < ctx.height; ++y)
    for (int x = 0; x < ctx.width; ++x) {
      float r, g, b;
      colour(x, y, r, g, b);
      px[static_cast<size_t>(y) * ctx.width + x] = packRgb(r, g, b);
    }
  return sfx::uploadVector(ctx, px);
}

// LIDAR parameter values with depthFrom, depthSmooth and invertDepth set.
sfx::Params lidarParams(double depthFrom, double depthSmooth = 0.0, double invert = 0.0);

}  // namespace depthtest
