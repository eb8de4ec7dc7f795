// The looks of the looks bundle by plug-in index 0..8: DITHER, TIMESLIP, MOSH, TYPE, TAPE,
// VISION, HANDHELD, LIDAR, PRISM.
#pragma once
#include "engine/look.h"

namespace tavelund {

constexpr int kBundleLookCount = 9;
const sfx::Look& lookOfBundle(int n);

}  // namespace tavelund
