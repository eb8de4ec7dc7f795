// VISION tags: the token table, the shuffle, and the glyphs k_ttext draws.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "looks/type/text.h"
#include "looks/vision/vision_tags.h"
#include "tests/looks/vision_fixture.h"

namespace {

using namespace visiontest;

// The score is filled from conf as well, so a test states one confidence for both fields.
sfx::TraceBox box(float x0, float y0, float x1, float y1, int id, float conf) {
  sfx::TraceBox b;
  b.x0 = x0;
  b.y0 = y0;
  b.x1 = x1;
  b.y1 = y1;
  b.id = id;
  b.conf = conf;
  b.score = conf;
  return b;
}

struct TagCase {
  const char* tmpl;
  const char* expected;
};
class VisionTagTokens : public ::testing::TestWithParam<TagCase> {};

TEST_P(VisionTagTokens, ExpandAsTheTableSays) {
  // The corners give a centre of (20.3, 30.5), shown as 20 and 31, and a size of 20.2 by 21, shown
  // as 20x21. Both widths in the call are 1920, so no scaling enters these results.
  const sfx::TraceBox b = box(10.2f, 20, 30.4f, 41, 7, 0.456f);
  EXPECT_EQ(sfx::formatTag(GetParam().tmpl, b, 42, 3, "SUBJECT", 1920, 1920), GetParam().expected);
}
// The rows after {word} pin what is copied through unchanged: unknown names, a mere prefix such as
// {cou}, the wrong case, blanks inside the braces, an unclosed brace and doubled braces. The last
// row shows that one token may be used twice.
INSTANTIATE_TEST_SUITE_P(
    Tokens, VisionTagTokens,
    ::testing::Values(TagCase{"x: {x}  y: {y}", "x: 20  y: 31"}, TagCase{"{w}x{h}", "20x21"},
                      TagCase{"{id}/{n}", "7/07"}, TagCase{"{conf}", "0.46"}, TagCase{"{pct}", "46%"},
                      TagCase{"{frame} {count}", "42 3"}, TagCase{"{word}!", "SUBJECT!"},
                      TagCase{"{bogus} {cou} {X}", "{bogus} {cou} {X}"}, TagCase{"a { b", "a { b"},
                      TagCase{"{x", "{x"}, TagCase{"{}", "{}"}, TagCase{"{{x}}", "{{x}}"},
                      TagCase{"{ x}", "{ x}"}, TagCase{"", ""}, TagCase{"plain", "plain"},
                      TagCase{"{x}{y}{x}", "203120"}));

TEST(VisionTags, NumbersFollowTheirFormats) {
  // {n} keeps only the last two digits of the id, so 123 gives 23, just as 7 gives 07 in the table
  // above.
  EXPECT_EQ(sfx::formatTag("{n}", box(0, 0, 1, 1, 123, 0), 0, 0, "", 1, 1), "23");
  // Full confidence stops at 99% and 0.99, so neither number grows by a digit.
  EXPECT_EQ(sfx::formatTag("{pct} {conf}", box(0, 0, 1, 1, 1, 1.0f), 0, 0, "", 1, 1), "99% 0.99");
  EXPECT_EQ(sfx::formatTag("{pct} {conf}", box(0, 0, 1, 1, 1, 0.0f), 0, 0, "", 1, 1), "0% 0.00");
  // {num}: three digits from the id's hash, the same for the same id.
  const std::string a = sfx::formatTag("{num}", box(0, 0, 1, 1, 5, 0), 0, 0, "", 1, 1);
  EXPECT_EQ(a.size(), 3u);
  // Box, confidence, frame, count and word all differ here; only the id 5 is shared.
  EXPECT_EQ(a, sfx::formatTag("{num}", box(9, 9, 20, 20, 5, 0.3f), 7, 7, "w", 1, 1));
  EXPECT_NE(a, sfx::formatTag("{num}", box(0, 0, 1, 1, 6, 0), 0, 0, "", 1, 1));
  // Coordinates scale by target / reference width; halves round away from zero.
  EXPECT_EQ(sfx::formatTag("{x},{w}", box(10, 0, 20, 0, 1, 0), 0, 0, "", 100, 50), "8,5");
  // The centre is -2.5, which goes to -3; rounding halves upwards would give -2.
  EXPECT_EQ(sfx::formatTag("{x}", box(-3, 0, -2, 0, 1, 0), 0, 0, "", 1, 1), "-3");
  // A marker record: a point, no size.
  EXPECT_EQ(sfx::formatTag("{w}{h}", box(5, 5, 5, 5, 1, 0.2f), 0, 0, "", 1, 1), "00");
}

TEST(VisionTags, TheWordKeepsItsFirstTwentyFourCharactersNotBytes) {
  const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  EXPECT_EQ(sfx::formatTag("{word}", box(0, 0, 1, 1, 1, 0), 0, 0, thirty, 1, 1), thirty.substr(0, 24));
  std::string accents;
  for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";  // e with acute, two bytes each
  const std::string cut = sfx::formatTag("{word}", box(0, 0, 1, 1, 1, 0), 0, 0, accents, 1, 1);
  // 24 characters of two bytes each make 48 bytes. A cut at 24 bytes would keep only 12 of them.
  EXPECT_EQ(cut, accents.substr(0, 48));
  EXPECT_EQ(sfx::textToCells(cut, false).size(), 24u);
}

TEST(VisionTags, NumbersDoNotFollowTheProcessLocale) {
  // A null name only asks for the current locale. The answer is copied at once because a later
  // setlocale call may overwrite the string it points to.
  const char* was = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = was ? was : "C";
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"}) std::setlocale(LC_NUMERIC, name);
  const std::string s = sfx::formatTag("{conf}", box(0, 0, 1, 1, 1, 0.5f), 0, 0, "", 1, 1);
  // The locale belongs to the whole process, so it is put back before the check and later tests
  // run under the one they started with.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(s, "0.50");
}

TEST(VisionTags, TheShuffleReplacesWholeCharactersAndNeverBlanks) {
  // The text has 12 characters in 16 bytes, four of them blanks, so byte positions and character
  // positions differ.
  const std::string text = "ID \xC3\xA9\xC3\xA9 42 \xE2\x82\xAC x";  // two e-acute, a euro sign
  EXPECT_EQ(sfx::shuffleTag(text, 0.0f, 3, 0, 0), text);
  int changedFrames = 0;
  for (int n = 0; n < 40; ++n) {
    const std::string s = sfx::shuffleTag(text, 1.0f, n, 5, 31);
    const std::vector<std::string> a = sfx::utf8Chars(text), b = sfx::utf8Chars(s);
    // The loop below indexes both lists by the length of the first, so a difference in length has
    // to end the test here.
    ASSERT_EQ(a.size(), b.size());
    bool changed = false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == " ") {
        EXPECT_EQ(b[i], " ");
      }
      if (a[i] != b[i]) {
        changed = true;
        // A replacement is a single ASCII byte. An accented letter shrinks from two bytes to one,
        // while the number of characters stays the same.
        EXPECT_EQ(b[i].size(), 1u);
        EXPECT_NE(std::string("0123456789ABCDEFXYZ#%").find(b[i]), std::string::npos);
      }
    }
    changedFrames += changed;
    // Every result is whole UTF-8: as many cells as characters.
    EXPECT_EQ(sfx::textToCells(s, false).size(), b.size());
  }
  // A frame may come out unchanged by chance, as not every character is replaced even at full
  // amount, so a few of the 40 frames are allowed to.
  EXPECT_GT(changedFrames, 30);
  // The same frame and seeds give the same text.
  EXPECT_EQ(sfx::shuffleTag(text, 0.6f, 9, 2, 62), sfx::shuffleTag(text, 0.6f, 9, 2, 62));
}

TEST(VisionTags, AboutHalfTheCharactersChangeAtFullShuffle) {
  // A lower-case a is not among the replacement characters, so every replacement counts as a
  // change.
  const std::string text(200, 'a');
  int changed = 0;
  for (int n = 0; n < 10; ++n) {
    const std::string s = sfx::shuffleTag(text, 1.0f, n, 0, 0);
    for (char c : s) changed += c != 'a';
  }
  // Ten frames of 200 characters make 2000; half is 1000, and the bounds leave 150 on either side.
  EXPECT_GT(changed, 850);
  EXPECT_LT(changed, 1150);
}

// A tag drawn into a black image with the real atlas.
struct TagRig {
  // Members are initialised in this order: the upload needs the context and the image, so buf has
  // to stay last. It is also released first, while the context still exists.
  Rig rig{160, 60, [](int, int, int) { return sfx::f4(0, 0, 0, 1); }};
  std::vector<F4> image = std::vector<F4>(160 * 60, sfx::f4(0, 0, 0, 1));
  std::shared_ptr<sfx::DBuf> buf = uploadFloats(rig.ctx, image);
  // The context holds raw pointers into this rig's buffers, so the rig must outlive it. A test
  // that replaces buf has to do so before calling this, or the tag goes into the old buffer.
  sfx::TagContext tc() {
    sfx::TagContext t;
    t.ctx = &rig.ctx;
    t.image = static_cast<F4*>(buf->ptr);
    t.atlas = static_cast<const uint8_t*>(sfx::glyphAtlas(rig.ctx).atlas->ptr);
    t.size = 20;
    t.W = 160;
    t.H = 60;
    return t;
  }
  std::vector<F4> pixels() { return download<F4>(rig.ctx, buf, 160 * 60); }
};

// Counts the columns with at least one pixel whose red is above 0.3; how many rows of a column are
// lit makes no difference.
int litColumns(const std::vector<F4>& px, int w, int h) {
  int n = 0;
  for (int x = 0; x < w; ++x) {
    bool lit = false;
    for (int y = 0; y < h; ++y) lit = lit || px[static_cast<size_t>(y) * w + x].x > 0.3f;
    n += lit;
  }
  return n;
}

TEST(VisionTags, GlyphsLandInTheirSlotsAndABackingDarkensTheBox) {
  TagRig t;
  sfx::TagContext tc = t.tc();
  sfx::drawTag(tc, "II", 20, 10, sfx::f4(1, 1, 1, 1), 1.0f, 0);
  const std::vector<F4> px = t.pixels();
  // Two strokes in slots of 12 pixels from x = 20; nothing left of the first slot's box.
  int lit = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 160; ++x) {
      const F4& p = px[static_cast<size_t>(y) * 160 + x];
      if (p.x > 0.3f) {
        ++lit;
        EXPECT_GE(x, 20);
        EXPECT_LT(x, 44);
        EXPECT_GE(y, 10);
        EXPECT_LT(y, 30);
      }
      EXPECT_FLOAT_EQ(p.w, 1.0f);
    }
  EXPECT_GT(lit, 20);
  // With a backing, a grey image darkens around the text but not outside its box.
  TagRig g;
  // The alpha starts at 0.25 so that the backing's effect on it can be measured too.
  std::vector<F4> grey(160 * 60, sfx::f4(0.5f, 0.5f, 0.5f, 0.25f));
  g.buf = uploadFloats(g.rig.ctx, grey);
  sfx::TagContext gc = g.tc();
  gc.backing = 0.8f;
  sfx::drawTag(gc, "AB", 20, 10, sfx::f4(1, 0, 0, 1), 1.0f, 0);
  const std::vector<F4> gp = g.pixels();
  const F4& inBox = gp[static_cast<size_t>(9) * 160 + 19];  // inside the backing, off the glyphs
  // A backing of 0.8 leaves a fifth of the grey: 0.5 * 0.2 = 0.1. Alpha closes 0.8 of its gap to
  // one, from 0.25 to 0.85.
  EXPECT_NEAR(inBox.x, 0.1f, 1e-5);
  EXPECT_NEAR(inBox.w, 0.25f + 0.75f * 0.8f, 1e-5);
  const F4& outside = gp[static_cast<size_t>(40) * 160 + 100];
  EXPECT_FLOAT_EQ(outside.x, 0.5f);
  // A large tag's backing starts above its glyphs: 0.06 of 40 pixels above y = 10.
  TagRig big;
  big.buf = uploadFloats(big.rig.ctx, grey);
  sfx::TagContext bc = big.tc();
  bc.size = 40;
  bc.backing = 1.0f;
  sfx::drawTag(bc, "AB", 20, 10, sfx::f4(1, 0, 0, 1), 1.0f, 0);
  const std::vector<F4> bp = big.pixels();
  // 0.06 * 40 is 2.4 pixels, so the backing begins at y = 7.6: row 8 is fully covered and row 7
  // keeps its grey.
  EXPECT_NEAR(bp[static_cast<size_t>(8) * 160 + 30].x, 0.0f, 1e-6);
  EXPECT_FLOAT_EQ(bp[static_cast<size_t>(7) * 160 + 30].x, 0.5f);
}

TEST(VisionTags, AHaloBrightensBesideTheGlyphs) {
  TagRig plain, halo;
  sfx::TagContext a = plain.tc(), b = halo.tc();
  b.halo = true;
  sfx::drawTag(a, "I", 20, 10, sfx::f4(1, 0.5f, 0, 1), 1.0f, 0);
  sfx::drawTag(b, "I", 20, 10, sfx::f4(1, 0.5f, 0, 1), 1.0f, 0);
  const std::vector<F4> p = plain.pixels(), q = halo.pixels();
  float most = 0.0f;
  for (size_t i = 0; i < p.size(); ++i) {
    // The halo may only add light, so no pixel may fall below the plain drawing.
    EXPECT_GE(q[i].x, p[i].x - 1e-6f);
    most = std::max(most, q[i].x - p[i].x);
    // The tag's green is half its red, so the halo's added light must keep the same ratio.
    EXPECT_NEAR(q[i].y - p[i].y, 0.5f * (q[i].x - p[i].x), 1e-5);
  }
  EXPECT_GT(most, 0.1f);
}

TEST(VisionTags, ALongTagShowsFortyEightGlyphsAndAWideOneIsPushedToTheLeftEdge) {
  TagRig t;
  sfx::TagContext tc = t.tc();
  tc.size = 6;  // slots of 3.6 pixels: 48 of them take 172.8, wider than the picture
  // From x = 100 the 48 slots would end at 272.8. The tag is wider than the picture, so it starts
  // at the left edge instead of where it was asked to.
  sfx::drawTag(tc, std::string(60, 'I'), 100, 10, sfx::f4(1, 1, 1, 1), 1.0f, 0);
  const std::vector<F4> px = t.pixels();
  EXPECT_GT(px[static_cast<size_t>(12) * 160 + 2].x + px[static_cast<size_t>(12) * 160 + 3].x, 0.3f);
  EXPECT_GT(litColumns(px, 160, 60), 40);
  // Empty text and a text that maps to no cell draw nothing.
  TagRig e;
  sfx::TagContext ec = e.tc();
  ec.backing = 1.0f;
  sfx::drawTag(ec, "", 20, 10, sfx::f4(1, 1, 1, 1), 1.0f, 0);
  // Two UTF-8 continuation bytes without a lead byte form no character.
  sfx::drawTag(ec, "\x80\x80", 20, 10, sfx::f4(1, 1, 1, 1), 1.0f, 0);
  for (const F4& p : e.pixels()) EXPECT_EQ(p.x, 0.0f);
}

}  // namespace
