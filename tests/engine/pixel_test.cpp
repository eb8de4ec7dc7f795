/*
 * Checks the per-pixel helpers: packing colours to 10-bit channels with 2-bit alpha, reading
 * packed frames with clamping and blending, hashes and value noise, the guarded smoothstep, and
 * glyph atlas lookups. Results that must stay reproducible are compared with fixed numbers, and
 * NaN, infinite or far-off inputs are included because they must give a defined result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/pixel.h"

namespace {

using sfx::F4;

TEST(Packing, ChannelCodes) {
  struct Case {
    float v;
    uint32_t code;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Codes round to nearest: 0.5 * 1023 is 511.5 and gives 512. NaN of either sign must give 0.
  for (Case c : {Case{-0.2f, 0}, Case{0.0f, 0}, Case{0.5f, 512}, Case{1.0f, 1023}, Case{1.7f, 1023}, Case{nan, 0},
                 Case{-nan, 0}, Case{std::numeric_limits<float>::infinity(), 1023},
                 Case{-std::numeric_limits<float>::infinity(), 0}})
    EXPECT_EQ(sfx::packChannel(c.v), c.code) << c.v;
  // Alpha has only codes 0 to 3: 0.49 * 3 is 1.47 and gives 1, 0.5 * 3 is 1.5 and gives 2.
  EXPECT_EQ(sfx::packAlpha(0.49f), 1u);
  EXPECT_EQ(sfx::packAlpha(0.5f), 2u);
  EXPECT_FLOAT_EQ(sfx::unpackPixel(2u << 30).w, 2.0f / 3.0f);
  EXPECT_EQ(sfx::packAlpha(nan), 0u);
}

TEST(Packing, UnpackAndRepackIsExact) {
  F4 white = sfx::unpackPixel(0xFFFFFFFFu);
  EXPECT_EQ(white.x, 1.0f);
  EXPECT_EQ(white.w, 1.0f);
  F4 alphaOnly = sfx::unpackPixel(3u << 30);
  EXPECT_EQ(alphaOnly.x, 0.0f);
  EXPECT_EQ(alphaOnly.w, 1.0f);
  uint32_t w = 12345u;
  for (int i = 0; i < 100000; ++i) {
    // Unsigned arithmetic wraps, so this walks through a repeatable sequence of words that mixes
    // all four channels.
    w = w * 1664525u + 1013904223u;
    ASSERT_EQ(sfx::packPixel(sfx::unpackPixel(w)), w) << std::hex << w;
  }
}

TEST(PackedReads, ClampAndBlend) {
  // 3 x 2 frame: red codes 0, 100, 200 on the top row, 300, 400, 500 below.
  std::vector<uint32_t> f = {0, 100, 200, 300, 400, 500};
  EXPECT_EQ(sfx::fetchPacked(f.data(), 3, 2, -5, -5).x, 0.0f);
  // Column 6 and row 2 are both past the end and clamp to the last pixel, code 500.
  EXPECT_FLOAT_EQ(sfx::fetchPacked(f.data(), 3, 2, 6, 2).x, 500 / 1023.0f);
  EXPECT_EQ(sfx::bilinearPacked(f.data(), 3, 2, -3.7f, 0.0f).x, 0.0f);
  EXPECT_FLOAT_EQ(sfx::bilinearPacked(f.data(), 3, 2, 0.5f, 0.0f).x, 50 / 1023.0f);
  // Column 1 halfway between the rows blends codes 100 and 400 to 250.
  EXPECT_FLOAT_EQ(sfx::bilinearPacked(f.data(), 3, 2, 1.0f, 0.5f).x, 250 / 1023.0f);
  // Far outside the frame the edges extend, with no overflow on the way.
  EXPECT_FLOAT_EQ(sfx::bilinearPacked(f.data(), 3, 2, 1e20f, 1e20f).x, 500 / 1023.0f);
  EXPECT_EQ(sfx::bilinearPacked(f.data(), 3, 2, -1e20f, -1e20f).x, 0.0f);
}

TEST(Hashes, FixedValues) {
  EXPECT_FLOAT_EQ(sfx::hash2(0, 0), 0.43556127f);
  EXPECT_FLOAT_EQ(sfx::hash3(0, 0, 0), 0.027027728f);
  EXPECT_FLOAT_EQ(sfx::hash3(1, 2, 3), 0.59584272f);
  // On whole coordinates the noise is exactly the hash of that lattice point; a negative
  // coordinate enters the hash as its wrapped unsigned value.
  EXPECT_EQ(sfx::valueNoise2D(0.0f, 0.0f, 0), sfx::hash3(0, 0, 0));
  EXPECT_EQ(sfx::valueNoise2D(-3.0f, 7.0f, 9), sfx::hash3(static_cast<uint32_t>(-3), 7, 9));
  for (uint32_t i = 0; i < 1000; ++i) {
    const float h = sfx::hash3(i, i * 7, i * 13);
    ASSERT_GE(h, 0.0f);
    ASSERT_LE(h, 1.0f);
  }
}

TEST(SmoothstepSafe, EmptyAndReversedSpansAreHardSteps) {
  // With equal edges the value at the edge itself still gives 0 and anything above it gives 1. A
  // reversed span steps in the same way at its first edge, here 1.0.
  EXPECT_EQ(sfx::smoothstepSafe(0.3f, 0.3f, 0.3f), 0.0f);
  EXPECT_EQ(sfx::smoothstepSafe(0.3f, 0.3f, 0.3001f), 1.0f);
  EXPECT_EQ(sfx::smoothstepSafe(1.0f, 0.0f, 1.0f), 0.0f);
  EXPECT_EQ(sfx::smoothstepSafe(1.0f, 0.0f, 1.0001f), 1.0f);
  EXPECT_EQ(sfx::smoothstepSafe(0.0f, 1.0f, 0.5f), 0.5f);
}

TEST(GlyphSample, CellTexelsAndEdges) {
  std::vector<uint8_t> atlas(sfx::kAtlasCells * sfx::kAtlasCellBytes, 0);
  uint8_t* cell1 = atlas.data() + 1024;
  // 251 is not a multiple of the 32-texel row, so neighbouring rows hold different values and a
  // wrong row shows up.
  for (int i = 0; i < 1024; ++i) cell1[i] = static_cast<uint8_t>(i % 251);
  EXPECT_EQ(sfx::glyphSample(atlas.data(), -1, 16, 16), 0.0f);
  EXPECT_EQ(sfx::glyphSample(atlas.data(), 1, 31.6f, 10), 0.0f);
  EXPECT_EQ(sfx::glyphSample(atlas.data(), 1, 10, -0.6f), 0.0f);
  EXPECT_EQ(sfx::glyphSample(atlas.data(), sfx::kAtlasCells, 16, 16), 0.0f) << "past the atlas reads empty";
  // Texel centres lie at half coordinates, so 16.5, 16.5 reads texel 16, 16 unblended: index 528,
  // value 528 % 251 = 26.
  EXPECT_FLOAT_EQ(sfx::glyphSample(atlas.data(), 1, 16.5f, 16.5f), cell1[16 * 32 + 16] / 255.0f);
  EXPECT_FLOAT_EQ(sfx::glyphSample(atlas.data(), 1, 0.0f, 0.0f), cell1[0] / 255.0f);
  EXPECT_EQ(sfx::glyphSample(atlas.data(), 1, std::nanf(""), 4.0f), 0.0f);
}

}  // namespace
