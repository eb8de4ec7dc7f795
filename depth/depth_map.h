// The depth map of one frame, for the LIDAR look: width x height floats of the working grid in
// 0..1, row-major, row 0 at the top, 1 meaning near. The map comes from the depth model or from
// brightness, is kept in the depth cache, and is smoothed and inverted after the cache.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/ctx.h"

namespace sfx {

// Positions of the LIDAR parameters read here, in the LIDAR look's parameter list.
constexpr int kDepthQualityParam = 1;
constexpr int kDepthFromParam = 14;
constexpr int kDepthSmoothParam = 17;
constexpr int kInvertDepthParam = 19;

struct DepthSize {
  int width = 0, height = 0;
};

// The working grid for a processing size and the rounded "quality" choice (0 best, 1 balanced,
// anything else fast): the short side is 518, 364 or 252, the long side follows the aspect ratio
// in whole multiples of 14 and is held to at most 8 times the short side.
DepthSize depthWorkingSize(int quality, int processingWidth, int processingHeight);

// The depth map of `source` (the packed frame of the context's processing size) on a
// width x height working grid. `error` is set to "AI depth unavailable: ..." when the model was
// asked for and failed (the map then comes from brightness); otherwise it is left as it was.
std::vector<float> acquireDepth(Ctx& ctx, const Params& params, const std::shared_ptr<DBuf>& source, int width,
                                int height, std::string* error);

}  // namespace sfx
