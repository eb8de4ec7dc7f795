// The VISION render: a score map on the analysis grid, shapes and markers found on the host,
// ids kept from frame to frame in the state store under "trace", the graded picture, the
// overlay of frames, markers and links with its glow, and the text tags.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "looks/vision/vision_detect.h"

namespace sfx {

// What the render keeps between renders.
struct TraceState {
  std::string signature;                           // processing size and search settings of the history
  std::map<int64_t, std::vector<TraceBox>> history;  // boxes as drawn, by frame number; at most 96
  int32_t nextId = 1;
};

inline constexpr const char* kTraceStateKey = "trace";
inline constexpr size_t kTraceHistoryFrames = 96;

// The settings signature: "WxH" then "," and each of "track" ... "trackObjects" printed as "%f"
// would in the C locale, whatever the process locale is.
std::string traceSignature(int W, int H, const Params& params);

// Gives the boxes of frame n their ids from the previous frame's boxes (when there is an entry
// for n - 1) or from their corners, smooths tracked boxes, and stores them as frame n.
void assignIds(TraceState& state, std::vector<TraceBox>& boxes, int64_t n, float W, float H, bool trackObjects,
               float steadiness);

void renderTrace(Ctx& ctx, const Params& params);

}  // namespace sfx
