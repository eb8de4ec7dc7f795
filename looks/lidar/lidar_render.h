// The LIDAR render: a depth map of the frame, the virtual camera of this instant, a grid of
// points by style drawn by k_ssplat (two passes for the z-buffered styles, a hidden-surface pass
// for "Rows"), a ground grid, a glow, and the composite over the background. Nothing is kept
// between renders.
#pragma once
#include "engine/ctx.h"
#include "looks/lidar/lidar_camera.h"
#include "looks/lidar/lidar_kernels.h"

namespace sfx {

// Everything one render derives from its parameters, size and time, buffer pointers left null.
struct ScanPlan {
  SplatBlock splat;       // the main splat block, grid size included
  SplatBlock hidden;      // the hidden-surface pass of "Rows" (used when hidePass)
  ScompBlock comp;        // the composite's values
  ScanCamera camera;
  int depthWidth = 0, depthHeight = 0;
  bool zBuffered = false;  // two passes into the nearest-depth buffer and the solid layer
  bool hidePass = false;   // "Rows" with "Hide Back Lines"
  bool showDepth = false;
  float glow = 0.0f;
  int glowRadius = 1;
  float floorGrid = 0.0f;
  double seconds = 0.0;
  float aspect = 1.0f;
};

ScanPlan scanPlan(const Params& params, int width, int height, double time, double fps, float scale);

// The ground grid's segments in output pixels (the ones in front of the camera), for drawing
// with k_tline.
struct ScanSegment {
  double ax, ay, bx, by;
};
std::vector<ScanSegment> groundGrid(const ScanPlan& plan, int width, int height);

void renderScan(Ctx& ctx, const Params& params);

}  // namespace sfx
