// The LIDAR look: depth-sensor renderings of a clip rebuilt from points, lines or surfaces.
#pragma once
#include <vector>

#include "engine/look.h"

namespace sfx {

// Parameter positions read by index outside the render (depth estimation, the front ends);
// they never move.
inline constexpr int kScanQuality = 1;
inline constexpr int kScanReveal = 2;
inline constexpr int kScanDepthFrom = 14;
inline constexpr int kScanDepthSmooth = 17;
inline constexpr int kScanInvertDepth = 19;
inline constexpr int kScanMix = 81;
inline constexpr int kScanParamCount = 82;

// The gradient stops: five colours, three channels each, from index kScanFirstStop on.
inline constexpr int kScanStopCount = 5;
inline constexpr int kScanFirstStop = 62;

// The process-wide description, built on first use.
const Look& scanLook();
// Builds a fresh description.
Look makeScan();

// A Number parameter of the "Render Style" group.
ParamDef styleParam(const char* key, const char* label, double def, double min, double max, const char* hint);
// A preset whose values are `rows` followed by every list of `extraRows` in order; no texts.
Preset makeScanPreset(const char* name, const std::vector<PresetValue>& rows,
                      const std::vector<std::vector<PresetValue>>& extraRows);

}  // namespace sfx
