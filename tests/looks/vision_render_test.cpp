// VISION render road: ids over time, the state's resets, the history bound, the search-mask view
// and bad input.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "looks/vision/vision_overlay.h"
#include "looks/vision/vision_render.h"
#include "looks/vision/vision_tables.h"
#include "tests/looks/vision_fixture.h"

namespace {

using namespace visiontest;
using namespace sfx::trace;
using Corners = std::vector<std::pair<int, int>>;

std::shared_ptr<sfx::TraceState> stateOf(Rig& rig) {
  auto it = rig.state.find(sfx::kTraceStateKey);
  return it == rig.state.end() ? nullptr : std::static_pointer_cast<sfx::TraceState>(it->second);
}

const std::vector<sfx::TraceBox>& boxesAt(Rig& rig, int64_t n) { return stateOf(rig)->history.at(n); }

// One square moving 6 pixels a frame; a second one appears at frame 15.
Corners movers(int n) {
  Corners c = {{20 + 6 * n, 60}};
  if (n >= 15) c.push_back({200, 120});
  return c;
}

sfx::Params brightSearch() {
  sfx::Params p = defaults();
  p.values[track] = byBright;
  return p;
}

TEST(VisionRender, AMovingSquareKeepsItsIdAndANewOneGetsTheNext) {
  Rig rig(320, 180, squares(movers, 24));
  const sfx::Params p = brightSearch();
  int32_t first = 0;
  for (int n = 0; n < 30; ++n) {
    rig.render(p, n);
    const auto& boxes = boxesAt(rig, n);
    ASSERT_EQ(boxes.size(), n >= 15 ? 2u : 1u) << n;
    if (n == 0) first = boxes[0].id;
    // The first box is whichever is the moving one (both score alike once both are there).
    const auto moving = std::find_if(boxes.begin(), boxes.end(), [](const sfx::TraceBox& b) { return b.x0 < 190; });
    ASSERT_NE(moving, boxes.end());
    EXPECT_EQ(moving->id, first) << n;
    if (n >= 15) {
      const auto still = std::find_if(boxes.begin(), boxes.end(), [](const sfx::TraceBox& b) { return b.x0 >= 190; });
      EXPECT_EQ(still->id, first + 1) << n;
    }
  }
  // The first frame's id comes from the corner of its box.
  const sfx::TraceBox& b = boxesAt(rig, 29).front();
  (void)b;
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 400);
}

TEST(VisionRender, WithoutAPreviousFrameIdsComeFromCorners) {
  Rig rig(320, 180, squares(movers, 24));
  const sfx::Params p = brightSearch();
  rig.render(p, 0.0);
  const sfx::TraceBox b = boxesAt(rig, 0).front();
  const uint32_t gx = static_cast<uint32_t>(b.x0 / 320 * 64), gy = static_cast<uint32_t>(b.y0 / 180 * 64);
  EXPECT_EQ(b.id, static_cast<int32_t>(sfx::traceMix(gx, gy) % 400u) + 1);
  EXPECT_EQ(stateOf(rig)->nextId, b.id + 1);
}

TEST(VisionRender, AJumpInTimeOrAChangedSettingStartsAfresh) {
  Rig rig(320, 180, squares(movers, 24));
  sfx::Params p = brightSearch();
  for (int n = 0; n < 5; ++n) rig.render(p, n);
  const int32_t tracked = boxesAt(rig, 4).front().id;
  // A jump: frame 20 has no entry for 19, so its ids come from corners like a fresh instance's.
  rig.render(p, 20.0);
  Rig fresh(320, 180, squares(movers, 24));
  fresh.render(p, 20.0);
  EXPECT_EQ(boxesAt(rig, 20).front().id, boxesAt(fresh, 20).front().id);
  // Rendering 21 follows 20 again.
  rig.render(p, 21.0);
  EXPECT_EQ(boxesAt(rig, 21).front().id, boxesAt(rig, 20).front().id);
  // A detection setting changes: the history goes and ids restart.
  p.values[threshold] = 0.5;
  rig.render(p, 22.0);
  EXPECT_EQ(stateOf(rig)->history.size(), 1u);
  EXPECT_EQ(stateOf(rig)->history.count(22), 1u);
  (void)tracked;
  // A setting outside "track" ... "trackObjects" keeps it.
  p.values[grade] = 3;
  rig.render(p, 23.0);
  EXPECT_EQ(stateOf(rig)->history.size(), 2u);
}

TEST(VisionRender, WithoutTrackingIdsCountUpEveryFrame) {
  Rig rig(320, 180, squares(movers, 24));
  sfx::Params p = brightSearch();
  p.values[trackObjects] = 0;
  rig.render(p, 0.0);
  const int32_t start = boxesAt(rig, 0).front().id;
  rig.render(p, 1.0);
  rig.render(p, 2.0);
  EXPECT_EQ(boxesAt(rig, 1).front().id, start + 1);
  EXPECT_EQ(boxesAt(rig, 2).front().id, start + 2);
}

TEST(VisionRender, TheHistoryKeepsTheLatestNinetySixFrames) {
  Rig rig(96, 54, squares([](int n) { return Corners{{10 + (n % 40), 20}}; }, 10));
  sfx::Params p = brightSearch();
  p.values[analysisDetail] = 64;
  for (int n = 0; n <= 100; ++n) rig.render(p, n);
  auto st = stateOf(rig);
  ASSERT_EQ(st->history.size(), 96u);
  EXPECT_EQ(st->history.begin()->first, 5);
  EXPECT_EQ(st->history.rbegin()->first, 100);
  rig.render(p, 3.0);
  EXPECT_EQ(st->history.size(), 96u);
  EXPECT_EQ(st->history.count(3), 0u);
}

TEST(VisionRender, OneTargetKeepsTheBoxNearestThePickedPoint) {
  Rig rig(320, 180, squares([](int) { return Corners{{20, 20}, {250, 130}}; }, 24));
  sfx::Params p = brightSearch();
  p.values[sfx::trace::select] = 1;
  p.values[pickX] = 0.9;
  p.values[pickY] = 0.1;  // near the bottom right square
  rig.render(p, 0.0);
  ASSERT_EQ(boxesAt(rig, 0).size(), 1u);
  EXPECT_GT(boxesAt(rig, 0).front().x0, 200);
  // The next frame follows the previous box, wherever the point is.
  p.values[pickX] = 0.0;
  p.values[pickY] = 1.0;
  // Moving the picked point is a change of the search settings: the next frame starts afresh
  // and takes the box nearest the new point.
  rig.render(p, 1.0);
  EXPECT_EQ(stateOf(rig)->history.size(), 1u);
  EXPECT_LT(boxesAt(rig, 1).front().x0, 200);
  // With the settings kept, the next frame follows the previous box wherever the point is.
  rig.render(p, 2.0);
  EXPECT_LT(boxesAt(rig, 2).front().x0, 200);
}

TEST(VisionRender, TheFrameLimitFollowsTheIntensity) {
  Corners many;
  for (int i = 0; i < 8; ++i) many.push_back({10 + 38 * i, 40});
  Rig rig(320, 180, squares([many](int) { return many; }, 12));
  sfx::Params p = brightSearch();
  p.values[maxBoxes] = 3;
  p.values[intensity] = 2;  // round(sqrt(1.6) * 3) = 4
  rig.render(p, 0.0);
  EXPECT_EQ(boxesAt(rig, 0).size(), 4u);
  p.values[intensity] = 0;  // round(sqrt(0.55) * 3) = 2
  rig.render(p, 0.0);
  EXPECT_EQ(boxesAt(rig, 0).size(), 2u);
  p.values[maxBoxes] = 1;
  rig.render(p, 0.0);
  EXPECT_EQ(boxesAt(rig, 0).size(), 1u);
}

TEST(VisionRender, MarkersScaleWithThePictureAndStayNearTheirPeak) {
  // One bright dot on black at 540 lines (scale 0.5): every changed pixel lies within a marker's
  // reach of the dot.
  Rig rig(960, 540, [](int x, int y, int) {
    const bool dot = x >= 475 && x < 481 && y >= 265 && y < 271;
    return dot ? sfx::f4(1, 1, 1, 1) : sfx::f4(0, 0, 0, 1);
  });
  sfx::Params p = defaults();
  p.values[track] = byBright;
  p.values[showBoxes] = 0;
  p.values[showPoints] = 1;
  p.values[pointSize] = 10;
  p.values[pointStyle] = 2;  // Plus
  p.values[grain] = 0;
  p.values[darken] = 0;
  p.values[contrast] = 1;
  const std::vector<F4> out = rig.render(p, 0.0);
  int minX = 960, maxX = -1;
  for (int y = 0; y < 540; ++y)
    for (int x = 0; x < 960; ++x) {
      const F4& px = out[static_cast<size_t>(y) * 960 + x];
      const bool dot = x >= 475 && x < 481 && y >= 265 && y < 271;
      if (!dot && px.x > 0.01f) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
      }
    }
  // The plus arms reach 5 pixels (10 on a 1080-line frame) from cell centres near the dot
  // (cells of 3 pixels).
  ASSERT_GE(maxX, 0);
  EXPECT_GT(maxX - minX, 8);
  EXPECT_GE(minX, 475 - 3 - 7);
  EXPECT_LE(maxX, 481 + 3 + 7);
}

TEST(VisionRender, FrameTagsSitAboveTheFrameAtTheirScaledSize) {
  // A bright square on black at 540 lines: a tag of size 40 (20 pixels here) above its frame.
  Rig rig(960, 540, [](int x, int y, int) {
    const bool sq = x >= 400 && x < 460 && y >= 250 && y < 310;
    return sq ? sfx::f4(1, 1, 1, 1) : sfx::f4(0, 0, 0, 1);
  });
  sfx::Params p = defaults();
  p.values[track] = byBright;
  p.values[labelSize] = 40;
  p.values[grain] = 0;
  p.values[darken] = 0;
  p.values[contrast] = 1;
  const std::vector<F4> out = rig.render(p, 0.0);
  const sfx::TraceBox& b = boxesAt(rig, 0).front();
  const float top = b.y0 - 4 * 0.5f;  // the frame's top edge (padding 4 at scale 0.5)
  int first = 540, last = -1;
  for (int y = 0; y < static_cast<int>(top) - 2; ++y)
    for (int x = 0; x < 960; ++x)
      if (out[static_cast<size_t>(y) * 960 + x].x > 0.2f) {
        first = std::min(first, y);
        last = std::max(last, y);
      }
  ASSERT_GE(last, 0);
  // Glyph rows lie between top - 1.15 * 20 and top - 0.15 * 20.
  EXPECT_GE(first, static_cast<int>(top - 23.0f) - 1);
  EXPECT_LE(last, static_cast<int>(top - 3.0f) + 1);
  EXPECT_GT(last - first, 6);
}

TEST(VisionRender, FramesTakeTheirPaletteColoursAndGlowLightsTheTags) {
  // Two squares, the bigger one first: "By size" gives the first colour 1, the second colour 2.
  Rig rig(320, 180, [](int x, int y, int) {
    const bool big = x >= 40 && x < 80 && y >= 60 && y < 100, small = x >= 200 && x < 224 && y >= 60 && y < 84;
    return big || small ? sfx::f4(1, 1, 1, 1) : sfx::f4(0, 0, 0, 1);
  });
  sfx::Params p = defaults();
  p.values[track] = byBright;
  p.values[palette] = 1;
  p.values[thickness] = 6;  // one pixel at scale 1/6
  p.values[grain] = 0;
  p.values[darken] = 0;
  p.values[boxLabels] = 0;
  const double colour2[3] = {0.2, 0.7, 0.4};
  for (int k = 0; k < 3; ++k) p.values[pal2r + k] = colour2[k];
  const std::vector<F4> out = rig.render(p, 0.0);
  ASSERT_EQ(boxesAt(rig, 0).size(), 2u);
  // Brightest frame pixel left of each square, on its frame's left side.
  const auto frameColour = [&](int x0, int x1, int y) {
    F4 best = sfx::f4(0, 0, 0, 0);
    for (int x = x0; x < x1; ++x) {
      const F4& px = out[static_cast<size_t>(y) * 320 + x];
      if (px.x + px.y + px.z > best.x + best.y + best.z) best = px;
    }
    return best;
  };
  const F4 first = frameColour(30, 40, 80), second = frameColour(190, 200, 72);
  EXPECT_GT(first.x, 0.5f);  // colour 1, a light grey
  EXPECT_NEAR(first.x, first.y, 1e-5);
  EXPECT_NEAR(first.x, first.z, 1e-5);
  EXPECT_GT(second.y, second.x + 0.2f);
  EXPECT_GT(second.z, second.x + 0.05f);
  EXPECT_GT(second.y, second.z + 0.1f);
  // With any glow the tags get their halo: the tag area brightens well beyond the glow itself.
  p.values[boxLabels] = 1;
  p.values[labelSize] = 60;
  p.values[glow] = 0;
  const std::vector<F4> dark = rig.render(p, 0.0);
  p.values[glow] = 1e-6;
  const std::vector<F4> lit = rig.render(p, 0.0);
  float most = 0.0f;
  for (size_t i = 0; i < dark.size(); ++i) most = std::max(most, lit[i].x - dark[i].x);
  EXPECT_GT(most, 0.05f);
}

TEST(VisionRender, NoSourceGivesTransparentBlackAndKeepsNoState) {
  Rig rig(64, 36, squares(movers, 8));
  std::vector<F4> junk(64 * 36, sfx::f4(7, 7, 7, 7));
  rig.ctx.backend->upload(rig.ctx.output->ptr, junk.data(), junk.size() * sizeof(F4));
  rig.haveFrame = false;
  for (const F4& px : rig.render(defaults(), 3.0)) {
    EXPECT_EQ(px.x, 0.0f);
    EXPECT_EQ(px.w, 0.0f);
  }
  EXPECT_EQ(stateOf(rig), nullptr);
}

TEST(VisionRender, TheSearchMaskViewIsMonoWhateverTheTreatments) {
  Rig rig(160, 90, [](int x, int y, int) { return sfx::f4(x / 160.0f, 0.3f, y / 90.0f, 1); });
  sfx::Params p = defaults();
  p.values[viewMask] = 1;
  p.values[grade] = 2;
  p.values[inside] = 2;
  p.values[outside] = 1;
  p.values[grain] = 0;
  p.values[darken] = 0;
  p.values[showBoxes] = 0;
  for (const F4& px : rig.render(p, 0.0)) {
    EXPECT_FLOAT_EQ(px.x, px.y);
    EXPECT_FLOAT_EQ(px.y, px.z);
    EXPECT_EQ(px.w, 1.0f);
  }
}

TEST(VisionRender, EveryPresetRendersOddAndTinyFrames) {
  for (size_t i = 0; i < sfx::traceLook().presets.size(); ++i) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {3, 2}, {7, 1}, {1, 40}, {33, 17}}) {
      Rig rig(w, h, [](int x, int y, int n) { return sfx::f4((x * 7 + n) % 5 / 4.0f, (y % 3) / 2.0f, 0.5f, 1); });
      const sfx::Params p = presetParams(i);
      for (int n = 0; n < 2; ++n)
        for (const F4& px : rig.render(p, n)) {
          EXPECT_TRUE(std::isfinite(px.x) && std::isfinite(px.y) && std::isfinite(px.z)) << i << " " << w << "x" << h;
          EXPECT_EQ(px.w, 1.0f);
        }
    }
  }
}

TEST(VisionRender, TheSettingsSignatureIgnoresTheProcessLocale) {
  sfx::Params p = defaults();
  p.values[threshold] = 0.4375;
  const std::string c = sfx::traceSignature(1920, 1080, p);
  EXPECT_EQ(c.substr(0, 25), "1920x1080,0.000000,0.0000");
  EXPECT_NE(c.find(",0.437500,1.000000,320.000000,"), std::string::npos) << c;
  const char* was = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = was ? was : "C";
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) std::setlocale(LC_NUMERIC, name);
  const std::string other = sfx::traceSignature(1920, 1080, p);
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(other, c);
}

}  // namespace
