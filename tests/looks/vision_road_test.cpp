// VISION's render road at sizes where the scaled lengths leave their minimums and where they sit
// on them: line widths, dashes, glow radius, tag and marker sizes, padding; the counts the
// intensity allows; the colour a frame takes from its position; the grade's seed and the glow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/kernels/draw.h"
#include "engine/pool.h"
#include "looks/vision/vision_kernels.h"
#include "looks/vision/vision_render.h"
#include "looks/vision/vision_tables.h"
#include "tests/looks/recording_backend.h"
#include "tests/looks/vision_fixture.h"

namespace {

using namespace visiontest;
using namespace sfx::trace;
using Corners = std::vector<std::pair<int, int>>;

using testrec::recorder;

// The VISION rig with its launches recorded.
struct Road {
  Rig rig;
  Road(int w, int h, std::function<F4(int, int, int)> px) : rig(w, h, std::move(px)) {
    rig.ctx.backend = &recorder();
    rig.ctx.pool = &sfx::poolFor(recorder());
  }
  std::vector<F4> render(const sfx::Params& p, double t) {
    recorder().launches.clear();
    return rig.render(p, t);
  }
  const std::vector<sfx::TraceBox>& boxes(int64_t n) {
    auto it = rig.state.find(sfx::kTraceStateKey);
    return std::static_pointer_cast<sfx::TraceState>(it->second)->history.at(n);
  }
};

// Two bright squares on a dark frame of 480 x 270 (scale 0.25), found by brightness.
Road twoSquares() {
  return Road(480, 270, squares([](int) { return Corners{{60, 60}, {300, 150}}; }, 40));
}
sfx::Params bright() {
  sfx::Params p = defaults();
  p.values[track] = byBright;
  p.values[grain] = 0;
  return p;
}

TEST(VisionRoad, ScaledLengthsAndTheirMinimums) {
  struct Case {
    const char* what;
    double thickness, glowSize, labelSize, pointSize, linkThick;
    float t, radius, tag, marker, link;
  } cases[] = {
      // At scale 0.25 the defaults all fall to their floors...
      {"at the floors", 1.5, 1.0, 22.0, 2.0, 1.2, 0.6f, 1.0f, 6.0f, 1.0f, 0.6f},
      // ... and larger settings scale.
      {"scaled", 6.0, 14.0, 40.0, 8.0, 4.0, 1.5f, 4.0f, 10.0f, 2.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Road road = twoSquares();
    sfx::Params p = bright();
    p.values[thickness] = c.thickness;
    p.values[glow] = 0.4;
    p.values[glowSize] = c.glowSize;
    p.values[labelSize] = c.labelSize;
    p.values[showPoints] = 1;
    p.values[pointSize] = c.pointSize;
    p.values[connect] = 1;  // Chain
    p.values[linkThick] = c.linkThick;
    p.values[boxLine] = 1;  // Dashed
    p.values[linkLine] = 1;
    road.render(p, 0.0);

    const auto rects = recorder().all<sfx::TrectBlock>("k_trect");
    ASSERT_EQ(rects.size(), 2u);
    for (const sfx::TrectBlock& r : rects) {
      EXPECT_FLOAT_EQ(r.lineWidth, c.t);
      EXPECT_FLOAT_EQ(r.dashOn, 7.0f * 0.25f);
      EXPECT_FLOAT_EQ(r.dashOff, 5.0f * 0.25f);
    }
    const auto blurs = recorder().all<sfx::BlurBlock>("k_blur");
    ASSERT_EQ(blurs.size(), 2u);
    EXPECT_EQ(blurs[0].radius, static_cast<int>(c.radius));
    EXPECT_EQ(blurs[0].horizontal, 1);
    EXPECT_EQ(blurs[1].radius, static_cast<int>(c.radius));
    EXPECT_EQ(blurs[1].horizontal, 0);
    const auto comp = recorder().all<sfx::TcompBlock>("k_tcomp");
    ASSERT_EQ(comp.size(), 1u);
    EXPECT_FLOAT_EQ(comp[0].glowStrength, 0.6f);

    const auto tags = recorder().all<sfx::TtextBlock>("k_ttext");
    ASSERT_FALSE(tags.empty());
    for (const sfx::TtextBlock& t : tags) {
      EXPECT_FLOAT_EQ(t.size, c.tag);
      EXPECT_FLOAT_EQ(t.advance, 0.6f * c.tag);
    }
    const auto marks = recorder().all<sfx::TmarkBlock>("k_tmark");
    ASSERT_FALSE(marks.empty());
    for (const sfx::TmarkBlock& m : marks) {
      EXPECT_FLOAT_EQ(m.size, c.marker);
      EXPECT_FLOAT_EQ(m.lineWidth, std::max(0.8f, 0.8f * c.t));
    }
    // The chain's segments: width and dashes of their own (frames draw no segments here).
    const auto lines = recorder().all<sfx::TlineBlock>("k_tline");
    ASSERT_FALSE(lines.empty());
    for (const sfx::TlineBlock& l : lines) {
      EXPECT_FLOAT_EQ(l.thickness, c.link);
      EXPECT_FLOAT_EQ(l.dashOn, 6.0f * 0.25f);
      EXPECT_FLOAT_EQ(l.dashOff, 6.0f * 0.25f);
    }
  }
}

TEST(VisionRoad, FramesArePaddedByTheScaledPaddingAroundTheirBoxes) {
  for (const double padding : {4.0, 20.0, -2.0}) {
    Road road = twoSquares();
    sfx::Params p = bright();
    p.values[sfx::trace::padding] = padding;
    road.render(p, 0.0);
    const auto& boxes = road.boxes(0);
    const auto rects = recorder().all<sfx::TrectBlock>("k_trect");
    ASSERT_EQ(rects.size(), boxes.size());
    const float pad = static_cast<float>(padding) * 0.25f;
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_FLOAT_EQ(rects[i].x0, boxes[i].x0 - pad) << padding;
      EXPECT_FLOAT_EQ(rects[i].y0, boxes[i].y0 - pad) << padding;
      EXPECT_FLOAT_EQ(rects[i].x1, boxes[i].x1 + pad) << padding;
      EXPECT_FLOAT_EQ(rects[i].y1, boxes[i].y1 + pad) << padding;
    }
  }
}

TEST(VisionRoad, TheIntensitySetsHowManyFramesAndMarkersThereAre) {
  // Eight squares in a row, each a frame and a marker peak.
  Corners many;
  for (int i = 0; i < 8; ++i) many.push_back({10 + 38 * i, 40});
  struct Case {
    int intensity, maxBoxes, maxPoints;
    size_t frames, markers;
  } cases[] = {
      {1, 3, 5, 3, 5},  // Standard: as set
      {1, 6, 2, 6, 2},
      {2, 3, 5, 4, 8},  // Heavy: round(sqrt(1.6) * 3), round(5 * 1.6)
      {0, 6, 6, 4, 3},  // Light: round(sqrt(0.55) * 6), round(6 * 0.55)
  };
  for (const Case& c : cases) {
    Road road(320, 180, squares([many](int) { return many; }, 12));
    sfx::Params p = bright();
    p.values[intensity] = c.intensity;
    p.values[maxBoxes] = c.maxBoxes;
    p.values[showPoints] = 1;
    p.values[maxPoints] = c.maxPoints;
    p.values[pointsOn] = 0;
    road.render(p, 0.0);
    EXPECT_EQ(road.boxes(0).size(), c.frames) << c.intensity << " " << c.maxBoxes;
    EXPECT_EQ(recorder().all<sfx::TmarkBlock>("k_tmark").size(), c.markers) << c.intensity << " " << c.maxPoints;
  }
}

TEST(VisionRoad, ByPositionAFrameTakesTheColourOfItsCentre) {
  // Centres at x = 80 and 320 of 480: a fifth of the width per colour, entries 0 and 3.
  Road road = twoSquares();
  sfx::Params p = bright();
  p.values[palette] = 5;
  p.values[boxLabels] = 0;
  for (int k = 0; k < 5; ++k) {
    p.values[pal1r + 3 * k] = 0.1 * (k + 1);
    p.values[pal1g + 3 * k] = 0.5;
    p.values[pal1b + 3 * k] = 1.0 - 0.1 * k;
  }
  road.render(p, 0.0);
  const auto rects = recorder().all<sfx::TrectBlock>("k_trect");
  ASSERT_EQ(rects.size(), 2u);
  for (const sfx::TrectBlock& r : rects) {
    const float cx = (r.x0 + r.x1) * 0.5f;
    const int entry = cx < 240 ? 0 : 3;
    EXPECT_FLOAT_EQ(r.red, 0.1f * (entry + 1)) << cx;
    EXPECT_FLOAT_EQ(r.blue, 1.0f - 0.1f * entry) << cx;
  }
}

TEST(VisionRoad, TheGrainSeedFollowsTheFrameAndTheSeed) {
  Road road = twoSquares();
  sfx::Params p = bright();
  p.values[grain] = 0.5;
  p.values[seed] = 9;
  for (const int n : {0, 7, 40}) {
    road.render(p, n);
    const auto grade = recorder().all<sfx::TgradeBlock>("k_tgrade");
    ASSERT_EQ(grade.size(), 1u);
    EXPECT_EQ(grade[0].grainSeed, static_cast<uint32_t>(13 * n + 9)) << n;
    EXPECT_FLOAT_EQ(grade[0].grain, 0.5f);
    EXPECT_FLOAT_EQ(grade[0].scale, 0.25f);
  }
}

TEST(VisionRoad, OneTargetKeepsTheBoxNearestThePoint) {
  // Two squares on one row, then two in one column: only one of the distances tells them apart.
  struct Case {
    bool row;
    double pickX, pickY;
    bool second;  // the square further right, or further down
  } cases[] = {
      {true, 0.85, 0.5, true},  {true, 0.1, 0.5, false},  {true, 0.38, 0.5, false}, {true, 0.45, 0.5, true},
      {false, 0.5, 0.1, true},  {false, 0.5, 0.9, false}, {false, 0.1, 0.55, false}, {false, 0.9, 0.45, true},
  };
  for (const Case& c : cases) {
    // Row: centres at x 80 and 320 (the middle at 200). Column: centres at y 60 and 220 of 270
    // (the middle at 140, a point of pickY 0.48 from the bottom).
    const Corners where = c.row ? Corners{{60, 110}, {300, 110}} : Corners{{220, 40}, {220, 200}};
    Road road(480, 270, squares([where](int) { return where; }, 40));
    sfx::Params p = bright();
    p.values[sfx::trace::select] = 1;
    p.values[pickX] = c.pickX;
    p.values[pickY] = c.pickY;
    road.render(p, 0.0);
    ASSERT_EQ(road.boxes(0).size(), 1u);
    const sfx::TraceBox& kept = road.boxes(0)[0];
    EXPECT_EQ(c.row ? kept.x0 > 240 : kept.y0 > 135, c.second) << c.row << " " << c.pickX << " " << c.pickY;
  }
}

}  // namespace
