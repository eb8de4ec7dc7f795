// TAPE's camera optics on fixtures where each term has a value of its own: how far the lens
// footprint reaches, where chromatic aberration moves red and blue, which taps light the bloom,
// the vignette's falloff, white balance and saturation, and the noise streams of the sensor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/backend.h"
#include "engine/pixel.h"
#include "looks/tape/tape_kernels.h"
#include "tape_test_rig.h"

namespace {

using sfx::F4;
using sfx::f4;

// A packed source of srcW x srcH from a picture function and a neutral sensor block over it:
// no gain, no clip below 1, no noise, full saturation.
struct Sensor {
  int srcW, srcH, w, h;
  std::vector<uint32_t> src;
  std::vector<F4> out;
  sfx::FsenseBlock b{};

  Sensor(int srcW_, int srcH_, int w_, int h_, const std::function<F4(int, int)>& picture)
      : srcW(srcW_), srcH(srcH_), w(w_), h(h_) {
    for (int y = 0; y < srcH; ++y)
      for (int x = 0; x < srcW; ++x) src.push_back(sfx::packPixel(picture(x, y)));
    out.assign(static_cast<size_t>(w) * h, f4(-1, -1, -1, -1));
    taperig::neutralSense(b, src.data(), srcW, srcH, w, h, out.data());
  }
  const std::vector<F4>& go() {
    sfx::cpuBackend()->launch("k_fsense", &b, sizeof b, b.width, b.height);
    return out;
  }
  F4 at(int x, int y) const { return out[static_cast<size_t>(y) * w + x]; }
};

// Red, green and blue back from a working pixel (luma, Cb, Cr) made at saturation 1, no mono.
struct Rgb {
  float r, g, b;
};
Rgb rgbOf(const F4& p) {
  const float r = p.x + p.z / 0.713f, b = p.x + p.y / 0.565f;
  return {r, (p.x - 0.299f * r - 0.114f * b) / 0.587f, b};
}

TEST(TapeOptics, TheFootprintReachesAQuarterPixelPlusHalfTheSoftnessEachWay) {
  // Working pixels two source pixels wide over a vertical step at source column 16: pixel 7 is
  // centred on column 14.5. Its taps sit (footprint + 0.5) * 2 * 0.5 source pixels either side,
  // so they reach the bright side only as the footprint grows.
  struct Case {
    float footprint, left, right;  // green of working pixels 7 and 8
  } cases[] = {{0.0f, 0.0f, 1.0f}, {0.5f, 0.25f, 0.75f}, {1.0f, 0.5f, 0.5f}, {2.0f, 0.5f, 0.5f}};
  for (const Case& c : cases) {
    Sensor s(32, 8, 16, 8, [](int x, int) { return x >= 16 ? f4(1, 1, 1, 1) : f4(0, 0, 0, 1); });
    s.b.footprint = c.footprint;
    s.go();
    EXPECT_NEAR(rgbOf(s.at(7, 3)).g, c.left, 1e-5f) << c.footprint;
    EXPECT_NEAR(rgbOf(s.at(8, 3)).g, c.right, 1e-5f) << c.footprint;
    EXPECT_NEAR(rgbOf(s.at(2, 3)).g, 0.0f, 1e-5f) << c.footprint;
  }
  // On a one-to-one grid of alternating columns the quarter-pixel reach of a sharp lens shows:
  // each tap takes 1 - l of its own column, l = (footprint + 0.5) / 2.
  for (const float footprint : {0.0f, 0.5f, 1.0f}) {
    Sensor s(16, 8, 16, 8, [](int x, int) { return x % 2 ? f4(0, 0, 0, 1) : f4(1, 1, 1, 1); });
    s.b.footprint = footprint;
    s.go();
    EXPECT_NEAR(rgbOf(s.at(6, 3)).g, 1.0f - (footprint + 0.5f) * 0.5f, 1e-5f) << footprint;
  }
  // The reach is the same down the rows: a horizontal step, working rows one source row tall
  // and columns two wide, so the vertical reach also follows the horizontal downscale.
  Sensor v(32, 24, 16, 24, [](int, int y) { return y >= 12 ? f4(1, 1, 1, 1) : f4(0, 0, 0, 1); });
  v.b.footprint = 0.0f;  // l = 0.5: row 11 reads rows 10.5 and 11.5
  v.go();
  EXPECT_NEAR(rgbOf(v.at(5, 11)).g, 0.25f, 1e-5f);
  EXPECT_NEAR(rgbOf(v.at(5, 12)).g, 0.75f, 1e-5f);
  EXPECT_NEAR(rgbOf(v.at(5, 9)).g, 0.0f, 1e-5f);
}

TEST(TapeOptics, AberrationMovesRedOutAndBlueInByAShareOfTheActiveArea) {
  // Red codes rise by 5 per column, blue by 5 per row, so a position reads back as a value. The
  // active area is the middle 100 of 200 columns, at one working pixel per source pixel.
  Sensor s(200, 100, 100, 100, [](int x, int y) { return f4(5.0f * x / 1023.0f, 0.5f, 5.0f * y / 1023.0f, 1); });
  s.b.xOff = 50.0f;
  s.b.activeW = 100.0f;
  s.b.chromAb = 2.0f;
  s.go();
  struct Case {
    int x, y;
  } cases[] = {{75, 20}, {10, 90}, {50, 50}, {95, 5}, {30, 60}};
  for (const Case& c : cases) {
    // dx = ((x + 0.5) / w - 0.5) * chromAb * activeW * 0.01, dy likewise over the height.
    const float dx = ((c.x + 0.5f) / 100.0f - 0.5f) * 2.0f * 100.0f * 0.01f;
    const float dy = ((c.y + 0.5f) / 100.0f - 0.5f) * 2.0f * 100.0f * 0.01f;
    const float sx = c.x + 50.0f, sy = static_cast<float>(c.y);
    const Rgb got = rgbOf(s.at(c.x, c.y));
    EXPECT_NEAR(got.r, 5.0f * (sx + dx) / 1023.0f, 2e-5f) << c.x << "," << c.y;
    EXPECT_NEAR(got.b, 5.0f * (sy - dy) / 1023.0f, 2e-5f) << c.x << "," << c.y;
    EXPECT_NEAR(got.g, 0.5f, 1e-3f);
  }
  // Without aberration red and blue come from the footprint around the pixel itself.
  s.b.chromAb = 0.0f;
  s.go();
  EXPECT_NEAR(rgbOf(s.at(75, 20)).r, 5.0f * 125.0f / 1023.0f, 2e-5f);
  EXPECT_NEAR(rgbOf(s.at(75, 20)).b, 5.0f * 20.0f / 1023.0f, 2e-5f);
}

TEST(TapeOptics, BloomLightsThePixelsTwoAwayDiagonallyFromAHighlight) {
  // One white source pixel on black, one working pixel per source pixel. At exposure 4 a bloom
  // tap on it gives mean luma 1/4 * 4 = 1, 0.25 over the threshold, added to every channel.
  Sensor s(24, 24, 24, 24, [](int x, int y) { return x == 10 && y == 10 ? f4(1, 1, 1, 1) : f4(0, 0, 0, 1); });
  s.b.exposureGain = 4.0f;
  s.b.bloom = 1.0f;
  s.go();
  for (int y = 4; y < 17; ++y)
    for (int x = 4; x < 17; ++x) {
      if (std::abs(x - 10) < 2 && std::abs(y - 10) < 2) continue;  // the highlight's own footprint
      const bool lit = std::abs(x - 10) == 2 && std::abs(y - 10) == 2;
      const F4 p = s.at(x, y);
      EXPECT_NEAR(p.x, lit ? 0.25f : 0.0f, 1e-5f) << x << "," << y;
      EXPECT_NEAR(p.y, 0.0f, 1e-5f) << x << "," << y;  // the glow has no colour
      EXPECT_NEAR(p.z, 0.0f, 1e-5f) << x << "," << y;
    }
  // Half the bloom amount, half the glow.
  s.b.bloom = 0.5f;
  s.go();
  EXPECT_NEAR(s.at(12, 8).x, 0.125f, 1e-5f);
}

TEST(TapeOptics, VignetteFallsOffWithTheSquaredDistanceFromTheMiddle) {
  // nx, ny run from -1 at the pixel corner (0, 0) to 1; the gain is 1 - (nx^2 + ny^2) * v / 2.
  const float grey = sfx::unpackPixel(sfx::packPixel(f4(0.5f, 0.5f, 0.5f, 1))).x;
  struct Case {
    int x, y;
    float vignette, gain;
  } cases[] = {{0, 0, 0.5f, 0.5f},  {4, 3, 1.0f, 0.75f}, {4, 6, 1.0f, 0.875f},
               {8, 6, 1.0f, 1.0f},  {12, 9, 0.4f, 0.9f}, {15, 6, 1.0f, 1.0f - 0.875f * 0.875f * 0.5f}};
  for (const Case& c : cases) {
    Sensor s(16, 12, 16, 12, [](int, int) { return f4(0.5f, 0.5f, 0.5f, 1); });
    s.b.vignette = c.vignette;
    s.go();
    EXPECT_NEAR(s.at(c.x, c.y).x, grey * c.gain, 1e-5f) << c.x << "," << c.y << " " << c.vignette;
  }
}

TEST(TapeOptics, WhiteBalanceAndSaturationShapeTheColourDifference) {
  const float g = sfx::unpackPixel(sfx::packPixel(f4(0.5f, 0.5f, 0.5f, 1))).x;
  struct Case {
    float redGain, blueGain, saturation, mono;
    float r, b;  // the gained red and blue of a grey
  } cases[] = {
      {1.2f, 1.0f, 1.0f, 0.0f, 1.2f * g, g},
      {1.0f, 0.7f, 1.0f, 0.0f, g, 0.7f * g},
      {1.1f, 0.9f, 2.0f, 0.0f, 1.1f * g, 0.9f * g},
      {1.1f, 0.9f, 0.5f, 0.5f, 1.1f * g, 0.9f * g},
  };
  for (const Case& c : cases) {
    Sensor s(16, 12, 16, 12, [](int, int) { return f4(0.5f, 0.5f, 0.5f, 1); });
    s.b.redGain = c.redGain;
    s.b.blueGain = c.blueGain;
    s.b.saturation = c.saturation;
    s.b.mono = c.mono;
    s.go();
    const float Y = 0.299f * c.r + 0.587f * g + 0.114f * c.b;
    const float k = (1.0f - c.mono) * c.saturation;
    const F4 p = s.at(5, 5);
    EXPECT_NEAR(p.x, Y, 1e-5f) << c.redGain << " " << c.blueGain;
    EXPECT_NEAR(p.z, (c.r - Y) * 0.713f * k, 1e-5f) << c.redGain << " " << c.blueGain;
    EXPECT_NEAR(p.y, (c.b - Y) * 0.565f * k, 1e-5f) << c.redGain << " " << c.blueGain;
  }
}

TEST(TapeOptics, TheNoiseStreamsOfTheSensor) {
  // Luma noise from hash3 of the pixel and frame seed, stronger in the shadows; colour noise in
  // blotches three pixels wide and two tall, Cb and Cr from streams of their own.
  const uint32_t seed = 87;
  Sensor s(40, 30, 40, 30, [](int, int) { return f4(0.3f, 0.3f, 0.3f, 1); });
  s.b.seed = seed;
  s.b.noise = 1.5f;
  s.b.noiseGain = 2.0f;
  s.b.chromaNoise = 2.0f;
  s.go();
  const float L = sfx::unpackPixel(sfx::packPixel(f4(0.3f, 0, 0, 1))).x;
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {7, 3}, {19, 22}, {38, 29}, {25, 10}}) {
    const F4 p = s.at(x, y);
    const float n = (sfx::hash3(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) - 0.5f) * 0.12f;
    EXPECT_NEAR(p.x, L + 1.5f * 2.0f * n * (1.2f - L), 1e-5f) << x << "," << y;
    const float u = x / 3.0f, v = y * 0.5f;
    EXPECT_NEAR(p.y, (sfx::valueNoise2D(u, v, 3 * seed + 1) - 0.5f) * 2.0f * 0.08f, 1e-6f) << x << "," << y;
    EXPECT_NEAR(p.z, (sfx::valueNoise2D(u, v, 3 * seed + 2) - 0.5f) * 2.0f * 0.08f, 1e-6f) << x << "," << y;
  }
}

}  // namespace
