// What TAPE's render road hands its stages: the date's colour in the working form for every
// colour choice, and how the intensity scales the sensor noise, the tape wear and the codec.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/kernels/draw.h"
#include "looks/tape/tape_kernels.h"
#include "looks/tape/tape_look.h"
#include "tests/looks/look_rig.h"
#include "tests/looks/recording_backend.h"

namespace {

using lookrig::Values;
using sfx::F4;
using sfx::f4;
using testrec::recorder;

struct Road {
  lookrig::Rig rig{sfx::foundLook(), 192, 108, lookrig::flat(f4(0.4f, 0.5f, 0.6f, 1)), 12.0, &recorder()};
  void render(const Values& v) {
    recorder().launches.clear();
    rig.render(v);
  }
};

TEST(TapeStages, EveryDateColourIsBurnedInAsLumaAndColourDifference) {
  struct Case {
    double choice;
    float r, g, b;
  } cases[] = {
      {0, 0.97f, 0.97f, 0.95f},  // White
      {1, 1.0f, 0.6f, 0.18f},    // Orange LCD
      {2, 1.0f, 0.88f, 0.3f},    // Yellow
      {3, 0.45f, 1.0f, 0.5f},    // Green
  };
  for (const Case& c : cases) {
    Road road;
    road.render(Values(sfx::foundLook()).set("stamp", 2).set("stampCol", c.choice));
    const auto texts = recorder().all<sfx::TextBlock>("k_text");
    ASSERT_EQ(texts.size(), 1u) << c.choice;
    const float Y = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
    EXPECT_NEAR(texts[0].colour.x, Y, 1e-6f) << c.choice;
    EXPECT_NEAR(texts[0].colour.y, (c.b - Y) * 0.565f, 1e-6f) << c.choice;
    EXPECT_NEAR(texts[0].colour.z, (c.r - Y) * 0.713f, 1e-6f) << c.choice;
    EXPECT_EQ(texts[0].colour.w, 1.0f);
  }
}

TEST(TapeStages, TheIntensityScalesNoiseWearAndCodecDamage) {
  struct Case {
    double intensity;
    float g;
  } cases[] = {{0, 0.55f}, {1, 1.0f}, {2, 1.6f}};
  for (const Case& c : cases) {
    Road road;
    road.render(Values(sfx::foundLook())
                    .set("intensity", c.intensity)
                    .set("noise", 0.8)
                    .set("chromaNoise", 1.5)
                    .set("damage", 0.5)
                    .set("generation", 1)
                    .set("tracking", 1.2)
                    .set("lines", 240));
    const auto sense = recorder().all<sfx::FsenseBlock>("k_fsense");
    ASSERT_EQ(sense.size(), 1u);
    EXPECT_FLOAT_EQ(sense[0].noise, 0.8f * c.g) << c.intensity;
    EXPECT_FLOAT_EQ(sense[0].chromaNoise, 1.5f * c.g) << c.intensity;
    const auto tape = recorder().all<sfx::FtapeBlock>("k_ftape");
    ASSERT_EQ(tape.size(), 1u);
    const float Z = 0.5f * c.g * 1.6f;  // dub count 1
    EXPECT_FLOAT_EQ(tape[0].wear, Z) << c.intensity;
    EXPECT_FLOAT_EQ(tape[0].tracking, 1.2f * Z) << c.intensity;
    EXPECT_FLOAT_EQ(tape[0].dropouts, 0.3f * Z) << c.intensity;

    road.render(Values(sfx::foundLook()).set("intensity", c.intensity).set("tape", 0).set("codec", 2).set("compression", 2));
    const auto dct = recorder().all<sfx::FdctBlock>("k_fdct");
    ASSERT_EQ(dct.size(), 1u);
    EXPECT_NEAR(dct[0].step, std::sqrt(c.g) * 2.0f * 2.0f, 1e-5f) << c.intensity;
  }
}

}  // namespace
