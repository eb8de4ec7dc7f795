/*
 * Paints a dusk city one pixel at a time, from back to front, so each layer covers or tints what
 * was drawn before it. Sizes scale with the picture height (a factor of 1 at 360 rows) and all
 * motion comes from the time in seconds, so the same frame, size and rate give the same picture.
 * The source keeps the last picture it made and hands out shared ownership of it.
 */
#include "tools/render/second_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/dmath.h"

namespace sfx::cli {
namespace {

float cover(double d) { return static_cast<float>(std::clamp(0.5 - d, 0.0, 1.0)); }

void blend(float* p, float r, float g, float b, float a) {
  p[0] += (r - p[0]) * a;
  p[1] += (g - p[1]) * a;
  p[2] += (b - p[2]) * a;
}

// A whole-number hash of two integers to 0..1, for window lights and building heights.
double hash2(int a, int b) {
  uint32_t h = static_cast<uint32_t>(a) * 0x9e3779b1u ^ static_cast<uint32_t>(b) * 0x85ebca77u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  // The low 24 bits over 2^24, so the result stays below 1.
  return (h & 0xffffffu) / static_cast<double>(0x1000000);
}

}  // namespace

Image secondClipFrame(int frame, int width, int height, double rate) {
  Image img(std::max(width, 1), std::max(height, 1));
  const int w = img.width, h = img.height;
  const double t = frame / (rate > 0 ? rate : 24.0);
  const double s = h / 360.0;
  const double skyline = h * 0.62, road = h * 0.80;
  const double moonX = w * (0.18 + 0.02 * t), moonY = h * (0.30 - 0.015 * t), moonR = 26 * s;
  const double ringX = w * 0.55, ringY = h * 0.38;
  const double buildingW = 38 * s;

  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float* p = img.at(x, y);
      const double fx = x + 0.5, fy = y + 0.5;
      // Dusk: violet overhead to orange at the skyline.
      const float v = static_cast<float>(std::clamp(fy / skyline, 0.0, 1.0));
      p[0] = 0.20f + 0.75f * v * v;
      p[1] = 0.08f + 0.35f * v * v;
      p[2] = 0.38f - 0.20f * v;
      p[3] = 1.0f;

      // Moon with a faint glow.
      const double md = hypotD(fx - moonX, fy - moonY) - moonR;
      if (md > 0) blend(p, 0.9f, 0.9f, 1.0f, static_cast<float>(0.25 * expD(-md / (18 * s))));
      blend(p, 0.95f, 0.95f, 0.88f, cover(md));

      // Rings pulsing out from the middle of the sky.
      const double rd = hypotD(fx - ringX, fy - ringY);
      // Distance to the nearest ring line, with rings 22 units apart and 4 thick. Adding 1000
      // leaves the fraction alone but keeps fmod's argument positive for the first 666 seconds.
      const double ring = std::abs(std::fmod(rd / (22 * s) - t * 1.5 + 1000.0, 1.0) - 0.5) * 22 * s - 2.0 * s;
      if (rd < 150 * s) blend(p, 0.3f, 0.95f, 0.95f, 0.8f * cover(ring) * static_cast<float>(1.0 - rd / (150 * s)));

      // Skyline: buildings of hashed heights, windows lit and unlit.
      const int col = static_cast<int>(std::floor(fx / buildingW));
      // Roofs stand 40 to 150 units above the skyline. The hash takes only the column, so a
      // building keeps its height from frame to frame.
      const double top = skyline - (40 + 110 * hash2(col, 7)) * s;
      if (fy >= top && fy < road) {
        p[0] = 0.06f, p[1] = 0.05f, p[2] = 0.10f;
        const double lx = std::fmod(fx, buildingW), ly = fy - top;
        const int wx = static_cast<int>(lx / (9 * s)), wy = static_cast<int>(ly / (12 * s));
        // Each 9 by 12 unit cell is glass past its first 3 across and 5 down, with a 4 unit wall
        // at both sides of the building.
        const bool inWindow = std::fmod(lx, 9 * s) > 3 * s && std::fmod(ly, 12 * s) > 5 * s && lx > 4 * s &&
                              lx < buildingW - 4 * s;
        // Lights switch on and off slowly.
        const bool lit = hash2(col * 31 + wx, wy + static_cast<int>(t * 0.5)) > 0.55;
        if (inWindow && lit) blend(p, 1.0f, 0.82f, 0.35f, 0.9f);
      }

      // Road with stripes sliding to the left.
      if (fy >= road) {
        p[0] = 0.12f, p[1] = 0.11f, p[2] = 0.13f;
        const double stripe = std::fmod(fx + t * 120 * s + 1e6, 60 * s);
        if (std::abs(fy - (road + h * 0.10)) < 3 * s && stripe < 30 * s) blend(p, 0.95f, 0.95f, 0.95f, 1.0f);
      }
    }
  }
  return img;
}

std::shared_ptr<const Image> SecondClipSource::frame(int frame) {
  // The null test matters: lastFrame_ starts at 0, which is also a valid frame to ask for.
  if (!last_ || lastFrame_ != frame) {
    last_ = std::make_shared<const Image>(secondClipFrame(frame, w_, h_, rate_));
    lastFrame_ = frame;
  }
  return last_;
}

std::string SecondClipSource::describe() const {
  return "built-in second clip " + std::to_string(w_) + "x" + std::to_string(h_);
}

}  // namespace sfx::cli
