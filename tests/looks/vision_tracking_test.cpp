// VISION's ids from frame to frame, on boxes placed by hand: the gate a box must fall inside to
// keep an id, the steadiness that smooths a kept box, which box takes which id when several are
// near, where new ids start, and the ids of a first frame.
#include <gtest/gtest.h>

#include <vector>

#include "looks/vision/vision_overlay.h"
#include "looks/vision/vision_render.h"

namespace {

sfx::TraceBox box(float cx, float cy, float w, float h, int32_t id = 0) {
  sfx::TraceBox b;
  b.x0 = cx - w / 2;
  b.y0 = cy - h / 2;
  b.x1 = cx + w / 2;
  b.y1 = cy + h / 2;
  b.score = b.conf = 1.0f;
  b.id = id;
  return b;
}

// A state whose frame 9 holds `prev`, with ids to hand out from `next`.
sfx::TraceState after(std::vector<sfx::TraceBox> prev, int32_t next) {
  sfx::TraceState st;
  st.history[9] = std::move(prev);
  st.nextId = next;
  return st;
}

TEST(VisionTracking, ABoxKeepsItsIdOnlyStrictlyInsideTheGate) {
  // A 40 x 20 box on a 1000-pixel-wide picture: gate 40 * 0.75 + 1000 * 0.04 = 70 pixels.
  struct Case {
    float dx, dy;
    int32_t id;
  } cases[] = {{0, 0, 5}, {69.9f, 0, 5}, {0, -69.9f, 5}, {42, 56, 8}, {70.1f, 0, 8}, {0, 71, 8}, {41.9f, 55.9f, 5}};
  for (const Case& c : cases) {
    sfx::TraceState st = after({box(300, 200, 40, 20, 5)}, 8);
    std::vector<sfx::TraceBox> now = {box(300 + c.dx, 200 + c.dy, 40, 20)};
    sfx::assignIds(st, now, 10, 1000, 500, true, 0.0f);
    EXPECT_EQ(now[0].id, c.id) << c.dx << "," << c.dy;
    EXPECT_EQ(st.nextId, c.id == 5 ? 8 : 9) << c.dx << "," << c.dy;
  }
  // The gate grows with the box: a 100 x 60 one reaches 75 + 40.
  sfx::TraceState st = after({box(300, 200, 40, 20, 5)}, 8);
  std::vector<sfx::TraceBox> big = {box(414, 200, 100, 60)};
  sfx::assignIds(st, big, 10, 1000, 500, true, 0.0f);
  EXPECT_EQ(big[0].id, 5);
}

TEST(VisionTracking, SteadinessPullsAKeptBoxTowardsItsLastPlace) {
  struct Case {
    float steadiness, a;
  } cases[] = {{0.0f, 0.0f}, {0.5f, 0.425f}, {1.0f, 0.85f}};
  for (const Case& c : cases) {
    const sfx::TraceBox was = box(300, 200, 40, 20, 5);
    sfx::TraceState st = after({was}, 6);
    const sfx::TraceBox seen = box(320, 190, 50, 30);
    std::vector<sfx::TraceBox> now = {seen};
    sfx::assignIds(st, now, 10, 1000, 500, true, c.steadiness);
    EXPECT_FLOAT_EQ(now[0].x0, was.x0 * c.a + seen.x0 * (1 - c.a)) << c.steadiness;
    EXPECT_FLOAT_EQ(now[0].y0, was.y0 * c.a + seen.y0 * (1 - c.a)) << c.steadiness;
    EXPECT_FLOAT_EQ(now[0].x1, was.x1 * c.a + seen.x1 * (1 - c.a)) << c.steadiness;
    EXPECT_FLOAT_EQ(now[0].y1, was.y1 * c.a + seen.y1 * (1 - c.a)) << c.steadiness;
    // The smoothed box is what the history keeps for the next frame.
    EXPECT_FLOAT_EQ(st.history.at(10).at(0).x0, now[0].x0);
  }
  // A box that keeps no id is left where it was found.
  sfx::TraceState st = after({box(300, 200, 40, 20, 5)}, 6);
  const sfx::TraceBox far = box(700, 400, 40, 20);
  std::vector<sfx::TraceBox> now = {far};
  sfx::assignIds(st, now, 10, 1000, 500, true, 1.0f);
  EXPECT_EQ(now[0].id, 6);
  EXPECT_FLOAT_EQ(now[0].x0, far.x0);
}

TEST(VisionTracking, EachPreviousBoxGoesToOneBoxTheNearestThatAsksFirst) {
  // Previous: id 5 at x 300, id 9 at x 350. The first current box (x 330) is nearer 9 and takes
  // it; the second (x 345) would prefer 9 too but it is taken, so it takes 5; a third finds
  // nothing left and gets a new id, counted on from the highest id kept.
  sfx::TraceState st = after({box(300, 200, 40, 20, 5), box(350, 200, 40, 20, 9)}, 3);
  std::vector<sfx::TraceBox> now = {box(330, 200, 40, 20), box(345, 200, 40, 20), box(340, 210, 40, 20)};
  sfx::assignIds(st, now, 10, 1000, 500, true, 0.0f);
  EXPECT_EQ(now[0].id, 9);
  EXPECT_EQ(now[1].id, 5);
  EXPECT_EQ(now[2].id, 10);
  EXPECT_EQ(st.nextId, 11);
  // Two previous boxes at the same distance: the first listed is taken.
  sfx::TraceState tie = after({box(280, 200, 40, 20, 4), box(320, 200, 40, 20, 7)}, 8);
  std::vector<sfx::TraceBox> mid = {box(300, 200, 40, 20)};
  sfx::assignIds(tie, mid, 10, 1000, 500, true, 0.0f);
  EXPECT_EQ(mid[0].id, 4);
}

TEST(VisionTracking, WithoutTrackingOrWithAnEmptyLastFrameIdsCountOn) {
  struct Case {
    bool track;
    std::vector<sfx::TraceBox> prev;
  } cases[] = {{false, {box(300, 200, 40, 20, 5)}}, {true, {}}, {false, {}}};
  for (const Case& c : cases) {
    sfx::TraceState st = after(c.prev, 12);
    std::vector<sfx::TraceBox> now = {box(300, 200, 40, 20), box(600, 300, 40, 20)};
    sfx::assignIds(st, now, 10, 1000, 500, c.track, 0.5f);
    EXPECT_EQ(now[0].id, 12);
    EXPECT_EQ(now[1].id, 13);
    EXPECT_EQ(st.nextId, 14);
    EXPECT_FLOAT_EQ(now[0].x0, 280.0f);  // nothing smoothed
  }
}

TEST(VisionTracking, AFirstFrameTakesItsIdsFromTheCornersCells) {
  // Cells of a 64 x 64 grid over the picture: the corner (x0, y0) at 1000 x 500 lies in cell
  // (trunc(x0 / 1000 * 64), trunc(y0 / 500 * 64)).
  struct Case {
    float x0, y0;
    uint32_t gx, gy;
  } cases[] = {{0, 0, 0, 0}, {15.625f, 7.8125f, 1, 1}, {15.6f, 7.8f, 0, 0}, {999, 499, 63, 63}, {500, 250, 32, 32}};
  for (const Case& c : cases) {
    sfx::TraceState st;
    st.nextId = 1;
    sfx::TraceBox b;
    b.x0 = c.x0;
    b.y0 = c.y0;
    b.x1 = c.x0 + 1;
    b.y1 = c.y0 + 1;
    std::vector<sfx::TraceBox> now = {b};
    sfx::assignIds(st, now, 0, 1000, 500, true, 0.5f);
    const int32_t want = static_cast<int32_t>(sfx::traceMix(c.gx, c.gy) % 400u) + 1;
    EXPECT_EQ(now[0].id, want) << c.x0 << "," << c.y0;
    EXPECT_EQ(st.nextId, want + 1);
  }
  // Two boxes of one cell share the id; the next id to hand out passes the largest.
  sfx::TraceState st;
  st.nextId = 1;
  std::vector<sfx::TraceBox> now = {box(110, 60, 4, 4), box(111, 61, 4, 4), box(800, 400, 10, 10)};
  sfx::assignIds(st, now, 0, 1000, 500, true, 0.5f);
  EXPECT_EQ(now[0].id, now[1].id);
  EXPECT_EQ(st.nextId, std::max(now[0].id, now[2].id) + 1);
}

}  // namespace
