// What TAPE's render road hands its stages: the date's colour in the working form for every
// colour choice, how the intensity scales the sensor noise, the tape wear and the codec, the
// colour bandwidth by tape, dub count and lines, REC with and without its blink, and the battery
// icon at a height where its sizes leave their floors.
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

TEST(TapeStages, ColourBandwidthFollowsTheTapeTheDubCountAndTheLines) {
  struct Case {
    int tape, codec, lines;
    double generation;
    int chroma, luma, rowPairs;
    float shift, sharpen;
  } cases[] = {
      // f = 0.5 at 240 lines, 1 at 480: the colour smear and offset grow with every dub.
      {1, 0, 240, 2, 5, 1, 1, 1.5f * 0.5f * 3, 1.8f * 0.4f},   // luma radius round(2.5 * 0.5) = 1
      {1, 0, 480, 0, 3, 1, 1, 1.5f, 0.4f},                      // round(0.5) = 1, halves away
      {2, 0, 480, 1, 6, 2, 1, 3.0f, 1.4f * 0.4f},               // round(1.5) = 2
      {0, 0, 480, 1, 2, 0, 0, 3.0f, 1.4f * 0.4f},               // no tape: a third of the smear
      {0, 3, 480, 0, 1, 0, 1, 1.5f, 0.4f},                      // a codec pairs the rows
      {0, 1, 480, 0, 1, 0, 0, 1.5f, 0.4f},                      // except MiniDV
  };
  for (const Case& c : cases) {
    lookrig::Rig rig(sfx::foundLook(), 96, 480, lookrig::flat(f4(0.4f, 0.5f, 0.6f, 1)), 12.0, &recorder());
    recorder().launches.clear();
    rig.render(Values(sfx::foundLook())
                   .set("tape", c.tape)
                   .set("codec", c.codec)
                   .set("lines", c.lines)
                   .set("generation", c.generation));
    const auto chroma = recorder().all<sfx::FchromaBlock>("k_fchroma");
    ASSERT_EQ(chroma.size(), 1u);
    EXPECT_EQ(chroma[0].chromaRadius, c.chroma) << c.tape << " " << c.lines << " " << c.generation;
    EXPECT_EQ(chroma[0].lumaRadius, c.luma) << c.tape << " " << c.lines << " " << c.generation;
    EXPECT_EQ(chroma[0].rowPairs, c.rowPairs) << c.tape << " " << c.codec;
    EXPECT_FLOAT_EQ(chroma[0].shift, c.shift) << c.tape << " " << c.lines << " " << c.generation;
    EXPECT_FLOAT_EQ(chroma[0].sharpen, c.sharpen) << c.generation;
  }
}

TEST(TapeStages, RecShowsAllTheTimeUnlessItBlinks) {
  // 24 fps: time 44 is frame 20 of its second, past the 65 % a blinking REC shows for.
  for (const bool blink : {false, true}) {
    lookrig::Rig rig(sfx::foundLook(), 192, 108, lookrig::flat(f4(0.4f, 0.5f, 0.6f, 1)), 12.0, &recorder());
    recorder().launches.clear();
    rig.render(Values(sfx::foundLook()).set("osd", 1).set("recBlink", blink ? 1 : 0), 44.0);
    const auto texts = recorder().all<sfx::TextBlock>("k_text");
    EXPECT_EQ(texts.size(), blink ? 3u : 4u) << blink;
  }
}

TEST(TapeStages, TheBatteryIconScalesWithThePictureHeight) {
  // At 400 lines the graphics leave their floors: s = 3.6 % of 400 * 1.35 = 19.44, stroke 1.36.
  struct Case {
    double osdSize;
    float s;
  } cases[] = {{3.6, 19.44f}, {8.0, 43.2f}};
  for (const Case& c : cases) {
    lookrig::Rig rig(sfx::foundLook(), 640, 400, lookrig::flat(f4(0.4f, 0.5f, 0.6f, 1)), 12.0, &recorder());
    recorder().launches.clear();
    rig.render(Values(sfx::foundLook()).set("osd", 1).set("osdSize", c.osdSize));
    const auto icon = recorder().all<sfx::FviewBlock>("k_fview");
    ASSERT_EQ(icon.size(), 1u);
    EXPECT_FLOAT_EQ(icon[0].bodyX, 0.07f * 640.0f) << c.osdSize;
    EXPECT_FLOAT_EQ(icon[0].bodyY, 0.075f * 400.0f + 0.3f * c.s) << c.osdSize;
    EXPECT_FLOAT_EQ(icon[0].bodyW, 0.95f * c.s) << c.osdSize;
    EXPECT_FLOAT_EQ(icon[0].bodyH, 0.55f * c.s) << c.osdSize;
    EXPECT_FLOAT_EQ(icon[0].stroke, 0.07f * c.s) << c.osdSize;
    EXPECT_EQ(icon[0].width, 640);
    EXPECT_EQ(icon[0].height, 400);
  }
}

}  // namespace
