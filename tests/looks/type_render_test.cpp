// TYPE's render through the engine on the CPU: the cell grid, which glyph each cell shows for
// tone, text, scrolling and outlines, the cell kernels' levels, tone and mask, the placement
// mask, captions, and sound results for bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/type/glyph_set.h"
#include "looks/type/text.h"
#include "looks/type/type_kernels.h"
#include "looks/type/type_look.h"
#include "looks/type/type_render.h"

namespace {

// Parameter indices of the description.
enum {
  kIntensity = 0, kCharSize = 1, kCellAspect = 2, kSeed = 4, kShowMatte = 5, kCharSet = 6, kCustomText = 7,
  kMapping = 8, kTextFade = 9, kInvert = 12, kBlankBelow = 13, kAutoLevels = 14, kLocalContrast = 15,
  kPlace = 21, kSubjectIs = 22, kSubjectThr = 23, kSubjectSoft = 24, kBackground = 31, kMotion = 34, kSpeed = 35,
  kEdges = 41, kEdgeSens = 42, kEdgeCov = 43, kC1r = 46, kBgr = 55, kGlow = 61, kGlowSize = 62, kScanSize = 64,
  kVignette = 69, kCaption = 70, kCaptionSize = 71,
};

sfx::Params defaults() {
  sfx::Params p;
  for (const sfx::ParamDef& d : sfx::typeLook().params) {
    p.values.push_back(d.defaultValue);
    p.texts.push_back(d.defaultText);
  }
  return p;
}

void setRgb(sfx::Params& p, int first, double r, double g, double b) {
  p.values[first] = r;
  p.values[first + 1] = g;
  p.values[first + 2] = b;
}

// Cells of 32 by 32 pixels that show their glyph's bitmap at one pixel per atlas pixel, white type
// on black, every tone kept as the picture's luma, nothing blank and type everywhere.
sfx::Params plainGrid() {
  sfx::Params p = defaults();
  p.values[kCharSize] = 32;
  p.values[kCellAspect] = 1;
  p.values[kAutoLevels] = 0;
  p.values[kLocalContrast] = 0;
  p.values[kBlankBelow] = 0;
  p.values[kTextFade] = 0;
  setRgb(p, kC1r, 1, 1, 1);
  setRgb(p, kBgr, 0, 0, 0);
  return p;
}

uint32_t grey(float v) { return sfx::packPixel(sfx::f4(v, v, v, 1.0f)); }

struct Rig {
  sfx::Ctx ctx;
  sfx::StateMap state;
  std::function<uint32_t(int, int)> picture = [](int, int) { return grey(0.5f); };
  bool frameExists = true;
  int fetches = 0;

  Rig(int w, int h, double time = 10.0, float scale = 1.0f) {
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = w;
    ctx.height = h;
    ctx.time = time;
    ctx.scale = scale;
    ctx.state = &state;
    ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(sfx::F4));
    ctx.fetch = [this](double) -> std::shared_ptr<sfx::DBuf> {
      ++fetches;
      if (!frameExists) return nullptr;
      const int W = ctx.width, H = ctx.height;
      auto buf = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(W) * static_cast<size_t>(H) * 4u);
      auto* words = static_cast<uint32_t*>(buf->ptr);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) words[static_cast<size_t>(y) * W + x] = picture(x, y);
      return buf;
    };
  }

  void render(const sfx::Params& p) {
    // A value no kernel writes, so an unwritten pixel shows.
    auto* o = static_cast<sfx::F4*>(ctx.output->ptr);
    for (size_t i = 0; i < pixelCount(); ++i) o[i] = sfx::f4(-7.0f, -7.0f, -7.0f, -7.0f);
    ctx.frames.clear();
    sfx::renderType(ctx, p);
  }
  size_t pixelCount() const { return static_cast<size_t>(ctx.width) * static_cast<size_t>(ctx.height); }
  sfx::F4 at(int x, int y) const { return static_cast<const sfx::F4*>(ctx.output->ptr)[static_cast<size_t>(y) * ctx.width + x]; }
  std::vector<float> pixels() const {
    const auto* f = static_cast<const float*>(ctx.output->ptr);
    return std::vector<float>(f, f + pixelCount() * 4);
  }

  // Squared difference between the red channel of 32-pixel cell (ci, cj) and atlas cell `glyph`.
  double mismatch(int ci, int cj, int glyph) const {
    double e = 0.0;
    for (int py = 0; py < 32; ++py)
      for (int px = 0; px < 32; ++px) {
        const float want = sfx::glyphSample(sfx::atlasData(), glyph, static_cast<float>(px), py + 0.5f);
        const double d = at(ci * 32 + px, cj * 32 + py).x - want;
        e += d * d;
      }
    return e;
  }
  // The candidate that cell (ci, cj) shows; fails when none matches closely.
  int shownOf(int ci, int cj, const std::vector<int>& candidates) const {
    int best = -1;
    double bestErr = 1e30;
    for (int c : candidates) {
      const double e = mismatch(ci, cj, c);
      if (e < bestErr) {
        bestErr = e;
        best = c;
      }
    }
    EXPECT_LT(bestErr, 1e-6) << "cell " << ci << "," << cj << " matches no candidate glyph";
    return best;
  }
};

std::vector<int> slotsOf(int alphabet) {
  const sfx::Alphabet& a = sfx::kAlphabets[static_cast<size_t>(alphabet)];
  std::vector<int> v;
  for (int k = 0; k < a.slotCount; ++k) v.push_back(sfx::slotCells()[static_cast<size_t>(a.firstSlot + k)]);
  return v;
}

std::vector<int> asInts(const std::vector<int32_t>& v) { return std::vector<int>(v.begin(), v.end()); }

// ---------------------------------------------------------------------------------------------

TEST(TypeRender, CellGridFollowsSizeAspectScaleAndIntensity) {
  struct Case {
    int w, h;
    float scale;
    int intensity;
    float cw, ch;
    int cols, rows;
  } cases[] = {
      {1920, 1080, 1.0f, 1, 16.0f, 25.6f, 120, 43},
      {1920, 1080, 1.0f, 0, 21.5744f, 34.5190f, 89, 32},
      {1920, 1080, 1.0f, 2, 12.6491f, 20.2386f, 152, 54},
      {2, 2, 2.0f / 1080.0f, 1, 3.0f, 4.8f, 1, 1},  // the least width, the height following it
  };
  for (const Case& c : cases) {
    sfx::Params p = defaults();
    p.values[kIntensity] = c.intensity;
    const sfx::typeset::Grid g = sfx::typeset::grid(c.w, c.h, c.scale, p);
    EXPECT_NEAR(g.cellWidth, c.cw, 1e-4) << c.w << " intensity " << c.intensity;
    EXPECT_NEAR(g.cellHeight, c.ch, 1e-4) << c.w << " intensity " << c.intensity;
    EXPECT_EQ(g.cols, c.cols) << c.w << " intensity " << c.intensity;
    EXPECT_EQ(g.rows, c.rows) << c.w << " intensity " << c.intensity;
  }
}

TEST(TypeRender, CaptionGlowAndScanlineSizes) {
  sfx::Params p = defaults();
  const sfx::typeset::CaptionPlace c = sfx::typeset::captionPlace(1920, 1080, 1.0f, p, 2);
  EXPECT_FLOAT_EQ(c.size, 48.0f);
  EXPECT_NEAR(c.x, 931.2f, 1e-3);
  EXPECT_NEAR(c.y, 974.4f, 1e-3);
  p.values[kCaptionSize] = 8;
  EXPECT_FLOAT_EQ(sfx::typeset::captionPlace(640, 360, 1.0f / 3.0f, p, 2).size, 6.0f) << "raised to 6 pixels";

  p.values[kGlowSize] = 8;
  EXPECT_EQ(sfx::typeset::glowRadius(2.0f, p), 16);
  EXPECT_EQ(sfx::typeset::glowRadius(0.01f, p), 1) << "at least one pixel";
  p.values[kScanSize] = 2;
  EXPECT_FLOAT_EQ(sfx::typeset::scanlinePeriod(720.0f / 1080.0f, p), 2.0f);
}

TEST(TypeRender, DarkCellsGetTheSparsestGlyphAndBrightOnesTheDensest) {
  for (const char* name : {"Hex", "Classic Ramp", "Braille", "Katakana"}) {
    SCOPED_TRACE(name);
    const int a = sfx::charSetIndex(name);
    sfx::Params p = plainGrid();
    p.values[kCharSet] = a;
    const std::vector<int> slots = slotsOf(a);
    Rig dark(64, 32);
    dark.picture = [](int, int) { return grey(0.0f); };
    dark.render(p);
    Rig bright(64, 32);
    bright.picture = [](int, int) { return grey(1.0f); };
    bright.render(p);
    for (int ci = 0; ci < 2; ++ci) {
      EXPECT_EQ(dark.shownOf(ci, 0, slots), slots.front());
      EXPECT_EQ(bright.shownOf(ci, 0, slots), slots.back());
    }
  }
}

TEST(TypeRender, ToneStepsPickTheSlotOfTheirLevel) {
  // Four columns of growing grey over Classic Ramp (10 slots); the level (tone - blankBelow) /
  // (1 - blankBelow) picks slot floor(9 L + 0.5), and a tone under blankBelow is blank.
  sfx::Params p = plainGrid();
  p.values[kBlankBelow] = 0.2;
  const float tones[4] = {0.1f, 0.2f, 0.6f, 0.9f};
  Rig r(128, 32);
  r.picture = [&](int x, int) { return grey(tones[x / 32]); };
  r.render(p);
  const std::vector<int> slots = slotsOf(0);
  EXPECT_EQ(r.shownOf(0, 0, slots), slots[0]);
  EXPECT_EQ(r.shownOf(1, 0, slots), slots[0]) << "a tone just at blankBelow is slot 0, not blank";
  EXPECT_EQ(r.shownOf(2, 0, slots), slots[5]);  // L = 0.5 (grey codes round to 10 bits)
  EXPECT_EQ(r.shownOf(3, 0, slots), slots[8]);  // L = 0.875
}

TEST(TypeRender, CustomTextRepeatsInReadingOrder) {
  struct Case {
    const char* what;
    int charSet, mapping;
    const char* text;
    std::string expected;  // the text the grid reads, left to right, top to bottom
  } cases[] = {
      {"custom alphabet", 23, 0, "AB C", "AB CAB"},
      {"custom alphabet ignores the words rule", 23, 3, "AB C", "AB CAB"},
      {"repeat my text", 0, 1, "XYZ", "XYZXYZ"},
      {"empty text falls back", 0, 1, "", "TAVELU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sfx::Params p = plainGrid();
    p.values[kCharSet] = c.charSet;
    p.values[kMapping] = c.mapping;
    p.texts[kCustomText] = c.text;
    Rig r(96, 64);
    r.picture = [](int, int) { return grey(1.0f); };
    r.render(p);
    const std::vector<int32_t> want = sfx::textToCells(c.expected, false);
    const std::vector<int> candidates = asInts(sfx::textToCells(std::string(c.expected) + sfx::kFallbackText, false));
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) EXPECT_EQ(r.shownOf(i, j, candidates), want[static_cast<size_t>(j * 3 + i)]);
  }

  // The whole fallback text, then its start again.
  sfx::Params p = plainGrid();
  p.values[kMapping] = 1;
  p.texts[kCustomText] = "";
  Rig r(320, 32);
  r.picture = [](int, int) { return grey(1.0f); };
  r.render(p);
  const std::vector<int32_t> fallback = sfx::textToCells("TAVELUND T", false);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r.shownOf(i, 0, asInts(fallback)), fallback[static_cast<size_t>(i)]);
}

TEST(TypeRender, EnglishWordsRuleSpellsTheWordsText) {
  sfx::Params p = plainGrid();
  p.values[kMapping] = 3;
  Rig r(320, 32);
  r.picture = [](int, int) { return grey(1.0f); };
  r.render(p);
  const std::vector<int32_t> words = sfx::textToCells(sfx::englishWordsText().substr(0, 10), false);
  ASSERT_EQ(sfx::englishWordsText().substr(0, 10), "heart stay");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r.shownOf(i, 0, asInts(words)), words[static_cast<size_t>(i)]);
}

TEST(TypeRender, ScrollingLinesShiftAlternateRowsOppositeWays) {
  // Speed 1 at time 10: odd rows move 5 cells one way, even rows 5 the other.
  sfx::Params p = plainGrid();
  p.values[kMapping] = 1;
  p.values[kMotion] = 1;  // "Scrolling lines"
  p.values[kSpeed] = 1;
  p.texts[kCustomText] = "ABCDEFG";
  const int cols = 8, K = 7;
  Rig r(cols * 32, 64, 10.0);
  r.picture = [](int, int) { return grey(1.0f); };
  r.render(p);
  const std::vector<int32_t> text = sfx::textToCells("ABCDEFG", false);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < cols; ++i) {
      const int k = i + j * cols + (j % 2 ? 5 : -5);
      EXPECT_EQ(r.shownOf(i, j, asInts(text)), text[static_cast<size_t>(((k % K) + K) % K)]) << i << "," << j;
    }
}

TEST(TypeRender, HeavyIntensitySpeedsTheAnimationUp) {
  // "Heavy" multiplies the speed by 1.264911 (and shrinks the cells by the same factor, which a
  // larger scale undoes here): at speed 1 and time 10 odd rows move floor(6.32) = 6 cells and
  // even rows floor(-6.32) = -7.
  sfx::Params p = plainGrid();
  p.values[kIntensity] = 2;
  p.values[kMapping] = 1;
  p.values[kMotion] = 1;
  p.values[kSpeed] = 1;
  p.texts[kCustomText] = "ABCDEFG";
  const float scale = 1.264911f;
  const int cols = 8, K = 7;
  const sfx::typeset::Grid g = sfx::typeset::grid(cols * 32, 64, scale, p);
  ASSERT_EQ(g.cellWidth, 32.0f);
  ASSERT_EQ(g.cellHeight, 32.0f);
  Rig r(cols * 32, 64, 10.0, scale);
  r.picture = [](int, int) { return grey(1.0f); };
  r.render(p);
  const std::vector<int32_t> text = sfx::textToCells("ABCDEFG", false);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < cols; ++i) {
      const int k = i + j * cols + (j % 2 ? 6 : -7);
      EXPECT_EQ(r.shownOf(i, j, asInts(text)), text[static_cast<size_t>(((k % K) + K) % K)]) << i << "," << j;
    }
}

TEST(TypeRender, PlacementMaskFollowsTheSubject) {
  // Bright left half, dark right half; type goes on bright areas; the mask is shown as grey.
  sfx::Params p = plainGrid();
  p.values[kShowMatte] = 1;
  p.values[kPlace] = 0;
  p.values[kSubjectIs] = 1;
  p.values[kSubjectThr] = 0.5;
  p.values[kSubjectSoft] = 0.05;
  p.values[kGlow] = 1;
  p.values[kVignette] = 1;
  p.texts[kCaption] = "HI";
  Rig r(128, 64);
  r.picture = [](int x, int) { return grey(x < 64 ? 0.9f : 0.1f); };
  r.render(p);
  for (int y = 0; y < 64; y += 7)
    for (int x = 0; x < 128; x += 5) {
      const sfx::F4 c = r.at(x, y);
      const float want = x < 64 ? 1.0f : 0.0f;
      ASSERT_FLOAT_EQ(c.x, want) << x << "," << y << ": no glow, vignette or caption over the mask";
      ASSERT_FLOAT_EQ(c.y, want);
      ASSERT_FLOAT_EQ(c.w, 1.0f);
    }

  // Around the subject: the other way round.
  p.values[kPlace] = 1;
  r.render(p);
  EXPECT_FLOAT_EQ(r.at(10, 10).x, 0.0f);
  EXPECT_FLOAT_EQ(r.at(100, 10).x, 1.0f);
}

TEST(TypeRender, OutlinesFollowTheGradientDirection) {
  // A step from dark to bright: where it crosses the columns the gradient points right ('|'),
  // across the rows it points down ('-'), on a diagonal step '\'.
  struct Case {
    const char* what;
    std::function<uint32_t(int, int)> picture;
    int ci, cj;
    char glyph;
  } cases[] = {
      {"rightwards", [](int x, int) { return grey(x < 64 ? 0.0f : 1.0f); }, 1, 1, '|'},
      {"downwards", [](int, int y) { return grey(y < 64 ? 0.0f : 1.0f); }, 1, 1, '-'},
      {"diagonal", [](int x, int y) { return grey(x + y < 128 ? 0.0f : 1.0f); }, 1, 1, '\\'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sfx::Params p = plainGrid();
    p.values[kEdges] = 1;
    p.values[kEdgeSens] = 0.1;
    p.values[kEdgeCov] = 1;
    Rig r(128, 128);
    r.picture = c.picture;
    r.render(p);
    std::vector<int> outlines;
    for (char g : std::string("|/-\\")) outlines.push_back(sfx::customCellsBold()[static_cast<size_t>(g - 32)]);
    EXPECT_EQ(r.shownOf(c.ci, c.cj, outlines), sfx::customCellsBold()[static_cast<size_t>(c.glyph - 32)]);
  }
}

TEST(TypeRender, CaptionIsDrawnAlongTheBottomOnly) {
  sfx::Params p = defaults();
  Rig plain(320, 180, 10.0, 180.0f / 1080.0f);
  plain.picture = [](int x, int y) { return sfx::packPixel(sfx::f4(x / 320.0f, y / 180.0f, 0.4f, 1.0f)); };
  plain.render(p);
  const std::vector<float> without = plain.pixels();
  p.texts[kCaption] = "HELLO";
  plain.render(p);
  const sfx::typeset::CaptionPlace at = sfx::typeset::captionPlace(320, 180, 180.0f / 1080.0f, p, 5);
  int changed = 0;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) {
      const float before = without[(static_cast<size_t>(y) * 320 + x) * 4];
      if (plain.at(x, y).x == before) continue;
      ++changed;
      const float margin = 0.2f * at.size + 1.0f;
      EXPECT_GE(x, at.x - margin);
      EXPECT_LT(x, at.x + 5 * 0.6f * at.size + margin);
      EXPECT_GE(y, at.y - margin);
      EXPECT_LT(y, at.y + at.size + margin);
    }
  EXPECT_GT(changed, 20);
}

TEST(TypeRender, RendersAreDeterministic) {
  sfx::Params p = defaults();
  // "Tokyo Rain": falling rain, glow, random glyphs per frame.
  for (const sfx::PresetValue& pv : sfx::typeLook().presets.at(5).values) p.values[pv.index] = pv.value;
  p.values[kSeed] = 17;
  p.texts[kCaption] = "RAIN";
  const auto picture = [](int x, int y) {
    return sfx::packPixel(sfx::f4(sfx::valueNoise2D(x / 7.0f, y / 5.0f, 1u), sfx::valueNoise2D(x / 11.0f, y / 3.0f, 2u),
                                  0.5f, 1.0f));
  };
  Rig a(160, 90, 33.0, 90.0f / 1080.0f);
  a.picture = picture;
  a.render(p);
  const std::vector<float> first = a.pixels();
  a.render(p);
  EXPECT_EQ(a.pixels(), first) << "again in the same instance";
  Rig b(160, 90, 33.0, 90.0f / 1080.0f);
  b.picture = picture;
  b.render(p);
  EXPECT_EQ(b.pixels(), first) << "in a fresh instance";
  b.ctx.time = 34.0;
  b.render(p);
  EXPECT_NE(b.pixels(), first) << "the rain moves from one frame to the next";
  EXPECT_EQ(a.state.count("atlas"), 1u) << "the atlas stays in the state store";
}

TEST(TypeRender, EveryPresetRendersAtTinyAndOddSizes) {
  const sfx::Look& look = sfx::typeLook();
  const int sizes[][2] = {{1, 1}, {3, 2}, {2, 2}, {37, 23}};
  for (size_t k = 0; k <= look.presets.size(); ++k) {
    sfx::Params p = defaults();
    if (k < look.presets.size()) {
      for (const sfx::PresetValue& pv : look.presets[k].values) p.values[pv.index] = pv.value;
      for (const sfx::PresetText& pt : look.presets[k].texts) p.texts[pt.index] = pt.text;
    }
    p.values[kGlow] = k % 2 ? 0.7 : p.values[kGlow];
    p.texts[kCaption] = k % 3 ? "Ầy ▶" : "";
    for (const auto& s : sizes) {
      SCOPED_TRACE((k < look.presets.size() ? look.presets[k].name : "defaults") + " at " + std::to_string(s[0]) + "x" +
                   std::to_string(s[1]));
      Rig r(s[0], s[1], 12.0, s[1] / 1080.0f);
      r.picture = [](int x, int y) { return sfx::packPixel(sfx::f4(x * 0.3f, y * 0.4f, 0.7f, 1.0f)); };
      ASSERT_NO_THROW(r.render(p));
      for (float v : r.pixels()) ASSERT_TRUE(std::isfinite(v) && v != -7.0f) << "every pixel is written";
    }
  }
}

TEST(TypeRender, NanAndOutOfRangeParametersGiveSoundPictures) {
  const auto picture = [](int x, int y) { return sfx::packPixel(sfx::f4(x / 40.0f, y / 30.0f, 0.5f, 1.0f)); };
  Rig ref(40, 30, 5.0, 0.1f);
  ref.picture = picture;
  ref.render(defaults());
  const std::vector<float> want = ref.pixels();

  sfx::Params nan = defaults();
  for (double& v : nan.values) v = std::numeric_limits<double>::quiet_NaN();
  Rig r(40, 30, 5.0, 0.1f);
  r.picture = picture;
  r.render(nan);
  EXPECT_EQ(r.pixels(), want) << "a value that is not a number is its default";

  sfx::Params none;  // no values and no texts at all
  r.render(none);
  EXPECT_EQ(r.pixels(), want);

  for (double extreme : {1e30, -1e30, std::numeric_limits<double>::infinity()}) {
    sfx::Params p = defaults();
    for (double& v : p.values) v = extreme;
    r.render(p);
    for (float v : r.pixels()) ASSERT_FALSE(std::isnan(v) || v == -7.0f) << extreme;
  }
}

TEST(TypeRender, OddContextValuesAreHandled) {
  Rig r(24, 16, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN());
  r.render(defaults());
  for (float v : r.pixels()) ASSERT_EQ(v, 0.0f) << "a render time that is no time has no frame";
  r.ctx.time = 1e300;
  r.ctx.scale = 0.0f;  // stands for lines over 1080
  r.render(defaults());
  for (float v : r.pixels()) ASSERT_TRUE(std::isfinite(v) && v != -7.0f);

  Rig none(8, 8);
  none.ctx.backend = nullptr;
  EXPECT_THROW(sfx::renderType(none.ctx, defaults()), std::invalid_argument);
  Rig small(8, 8);
  small.ctx.output = sfx::acquireBuffer(*small.ctx.pool, 16);
  EXPECT_THROW(sfx::renderType(small.ctx, defaults()), std::invalid_argument);
}

TEST(TypeRender, MissingOrShortFrameGivesTransparentBlack) {
  Rig r(20, 10);
  r.frameExists = false;
  r.render(defaults());
  EXPECT_GE(r.fetches, 1);
  for (float v : r.pixels()) ASSERT_EQ(v, 0.0f);

  Rig s(20, 10);
  s.ctx.fetch = [&s](double) { return sfx::acquireBuffer(*s.ctx.pool, 20 * 9 * 4); };  // one row short
  s.render(defaults());
  for (float v : s.pixels()) ASSERT_EQ(v, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// The cell kernels on their own, over records made in code.

struct Cells {
  std::shared_ptr<sfx::DBuf> buf;
  int cols, rows;
  Cells(int c, int r) : cols(c), rows(r) {
    sfx::Backend& be = *sfx::cpuBackend();
    buf = sfx::acquireBuffer(sfx::poolFor(be), static_cast<size_t>(c * r) * sizeof(sfx::TypeCell));
    std::memset(buf->ptr, 0, buf->bytes);
  }
  sfx::TypeCell* data() { return static_cast<sfx::TypeCell*>(buf->ptr); }
  sfx::TypeCell& at(int i, int j) { return data()[j * cols + i]; }
};

sfx::TypeStats runStats(Cells& c) {
  sfx::TypeStats st{9, 9, 9, 9};
  sfx::GstatsBlock b{};
  b.width = b.height = 1;
  b.cells = c.data();
  b.cellCount = c.cols * c.rows;
  b.stats = &st;
  sfx::cpuBackend()->launch("k_gstats", &b, sizeof b, 1, 1);
  return st;
}

TEST(TypeKernels, StatisticsTakeTwoPercentFromEachEnd) {
  {
    Cells one(1, 1);
    one.at(0, 0).luma = 0.0f;
    const sfx::TypeStats s = runStats(one);
    EXPECT_FLOAT_EQ(s.blackPoint, 0.0f);
    EXPECT_FLOAT_EQ(s.whitePoint, 1.0f / 64.0f);
    EXPECT_FLOAT_EQ(s.meanLuma, 0.0f);
    EXPECT_FLOAT_EQ(s.unused, 0.0f);
  }
  {
    // 100 cells: q = 2, so the two lowest and two highest lumas are passed over.
    Cells c(10, 10);
    for (int k = 0; k < 100; ++k) c.data()[k].luma = 0.5f;
    c.data()[0].luma = -0.1f;  // bin 0, adds nothing
    c.data()[1].luma = 0.05f;  // bin 3
    c.data()[2].luma = 0.2f;   // bin 12: the third from below
    c.data()[97].luma = 0.8f;  // bin 51: the third from above
    c.data()[98].luma = 1.2f;  // bin 63, adds 1
    c.data()[99].luma = 1.0f;
    const sfx::TypeStats s = runStats(c);
    EXPECT_FLOAT_EQ(s.blackPoint, 12.0f / 64.0f);
    EXPECT_FLOAT_EQ(s.whitePoint, 52.0f / 64.0f);
    EXPECT_NEAR(s.meanLuma, (94 * 0.5f + 0.05f + 0.2f + 0.8f + 1.0f + 1.0f) / 100.0f, 1e-5);
  }
  {
    Cells empty(1, 1);
    sfx::TypeStats st{};
    sfx::GstatsBlock b{};
    b.width = b.height = 1;
    b.cells = empty.data();
    b.cellCount = 0;
    b.stats = &st;
    sfx::cpuBackend()->launch("k_gstats", &b, sizeof b, 1, 1);
    EXPECT_FLOAT_EQ(st.meanLuma, 0.5f);
    EXPECT_FLOAT_EQ(st.blackPoint, 0.0f);
    EXPECT_FLOAT_EQ(st.whitePoint, 1.0f);
  }
}

sfx::GtoneBlock neutralTone(Cells& c, const sfx::TypeStats* st) {
  sfx::GtoneBlock b{};
  b.width = c.cols;
  b.height = c.rows;
  b.cells = c.data();
  b.stats = st;
  b.gamma = 1;
  b.contrast = 1;
  b.localRadius = 1;
  b.subjectMode = 1;
  b.subjectThreshold = 0.5f;
  b.subjectSoftness = 0.005f;
  return b;
}

TEST(TypeKernels, ToneIsTheLumaUnlessShapedAndPosterizeSteps) {
  const sfx::TypeStats st{0.0f, 1.0f, 0.5f, 0.0f};
  const float lumas[] = {-0.2f, 0.0f, 0.3f, 0.49f, 0.5f, 0.9f, 1.3f};
  const int n = 7;
  struct Case {
    int posterize, invert;
    float want[7];
  } cases[] = {
      {0, 0, {0.0f, 0.0f, 0.3f, 0.49f, 0.5f, 0.9f, 1.0f}},
      {1, 0, {0.0f, 0.0f, 0.3f, 0.49f, 0.5f, 0.9f, 1.0f}},
      {2, 0, {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}},
      {3, 0, {0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f}},
      {0, 1, {1.0f, 1.0f, 0.7f, 0.51f, 0.5f, 0.1f, 0.0f}},
  };
  for (const Case& k : cases) {
    Cells c(n, 1);
    for (int i = 0; i < n; ++i) c.at(i, 0).luma = lumas[i];
    sfx::GtoneBlock b = neutralTone(c, &st);
    b.posterize = k.posterize;
    b.invert = k.invert;
    sfx::cpuBackend()->launch("k_gtone", &b, sizeof b, n, 1);
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(c.at(i, 0).tone, k.want[i], 1e-5) << "posterize " << k.posterize << " invert " << k.invert << " luma "
                                                     << lumas[i];
  }
}

TEST(TypeKernels, SubjectMaskModes) {
  // Threshold 0.5, softness 0.1: the mask eases over a span of 0.2.
  const sfx::TypeStats st{0.0f, 1.0f, 0.5f, 0.0f};
  struct Case {
    int mode;
    float luma, chroma, want;
  } cases[] = {
      {1, 0.35f, 0.0f, 0.0f}, {1, 0.5f, 0.0f, 0.5f}, {1, 0.65f, 0.0f, 1.0f},  // bright areas
      {0, 0.35f, 0.0f, 1.0f}, {0, 0.5f, 0.0f, 0.5f}, {0, 0.65f, 0.0f, 0.0f},  // dark areas
      {2, 0.5f, 0.1f, 0.0f},  {2, 0.5f, 0.3f, 0.5f}, {2, 0.5f, 0.5f, 1.0f},   // colourful areas
  };
  for (const Case& k : cases) {
    Cells c(1, 1);
    c.at(0, 0).luma = k.luma;
    c.at(0, 0).chroma = k.chroma;
    sfx::GtoneBlock b = neutralTone(c, &st);
    b.subjectMode = k.mode;
    b.subjectSoftness = 0.1f;
    sfx::cpuBackend()->launch("k_gtone", &b, sizeof b, 1, 1);
    EXPECT_NEAR(c.at(0, 0).mask, k.want, 1e-5) << "mode " << k.mode << " luma " << k.luma << " chroma " << k.chroma;
  }
}

TEST(TypeKernels, GrowAndShrinkTheMaskOverARoundedDisc) {
  // One masked cell in the middle of a 9 by 9 grid grows into a disc; a fully masked grid with
  // one hole shrinks around the hole.
  const int N = 9, mid = 4;
  for (int g = -3; g <= 3; ++g) {
    Cells c(N, N);
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) c.at(i, j).mask = (i == mid && j == mid) == (g >= 1) ? 1.0f : 0.0f;
    if (g == 0) c.at(mid, mid).mask = 0.25f;
    sfx::GgrowBlock b{};
    b.width = N;
    b.height = N;
    b.cells = c.data();
    b.growRadius = g;
    sfx::cpuBackend()->launch("k_ggrow", &b, sizeof b, N, N);
    const int m = std::abs(g);
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) {
        const int dx = i - mid, dy = j - mid;
        const bool inDisc = std::abs(dx) <= m && std::abs(dy) <= m && dx * dx + dy * dy <= g * g + m;
        float want;
        if (g >= 1)
          want = inDisc ? 1.0f : 0.0f;
        else if (g == 0)
          want = c.at(i, j).mask;  // copied
        else
          want = inDisc ? 0.0f : 1.0f;
        ASSERT_FLOAT_EQ(c.at(i, j).grownMask, want) << "radius " << g << " at " << dx << "," << dy;
      }
  }
}

TEST(TypeKernels, RainHeadIsBrightAndDrawnTowardsWhite) {
  // One column of 40 cells with falling rain: exactly the cells with 0 <= V < 1 are heads, with
  // ink of at least 0.95 times the density; the renderer draws them 70 percent of the way to white.
  const int rows = 40;
  Cells c(1, rows);
  for (int j = 0; j < rows; ++j) c.at(0, j).tone = 0.5f;
  std::vector<int32_t> map(sfx::slotCells().begin(), sfx::slotCells().end());
  sfx::GmapBlock b{};
  b.width = 1;
  b.height = rows;
  b.cells = c.data();
  b.cellMap = map.data();
  b.firstSlot = 0;
  b.slotCount = 10;
  b.fillRule = 0;
  b.motion = 1;
  b.placeMode = 2;
  b.speed = 1.0f;
  b.rainTail = 14.0f;
  b.rainGlow = 0.5f;
  b.rainDensity = 0.8f;
  b.pictureInRain = 0.0f;
  b.typeColour = sfx::f4(0.2f, 0.4f, 0.0f, 1.0f);
  int heads = 0;
  for (float time = 0.0f; time < 1000.0f && heads == 0; time += 5.0f) {
    b.time = time;
    sfx::cpuBackend()->launch("k_gmap", &b, sizeof b, 1, rows);
    for (int j = 0; j < rows; ++j) {
      const sfx::TypeCell& q = c.at(0, j);
      if (q.rainHead > 0.0f) {
        ++heads;
        EXPECT_GE(q.ink, 0.95f * 0.8f - 1e-6f);
      }
      EXPECT_LE(q.ink, 1.0f);
      EXPECT_GE(q.ink, 0.0f);
    }
  }
  ASSERT_EQ(heads, 1) << "one head per column";

  // A full-ink glyph over a head cell.
  Cells one(1, 1);
  sfx::TypeCell& q = one.at(0, 0);
  q.colour = sfx::f4(0.2f, 0.4f, 0.0f, 1.0f);
  q.glyph = sfx::slotCells()[static_cast<size_t>(sfx::kAlphabets[4].firstSlot + 4)];  // the full block
  q.ink = 1.0f;
  q.placement = 1.0f;
  q.rainHead = 1.0f;
  const uint32_t frame = grey(0.5f);
  std::vector<sfx::F4> out(16);
  sfx::GrenderBlock r{};
  r.width = 4;
  r.height = 4;
  r.cells = one.data();
  r.cols = r.rows = 1;
  r.cellWidth = r.cellHeight = 4.0f;
  r.glyphScale = 1.0f;
  r.atlas = sfx::atlasData();
  r.frame = &frame;
  r.frameWidth = r.frameHeight = 1;
  r.emptyMode = 1;
  r.backdropMode = 1;
  r.output = out.data();
  sfx::cpuBackend()->launch("k_grender", &r, sizeof r, 4, 4);
  EXPECT_NEAR(out[5].x, 0.2f + 0.8f * 0.7f, 1e-5);
  EXPECT_NEAR(out[5].y, 0.4f + 0.6f * 0.7f, 1e-5);
  EXPECT_NEAR(out[5].z, 0.7f, 1e-5);
}

TEST(TypeKernels, PixelGlyphsAndWeightShapeTheCoverage) {
  // A glyph of even coverage v: pixel glyphs threshold it at 0.5 - 0.3 w; a negative weight eases
  // it through a smooth step centred at 0.5 - 0.4 w; a positive one takes the neighbours' maximum.
  struct Case {
    float pixelGlyphs, weight;
    uint8_t value;
    float want, tolerance;
  } cases[] = {
      {2.0f, 1.0f, 64, 1.0f, 0.0f},    // 0.251 above the threshold 0.2
      {2.0f, 1.0f, 38, 0.0f, 0.0f},    // 0.149 below it
      {2.0f, 0.0f, 64, 0.0f, 0.0f},    // threshold 0.5
      {2.0f, 0.0f, 140, 1.0f, 0.0f},
      {0.0f, -1.0f, 230, 0.51f, 0.01f},  // 0.902: near the middle of the step around 0.9
      {0.0f, -1.0f, 191, 0.0f, 0.0f},    // 0.749: below the step
      {0.0f, 0.0f, 64, 64.0f / 255.0f, 1e-6f},
      {0.0f, 0.5f, 64, 64.0f / 255.0f, 1e-6f},  // even coverage: the neighbours add nothing
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> atlas(1024, c.value);
    Cells cells(1, 1);
    sfx::TypeCell& q = cells.at(0, 0);
    q.colour = sfx::f4(1.0f, 1.0f, 1.0f, 1.0f);
    q.glyph = 0;
    q.ink = 1.0f;
    q.placement = 1.0f;
    const uint32_t frame = grey(0.0f);
    std::vector<sfx::F4> out(8 * 8);
    sfx::GrenderBlock r{};
    r.width = r.height = 8;
    r.cells = cells.data();
    r.cols = r.rows = 1;
    r.cellWidth = r.cellHeight = 8.0f;
    r.glyphScale = 1.0f;
    r.atlas = atlas.data();
    r.frame = &frame;
    r.frameWidth = r.frameHeight = 1;
    r.emptyMode = r.backdropMode = 1;
    r.pixelGlyphs = c.pixelGlyphs;
    r.glyphWeight = c.weight;
    r.output = out.data();
    sfx::cpuBackend()->launch("k_grender", &r, sizeof r, 8, 8);
    EXPECT_NEAR(out[static_cast<size_t>(3 * 8 + 3)].x, c.want, c.tolerance)
        << "pixel glyphs " << c.pixelGlyphs << " weight " << c.weight << " value " << int(c.value);
  }
}

TEST(TypeKernels, ToneBlocksMarkOnlyTheLeftColumnOfEachCell) {
  // Integer cells of 4 by 4 without a row jump: the border test fires on each cell's leftmost
  // pixel column and on no row.
  Cells cells(2, 1);
  for (int i = 0; i < 2; ++i) {
    cells.at(i, 0).glyph = -1;
    cells.at(i, 0).tone = 1.0f;
    cells.at(i, 0).placement = 0.0f;
  }
  const uint32_t frame = grey(0.5f);
  std::vector<sfx::F4> out(8 * 4);
  sfx::GrenderBlock r{};
  r.width = 8;
  r.height = 4;
  r.cells = cells.data();
  r.cols = 2;
  r.rows = 1;
  r.cellWidth = r.cellHeight = 4.0f;
  r.glyphScale = 1.0f;
  r.atlas = sfx::atlasData();
  r.frame = &frame;
  r.frameWidth = r.frameHeight = 1;
  r.emptyMode = 3;
  r.backdropMode = 1;
  r.backdropColour = sfx::f4(0.0f, 0.0f, 0.0f, 1.0f);
  r.fillInk = sfx::f4(0.8f, 0.8f, 0.8f, 1.0f);
  r.output = out.data();
  sfx::cpuBackend()->launch("k_grender", &r, sizeof r, 8, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_FLOAT_EQ(out[static_cast<size_t>(y * 8 + x)].x, x % 4 == 0 ? 0.4f : 0.8f) << x << "," << y;
}

TEST(TypeKernels, ScreenFinishes) {
  // Vignette 1 takes the top-left pixel to 1 - 1.2 of itself; glow adds 1.5 times its strength.
  std::vector<sfx::F4> img(4 * 4, sfx::f4(0.5f, 0.5f, 0.5f, 0.75f));
  std::vector<sfx::F4> glow(4 * 4, sfx::f4(0.1f, 0.2f, 0.0f, 1.0f));
  sfx::GfxBlock b{};
  b.width = 4;
  b.height = 4;
  b.image = img.data();
  b.vignette = 1.0f;
  b.scanlinePeriod = 2.0f;
  sfx::cpuBackend()->launch("k_gfx", &b, sizeof b, 4, 4);
  EXPECT_NEAR(img[0].x, 0.5f * -0.2f, 1e-6);
  EXPECT_FLOAT_EQ(img[0].w, 0.75f) << "alpha untouched";

  std::fill(img.begin(), img.end(), sfx::f4(0.5f, 0.5f, 0.5f, 1.0f));
  b.vignette = 0.0f;
  b.glow = glow.data();
  b.glowStrength = 1.5f;
  sfx::cpuBackend()->launch("k_gfx", &b, sizeof b, 4, 4);
  EXPECT_NEAR(img[7].x, 0.5f + 0.15f, 1e-6);
  EXPECT_NEAR(img[7].y, 0.5f + 0.3f, 1e-6);

  // Scanlines of period 2 darken every row alike, by a quarter at full strength.
  std::fill(img.begin(), img.end(), sfx::f4(1.0f, 1.0f, 1.0f, 1.0f));
  b.glow = nullptr;
  b.scanlines = 1.0f;
  sfx::cpuBackend()->launch("k_gfx", &b, sizeof b, 4, 4);
  for (const sfx::F4& p : img) EXPECT_NEAR(p.x, 0.75f, 1e-6);
}

}  // namespace
