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
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "engine/kernels/draw.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/type/glyph_set.h"
#include "looks/type/text.h"
#include "looks/type/type_kernels.h"
#include "looks/type/type_look.h"
#include "looks/type/type_render.h"
#include "look_rig.h"

namespace {

// Parameter indices of the description.
enum {
  // Positions in Params::values, except kCustomText and kCaption, which index Params::texts.
  // Values and texts share one numbering, so a text at 7 or 70 needs a texts vector at least that
  // long. kC1r and kBgr are the first of three consecutive channels, which is the layout setRgb
  // writes.
  kIntensity = 0, kCharSize = 1, kCellAspect = 2, kSeed = 4, kShowMatte = 5, kCharSet = 6, kCustomText = 7,
  kMapping = 8, kTextFade = 9, kInvert = 12, kBlankBelow = 13, kAutoLevels = 14, kLocalContrast = 15,
  kPlace = 21, kSubjectIs = 22, kSubjectThr = 23, kSubjectSoft = 24, kBackground = 31, kMotion = 34, kSpeed = 35,
  kEdges = 41, kEdgeSens = 42, kEdgeCov = 43, kC1r = 46, kBgr = 55, kGlow = 61, kGlowSize = 62, kScanSize = 64,
  kVignette = 69, kCaption = 70, kCaptionSize = 71,
};

// Returns a fresh set by value, so a test can change its own parameters without touching those of
// another test or of a reference render.
sfx::Params defaults() { return lookrig::Values(sfx::typeLook()).params(); }

// A colour takes three consecutive slots: with first = 46 this writes red to 46, green to 47 and
// blue to 48.
void setRgb(sfx::Params& p, int first, double r, double g, double b) {
  p.values[first] = r;
  p.values[first + 1] = g;
  p.values[first + 2] = b;
}

// Cells of 32 by 32 pixels that show their glyph's bitmap at one pixel per atlas pixel, white type
// on black, every tone kept as the picture's luma, nothing blank and type everywhere.
sfx::Params plainGrid() {
  sfx::Params p = defaults();
  // At scale 1 and standard intensity the size is the cell width in pixels. 32 matches the 32 by
  // 32 texels of an atlas cell, which Rig::mismatch depends on; the aspect of 1 below makes the
  // height 32 too.
  p.values[kCharSize] = 32;
  p.values[kCellAspect] = 1;
  p.values[kAutoLevels] = 0;
  p.values[kLocalContrast] = 0;
  // A cell is blank when its tone is below this threshold, so at 0 even a black cell still gets a
  // slot.
  p.values[kBlankBelow] = 0;
  // Fading would scale a cell's ink by its level. The glyph's red channel would then no longer
  // equal its atlas coverage, and shownOf would find no match for cells below full tone.
  p.values[kTextFade] = 0;
  setRgb(p, kC1r, 1, 1, 1);
  setRgb(p, kBgr, 0, 0, 0);
  return p;
}

// Opaque grey as a packed frame word. Packing rounds to 10 bits a channel, so a value read back
// can differ slightly from v; tests that need exact figures unpack the word again instead of using
// v.
uint32_t grey(float v) { return sfx::packPixel(sfx::f4(v, v, v, 1.0f)); }

// One render context on the CPU with a picture given as a function of the pixel. The fetch
// callback captures this, so a copied or moved Rig would still draw the first one's picture and
// size; create it in place and keep it there.
struct Rig {
  sfx::Ctx ctx;
  sfx::StateMap state;
  // Called for each pixel at fetch time and not at construction, so a test may replace it at any
  // point before render().
  std::function<uint32_t(int, int)> picture = [](int, int) { return grey(0.5f); };
  // When false, fetch returns null, as a source without a frame at that time would.
  bool frameExists = true;
  // Counts calls to fetch, including those answered with null.
  int fetches = 0;

  Rig(int w, int h, double time = 10.0, float scale = 1.0f) {
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = w;
    ctx.height = h;
    ctx.time = time;
    ctx.scale = scale;
    ctx.state = &state;
    // Sized once for four floats a pixel. A test that changes ctx.width or ctx.height afterwards
    // must supply a matching output itself.
    ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(sfx::F4));
    // The requested time is ignored: every moment has the same picture, so a difference between
    // renders at two times comes from the animation and not from the source.
    ctx.fetch = [this](double) -> std::shared_ptr<sfx::DBuf> {
      ++fetches;
      if (!frameExists) return nullptr;
      const int W = ctx.width, H = ctx.height;
      // Frames are one 32-bit packed word a pixel, a quarter of the size of the output's four
      // floats.
      auto buf = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(W) * static_cast<size_t>(H) * 4u);
      auto* words = static_cast<uint32_t*>(buf->ptr);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) words[static_cast<size_t>(y) * W + x] = picture(x, y);
      return buf;
    };
  }

  // Renders into the same output buffer every time, so a caller that compares two renders must
  // copy the first with pixels(). The state store is kept between calls, which lets a test see
  // what a second render does with what the first left there.
  void render(const sfx::Params& p) {
    // A value no kernel writes, so an unwritten pixel shows.
    auto* o = static_cast<sfx::F4*>(ctx.output->ptr);
    for (size_t i = 0; i < pixelCount(); ++i) o[i] = sfx::f4(-7.0f, -7.0f, -7.0f, -7.0f);
    // Drops the frames the context holds from an earlier render, so a test that swaps the picture
    // between two renders is not handed the old one.
    ctx.frames.clear();
    sfx::renderType(ctx, p);
  }
  size_t pixelCount() const { return static_cast<size_t>(ctx.width) * static_cast<size_t>(ctx.height); }
  sfx::F4 at(int x, int y) const { return static_cast<const sfx::F4*>(ctx.output->ptr)[static_cast<size_t>(y) * ctx.width + x]; }
  // A flat copy, four floats a pixel: the red of pixel k is element 4 * k. Being a copy, it
  // survives the next render().
  std::vector<float> pixels() const {
    const auto* f = static_cast<const float*>(ctx.output->ptr);
    return std::vector<float>(f, f + pixelCount() * 4);
  }

  // Squared difference between the red channel of 32-pixel cell (ci, cj) and atlas cell `glyph`.
  double mismatch(int ci, int cj, int glyph) const {
    // Valid for plainGrid() cells: white type on black at one pixel per texel makes red equal to
    // coverage. Columns are sampled at px and rows at py + 0.5, the same offsets at which the
    // renderer reads a glyph; half a pixel's change on one side alone would make every glyph
    // mismatch.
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
    // Keeps the first candidate with the lowest error, so repeated entries in the list do no harm.
    // An empty list leaves the error at 1e30 and returns -1 with a failed expectation.
    int best = -1;
    double bestErr = 1e30;
    for (int c : candidates) {
      const double e = mismatch(ci, cj, c);
      if (e < bestErr) {
        bestErr = e;
        best = c;
      }
    }
    // The error is a sum over 1024 pixels, so the limit of 1e-6 allows a typical difference of
    // about 3e-5 a pixel. The expectation does not stop the test, so the nearest glyph is still
    // returned and reported by the caller.
    EXPECT_LT(bestErr, 1e-6) << "cell " << ci << "," << cj << " matches no candidate glyph";
    return best;
  }
};

// Atlas cells of one alphabet in slot order, sparsest glyph first. An alphabet owns a run of
// slotCount entries in slotCells() starting at firstSlot, so slot k of the alphabet is entry
// firstSlot + k.
std::vector<int> slotsOf(int alphabet) {
  const sfx::Alphabet& a = sfx::kAlphabets[static_cast<size_t>(alphabet)];
  std::vector<int> v;
  for (int k = 0; k < a.slotCount; ++k) v.push_back(sfx::slotCells()[static_cast<size_t>(a.firstSlot + k)]);
  return v;
}

// Turns a text's cells into the candidate list type that shownOf takes.
std::vector<int> asInts(const std::vector<int32_t>& v) { return std::vector<int>(v.begin(), v.end()); }

// ---------------------------------------------------------------------------------------------

TEST(TypeRender, CellGridFollowsSizeAspectScaleAndIntensity) {
  // The cell width is 16 divided by the intensity's size factor: 16 / 0.74162 = 21.5744 for
  // intensity 0 and 16 / 1.264911 = 12.6491 for intensity 2. Heights are 1.6 times the width.
  // Counts round up so the last cell may hang over the edge: 1080 / 25.6 = 42.2 gives 43 rows.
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
      {1, 1, 1.0f / 1080.0f, 1, 3.0f, 4.8f, 1, 1},  // a one-pixel frame is one cell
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
  // 8 at a scale of one third would be 2.7 pixels, below the least size.
  p.values[kCaptionSize] = 8;
  EXPECT_FLOAT_EQ(sfx::typeset::captionPlace(640, 360, 1.0f / 3.0f, p, 2).size, 6.0f) << "raised to 6 pixels";

  p.values[kGlowSize] = 8;
  EXPECT_EQ(sfx::typeset::glowRadius(2.0f, p), 16);
  EXPECT_EQ(sfx::typeset::glowRadius(0.01f, p), 1) << "at least one pixel";
  p.values[kScanSize] = 2;
  // The period is 1.5 times the size times the scale: 2 x 1.5 x 720 / 1080 = 2.
  // EveryParameterReachesItsKernelField reads the same rule at scale 1, where a size of 3 gives
  // 4.5.
  EXPECT_FLOAT_EQ(sfx::typeset::scanlinePeriod(720.0f / 1080.0f, p), 2.0f);
}

TEST(TypeRender, DarkCellsGetTheSparsestGlyphAndBrightOnesTheDensest) {
  for (const char* name : {"Hex", "Classic Ramp", "Braille", "Katakana"}) {
    SCOPED_TRACE(name);
    // The position in the character set list is also the index into kAlphabets, which is what
    // slotsOf expects.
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
    // Two cells side by side must agree, since the slot depends on the tone alone here and not on
    // the cell's position.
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
  // Four cells of 32 pixels: x / 32 is both the cell's column and the index of its tone, so no
  // cell mixes two tones.
  r.picture = [&](int x, int) { return grey(tones[x / 32]); };
  r.render(p);
  const std::vector<int> slots = slotsOf(0);
  EXPECT_EQ(r.shownOf(0, 0, slots), slots[0]);
  // The blank test is strictly below the threshold, so a tone equal to it has level 0 and counts
  // as slot 0.
  EXPECT_EQ(r.shownOf(1, 0, slots), slots[0]) << "a tone just at blankBelow is slot 0, not blank";
  EXPECT_EQ(r.shownOf(2, 0, slots), slots[5]);  // L = 0.5 (grey codes round to 10 bits)
  // 9 x 0.875 + 0.5 = 8.375, which floors to 8.
  EXPECT_EQ(r.shownOf(3, 0, slots), slots[8]);  // L = 0.875
}

TEST(TypeRender, ScrollingLinesPickTheSlotOfTheirLevelToo) {
  // Held still (speed 0), scrolling lines show the slot floor(9 L + 0.5) of each cell's level:
  // levels 0.25 and 0.6 (tones 0.4 and 0.68 over blankBelow 0.2) sit below the half step.
  sfx::Params p = plainGrid();
  p.values[kBlankBelow] = 0.2;
  p.values[kMotion] = 1;
  // With no speed the lines have no shift, so what is left to see is the choice of slot.
  p.values[kSpeed] = 0;
  const float tones[2] = {0.4f, 0.68f};
  Rig r(64, 32);
  r.picture = [&](int x, int) { return grey(tones[x / 32]); };
  r.render(p);
  const std::vector<int> slots = slotsOf(0);
  // 9 x 0.25 + 0.5 = 2.75 floors to 2, and 9 x 0.6 + 0.5 = 5.9 floors to 5. Adding the half a
  // second time would give 3 and 6, so these two levels tell one rounding from two.
  EXPECT_EQ(r.shownOf(0, 0, slots), slots[2]);
  EXPECT_EQ(r.shownOf(1, 0, slots), slots[5]);
}

TEST(TypeRender, CustomTextRepeatsInReadingOrder) {
  // Character set 23 lies past the last alphabet, index 22, and means the custom text whatever the
  // mapping says. Mapping 1 repeats the text over any set. The grid has six cells, so the four
  // characters of "AB C" wrap after the C and the space takes a cell of its own.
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
    // 96 by 64 pixels make three columns and two rows of 32-pixel cells.
    Rig r(96, 64);
    // White gives each cell tone 1, so no cell is blank and the text is drawn with full ink.
    r.picture = [](int, int) { return grey(1.0f); };
    r.render(p);
    const std::vector<int32_t> want = sfx::textToCells(c.expected, false);
    // The fallback text is added to the candidates so that a render which wrongly falls back is
    // reported as the wrong glyph and not as matching nothing.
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
  // The cycle is nine cells long, the ninth a space, so the tenth cell starts over with the first
  // letter.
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
  // Pins the text itself: without this the loop below would follow any change of the word list, as
  // its expectation is read from the same function.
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
  // Seven characters against eight columns: even without any shift the second row starts one
  // character later than the first, so swapping rows cannot go unnoticed.
  const int cols = 8, K = 7;
  Rig r(cols * 32, 64, 10.0);
  r.picture = [](int, int) { return grey(1.0f); };
  r.render(p);
  const std::vector<int32_t> text = sfx::textToCells("ABCDEFG", false);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < cols; ++i) {
      // The cell's place in reading order plus the row's shift, brought into 0..6 by the double
      // remainder because % keeps the sign. Cell 0 of row 0: -5 % 7 = -5, plus 7 is 2, so 'C'.
      // Cell 0 of row 1: 8 + 5 = 13, so 6, 'G'.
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
  // Exact equality is needed: shownOf compares pixel by pixel and assumes cells of 32 by 32, so a
  // width even slightly off would spoil the glyph comparison below.
  ASSERT_EQ(g.cellWidth, 32.0f);
  ASSERT_EQ(g.cellHeight, 32.0f);
  Rig r(cols * 32, 64, 10.0, scale);
  r.picture = [](int, int) { return grey(1.0f); };
  r.render(p);
  const std::vector<int32_t> text = sfx::textToCells("ABCDEFG", false);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < cols; ++i) {
      // The even rows' shift is rounded down and not towards zero. Cell 0 of row 0: -7 is 0 modulo
      // 7, so 'A'; cutting off the fraction would give -6 and 'B'. Cell 0 of row 1: 8 + 6 = 14,
      // also 'A'.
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
  // Glow, vignette and caption are turned up so that the exact 0 and 1 below show that the mask
  // view leaves them out.
  p.values[kGlow] = 1;
  p.values[kVignette] = 1;
  p.texts[kCaption] = "HI";
  Rig r(128, 64);
  // The brightness changes at 64, a cell border, so no cell averages the two halves. 0.9 and 0.1
  // lie far outside the soft range around the threshold of 0.5, which makes the mask exactly 1 or
  // 0.
  r.picture = [](int x, int) { return grey(x < 64 ? 0.9f : 0.1f); };
  r.render(p);
  // Steps of 7 and 5 do not divide the 32-pixel cells, so the samples fall on varying places
  // inside them.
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
    // The cell to look at. Cell (1, 1) ends where the step begins, and its gradient is the
    // difference between the cells on either side of it: columns 0 and 2 are black and white, so
    // the horizontal gradient is 1. On the diagonal the two parts are equal by symmetry.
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
    // The gradients here are far above this sensitivity, and a coverage of 1 keeps the outline on
    // the cells that qualify.
    p.values[kEdgeSens] = 0.1;
    p.values[kEdgeCov] = 1;
    Rig r(128, 128);
    r.picture = c.picture;
    r.render(p);
    std::vector<int> outlines;
    // The bold table starts at the space character, code 32, so a character's entry is its code
    // minus 32.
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
  // The same instance renders again with the caption as the one change, so a pixel that differs
  // afterwards belongs to the caption.
  p.texts[kCaption] = "HELLO";
  plain.render(p);
  const sfx::typeset::CaptionPlace at = sfx::typeset::captionPlace(320, 180, 180.0f / 1080.0f, p, 5);
  int changed = 0;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) {
      const float before = without[(static_cast<size_t>(y) * 320 + x) * 4];
      if (plain.at(x, y).x == before) continue;
      ++changed;
      // At 180 lines the size is 48 / 6 = 8, so the margin is 2.6 pixels around a box of 5 x 0.6 x
      // 8 = 24 by 8 pixels.
      const float margin = 0.2f * at.size + 1.0f;
      EXPECT_GE(x, at.x - margin);
      EXPECT_LT(x, at.x + 5 * 0.6f * at.size + margin);
      EXPECT_GE(y, at.y - margin);
      EXPECT_LT(y, at.y + at.size + margin);
    }
  // Without a least count the bounds above would hold trivially for a caption that was not drawn
  // at all.
  EXPECT_GT(changed, 20);
}

TEST(TypeRender, RendersAreDeterministic) {
  sfx::Params p = defaults();
  // "Tokyo Rain": falling rain, glow, random glyphs per frame.
  for (const sfx::PresetValue& pv : sfx::typeLook().presets.at(5).values) p.values[pv.index] = pv.value;
  p.values[kSeed] = 17;
  p.texts[kCaption] = "RAIN";
  // Uneven in both directions, so cells differ in tone and a change in the order of work would
  // show in the output.
  const auto picture = [](int x, int y) {
    return sfx::packPixel(sfx::f4(sfx::valueNoise2D(x / 7.0f, y / 5.0f, 1u), sfx::valueNoise2D(x / 11.0f, y / 3.0f, 2u),
                                  0.5f, 1.0f));
  };
  Rig a(160, 90, 33.0, 90.0f / 1080.0f);
  a.picture = picture;
  a.render(p);
  const std::vector<float> first = a.pixels();
  // Runs with the state the first render left behind, the atlas included, while instance b below
  // starts from an empty store. Equal pixels in both mean the state is a cache and has no effect
  // on the picture.
  a.render(p);
  EXPECT_EQ(a.pixels(), first) << "again in the same instance";
  Rig b(160, 90, 33.0, 90.0f / 1080.0f);
  b.picture = picture;
  b.render(p);
  EXPECT_EQ(b.pixels(), first) << "in a fresh instance";
  // Time is the one thing changed, and the rig's picture does not depend on it.
  b.ctx.time = 34.0;
  b.render(p);
  EXPECT_NE(b.pixels(), first) << "the rain moves from one frame to the next";
  EXPECT_EQ(a.state.count("atlas"), 1u) << "the atlas stays in the state store";
}

TEST(TypeRender, EveryPresetRendersAtTinyAndOddSizes) {
  const sfx::Look& look = sfx::typeLook();
  const int sizes[][2] = {{1, 1}, {3, 2}, {2, 2}, {37, 23}};
  // One pass more than there are presets: the last one renders the plain defaults.
  for (size_t k = 0; k <= look.presets.size(); ++k) {
    sfx::Params p = defaults();
    if (k < look.presets.size()) {
      for (const sfx::PresetValue& pv : look.presets[k].values) p.values[pv.index] = pv.value;
      for (const sfx::PresetText& pt : look.presets[k].texts) p.texts[pt.index] = pt.text;
    }
    // Odd passes force glow on, so the blur also runs at these sizes for presets that leave it
    // off.
    p.values[kGlow] = k % 2 ? 0.7 : p.values[kGlow];
    // Characters outside ASCII, so the caption takes more bytes than it has characters. Passes
    // whose number is a multiple of three have no caption.
    p.texts[kCaption] = k % 3 ? "Ầy ▶" : "";
    for (const auto& s : sizes) {
      SCOPED_TRACE((k < look.presets.size() ? look.presets[k].name : "defaults") + " at " + std::to_string(s[0]) + "x" +
                   std::to_string(s[1]));
      // The scale follows the height as in a real frame, about 0.001 for one line, which leaves
      // sizes derived from it to their lower limits.
      Rig r(s[0], s[1], 12.0, s[1] / 1080.0f);
      r.picture = [](int x, int y) { return sfx::packPixel(sfx::f4(x * 0.3f, y * 0.4f, 0.7f, 1.0f)); };
      ASSERT_NO_THROW(r.render(p));
      // -7 is the filling render() writes beforehand, so finding it means no kernel reached that
      // pixel.
      for (float v : r.pixels()) ASSERT_TRUE(std::isfinite(v) && v != -7.0f) << "every pixel is written";
    }
  }
}

TEST(TypeRender, NanAndOutOfRangeParametersGiveSoundPictures) {
  const auto picture = [](int x, int y) { return sfx::packPixel(sfx::f4(x / 40.0f, y / 30.0f, 0.5f, 1.0f)); };
  Rig ref(40, 30, 5.0, 0.1f);
  ref.picture = picture;
  // Rendered from untouched defaults: both the set of NaNs and the empty set below must reproduce
  // it bit for bit.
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
    // Extreme settings may give extreme colours, so the check asks that each value was written and
    // is a number, not that it is finite.
    for (float v : r.pixels()) ASSERT_FALSE(std::isnan(v) || v == -7.0f) << extreme;
  }
}

TEST(TypeRender, OddContextValuesAreHandled) {
  Rig r(24, 16, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN());
  r.render(defaults());
  // All four channels are 0, alpha included: the result is transparent and not an opaque black.
  for (float v : r.pixels()) ASSERT_EQ(v, 0.0f) << "a render time that is no time has no frame";
  // Finite as a double but far beyond the range of float, so the time has to be brought into range
  // before it reaches a kernel's float field.
  r.ctx.time = 1e300;
  r.ctx.scale = 0.0f;  // stands for lines over 1080
  r.render(defaults());
  for (float v : r.pixels()) ASSERT_TRUE(std::isfinite(v) && v != -7.0f);

  Rig none(8, 8);
  none.ctx.backend = nullptr;
  EXPECT_THROW(sfx::renderType(none.ctx, defaults()), std::invalid_argument);
  Rig small(8, 8);
  // Sixteen bytes hold one pixel, while 8 by 8 pixels of four floats need 1024. The render must
  // refuse before it writes.
  small.ctx.output = sfx::acquireBuffer(*small.ctx.pool, 16);
  EXPECT_THROW(sfx::renderType(small.ctx, defaults()), std::invalid_argument);
}

TEST(TypeRender, MissingOrShortFrameGivesTransparentBlack) {
  Rig r(20, 10);
  r.frameExists = false;
  r.render(defaults());
  // Shows that the render did ask for a frame, so the zeros come from the null answer and not from
  // giving up earlier.
  EXPECT_GE(r.fetches, 1);
  for (float v : r.pixels()) ASSERT_EQ(v, 0.0f);

  Rig s(20, 10);
  // 720 bytes where the picture needs 800. A short buffer is treated like a missing frame, since
  // drawing from it would read past its end.
  s.ctx.fetch = [&s](double) { return sfx::acquireBuffer(*s.ctx.pool, 20 * 9 * 4); };  // one row short
  s.render(defaults());
  for (float v : s.pixels()) ASSERT_EQ(v, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// The cell kernels on their own, over records made in code.

struct Cells {
  // Owns the records. The kernel blocks hold plain pointers into this buffer, so a Cells must
  // outlive each launch that uses it.
  std::shared_ptr<sfx::DBuf> buf;
  int cols, rows;
  Cells(int c, int r) : cols(c), rows(r) {
    sfx::Backend& be = *sfx::cpuBackend();
    buf = sfx::acquireBuffer(sfx::poolFor(be), static_cast<size_t>(c * r) * sizeof(sfx::TypeCell));
    // A field that a test leaves alone is 0. That includes glyph, where 0 is atlas cell 0 and not
    // the -1 that stands for no glyph, so tests that want an empty cell must set -1 themselves.
    std::memset(buf->ptr, 0, buf->bytes);
  }
  sfx::TypeCell* data() { return static_cast<sfx::TypeCell*>(buf->ptr); }
  // Records lie row by row, i being the column and j the row; the indices are not checked.
  sfx::TypeCell& at(int i, int j) { return data()[j * cols + i]; }
};

sfx::TypeStats runStats(Cells& c) {
  // Starts from 9, outside what the kernel can produce for lumas in range, so a field it leaves
  // unwritten shows in the result.
  sfx::TypeStats st{9, 9, 9, 9};
  sfx::GstatsBlock b{};
  b.width = b.height = 1;
  b.cells = c.data();
  b.cellCount = c.cols * c.rows;
  b.stats = &st;
  // A launch of one item: that item goes over the cellCount records by itself.
  sfx::cpuBackend()->launch("k_gstats", &b, sizeof b, 1, 1);
  return st;
}

TEST(TypeKernels, StatisticsTakeTwoPercentFromEachEnd) {
  {
    Cells one(1, 1);
    one.at(0, 0).luma = 0.0f;
    const sfx::TypeStats s = runStats(one);
    EXPECT_FLOAT_EQ(s.blackPoint, 0.0f);
    // The histogram has 64 bins. The black point is the lower edge of its bin and the white point
    // the upper edge, so the two differ by at least 1/64 even when a single value is present, and
    // stretching between them cannot divide by zero.
    EXPECT_FLOAT_EQ(s.whitePoint, 1.0f / 64.0f);
    EXPECT_FLOAT_EQ(s.meanLuma, 0.0f);
    EXPECT_FLOAT_EQ(s.unused, 0.0f);
  }
  {
    // 100 cells: q = 2, so the two lowest and two highest lumas are passed over.
    Cells c(10, 10);
    // The four outliers are set over this below, as are two ordinary values, which leaves 94 cells
    // at 0.5.
    for (int k = 0; k < 100; ++k) c.data()[k].luma = 0.5f;
    c.data()[0].luma = -0.1f;  // bin 0, adds nothing
    c.data()[1].luma = 0.05f;  // bin 3
    c.data()[2].luma = 0.2f;   // bin 12: the third from below
    c.data()[97].luma = 0.8f;  // bin 51: the third from above
    c.data()[98].luma = 1.2f;  // bin 63, adds 1
    c.data()[99].luma = 1.0f;
    const sfx::TypeStats s = runStats(c);
    // 0.2 x 64 = 12.8 falls in bin 12, whose lower edge is 12/64; 0.8 x 64 = 51.2 falls in bin 51,
    // whose upper edge is 52/64.
    EXPECT_FLOAT_EQ(s.blackPoint, 12.0f / 64.0f);
    EXPECT_FLOAT_EQ(s.whitePoint, 52.0f / 64.0f);
    // Lumas are clamped before they are summed: -0.1 counts as 0 and 1.2 as 1. The two percent cut
    // applies to the black and white points, while the mean takes all 100 cells.
    EXPECT_NEAR(s.meanLuma, (94 * 0.5f + 0.05f + 0.2f + 0.8f + 1.0f + 1.0f) / 100.0f, 1e-5);
  }
  {
    Cells empty(1, 1);
    sfx::TypeStats st{};
    sfx::GstatsBlock b{};
    b.width = b.height = 1;
    b.cells = empty.data();
    // With no cells there is nothing to divide by, and the kernel must give neutral figures: mean
    // 0.5 and the full span from 0 to 1.
    b.cellCount = 0;
    b.stats = &st;
    sfx::cpuBackend()->launch("k_gstats", &b, sizeof b, 1, 1);
    EXPECT_FLOAT_EQ(st.meanLuma, 0.5f);
    EXPECT_FLOAT_EQ(st.blackPoint, 0.0f);
    EXPECT_FLOAT_EQ(st.whitePoint, 1.0f);
  }
}

// A tone block that passes the luma through: gamma and contrast are 1, while levels, local
// contrast, brightness and centre weight stay 0. Callers then change the one setting they examine.
// The block keeps the pointer st, so the statistics must live until the launch is over.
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
  // With n steps the results match floor(tone x n) / (n - 1), held to at most 1. For n = 3, 0.49
  // gives floor(1.47) = 1 and so 0.5, while 0.9 gives 2 and so 1. A count of 1 means no stepping,
  // as n - 1 would be 0. Inverting takes 1 minus the clamped tone, so -0.2 becomes 1.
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
  // The middle of the soft step depends on the mode. With a threshold of 0.5 it lies at luma 0.5
  // for bright and dark areas but at chroma 0.3 for colourful ones, since chroma seldom comes near
  // 1.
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
  // Positive radii grow, negative ones shrink and 0 copies. For g >= 1 the grid starts with its
  // centre cell alone at 1; otherwise it starts at 1 everywhere but the centre. The largest
  // radius, 3, stays inside the grid, whose edge is 4 cells from the middle.
  for (int g = -3; g <= 3; ++g) {
    Cells c(N, N);
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) c.at(i, j).mask = (i == mid && j == mid) == (g >= 1) ? 1.0f : 0.0f;
    // A value between 0 and 1 tells a true copy from a rounded one.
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
        // The limit g * g + m is a little more than the squared radius, which rounds the disc.
        // Radius 1 allows 2 and so takes in the diagonals, a full 3 by 3 square; radius 2 allows
        // 6, which keeps (2, 1) at 5 but drops the corners (2, 2) at 8.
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
  // The slot table as 32-bit numbers, the form the block's cellMap points to; it must stay alive
  // for the launches below.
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
  // Type everywhere, so the mask, which is 0 in these records, does not matter.
  b.placeMode = 2;
  b.speed = 1.0f;
  b.rainTail = 14.0f;
  b.rainGlow = 0.5f;
  b.rainDensity = 0.8f;
  b.pictureInRain = 0.0f;
  b.typeColour = sfx::f4(0.2f, 0.4f, 0.0f, 1.0f);
  int heads = 0;
  // A drop spends part of its cycle beyond the column, so time advances until a head is on the
  // grid. The loop stops after the first such pass but counts the whole column in it, so two heads
  // at once would fail the assertion below.
  for (float time = 0.0f; time < 1000.0f && heads == 0; time += 5.0f) {
    b.time = time;
    sfx::cpuBackend()->launch("k_gmap", &b, sizeof b, 1, rows);
    for (int j = 0; j < rows; ++j) {
      const sfx::TypeCell& q = c.at(0, j);
      if (q.rainHead > 0.0f) {
        ++heads;
        // 0.95 x 0.8 = 0.76, whatever the tone beneath it.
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
  // Pixel 5 is (1, 1), inside the 4 by 4 cell. Red 0.2 moves 70 percent of the way to 1, giving
  // 0.76; green 0.4 gives 0.82 and blue 0 gives 0.7. Ink and placement are 1, so nothing of the
  // backdrop is left.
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
    // One atlas cell of 32 by 32 texels, all alike, so glyph 0 is the one valid glyph here and the
    // place where it is sampled has no influence.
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
    // Pixel (3, 3) is inside the cell, away from its borders.
    EXPECT_NEAR(out[static_cast<size_t>(3 * 8 + 3)].x, c.want, c.tolerance)
        << "pixel glyphs " << c.pixelGlyphs << " weight " << c.weight << " value " << int(c.value);
  }
}

TEST(TypeKernels, PositiveWeightThickensAStrokeOnEverySide) {
  // The flat glyphs above leave the neighbours nothing to add: here glyph 0 is a cross one atlas
  // texel thick (column 16 and row 16 of 32). A weight of 1 takes the largest of the texel and
  // its four neighbours 1.2 texels away, so the cross grows alike to the left and right, above
  // and below.
  std::vector<uint8_t> atlas(1024, 0);
  // Sets column 16 and row 16 to full coverage in one pass; the two meet at texel (16, 16).
  for (int k = 0; k < 32; ++k) atlas[static_cast<size_t>(k * 32 + 16)] = atlas[static_cast<size_t>(16 * 32 + k)] = 255;
  // Returns the picture by value: the records, the frame word and the block's pointers to them end
  // with each call.
  const auto render = [&](float weight) {
    Cells cells(1, 1);
    sfx::TypeCell& q = cells.at(0, 0);
    q.colour = sfx::f4(1.0f, 1.0f, 1.0f, 1.0f);
    q.glyph = 0;
    q.ink = 1.0f;
    q.placement = 1.0f;
    const uint32_t frame = grey(0.0f);
    std::vector<sfx::F4> out(32 * 32);
    sfx::GrenderBlock r{};
    r.width = r.height = 32;
    r.cells = cells.data();
    r.cols = r.rows = 1;
    r.cellWidth = r.cellHeight = 32.0f;
    r.glyphScale = 1.0f;
    r.atlas = atlas.data();
    r.frame = &frame;
    r.frameWidth = r.frameHeight = 1;
    r.emptyMode = r.backdropMode = 1;
    r.glyphWeight = weight;
    r.output = out.data();
    sfx::cpuBackend()->launch("k_grender", &r, sizeof r, 32, 32);
    return out;
  };
  // The columns are sampled without a half-pixel offset, so texel column 16, centred at 16.5,
  // falls evenly between pixels 16 and 17. The rows are sampled with it and hit texel row 16
  // exactly, which is why the thin strokes differ in width.
  const std::vector<sfx::F4> thin = render(0.0f), bold = render(1.0f);
  const auto at = [](const std::vector<sfx::F4>& o, int x, int y) { return o[static_cast<size_t>(y) * 32 + x].x; };
  // The vertical stroke is drawn over columns 16 and 17 (half each), the horizontal one on row 16.
  EXPECT_EQ(at(thin, 15, 4), 0.0f);
  EXPECT_EQ(at(thin, 18, 4), 0.0f);
  EXPECT_EQ(at(thin, 4, 15), 0.0f);
  EXPECT_EQ(at(thin, 4, 17), 0.0f);
  // Pixel 15 looks 1.2 texels to the right, at 16.2, which is 0.3 from the column's centre at
  // 16.5: coverage 0.7. Pixel 18 looks to the left, at 16.8, also 0.3 away, and gets the same.
  EXPECT_GT(at(bold, 15, 4), 0.5f) << "left of the vertical stroke";
  EXPECT_NEAR(at(bold, 18, 4), at(bold, 15, 4), 1e-5f) << "right of it, alike";
  // Row 15 is sampled at 15.5 and looks down to 16.7, 0.2 from the row's centre: coverage 0.8. Row
  // 17 looks up from 17.5 to 16.3 and gets the same.
  EXPECT_GT(at(bold, 4, 15), 0.5f) << "above the horizontal stroke";
  EXPECT_NEAR(at(bold, 4, 17), at(bold, 4, 15), 1e-5f) << "below it, alike";
}

TEST(TypeKernels, ToneBlocksMarkOnlyTheLeftColumnOfEachCell) {
  // Integer cells of 4 by 4 without a row jump: the border test fires on each cell's leftmost
  // pixel column and on no row.
  Cells cells(2, 1);
  for (int i = 0; i < 2; ++i) {
    cells.at(i, 0).glyph = -1;
    cells.at(i, 0).tone = 1.0f;
    // No type goes here, so the pixels show the empty-area fill chosen by emptyMode.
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
  // Tone blocks: a tone of 1 is the top step and fills with the ink, 0.8. The cell's left column
  // goes half way back to the black backdrop, giving 0.4.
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
  // Pixel (0, 0) lies at -1 on both axes, so the squared distance is 2 and the factor 1 - 0.6 x 2
  // = -0.2. The kernel does not clamp the result, hence a negative value.
  EXPECT_NEAR(img[0].x, 0.5f * -0.2f, 1e-6);
  EXPECT_FLOAT_EQ(img[0].w, 0.75f) << "alpha untouched";

  // The kernel changes the image in place, so it has to be refilled before the next launch.
  std::fill(img.begin(), img.end(), sfx::f4(0.5f, 0.5f, 0.5f, 1.0f));
  b.vignette = 0.0f;
  b.glow = glow.data();
  b.glowStrength = 1.5f;
  sfx::cpuBackend()->launch("k_gfx", &b, sizeof b, 4, 4);
  // 0.1 x 1.5 = 0.15 is added to red and 0.2 x 1.5 = 0.3 to green. Without a glow buffer, as in
  // the first launch, this step is skipped.
  EXPECT_NEAR(img[7].x, 0.5f + 0.15f, 1e-6);
  EXPECT_NEAR(img[7].y, 0.5f + 0.3f, 1e-6);

  // Scanlines of period 2 darken every row alike, by a quarter at full strength.
  std::fill(img.begin(), img.end(), sfx::f4(1.0f, 1.0f, 1.0f, 1.0f));
  b.glow = nullptr;
  b.scanlines = 1.0f;
  sfx::cpuBackend()->launch("k_gfx", &b, sizeof b, 4, 4);
  // At period 2 the cosine is taken at odd multiples of a quarter turn, where it is 0. Each row
  // therefore gets 1 - 0.5 x 0.5 = 0.75.
  for (const sfx::F4& p : img) EXPECT_NEAR(p.x, 0.75f, 1e-6);
}


// ---------------------------------------------------------------------------------------------
// Drawing: the area fills, the under-colour, the glyph's ink and the row jumps, worked by hand
// on one 8 by 8 cell.

struct Draw {
  // The block r points into this struct's own vectors and records, so a copied Draw would still
  // read and write the first one's memory. Tests construct it in place and change r or cell()
  // before run().
  std::vector<uint32_t> frame;
  Cells cells{1, 1};
  // The order matters: the constructor sizes glow from out, so out has to be declared first. The
  // block's glow pointer stays null until a test sets it.
  std::vector<sfx::F4> out, glow;
  sfx::GrenderBlock r{};
  Draw(int w, int h, const std::function<sfx::F4(int, int)>& picture) : out(static_cast<size_t>(w) * h), glow(out.size()) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) frame.push_back(sfx::packPixel(picture(x, y)));
    sfx::TypeCell& q = cells.at(0, 0);
    // No glyph: unless a test sets one, what is drawn is the fill under the type.
    q.glyph = -1;
    q.tone = 0.5f;
    r.width = w;
    r.height = h;
    r.cells = cells.data();
    r.cols = r.rows = 1;
    r.cellWidth = static_cast<float>(w);
    r.cellHeight = static_cast<float>(h);
    r.glyphScale = 1.0f;
    r.atlas = sfx::atlasData();
    // Taken after the loop has filled the vector, as push_back may move the storage.
    r.frame = frame.data();
    r.frameWidth = w;
    r.frameHeight = h;
    r.emptyMode = r.backdropMode = 1;
    r.backdropColour = sfx::f4(0.1f, 0.2f, 0.3f, 1.0f);
    r.fillInk = sfx::f4(0.9f, 0.7f, 0.5f, 1.0f);
    r.emptySaturation = 1.0f;
    r.emptyBrightness = 1.0f;
    r.dotSize = 0.25f;
    r.dotSpacing = 1;
    r.output = out.data();
  }
  sfx::TypeCell& cell() { return cells.at(0, 0); }
  // The launch takes its size from the block, so a test that changes r.width or r.height must also
  // keep out and frame large enough.
  void run() { sfx::cpuBackend()->launch("k_grender", &r, sizeof r, r.width, r.height); }
  sfx::F4 at(int x, int y) const { return out[static_cast<size_t>(y) * r.width + x]; }
};

// Expected mix of two colours; t is not clamped and alpha is set to 1, since the render's output
// is opaque.
sfx::F4 mixF4(sfx::F4 a, sfx::F4 b, float t) {
  return sfx::f4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, 1.0f);
}

void expectRgb(sfx::F4 got, sfx::F4 want, float tol, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
  EXPECT_EQ(got.w, 1.0f) << what;
}

TEST(TypeKernels, EachAreaModeGivesItsFillAsEmptyAreaAndAsBackdrop) {
  // A flat orange picture of luma 0.4 under one 8 by 8 cell of tone 0.5 without a glyph.
  const sfx::F4 orange = sfx::f4(0.7f, 0.3f, 0.2f, 1.0f);
  // Used for its packed frame word and the default colours and is not run. Unpacking the word
  // gives the colour the kernel will see after 10-bit rounding.
  Draw probe(8, 8, [&](int, int) { return orange; });
  const sfx::F4 src = sfx::unpackPixel(probe.frame[0]);
  const float Y = 0.2126f * src.x + 0.7152f * src.y + 0.0722f * src.z;
  const sfx::F4 bg = probe.r.backdropColour, ink = probe.r.fillInk;
  // Saturation scales the distance from the luma, then brightness multiplies the result. A
  // saturation of 0.5 and brightness of 1.25 turn red 0.7 at luma 0.378 into (0.378 + 0.161) x
  // 1.25 = 0.674.
  const auto image = [&](float sat, float bright) {
    return sfx::f4((Y + (src.x - Y) * sat) * bright, (Y + (src.y - Y) * sat) * bright, (Y + (src.z - Y) * sat) * bright,
                   1.0f);
  };
  // Holds each value from 0 to 15 once, so an even picture of luma Y inks about Y of the sixteen
  // blocks.
  const int bayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  // The fill of area mode `mode` at pixel (x, y).
  const auto fill = [&](int mode, int x, int y, float sat, float bright) -> sfx::F4 {
    switch (mode) {
      case 0: return image(sat, bright);
      case 2: {  // blocks of 2 pixels against the 4 by 4 Bayer matrix
        const int bx = x / 2, by = y / 2;
        return Y > (bayer[(by & 3) * 4 + (bx & 3)] + 0.5f) / 16.0f ? ink : bg;
      }
      case 3: {  // tone 0.5 is the second of four steps; the left column is halved back
        const sfx::F4 c = mixF4(bg, ink, 1.0f / 3.0f);
        return x == 0 ? mixF4(c, bg, 0.5f) : c;
      }
      case 4: {  // a dot of diameter 2 at the cell centre
        const float dx = static_cast<float>(x) - 4.0f, dy = static_cast<float>(y) + 0.5f - 4.0f;
        // The radius is 0.25 x 8 / 2 = 1 pixel, the edge softens over one pixel and the opacity
        // stops at 0.55. Pixel (4, 3) is 0.5 from the centre and gets the full 0.55; pixel (3, 3)
        // is 1.118 away and gets 0.382 x 0.55 = 0.21. As with glyphs, columns carry no half-pixel
        // offset.
        const float a = std::clamp(0.25f * 8.0f * 0.5f - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f) * 0.55f;
        return mixF4(bg, ink, a);
      }
      // The dimmed picture has fixed values of its own and ignores the saturation and brightness
      // passed in.
      case 5: return image(0.6f, 0.3f);
      default: return bg;
    }
  };
  int inked = 0;
  for (int mode = 0; mode <= 4; ++mode) {
    Draw d(8, 8, [&](int, int) { return orange; });
    d.r.emptyMode = mode;
    d.r.backdropMode = 1;
    d.r.emptySaturation = 0.5f;
    d.r.emptyBrightness = 1.25f;
    // Placement 0 shows the empty-area fill alone, and placement 1 in the next loop the backdrop
    // alone.
    d.cell().placement = 0.0f;
    d.run();
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        expectRgb(d.at(x, y), fill(mode, x, y, 0.5f, 1.25f), 1e-5f,
                  "empty mode " + std::to_string(mode) + " at " + std::to_string(x) + "," + std::to_string(y));
        // The ink's red is 0.9 and the backdrop's 0.1, so 0.5 separates them. Eight pixels in
        // blocks of two span the matrix exactly once; 0.378 x 16 - 0.5 = 5.5 lets the entries 0 to
        // 5 through, six blocks of four pixels.
        if (mode == 2 && d.at(x, y).x > 0.5f) ++inked;
      }
  }
  EXPECT_EQ(inked, 6 * 4) << "a luma of 0.4 inks the six Bayer blocks below 5.9";
  // The backdrop choices, the choice index mapped by the render: 0 the picture, 5 the dimmed one.
  for (int mode = 0; mode <= 5; ++mode) {
    Draw d(8, 8, [&](int, int) { return orange; });
    d.r.emptyMode = 1;
    d.r.backdropMode = mode;
    d.r.emptySaturation = 0.5f;  // an empty-area setting the backdrop does not take
    d.cell().placement = 1.0f;
    d.run();
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        expectRgb(d.at(x, y), fill(mode, x, y, 1.0f, 1.0f), 1e-5f,
                  "backdrop mode " + std::to_string(mode) + " at " + std::to_string(x) + "," + std::to_string(y));
  }
  // Part-way placement mixes the two.
  Draw d(8, 8, [&](int, int) { return orange; });
  d.r.emptyMode = 0;
  d.r.backdropMode = 1;
  d.cell().placement = 0.25f;
  d.run();
  expectRgb(d.at(5, 5), mixF4(src, bg, 0.25f), 1e-5f, "a quarter of the way to the backdrop");
}

TEST(TypeKernels, InkMixesTheTypeColourOverTheUnderColour) {
  // The full block glyph of "Blocks" covers the cell; its colour goes on by ink times placement.
  const int block = sfx::slotCells()[static_cast<size_t>(sfx::kAlphabets[4].firstSlot + 4)];
  const sfx::F4 src = sfx::f4(0.2f, 0.6f, 0.4f, 1.0f);
  struct Case {
    int colourMode;
    float ink, placement, rainHead;
  } cases[] = {{0, 1.0f, 1.0f, 0.0f}, {0, 0.5f, 1.0f, 0.0f}, {0, 1.0f, 0.5f, 0.0f},
               {3, 1.0f, 1.0f, 0.0f}, {1, 0.8f, 1.0f, 0.0f}, {0, 1.0f, 1.0f, 1.0f}};
  for (const Case& c : cases) {
    Draw d(8, 8, [&](int, int) { return src; });
    const sfx::F4 s = sfx::unpackPixel(d.frame[0]);
    d.cell().glyph = block;
    d.cell().colour = sfx::f4(1.0f, 0.0f, 0.5f, 1.0f);
    d.cell().ink = c.ink;
    d.cell().placement = c.placement;
    d.cell().rainHead = c.rainHead;
    d.r.colourMode = c.colourMode;
    d.r.emptyMode = 0;  // the picture where no type goes
    // Giving the kernel a glow buffer makes it write the type's light there as well, apart from
    // the picture.
    d.r.glow = d.glow.data();
    d.run();
    // In colour mode 3 the glyph takes the colour of the picture at that pixel; the other modes
    // tested here take the one stored in the cell.
    sfx::F4 T = c.colourMode == 3 ? s : d.cell().colour;
    if (c.rainHead > 0.0f) T = mixF4(T, sfx::f4(1, 1, 1, 1), 0.7f);
    const sfx::F4 U = mixF4(s, d.r.backdropColour, c.placement);
    // Placement acts twice: it moves the under-colour from the picture to the backdrop and it also
    // scales the ink. With placement 0.5 and ink 1, red goes from 0.2 to 0.15 underneath and then
    // half way to 1, giving 0.575.
    const float a = c.ink * c.placement;
    const std::string what = "mode " + std::to_string(c.colourMode) + " ink " + std::to_string(c.ink) + " placement " +
                             std::to_string(c.placement) + " head " + std::to_string(c.rainHead);
    expectRgb(d.at(4, 4), mixF4(U, T, a), 1e-5f, what);
    // The glow holds the type's colour multiplied by its opacity, so places without ink add no
    // light to the blur.
    const sfx::F4 g = d.glow[4 * 8 + 4];
    EXPECT_NEAR(g.x, T.x * a, 1e-5f) << what;
    EXPECT_NEAR(g.z, T.z * a, 1e-5f) << what;
  }
}

TEST(TypeKernels, RowJumpsShiftWholeBandsByTheirHash) {
  // A horizontal ramp in cells of 4: at rate 4 every band jumps (0.25 x 4 is above every hash),
  // by (hash - 0.5) x 2 x shift, and every row of a band alike.
  const int W = 32, H = 8;
  Draw d(W, H, [](int x, int) { return sfx::f4(x / 32.0f, 0.0f, 0.0f, 1.0f); });
  d.r.emptyMode = 0;
  d.r.cellWidth = d.r.cellHeight = 4.0f;
  d.r.cols = 1;
  d.r.rows = 1;
  d.r.rowJumpRate = 4.0f;
  // In pixels, to either side. Column 12 therefore reads between 6 and 18, well inside the ramp,
  // and the picture's edges do not enter.
  d.r.rowJumpShift = 6.0f;
  d.r.rowJumpHeight = 4;
  d.r.time = 7.6f;
  d.run();
  for (int y = 0; y < H; ++y) {
    // Rows 0 to 3 are band 0 and rows 4 to 7 band 1.
    const uint32_t band = static_cast<uint32_t>(y / 4);
    // The 7 is the whole part of the time 7.6, so a band keeps its shift within one frame. Salt 42
    // draws the size of the jump; salt 41, used further down, decides whether the band jumps at
    // all.
    const float xs = 12.0f + (sfx::hash3(band, 7u, 42u) - 0.5f) * 2.0f * 6.0f;
    const sfx::F4 want = sfx::bilinearPacked(d.frame.data(), W, H, xs - 0.5f, static_cast<float>(y) - 0.5f);
    EXPECT_NEAR(d.at(12, y).x, want.x, 1e-5f) << y;
  }
  EXPECT_NE(d.at(12, 0).x, d.at(12, 4).x) << "the two bands jump apart";
  // A rate of 0 keeps every row in place; a low rate jumps only the bands whose hash is below it.
  d.r.rowJumpRate = 0.0f;
  d.run();
  for (int y = 0; y < H; ++y)
    EXPECT_NEAR(d.at(12, y).x, sfx::bilinearPacked(d.frame.data(), W, H, 11.5f, y - 0.5f).x, 1e-6f);
  // Just under four times the smaller of the two hashes: a quarter of the rate then lies below
  // both, so neither band passes the test hash < rate / 4.
  d.r.rowJumpRate = 4.0f * std::min(sfx::hash3(0u, 7u, 41u), sfx::hash3(1u, 7u, 41u)) - 1e-4f;
  d.run();
  for (int y = 0; y < H; ++y)
    EXPECT_NEAR(d.at(12, y).x, sfx::bilinearPacked(d.frame.data(), W, H, 11.5f, y - 0.5f).x, 1e-6f)
        << "no band's hash is below a quarter of this rate";
}

TEST(TypeKernels, ScreenFinishesWorkedByHand) {
  // One frame's flicker, scanlines of period 4 row by row, the vignette at an inner pixel, and
  // grain by its hash.
  const int W = 4, H = 4;
  std::vector<sfx::F4> img;
  sfx::GfxBlock b{};
  b.width = W;
  b.height = H;
  b.scanlinePeriod = 4.0f;
  b.time = 5.7f;
  const auto run = [&]() {
    // Every launch starts from the same picture because the kernel works in place. The pointer is
    // set after the assignment, as that may allocate the storage.
    img.assign(static_cast<size_t>(W * H), sfx::f4(0.5f, 0.25f, 1.0f, 1.0f));
    b.image = img.data();
    sfx::cpuBackend()->launch("k_gfx", &b, sizeof b, W, H);
  };
  b.flicker = 0.8f;
  run();
  // The 5 is the whole part of the time 5.7. Flicker darkens and does not brighten: the factor
  // runs from 1 down to 1 - 0.35 x 0.8 = 0.72, the same for the whole picture.
  const float F = 1.0f - sfx::hash2(5u, 3u) * 0.35f * 0.8f;
  for (const sfx::F4& p : img) {
    EXPECT_NEAR(p.x, 0.5f * F, 1e-6f);
    EXPECT_NEAR(p.z, F, 1e-6f);
  }
  b.flicker = 0.0f;
  b.scanlines = 0.5f;
  run();
  for (int y = 0; y < H; ++y) {
    // Rows 0 and 3 have a cosine of 0.707 and come out at 0.787; rows 1 and 2 have -0.707 and come
    // out at 0.963. The half added to y samples each row at its middle.
    const float s = 1.0f - 0.25f * (std::cos(6.2831853f * (y + 0.5f) / 4.0f) * 0.5f + 0.5f);
    EXPECT_NEAR(img[static_cast<size_t>(y * W + 1)].x, 0.5f * s, 1e-6f) << y;
  }
  b.scanlines = 0.0f;
  // At pixel (3, 1) the squared distance is 0.25 + 0.25 = 0.5, so a strength of 0.5 takes off 0.5
  // x 0.6 x 0.5 = 0.15 and blue falls from 1 to 0.85.
  b.vignette = 0.5f;
  run();
  // Pixel (3, 1): x / W x 2 - 1 = 0.5, y / H x 2 - 1 = -0.5.
  EXPECT_NEAR(img[static_cast<size_t>(1 * W + 3)].z, 1.0f - 0.5f * 0.6f * 0.5f, 1e-6f);
  EXPECT_NEAR(img[static_cast<size_t>(2 * W + 2)].z, 1.0f, 1e-6f) << "the centre keeps its brightness";
  b.vignette = 0.0f;
  b.grain = 0.5f;
  run();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The hash is centred on 0 by the 0.5, so grain moves a pixel up or down by at most 0.05 at
      // this strength and leaves the mean alone. The frame number 5 is its third input, which
      // changes the pattern from frame to frame.
      const float g = (sfx::hash3(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 5u) - 0.5f) * 0.1f;
      EXPECT_NEAR(img[static_cast<size_t>(y * W + x)].x, 0.5f + g, 1e-6f);
      EXPECT_NEAR(img[static_cast<size_t>(y * W + x)].y, 0.25f + g, 1e-6f) << "the same grain on every channel";
    }
}

// ---------------------------------------------------------------------------------------------
// Glyph choice on a small grid of records

struct Map {
  // The block b keeps pointers into c and map, so, like Draw, a Map has to stay where it was
  // constructed. The records start with type everywhere, tone 0.6 and no threshold, so an
  // unchanged run gives each cell slot floor(9 x 0.6 + 0.5) = 5.
  Cells c;
  std::vector<int32_t> map;
  sfx::GmapBlock b{};
  Map(int cols, int rows) : c(cols, rows), map(sfx::slotCells().begin(), sfx::slotCells().end()) {
    b.width = cols;
    b.height = rows;
    b.cells = c.data();
    b.cellMap = map.data();
    b.firstSlot = sfx::kAlphabets[0].firstSlot;
    b.slotCount = sfx::kAlphabets[0].slotCount;
    b.placeMode = 2;
    b.speed = 1.0f;
    b.unlockFrames = 36.0f;
    b.typeColour = sfx::f4(0.2f, 0.4f, 0.6f, 1.0f);
    // Type, highlight, outline and cell colours all differ, so a result tells which one was used.
    b.highlightColour = sfx::f4(1.0f, 0.8f, 0.0f, 1.0f);
    b.edgeColour = sfx::f4(0.0f, 1.0f, 0.0f, 1.0f);
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i < cols; ++i) {
        c.at(i, j).tone = 0.6f;
        c.at(i, j).colour = sfx::f4(0.9f, 0.1f, 0.3f, 1.0f);
        c.at(i, j).grownMask = 1.0f;
      }
  }
  void run() { sfx::cpuBackend()->launch("k_gmap", &b, sizeof b, b.width, b.height); }
  // The atlas cell of the alphabet's slot k, the number k_gmap is expected to store as the glyph.
  int slot(int k) const { return map[static_cast<size_t>(b.firstSlot + k)]; }
  int n() const { return b.slotCount; }
  // The slot for a hash from 0 to 1: with ten slots 0.37 gives 3. The remainder catches a product
  // that float rounding has lifted to n itself.
  int pick(float h) const { return slot(static_cast<int>(static_cast<float>(n()) * h) % n()); }
};

TEST(TypeKernels, ColourModesAndShadowDimming) {
  struct Case {
    int mode;
    float tone;
    sfx::F4 want;
  } cases[] = {
      {0, 0.6f, sfx::f4(0.2f, 0.4f, 0.6f, 1)},
      // Two-tone: level 0.25 moves 0.25^1.5 = 0.125 of the way to the highlight.
      {2, 0.25f, sfx::f4(0.2f + 0.8f * 0.125f, 0.4f + 0.4f * 0.125f, 0.6f - 0.6f * 0.125f, 1)},
      {2, 1.0f, sfx::f4(1.0f, 0.8f, 0.0f, 1)},
      {1, 0.6f, sfx::f4(0.9f, 0.1f, 0.3f, 1)},
      {3, 0.6f, sfx::f4(0.9f, 0.1f, 0.3f, 1)},
  };
  for (const Case& k : cases) {
    Map m(1, 1);
    m.c.at(0, 0).tone = k.tone;
    m.b.colourMode = k.mode;
    m.run();
    expectRgb(m.c.at(0, 0).colour, k.want, 1e-5f, "colour mode " + std::to_string(k.mode));
    // k_gmap overwrites the chroma that k_gcell measured with the cell's level. A stage that needs
    // the chroma, such as the subject mask, therefore has to run before it.
    EXPECT_FLOAT_EQ(m.c.at(0, 0).chroma, k.tone) << "the level";
  }
  // Random fill with text fading: ink = min(1, 0.15 + level); blank cells stay blank.
  struct Fade {
    // The level is (tone - blankBelow) / (1 - blankBelow). Tone 0.6 over 0.2 gives 0.5 and ink
    // 0.65; tone 0.2 sits on the threshold, so level 0 still has ink 0.15; tone 0.4 under 0.5 is
    // blank; and 0.15 + 0.9 is held to 1.
    float blankBelow, tone, ink;
  } fades[] = {{0.0f, 0.5f, 0.65f}, {0.0f, 0.9f, 1.0f}, {0.2f, 0.2f, 0.15f}, {0.5f, 0.4f, 0.0f}, {0.2f, 0.6f, 0.65f}};
  for (const Fade& f : fades) {
    Map m(1, 1);
    m.b.fillRule = 2;
    m.b.textFade = 1;
    m.b.blankBelow = f.blankBelow;
    m.c.at(0, 0).tone = f.tone;
    m.run();
    EXPECT_NEAR(m.c.at(0, 0).ink, f.ink, 1e-6f) << f.blankBelow << " " << f.tone;
    m.b.textFade = 0;
    m.run();
    EXPECT_EQ(m.c.at(0, 0).ink, f.tone < f.blankBelow ? 0.0f : 1.0f) << "no fading";
  }
}

TEST(TypeKernels, PlacementIsTheSmoothedMaskOrItsComplement) {
  // Five cells in a row with the mask on the middle one; smoothing over 3 by 3 (rows clamp).
  struct Case {
    // With radius 1, cells 1 to 3 see the masked cell once among three columns. With radius 2,
    // cell 0 reads columns 0, 0, 0, 1, 2, as indices past the edge are clamped, and so has 1/5
    // like the rest. The single row repeats for the rows above and below without changing the
    // mean. Mode 1 is 1 minus mode 0, and mode 2 ignores the mask.
    int placeMode, radius;
    float want[5];
  } cases[] = {
      {0, 0, {0, 0, 1, 0, 0}},
      {1, 0, {1, 1, 0, 1, 1}},
      {0, 1, {0, 1.0f / 3, 1.0f / 3, 1.0f / 3, 0}},
      {1, 1, {1, 2.0f / 3, 2.0f / 3, 2.0f / 3, 1}},
      {0, 2, {1.0f / 5, 1.0f / 5, 1.0f / 5, 1.0f / 5, 1.0f / 5}},
      {2, 1, {1, 1, 1, 1, 1}},
  };
  for (const Case& k : cases) {
    Map m(5, 1);
    for (int i = 0; i < 5; ++i) m.c.at(i, 0).grownMask = i == 2 ? 1.0f : 0.0f;
    m.b.placeMode = k.placeMode;
    m.b.smoothRadius = k.radius;
    m.run();
    for (int i = 0; i < 5; ++i)
      EXPECT_NEAR(m.c.at(i, 0).placement, k.want[i], 1e-6f) << "place " << k.placeMode << " radius " << k.radius << " cell " << i;
  }
  // Outlines only where type goes (placement above 0.5), with their own colour when asked.
  Map m(3, 1);
  for (int i = 0; i < 3; ++i) {
    // A purely horizontal gradient selects edgeGlyphs[0], the outline glyph for a step across the
    // columns.
    m.c.at(i, 0).gradX = 0.5f;
    m.c.at(i, 0).grownMask = i == 0 ? 0.0f : 1.0f;
  }
  m.b.placeMode = 0;
  m.b.edges = 1;
  m.b.edgeSensitivity = 0.1f;
  m.b.edgeCoverage = 1.0f;
  m.b.ownEdgeColour = 1;
  // k_gmap stores this number and does not draw it, so it need not be a real atlas cell; it has to
  // differ from the glyphs in the map.
  m.b.edgeGlyphs[0] = 900;
  m.run();
  EXPECT_NE(m.c.at(0, 0).glyph, 900) << "outside the subject";
  EXPECT_EQ(m.c.at(1, 0).glyph, 900);
  expectRgb(m.c.at(1, 0).colour, sfx::f4(0, 1, 0, 1), 0.0f, "the outline colour");
  m.b.ownEdgeColour = 0;
  m.run();
  expectRgb(m.c.at(1, 0).colour, sfx::f4(0.2f, 0.4f, 0.6f, 1), 0.0f, "the type colour");
  // The gradient of 0.5 is now too weak, so the cell goes back to the glyph of its tone.
  m.b.edgeSensitivity = 0.6f;
  m.run();
  EXPECT_NE(m.c.at(1, 0).glyph, 900) << "a gradient below the sensitivity";
}

TEST(TypeKernels, RandomShimmerAndUnlockPickByTheirHashes) {
  const int cols = 12, rows = 6;
  // Random: each cell's slot from hash3(i, j, seed).
  {
    Map m(cols, rows);
    m.b.fillRule = 2;
    m.b.seed = 17;
    m.run();
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i < cols; ++i)
        EXPECT_EQ(m.c.at(i, j).glyph, m.pick(sfx::hash3(static_cast<uint32_t>(i), static_cast<uint32_t>(j), 17u))) << i << "," << j;
  }
  // Shimmer at speed 2, time 9.3: about one cell in eight flickers to hash3(i, j, 9 + 77).
  {
    Map m(cols, rows);
    m.b.motion = 4;
    m.b.seed = 4;
    m.b.speed = 2.0f;
    m.b.time = 9.3f;
    // What a cell shows while it does not flicker: the slot of its level, 5 of 0 to 9.
    const int still = m.slot(static_cast<int>(std::floor((m.n() - 1) * 0.6f + 0.5f)));
    m.run();
    int flickered = 0;
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i < cols; ++i) {
        // The 18 is the whole part of 9.3 x 2, the time by the speed, plus the seed 4. Speed thus
        // sets how often the set of flickering cells changes, while the glyph they show depends on
        // the frame number 9.
        const bool on = sfx::hash3(static_cast<uint32_t>(i), static_cast<uint32_t>(j), 18u + 4u) < 0.12f;
        const int want = on ? m.pick(sfx::hash3(static_cast<uint32_t>(i), static_cast<uint32_t>(j), 9u + 77u)) : still;
        EXPECT_EQ(m.c.at(i, j).glyph, want) << i << "," << j;
        flickered += on ? 1 : 0;
      }
    EXPECT_GT(flickered, 0);
    // Of 72 cells about 0.12 x 72 = 9 should flicker; a third, 24, leaves room for an uneven hash
    // but fails if the test for flickering is reversed.
    EXPECT_LT(flickered, cols * rows / 3);
  }
  // Unlock over a cycle of 20 frames: a cell scrambles until its own moment in its row's cycle;
  // a blank cell shows the scramble at half ink.
  {
    Map m(cols, rows);
    m.b.motion = 3;
    m.b.seed = 3;
    m.b.unlockFrames = 20.0f;
    m.b.blankBelow = 0.7f;  // every cell is blank
    int scrambled = 0, settled = 0;
    for (float u : {0.0f, 13.5f, 31.0f, 47.2f}) {
      m.b.time = u;
      m.run();
      for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
          // The row's clock: it starts up to 10 frames ahead, half a cycle, and wraps after 40,
          // twice the cycle.
          const float P = std::fmod(sfx::hash2(static_cast<uint32_t>(j), 77u) * 20.0f * 0.5f + u, 40.0f);
          // The cell's own moment within the first 20 frames. Once its row's clock passes it, the
          // cell rests until the wrap, so the second half of the 40 frames is quiet.
          const float Q = sfx::hash2(static_cast<uint32_t>(i), static_cast<uint32_t>(j + 3)) * 20.0f;
          const sfx::TypeCell& q = m.c.at(i, j);
          if (P < Q) {
            EXPECT_EQ(q.glyph,
                      m.pick(sfx::hash3(static_cast<uint32_t>(i), static_cast<uint32_t>(j),
                                        static_cast<uint32_t>(std::floor(u)) + 3u)))
                << i << "," << j << " at " << u;
            // The scramble ignores blankness: these cells would have ink 0 once settled, yet show
            // at half ink until then.
            EXPECT_EQ(q.ink, 0.5f);
            ++scrambled;
          } else {
            EXPECT_EQ(q.glyph, m.slot(0)) << i << "," << j << " at " << u;
            EXPECT_EQ(q.ink, 0.0f);
            ++settled;
          }
        }
    }
    // The four times must cover both states. At 31 the row clocks run from 31 to 41, so nearly all
    // rows rest, while at 0 they lie below 10 and many cells still scramble.
    EXPECT_GT(scrambled, 10);
    EXPECT_GT(settled, 10);
  }
}

TEST(TypeKernels, RainTrailFallsDownTheColumnOverTime) {
  // One column of 30 cells at level 0.5: the ink is the larger of the picture's share and the trail
  // of the drop, whose head moves down the column as time goes on.
  const int rows = 30;
  Map m(1, rows);
  m.b.motion = 1;
  m.b.seed = 2;
  m.b.rainTail = 6.0f;
  m.b.rainGlow = 0.5f;
  m.b.rainDensity = 0.9f;
  m.b.pictureInRain = 0.4f;
  for (int j = 0; j < rows; ++j) m.c.at(0, j).tone = 0.5f;  // level 0.5
  // Three draws from the column number and the seed, each with its own salt: ra sets the length of
  // the tail, rb where in its cycle the drop starts and rc how fast it falls.
  const float ra = sfx::hash2(0u, 2u + 912u), rb = sfx::hash2(0u, 2u + 913u), rc = sfx::hash2(0u, 2u + 911u);
  // The tail is 0.6 to 1.4 times the setting of 6, and at least 2 rows. The cycle is the column
  // plus two tails, so a drop and its trail have left the grid before the next head appears at the
  // top.
  const float T = std::max((ra * 0.8f + 0.6f) * 6.0f, 2.0f), U = 2.0f * T + rows;
  float lastHead = -1.0f;
  int moves = 0, trail = 0;
  for (float u = 0.0f; u < 400.0f; u += 4.0f) {
    m.b.time = u;
    m.run();
    // The phase in cycles. Multiplied by U below, the head moves 0.1575 to 0.4725 rows a frame,
    // that is 0.63 to 1.89 rows for each step of 4 in this loop.
    const float ph = rb + (rc * 0.9f + 0.45f) * u * 0.35f / U;
    const float V0 = (ph - std::floor(ph)) * U;
    for (int j = 0; j < rows; ++j) {
      // How far the head is below row j. Negative values are rows the drop has yet to reach, which
      // have no trail; the head itself is at 0 to 1.
      const float V = V0 - static_cast<float>(j);
      // The trail fades to nothing over 1.5 tail lengths. The exponent is 1 at a rain glow of 0.5,
      // so the fade is linear.
      const float W = V < 0.0f ? 0.0f : std::pow(std::clamp(1.0f - V / (1.5f * T), 0.0f, 1.0f), 1.0f);
      // The picture gives (0.425 + 0.15) x 0.4 x 0.75 = 0.1725 to each cell at level 0.5, a floor
      // the trail rises above: at full strength the trail is 0.9 x 0.675 = 0.6075.
      float want = std::max((0.85f * 0.5f + 0.15f) * 0.4f * 0.75f, W * 0.9f * (0.65f * 0.5f + 0.35f));
      if (V >= 0.0f && V < 1.0f) want = std::max(0.95f * 0.9f, want);
      EXPECT_NEAR(m.c.at(0, j).ink, want, 1e-5f) << "row " << j << " at " << u;
      if (W > 0.4f && W < 0.95f) ++trail;
      EXPECT_EQ(m.c.at(0, j).rainHead, (V >= 0.0f && V < 1.0f) ? 1.0f : 0.0f) << "row " << j << " at " << u;
    }
    // The head's row falls back once a cycle, when it wraps to the top, so those steps do not
    // count as moves; the limit below leaves room for them.
    if (lastHead >= 0.0f && V0 > lastHead) ++moves;
    lastHead = V0;
  }
  EXPECT_GE(moves, 70) << "the head falls, row numbers growing";
  EXPECT_GT(trail, 20) << "tail cells seen on the grid";
}

// ---------------------------------------------------------------------------------------------
// The render's blocks: what each parameter puts into which kernel.

// Forwards to the CPU backend and keeps the last block of each kernel.
class BlockRecorder final : public sfx::Backend {
 public:
  bool isGpu() const override { return false; }
  // Memory comes from the CPU backend, the one whose pool a Rig uses, so its buffers stay valid
  // when this recorder takes the backend's place in the context.
  void* alloc(size_t bytes) override { return cpu()->alloc(bytes); }
  void release(void* p, size_t bytes) override { cpu()->release(p, bytes); }
  void upload(void* dst, const void* src, size_t bytes) override { cpu()->upload(dst, src, bytes); }
  void download(void* dst, const void* src, size_t bytes) override { cpu()->download(dst, src, bytes); }
  void launch(const char* kernel, const void* params, size_t paramBytes, int width, int height) override {
    const auto* p = static_cast<const uint8_t*>(params);
    // Copies the bytes during the launch, since the caller's block need not outlive it. Pointers
    // inside the copy can be compared afterwards but their memory may have gone back to the pool.
    blocks[kernel] = std::vector<uint8_t>(p, p + paramBytes);
    names.push_back(kernel);
    // Runs before the kernel, so a callback sees every launch in order, even where a later one
    // replaces the stored block.
    if (onLaunch) onLaunch(kernel, blocks[kernel]);
    cpu()->launch(kernel, params, paramBytes, width, height);
  }
  void sync() override {}
  std::string lastError() const override { return {}; }

  template <class Block>
  Block block(const std::string& name) const {
    // Returns the last block launched under that name, or one of zeros when there was none or its
    // size differs from Block. The missing launch is reported as a failure without ending the
    // test, so the checks after it still run.
    Block b{};
    const auto it = blocks.find(name);
    EXPECT_TRUE(it != blocks.end()) << name << " was not launched";
    if (it != blocks.end() && it->second.size() == sizeof b) std::memcpy(&b, it->second.data(), sizeof b);
    return b;
  }
  std::map<std::string, std::vector<uint8_t>> blocks;
  std::vector<std::string> names;
  std::function<void(const std::string&, const std::vector<uint8_t>&)> onLaunch;

 private:
  static sfx::Backend* cpu() { return sfx::cpuBackend(); }
};

TEST(TypeRender, EveryParameterReachesItsKernelField) {
  // Each parameter away from its default, to a value no other field of its kernel takes.
  sfx::Params p = defaults();
  // Pairs of parameter index and value. Choices are given by their place in the menu, which for
  // motion and backdrop is not the number the kernel gets.
  const double set[][2] = {
      {3, 1.25},  {4, 7},     {9, 0},     {10, 1.5},  {11, -0.4}, {12, 1},     {13, 0.3},  {14, 0.7},  {15, 0.45},
      {16, 30},   {17, 4},    {18, 1.7},  {19, 0.2},  {20, 1.9},  {21, 1},     {22, 2},    {23, 0.65}, {24, 0.12},
      {25, -2},   {26, 3},    {27, 0.6},  {28, 3},    {29, 0.8},  {30, 1.3},   {31, 3},    {32, 4},    {33, 0.55},
      {34, 3},    {35, 2.5},  {36, 50},   {37, 0.35}, {38, 21},   {39, 0.85},  {40, 0.15}, {41, 1},    {42, 0.33},
      {43, 0.44}, {44, 1},    {45, 2},    {46, 0.11}, {47, 0.12}, {48, 0.13},  {49, 0.21}, {50, 0.22}, {51, 0.23},
      {52, 0.31}, {53, 0.32}, {54, 0.33}, {55, 0.41}, {56, 0.42}, {57, 0.43},  {58, 0.51}, {59, 0.52}, {60, 0.53},
      {61, 0.9},  {62, 10},   {63, 0.4},  {64, 3},    {65, 0.25}, {66, 0.3},   {67, 9},    {68, 0.6},  {69, 0.7},
  };
  for (const auto& kv : set) p.values[static_cast<size_t>(kv[0])] = kv[1];
  Rig rig(64, 40, 10.0, 1.0f);
  BlockRecorder rec;
  // Replaced after the Rig is built, so the output and the pool are still the CPU backend's.
  rig.ctx.backend = &rec;
  rig.render(p);
  // The recorder is declared after the rig and destroyed before it, so the context must not keep
  // pointing to it.
  rig.ctx.backend = sfx::cpuBackend();

  const auto gt = rec.block<sfx::GtoneBlock>("k_gtone");
  EXPECT_FLOAT_EQ(gt.autoLevels, 0.7f);
  EXPECT_FLOAT_EQ(gt.localContrast, 0.45f);
  EXPECT_FLOAT_EQ(gt.gamma, 1.7f);
  EXPECT_FLOAT_EQ(gt.brightness, 0.2f);
  EXPECT_FLOAT_EQ(gt.contrast, 1.9f);
  // 22.5 rounds up and not to the even number.
  EXPECT_EQ(gt.localRadius, 23) << "30 x 12 / 16, rounded";
  EXPECT_EQ(gt.invert, 1);
  EXPECT_EQ(gt.posterize, 4);
  EXPECT_EQ(gt.subjectMode, 2);
  EXPECT_FLOAT_EQ(gt.subjectThreshold, 0.65f);
  EXPECT_FLOAT_EQ(gt.subjectSoftness, 0.12f);
  EXPECT_FLOAT_EQ(gt.centreWeight, 0.6f);
  EXPECT_EQ(rec.block<sfx::GgrowBlock>("k_ggrow").growRadius, -2);

  const auto gm = rec.block<sfx::GmapBlock>("k_gmap");
  // Choice 3 of the motion menu; ChoicesMapToTheirKernelNumbers checks the whole table.
  EXPECT_EQ(gm.motion, 4) << "Shimmer";
  EXPECT_EQ(gm.placeMode, 1);
  EXPECT_EQ(gm.edges, 1);
  EXPECT_EQ(gm.colourMode, 2);
  EXPECT_EQ(gm.ownEdgeColour, 1);
  EXPECT_EQ(gm.seed, 7);
  EXPECT_EQ(gm.smoothRadius, 3);
  EXPECT_EQ(gm.textFade, 0);
  EXPECT_FLOAT_EQ(gm.blankBelow, 0.3f);
  EXPECT_FLOAT_EQ(gm.speed, 2.5f);
  EXPECT_FLOAT_EQ(gm.time, 10.0f);
  EXPECT_FLOAT_EQ(gm.edgeSensitivity, 0.33f);
  EXPECT_FLOAT_EQ(gm.edgeCoverage, 0.44f);
  EXPECT_FLOAT_EQ(gm.unlockFrames, 50.0f);
  EXPECT_FLOAT_EQ(gm.rainTail, 21.0f);
  EXPECT_FLOAT_EQ(gm.rainGlow, 0.85f);
  EXPECT_FLOAT_EQ(gm.pictureInRain, 0.15f);
  EXPECT_FLOAT_EQ(gm.rainDensity, 0.35f);
  expectRgb(gm.typeColour, sfx::f4(0.11f, 0.12f, 0.13f, 1), 1e-7f, "type colour");
  expectRgb(gm.highlightColour, sfx::f4(0.21f, 0.22f, 0.23f, 1), 1e-7f, "highlight colour");
  expectRgb(gm.edgeColour, sfx::f4(0.31f, 0.32f, 0.33f, 1), 1e-7f, "outline colour");
  // The order in which the kernel numbers the gradient's directions, starting with a step across
  // the columns.
  const int32_t bold[4] = {'|', '/', '-', '\\'};
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(gm.edgeGlyphs[k], sfx::customCellsBold()[static_cast<size_t>(bold[k] - 32)]) << k;

  const auto gr = rec.block<sfx::GrenderBlock>("k_grender");
  EXPECT_FLOAT_EQ(gr.glyphScale, 1.25f);
  EXPECT_EQ(gr.emptyMode, 3);
  EXPECT_EQ(gr.backdropMode, 4) << "Dot grid";
  EXPECT_EQ(gr.colourMode, 2);
  EXPECT_EQ(gr.showMask, 0);
  expectRgb(gr.backdropColour, sfx::f4(0.41f, 0.42f, 0.43f, 1), 1e-7f, "backdrop");
  expectRgb(gr.fillInk, sfx::f4(0.51f, 0.52f, 0.53f, 1), 1e-7f, "fill ink");
  EXPECT_FLOAT_EQ(gr.rowJumpRate, 0.3f);
  // The setting counts in cell widths and the kernel in pixels; the cells here are 16 wide.
  EXPECT_FLOAT_EQ(gr.rowJumpShift, 9.0f * 16.0f);
  EXPECT_EQ(gr.rowJumpHeight, 26) << "25.6 rounded";
  EXPECT_FLOAT_EQ(gr.emptySaturation, 0.8f);
  EXPECT_FLOAT_EQ(gr.emptyBrightness, 1.3f);
  EXPECT_FLOAT_EQ(gr.pixelGlyphs, 1.5f);
  EXPECT_FLOAT_EQ(gr.glyphWeight, -0.4f);
  EXPECT_FLOAT_EQ(gr.dotSize, 0.55f);
  EXPECT_EQ(gr.dotSpacing, 4);
  // With glow above 0 the render hands k_grender a buffer to collect the type's light.
  EXPECT_NE(gr.glow, nullptr);

  const auto fx = rec.block<sfx::GfxBlock>("k_gfx");
  // The render multiplies by 1.5 before the launch, so k_gfx can add the glow with the strength as
  // given.
  EXPECT_FLOAT_EQ(fx.glowStrength, 0.9f * 1.5f);
  EXPECT_FLOAT_EQ(fx.scanlines, 0.4f);
  EXPECT_FLOAT_EQ(fx.flicker, 0.25f);
  EXPECT_FLOAT_EQ(fx.vignette, 0.7f);
  EXPECT_FLOAT_EQ(fx.grain, 0.6f);
  EXPECT_FLOAT_EQ(fx.scanlinePeriod, 4.5f);
  EXPECT_FLOAT_EQ(fx.time, 10.0f);
}

TEST(TypeRender, ChoicesMapToTheirKernelNumbers) {
  // Motion and backdrop choices are stored in menu order; the kernels number them their own way.
  const int motion[5] = {0, 2, 3, 4, 1};
  // Read as menu position to kernel number: the first choice, a plain backdrop, is 1; the second,
  // the dimmed picture, is 5; the third, the picture itself, is 0.
  const int backdrop[6] = {1, 5, 0, 4, 3, 2};
  struct Case {
    int charSet, mapping;
    int fillRule;
  } fills[] = {{0, 0, 0}, {22, 2, 2}, {0, 3, 3}, {23, 3, 1}, {23, 0, 1}, {5, 1, 1}};
  Rig rig(32, 20);
  BlockRecorder rec;
  rig.ctx.backend = &rec;
  for (int k = 0; k < 6; ++k) {
    sfx::Params p = defaults();
    // There are five motions and six backdrops, so the last pass repeats the last motion.
    p.values[kMotion] = std::min(k, 4);
    p.values[kBackground] = k;
    p.values[kCharSet] = fills[k].charSet;
    p.values[kMapping] = fills[k].mapping;
    p.values[kIntensity] = k % 3;
    p.values[kSpeed] = 2.0;
    p.values[66] = 0.2;
    rig.render(p);
    const auto gm = rec.block<sfx::GmapBlock>("k_gmap");
    const auto gr = rec.block<sfx::GrenderBlock>("k_grender");
    EXPECT_EQ(gm.motion, motion[std::min(k, 4)]) << k;
    EXPECT_EQ(gr.backdropMode, backdrop[k]) << k;
    EXPECT_EQ(gm.fillRule, fills[k].fillRule) << k;
    // The custom set has no slots of its own, so the block carries those of the first alphabet.
    const int alphabet = fills[k].charSet > 22 ? 0 : fills[k].charSet;
    EXPECT_EQ(gm.firstSlot, sfx::kAlphabets[static_cast<size_t>(alphabet)].firstSlot) << k;
    EXPECT_EQ(gm.slotCount, sfx::kAlphabets[static_cast<size_t>(alphabet)].slotCount) << k;
    // Intensity: the speed by the size factor, the row jumps by the jump factor.
    const float size[3] = {0.7416199f, 1.0f, 1.264911f}, jump[3] = {0.55f, 1.0f, 1.6f};
    // The size factor is the square root of the jump factor: 0.7416 squared is 0.55 and 1.2649
    // squared is 1.6. Heavy multiplies the speed by it and divides the cell width by it.
    EXPECT_FLOAT_EQ(gm.speed, 2.0f * size[k % 3]) << k;
    EXPECT_FLOAT_EQ(gr.rowJumpRate, 0.2f * jump[k % 3]) << k;
  }
  rig.ctx.backend = sfx::cpuBackend();
}

TEST(TypeRender, GlowIsBlurredTwiceAlongRowsThenColumns) {
  sfx::Params p = defaults();
  p.values[kGlow] = 0.8;
  p.values[kGlowSize] = 5;
  Rig rig(48, 30, 10.0, 2.0f);
  BlockRecorder rec;
  rig.ctx.backend = &rec;
  std::vector<sfx::BlurBlock> blurs;
  // The recorder keeps one block for each kernel name, so the four blurs have to be collected as
  // they are launched.
  rec.onLaunch = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    if (name != "k_blur") return;
    sfx::BlurBlock b;
    ASSERT_EQ(bytes.size(), sizeof b);
    std::memcpy(&b, bytes.data(), sizeof b);
    blurs.push_back(b);
  };
  rig.render(p);
  rig.ctx.backend = sfx::cpuBackend();
  // Two rounds of one pass along the rows and one along the columns.
  ASSERT_EQ(blurs.size(), 4u);
  const auto gr = rec.block<sfx::GrenderBlock>("k_grender");
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(blurs[k].horizontal, k % 2 == 0 ? 1 : 0) << k;
    EXPECT_EQ(blurs[k].radius, 10) << "5 pixels at scale 2";
    // Even passes read the glow and write a second buffer, odd passes go back. After an even
    // number of passes the result is in the glow buffer again. The two must differ, as a blur that
    // wrote over its own source would read values it had already changed.
    EXPECT_EQ(k % 2 == 0 ? blurs[k].src : blurs[k].dst, gr.glow) << k;
    EXPECT_EQ(k % 2 == 0 ? blurs[k].dst : blurs[k].src, blurs[0].dst) << k;
  }
  EXPECT_NE(blurs[0].dst, gr.glow);
}

// Tone and mask of one record among neutral neighbours.
TEST(TypeKernels, AutomaticSubjectAndCentreWeight) {
  // Mode 3 scores a cell by its edges, its difference from the mean and its colour, weighted by a
  // prior that falls off from the centre; the centre weight then fades the mask outwards.
  const sfx::TypeStats st{0.0f, 1.0f, 0.4f, 0.0f};
  struct Case {
    int cols, i;
    float gradX, luma, chroma, centre, want;
  };
  // The smooth step with its input held to 0..1; below 0 it returns early.
  const auto S = [](float x) {
    if (x < 0.0f) return 0.0f;
    x = std::min(x, 1.0f);
    return x * x * (3.0f - 2.0f * x);
  };
  // 5 columns: cell 2 sits at cx = 0, cell 4 at cx = 0.8. Threshold 0.5, softness 0.1: x = (score - 0.3) / 0.2.
  const auto score = [](float cx, float gx, float luma, float chroma) {
    // 1.25 at the centre, 1.25 - 0.576 = 0.674 at cx = 0.8, and held at 0 so that far corners
    // cannot score negatively.
    const float prior = std::max(1.25f - cx * cx * 0.9f, 0.0f);
    // For the centre cell with chroma 0.3 this is 1.25 x 0.39 = 0.4875, so x = 0.9375 and the mask
    // 0.989. At cx = 0.8 with chroma 0.5 it is 0.438, a mask of 0.77, which the centre weight of
    // 0.5 takes to about 0.49.
    return prior * (std::fabs(gx) * 1.5f + std::fabs(luma - 0.4f) * 0.8f + chroma * 1.3f);
  };
  const Case cases[] = {
      {5, 2, 0.1f, 0.4f, 0.0f, 0.0f, S((score(0.0f, 0.1f, 0.4f, 0.0f) - 0.3f) / 0.2f)},
      {5, 2, 0.0f, 0.6f, 0.05f, 0.0f, S((score(0.0f, 0.0f, 0.6f, 0.05f) - 0.3f) / 0.2f)},
      {5, 4, 0.1f, 0.4f, 0.0f, 0.0f, S((score(0.8f, 0.1f, 0.4f, 0.0f) - 0.3f) / 0.2f)},
      {5, 2, 0.0f, 0.4f, 0.3f, 0.0f, S((score(0.0f, 0.0f, 0.4f, 0.3f) - 0.3f) / 0.2f)},
      // Centre weight 0.5 at cx = 0.8: rr = (0.8 - 0.2) / 0.9.
      {5, 4, 0.0f, 0.4f, 0.5f, 0.5f, S((score(0.8f, 0.0f, 0.4f, 0.5f) - 0.3f) / 0.2f) * (1.0f - 0.5f * S(0.6f / 0.9f))},
      {5, 2, 0.0f, 0.4f, 0.5f, 1.0f, 1.0f},
  };
  for (const Case& k : cases) {
    Cells c(k.cols, 1);
    // The neighbours sit at the mean luma, so they add nothing of their own to the score.
    for (int i = 0; i < k.cols; ++i) c.at(i, 0).luma = 0.4f;
    c.at(k.i, 0).gradX = k.gradX;
    c.at(k.i, 0).luma = k.luma;
    c.at(k.i, 0).chroma = k.chroma;
    sfx::GtoneBlock b = neutralTone(c, &st);
    b.subjectMode = 3;
    b.subjectSoftness = 0.1f;
    b.centreWeight = k.centre;
    sfx::cpuBackend()->launch("k_gtone", &b, sizeof b, k.cols, 1);
    EXPECT_NEAR(c.at(k.i, 0).mask, k.want, 1e-5f) << "cell " << k.i << " grad " << k.gradX << " luma " << k.luma
                                                   << " chroma " << k.chroma << " centre " << k.centre;
  }
  // Rows count like columns: a 1 by 5 grid, cell 0 at cy = -0.8.
  Cells col(1, 5);
  for (int j = 0; j < 5; ++j) col.at(0, j).chroma = 0.3f;
  sfx::GtoneBlock b = neutralTone(col, &st);
  b.subjectMode = 3;
  b.subjectSoftness = 0.1f;
  sfx::cpuBackend()->launch("k_gtone", &b, sizeof b, 1, 5);
  // The lumas are 0 here, so the difference from the mean of 0.4 counts as well: 0.674 x (0.32 +
  // 0.39) = 0.479, which is x = 0.89 on the step.
  EXPECT_NEAR(col.at(0, 0).mask, S((score(0.8f, 0.0f, 0.0f, 0.3f) - 0.3f) / 0.2f), 1e-5f);
}

TEST(TypeKernels, LevelsAndLocalContrastWorkedByHand) {
  // Black point 0.2, white point 0.7: auto levels stretch that span to 0..1, partly by the amount.
  const sfx::TypeStats st{0.2f, 0.7f, 0.5f, 0.0f};
  // Each row changes one step of the chain. Levels: (0.6 - 0.2) / 0.5 = 0.8, and half the amount
  // gives 0.7. Luma 0.1 is under the black point and clamps to 0. Contrast turns about 0.5: 0.1 x
  // 2 + 0.5 = 0.7. Gamma 2 squares 0.6 to 0.36, and inverting comes after it, giving 0.64.
  struct Case {
    float luma, autoLevels, brightness, contrast, gamma;
    bool invert;
    float want;
  } cases[] = {
      {0.45f, 1.0f, 0.0f, 1.0f, 1.0f, false, 0.5f},
      {0.6f, 1.0f, 0.0f, 1.0f, 1.0f, false, 0.8f},
      {0.6f, 0.5f, 0.0f, 1.0f, 1.0f, false, 0.7f},
      {0.1f, 1.0f, 0.0f, 1.0f, 1.0f, false, 0.0f},
      {0.6f, 0.0f, 0.1f, 1.0f, 1.0f, false, 0.7f},
      {0.6f, 0.0f, 0.0f, 2.0f, 1.0f, false, 0.7f},
      {0.6f, 0.0f, 0.0f, 1.0f, 2.0f, false, 0.36f},
      {0.6f, 0.0f, 0.0f, 1.0f, 2.0f, true, 0.64f},
  };
  for (const Case& k : cases) {
    Cells c(1, 1);
    c.at(0, 0).luma = k.luma;
    sfx::GtoneBlock b = neutralTone(c, &st);
    b.autoLevels = k.autoLevels;
    b.brightness = k.brightness;
    b.contrast = k.contrast;
    b.gamma = k.gamma;
    b.invert = k.invert ? 1 : 0;
    sfx::cpuBackend()->launch("k_gtone", &b, sizeof b, 1, 1);
    EXPECT_NEAR(c.at(0, 0).tone, k.want, 1e-5f) << k.luma << " levels " << k.autoLevels << " brightness "
                                                 << k.brightness << " contrast " << k.contrast << " gamma " << k.gamma;
  }
  // Local contrast over radius 2 in a 9 by 9 grid of 0.3 with a centre of 0.6: the 16 neighbours
  // are all 0.3, so h = clamp((0.6 - 0.3) x 0.5 x 2 + 0.6) = 0.9.
  const sfx::TypeStats flat{0.0f, 1.0f, 0.3f, 0.0f};
  Cells c(9, 9);
  for (int j = 0; j < 9; ++j)
    for (int i = 0; i < 9; ++i) c.at(i, j).luma = 0.3f;
  c.at(4, 4).luma = 0.6f;
  sfx::GtoneBlock b = neutralTone(c, &flat);
  b.localContrast = 0.5f;
  // The mean is taken from 16 sample points within this radius and not from every cell of the
  // square.
  b.localRadius = 2;
  sfx::cpuBackend()->launch("k_gtone", &b, sizeof b, 9, 9);
  EXPECT_NEAR(c.at(4, 4).tone, 0.9f, 1e-5f);
  // A neighbour one step right (r = 1 at 0 degrees) sees the centre once among its 16: the mean
  // is 0.3 + 0.3 / 16, so its tone drops below 0.3.
  EXPECT_NEAR(c.at(3, 4).tone, 0.3f + (0.3f - (0.3f + 0.3f / 16.0f)) * 1.0f, 1e-5f);
  // Its samples do not reach the bright centre, so the local mean equals the cell and there is no
  // contrast to add.
  EXPECT_NEAR(c.at(0, 0).tone, 0.3f, 1e-6f) << "far cells are unchanged";
}

TEST(TypeKernels, CellsMeasureTheirFourSamplesAndNeighbours) {
  // Cells of 4 by 4 over a picture whose red is its column and green its row (over 16): each
  // cell's mean is the value at its centre, and the gradients span two cells.
  const int W = 16, H = 8;
  std::vector<uint32_t> frame;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) frame.push_back(sfx::packPixel(sfx::f4(x / 16.0f, y / 16.0f, 0.25f, 1.0f)));
  Cells c(4, 2);
  sfx::GcellBlock b{};
  b.width = 4;
  b.height = 2;
  b.frame = frame.data();
  b.frameWidth = W;
  b.frameHeight = H;
  b.cellWidth = b.cellHeight = 4.0f;
  b.cells = c.data();
  sfx::cpuBackend()->launch("k_gcell", &b, sizeof b, 4, 2);
  const auto value = [&](float x, float y, int ch) {
    const sfx::F4 v = sfx::bilinearPacked(frame.data(), W, H, x, y);
    return ch == 0 ? v.x : ch == 1 ? v.y : v.z;
  };
  const auto mean = [&](int i, int j, int ch) {
    float s = 0.0f;
    // Four samples at a quarter and three quarters of the cell. In cell 0 they read at 0.5 and
    // 2.5, whose mean 1.5 is the middle of pixels 0 to 3.
    for (int a = 0; a < 2; ++a)
      for (int bb = 0; bb < 2; ++bb) s += value((i + 0.25f + 0.5f * a) * 4.0f - 0.5f, (j + 0.25f + 0.5f * bb) * 4.0f - 0.5f, ch);
    return s / 4.0f;
  };
  const auto luma = [&](int i, int j) { return 0.2126f * mean(i, j, 0) + 0.7152f * mean(i, j, 1) + 0.0722f * mean(i, j, 2); };
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 4; ++i) {
      const sfx::TypeCell& q = c.at(i, j);
      EXPECT_NEAR(q.colour.x, mean(i, j, 0), 1e-6f) << i << "," << j;
      EXPECT_NEAR(q.colour.y, mean(i, j, 1), 1e-6f) << i << "," << j;
      EXPECT_NEAR(q.luma, luma(i, j), 1e-6f) << i << "," << j;
      EXPECT_NEAR(q.chroma, std::max({mean(i, j, 0), mean(i, j, 1), mean(i, j, 2)}) -
                                std::min({mean(i, j, 0), mean(i, j, 1), mean(i, j, 2)}), 1e-6f);
      // The difference is not halved although it spans two cells. At the grid's edge the missing
      // neighbour is measured outside the picture through bilinearPacked, the same way as inside,
      // and not replaced by the cell itself.
      EXPECT_NEAR(q.gradX, luma(i + 1, j) - luma(i - 1, j), 1e-6f) << i << "," << j;
      EXPECT_NEAR(q.gradY, luma(i, j + 1) - luma(i, j - 1), 1e-6f) << i << "," << j;
      // k_gcell also clears what later stages fill in, so glyphs, rain heads and ink from an
      // earlier frame cannot remain.
      EXPECT_EQ(q.glyph, -1);
      EXPECT_EQ(q.rainHead, 0.0f);
      EXPECT_EQ(q.ink, 0.0f);
    }
  EXPECT_GT(c.at(1, 0).gradX, 0.0f) << "brighter to the right";
  EXPECT_GT(c.at(1, 0).gradY, 0.0f) << "brighter below";
}

TEST(TypeKernels, ItemsOutsideTheLaunchWriteNothing) {
  // The GPU runs whole 16 by 16 blocks: items past the grid or picture must leave memory alone.
  Cells c(2, 2);
  for (int k = 0; k < 4; ++k) c.data()[k].tone = 0.5f;
  // The raw bytes of the records, so a write to any field is noticed, whichever kernel makes it.
  std::vector<uint8_t> before(c.buf->bytes);
  std::memcpy(before.data(), c.buf->ptr, before.size());
  const uint32_t frame = grey(0.5f);
  const sfx::TypeStats st{0.0f, 1.0f, 0.5f, 0.0f};
  sfx::GcellBlock gc{};
  gc.width = gc.height = 2;
  gc.frame = &frame;
  gc.frameWidth = gc.frameHeight = 1;
  gc.cellWidth = gc.cellHeight = 4.0f;
  gc.cells = c.data();
  sfx::GtoneBlock gt = neutralTone(c, &st);
  sfx::GgrowBlock gg{};
  gg.width = gg.height = 2;
  gg.cells = c.data();
  std::vector<int32_t> map(sfx::slotCells().begin(), sfx::slotCells().end());
  sfx::GmapBlock gm{};
  gm.width = gm.height = 2;
  gm.cells = c.data();
  gm.cellMap = map.data();
  gm.slotCount = 4;
  // One step past each side: right, below, left and above. Row by row, (2, 0) has the same index
  // as cell (0, 1), and (-1, 1) that of (1, 0), so a bounds test on the index alone would let them
  // overwrite real cells.
  const std::pair<int, int> outside[] = {{2, 0}, {0, 2}, {-1, 1}, {1, -1}};
  for (const auto& ij : outside) {
    // The item functions are called directly, because a launch on the CPU is given the grid's size
    // and would not visit these positions.
    sfx::gcellItem(gc, ij.first, ij.second);
    sfx::gtoneItem(gt, ij.first, ij.second);
    sfx::ggrowItem(gg, ij.first, ij.second);
    sfx::gmapItem(gm, ij.first, ij.second);
  }
  EXPECT_EQ(std::memcmp(before.data(), c.buf->ptr, before.size()), 0);
  // A third row beyond the 2 by 2 picture, so that an item at (0, 2) that did write would land in
  // memory this test can check.
  std::vector<sfx::F4> img(2 * 3, sfx::f4(-3, -3, -3, -3));
  sfx::GrenderBlock gr{};
  gr.width = gr.height = 2;
  gr.cells = c.data();
  gr.cols = gr.rows = 2;
  gr.cellWidth = gr.cellHeight = 1.0f;
  gr.glyphScale = 1.0f;
  gr.atlas = sfx::atlasData();
  gr.frame = &frame;
  gr.frameWidth = gr.frameHeight = 1;
  gr.output = img.data();
  sfx::GfxBlock fx{};
  fx.width = fx.height = 2;
  fx.image = img.data();
  // Grain changes each pixel it touches, which makes a stray write of k_gfx visible.
  fx.grain = 1.0f;
  for (const auto& xy : outside) {
    sfx::grenderItem(gr, xy.first, xy.second);
    sfx::gfxItem(fx, xy.first, xy.second);
  }
  for (const sfx::F4& v : img) EXPECT_EQ(v.x, -3.0f);
}

TEST(TypeKernels, OneBitPixelsSampleEachBlockAtItsCentre) {
  // Blocks of 2 pixels over a picture brightening by 1/64 a column and 1/8 a row: each block
  // reads the picture at its own centre, so the Bayer pattern follows the rows' brightness.
  Draw d(8, 8, [](int x, int y) { const float v = (x + 8.0f * y) / 64.0f; return sfx::f4(v, v, v, 1.0f); });
  d.r.emptyMode = 2;
  d.cell().placement = 0.0f;
  d.run();
  const int bayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  int inked = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int bx = x / 2, by = y / 2;
      // Block bx covers columns 2 bx and 2 bx + 1, so its centre in sample coordinates is 2 bx +
      // 0.5. The four pixels of a block share one sample and one matrix entry, and so come out
      // alike.
      const sfx::F4 c = sfx::bilinearPacked(d.frame.data(), 8, 8, bx * 2.0f + 0.5f, by * 2.0f + 0.5f);
      const float Y = 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
      const bool on = Y > (bayer[(by & 3) * 4 + (bx & 3)] + 0.5f) / 16.0f;
      expectRgb(d.at(x, y), on ? d.r.fillInk : d.r.backdropColour, 0.0f, std::to_string(x) + "," + std::to_string(y));
      inked += on ? 1 : 0;
    }
  // Both colours have to appear among the 64 pixels, or an evenly filled picture could agree with
  // a wrong threshold.
  EXPECT_GT(inked, 8);
  EXPECT_LT(inked, 56);
}

TEST(TypeRender, ShortTextListsReadTheDefaultTexts) {
  // A host handing fewer texts than parameters: the missing ones are their defaults.
  Rig rig(40, 24);
  rig.picture = [](int x, int y) { return grey((x * 7 + y * 3) % 17 / 17.0f); };
  sfx::Params full = defaults();
  // The custom set is drawn from the custom text, so a wrong value for a missing text would change
  // the picture.
  full.values[kCharSet] = 23;
  rig.render(full);
  const std::vector<float> want = rig.pixels();
  // The sizes lie around the two text indices: none at all, one short of the custom text at 7,
  // just enough to hold it, and one short of the caption at 70.
  for (size_t n : {size_t{0}, size_t{7}, size_t{8}, size_t{70}}) {
    sfx::Params p = full;
    p.texts.resize(n);
    rig.render(p);
    EXPECT_EQ(rig.pixels(), want) << n << " texts";
  }
}

TEST(TypeRender, IntensityAndPlacementPastTheirListsMeanStandardAndEverywhere) {
  // Only Light (0) and Heavy (2) change the cells; any other intensity is Standard's.
  for (double intensity : {-1.0, 3.0, 7.0}) {
    sfx::Params p = defaults();
    p.values[kIntensity] = intensity;
    const sfx::typeset::Grid g = sfx::typeset::grid(1920, 1080, 1.0f, p);
    // The standard size: 1920 / 16 = 120 columns.
    EXPECT_FLOAT_EQ(g.cellWidth, 16.0f) << intensity;
    EXPECT_EQ(g.cols, 120) << intensity;
  }
  // A placement past "On the subject" and "Around the subject" puts type everywhere.
  Rig rig(48, 32);
  rig.picture = [](int x, int y) { return grey(x < 24 && y < 16 ? 0.9f : 0.1f); };
  sfx::Params p = defaults();
  p.values[kShowMatte] = 1;
  p.values[kSubjectIs] = 1;  // bright areas
  for (double place : {-1.0, 3.0, 9.0}) {
    p.values[kPlace] = place;
    rig.render(p);
    // In the mask view red is the placement, so 1 in each pixel means type everywhere, the dark
    // areas included.
    for (size_t k = 0; k < rig.pixelCount(); ++k) ASSERT_EQ(rig.pixels()[4 * k], 1.0f) << place;
  }
  // The contrast to the loop above: with a valid placement the same picture does leave an area
  // without type.
  p.values[kPlace] = 0;
  rig.render(p);
  EXPECT_LT(rig.at(40, 28).x, 0.5f) << "on the subject: the dark corner has no type";
}
}  // namespace
