// The glyph atlas, its tables and the text engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/type/text.h"

namespace {

using sfx::glyphs::cellKeys;
using sfx::glyphs::codeOf;
using sfx::glyphs::isProp;

// Each cell is 32 by 32 pixels with one coverage byte per pixel, stored row by row, so cells lie
// 1024 bytes apart. The index is not checked and has to be in [0, kAtlasCellCount).
const uint8_t* cell(int c) { return sfx::atlasData() + static_cast<size_t>(c) * 1024; }

// Sums the coverage bytes of a cell, so antialiased edges count in part. The largest possible sum,
// 1024 * 255 = 261120, fits a long with ease.
long inkOf(int c) {
  long s = 0;
  for (int i = 0; i < 1024; ++i) s += cell(c)[i];
  return s;
}

// Ink bounds of a cell: first and last columns and rows with coverage; -1 when empty.
struct Bounds {
  int x0 = -1, x1 = -1, y0 = -1, y1 = -1;
};
// The scan goes row by row, so the first inked pixel settles y0 and the latest one is y1 without
// any comparison. Columns come back in every row and need a real minimum and maximum.
Bounds boundsOf(int c) {
  Bounds b;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if (cell(c)[y * 32 + x] > 0) {
        if (b.x0 < 0 || x < b.x0) b.x0 = x;
        if (x > b.x1) b.x1 = x;
        if (b.y0 < 0) b.y0 = y;
        b.y1 = y;
      }
  return b;
}

// These code ranges are exempt from the side margin check, since glyphs such as the full block are
// meant to fill their columns. The other glyphs have to keep a margin.
bool drawnInCode(uint32_t key) {
  const uint32_t c = codeOf(key);
  return (c >= 0x2500 && c <= 0x25FF) || (c >= 0x2800 && c <= 0x28FF) || c >= 0xF0000;
}

// The list of code points and the table of cells are parallel, so the position found in one
// indexes the other. A code point that is not listed gives -1, which is no valid cell.
int regularCellOf(uint32_t cp) {
  const auto& cps = sfx::customCodePoints();
  const auto it = std::find(cps.begin(), cps.end(), cp);
  return it == cps.end() ? -1 : sfx::customCellsRegular()[it - cps.begin()];
}
int boldCellOf(uint32_t cp) {
  const auto& cps = sfx::customCodePoints();
  const auto it = std::find(cps.begin(), cps.end(), cp);
  return it == cps.end() ? -1 : sfx::customCellsBold()[it - cps.begin()];
}
// The atlas cell of slot k of the named alphabet.
int slotCell(const char* alphabet, int k) {
  // charSetIndex answers 0 for a name it does not know, so a misspelt alphabet here would quietly
  // read the first one. Nor is k checked: past slotCount it runs into the slots of the next
  // alphabet.
  const sfx::Alphabet& a = sfx::kAlphabets[sfx::charSetIndex(alphabet)];
  return sfx::slotCells()[a.firstSlot + k];
}

TEST(GlyphAtlas, SizeAndTablesFitTogether) {
  // 996352 bytes are 973 cells of 1024 bytes.
  EXPECT_EQ(sfx::kAtlasByteCount, 996352);
  EXPECT_EQ(sfx::kAtlasCellCount, int(sfx::kAtlasCells));
  ASSERT_EQ(cellKeys().size(), size_t(sfx::kAtlasCellCount));
  // The running total is where the next alphabet has to begin, so a gap or an overlap between
  // neighbours fails at the alphabet where it starts.
  int slots = 0;
  for (int a = 0; a < sfx::kAlphabetCount; ++a) {
    EXPECT_EQ(sfx::kAlphabets[a].firstSlot, slots) << sfx::kAlphabets[a].name;
    slots += sfx::kAlphabets[a].slotCount;
  }
  EXPECT_EQ(slots, sfx::kSlotCount);
}

TEST(GlyphAtlas, SlotMapReachesEveryAlphabetCell) {
  std::vector<int> uses(sfx::kAlphabetCells, 0);
  for (int32_t c : sfx::slotCells()) {
    // These bounds are assertions rather than expectations because c indexes uses on the next
    // step; a bad cell has to stop the test before that write.
    ASSERT_GE(c, 0);
    ASSERT_LT(c, sfx::kAlphabetCells);
    ++uses[c];
  }
  for (int c = 0; c < sfx::kAlphabetCells; ++c) EXPECT_GT(uses[c], 0) << "cell " << c;
  // Shared glyphs are stored once: no two cells hold the same glyph.
  std::set<uint32_t> keys(cellKeys().begin(), cellKeys().begin() + sfx::kAlphabetCells);
  // A set drops duplicates, so its size equals the number of cells only when all their keys
  // differ.
  EXPECT_EQ(keys.size(), size_t(sfx::kAlphabetCells));
}

TEST(GlyphAtlas, BlankIsEmptyAndEveryOtherGlyphHasInk) {
  EXPECT_EQ(slotCell("Classic Ramp", 0), 0);
  EXPECT_EQ(inkOf(0), 0);
  for (int c = 0; c < sfx::kAtlasCellCount; ++c) {
    // Blanks are told by their key, not by cell number 0, because the space also has proportional
    // cells further on.
    const bool blank = codeOf(cellKeys()[c]) == ' ';
    EXPECT_EQ(inkOf(c) == 0, blank) << "cell " << c << " U+" << std::hex << codeOf(cellKeys()[c]);
  }
}

TEST(GlyphAtlas, FontGlyphsAreNotClippedAtTheSides) {
  for (int c = 0; c < sfx::kAtlasCellCount; ++c) {
    const uint32_t key = cellKeys()[c];
    // A blank has to be skipped: its bounds are all -1 and would fail the check on the left
    // margin.
    if (drawnInCode(key) || codeOf(key) == ' ') continue;
    const Bounds b = boundsOf(c);
    EXPECT_GE(b.x0, 1) << "cell " << c;
    EXPECT_LE(b.x1, 30) << "cell " << c;
  }
}

TEST(GlyphAtlas, ProportionalGlyphsStayInsideTheirAdvance) {
  // Starts at 1 because entry 0 is the space, which has an advance but no ink to measure.
  for (int i = 1; i < 95; ++i)
    for (int bold = 0; bold < 2; ++bold) {
      // Each character has two neighbouring cells, regular and then bold, and i is the character
      // code minus 32. For 'H', i is 40, so with the first cell at 783 its cells are 863 and 864.
      const int c = sfx::kPropCellFirst + 2 * i + bold;
      ASSERT_TRUE(isProp(cellKeys()[c]));
      // Advances are fractions of the 32 pixel cell, so 16 times the advance is half the width in
      // pixels. For 'H', 0.6875 gives 11, a slot of [5, 27); with the pixel of slack, ink may lie
      // in columns 4 to 27.
      const float half = sfx::propAdvances(bold != 0)[i] * 16.0f;
      const Bounds b = boundsOf(c);
      SCOPED_TRACE(std::string(1, char(32 + i)) + (bold ? " bold" : " regular"));
      // Columns [x0, x1 + 1) hold the ink; the slot is [16 - half, 16 + half), give or take a
      // pixel of antialiasing.
      EXPECT_GE(b.x0, std::floor(16.0f - half) - 1.0f);
      EXPECT_LE(b.x1 + 1, std::ceil(16.0f + half) + 1.0f);
    }
}

TEST(GlyphAtlas, BlockElementsSpanTheirColumnsAndAllRows) {
  const int full = slotCell("Blocks", 4);
  const Bounds b = boundsOf(full);
  EXPECT_EQ(b.x0, 7);
  EXPECT_EQ(b.x1, 24);
  EXPECT_EQ(b.y0, 0);
  EXPECT_EQ(b.y1, 31);
  // Columns 7 to 24 are 18 columns. Together with the bounds above, this sum can only be reached
  // when every pixel inside them has full coverage, so a soft edge or a hole fails.
  EXPECT_EQ(inkOf(full), 18L * 32 * 255);
}

// Alphabets whose glyphs are ours to order must run from the least ink to the most.
TEST(GlyphAtlas, DesignedAlphabetsRunLightToDark) {
  for (const char* name : {"Quadrant Blocks", "Blocks", "Bars", "Dots", "Rings", "Squares", "Dot Matrix", "Braille",
                           "Katakana", "Hiragana", "Kanji", "Hanzi"}) {
    const sfx::Alphabet& a = sfx::kAlphabets[sfx::charSetIndex(name)];
    // Neighbours are compared pairwise, which is enough to order the whole alphabet. Equal ink is
    // allowed.
    for (int k = 1; k < a.slotCount; ++k)
      EXPECT_LE(inkOf(slotCell(name, k - 1)), inkOf(slotCell(name, k))) << name << " slot " << k;
  }
}

TEST(GlyphAtlas, CustomTextCellsFollowTheNumberingRule) {
  // The numbers show how cells are handed out: a character takes a new cell only for a weight no
  // alphabet supplies, and regular comes before bold. '"' has 415 and '$' has 416 because the bold
  // '#' between them is a Bold ASCII glyph. Cell order is not code point order throughout: 0x25CF
  // has 777 and 0x25A0 has 778, although the list of code points is sorted.
  struct Case {
    uint32_t cp;
    int regular, bold;
  };
  // -1: served by the alphabet glyph checked below.
  const Case cases[] = {
      {'!', -1, 414},     {'"', -1, 415},     {'$', -1, 416},     {0x00C0, 509, 510}, {0x1EF9, 775, 776},
      {0x25CF, -1, 777},  {0x25A0, -1, 778},  {0x25BA, 779, 780}, {0x25B6, 781, 782},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp);
    if (c.regular >= 0) {
      EXPECT_EQ(regularCellOf(c.cp), c.regular);
    }
    EXPECT_EQ(boldCellOf(c.cp), c.bold);
  }
  EXPECT_EQ(sfx::customCodePoints()[sfx::kCustomQuestionIndex], uint32_t('?'));
  EXPECT_TRUE(std::is_sorted(sfx::customCodePoints().begin(), sfx::customCodePoints().end()));
  // Regular letters and signs that an alphabet holds are that alphabet's glyph.
  EXPECT_EQ(regularCellOf(' '), 0);
  EXPECT_EQ(regularCellOf('A'), slotCell("Hex", 9));
  EXPECT_EQ(regularCellOf('?'), slotCell("ASCII Detailed", 21));
  EXPECT_EQ(regularCellOf(0x25CF), slotCell("Dots", 3));
  EXPECT_EQ(regularCellOf(0x25A0), slotCell("Squares", 5));
  EXPECT_EQ(boldCellOf('#'), slotCell("Bold ASCII", 9));
  EXPECT_EQ(boldCellOf(' '), 0);
  // Letters no alphabet holds have cells of their own past the alphabets.
  EXPECT_GE(regularCellOf('e'), sfx::kCustomCellFirst);
  EXPECT_GE(boldCellOf('A'), sfx::kCustomCellFirst);
  // Each comparison adds 0 or 1. The total over both weights has to equal the size of the range
  // between the first custom cell and the first proportional one, so an entry moved to or from an
  // alphabet glyph shifts the total and fails.
  int own = 0;
  for (int i = 0; i < sfx::kCustomCharCount; ++i) {
    own += sfx::customCellsRegular()[i] >= sfx::kCustomCellFirst;
    own += sfx::customCellsBold()[i] >= sfx::kCustomCellFirst;
  }
  EXPECT_EQ(own, sfx::kPropCellFirst - sfx::kCustomCellFirst);
}

// The advance tables are indexed by character code minus 32 and cover the 95 printable ASCII
// characters. Even the space needs a positive advance, or words would run together.
TEST(GlyphAtlas, AdvancesCoverEveryCharacter) {
  for (int bold = 0; bold < 2; ++bold)
    for (int i = 0; i < 95; ++i) EXPECT_GT(sfx::propAdvances(bold != 0)[i], 0.0f) << char(32 + i);
  EXPECT_FLOAT_EQ(sfx::propAdvances(false)['@' - 32], 0.9375f);
  EXPECT_FLOAT_EQ(sfx::propAdvances(true)['@' - 32], 0.9062f);
}

// Matching is case sensitive, and an unknown name or a null pointer falls back to index 0. A
// result of 0 therefore does not tell whether the name was found.
TEST(CharSetIndex, ExactNamesOnly) {
  EXPECT_EQ(sfx::charSetIndex("Hex"), 14);
  EXPECT_EQ(sfx::charSetIndex("hex"), 0);
  EXPECT_EQ(sfx::charSetIndex("Hanzi"), 22);
  EXPECT_EQ(sfx::charSetIndex("Custom (below)"), 0);
  EXPECT_EQ(sfx::charSetIndex(nullptr), 0);
}

// 32-bit FNV-1a: the xor comes before the multiplication, which wraps modulo 2^32. Reading the
// characters as unsigned keeps bytes from 0x80 up from being sign-extended and changing the hash.
uint32_t fnv1a(const std::string& s) {
  uint32_t h = 0x811C9DC5u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

TEST(EnglishWords, TextIsFixed) {
  const std::string& t = sfx::englishWordsText();
  EXPECT_EQ(t.size(), 5246u);
  EXPECT_EQ(t.rfind("heart stay stone heart ", 0), 0u);
  // With 900 spaces and one of them last, the text can be repeated end to end without two words
  // joining.
  EXPECT_EQ(std::count(t.begin(), t.end(), ' '), 900);
  EXPECT_EQ(t.back(), ' ');
  EXPECT_EQ(fnv1a(t), 1992813240u) << "checksum";
  // The same address twice shows that the text is built once and shared, not returned as a new
  // string.
  EXPECT_EQ(&t, &sfx::englishWordsText());
  EXPECT_EQ(sfx::wordList().size(), size_t(sfx::kWordCount));
}

// Builds expected results from code points. Each one has to be in the custom set, since an
// unlisted one would put -1 into the list instead of the question mark's cell.
std::vector<int32_t> reg(std::initializer_list<uint32_t> cps) {
  std::vector<int32_t> v;
  for (uint32_t c : cps) v.push_back(regularCellOf(c));
  return v;
}

TEST(TextToCells, DecodesUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int32_t> cells;
  };
  // A complete sequence outside the set gives one '?'. A sequence cut off by the end of the text
  // gives nothing, and so do stray continuation bytes and the invalid lead 0xF8. A lead broken by
  // another character gives one '?', and that character is then decoded afresh: E2 82 'A' '!'
  // becomes '?', 'A', '!'. The literals are split before "A" because a hex escape would otherwise
  // take the letter in as a further digit.
  const Case cases[] = {
      {"ascii", "Ab 1", reg({'A', 'b', ' ', '1'})},
      {"accented latin", "\xC3\xA9t\xC3\xA0", reg({0xE9, 't', 0xE0})},
      {"vietnamese", "\xE1\xBA\xBF", reg({0x1EBF})},
      {"pointer", "\xE2\x96\xBA", reg({0x25BA})},
      {"cjk is outside the set", "\xE6\x97\xA5\xE6\x9C\xAC", reg({'?', '?'})},
      {"euro is outside the set", "\xE2\x82\xAC", reg({'?'})},
      {"four bytes", "\xF0\x9F\x98\x80x", reg({'?', 'x'})},
      {"cut at the end", "A\xC3", reg({'A'})},
      {"cut three-byte at the end", "AB\xE2\x82", reg({'A', 'B'})},
      {"stray continuation", "\x80", {}},
      {"stray between letters", "a\xBFz", reg({'a', 'z'})},
      {"lead without continuation", "\xC3" "A", reg({'?', 'A'})},
      {"three-byte lead broken", "\xE2\x82" "A!", reg({'?', 'A', '!'})},
      {"lead of five", "\xF8x", reg({'x'})},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sfx::textToCells(c.bytes, false), c.cells) << c.name;
}

TEST(TextToCells, BoldUsesTheBoldTable) {
  EXPECT_EQ(sfx::textToCells("#M\xC3\xA9", true),
            (std::vector<int32_t>{slotCell("Bold ASCII", 9), slotCell("Bold ASCII", 11), boldCellOf(0xE9)}));
  // The replacement follows the weight too: a character outside the set becomes the bold question
  // mark. The next check makes sure that the two marks are different cells, or this one would
  // prove nothing.
  EXPECT_EQ(sfx::textToCells("\xE2\x82\xAC", true), (std::vector<int32_t>{boldCellOf('?')}));
  EXPECT_NE(boldCellOf('?'), regularCellOf('?'));
}

TEST(LayoutText, OneProportionalGlyphPerByte) {
  sfx::GlyphRun r = sfx::layoutText("Hi", false);
  // 'H' is character 72, so its cell is 783 + 2 * 40 = 863, and 'i' is 105, which gives 783 + 2 *
  // 73 = 929. Bold cells are one higher.
  EXPECT_EQ(r.cells, (std::vector<int32_t>{863, 929}));
  EXPECT_EQ(r.advances, (std::vector<float>{0.6875f, 0.2188f}));
  r = sfx::layoutText("Hi", true);
  EXPECT_EQ(r.cells, (std::vector<int32_t>{864, 930}));
  EXPECT_EQ(r.advances, (std::vector<float>{0.6875f, 0.25f}));
  // This layout works on bytes and does not decode UTF-8. The two bytes of the accented letter,
  // the newline and 0x7F each become a question mark of their own, cell 845, so five bytes give
  // five glyphs.
  const int q = 783 + 2 * ('?' - 32);
  r = sfx::layoutText("A\xC3\xA9\n\x7F", false);
  EXPECT_EQ(r.cells, (std::vector<int32_t>{783 + 2 * 33, q, q, q, q}));
  EXPECT_EQ(r.advances.size(), r.cells.size());
  EXPECT_TRUE(sfx::layoutText("", true).cells.empty());
}

TEST(TextWidth, SumsTheFirst96Advances) {
  struct Case {
    std::string text;
    bool bold;
    float size, widthScale, width;
  };
  // Each advance is multiplied by the size and the width scale. The last case has 100 glyphs but
  // counts 96, so at size 10 the width is 96 * 2.188, about 210.05, and not 218.8.
  const Case cases[] = {
      {"Hi", false, 20.0f, 1.0f, 0.6875f * 20.0f + 0.2188f * 20.0f},
      {"Hi", true, 20.0f, 1.5f, 0.6875f * 20.0f * 1.5f + 0.25f * 20.0f * 1.5f},
      {"mW", false, 10.0f, 1.0f, 7.812f + 8.75f},
      {"mW", true, 10.0f, 1.0f, 8.438f + 8.75f},
      {"", false, 20.0f, 1.0f, 0.0f},
      {std::string(100, 'i'), false, 10.0f, 1.0f, 96 * 2.188f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(sfx::textWidth(sfx::layoutText(c.text, c.bold), c.size, c.widthScale), c.width, 1e-3f) << c.text;
}

// A backend over the CPU one that counts uploads and can refuse memory.
class CountingBackend final : public sfx::Backend {
 public:
  bool isGpu() const override { return false; }
  // Refusal looks like exhausted memory: a null pointer, with no exception from here. It affects
  // new allocations only; release still works, so buffers handed out earlier can be given back.
  void* alloc(size_t bytes) override { return refuse ? nullptr : cpu().alloc(bytes); }
  void release(void* p, size_t bytes) override { cpu().release(p, bytes); }
  void upload(void* dst, const void* src, size_t bytes) override {
    ++uploads;
    cpu().upload(dst, src, bytes);
  }
  void download(void* dst, const void* src, size_t bytes) override { cpu().download(dst, src, bytes); }
  void launch(const char* k, const void* p, size_t n, int w, int h) override {
    ++launches;
    cpu().launch(k, p, n, w, h);
  }
  void sync() override {}
  std::string lastError() const override { return {}; }
  int uploads = 0, launches = 0;
  bool refuse = false;

 private:
  static sfx::Backend& cpu() { return *sfx::cpuBackend(); }
};

// Starts as opaque black, so any red above 0 was drawn. at() reads the red channel only; tests
// that care about another colour go to px directly.
struct Canvas {
  int w, h;
  std::vector<sfx::F4> px;
  Canvas(int width, int height) : w(width), h(height), px(size_t(width) * height, sfx::f4(0, 0, 0, 1)) {}
  float at(int x, int y) const { return px[size_t(y) * w + x].x; }
};

// Wires a context to its own pool, store and counting backend, so counts start at 0 in each test.
// The destructor first clears the store and the context's local data, which lets go of the buffers
// they hold, and then empties the pool under its mutex. All this happens while the backend is
// alive, because members are destroyed only after the destructor body.
struct Fixture {
  CountingBackend backend;
  sfx::BufferPool pool;
  sfx::StateMap state;
  sfx::Ctx ctx;
  Fixture(int w = 64, int h = 64) {
    pool.backend = &backend;
    ctx.backend = &backend;
    ctx.pool = &pool;
    ctx.state = &state;
    ctx.width = w;
    ctx.height = h;
  }
  ~Fixture() {
    state.clear();
    ctx.local.clear();
    std::lock_guard<std::mutex> lock(pool.mutex);
    sfx::trimPool(pool, 0);
  }
};

TEST(GlyphAtlasUpload, OncePerStoreAndAgainAfterItIsEmptied) {
  Fixture f;
  sfx::AtlasBufs& a = sfx::glyphAtlas(f.ctx);
  // One upload is for the atlas and one for the slot map. The map takes 1984 bytes, that is 496
  // slots of 4 bytes.
  EXPECT_EQ(f.backend.uploads, 2);
  ASSERT_TRUE(a.atlas && a.cellMap);
  EXPECT_EQ(a.atlas->bytes, 996352u);
  EXPECT_EQ(a.cellMap->bytes, 1984u);
  EXPECT_EQ(std::memcmp(a.atlas->ptr, sfx::atlasData(), 996352), 0);
  EXPECT_EQ(std::memcmp(a.cellMap->ptr, sfx::slotCells().data(), 1984), 0);
  EXPECT_EQ(&sfx::glyphAtlas(f.ctx), &a);
  EXPECT_EQ(f.backend.uploads, 2);
  ASSERT_EQ(f.state.count("atlas"), 1u);
  // Emptying the store drops the buffers, so the reference a is not used from here on, and the
  // next call has to upload both again.
  f.state.clear();
  sfx::glyphAtlas(f.ctx);
  EXPECT_EQ(f.backend.uploads, 4);
}

TEST(GlyphAtlasUpload, PoolFailureLeavesTheStoreUsable) {
  Fixture f;
  f.backend.refuse = true;
  // The failed call must not leave a half-filled entry behind, or the retry below would find it
  // and return missing buffers.
  EXPECT_THROW(sfx::glyphAtlas(f.ctx), std::bad_alloc);
  f.backend.refuse = false;
  sfx::AtlasBufs& a = sfx::glyphAtlas(f.ctx);
  EXPECT_TRUE(a.atlas && a.cellMap);
}

TEST(GlyphAtlasUpload, WithoutAStoreUsesBuffersOfItsOwn) {
  Fixture f;
  // With no store to keep them, the buffers have to live as long as the context: a second call
  // finds the same ones, and the store stays empty.
  f.ctx.state = nullptr;
  sfx::AtlasBufs& a = sfx::glyphAtlas(f.ctx);
  ASSERT_TRUE(a.atlas);
  EXPECT_EQ(std::memcmp(a.atlas->ptr, sfx::atlasData(), 996352), 0);
  EXPECT_EQ(&sfx::glyphAtlas(f.ctx), &a) << "kept for the rest of the render";
  EXPECT_EQ(f.backend.uploads, 2);
  EXPECT_TRUE(f.state.empty());
  Canvas img(64, 40);
  sfx::drawText(f.ctx, img.px.data(), img.w, img.h, sfx::layoutText("I", false), 10, 4, 32, sfx::f4(1, 1, 1, 1), 0, 0,
                sfx::f4(0, 0, 0, 0), 1, 1);
  EXPECT_GT(img.at(10 + 4, 4 + 16), 0.5f);

  // The context's frame fetch is left alone.
  EXPECT_THROW(f.ctx.fetch(0.0), std::bad_function_call);
  {
    // The inner scope ends this render before the pool is checked. The outer context still holds
    // its buffers, so this one needs a second pair, and only that pair is back in the pool
    // afterwards.
    sfx::Ctx render;
    render.backend = f.ctx.backend;
    render.pool = f.ctx.pool;
    render.fetch = [](double) { return std::shared_ptr<sfx::DBuf>(); };
    sfx::glyphAtlas(render);
    EXPECT_EQ(f.backend.uploads, 4) << "a new render gets its own";
    EXPECT_EQ(render.fetch(3.0), nullptr);
  }
  // The buffers of the finished render went back to the pool.
  EXPECT_EQ(f.pool.cachedBytes, 996352u + 1984u);

  sfx::Ctx none;
  EXPECT_THROW(sfx::glyphAtlas(none), std::invalid_argument);
}

TEST(DrawText, InkStaysInsideTheMeasuredBox) {
  Fixture f;
  const int W = 400, H = 80;
  Canvas img(W, H);
  for (bool bold : {false, true}) {
    // Drawing goes over what the canvas already holds, so the regular text has to be wiped before
    // the bold text is measured.
    std::fill(img.px.begin(), img.px.end(), sfx::f4(0, 0, 0, 1));
    const sfx::GlyphRun run = sfx::layoutText("Hello, World! {jag}", bold);
    const float x = 20.5f, y = 12.0f, size = 40.0f, ws = 0.9f;
    const float width = sfx::textWidth(run, size, ws);
    sfx::drawText(f.ctx, img.px.data(), W, H, run, x, y, size, sfx::f4(1, 1, 1, 1), 0, 0, sfx::f4(0, 0, 0, 0), ws, 1);
    int inked = 0, minX = W, maxX = -1;
    for (int py = 0; py < H; ++py)
      for (int px = 0; px < W; ++px) {
        if (img.at(px, py) <= 0.0f) continue;
        ++inked;
        minX = std::min(minX, px);
        maxX = std::max(maxX, px);
        // Pixel px covers [px, px + 1), so it is accepted when it touches the box at all. With x
        // at 20.5, column 20 may hold ink, while column 19 may not.
        EXPECT_GE(px + 1, x) << px << "," << py;
        EXPECT_LE(px, x + width) << px << "," << py;
        EXPECT_GE(py + 1, y) << px << "," << py;
        EXPECT_LE(py, y + size) << px << "," << py;
      }
    // Without a minimum of ink, an empty canvas would pass all the checks in the loop.
    EXPECT_GT(inked, 500);
    // Both ends of the run are drawn: the first glyph starts and the last ends near the box.
    EXPECT_LT(minX, x + 0.15f * size);
    EXPECT_GT(maxX, x + width - 0.25f * size);
  }
  // Both weights come from the same atlas, so the second pass uploads nothing.
  EXPECT_EQ(f.backend.uploads, 2);
}

TEST(DrawText, NothingToDrawLaunchesNothing) {
  Fixture f;
  Canvas img(32, 32);
  const sfx::GlyphRun run = sfx::layoutText("A", false);
  // A height of 0 leaves no pixels to fill, and the empty run further down leaves no glyphs.
  // Either is enough to skip the launch.
  sfx::drawText(f.ctx, img.px.data(), 32, 0, run, 0, 0, 20, sfx::f4(1, 1, 1, 1), 0, 0, sfx::f4(0, 0, 0, 0), 1, 1);
  EXPECT_EQ(f.state.count("atlas"), 1u) << "the atlas is made all the same";
  EXPECT_EQ(f.backend.launches, 0);
  sfx::drawText(f.ctx, img.px.data(), 32, 32, sfx::GlyphRun{}, 0, 0, 20, sfx::f4(1, 1, 1, 1), 0, 0,
                sfx::f4(0, 0, 0, 0), 1, 1);
  EXPECT_EQ(f.backend.launches, 0);
  for (const sfx::F4& p : img.px) EXPECT_EQ(p.x, 0.0f);
}

// Shadow, outline and opacity travel to the kernel as given.
TEST(DrawText, ShadowOutlineAndOpacityArePassedOn) {
  Fixture f;
  const int W = 64, H = 64;
  const sfx::GlyphRun run = sfx::layoutText("I", false);
  const float x = 20, y = 10, size = 40;
  const float mid = x + sfx::textWidth(run, size, 1) / 2;
  // The text is red and the shadow blue, so the x channel shows the glyph and z the shadow without
  // mixing them up. Each call starts on a fresh canvas.
  auto draw = [&](float outline, float shadowSize, float opacity) {
    Canvas img(W, H);
    sfx::drawText(f.ctx, img.px.data(), W, H, run, x, y, size, sfx::f4(1, 0, 0, 1), outline, shadowSize,
                  sfx::f4(0, 0, 1, 1), 1, opacity);
    return img;
  };
  // Five pixels from the middle is clear of the plain stem, as the next checks confirm, so blue
  // found there later can only come from the shadow.
  const int beside = static_cast<int>(mid) + 5, row = static_cast<int>(y + size / 2);
  const Canvas plain = draw(0, 0, 1);
  EXPECT_GT(plain.at(static_cast<int>(mid), row), 0.9f);
  EXPECT_EQ(plain.at(beside, row), 0.0f);
  EXPECT_EQ(plain.px[size_t(row) * W + beside].z, 0.0f);

  const Canvas shadowed = draw(0, 4, 1);
  EXPECT_GT(shadowed.px[size_t(row) * W + beside].z, 0.5f) << "the shadow colour shows beside the glyph";
  EXPECT_GT(shadowed.at(static_cast<int>(mid), row), 0.9f) << "text over its shadow";

  const Canvas outlined = draw(1, 0, 1);
  // Three pixels out is nearer the stem than the shadow's sample point, where the outline has to
  // add red to what the plain glyph leaves.
  const int edge = static_cast<int>(mid) + 3;
  EXPECT_GT(outlined.at(edge, row), plain.at(edge, row)) << "the outline glow widens the glyph";

  const Canvas faint = draw(0, 0, 0);
  for (const sfx::F4& p : faint.px) EXPECT_EQ(p.x, 0.0f);
}

TEST(DrawCells, MonospacedAtSixTenthsOfTheSize) {
  Fixture f(60, 30);
  Canvas img(60, 30);
  const int full = slotCell("Blocks", 4);
  // At size 20 the pitch is 12 pixels, so slot k is centred at 2 + 12 * k + 6: columns 8, 20 and
  // 32. The slots end at column 38, and row 14 is the middle of the line, 4 + 20 / 2.
  sfx::drawCells(f.ctx, img.px.data(), {full, -1, full}, 2, 4, 20, sfx::f4(1, 1, 1, 1), 0);
  const int row = 14;
  EXPECT_GT(img.at(2 + 6, row), 0.9f);   // centre of slot 0
  EXPECT_EQ(img.at(2 + 18, row), 0.0f);  // slot 1: a negative cell draws nothing
  EXPECT_GT(img.at(2 + 30, row), 0.9f);  // centre of slot 2
  EXPECT_EQ(img.at(2 + 40, row), 0.0f);  // past the three slots (36 pixels)
}

}  // namespace
