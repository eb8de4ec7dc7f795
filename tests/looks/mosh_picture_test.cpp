// What a MOSH user sees, worked out by hand on small clips: which frame the held picture starts
// from, how fast it recovers, each composite mode, mirror, colour offset and posterisation, the
// punched holes, the affected area and the directions of the flow, the runs and the clip's motion.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "look_rig.h"
#include "looks/mosh/mosh_kernels.h"
#include "looks/mosh/mosh_look.h"

namespace {

using lookrig::grey;
using lookrig::Image;
using lookrig::near;
using lookrig::Rig;
using lookrig::Values;
using sfx::F4;
using sfx::f4;

const sfx::Look& look() { return sfx::meltLook(); }

F4 seen(F4 c) { return sfx::unpackPixel(sfx::packPixel(c)); }

// A clip that changes only in colour: flat frames find no motion, so the held picture keeps the
// colour of the frame it started from. Frame 8 is `held`, every other frame `live`.
// No channel of the two adds up to 1, so no blend rule can stand in for another by chance.
const F4 kHeld = f4(0.7f, 0.3f, 0.1f, 1.0f), kLive = f4(0.2f, 0.9f, 0.6f, 1.0f);
F4 twoColours(int, int, int frame) { return frame == 8 ? kHeld : kLive; }

// No recovery and nothing else: at time 12 with memory 4 the held picture is frame 8.
Values still() {
  Values v(look());
  v.set("memory", 4).set("returns", 0);
  return v;
}

F4 flatOutput(Rig& rig, const Values& v) {
  const Image out = rig.render(v);
  for (const F4& p : out.px) EXPECT_TRUE(near(p, out.px[0], 1e-6f));
  return out.px[0];
}

TEST(MoshPicture, TheHeldPictureStartsMemoryFramesBack) {
  // Frame n is grey n / 40; at time 20 the held picture is the frame "memory" frames earlier.
  struct Case {
    double memory;
    int frame;
  };
  const Case cases[] = {{1, 19}, {4, 16}, {12, 8}, {0.4, 19}, {2.5, 17}, {-3, 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "memory " << c.memory);
    Rig rig(look(), 16, 16, [](int, int, int f) { return grey(static_cast<float>(f) / 40.0f); }, 20.0);
    Values v(look());
    v.set("memory", c.memory).set("returns", 0);
    EXPECT_TRUE(near(flatOutput(rig, v), seen(grey(static_cast<float>(c.frame) / 40.0f)), 1e-6f));
  }
}

TEST(MoshPicture, RecoveryPullsTheHeldPictureToTheLivePictureEveryStep) {
  // Each of the 4 steps mixes in the share returns / sqrt(k) of the live picture, so the held
  // colour is live + (held - live) (1 - share)^4.
  struct Case {
    double intensity, returns;
    float k;
  };
  const Case cases[] = {{1, 0.2, 1.0f}, {1, 0.5, 1.0f}, {0, 0.2, 0.55f}, {2, 0.2, 1.6f},
                        // Any intensity other than Light and Heavy is Standard.
                        {5, 0.2, 1.0f}, {-1, 0.2, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "intensity " << c.intensity << " returns " << c.returns);
    Rig rig(look(), 16, 16, twoColours);
    Values v = still();
    v.set("returns", c.returns).set("intensity", c.intensity);
    const float share = std::fmin(static_cast<float>(c.returns) / std::sqrt(c.k), 1.0f);
    const float keep = std::pow(1.0f - share, 4.0f);
    const F4 h = seen(kHeld), l = seen(kLive);
    const F4 want = f4(l.x + (h.x - l.x) * keep, l.y + (h.y - l.y) * keep, l.z + (h.z - l.z) * keep, 1.0f);
    EXPECT_TRUE(near(flatOutput(rig, v), want, 2e-6f));
  }
}

TEST(MoshPicture, EachCompositeModeOfHeldOverLive) {
  const F4 h = seen(kHeld), l = seen(kLive);
  const auto each = [](F4 a, F4 b, const std::function<float(float, float)>& f) {
    return f4(f(a.x, b.x), f(a.y, b.y), f(a.z, b.z), 1.0f);
  };
  struct Case {
    double blend;
    F4 want;
  };
  // The two colours differ by far more than a third in sum, so Negative shows the full negative.
  const Case cases[] = {
      {0, h},
      {1, each(h, l, [](float a, float b) { return 1.0f - (1.0f - b) * (1.0f - a); })},
      {2, each(h, l, [](float a, float b) { return std::fabs(a - b); })},
      {3, each(h, l, [](float a, float) { return 1.0f - a; })},
      // Modes past the list composite as Normal.
      {4, h},
      {-1, h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "blend " << c.blend);
    Rig rig(look(), 16, 16, twoColours);
    Values v = still();
    v.set("blend", c.blend);
    EXPECT_TRUE(near(flatOutput(rig, v), c.want, 2e-6f));
  }
}

TEST(MoshPicture, TheAffectedAreaChoosesWhereTheHeldPictureShows) {
  // The live picture is bright (luma 0.73 against a threshold of 0.5 with softness 0.1), the shot
  // does not move. Outside the area the live picture shows.
  struct Case {
    double where, invert;
    bool held;
  };
  const Case cases[] = {{0, 0, true},  {1, 0, true},  {2, 0, false}, {1, 1, false}, {2, 1, true},
                        {4, 0, false}, {4, 1, true},
                        // Values past the list are "Moving areas".
                        {7, 0, false}, {-1, 0, false}, {-1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "where " << c.where << " invert " << c.invert);
    Rig rig(look(), 16, 16, twoColours);
    Values v = still();
    v.set("where", c.where).set("zoneInvert", c.invert).set("zoneThreshold", 0.5).set("zoneSoftness", 0.1);
    EXPECT_TRUE(near(flatOutput(rig, v), c.held ? seen(kHeld) : seen(kLive), 1e-6f));
  }
}

TEST(MoshPicture, AreaSoftnessBlendsAcrossTheThreshold) {
  // Bright areas with threshold 0.75 and softness 0.05: the live luma 0.2126 r + 0.7152 g +
  // 0.0722 b lies inside 0.7..0.8, so the held picture shows with smoothstep's weight there.
  // One step (memory 1, held frame 11), since every step applies the area again.
  Rig rig(look(), 16, 16, [](int, int, int f) { return f == 11 ? kHeld : kLive; });
  Values v = still();
  v.set("memory", 1).set("where", 1).set("zoneThreshold", 0.75).set("zoneSoftness", 0.05);
  const F4 h = seen(kHeld), l = seen(kLive);
  const float luma = 0.2126f * l.x + 0.7152f * l.y + 0.0722f * l.z;
  const float t = (luma - 0.7f) / 0.1f, a = t * t * (3.0f - 2.0f * t);
  ASSERT_GT(t, 0.1f);
  ASSERT_LT(t, 0.9f);
  const F4 want = f4(l.x + (h.x - l.x) * a, l.y + (h.y - l.y) * a, l.z + (h.z - l.z) * a, 1.0f);
  EXPECT_TRUE(near(flatOutput(rig, v), want, 1e-5f));
}

// A still shot with a vertical stripe and a horizontal ramp: every output pixel names its source.
F4 stripes(int x, int y, int) { return f4(x == 3 ? 1.0f : 0.1f, static_cast<float>(x) / 16.0f, static_cast<float>(y) / 16.0f, 1.0f); }

TEST(MoshPicture, MirrorReflectsTheRightHalfTheBottomHalfOrBoth) {
  struct Case {
    double mirror;
    bool lr, tb;
  };
  const Case cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true},
                        {4, false, false}, {-2, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mirror " << c.mirror);
    Rig rig(look(), 16, 10, stripes);
    Values v = still();
    v.set("mirror", c.mirror);
    const Image out = rig.render(v);
    const Image src = rig.source(12);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 16; ++x) {
        const int xs = c.lr && x >= 8 ? 15 - x : x, ys = c.tb && y >= 5 ? 9 - y : y;
        ASSERT_TRUE(near(out.at(x, y), src.at(xs, ys), 1e-6f)) << x << "," << y;
      }
  }
}

TEST(MoshPicture, ColourOffsetMovesRedAgainstTheAngleAndBlueAlongIt) {
  // Red is read d pixels along the angle, blue d pixels against it: at angle 0 the stripe at
  // x = 3 shows its red at x = 1 and its blue side at x = 5 (d = 2, scale 1).
  struct Case {
    double angle;
    int dx, dy;
  };
  const Case cases[] = {{0, 2, 0}, {90, 0, 2}, {180, -2, 0}, {-90, 0, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "angle " << c.angle);
    Rig rig(look(), 16, 10, stripes);
    rig.ctx.scale = 1.0f;
    Values v = still();
    v.set("colourSplit", 2).set("splitDir", c.angle);
    const Image out = rig.render(v);
    const Image src = rig.source(12);
    const auto clampX = [](int x) { return std::min(std::max(x, 0), 15); };
    const auto clampY = [](int y) { return std::min(std::max(y, 0), 9); };
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 16; ++x) {
        const F4 o = out.at(x, y);
        ASSERT_NEAR(o.x, src.at(clampX(x + c.dx), clampY(y + c.dy)).x, 1e-6f) << x << "," << y;
        ASSERT_NEAR(o.y, src.at(x, y).y, 1e-6f) << x << "," << y;
        ASSERT_NEAR(o.z, src.at(clampX(x - c.dx), clampY(y - c.dy)).z, 1e-6f) << x << "," << y;
      }
  }
}

TEST(MoshPicture, PosteriseRoundsEachChannelToItsLevels) {
  struct Case {
    double levels;
    float in, out;
  };
  // floor(v (n - 1) + 0.5) / (n - 1); below 2 levels nothing changes.
  const Case cases[] = {{2, 0.6f, 1.0f}, {2, 0.4f, 0.0f}, {5, 0.3f, 0.25f}, {40, 0.3f, 12.0f / 39.0f},
                        {1, 0.3f, -1.0f}, {0, 0.3f, -1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "posterize " << c.levels);
    Rig rig(look(), 8, 8, lookrig::flat(grey(c.in)));
    Values v = still();
    v.set("posterize", c.levels);
    const float want = c.out < 0.0f ? seen(grey(c.in)).x : c.out;
    EXPECT_NEAR(flatOutput(rig, v).x, want, 1e-6f);
  }
}

// A texture moving two pixels to the right per frame.
F4 moving(int x, int y, int frame) {
  const float u = static_cast<float>(x - 2 * frame), v = static_cast<float>(y);
  return f4(sfx::valueNoise2D(u / 3.0f, v / 3.0f, 3u), sfx::valueNoise2D(u / 2.5f, v / 3.5f, 4u),
            sfx::valueNoise2D(u / 4.0f, v / 2.0f, 5u), 1.0f);
}

TEST(MoshPicture, PunchedHolesShowTheChosenFill) {
  // Motion of two pixels against a search range of two is full motion: the hole mask is 1 and
  // with "holes" 1 the held picture is replaced by the fill inside the frame.
  struct Case {
    double fill;
    std::function<F4(F4)> want;
  };
  const Case cases[] = {{0, [](F4 l) { return l; }},
                        {1, [](F4) { return f4(0, 0, 0, 1); }},
                        {2, [](F4 l) { return f4(1 - l.x, 1 - l.y, 1 - l.z, 1); }},
                        // Fill values past the list show the inverted live picture.
                        {5, [](F4 l) { return f4(1 - l.x, 1 - l.y, 1 - l.z, 1); }},
                        {-1, [](F4 l) { return f4(1 - l.x, 1 - l.y, 1 - l.z, 1); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "holeFill " << c.fill);
    Rig rig(look(), 32, 32, moving);
    rig.ctx.scale = 1.0f;
    Values v = still();
    v.set("blockSize", 0).set("searchRange", 2).set("coherence", 0).set("holes", 1).set("holeGrowth", 0)
        .set("holeFill", c.fill);
    const Image out = rig.render(v);
    const Image live = rig.source(12);
    for (int y = 8; y < 24; ++y)
      for (int x = 8; x < 24; ++x) ASSERT_TRUE(near(out.at(x, y), c.want(live.at(x, y)), 1e-6f)) << x << "," << y;
  }
}

TEST(MoshPicture, TheHeldPictureFollowsTheClipsMotionByPush) {
  // With push 1 the start frame is dragged along with the clip and lines up with the current
  // frame; with push 0 it stays where it was, the start frame itself.
  Rig rig(look(), 48, 32, moving);
  rig.ctx.scale = 1.0f;
  Values v = still();
  v.set("blockSize", 0).set("searchRange", 6).set("coherence", 0).set("blocky", 1);
  const Image now = rig.source(12), start = rig.source(8);
  // Columns the moving texture covers in every frame of the window.
  const int x0 = 12, x1 = 40, y0 = 4, y1 = 28;
  v.set("motionStrength", 1);
  const Image pushed = rig.render(v);
  v.set("motionStrength", 0);
  const Image held = rig.render(v);
  EXPECT_LT(lookrig::meanDiff(pushed, now, x0, y0, x1, y1), 0.02f);
  EXPECT_LT(lookrig::meanDiff(held, start, x0, y0, x1, y1), 1e-6f);
  EXPECT_GT(lookrig::meanDiff(held, now, x0, y0, x1, y1), 0.05f);
}

// A bright horizontal bar on a still shot; the brightness centroid's row tells where it went.
F4 bar(int, int y, int) { return y >= 46 && y < 50 ? grey(1.0f) : grey(0.0f); }

TEST(MoshPicture, FlowTiltAndRunsMoveThePictureDown) {
  // Over 4 steps a tilt of +1 moves the picture 2 pixels (on a 1080-line frame; 4 at scale 2) a
  // step further down than no tilt, -1 as far up (the self flow's own circle is the same in
  // both); a run moves it down.
  Rig rig(look(), 32, 96, bar);
  rig.ctx.scale = 2.0f;
  const auto row = [&](double drift, double lean, double drip) {
    Values v = still();
    v.set("drift", drift).set("driftLean", lean).set("drip", drip).set("dripWidth", 4);
    return lookrig::centroid(rig.render(v)).y;
  };
  const double level = row(1, 0, 0);
  EXPECT_NEAR(row(1, 1, 0) - level, 16.0, 3.0);
  EXPECT_NEAR(row(1, -1, 0) - level, -16.0, 3.0);
  EXPECT_GT(row(0, 0, 1) - row(0, 0, 0), 4.0);
}

TEST(MoshPicture, AContextWithoutAUsableScaleRendersAtLinesOver1080) {
  // Sizes given on a 1080-line frame scale with the frame: a colour offset of 54 px is 2 pixels
  // on 40 lines.
  Rig rig(look(), 40, 40, stripes);
  Values v = still();
  v.set("colourSplit", 54);
  rig.ctx.scale = 40.0f / 1080.0f;
  const Image want = rig.render(v);
  for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
    rig.ctx.scale = bad;
    EXPECT_TRUE(lookrig::same(rig.render(v), want)) << bad;
  }
}

TEST(MoshPicture, FlowUnityAveragesTheThreeByThreeNeighbourhood) {
  // A 5 by 5 field, still but for (9, -9) at the centre and (8, 0) in the top-left corner. With
  // amount 1 a block takes the mean of its neighbours inside the grid (9, 6 or 4 of them).
  std::vector<F4> field(25, f4(0, 0, 0.5f, 0));
  field[12] = f4(9, -9, 0.7f, 0);
  field[0] = f4(8, 0, 0.3f, 0);
  const auto run = [&](float amount) {
    const std::shared_ptr<sfx::DBuf> src = lookrig::upload(field);
    const std::shared_ptr<sfx::DBuf> dst = lookrig::upload(std::vector<F4>(25));
    sfx::CohBlock b{5, 5, static_cast<const F4*>(src->ptr), static_cast<F4*>(dst->ptr), amount};
    sfx::cpuBackend()->launch("k_coh", &b, sizeof(b), 5, 5);
    return lookrig::download<F4>(dst, 25);
  };
  const std::vector<F4> one = run(1.0f);
  struct Case {
    int x, y;
    F4 want;
  };
  const Case cases[] = {{2, 2, f4(1, -1, 0.7f, 0)},   {1, 1, f4(1 + 8.0f / 9, -1, 0.5f, 0)},
                        {3, 3, f4(1, -1, 0.5f, 0)},   {0, 0, f4(2, 0, 0.3f, 0)},
                        {0, 2, f4(0, 0, 0.5f, 0)},    {4, 4, f4(0, 0, 0.5f, 0)},
                        {1, 0, f4(8.0f / 6, 0, 0.5f, 0)}, {0, 3, f4(0, 0, 0.5f, 0)}};
  for (const Case& c : cases) EXPECT_TRUE(near(one[static_cast<size_t>(c.y * 5 + c.x)], c.want, 1e-6f)) << c.x << "," << c.y;
  // Half the amount goes half way from the block's own vector to the mean.
  EXPECT_TRUE(near(run(0.5f)[12], f4(5, -5, 0.7f, 0), 1e-6f));
}

}  // namespace
