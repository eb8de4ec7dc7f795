#include "tools/render/test_clip.h"

#include <algorithm>
#include <cmath>

#include "engine/dmath.h"

namespace sfx::cli {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Coverage of a shape edge from a signed distance in pixels (negative inside), about one pixel wide.
float cover(double d) { return static_cast<float>(std::clamp(0.5 - d, 0.0, 1.0)); }

void blend(float* p, float r, float g, float b, float a) {
  p[0] += (r - p[0]) * a;
  p[1] += (g - p[1]) * a;
  p[2] += (b - p[2]) * a;
}

}  // namespace

Image testClipFrame(int frame, int width, int height, double rate) {
  Image img(std::max(width, 1), std::max(height, 1));
  const int w = img.width, h = img.height;
  const double t = frame / (rate > 0 ? rate : 24.0);
  const double s = h / 360.0;  // shapes scale with the frame
  const double horizon = h * 0.58;

  // Ball: bounces across the frame once every four seconds.
  const double phase = std::fmod(t / 4.0, 1.0);
  const double bx = w * (0.1 + 0.8 * (phase < 0.5 ? phase * 2 : 2 - phase * 2));
  const double by = horizon - std::abs(sinD(t * kPi * 1.5)) * h * 0.35 - 28 * s;
  const double br = 28 * s;
  // Turning bar around a hub on the left.
  const double hx = w * 0.22, hy = h * 0.30, angle = t * 1.3;
  const double ca = cosD(angle), sa = sinD(angle);
  // Sliding square on the ground.
  const double sqx = w * (0.5 + 0.3 * sinD(t * 0.9)), sqy = h * 0.70, sqh = 30 * s;

  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float* p = img.at(x, y);
      const double fx = x + 0.5, fy = y + 0.5;
      if (fy < horizon) {
        const float v = static_cast<float>(fy / horizon);
        p[0] = 0.10f + 0.75f * v;
        p[1] = 0.22f + 0.45f * v;
        p[2] = 0.55f + 0.15f * v;
      } else {
        // Ground: a grid receding to the horizon, drifting towards the viewer.
        const double depth = (fy - horizon) / (h - horizon + 1e-9);
        const double z = 1.0 / (depth + 0.05);
        const double gx = (fx - w * 0.5) / (w * 0.5) * z * 2.0;
        const double gz = z * 2.0 - t * 2.0;
        const double lx = std::abs(gx - std::floor(gx + 0.5)), lz = std::abs(gz - std::floor(gz + 0.5));
        const bool line = std::min(lx, lz) < 0.04 * std::max(1.0, z * 0.25);
        // Lines fade into a haze towards the horizon, where they would only alias.
        const float haze = static_cast<float>(std::clamp((depth - 0.02) / 0.12, 0.0, 1.0));
        const float shade = static_cast<float>(0.25 + 0.35 * depth);
        p[0] = 0.36f * shade;
        p[1] = 0.60f * shade;
        p[2] = 0.24f * shade;
        if (line) blend(p, 0.85f, 0.80f, 0.40f, haze);
        blend(p, 0.55f, 0.50f, 0.55f, (1.0f - haze) * 0.6f);
      }
      p[3] = 1.0f;

      // Sun with a soft halo.
      const double sd = hypotD(fx - w * 0.78, fy - h * 0.18) - 34 * s;
      blend(p, 1.0f, 0.92f, 0.55f, cover(sd));
      if (sd > 0) blend(p, 1.0f, 0.85f, 0.5f, static_cast<float>(0.35 * expD(-sd / (30 * s))));

      // Turning bar.
      const double rx = (fx - hx) * ca + (fy - hy) * sa, ry = -(fx - hx) * sa + (fy - hy) * ca;
      const double bar = std::max(std::abs(rx) - 70 * s, std::abs(ry) - 6 * s);
      blend(p, 0.95f, 0.95f, 0.95f, cover(bar));
      blend(p, 0.15f, 0.15f, 0.15f, cover(hypotD(fx - hx, fy - hy) - 9 * s));

      // Sliding square and its shadow.
      const double sq = std::max(std::abs(fx - sqx), std::abs(fy - sqy)) - sqh;
      blend(p, 0.0f, 0.0f, 0.0f, 0.35f * cover(std::max(std::abs(fx - sqx - 8 * s), std::abs(fy - sqy - 8 * s)) - sqh));
      blend(p, 0.1f, 0.75f, 0.35f, cover(sq));

      // Bouncing ball, shaded.
      const double bd = hypotD(fx - bx, fy - by);
      const float lit = static_cast<float>(std::clamp(1.0 - hypotD(fx - bx + br * 0.35, fy - by + br * 0.35) / (br * 1.6), 0.2, 1.0));
      blend(p, 0.9f * lit + 0.1f, 0.15f * lit, 0.12f * lit, cover(bd - br));

      // Colour bars and a grey ramp along the bottom.
      const double barsTop = h * 0.88, rampTop = h * 0.95;
      if (fy >= barsTop && fy < rampTop) {
        static const float bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                         {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
        const int i = std::min(7, x * 8 / w);
        p[0] = bars[i][0] * 0.75f;
        p[1] = bars[i][1] * 0.75f;
        p[2] = bars[i][2] * 0.75f;
      } else if (fy >= rampTop) {
        p[0] = p[1] = p[2] = static_cast<float>(fx / w);
      }
    }
  }
  return img;
}

}  // namespace sfx::cli
