// The MOSH render: a held picture started "memory" frames back and pushed forward along the
// block motion of the clip, then composited with the current frame. Luminance planes and raw
// motion fields are kept between renders in the state store under "melt".
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "looks/mosh/mosh_kernels.h"

namespace sfx {

// What the render keeps between renders. Both maps are keyed by timeKey of the time asked for.
struct MeltCache {
  std::string signature;  // analysis configuration the maps hold, e.g. "1920x1080:4:6:480"
  std::map<long long, std::shared_ptr<DBuf>> lumaByTime;    // planeW x planeH floats
  std::map<long long, std::shared_ptr<DBuf>> motionByTime;  // blocksX x blocksY F4, before flow unity
};

// The key of the cache in the state store.
inline constexpr const char* kMeltStateKey = "melt";

// Sizes of the motion analysis for one processing size and scale.
struct MeltGeometry {
  int32_t planeW = 8, planeH = 8;  // luminance plane
  float ratio = 1.0f;              // processing pixels per plane pixel
  int32_t block = 2;               // block edge in plane pixels
  int32_t range = 1;               // search range in plane pixels
  int32_t blocksX = 1, blocksY = 1;
  float blockPx = 1.0f;  // block edge in processing pixels
  std::string signature;
};
// blockSizeIndex is the "blockSize" choice (clamped into its table), searchRange the value in
// pixels on a 1080-line frame.
MeltGeometry meltGeometry(int width, int height, float scale, int blockSizeIndex, double searchRange);

// Stream faults of one frame: strength f = "bitErrors" times the intensity factor.
struct MeltFaults {
  int32_t count = 0;
  int32_t firstRow[kMeltMaxFaults] = {};
  int32_t rowCount[kMeltMaxFaults] = {};
  int32_t shift[kMeltMaxFaults] = {};
  float hue[kMeltMaxFaults] = {};
};
MeltFaults meltFaults(int32_t frameIndex, float strength, int width, int height, float scale);

// Hole mask per block from a motion field: the largest normalised motion within `radius`
// blocks, eased from 0.15 to 0.45.
std::vector<float> meltHoleMask(const std::vector<F4>& motion, int blocksX, int blocksY, int radius);

void renderMelt(Ctx& ctx, const Params& params);

}  // namespace sfx
