// The LIDAR virtual camera: a pinhole camera that, at rest, shows every picture point placed at
// its depth on its own pixel, and that yaw, pitch, roll, distance, field of view and six moves
// turn around the depth-lifted picture.
#pragma once
#include <cstdint>

#include "engine/ctx.h"

namespace sfx {

struct SplatBlock;

// tan 20 degrees: at this view tangent the picture plane at depth 1 exactly fills the frame.
inline constexpr double kScanBaseTan = 0.36397023381449695;

enum ScanMove { kMoveStatic = 0, kMoveOrbit = 1, kMovePush = 2, kMoveDrift = 3, kMoveDollyZoom = 4, kMoveFly = 5 };

struct ScanCamera {
  float depthScale = 0.0f;  // the farthest points lie at depth 1 + 0.6 k
  double yaw = 0.0, pitch = 0.0, roll = 0.0;  // degrees, already scaled by "reveal"
  double offset = 0.0;                        // added along the view axis
  double px = 0.0, py = 0.0, pz = 1.0;        // the pivot
  double viewTan = kScanBaseTan;              // tangent of half the vertical field of view
  double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // rotation, row-major
};

// 1-D value noise in -1..1 with smooth steps between whole x.
double smoothNoise(double x, uint32_t seed);

// The camera of one render from the look's parameter values, the time in seconds, "reveal",
// the intensity factor and the aspect ratio.
ScanCamera scanCamera(const Params& params, double seconds, float reveal, float intensity, float aspect);

// Writes the camera's fields (depth scale, rotation, pivot, offset, tangents, aspect) into a
// splat block.
void putCamera(const ScanCamera& cam, float aspect, SplatBlock& b);

// Projects a world point to output pixels (sx, sy); w is its view depth.
void projectPoint(const ScanCamera& cam, double aspect, int width, int height, double x, double y, double z,
                  double* sx, double* sy, double* w);

}  // namespace sfx
