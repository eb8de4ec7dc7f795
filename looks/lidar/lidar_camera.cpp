/*
 * Builds the virtual camera of one render and applies it on the host. scanCamera reads the
 * parameters, adds the chosen move, fades everything by reveal and ends with a rotation matrix, a
 * pivot and a view tangent. putCamera copies these into a SplatBlock for the kernels, while
 * projectPoint runs the projection of splatSample in double precision, so a change to one formula
 * has to be made in the other. smoothNoise supplies the wander of the drift and fly moves.
 */
#include "looks/lidar/lidar_camera.h"

#include <algorithm>
#include <cmath>

#include "engine/dmath.h"
#include "engine/param_read.h"
#include "looks/lidar/lidar_kernels.h"
#include "looks/lidar/lidar_params.h"

namespace sfx {
namespace {

constexpr double kTwoPi = 6.2831853;
constexpr double kPi = 3.14159265;
constexpr double kDegree = 0.0174533;

// A double as a float, held inside the float range (the plain conversion of a larger value is
// undefined).
float toFloat(double v) { return static_cast<float>(std::isnan(v) ? v : std::clamp(v, -3.0e38, 3.0e38)); }

// Mixes the lattice number with unsigned arithmetic, which wraps without harm, then keeps the top
// 53 bits, as many as a double holds exactly, and maps them to -1 up to but not including 1.
double noiseValue(int64_t n, uint64_t base) {
  uint64_t h = (static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull) ^ base;
  h ^= h >> 31;
  h *= 0x94D049BB133111EBull;
  return static_cast<double>((h ^ (h >> 29)) >> 11) * 0x1.0p-53 * 2.0 - 1.0;
}

}  // namespace

double smoothNoise(double x, uint32_t seed) {
  if (!std::isfinite(x)) return 0.0;
  // The clamp keeps the conversion to a 64-bit integer defined for very large x.
  const double fl = std::floor(std::clamp(x, -9.0e18, 9.0e18));
  const int64_t i = static_cast<int64_t>(fl);
  const double f = x - fl;
  const double s = f * f * (3.0 - 2.0 * f);
  const uint64_t base = static_cast<uint64_t>(seed) * 0xBF58476D1CE4E5B9ull;
  const int64_t next = static_cast<int64_t>(static_cast<uint64_t>(i) + 1u);
  return noiseValue(i, base) * (1.0 - s) + noiseValue(next, base) * s;
}

ScanCamera scanCamera(const Params& params, double seconds, float reveal, float intensity, float aspect) {
  const ParamReader p(scanLook(), params);
  auto f = [&p](int key) { return toFloat(p.value(key)); };
  const double t = std::isfinite(seconds) ? seconds : 0.0;
  const double r = reveal;
  const double B = kScanBaseTan;

  const float mt = f(kScanMoveTime);
  // At least half a second; written so that a move time that is not a number also ends up at 0.5.
  const double period = mt > 0.5f ? mt : 0.5;
  const double u = t / period;
  const double s2 = sinD(kTwoPi * u), c2 = cosD(kTwoPi * u);
  const double ramp = 0.5 - 0.5 * c2;

  ScanCamera cam;
  double yaw = f(kScanYaw), pitch = f(kScanPitch);
  double roll = static_cast<double>(f(kScanRollSpeed)) * t + f(kScanRoll);
  double d = static_cast<double>(f(kScanDistance)) * 0.5;
  // Reveal is in here and multiplies the totals again below, so a move fades with its square: at
  // 0.5 a 35 degree orbit swing becomes 8.75.
  const float g = f(kScanMoveAmount) * intensity * reveal;
  const int move = p.whole(kScanCameraMove);
  switch (move) {
    case kMoveOrbit:
      yaw += 35.0 * g * s2;
      pitch += 6.0 * g * sinD(kPi * u);
      break;
    case kMovePush: d -= 0.55 * g * ramp; break;
    case kMoveDrift:
      yaw += 10.0 * g * smoothNoise(0.08 * t, 3);
      pitch += 5.0 * g * smoothNoise(0.07 * t, 5);
      d += 0.15 * g * smoothNoise(0.05 * t, 7);
      break;
    case kMoveDollyZoom: d += 0.9 * g * ramp; break;
    case kMoveFly:
      d -= 1.1 * g * (u - std::floor(u));
      yaw += 6.0 * g * smoothNoise(0.1 * t, 9);
      break;
    default: break;
  }
  yaw *= r;
  pitch *= r;
  roll *= r;
  d *= r;
  cam.yaw = yaw;
  cam.pitch = pitch;
  cam.roll = roll;
  cam.offset = d;

  const float pulse = static_cast<float>(sinD(kTwoPi * t / 5.0));
  cam.depthScale = (f(kScanBreathe) * 0.35f * pulse + 1.0f) * (f(kScanDepth) * reveal);
  const double k = cam.depthScale;

  // Points lie between depth 1 and 1 + 0.6 k, so an orbit depth of 1 puts the pivot halfway and 2
  // at the far end.
  cam.pz = 1.0 + static_cast<double>(f(kScanOrbitDepth)) * 0.6 * k * 0.5;
  // Scaling by pz keeps the pivot on the ray through its picture position, whatever its depth.
  cam.px = (static_cast<double>(f(kScanOrbitX)) - 0.5) * 2.0 * B * aspect * cam.pz;
  cam.py = (static_cast<double>(f(kScanOrbitY)) - 0.5) * 2.0 * B * cam.pz;

  const double fov = static_cast<double>(f(kScanFov)) + 40.0;
  double T;
  if (fov <= 2.0)
    T = tanD(1.0 * kPi / 180.0);
  else if (fov < 80.0)
    T = tanD(fov * 0.5 * kPi / 180.0);
  else
    T = 0.8390996298178747;
  // Keeps (pz + d) * T equal to pz * B, so things at the pivot's depth hold their size while the
  // rest stretches. With pz 1 and d 1 the tangent halves. This replaces the field of view chosen
  // above.
  if (move == kMoveDollyZoom) T = cam.pz * B / std::max(d + cam.pz, 0.2);
  // At reveal 0 the angles, offset and depth scale are zero too, so the tangent has to return to B
  // for the points to fall on their own pixels.
  if (r < 1.0) T = (T - B) * r + B;
  cam.viewTan = T;

  const double cy = cosD(yaw * kDegree), sy = sinD(yaw * kDegree);
  const double cp = cosD(pitch * kDegree), sp = sinD(pitch * kDegree);
  const double cr = cosD(roll * kDegree), sr = sinD(roll * kDegree);
  // Yaw is applied first, then pitch, then roll. The last row holds no roll term, so rolling never
  // changes a point's view depth.
  const double m[9] = {cr * cy - sr * sp * sy, -sr * cp, cr * sy + sr * sp * cy,
                       sr * cy + cr * sp * sy, cr * cp,  sr * sy - cr * sp * cy,
                       -cp * sy,               sp,       cp * cy};
  std::copy(m, m + 9, cam.m);
  return cam;
}

void putCamera(const ScanCamera& cam, float aspect, SplatBlock& b) {
  b.depthScale = cam.depthScale;
  for (int i = 0; i < 9; ++i) b.rot[i] = toFloat(cam.m[i]);
  b.pivotX = toFloat(cam.px);
  b.pivotY = toFloat(cam.py);
  b.pivotZ = toFloat(cam.pz);
  b.camOffset = toFloat(cam.offset);
  b.baseTan = 0.36397f;
  b.viewTan = toFloat(cam.viewTan);
  b.aspect = aspect;
}

// Check w before using sx and sy: they are computed for a point at or behind the camera too, where
// they are no usable position.
void projectPoint(const ScanCamera& cam, double aspect, int width, int height, double x, double y, double z,
                  double* sx, double* sy, double* w) {
  const double* M = cam.m;
  const double dx = x - cam.px, dy = y - cam.py, dz = z - cam.pz;
  const double vw = M[6] * dx + M[7] * dy + M[8] * dz + cam.pz + cam.offset;
  const double X = M[0] * dx + M[1] * dy + M[2] * dz + cam.px;
  const double Y = M[3] * dx + M[4] * dy + M[5] * dz + cam.py;
  const double T = cam.viewTan;
  *w = vw;
  *sx = (X / (aspect * T * vw) * 0.5 + 0.5) * width;
  *sy = (Y / (T * vw) * 0.5 + 0.5) * height;
}

}  // namespace sfx
