// The simulated camera operator of the HANDHELD look: deterministic noise and gait cycles of
// time and an integer seed, the reframing path and the pose of the camera at any time.
// Angles are in degrees, shifts in centimetres, times in seconds. Host code only.
#pragma once
#include <cstdint>
#include <vector>

namespace sfx {
namespace handheld {

// A double in [0, 1) from a 64-bit time slot and a seed; the same arguments give the same value.
double unitHash(int64_t k, int32_t s);
// One-dimensional value noise through the hashed lattice, Catmull-Rom interpolated; about -1..1.
double valueNoise(double x, int32_t s);
// Two, three and four octaves of valueNoise, each octave at twice the rate and half the weight.
double noise2(double x, int32_t s);
double noise3(double x, int32_t s);
double fbmNoise(double x, int32_t s);

struct BreathSample {
  double cycle = 0.0;   // the main wave
  double ripple = 0.0;  // a short damped shake at the start of each cycle
  double sway = 0.0;    // a wave at half the cycle rate
  double side = 0.0;    // +1 or -1, alternating from cycle to cycle
};
// A gait or breath cycle of `rate` cycles per second whose period and amplitude vary per cycle.
BreathSample breathCycle(double t, double rate, int32_t s, double wobble);

struct OperatorPose {
  double pan = 0.0, tilt = 0.0, roll = 0.0;        // degrees
  double shiftX = 0.0, shiftY = 0.0, push = 0.0;  // centimetres
};

// Fine shake of the hands added to pan, tilt and roll.
void handTremor(double t, double amplitude, int32_t s, OperatorPose& pose);

struct OperatorSettings {
  double drift = 0.0;
  double driftSpeed = 0.3;
  double lean = 0.0;
  double nervousness = 0.0;
  double corrections = 0.0;  // 0..1
  double aimError = 0.0;
  double glances = 0.0;
  double glanceEvery = 3.0;
  double breathing = 0.0;
  double bpm = 15.0;
  double breathRise = 0.0;
  double walk = 0.0;
  double spm = 105.0;
  double stepNod = 0.0;
  double bumps = 0.0;
  double bumpEvery = 2.0;
  double bumpRing = 5.0;
  double recAmount = 0.0;  // 1 = 100 %
  int32_t recSource = 0;   // built-in style 0..6
  int32_t recBlend = 0;    // second style, mixed in at half the amount
  int32_t seed = 0;
  double pathStart = 0.0;
  double pathStep = 1.0 / 240.0;
  std::vector<double> pathPan;
  std::vector<double> pathTilt;
};

// Fills the reframing path for the span from..to (with a 10-second run-in before it).
void operatorPath(OperatorSettings& s, double from, double to);
// The camera's pose at time t; reads the path filled by operatorPath when corrections > 0.
OperatorPose operatorPose(const OperatorSettings& s, double t);
// Adds a built-in operator style (1..6; anything else adds nothing) at `amount`.
void handPose(int32_t seed, int32_t style, double t, double amount, OperatorPose& pose);

}  // namespace handheld
}  // namespace sfx
