// The HANDHELD render: the operator's camera sampled over the open shutter and down the rolling
// shutter's rows, the source re-projected through those warps with an automatic zoom that keeps
// the frame edges out of view, and an optional diagnostic graph of the motion.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/ctx.h"
#include "looks/handheld/handheld_kernels.h"
#include "looks/handheld/handheld_operator.h"

namespace sfx {

namespace handheld {

// The automatic zoom kept between renders in the state store: (signature, zoom factor).
using ZoomMemo = std::pair<std::string, double>;
inline constexpr const char* kZoomStateKey = "opzoom";

// Everything one render derives from the parameters, the processing size and the time.
struct Derived {
  int32_t width = 0, height = 0;
  float motionScale = 1.0f;  // "amount" times the intensity factor
  double fpx = 0.0;          // focal length in pixels
  double cropZoom = 1.0;
  double ppc = 0.0;          // pixels per centimetre at the subject
  double panK = 1.0, tiltK = 1.0, rollK = 1.0, transK = 1.0, pushK = 1.0;
  double cx = 0.0, cy = 0.0;  // rotation centre
  double rate = 24.0;         // frames per second, at least 1
  double T = 0.0;             // operator time in seconds
  double shutterAngle = 180.0;
  double exposure = 0.0;  // seconds
  int32_t subSamples = 1;
  double readout = 0.0;  // rolling shutter, seconds
  int32_t rowKeys = 1;
  int32_t edges = 0;  // 0 automatic zoom, 1 mirror, 2 black
  bool linear = false;
  int32_t show = 0;
  double zoomLimit = 0.1;
  std::string signature;  // of the automatic zoom
  OperatorSettings settings;
};

// Reads the parameters (a missing or non-finite value is its default; numbers are held in their
// declared ranges, choices whose values past the list have a meaning are not) for a W x H frame
// at `timeInFrames` and `fps`.
Derived derive(const Params& params, int width, int height, double timeInFrames, double fps);

// One warp {a, b, tx, c, d, ty} for a pose at the total zoom `zoom`: output (x, y) reads the
// source at (a x + b y + tx, c x + d y + ty).
void poseWarp(const Derived& d, const OperatorPose& p, double zoom, double out[6]);

// The zoom (at least 1, at most 1 + the limit) that keeps the edges out of view over a minute
// of this operator's performance.
double autoZoom(const Derived& d);

// The rowKeys x subSamples warp table for the final zoom, key-major, six floats an entry.
// The settings' path must cover the render's span.
std::vector<float> warpTable(const Derived& d, double zoom);

}  // namespace handheld

void renderOperator(Ctx& ctx, const Params& params);

}  // namespace sfx
