/*
 * Turns a time and a set of operator settings into a camera pose by summing independent motion
 * layers: wander, jitter, aim errors, look-aways, breathing, steps, knocks and preset styles. Each
 * random value comes from hashing an integer slot or lattice index with a seed, so no generator
 * state is kept and times can be asked for in any order. The exception is the reframing spring,
 * which depends on its past: operatorPath simulates it into tables inside the settings, and
 * operatorPose interpolates them. Run operatorPath first for the time span wanted, since with
 * fewer than two table entries operatorPose skips reframing.
 */
#include "looks/handheld/handheld_operator.h"

#include <algorithm>
#include <cmath>

#include "engine/dmath.h"

namespace sfx {
namespace handheld {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPiShort = 3.14159265;  // the value the look-away shapes use

// The SplitMix64 multipliers. They are odd, so multiplying by them modulo 2^64 loses no
// information; changing one changes the motion for every seed.
constexpr uint64_t kG = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kM1 = 0xbf58476d1ce4e5b9ull;
constexpr uint64_t kM2 = 0x94d049bb133111ebull;

// floor(x) as a 64-bit integer; NaN counts as 0 and values far outside the range are held in it.
int64_t floorToInt(double x) {
  if (!(x == x)) return 0;
  const double f = std::floor(x);
  // Casting a double outside the int64 range is undefined. 9.0e18 lies below 2^63 (about 9.22e18),
  // which also leaves room for callers to add small index offsets.
  if (f <= -9.0e18) return static_cast<int64_t>(-9.0e18);
  if (f >= 9.0e18) return static_cast<int64_t>(9.0e18);
  return static_cast<int64_t>(f);
}

double h(int64_t k, int32_t s) { return unitHash(k, s); }
double lattice(int64_t k, int32_t s) { return 2.0 * unitHash(k, s) - 1.0; }

// Integer seeds offset in 64 bits, so no offset can overflow the 32-bit seed arithmetic.
int32_t offset(int32_t s, int n) { return static_cast<int32_t>(static_cast<uint32_t>(s) + static_cast<uint32_t>(n)); }

double smooth(double r) { return r * r * (3.0 - 2.0 * r); }

// The shape of one look-away at elapsed time tau: turn, hold with a small tremble, come back.
double glanceShape(double tau, double turn, double hold, double back) {
  if (tau < 0.0) return 0.0;
  if (tau < turn) {
    const double r = tau / turn;
    // The sine term pushes the turn ahead of the plain ease: halfway, 0.5 becomes 0.55. It fades
    // to almost zero at r = 1, so the hold starts from 1.
    return smooth(r) * (1.0 + 0.1 * sinD(kPiShort * r));
  }
  if (tau < turn + hold) return 1.0 + 0.04 * sinD(7.0 * (tau - turn));
  if (tau < turn + hold + back) {
    const double r = (tau - turn - hold) / back;
    // The same sine delays the return: halfway back the value is 0.6, not 0.5.
    return 1.0 - smooth(r) + 0.1 * sinD(kPiShort * r);
  }
  return 0.0;
}

}  // namespace

double unitHash(int64_t k, int32_t s) {
  // Widening before the + 1 keeps the largest seed from overflowing, and the + 1 keeps seed 0 at
  // index 0 from hashing to 0.
  const uint64_t seed = static_cast<uint64_t>(static_cast<int64_t>(s) + 1);
  uint64_t z = (static_cast<uint64_t>(k) * kG) ^ (seed * kM1);
  z ^= z >> 31;
  z *= kM2;
  z ^= z >> 29;
  // Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53, so the result
  // is at least 0 and strictly below 1.
  return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

// Catmull-Rom interpolation between lattice values in -1..1. It passes through p1 at f = 0 and p2
// at f = 1 with matching slopes between cells, but can overshoot: -1, 1, 1, -1 gives 1.25 at the
// middle.
double valueNoise(double x, int32_t s) {
  const int64_t i = floorToInt(x);
  const double f = (x == x) ? x - static_cast<double>(i) : 0.0;
  const double p0 = lattice(i - 1, s), p1 = lattice(i, s), p2 = lattice(i + 1, s), p3 = lattice(i + 2, s);
  return 0.5 * (2.0 * p1 + (p2 - p0) * f + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * f * f +
                (3.0 * p1 - p0 - 3.0 * p2 + p3) * f * f * f);
}

// Dividing by the sum of the weights, 1 + 0.5, keeps the scale of a single octave. The second
// octave has its own seed, so it isn't a sped-up copy of the first.
double noise2(double x, int32_t s) { return (valueNoise(x, s) + 0.5 * valueNoise(2.0 * x, offset(s, 31))) / 1.5; }

double noise3(double x, int32_t s) {
  return (valueNoise(x, s) + 0.5 * valueNoise(2.0 * x, offset(s, 31)) + 0.25 * valueNoise(4.0 * x, offset(s, 62))) /
         1.75;
}

double fbmNoise(double x, int32_t s) {
  return (valueNoise(x, s) + 0.5 * valueNoise(2.0 * x, offset(s, 31)) + 0.25 * valueNoise(4.0 * x, offset(s, 62)) +
          0.125 * valueNoise(8.0 * x, offset(s, 93))) /
         1.875;
}

BreathSample breathCycle(double t, double rate, int32_t s, double wobble) {
  // phi counts cycles: rate * t plus a slow drift of 1.6 * wobble cycles per unit of noise. A
  // wobble of 0.05 shifts the timing by about 0.08 of a cycle.
  const double phi = (noise2(0.21 * t, s) * (wobble * kTwoPi * 1.6) + rate * kTwoPi * t) / kTwoPi;
  const int64_t n = floorToInt(phi);
  const double f = (phi == phi) ? phi - static_cast<double>(n) : 0.0;
  const double a0 = 0.75 + 0.5 * h(n, offset(s, 3));
  const double a1 = 0.75 + 0.5 * h(n + 1, offset(s, 3));
  BreathSample g;
  // The amplitude eases from this cycle's a0 to the next one's a1, which becomes a0 when n steps,
  // so there is no jump. Each cycle starts at its lowest point and peaks halfway.
  g.cycle = (a0 + (a1 - a0) * f * f * (3.0 - 2.0 * f)) * -cosD(kTwoPi * f);
  // Starts at zero and has decayed to about 2e-6 of its strength by the end of the cycle, so
  // restarting it for the next n is not visible.
  g.ripple = expD(-13.0 * f) * sinD(38.0 * f) * a0;
  // One swing spans two cycles. n >> 1 holds its strength for both, and the strength changes only
  // where phi is even and the sine is zero.
  g.sway = (0.8 + 0.4 * h(n >> 1, offset(s, 5))) * sinD(kTwoPi * 0.5 * phi);
  g.side = (n & 1) != 0 ? 1.0 : -1.0;
  return g;
}

void handTremor(double t, double amplitude, int32_t s, OperatorPose& pose) {
  // The tremor's strength itself drifts, roughly between 0.2 and 1 times amplitude. The three axes
  // use different rates and seeds so that they don't shake in step.
  const double m = (noise2(0.5 * t, s) * 0.4 + 0.6) * amplitude;
  pose.pan += m * valueNoise(9.3 * t, offset(s, 1));
  pose.tilt += m * valueNoise(10.7 * t, offset(s, 2));
  pose.roll += 0.7 * m * valueNoise(8.1 * t, offset(s, 3));
}

void operatorPath(OperatorSettings& s, double from, double to) {
  // Written in this form, the test also rejects NaN. The replacement is stored in the settings
  // because operatorPose divides by the same step.
  if (!(s.pathStep > 0.0) || !std::isfinite(s.pathStep)) s.pathStep = 1.0 / 240.0;
  const double d = s.pathStep;
  if (!std::isfinite(from)) from = 0.0;
  if (!std::isfinite(to) || to < from) to = from;
  // The spring starts at rest at zero, so ten seconds of lead-in let it catch up before the first
  // wanted time. Rounding down to a whole step keeps the samples on a common time grid.
  s.pathStart = std::floor((from - 10.0) / d) * d;
  // Spans are at most a minute and a half; the bound (1000 s at 240 steps a second) only keeps a
  // nonsensical one, such as a time so large that its steps vanish in rounding, from taking
  // memory and time.
  const double steps = std::min(std::ceil((to - s.pathStart) / d), 240000.0);
  const size_t n = static_cast<size_t>(std::max(steps, 0.0));
  // The two extra entries give the last interval a right-hand neighbour. A 2-second span at 240
  // steps a second needs about 2880 steps with the lead-in, so about 2882 entries.
  s.pathPan.assign(n + 2, 0.0);
  s.pathTilt.assign(n + 2, 0.0);

  // Dead zone: the aim target stays put until the wander leaves it by more than this. Corrections
  // of 0.5 and drift of 2 give (0.45 - 0.15) * 2 = 0.6; stronger corrections narrow it.
  const double bandPan = std::max((0.45 - 0.3 * s.corrections) * s.drift, 0.03);
  const double bandTilt = 0.8 * bandPan;
  // The spring's natural frequency runs from 0.6 Hz at corrections 0 to 2.2 Hz at 1. Damping of
  // 1.2 * omega is a damping ratio of 0.6, so it overshoots slightly before settling.
  const double omega = (1.6 * s.corrections + 0.6) * kTwoPi;
  const double stiffness = omega * omega, damping = 1.2 * omega;
  const double rate = std::max(s.driftSpeed, 0.01);
  double targetPan = 0.0, posPan = 0.0, velPan = 0.0;
  double targetTilt = 0.0, posTilt = 0.0, velTilt = 0.0;
  for (size_t i = 0; i < n + 2; ++i) {
    const double ti = s.pathStart + static_cast<double>(i) * d;
    const double u = ti * rate;
    // This must stay the same wander as in operatorPose (seeds 1 and 2, the 1.13 rate, the 0.7
    // tilt factor), or the correction would subtract an unrelated motion.
    const double rawPan = fbmNoise(u, offset(s.seed, 1)) * s.drift;
    const double rawTilt = fbmNoise(1.13 * u, offset(s.seed, 2)) * 0.7 * s.drift;
    if (std::fabs(rawPan - targetPan) > bandPan) targetPan = rawPan;
    if (std::fabs(rawTilt - targetTilt) > bandTilt) targetTilt = rawTilt;
    // Velocity is updated first and the position then uses the new velocity. This semi-implicit
    // order keeps the oscillation from gaining energy as plain Euler steps would.
    velPan += ((targetPan - posPan) * stiffness - damping * velPan) * d;
    posPan += d * velPan;
    velTilt += ((targetTilt - posTilt) * stiffness - damping * velTilt) * d;
    posTilt += d * velTilt;
    s.pathPan[i] = posPan;
    s.pathTilt[i] = posTilt;
  }
}

OperatorPose operatorPose(const OperatorSettings& s, double t) {
  OperatorPose p;
  const int32_t seed = s.seed;

  // Wander.
  const double u = std::max(s.driftSpeed, 0.01) * t;
  p.pan = fbmNoise(u, offset(seed, 1)) * s.drift;
  p.tilt = 0.7 * s.drift * fbmNoise(1.13 * u, offset(seed, 2));
  p.roll = 0.45 * s.drift * noise3(0.87 * u, offset(seed, 3));

  // Reframing: the operator pulls the aim back along the spring-lagged path.
  const size_t entries = std::min(s.pathPan.size(), s.pathTilt.size());
  // The size test also protects entries - 2 below, which is unsigned and would wrap around.
  if (s.corrections > 0.0 && entries >= 2 && s.pathStep > 0.0) {
    const double q = (t - s.pathStart) / s.pathStep;
    const double last = static_cast<double>(entries - 2);
    const double fi = std::clamp(std::floor(q == q ? q : 0.0), 0.0, last);
    const size_t i = static_cast<size_t>(fi);
    // Times before the table use its first entry and times past it the last. Inside, q = 2.25
    // blends entries 2 and 3 with weights 0.75 and 0.25.
    const double w = std::clamp(q - fi, 0.0, 1.0);
    p.pan -= s.corrections * ((1.0 - w) * s.pathPan[i] + w * s.pathPan[i + 1]);
    p.tilt -= s.corrections * ((1.0 - w) * s.pathTilt[i] + w * s.pathTilt[i + 1]);
    p.roll *= 1.0 - 0.6 * s.corrections;
  }

  // Jitter and tremor.
  const double m = (noise2(0.17 * t, offset(seed, 10)) * 0.6 + 1.0) * s.nervousness;
  p.pan += m * (0.22 * noise3(3.1 * t, offset(seed, 11)) + 0.05 * valueNoise(9.0 * t, offset(seed, 12)));
  p.tilt += m * (0.18 * noise3(3.7 * t, offset(seed, 13)) + 0.04 * valueNoise(11.0 * t, offset(seed, 14)));
  p.roll += m * 0.22 * noise3(2.3 * t, offset(seed, 15));
  if (s.nervousness > 0.0) handTremor(t, 0.04 * s.nervousness, offset(seed, 17), p);

  // Forward / back sway.
  p.push = noise3(0.23 * t, offset(seed, 16)) * s.lean;

  // Aim miss and look-aways, slot by slot.
  if (s.glanceEvery > 0.05) {
    const double P = s.glanceEvery;
    const int64_t H = floorToInt(t / P);
    for (int64_t k = H - 1; k <= H + 1; ++k) {
      // Triangular weights centred on each slot's middle cross-fade the aim errors. With P = 4 and
      // t = 5, slots 0, 1 and 2 weigh 0.25, 0.75 and 0, so the sum stays 1.
      const double wk = std::max(0.0, 1.0 - std::fabs(t - (static_cast<double>(k) + 0.5) * P) / P);
      p.pan += wk * s.aimError * (2.0 * h(k, offset(seed, 20)) - 1.0);
      p.tilt += wk * 0.7 * s.aimError * (2.0 * h(k, offset(seed, 21)) - 1.0);
    }
    if (s.glances > 0.0) {
      // The previous slot is included because a look-away starts 0.2 to 0.7 of the way through its
      // slot and can last up to 2.1 seconds, running into this one.
      for (int64_t k = H - 1; k <= H; ++k) {
        // About 65 % of slots hold a look-away; the same hash decides it at every t, so one never
        // vanishes midway.
        if (h(k, offset(seed, 22)) > 0.65) continue;
        const double tau = t - (static_cast<double>(k) + 0.2 + 0.5 * h(k, offset(seed, 23))) * P;
        double A = s.glances * (0.5 + 0.5 * h(k, offset(seed, 25)));
        if (h(k, offset(seed, 26)) < 0.5) A = -A;
        const double turn = 0.25 + 0.2 * h(k, offset(seed, 28));
        const double hold = 0.3 + 0.6 * h(k, offset(seed, 24));
        const double back = 0.45 + 0.3 * h(k, offset(seed, 29));
        const double b = glanceShape(tau, turn, hold, back);
        p.pan += b * A;
        p.tilt += (h(k, offset(seed, 27)) - 0.5) * 0.25 * A * b;
      }
    }
  }

  // Breathing.
  double shiftY = 0.0;
  if (s.breathing > 0.0 || s.breathRise > 0.0) {
    // Phase in radians; a bpm of 15 gives one cycle every four seconds, with its timing drifting
    // by about a fifth of a cycle.
    const double phi = noise2(0.21 * t, offset(seed, 30)) * 1.2063715789784806 + s.bpm / 60.0 * kTwoPi * t;
    const double mb = (noise2(0.17 * t, offset(seed, 31)) * 0.3 + 1.0) *
                      (sinD(phi) + 0.28 * sinD(2.0 * phi + 0.7)) * 0.85;
    shiftY = s.breathRise * mb;
    p.tilt += s.breathing * mb;
    p.roll += 0.25 * s.breathing * sinD(phi + 1.1);
  }
  p.shiftY = shiftY;

  // Walking: one cycle per step.
  if (s.walk > 0.0) {
    const BreathSample g = breathCycle(t, s.spm / 60.0, offset(seed, 40), 0.05);
    // Assigns rather than adds, so the breathing shift has to be included again here.
    p.shiftY = (1.5 * g.cycle + 0.5 * g.ripple) * s.walk + shiftY;
    p.shiftX = 1.4 * s.walk * g.sway;
    p.roll += 0.1 * s.walk * noise3(2.0 * t, offset(seed, 41)) + (0.15 * g.side * g.ripple + 0.5 * g.sway) * s.walk;
    p.pan += 0.18 * s.walk * noise3(0.7 * t, offset(seed, 42)) + 0.3 * s.walk * g.sway;
    p.tilt += 2.0 * s.stepNod * s.walk * (1.6 * g.ripple + g.cycle);
  }

  // Knocks: each rings down over the following slots.
  if (s.bumps > 0.0 && s.bumpEvery > 0.05) {
    const double P = s.bumpEvery;
    const int64_t H = floorToInt(t / P);
    // Looks two slots back so that older knocks can finish ringing. A knock from slot j drops out
    // only once it is at least two slots old.
    for (int64_t j = H - 2; j <= H; ++j) {
      if (h(j, offset(seed, 50)) > 0.7) continue;
      const double r = t - (static_cast<double>(j) + h(j, offset(seed, 51))) * P;
      if (r < 0.0) continue;
      const double e = expD(-7.0 * r) * sinD((1.0 + 0.2 * h(j, offset(seed, 56))) * kTwoPi * s.bumpRing * r);
      const double U = (0.4 + 0.6 * h(j, offset(seed, 52))) * s.bumps;
      p.roll += (h(j, offset(seed, 54)) - 0.5) * 0.6 * U * e;
      p.shiftY += 0.8 * U * e;
      p.pan += (h(j, offset(seed, 55)) - 0.5) * 0.4 * U * e;
      // Subtracting 0.3 instead of 0.5 biases the tilt kick to one side: the factor runs from -0.3
      // to 0.7.
      p.tilt += (h(j, offset(seed, 53)) - 0.3) * U * e;
    }
  }

  // Built-in operator styles.
  if (!(s.recSource != 0 && !(s.recAmount > 0.0))) {
    if (s.recSource != 0) handPose(seed, s.recSource, t, s.recAmount, p);
    // The second style is added at half strength, and also applies when recSource is 0.
    if (s.recBlend != 0 && 0.5 * s.recAmount > 0.0) handPose(seed, s.recBlend, t, 0.5 * s.recAmount, p);
  }

  // Must come last: the roll follows the pan summed from every layer, so a pan of 5 adds 1 of
  // roll.
  p.roll += 0.2 * p.pan;
  return p;
}

void handPose(int32_t seed, int32_t style, double t, double a, OperatorPose& pose) {
  // Gives each style its own base seed, 117 for style 1 and 134 for style 2. The clamp keeps the
  // product from overflowing for extreme style numbers.
  const int32_t s = offset(seed, 17 * std::clamp(style, -1000, 1000) + 100);
  switch (style) {
    case 1: {  // Phone Vlog
      const double q = (0.35 * noise2(0.17 * t, s) + 1.0) * a;
      pose.pan += 0.4 * q * fbmNoise(1.2 * t, s);
      pose.tilt += 0.32 * q * fbmNoise(1.05 * t, offset(s, 2));
      pose.roll += 0.45 * q * fbmNoise(0.85 * t, offset(s, 4));
      pose.shiftX += 0.6 * a * noise3(0.7 * t, offset(s, 6));
      pose.shiftY += 0.5 * a * noise3(0.8 * t, offset(s, 7));
      handTremor(t, 0.05 * a, offset(s, 8), pose);
      break;
    }
    case 2: {  // Walk & Talk
      const BreathSample g = breathCycle(t, 1.85, s, 0.05);
      pose.shiftY += (1.3 * g.cycle + 0.35 * g.ripple) * a;
      pose.pan += 0.25 * a * noise3(0.5 * t, offset(s, 2)) + 0.28 * a * g.sway;
      pose.tilt += (0.22 * g.cycle + 0.25 * g.ripple) * a;
      pose.roll += (0.12 * g.side * g.ripple + 0.45 * g.sway) * a + 0.12 * a * noise3(1.8 * t, offset(s, 1));
      pose.shiftX += 1.2 * a * g.sway;
      handTremor(t, 0.03 * a, offset(s, 9), pose);
      break;
    }
    case 3: {  // Running
      // The same step cycle as style 2, but faster and with a larger share of ripple, so each
      // footfall hits harder.
      const BreathSample g = breathCycle(t, 2.75, s, 0.06);
      pose.shiftY += (2.2 * g.cycle + 1.3 * g.ripple) * a;
      pose.pan += 0.45 * a * noise3(1.2 * t, offset(s, 2)) + (0.25 * g.side * g.ripple + 0.7 * g.sway) * a;
      pose.tilt += (0.6 * g.cycle + 0.8 * g.ripple) * a;
      pose.roll += (0.4 * g.side * g.ripple + 1.1 * g.sway) * a + 0.3 * a * noise3(2.6 * t, offset(s, 1));
      pose.shiftX += 1.6 * a * g.sway;
      handTremor(t, 0.06 * a, offset(s, 9), pose);
      break;
    }
    case 4: {  // Gimbal
      const BreathSample g = breathCycle(t, 1.75, s, 0.05);
      pose.pan += 0.55 * a * noise3(0.13 * t, s);
      pose.tilt += 0.3 * a * noise3(0.11 * t, offset(s, 1));
      pose.shiftY += 0.4 * a * noise2(0.25 * t, offset(s, 2)) + (0.45 * g.cycle + 0.05 * g.ripple) * a;
      pose.roll += 0.06 * a * noise2(0.3 * t, offset(s, 4));
      pose.shiftX += 0.8 * a * noise3(0.18 * t, offset(s, 3));
      break;
    }
    case 5: {  // Car
      pose.tilt += (0.22 * fbmNoise(2.1 * t, offset(s, 1)) + 0.035 * valueNoise(23.0 * t, s)) * a;
      pose.roll += (0.28 * fbmNoise(1.3 * t, offset(s, 3)) + 0.03 * valueNoise(19.0 * t, offset(s, 2))) * a;
      pose.pan += 0.22 * a * noise3(0.45 * t, offset(s, 4));
      pose.shiftY += 0.7 * a * noise3(2.4 * t, offset(s, 5));
      // Road bumps, each ringing on into the next 1.7-second slot.
      const int64_t H = floorToInt(t / 1.7);
      for (int64_t k = H - 1; k <= H; ++k) {
        if (h(k, offset(s, 6)) > 0.45) continue;
        const double r = t - (static_cast<double>(k) + h(k, offset(s, 7))) * 1.7;
        if (r < 0.0) continue;
        // Swings 4.5 times a second. By the time its slot leaves the loop a bump is at least 1.7
        // seconds old and down to about 0.0002 of its strength.
        const double w = (h(k, offset(s, 8)) + 0.5) * expD(-5.0 * r) * sinD(28.274333882308138 * r);
        pose.shiftY += 0.9 * a * w;
        pose.tilt += 0.35 * a * w;
        pose.roll += (h(k, offset(s, 9)) - 0.5) * 0.15 * a * w;
      }
      break;
    }
    case 6: {  // Shoulder Rig
      const double q = (0.3 * noise2(0.17 * t, s) + 1.0) * a;
      pose.pan += 0.38 * q * fbmNoise(0.55 * t, s);
      const int64_t n = floorToInt(t / 3.1);
      const double f = t / 3.1 - static_cast<double>(n);
      // A small kick at the start of each 3.1-second slot, with random sign and size. It starts
      // from zero and fades to under 2 % by the slot's end, hiding the change of n.
      const double e = expD(-4.0 * f) * 0.25 * (h(n, offset(s, 3)) - 0.5) * sinD(9.0 * f) * a;
      pose.tilt += 0.22 * q * fbmNoise(0.7 * t, offset(s, 1)) + 0.5 * e;
      pose.roll += 0.32 * q * fbmNoise(0.45 * t, offset(s, 2)) + e;
      handTremor(t, 0.015 * a, offset(s, 9), pose);
      break;
    }
    default:
      break;
  }
}

}  // namespace handheld
}  // namespace sfx
