// The holding motion of the PRISM glass: a pure function of the time, the holding style and the
// variation number, so every frame gets the same motion in any order of rendering.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/dmath.h"
#include "looks/prism/prism_render.h"

namespace sfx {
namespace {

constexpr uint64_t kStep = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kKeyStep = 0xbf58476d1ce4e5b9ull;
constexpr uint64_t kMixer = 0x94d049bb133111ebull;

// A lattice value in [0, 1).
double lattice(uint64_t z) {
  z ^= z >> 31;
  z *= kMixer;
  z ^= z >> 29;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// floor(d) as a 64-bit integer; NaN gives 0 and far values are held so the conversion is defined.
int64_t floorWhole(double d) {
  if (!(d > -1e15)) return d != d ? 0 : static_cast<int64_t>(-1e15);
  if (d >= 1e15) return static_cast<int64_t>(1e15);
  return static_cast<int64_t>(std::floor(d));
}

double smooth(double v) { return v * v * (3.0 - 2.0 * v); }

// One octave of value noise in -1..1.
double octave(double d, uint64_t key) {
  if (!std::isfinite(d)) d = 0.0;
  const int64_t i = floorWhole(d);
  const double f = d - static_cast<double>(i);
  const double s = f * f * (3.0 - 2.0 * f);
  const uint64_t iu = static_cast<uint64_t>(i);
  const double a = lattice((iu * kStep) ^ key), b = lattice((iu * kStep + kStep) ^ key);
  return (a * (1.0 - s) + b * s) * 2.0 - 1.0;
}

double octaves(double d, uint64_t k0, uint64_t k1, uint64_t k2) {
  return (octave(d, k0) + 0.5 * octave(2.03 * d, k1) + 0.25 * octave(4.1 * d, k2)) / 1.75;
}

// A signed 32-bit key base widened with its sign, times the key step.
uint64_t keyBase(int64_t v) {
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v)))) * kKeyStep;
}

// The random value of segment j for component m, in -0.5..0.5.
double segmentValue(int64_t j, int m, uint64_t base) {
  return lattice((static_cast<uint64_t>(j) * kStep) ^ (base + static_cast<uint64_t>(m) * kKeyStep)) - 0.5;
}

}  // namespace

void holdingNoise(Motion4& motion, const double& seconds, const double& speed, const int32_t& seed, double rate,
                  double shiftAmp, double turnAmp) {
  const uint64_t S = keyBase(static_cast<int64_t>(seed) + 7);
  const uint64_t C = kKeyStep;
  const double d = seconds * rate * speed;
  motion.x += octaves(d, S, S + C, S + 2 * C) * shiftAmp;
  motion.y += octaves(1.1 * d, S + 3 * C, S + 4 * C, S + 5 * C) * shiftAmp;
  motion.z += octaves(0.9 * d, S + 5 * C, S + 6 * C, S + 7 * C) * turnAmp;
}

Motion4 holdingMotion(int style, double seconds, double speed, int take, double bpm) {
  Motion4 m;
  const int32_t seed = static_cast<int32_t>(static_cast<uint32_t>(131LL * take + 4000));
  const auto noise = [&](double rate, double shift, double turn) { holdingNoise(m, seconds, speed, seed, rate, shift, turn); };
  const auto sweep = [&](double from, double by) {
    const double T = std::max(6.0 / speed, 0.5);
    const double s = smooth(std::clamp(seconds / T, 0.0, 1.0));
    m.x = from + by * s;
    noise(0.5, 0.008, 1.5);
  };
  switch (style) {
    case 1: noise(6.0, 0.0008, 0.05); break;
    case 2: {
      const double p = speed * seconds * 0.25 * 6.2831853;
      m.y = 0.01 * sinD(p);
      m.z = 0.6 * sinD(p + 0.8);
      noise(0.3, 0.004, 0.4);
      break;
    }
    case 3: noise(0.12, 0.04, 6.0); break;
    case 4:
      noise(0.45, 0.018, 3.0);
      noise(3.0, 0.002, 0.3);
      break;
    case 5:
      noise(0.9, 0.025, 5.0);
      noise(6.0, 0.004, 0.6);
      break;
    case 6: {
      const double u = speed * seconds * 2.5;
      const int64_t k = floorWhole(u);
      const double f = u - static_cast<double>(k);
      const double b = f < 0.25 ? smooth(4.0 * f) : 1.0;
      const uint64_t K = keyBase(131LL * take + 4018);
      const auto blend = [&](int c) { return segmentValue(k - 1, c, K) * (1.0 - b) + segmentValue(k, c, K) * b; };
      m.x = blend(0) * 0.25;
      m.y = blend(1) * 0.15;
      m.z = blend(2) * 40.0;
      noise(4.0, 0.004, 1.0);
      break;
    }
    case 7: sweep(0.9, -0.9); break;
    case 8: sweep(0.9, -1.8); break;
    case 9: sweep(0.0, 0.9); break;
    case 10:
      m.z = speed * seconds * 25.0;
      noise(0.4, 0.006, 0.0);
      break;
    case 11: {
      float B = static_cast<float>(bpm);
      if (!(B > 30.0f)) B = 30.0f;
      const double P = 60.0 / static_cast<double>(B);
      const int64_t k = floorWhole(seconds / P);
      const double s = smooth(std::min((seconds - static_cast<double>(k) * P) / P / 0.12, 1.0));
      const uint64_t K = keyBase(131LL * take + 4028);
      const auto step = [&](int c) {
        const double a = segmentValue(k - 1, c, K);
        return a + s * (segmentValue(k, c, K) - a);
      };
      m.x = step(0) * 0.2;
      m.z = step(1) * 30.0;
      break;
    }
    case 12:
      m.w = 0.35 * sinD(speed * seconds * 0.6 * 6.2831853);
      noise(0.4, 0.005, 0.8);
      break;
    default: break;  // Locked, and any number outside the styles
  }
  return m;
}

}  // namespace sfx
