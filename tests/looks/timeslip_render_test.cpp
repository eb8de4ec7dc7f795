// TIMESLIP's render through the engine on the CPU: which times each mode reads, which moment
// each pixel, tile, strip or cell shows, the output grade, and sound results for bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/ctx.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/timeslip/timeslip_look.h"
#include "looks/timeslip/timeslip_render.h"

namespace {

using namespace sfx::chrono;

constexpr int kTimeBias = 512;  // red code of a frame = its time + kTimeBias

// The default picture of a frame: red tells its time, green its column, blue its row.
uint32_t timeColumnRow(double t, int x, int y) {
  const uint32_t r = static_cast<uint32_t>(static_cast<int>(std::lround(t)) + kTimeBias) & 1023u;
  return r | ((static_cast<uint32_t>(x) & 1023u) << 10) | ((static_cast<uint32_t>(y) & 1023u) << 20) | (3u << 30);
}
// Every channel tells the time (for modes that take channels from different frames).
uint32_t timeInEveryChannel(double t, int, int) {
  const uint32_t c = static_cast<uint32_t>(static_cast<int>(std::lround(t)) + kTimeBias) & 1023u;
  return c | (c << 10) | (c << 20) | (3u << 30);
}

int timeOfCode(float channel) { return static_cast<int>(std::lround(channel * 1023.0f)) - kTimeBias; }

struct Rig {
  sfx::Ctx ctx;
  std::vector<double> fetched;
  double firstFrame = -1e9, lastFrame = 1e9;  // frames exist for whole times in this span
  std::function<uint32_t(double, int, int)> picture = timeColumnRow;

  Rig(int w, int h, double time) {
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = w;
    ctx.height = h;
    ctx.time = time;
    ctx.scale = static_cast<float>(h) / 1080.0f;
    const size_t px = static_cast<size_t>(w > 0 ? w : 0) * static_cast<size_t>(h > 0 ? h : 0);
    ctx.output = sfx::acquireBuffer(*ctx.pool, px * sizeof(sfx::F4));
    // Fill with a value no kernel writes, so an unwritten pixel shows.
    auto* o = static_cast<sfx::F4*>(ctx.output->ptr);
    for (size_t i = 0; i < px; ++i) o[i] = sfx::f4(-7.0f, -7.0f, -7.0f, -7.0f);
    ctx.fetch = [this](double t) -> std::shared_ptr<sfx::DBuf> {
      fetched.push_back(t);
      if (t < firstFrame || t > lastFrame || t != std::floor(t)) return nullptr;
      const int W = ctx.width, H = ctx.height;
      auto buf = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(W) * static_cast<size_t>(H) * 4u);
      auto* p = static_cast<uint32_t*>(buf->ptr);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) p[static_cast<size_t>(y) * W + x] = picture(t, x, y);
      return buf;
    };
  }

  void render(const sfx::Params& p) {
    fetched.clear();
    ctx.frames.clear();
    sfx::renderChrono(ctx, p);
  }
  sfx::F4 at(int x, int y) const {
    return static_cast<const sfx::F4*>(ctx.output->ptr)[static_cast<size_t>(y) * ctx.width + x];
  }
  int timeAt(int x, int y) const { return timeOfCode(at(x, y).x); }
  std::vector<float> pixels() const {
    const auto* f = static_cast<const float*>(ctx.output->ptr);
    return std::vector<float>(f, f + static_cast<size_t>(ctx.width) * ctx.height * 4);
  }
  std::vector<double> backs() const {  // fetched times as frames before the render time
    std::vector<double> r;
    for (double t : fetched) r.push_back(ctx.time - t);
    return r;
  }
  size_t distinct() const { return std::set<double>(fetched.begin(), fetched.end()).size(); }
};

sfx::Params defaults() {
  sfx::Params p;
  for (const sfx::ParamDef& d : sfx::chronoLook().params) p.values.push_back(d.defaultValue);
  p.texts.resize(p.values.size());
  return p;
}

sfx::Params with(std::initializer_list<std::pair<Param, double>> set) {
  sfx::Params p = defaults();
  for (const auto& s : set) p.values[static_cast<size_t>(s.first)] = s.second;
  return p;
}

sfx::Params withPreset(const sfx::Preset& pr) {
  sfx::Params p = defaults();
  for (const sfx::PresetValue& v : pr.values) p.values[static_cast<size_t>(v.index)] = v.value;
  return p;
}

std::vector<double> range(std::initializer_list<double> v) { return std::vector<double>(v); }

// ---------------------------------------------------------------------------------------------
// Times read.

TEST(TimeslipRender, DefaultsReadTwentyFourFramesOverThirty) {
  Rig rig(8, 24, 100);
  rig.render(defaults());
  EXPECT_EQ(rig.backs(), range({0, 1, 3, 4, 5, 7, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 23, 25, 26, 27, 29,
                                30}));
  // Rows run from now at the top to the oldest frame at the bottom.
  EXPECT_EQ(rig.timeAt(3, 0), 100);
  EXPECT_EQ(rig.timeAt(3, 23), 70);
}

struct BacksCase {
  const char* what;
  std::vector<std::pair<Param, double>> set;
  double time;
  size_t frames;        // distinct times read
  double oldest;        // frames before the render time of the oldest read
  std::vector<double> first;  // the first times read, as frames back (may be empty)
};

void PrintTo(const BacksCase& c, std::ostream* os) { *os << c.what; }

class TimesRead : public ::testing::TestWithParam<BacksCase> {};

TEST_P(TimesRead, PerMode) {
  const BacksCase& c = GetParam();
  Rig rig(16, 9, c.time);
  sfx::Params p = defaults();
  for (const auto& s : c.set) p.values[static_cast<size_t>(s.first)] = s.second;
  rig.render(p);
  const std::vector<double> b = rig.backs();
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b[0], 0.0) << "the current frame is read first";
  EXPECT_EQ(rig.distinct(), c.frames);
  double oldest = 0;
  for (double x : b) oldest = std::max(oldest, x);
  EXPECT_EQ(oldest, c.oldest);
  for (size_t i = 0; i < c.first.size() && i < b.size(); ++i) EXPECT_EQ(b[i], c.first[i]) << "read " << i;
  EXPECT_LE(rig.distinct(), 64u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TimesRead,
    ::testing::Values(
        BacksCase{"slit light reach 17", {{Intensity, 0}, {MaxFrames, 64}}, 200, 18, 17, {0, 1, 2}},
        BacksCase{"slit heavy reach 48", {{Intensity, 2}, {MaxFrames, 64}}, 200, 49, 48, {}},
        BacksCase{"slit heavy deep reach 176", {{Intensity, 2}, {Depth, 110}, {MaxFrames, 64}}, 300, 64, 176, {}},
        BacksCase{"trails 32 over budget 64", {{Mode, 1}, {Echoes, 4}, {EchoGap, 0}, {MaxFrames, 64}}, 200, 31, 30,
                  {0, 1, 2, 3}},
        BacksCase{"trails 32 over budget 24", {{Mode, 1}, {Echoes, 4}, {EchoGap, 0}}, 200, 24, 23, {}},
        BacksCase{"trails defaults", {{Mode, 1}}, 200, 8, 14, {0, 2, 4, 6}},
        BacksCase{"colours out of step heavy", {{Mode, 2}, {EchoGap, 3}, {Intensity, 2}}, 200, 3, 32, {0, 16, 32}},
        BacksCase{"long exposure", {{Mode, 3}, {Depth, 16}}, 200, 17, 16, {0, 1, 2}},
        BacksCase{"long exposure over budget", {{Mode, 3}, {Depth, 46}}, 200, 24, 46, {0, 2, 4}},
        BacksCase{"motion delay 3", {{Mode, 4}, {MotionDelay, 3}}, 200, 2, 3, {0, 3}},
        BacksCase{"strip at 16 wide", {{Mode, 7}, {ScanSpeed, 0.25}}, 200, 31, 30, {0, 1, 2}},
        BacksCase{"strip at most 64", {{Mode, 7}, {ScanSpeed, 0.25}, {Depth, 110}, {MaxFrames, 64}}, 200, 64, 63, {}},
        BacksCase{"strip three times the budget", {{Mode, 7}, {ScanSpeed, 0.25}, {Depth, 110}, {MaxFrames, 2}}, 200,
                  6, 5, {}},
        BacksCase{"frame grid 2 by 2", {{Mode, 8}, {Cols, 2}, {CellStep, 6}}, 200, 4, 18, {0, 18, 12, 6}},
        BacksCase{"frame grid 8 by 8", {{Mode, 8}, {Cols, 8}, {CellStep, 48}}, 4000, 64, 63 * 48, {}},
        BacksCase{"layered exposures", {{Mode, 9}, {Exposures, 6}, {ExposureGap, 4}}, 200, 6, 20, {0, 4, 8}},
        BacksCase{"strobed exposures", {{Mode, 9}, {Exposures, 3}, {ExposureGap, 4}, {Strobe, 1}}, 203, 3, 11,
                  {0, 7, 11}},
        BacksCase{"exposure grid 32", {{Mode, 9}, {ChronoLayout, 0}, {Exposures, 32}, {ExposureGap, 30}}, 2000, 32,
                  31 * 30, {}}));

TEST(TimeslipRender, ExposureGridCellsAt16By9) {
  // 6 exposures give 3 by 2 cells, 12 give 4 by 3, 20 give 5 by 4: the grid reads oldest first.
  struct Case {
    double exposures;
    std::vector<double> backs;
  };
  for (const Case& c : {Case{6, {0, 20, 16, 12, 8, 4}}, Case{12, {0, 44, 40, 36, 32, 28, 24, 20, 16, 12, 8, 4}}}) {
    Rig rig(32, 18, 500);
    rig.render(with({{Mode, 9}, {ChronoLayout, 0}, {Exposures, c.exposures}, {ExposureGap, 4}}));
    EXPECT_EQ(rig.backs(), c.backs) << c.exposures;
  }
  // 20 exposures on 5 by 4 cells: every cell shows its own exposure, the newest at the bottom right.
  Rig rig(320, 180, 500);
  rig.render(with({{Mode, 9}, {ChronoLayout, 0}, {Exposures, 20}, {ExposureGap, 2}, {CellGap, 0}}));
  EXPECT_EQ(rig.distinct(), 20u);
  EXPECT_EQ(rig.timeAt(1, 1), 500 - 38);
  EXPECT_EQ(rig.timeAt(319, 179), 500);
  EXPECT_EQ(rig.timeAt(64 + 1, 1), 500 - 36) << "the second cell of the first row";
  EXPECT_EQ(rig.timeAt(1, 45 + 1), 500 - 28) << "the first cell of the second row";
}

TEST(TimeslipRender, BlocksReadEachTimeOnceWithinTheBudget) {
  for (double budget : {2.0, 5.0, 64.0}) {
    Rig rig(64, 48, 301);
    rig.ctx.scale = 1.0f;
    rig.render(with({{Mode, 6}, {MaxFrames, budget}, {BlockSize, 8}, {RepeatChance, 0.6}}));
    EXPECT_EQ(rig.fetched.size(), rig.distinct()) << "every time is read once";
    EXPECT_LE(rig.distinct(), static_cast<size_t>(budget));
    std::set<int> shown;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) shown.insert(rig.timeAt(x, y));
    std::set<int> read;
    for (double t : rig.fetched) read.insert(static_cast<int>(t));
    for (int t : shown) EXPECT_TRUE(read.count(t)) << t << " shown but not read";
    for (int t : read) EXPECT_TRUE(t == 301 || shown.count(t)) << t << " read but shown by no tile";
    if (budget == 2.0) {
      EXPECT_EQ(shown.size(), 2u) << "one earlier moment beside now";
    }
    if (budget == 64.0) {
      EXPECT_GT(shown.size(), 5u);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// What the pixels show.

struct SlitCase {
  const char* what;
  std::vector<std::pair<Param, double>> set;
  int height;
  double time;
  std::vector<std::pair<int, int>> rowShows;  // row, frames back
};

void PrintTo(const SlitCase& c, std::ostream* os) { *os << c.what; }

class SlitRows : public ::testing::TestWithParam<SlitCase> {};

TEST_P(SlitRows, RowsShowTheirMoment) {
  const SlitCase& c = GetParam();
  Rig rig(5, c.height, c.time);
  sfx::Params p = defaults();
  for (const auto& s : c.set) p.values[static_cast<size_t>(s.first)] = s.second;
  rig.render(p);
  for (const auto& rs : c.rowShows)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(rig.timeAt(x, rs.first), c.time - rs.second) << "row " << rs.first << " column " << x;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SlitRows,
    ::testing::Values(
        // Two frames, no smoothing: a position below one half shows now, from one half on the oldest.
        SlitCase{"two frames without smoothing", {{MaxFrames, 2}, {Smooth, 0}}, 11, 100,
                 {{0, 0}, {4, 0}, {5, 30}, {10, 30}}},
        // Mirror count 2: the top half runs from now to the oldest, the bottom half back to now.
        SlitCase{"mirrored twice", {{Depth, 8}, {MaxFrames, 64}, {Smooth, 0}, {Repeats, 2}}, 17, 100,
                 {{0, 0}, {4, 4}, {8, 8}, {12, 4}, {16, 0}}},
        // Drift 0.1 at time 25 moves the shape by 2.5: row 0 shows the middle of the reach.
        SlitCase{"drift wraps", {{Depth, 8}, {MaxFrames, 64}, {Smooth, 0}, {ScanDrift, 0.1}}, 17, 25, {{0, 4}}},
        // At time 23 it moves the shape by 2.3, forwards: row 0 shows 0.3 of the reach.
        SlitCase{"drift runs forwards", {{Depth, 8}, {MaxFrames, 64}, {Smooth, 0}, {ScanDrift, 0.1}}, 17, 23, {{0, 2}}},
        SlitCase{"flipped", {{Depth, 8}, {MaxFrames, 64}, {Smooth, 0}, {Reverse, 1}}, 17, 100, {{0, 8}, {16, 0}}},
        // Centre line: now in the middle, the oldest at the top and bottom edges.
        SlitCase{"centre line", {{Depth, 8}, {MaxFrames, 64}, {Smooth, 0}, {Shape, 8}}, 17, 100,
                 {{0, 8}, {4, 4}, {8, 0}, {16, 7}}}));

TEST(TimeslipRender, ShapesOverTheFramePlane) {
  // Reach 2 over 3 frames without smoothing on 9 by 9: each point shows its nearest frame.
  struct Case {
    const char* what;
    std::vector<std::pair<Param, double>> set;
    std::vector<std::vector<int>> xyBack;
  };
  const Case cases[] = {
      {"rings: the centre is now, the corners the oldest", {{Shape, 2}}, {{4, 4, 0}, {0, 0, 2}, {8, 8, 2}, {0, 4, 1}}},
      {"rings round a moved centre", {{Shape, 2}, {CenterX, 0}, {CenterY, 0}}, {{0, 0, 0}, {8, 8, 2}}},
      {"angle 0 runs left to right", {{Shape, 6}}, {{0, 4, 0}, {8, 4, 2}, {8, 0, 2}}},
      {"angle 90 runs top to bottom", {{Shape, 6}, {ScanAngle, 90}}, {{4, 0, 0}, {4, 8, 2}, {0, 8, 2}}},
      {"columns", {{Shape, 1}}, {{0, 3, 0}, {4, 3, 1}, {8, 3, 2}}},
      // One wobble cycle across the width; Heavy grows it and the reach (3) by 1.6, Light shrinks both.
      {"heavy wobble", {{Wobble, 1}, {WobbleFreq, 1}, {WobbleSpeed, 0}, {Intensity, 2}}, {{2, 4, 3}, {6, 4, 0}}},
      {"light wobble", {{Wobble, 1}, {WobbleFreq, 1}, {WobbleSpeed, 0}, {Intensity, 0}}, {{2, 4, 1}, {6, 4, 0}}},
      // Two cycles across the width; a speed of 1.5 cycles a second moves it on by a quarter cycle
      // at frame 100 (6.25 s).
      {"heavy wobble twice across, a quarter cycle on",
       {{Wobble, 1}, {WobbleFreq, 2}, {WobbleSpeed, 1.5}, {Intensity, 2}},
       {{0, 4, 3}, {2, 4, 0}}},
      // At angle 90 the wobble runs along the line, right to left: near the top it pulls the
      // left edge back to now and pushes the right edge a frame further (row 1, 0.11 down the reach).
      {"wobble along a line at angle 90",
       {{Shape, 6}, {ScanAngle, 90}, {Wobble, 1}, {WobbleFreq, 1}, {WobbleSpeed, 0}},
       {{0, 1, 0}, {8, 1, 1}}},
      // The spiral turned by half a turn: below the centre its position passes 1 and wraps
      // round to the start, above it it does not.
      {"spiral turned half a turn", {{Shape, 7}, {ScanAngle, 180}}, {{8, 8, 0}, {0, 8, 1}, {8, 0, 2}}},
  };
  for (const Case& c : cases) {
    Rig rig(9, 9, 100);
    sfx::Params p = with({{Depth, 2}, {MaxFrames, 64}, {Smooth, 0}});
    for (const auto& s : c.set) p.values[static_cast<size_t>(s.first)] = s.second;
    rig.render(p);
    for (const auto& q : c.xyBack) EXPECT_EQ(rig.timeAt(q[0], q[1]), 100 - q[2]) << c.what << " at " << q[0] << "," << q[1];
  }
}

TEST(TimeslipRender, StripBandsStretchTheSlitAcrossThem) {
  // Slit at column 9.5, 2 px wide, 4 px bands: each band samples columns 8.5 to 10.5 of its frame.
  Rig rig(20, 2, 300);
  rig.ctx.scale = 1.0f;
  rig.render(with({{Mode, 7}, {StripDir, 1}, {ScanSpeed, 4}, {SlitWidth, 2}}));
  const auto column = [&](int x) { return rig.at(x, 1).y * 1023.0f; };
  EXPECT_NEAR(column(0), 8.5f, 1e-3f);
  EXPECT_NEAR(column(2), 9.5f, 1e-3f);
  EXPECT_NEAR(column(4), 8.5f, 1e-3f);
  EXPECT_EQ(rig.timeAt(4, 1), 299);
  rig.render(with({{Mode, 7}, {StripDir, 0}, {ScanSpeed, 4}, {SlitWidth, 2}}));
  EXPECT_NEAR(column(19), 10.5f, 1e-3f);
  EXPECT_NEAR(column(17), 9.5f, 1e-3f);
  // A slit wider than a band is narrowed to the band: 7.5 to 11.5 for 4 px bands.
  rig.render(with({{Mode, 7}, {StripDir, 1}, {ScanSpeed, 4}, {SlitWidth, 10}}));
  EXPECT_NEAR(column(0), 7.5f, 1e-3f);
  EXPECT_NEAR(column(2), 9.5f, 1e-3f);
}

TEST(TimeslipRender, ColourShapesReadHueAndSaturation) {
  // Each column one colour; the frame's time modulo 4 in alpha. Reach 2 over 3 frames.
  const sfx::F4 colours[] = {sfx::f4(1, 0, 0, 0),       sfx::f4(0, 1, 0, 0), sfx::f4(0, 0, 1, 0),
                             sfx::f4(1, 0, 1, 0),       sfx::f4(0.5f, 0.5f, 0.5f, 0), sfx::f4(1, 0.5f, 0.5f, 0),
                             sfx::f4(0.0f, 0.0f, 0.0f, 0)};
  Rig rig(7, 1, 100);
  rig.picture = [&colours](double t, int x, int) {
    return sfx::packPixel(colours[x]) | (static_cast<uint32_t>(static_cast<int>(t) % 4) << 30);
  };
  const auto backAt = [&](int x) { return (4 - static_cast<int>(std::lround(rig.at(x, 0).w * 3.0f))) % 4; };
  // Hue: red 0, green 1/3, blue 2/3, magenta 5/6 of the reach; greys count as red.
  rig.render(with({{Shape, 5}, {Depth, 2}, {MaxFrames, 64}, {Smooth, 0}}));
  EXPECT_EQ((std::vector<int>{backAt(0), backAt(1), backAt(2), backAt(3), backAt(4), backAt(6)}),
            (std::vector<int>{0, 1, 1, 2, 0, 0}));
  // Saturation: full colours reach the oldest frame, greys and black stay now, half way in between.
  rig.render(with({{Shape, 4}, {Depth, 2}, {MaxFrames, 64}, {Smooth, 0}}));
  EXPECT_EQ((std::vector<int>{backAt(0), backAt(3), backAt(4), backAt(5), backAt(6)}),
            (std::vector<int>{2, 2, 0, 1, 0}));
  // A ceiling of 2 halves the saturation position.
  rig.render(with({{Shape, 4}, {Depth, 2}, {MaxFrames, 64}, {Smooth, 0}, {MapWhite, 2}}));
  EXPECT_EQ(backAt(0), 1);
}

TEST(TimeslipRender, SmoothingBlendsNeighbouringFrames) {
  // Depth 8 over 9 frames, rows 0..16: row 1 sits half way between now and one frame back.
  Rig rig(3, 17, 100);
  rig.render(with({{Depth, 8}, {MaxFrames, 64}, {Smooth, 1}}));
  const float now = (100 + kTimeBias) / 1023.0f, back = (99 + kTimeBias) / 1023.0f;
  EXPECT_NEAR(rig.at(0, 1).x, 0.5f * (now + back), 1e-6f);
  EXPECT_NEAR(rig.at(0, 2).x, back, 1e-6f);
}

TEST(TimeslipRender, LuminanceShapeReadsTheCurrentPicture) {
  // Green grows to the right and blue tells the time: dark columns show now, bright ones the past.
  Rig rig(11, 2, 100);
  rig.picture = [](double t, int x, int) {
    const uint32_t time = static_cast<uint32_t>(static_cast<int>(t) + kTimeBias);
    return (static_cast<uint32_t>(x * 100) << 10) | (time << 20) | (3u << 30);
  };
  rig.render(with({{Shape, 3}, {Depth, 8}, {MaxFrames, 64}, {Smooth, 0}}));
  // luma = 0.7152 green + 0.0722 blue of the current frame, times 8 frames of reach.
  for (const auto& [x, back] : {std::pair<int, int>{0, 0}, {5, 3}, {10, 6}})
    EXPECT_EQ(timeOfCode(rig.at(x, 1).z), 100 - back) << x;
}

TEST(TimeslipRender, ColoursOutOfStepTakeOneChannelPerMoment) {
  Rig rig(4, 3, 200);
  rig.picture = timeInEveryChannel;
  rig.render(with({{Mode, 2}, {EchoGap, 3}, {Intensity, 2}}));
  const sfx::F4 c = rig.at(2, 1);
  EXPECT_EQ(timeOfCode(c.x), 200);
  EXPECT_EQ(timeOfCode(c.y), 184);
  EXPECT_EQ(timeOfCode(c.z), 168);
  EXPECT_EQ(c.w, 1.0f);
}

TEST(TimeslipRender, StutterChoosesTheFrameOfItsBranch) {
  // Hold 3, segment 8 at T = 22: held frame 21, segment 2 from 16, position 5.
  struct Case {
    const char* what;
    double repeat, reverse, freeze;
    int shows;
  };
  for (const Case& c : {Case{"repeat", 1, 0, 0, 21}, Case{"reverse", 0, 1, 0, 10}, Case{"freeze", 0, 0, 1, 16},
                        Case{"normal", 0, 0, 0, 21}}) {
    Rig rig(3, 2, 22);
    rig.render(with({{Mode, 5},
                     {HoldEvery, 3},
                     {SegLen, 8},
                     {RepeatLen, 6},
                     {RepeatChance, c.repeat},
                     {ReverseChance, c.reverse},
                     {FreezeChance, c.freeze}}));
    EXPECT_EQ(rig.timeAt(1, 1), c.shows) << c.what;
  }
}

TEST(TimeslipRender, ChoppyReelHoldsEveryFrameThreeTimes) {
  const sfx::Preset* choppy = nullptr;
  for (const sfx::Preset& pr : sfx::chronoLook().presets)
    if (pr.name == "Choppy Reel") choppy = &pr;
  ASSERT_NE(choppy, nullptr);
  std::vector<int> shown;
  for (int t = 0; t < 7; ++t) {
    Rig rig(2, 2, t);
    rig.render(withPreset(*choppy));
    shown.push_back(rig.timeAt(0, 0));
    // Without ghost or flash the chosen frame is shown exactly as it was packed.
    EXPECT_EQ(rig.at(1, 1).y, 1.0f / 1023.0f);
  }
  EXPECT_EQ(shown, (std::vector<int>{0, 0, 0, 3, 3, 3, 6}));
}

TEST(TimeslipRender, StutterFlashFadesOverTwoFrames) {
  // A freeze at T = 16 (start of segment 2 with hold 1, segment 8) flashes fully, at 17 by half.
  for (const auto& [time, amount] : {std::pair<double, float>{16, 0.4f}, {17, 0.2f}, {18, 0.0f}}) {
    Rig rig(2, 1, time);
    rig.picture = timeInEveryChannel;
    rig.render(with({{Mode, 5}, {SegLen, 8}, {FreezeChance, 1}, {Flash, 0.4}}));
    const float s = (16 + kTimeBias) / 1023.0f;
    EXPECT_NEAR(rig.at(0, 0).x, s + (1.0f - s) * amount, 1e-6f) << time;
  }
}

TEST(TimeslipRender, TileBordersRunAlongTheLeftAndTopOfEveryTile) {
  // Tiles of 100 px with a 4 px border: given for 1080 lines at scale 1, or doubled at scale 0.5.
  for (const auto& [scale, size, gap] : {std::tuple<float, double, double>{1.0f, 100, 4}, {0.5f, 200, 8}}) {
    Rig rig(250, 20, 300);
    rig.ctx.scale = scale;
    rig.render(with({{Mode, 6}, {BlockSize, size}, {BlockGap, gap}}));
    const auto border = [&](int x, int y) {
      const sfx::F4 c = rig.at(x, y);
      return c.x == 0.93f && c.y == 0.93f && c.z == 0.90f && c.w == 1.0f;
    };
    for (int x : {0, 3, 100, 103, 200, 203}) EXPECT_TRUE(border(x, 10)) << x << " at scale " << scale;
    for (int x : {4, 99, 104, 204, 249}) EXPECT_FALSE(border(x, 10)) << x << " at scale " << scale;
    for (int x : {50, 150, 249}) EXPECT_TRUE(border(x, 3)) << x << " at scale " << scale;
  }
}

TEST(TimeslipRender, StripScanStepsOneFrameBackPerBand) {
  // Newest at the top, 8 px per frame at scale 1.
  Rig rig(6, 40, 300);
  rig.ctx.scale = 1.0f;
  rig.render(with({{Mode, 7}, {StripDir, 3}, {ScanSpeed, 8}}));
  for (const auto& [row, back] : {std::pair<int, int>{0, 0}, {7, 0}, {8, 1}, {23, 2}, {39, 4}})
    EXPECT_EQ(rig.timeAt(2, row), 300 - back) << row;
  // Newest on the right: the right-most band is now.
  rig.render(with({{Mode, 7}, {StripDir, 0}, {ScanSpeed, 2}}));
  EXPECT_EQ(rig.timeAt(5, 0), 300);
  EXPECT_EQ(rig.timeAt(0, 0), 298);
}

TEST(TimeslipRender, StripScanReadsThirtyOneFramesAcross1920) {
  Rig rig(1920, 1, 300);
  rig.ctx.scale = 1.0f;
  rig.render(with({{Mode, 7}, {ScanSpeed, 12}, {Depth, 30}}));
  EXPECT_EQ(rig.distinct(), 31u);
}

TEST(TimeslipRender, FrameGridShrinksWholeFramesIntoCells) {
  // 2 by 2 cells, gutter 10 at scale 1 on 192 by 108: cells of 81 by 39.
  Rig rig(192, 108, 300);
  rig.ctx.scale = 1.0f;
  rig.render(with({{Mode, 8}, {Cols, 2}, {CellStep, 6}, {CellGap, 10}}));
  const sfx::F4 corner = rig.at(10, 10);
  EXPECT_EQ(timeOfCode(corner.x), 300 - 18) << "top left is the oldest";
  EXPECT_EQ(corner.y, 0.0f);
  EXPECT_EQ(corner.z, 0.0f);
  const sfx::F4 bg = rig.at(5, 5);
  EXPECT_EQ(bg.x, 0.03f);
  EXPECT_EQ(bg.w, 1.0f);
  EXPECT_EQ(rig.timeAt(10 + 81 + 10 + 1, 10 + 1), 300 - 12);
  EXPECT_EQ(rig.timeAt(191 - 11, 107 - 11), 300) << "bottom right is now";
  EXPECT_EQ(rig.at(10 + 81 + 2, 30).x, 0.03f) << "the gutter between cells";
}

TEST(TimeslipRender, TrailsAverageTheirFrames) {
  // Four frames one apart, fade 1, plain average: the mean of the four times.
  Rig rig(3, 3, 200);
  rig.picture = timeInEveryChannel;
  rig.render(with({{Mode, 1}, {Echoes, 1}, {EchoGap, 0}, {Decay, 1}, {Blend, 0}}));
  EXPECT_NEAR(rig.at(1, 1).x * 1023.0f, 198.5f + kTimeBias, 1e-3f);
}

TEST(TimeslipRender, TrailWeightsFadeAndScaleForScreenAndAdd) {
  // Four frames one apart (times 200 to 197) with every channel telling the time.
  struct Case {
    const char* what;
    double decay, intensity, blend;
    float want;  // red code
  };
  const float c0 = 200 + kTimeBias, c1 = 199 + kTimeBias, c2 = 198 + kTimeBias, c3 = 197 + kTimeBias;
  const float light = 0.5f * (0.25f * 0.55f + 0.75f);
  const float older = 2.5f / 5.5f;  // the older frames' weight under Add and Screen
  const Case cases[] = {
      {"fade 0.5", 0.5, 1, 0, (c0 + 0.5f * c1 + 0.25f * c2 + 0.125f * c3) / 1.875f},
      // Heavy would lengthen the fade by 0.25 x 1.6 + 0.75 = 1.15, but it is held to the decay.
      {"fade 0.5 heavy", 0.5, 2, 0, (c0 + 0.5f * c1 + 0.25f * c2 + 0.125f * c3) / 1.875f},
      {"fade 0.5 light", 0.5, 0, 0,
       (c0 + light * c1 + light * light * c2 + light * light * light * c3) /
           (1 + light + light * light + light * light * light)},
      {"add", 1, 1, 4, c0 + 0.5f * older * (c1 + c2 + c3)},
  };
  for (const Case& c : cases) {
    Rig rig(2, 2, 200);
    rig.picture = timeInEveryChannel;
    rig.render(
        with({{Mode, 1}, {Echoes, 1}, {EchoGap, 0}, {Decay, c.decay}, {Intensity, c.intensity}, {Blend, c.blend}}));
    EXPECT_NEAR(rig.at(1, 1).x * 1023.0f, c.want, 2e-3f) << c.what;
  }
}

TEST(TimeslipRender, LongExposureTakesEachFrameAtItsOwnBrightness) {
  // Every frame counts alike in a long exposure: lightening keeps the brightest frame as it is,
  // darkening the darkest, and the average of 200, 199 ... 184 is 192.
  struct Case {
    double blend;
    float want;  // red code
  };
  for (const Case& c : {Case{1, 200 + kTimeBias}, Case{3, 184 + kTimeBias}, Case{0, 192 + kTimeBias}}) {
    Rig rig(2, 2, 200);
    rig.picture = timeInEveryChannel;
    rig.render(with({{Mode, 3}, {Depth, 16}, {Blend, c.blend}}));
    EXPECT_NEAR(rig.at(1, 1).x * 1023.0f, c.want, 2e-3f) << "blend " << c.blend;
  }
}

TEST(TimeslipRender, MotionBoostGrowsWithIntensity) {
  // Every channel tells the time, so now minus two frames back is 2 codes.
  for (const auto& [intensity, f] : {std::pair<double, float>{1, 1.0f}, {2, 1.6f}}) {
    Rig rig(2, 2, 200);
    rig.picture = timeInEveryChannel;
    rig.render(with({{Mode, 4}, {MotionStyle, 0}, {MotionGain, 2}, {Intensity, intensity}}));
    EXPECT_NEAR(rig.at(0, 0).x, 0.5f + 0.5f * 2.0f * f * (2.0f / 1023.0f), 1e-6f) << intensity;
  }
}

TEST(TimeslipRender, MotionOnlyOfAStillClipIsMidGrey) {
  Rig rig(3, 3, 200);
  rig.picture = [](double, int x, int y) { return sfx::packPixel(sfx::f4(0.1f * x, 0.2f * y, 0.5f, 1.0f)); };
  rig.render(with({{Mode, 4}, {MotionStyle, 0}}));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      const sfx::F4 c = rig.at(x, y);
      EXPECT_EQ(c.x, 0.5f);
      EXPECT_EQ(c.y, 0.5f);
      EXPECT_EQ(c.z, 0.5f);
      EXPECT_EQ(c.w, 1.0f);
    }
}

// ---------------------------------------------------------------------------------------------
// Output grade.

TEST(TimeslipRender, NeutralOutputGroupSkipsTheGrade) {
  struct Case {
    const char* what;
    std::vector<std::pair<Param, double>> set;
    bool graded;
  };
  for (const Case& c : {Case{"defaults", {}, false}, Case{"tint hue alone", {{TintHue, 0.5}}, false},
                        Case{"contrast rounding to 1 as a float", {{FContrast, 1.00000001}}, false},
                        Case{"contrast", {{FContrast, 1.2}}, true}, Case{"grain", {{FGrain, 0.5}}, true},
                        Case{"exposure", {{FExposure, 1}}, true}}) {
    Rig rig(4, 4, 100);
    sfx::Params p = with({{Mode, 8}, {Cols, 1}, {CellGap, 0}});
    for (const auto& s : c.set) p.values[static_cast<size_t>(s.first)] = s.second;
    rig.render(p);
    const float want = (100 + kTimeBias) / 1023.0f;
    EXPECT_EQ(rig.at(0, 0).x == want, !c.graded) << c.what;
  }
}

TEST(TimeslipRender, GradeExposureDoublesAroundTheFixedPoint) {
  Rig rig(2, 2, 100);
  rig.picture = [](double, int, int) { return sfx::packPixel(sfx::f4(0.2f, 0.2f, 0.2f, 1.0f)); };
  rig.render(with({{Mode, 8}, {Cols, 1}, {CellGap, 0}, {FExposure, 1}, {FContrast, 2}}));
  const float c = std::round(0.2f * 1023.0f) / 1023.0f;
  EXPECT_NEAR(rig.at(0, 0).x, (2.0f * c - 0.45f) * 2.0f + 0.45f, 1e-5f);
  EXPECT_EQ(rig.at(0, 0).w, 1.0f);
}

TEST(TimeslipRender, HsvToRgbSectors) {
  struct Case {
    float h;
    float r, g, b;
  };
  for (const Case& c : {Case{0.0f, 1, 0, 0}, Case{1.0f / 3.0f, 0, 1, 0}, Case{2.0f / 3.0f, 0, 0, 1},
                        Case{1.5f, 0, 1, 1}, Case{-0.5f, 0, 1, 1}, Case{1.0f / 6.0f, 1, 1, 0}}) {
    const sfx::F4 k = sfx::chrono::hsvToRgb(c.h, 1.0f, 1.0f);
    EXPECT_NEAR(k.x, c.r, 1e-5f) << c.h;
    EXPECT_NEAR(k.y, c.g, 1e-5f) << c.h;
    EXPECT_NEAR(k.z, c.b, 1e-5f) << c.h;
    EXPECT_EQ(k.w, 1.0f);
  }
  const sfx::F4 grey = sfx::chrono::hsvToRgb(0.3f, 0.0f, 0.5f);
  EXPECT_EQ(grey.x, 0.5f);
  EXPECT_EQ(grey.y, 0.5f);
  EXPECT_EQ(grey.z, 0.5f);
}

// ---------------------------------------------------------------------------------------------
// Bad input and sound fallbacks.

bool allFinite(const std::vector<float>& v) {
  for (float f : v)
    if (!std::isfinite(f)) return false;
  return true;
}

TEST(TimeslipRender, MissingCurrentFrameGivesTransparentBlack) {
  for (int mode = 0; mode < 10; ++mode) {
    Rig rig(5, 3, 10);
    rig.lastFrame = 5;  // nothing at the render time or after it
    rig.render(with({{Mode, static_cast<double>(mode)}, {FContrast, 2}}));
    for (float f : rig.pixels()) ASSERT_EQ(f, 0.0f) << "mode " << mode;
  }
}

TEST(TimeslipRender, FramesBeforeTheClipFallBackTowardsNow) {
  // The clip starts at 0 and the render is at 5: reaching 30 back shows the first frames.
  Rig rig(4, 24, 5);
  rig.firstFrame = 0;
  rig.render(defaults());
  EXPECT_EQ(rig.timeAt(0, 0), 5);
  EXPECT_EQ(rig.timeAt(0, 23), 0);
  EXPECT_TRUE(allFinite(rig.pixels()));
}

TEST(TimeslipRender, NotANumberAndMissingValuesTakeTheDefaults) {
  Rig rig(7, 5, 50);
  rig.render(defaults());
  const std::vector<float> want = rig.pixels();
  const std::vector<double> wantTimes = rig.fetched;

  sfx::Params nan = defaults();
  for (double& v : nan.values) v = std::numeric_limits<double>::quiet_NaN();
  rig.render(nan);
  EXPECT_EQ(rig.pixels(), want);
  EXPECT_EQ(rig.fetched, wantTimes);

  sfx::Params none;
  rig.render(none);
  EXPECT_EQ(rig.pixels(), want);

  sfx::Params inf = defaults();
  for (double& v : inf.values) v = std::numeric_limits<double>::infinity();
  rig.render(inf);
  EXPECT_EQ(rig.pixels(), want);
}

TEST(TimeslipRender, ValuesOutsideTheirRangesAreHeldAtTheEnds) {
  Rig rig(7, 5, 300);
  rig.render(with({{Mode, 9}, {ChronoLayout, 1}, {Exposures, 32}, {ExposureGap, 1}}));
  const std::vector<float> want = rig.pixels();
  rig.render(with({{Mode, 99}, {ChronoLayout, 7}, {Exposures, 1e6}, {ExposureGap, -40}}));
  EXPECT_EQ(rig.pixels(), want);

  rig.render(with({{MaxFrames, 1e9}, {Depth, 1e9}, {Intensity, 2}}));
  EXPECT_EQ(rig.distinct(), 64u);
  rig.render(with({{Mode, 8}, {Cols, 1e6}, {CellStep, -5}}));
  EXPECT_EQ(rig.distinct(), 64u);
  EXPECT_TRUE(allFinite(rig.pixels()));
}

TEST(TimeslipRender, TinyAndOddSizesInEveryMode) {
  for (const auto& [w, h] : {std::pair<int, int>{1, 1}, {3, 2}, {2, 3}, {1, 7}}) {
    for (int mode = 0; mode < 10; ++mode) {
      for (double shape : {0.0, 2.0, 5.0, 6.0, 7.0, 8.0}) {
        if (mode != 0 && shape != 0.0) continue;
        Rig rig(w, h, 40);
        rig.render(with({{Mode, static_cast<double>(mode)}, {Shape, shape}, {FVignette, 0.5}, {FGrain, 0.5}}));
        const std::vector<float> px = rig.pixels();
        EXPECT_TRUE(allFinite(px)) << w << "x" << h << " mode " << mode << " shape " << shape;
        for (size_t i = 3; i < px.size(); i += 4) EXPECT_NE(px[i], -7.0f) << "every pixel written";
      }
    }
  }
}

TEST(TimeslipRender, EmptyFrameSizeLaunchesNothing) {
  for (const auto& [w, h] : {std::pair<int, int>{0, 0}, {0, 5}, {-3, 4}}) {
    Rig rig(w, h, 40);
    rig.render(defaults());
    EXPECT_TRUE(rig.fetched.empty());
  }
}

TEST(TimeslipRender, FramesOfTheWrongSizeAreNotRead) {
  // A frame source that hands older frames of a smaller size: those count as missing.
  Rig rig(6, 4, 20);
  auto good = rig.ctx.fetch;
  rig.ctx.fetch = [&rig, good](double t) -> std::shared_ptr<sfx::DBuf> {
    if (t == 20) return good(t);
    rig.fetched.push_back(t);
    return sfx::acquireBuffer(*rig.ctx.pool, 8);
  };
  for (int mode = 0; mode < 10; ++mode) {
    rig.render(with({{Mode, static_cast<double>(mode)}, {ChronoLayout, 0}}));
    EXPECT_TRUE(allFinite(rig.pixels())) << mode;
  }
}

TEST(TimeslipRender, EveryPresetRendersAndRepeatsItself) {
  for (const sfx::Preset& pr : sfx::chronoLook().presets) {
    Rig rig(13, 7, 120);
    rig.render(withPreset(pr));
    const std::vector<float> first = rig.pixels();
    EXPECT_TRUE(allFinite(first)) << pr.name;
    EXPECT_LE(rig.distinct(), 64u) << pr.name;
    for (size_t i = 3; i < first.size(); i += 4) ASSERT_NE(first[i], -7.0f) << pr.name;
    rig.render(withPreset(pr));
    EXPECT_EQ(rig.pixels(), first) << pr.name << " renders the same picture twice";
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Colours and slots worked out by hand.

TEST(TimeslipRender, TrailColoursTintEachEchoByItsHue) {
  // Four white frames one apart, plain average, fade 1, still areas tinted too: the output is
  // (white + 1.35 x the three echoes' tints) / 4, each tint an HSV colour at full value.
  struct Case {
    const char* what;
    double colour, spread, offset;
    float r, g, b;
  };
  const Case cases[] = {
      // Rainbow, no spread: every echo at the offset's hue, saturation 0.85 (blue: 0.15, 0.15, 1).
      {"rainbow at one hue", 1, 0.02, 2.0 / 3.0, 0, 0, 0},
      // Rainbow stepping half a turn per echo: cyan, red, cyan.
      {"rainbow steps", 1, 0.5, 0, (1 + 1.35f * 1.3f) / 4, (1 + 1.35f * 2.15f) / 4, (1 + 1.35f * 2.15f) / 4},
      // Single tint at saturation 0.7: red (1, 0.3, 0.3).
      {"single tint", 2, 0.5, 0, (1 + 1.35f * 3) / 4, (1 + 1.35f * 0.9f) / 4, (1 + 1.35f * 0.9f) / 4},
      // Two colours at saturation 0.8, half a turn apart: cyan, red, cyan.
      {"two colours", 3, 0.5, 0, (1 + 1.35f * 1.4f) / 4, (1 + 1.35f * 2.2f) / 4, (1 + 1.35f * 2.2f) / 4},
  };
  for (Case c : cases) {
    if (c.r == 0) {
      // Hue steps of 0.02 from 2/3: work the three tints out here.
      c.r = c.g = c.b = 1;
      for (int k = 1; k <= 3; ++k) {
        const sfx::F4 t = hsvToRgb(static_cast<float>(k) * 0.02f + 2.0f / 3.0f, 0.85f, 1.0f);
        c.r += 1.35f * t.x, c.g += 1.35f * t.y, c.b += 1.35f * t.z;
      }
      c.r /= 4, c.g /= 4, c.b /= 4;
      EXPECT_GT(c.b, c.r);  // blue-violet
    }
    Rig rig(2, 2, 200);
    rig.picture = [](double, int, int) { return sfx::packPixel(sfx::f4(1, 1, 1, 1)); };
    rig.render(with({{Mode, 1},
                     {Echoes, 1},
                     {EchoGap, 0},
                     {Decay, 1},
                     {Blend, 0},
                     {KeepStill, 0},
                     {EchoColor, c.colour},
                     {RainSpread, c.spread},
                     {RainOffset, c.offset}}));
    const sfx::F4 o = rig.at(1, 1);
    EXPECT_NEAR(o.x, c.r, 1e-4f) << c.what;
    EXPECT_NEAR(o.y, c.g, 1e-4f) << c.what;
    EXPECT_NEAR(o.z, c.b, 1e-4f) << c.what;
  }
}

TEST(TimeslipRender, LayeredExposuresAddAtFullWeight) {
  // Three exposures one frame apart, layered with Add: now plus half of each older exposure.
  Rig rig(2, 2, 200);
  rig.picture = timeInEveryChannel;
  rig.render(with({{Mode, 9}, {ChronoLayout, 1}, {Exposures, 3}, {ExposureGap, 1}, {Blend, 4}}));
  const float c0 = (200 + kTimeBias) / 1023.0f, c1 = (199 + kTimeBias) / 1023.0f, c2 = (198 + kTimeBias) / 1023.0f;
  EXPECT_NEAR(rig.at(0, 0).x, c0 + 0.5f * (c1 + c2), 1e-5f);
  EXPECT_NEAR(rig.at(1, 1).z, c0 + 0.5f * (c1 + c2), 1e-5f);
}

TEST(TimeslipRender, MotionOnBlackPaintsInTheChosenHue) {
  // A white frame after black ones: full movement everywhere, painted in the hue at saturation 0.85.
  struct Case {
    double hue;
    float r, g, b;  // the colour, before the boost
  } cases[] = {{0, 1, 0.15f, 0.15f}, {0.5, 0.15f, 1, 1}};
  for (const Case& c : cases) {
    Rig rig(2, 2, 200);
    rig.picture = [](double t, int, int) {
      const float v = t >= 200 ? 1.0f : 0.0f;
      return sfx::packPixel(sfx::f4(v, v, v, 1));
    };
    rig.render(with({{Mode, 4}, {MotionStyle, 3}, {MotionColor, 1}, {MotionHue, c.hue}, {MotionGain, 0.5}, {MotionDark, 1}}));
    const sfx::F4 o = rig.at(1, 0);
    EXPECT_NEAR(o.x, 0.5f * c.r, 1e-5f) << c.hue;
    EXPECT_NEAR(o.y, 0.5f * c.g, 1e-5f) << c.hue;
    EXPECT_NEAR(o.z, 0.5f * c.b, 1e-5f) << c.hue;
  }
}

TEST(TimeslipRender, GradeTreatsEveryChannelAlike) {
  // Exposure +1 and contrast 2 around 0.45, saturation 1: each channel on its own.
  Rig rig(2, 2, 100);
  rig.picture = [](double, int, int) { return sfx::packPixel(sfx::f4(0.1f, 0.2f, 0.3f, 1.0f)); };
  rig.render(with({{Mode, 8}, {Cols, 1}, {CellGap, 0}, {FExposure, 1}, {FContrast, 2}}));
  const sfx::F4 o = rig.at(1, 1);
  const float in[3] = {0.1f, 0.2f, 0.3f}, got[3] = {o.x, o.y, o.z};
  for (int ch = 0; ch < 3; ++ch) {
    const float c = std::round(in[ch] * 1023.0f) / 1023.0f;
    EXPECT_NEAR(got[ch], (2.0f * c - 0.45f) * 2.0f + 0.45f, 1e-5f) << ch;
  }
}

TEST(TimeslipRender, RepeatedTilesShowEveryEarlierSlot) {
  // Every tile repeats; a budget of three frames over a reach of 30 leaves the slots 15 and 30 back,
  // and both appear among the many tiles.
  Rig rig(64, 64, 300);
  rig.render(with({{Mode, 6}, {RepeatChance, 1}, {FreezeChance, 0}, {ReverseChance, 0}, {MaxFrames, 3}, {Depth, 30},
                   {BlockSize, 8}, {BlockGap, 0}}));
  std::set<int> times;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) times.insert(rig.timeAt(x, y));
  EXPECT_EQ(times, (std::set<int>{270, 285}));
}
