// VISION overlay: colour picks, connection patterns on known points, and an overlay that comes
// out the same whatever order its elements are drawn in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "looks/vision/vision_kernels.h"
#include "looks/vision/vision_overlay.h"
#include "tests/looks/vision_fixture.h"

namespace {

using namespace visiontest;
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// The x channels run from 0.1 to 0.5 and differ from each other, which lets entryOf tell the
// entries apart. The width matters to the mode that picks by position; time and frame are set by
// the test where a mode uses them.
sfx::TraceColours fiveColours(int mode) {
  sfx::TraceColours c;
  c.mode = mode;
  for (int k = 0; k < 5; ++k) c.table[k] = sfx::f4(0.1f * (k + 1), 0, 0, 1);
  c.width = 1920;
  return c;
}
// Compares floats exactly, so it recognises an entry only when it comes back unaltered. Any other
// colour gives -1.
int entryOf(const sfx::TraceColours& c, const F4& v) {
  for (int k = 0; k < 5; ++k)
    if (c.table[k].x == v.x) return k;
  return -1;
}

TEST(VisionColours, EachModePicksItsEntry) {
  sfx::TraceColours c = fiveColours(1);
  EXPECT_EQ(entryOf(c, sfx::pickColour(c, 0, 9, 0, true)), 0);
  EXPECT_EQ(entryOf(c, sfx::pickColour(c, 5, 9, 0, true)), 0);  // the sixth box wraps round
  EXPECT_EQ(entryOf(c, sfx::pickColour(c, 3, 9, 0, true)), 3);
  // The same box that took entry 3 falls back to entry 0 once the last argument is false.
  EXPECT_EQ(entryOf(c, sfx::pickColour(c, 3, 9, 0, false)), 0);
  c.mode = 2;
  // In this mode the index no longer counts: 7 leaves remainder 2 on division by the five entries.
  EXPECT_EQ(entryOf(c, sfx::pickColour(c, 0, 7, 0, true)), 2);
  c.mode = 3;
  c.time = 12.9;
  EXPECT_EQ(entryOf(c, sfx::pickColour(c, 0, 7, 0, true)), 4);  // 7 + 2 = 9
  c.time = -7.0;
  EXPECT_EQ(entryOf(c, sfx::pickColour(c, 0, 0, 0, true)), 4);  // -1, a non-negative remainder
  c.mode = 5;
  // Five equal bands across 1920 pixels are 384 wide each: 1919 lies in the last, which starts at
  // 1536, and 400 in the second, which starts at 384.
  EXPECT_EQ(entryOf(c, sfx::pickColour(c, 0, 0, 1919, true)), 4);
  EXPECT_EQ(entryOf(c, sfx::pickColour(c, 0, 0, 400, true)), 1);
  c.mode = 0;
  EXPECT_EQ(entryOf(c, sfx::pickColour(c, 3, 3, 1000, true)), 0);
  // Random per frame changes with the frame but stays within the table.
  c.mode = 4;
  // Forty frames are enough here to meet both ends of the table. The minimum of 0 also rules out a
  // -1 from entryOf, so no frame gave a colour from outside the table.
  std::vector<int> seen;
  for (int n = 0; n < 40; ++n) {
    c.frame = n;
    seen.push_back(entryOf(c, sfx::pickColour(c, 0, 11, 0, true)));
  }
  EXPECT_EQ(*std::min_element(seen.begin(), seen.end()), 0);
  EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 4);
}

// Five items: the corners of a 100-pixel square and one beyond its right side.
std::vector<sfx::LinkItem> fivePoints() {
  // Distances the tests build on: the sides are 100, the diagonals about 141, item 4 is 80 from
  // item 1, about 128 from item 3, 180 from item 0 and about 206 from item 2.
  return {{0, 0, 1}, {100, 0, 2}, {0, 100, 3}, {100, 100, 4}, {180, 0, 5}};
}

TEST(VisionLinks, PatternsOnKnownPoints) {
  const auto pts = fivePoints();
  EXPECT_EQ(sfx::linkPairs(pts, sfx::LinkPattern::None, 2, 0), Pairs{});
  EXPECT_EQ(sfx::linkPairs(pts, sfx::LinkPattern::Chain, 2, 0), (Pairs{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
  EXPECT_EQ(sfx::linkPairs(pts, sfx::LinkPattern::Hub, 2, 0), (Pairs{{0, 1}, {0, 2}, {0, 3}, {0, 4}}));
  // A limit of 100.5 admits the four sides and the 80-pixel link, but neither the diagonals nor
  // the 128-pixel one. At exactly 100 the sides drop out.
  EXPECT_EQ(sfx::linkPairs(pts, sfx::LinkPattern::Mesh, 2, 100.5f),
            (Pairs{{0, 1}, {0, 2}, {1, 3}, {1, 4}, {2, 3}}));
  EXPECT_EQ(sfx::linkPairs(pts, sfx::LinkPattern::Mesh, 2, 100.0f), (Pairs{{1, 4}}));  // strictly closer
  // Ties go to the lower index: item 0 takes 1 over 2, and item 2 takes 0 over 3. Item 4 would
  // pick 1, but that link already stands as (1, 4). Each pair is written with the searching item
  // first.
  EXPECT_EQ(sfx::linkPairs(pts, sfx::LinkPattern::Nearest, 1, 0), (Pairs{{0, 1}, {1, 4}, {2, 0}, {3, 1}}));
}

TEST(VisionLinks, NearestNeighboursTakeTheClosestOthersOnce) {
  const auto pts = fivePoints();
  // Item 0: 1 and 2 (both 100 away, by index); 1: 4 (80) then 0 (listed already); 2: 0 (listed),
  // 3; 3: 1 and 2 (listed as (2, 3)); 4: 1 (listed), 3.
  EXPECT_EQ(sfx::linkPairs(pts, sfx::LinkPattern::Nearest, 2, 0),
            (Pairs{{0, 1}, {0, 2}, {1, 4}, {2, 3}, {3, 1}, {4, 3}}));
}

TEST(VisionLinks, CoincidentItemsAreNeverTheirOwnNeighbour) {
  // All distances are 0, the same as an item's distance to itself, so an item must be excluded by
  // its index and not by its distance.
  const std::vector<sfx::LinkItem> pts = {{50, 50, 1}, {50, 50, 2}, {50, 50, 3}};
  const Pairs pairs = sfx::linkPairs(pts, sfx::LinkPattern::Nearest, 6, 0);
  for (const auto& [i, j] : pairs) EXPECT_NE(i, j);
  // Six neighbours are asked for but only two others exist. Each item takes both, and the six
  // picks shrink to three pairs once the reversed duplicates are dropped.
  EXPECT_EQ(pairs, (Pairs{{0, 1}, {0, 2}, {1, 2}}));
  EXPECT_TRUE(sfx::linkPairs({{1, 1, 1}}, sfx::LinkPattern::Nearest, 3, 0).empty());
}

TEST(VisionLinks, FarPairsJoinTheLongestWithEachItemUsedAtMostTwice) {
  const std::vector<sfx::LinkItem> square = {{0, 0, 1}, {100, 0, 2}, {0, 100, 3}, {100, 100, 4}};
  // The two diagonals come first. Of the equal sides (0, 1) is taken, which uses up items 0 and 1,
  // so (0, 2) and (1, 3) are passed over and (2, 3) is the last one possible.
  EXPECT_EQ(sfx::linkPairs(square, sfx::LinkPattern::FarPairs, 2, 0), (Pairs{{0, 3}, {1, 2}, {0, 1}, {2, 3}}));
  const Pairs five = sfx::linkPairs(fivePoints(), sfx::LinkPattern::FarPairs, 2, 0);
  // Five items used at most twice give ten ends, so no more than five pairs.
  EXPECT_LE(five.size(), 5u);
  std::vector<int> uses(5, 0);
  for (const auto& [i, j] : five) {
    ++uses[static_cast<size_t>(i)];
    ++uses[static_cast<size_t>(j)];
  }
  for (int u : uses) EXPECT_LE(u, 2);
  EXPECT_EQ(five.front(), (std::pair<int32_t, int32_t>{2, 4}));  // the longest
}

// A CPU canvas over a cleared overlay.
struct Canvas {
  // The canvas view below holds the address of this context and a bare pointer into the buffer.
  // The shared pointer keeps the pixels alive, and a copied Canvas would still point at the first
  // one's context.
  sfx::Ctx ctx;
  std::shared_ptr<sfx::DBuf> buf;
  sfx::TraceCanvas cv;
  Canvas(int w, int h) {
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    // The cast comes first so that the whole product is computed in size_t instead of int.
    buf = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(w) * h * sizeof(F4));
    // The tests read w == 0 as "nothing drawn here", so each pixel has to start at zero.
    std::memset(buf->ptr, 0, buf->bytes);
    cv.ctx = &ctx;
    cv.overlay = static_cast<F4*>(buf->ptr);
    cv.W = w;
    cv.H = h;
    cv.scale = 1.0f;
  }
  // Rows lie one after another without padding. There is no bounds check, so x and y must lie
  // inside the canvas.
  const F4& at(int x, int y) const { return cv.overlay[static_cast<size_t>(y) * cv.W + x]; }
  std::vector<F4> pixels() const { return std::vector<F4>(cv.overlay, cv.overlay + static_cast<size_t>(cv.W) * cv.H); }
};

// Compares bytes, which is stricter than comparing floats: 0.0 and -0.0 count as different, and so
// does a rounding difference in the last bit.
bool samePixels(const std::vector<F4>& a, const std::vector<F4>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(F4)) == 0;
}

TEST(VisionOverlay, TheOverlayIsTheSameWhateverOrderItsElementsAreDrawnIn) {
  const F4 red = sfx::f4(1, 0.2f, 0.1f, 1), blue = sfx::f4(0.1f, 0.3f, 1, 0.8f), grey = sfx::f4(0.5f, 0.5f, 0.5f, 1);
  // The five elements overlap and mix fill, dashes, differing widths and a translucent colour, so
  // blending that depended on order would show. They capture the colours by reference and must not
  // outlive this test.
  std::vector<std::function<void(const sfx::TraceCanvas&)>> elements = {
      [&](const sfx::TraceCanvas& cv) {
        sfx::TraceFrameStyle s;
        s.style = 3;
        s.lineWidth = 2;
        s.fill = 0.3f;
        sfx::drawFrame(cv, {20, 15, 90, 70}, s, red);
      },
      [&](const sfx::TraceCanvas& cv) {
        sfx::TraceFrameStyle s;
        s.style = 5;
        s.lineWidth = 3;
        s.dashOn = 7;
        s.dashOff = 5;
        sfx::drawFrame(cv, {50, 30, 120, 95}, s, blue);
      },
      [&](const sfx::TraceCanvas& cv) { sfx::drawMarker(cv, 60, 50, 6, 1.5f, 10, grey); },
      [&](const sfx::TraceCanvas& cv) { sfx::drawSegment(cv, 5, 90, 110, 10, 2.5f, blue, 6, 6, 3); },
      [&](const sfx::TraceCanvas& cv) {
        sfx::TraceFrameStyle s;
        s.style = 4;
        s.lineWidth = 1.5f;
        sfx::drawFrame(cv, {30, 40, 100, 80}, s, grey);
      },
  };
  // next_permutation has to start from the sorted order to reach every other one before it returns
  // false.
  std::vector<size_t> order = {0, 1, 2, 3, 4};
  Canvas first(128, 100);
  for (size_t i : order) elements[i](first.cv);
  const std::vector<F4> reference = first.pixels();
  int covered = 0;
  for (const F4& p : reference) covered += p.w > 0 ? 1 : 0;
  // Makes sure there is something to compare: two empty overlays would match in any order.
  EXPECT_GT(covered, 1000);
  int permutations = 0;
  while (std::next_permutation(order.begin(), order.end())) {
    // Every seventh order is drawn, 17 in all, as 119 is 7 times 17.
    if (++permutations % 7) continue;  // a spread of the 119 other orders
    Canvas other(128, 100);
    for (size_t i : order) elements[i](other.cv);
    EXPECT_TRUE(samePixels(reference, other.pixels()));
  }
}

TEST(VisionOverlay, AFramePastThePictureEdgeDrawsOnlyTheClippedPart) {
  Canvas c(40, 30);
  sfx::TraceFrameStyle s;
  s.style = 0;
  s.lineWidth = 2;
  // Pixel centres lie at half coordinates, so the right side at 20.5 runs through the middle of
  // column 20 and the bottom at 15.5 through the middle of row 15. The left and top sides fall
  // outside the canvas.
  sfx::drawFrame(c.cv, {-20, -10, 20.5f, 15.5f}, s, sfx::f4(1, 1, 1, 1));
  EXPECT_GT(c.at(20, 5).w, 0.5f);   // right side
  EXPECT_GT(c.at(10, 15).w, 0.5f);  // bottom side
  EXPECT_EQ(c.at(10, 5).w, 0.0f);   // inside, no fill
  // The first row and column are drawn.
  Canvas e(40, 30);
  // At 0.5 the line runs through the centres of row 0, and the next one through those of column 0,
  // so clipping that starts one pixel late would lose them.
  sfx::drawSegment(e.cv, 5, 0.5f, 30, 0.5f, 1.5f, sfx::f4(1, 1, 1, 1), 0, 0, 0);
  sfx::drawSegment(e.cv, 0.5f, 5, 0.5f, 25, 1.5f, sfx::f4(1, 1, 1, 1), 0, 0, 0);
  EXPECT_GT(e.at(15, 0).w, 0.9f);
  EXPECT_GT(e.at(0, 15).w, 0.9f);
  // Entirely outside: nothing drawn, nothing launched past the overlay.
  Canvas d(40, 30);
  sfx::drawFrame(d.cv, {100, 100, 140, 140}, s, sfx::f4(1, 1, 1, 1));
  sfx::drawSegment(d.cv, -50, -50, -10, -10, 2, sfx::f4(1, 1, 1, 1), 0, 0, 0);
  for (const F4& p : d.pixels()) EXPECT_EQ(p.w, 0.0f);
}

TEST(VisionOverlay, CornerRadiusOneMakesASquareFrameACircle) {
  Canvas c(64, 64);
  sfx::TraceFrameStyle s;
  s.style = 0;
  s.lineWidth = 1.5f;
  s.cornerRadius = 1.0f;
  // The box is 40 pixels wide, so the full corner radius is 20 and the four arcs meet without
  // straight sides.
  sfx::drawFrame(c.cv, {12, 12, 52, 52}, s, sfx::f4(1, 1, 1, 1));
  EXPECT_EQ(c.at(12, 12).w, 0.0f);  // the square's corner is not drawn
  // On the circle of radius 20 around (32, 32).
  EXPECT_GT(c.at(12, 31).w, 0.4f);
  EXPECT_GT(c.at(31, 51).w, 0.4f);
  // On the diagonal the circle passes at about 46.1. The line may fall on pixel 46 or 45 there, so
  // the check below adds the two.
  const int dx = static_cast<int>(32 + 20 * 0.70710678f) , dy = dx;
  EXPECT_GT(c.at(dx, dy).w + c.at(dx - 1, dy - 1).w, 0.4f);
}

TEST(VisionOverlay, ADashedFrameLeavesGapsAndZeroOffIsSolid) {
  sfx::TraceFrameStyle s;
  s.style = 0;
  s.lineWidth = 1.5f;
  s.dashOn = 6;
  s.dashOff = 6;
  Canvas dashed(80, 40);
  sfx::drawFrame(dashed.cv, {10, 10, 70, 30}, s, sfx::f4(1, 1, 1, 1));
  s.dashOff = 0;
  Canvas solid(80, 40);
  sfx::drawFrame(solid.cv, {10, 10, 70, 30}, s, sfx::f4(1, 1, 1, 1));
  int onDashed = 0, onSolid = 0;
  // Starts and ends two pixels inside the frame, which keeps the vertical sides out of the count
  // and leaves 56 columns.
  for (int x = 12; x < 68; ++x) {
    // The top edge at y = 10 is the border between rows 9 and 10, so a column counts once if
    // either is covered. Equal dashes and gaps should cover about half of the 56 columns; the
    // bounds of 21 to 35 leave room for where the pattern starts and for soft dash ends.
    onDashed += dashed.at(x, 9).w > 0.5f || dashed.at(x, 10).w > 0.5f;
    onSolid += solid.at(x, 9).w > 0.5f || solid.at(x, 10).w > 0.5f;
  }
  EXPECT_EQ(onSolid, 56);
  EXPECT_GT(onDashed, 20);
  EXPECT_LT(onDashed, 36);
}

// Each frame style marks the pixels it should: the top edge middle, the left corner, the centre.
struct StyleCase {
  int style;
  bool topMiddle, topLeft, centre;
};
class VisionFrameStyles : public ::testing::TestWithParam<StyleCase> {};
TEST_P(VisionFrameStyles, MarkWhereTheStyleDraws) {
  Canvas c(100, 100);
  sfx::TraceFrameStyle s;
  s.style = GetParam().style;
  s.lineWidth = 2;
  // Set for every style, though the table expects a marked centre just for styles 3 and 4, so the
  // others must leave the fill out.
  s.fill = 0.5f;
  sfx::drawFrame(c.cv, {20, 20, 80, 80}, s, sfx::f4(1, 1, 1, 1));
  // The threshold lies below the fill of 0.5, so a filled centre counts as marked while faint edge
  // pixels do not.
  const auto on = [&](int x, int y) { return c.at(x, y).w > 0.25f; };
  EXPECT_EQ(on(50, 19) || on(50, 20), GetParam().topMiddle);
  EXPECT_EQ(on(21, 20) || on(20, 21), GetParam().topLeft);
  EXPECT_EQ(on(50, 50), GetParam().centre);
}
// The flags are top middle, top left and centre. Styles 1 and 2 mark the corner but leave the
// edge's middle open; style 5 does the opposite.
INSTANTIATE_TEST_SUITE_P(
    Styles, VisionFrameStyles,
    ::testing::Values(StyleCase{0, true, true, false}, StyleCase{1, false, true, false},
                      StyleCase{2, false, true, false}, StyleCase{3, true, true, true},
                      StyleCase{4, true, true, true}, StyleCase{5, true, false, false}));

TEST(VisionOverlay, TheTargetCrossSitsOnTheCentre) {
  Canvas c(100, 100);
  sfx::TraceFrameStyle s;
  s.style = 4;
  s.lineWidth = 1.5f;
  sfx::drawFrame(c.cv, {20, 20, 80, 80}, s, sfx::f4(1, 1, 1, 1));
  // L = 10.8: the centre cross reaches 5.4 each way, the edge ticks 10.8 inwards.
  for (int d : {-4, 4}) {
    // The cross is centred on the border between two pixels and covers each only in part, so two
    // neighbours are added up. An offset of 4 stays within the reach of 5.4.
    EXPECT_GT(c.at(50 + d, 50).w + c.at(49 + d, 50).w, 0.9f) << d;
    EXPECT_GT(c.at(50, 50 + d).w + c.at(50, 49 + d).w, 0.9f) << d;
  }
  // Every edge tick points inwards from its side.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{28, 50}, {71, 50}, {50, 28}, {50, 71}}) {
    // The ticks run from 20 to 30.8 and from 69.2 to 80, so 28 and 71 lie near their inner ends.
    // Ticks pointing outwards would miss these pixels.
    EXPECT_GT(c.at(x, y).w + c.at(x, y - 1).w + c.at(x - 1, y).w, 0.9f) << x << "," << y;
  }
  // Pixels 88 and 12 lie outside the frame, where an outward tick would show. Pixel 38 falls
  // between the tick's end at 30.8 and the start of the cross at 44.6.
  EXPECT_EQ(c.at(88, 50).w, 0.0f);
  EXPECT_EQ(c.at(50, 12).w, 0.0f);
  EXPECT_EQ(c.at(38, 50).w, 0.0f);  // a gap between the tick and the cross
  EXPECT_EQ(c.at(50, 38).w, 0.0f);
}

TEST(VisionOverlay, LinksHonourShareBendAndDash) {
  const std::vector<sfx::LinkItem> items = {{10, 50, 1}, {110, 50, 2}};
  const Pairs one = {{0, 1}};
  const sfx::TraceColours colours = fiveColours(0);
  sfx::TraceLinkStyle st;
  st.width = 2;
  Canvas straight(120, 100);
  sfx::drawLinks(straight.cv, items, one, st, colours);
  EXPECT_GT(straight.at(60, 49).w + straight.at(60, 50).w, 0.9f);
  // A bend of 1 puts the curve's middle half the distance off the line: at y = 50 + 25.
  st.curvature = 1.0f;
  Canvas bent(120, 100);
  sfx::drawLinks(bent.cv, items, one, st, colours);
  EXPECT_EQ(bent.at(60, 50).w, 0.0f);
  EXPECT_GT(bent.at(60, 74).w + bent.at(60, 75).w, 0.5f);
  // Ends apart in both directions, so each one moves the bend: from (10, 20) to (90, 80) the
  // control point is (20, 90) and the curve's middle (35, 70), well off the straight line.
  Canvas diagonal(120, 100);
  sfx::drawLinks(diagonal.cv, {{10, 20, 1}, {90, 80, 2}}, one, st, colours);
  EXPECT_GT(diagonal.at(34, 69).w + diagonal.at(35, 69).w + diagonal.at(34, 70).w + diagonal.at(35, 70).w, 0.9f);
  EXPECT_EQ(diagonal.at(50, 50).w, 0.0f);
  // A share of 0 keeps only a link whose hash is exactly 0.
  st.share = 0.0f;
  Canvas none(120, 100);
  sfx::drawLinks(none.cv, items, one, st, colours);
  for (const F4& p : none.pixels()) EXPECT_EQ(p.w, 0.0f);
}

}  // namespace
