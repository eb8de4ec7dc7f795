/*
 * Turns strings into runs of atlas cells and draws them through the k_text kernel. Text takes one
 * of two paths: textToCells() decodes UTF-8 into custom-text cells for grids or for the monospaced
 * drawCells(), while layoutText() maps single bytes to the proportional font with their advances.
 * Both drawing functions end in drawText(), which fetches the uploaded atlas from glyphAtlas(),
 * fills a TextBlock and launches the kernel. The cell numbers come from the glyph_set tables, so
 * the atlas bytes must follow the same numbering.
 */
#include "looks/type/text.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/kernels/draw.h"

namespace sfx {

extern const uint8_t kGlyphAtlasData[kAtlasByteCount];

const uint8_t* atlasData() { return kGlyphAtlasData; }

int charSetIndex(const char* name) {
  // A null or unknown name gives 0, so the caller cannot tell it from a real match on "Classic
  // Ramp".
  if (!name) return 0;
  for (int i = 0; i < kAlphabetCount; ++i)
    if (std::strcmp(kAlphabets[i].name, name) == 0) return i;
  return 0;
}

const std::vector<std::string>& wordList() {
  static const std::vector<std::string> words = {
      "light",   "time",    "river",  "city",    "night",    "morning", "street", "rain",   "summer",  "window",
      "home",    "road",    "memory", "silence", "music",    "dream",   "film",   "frame",  "colour",  "shadow",
      "water",   "sky",     "voice",  "hand",    "story",    "moment",  "heart",  "dust",   "glass",   "paper",
      "smoke",   "sound",   "motion", "sea",     "wind",     "fire",    "stone",  "bridge", "garden",  "letter",
      "echo",    "signal",  "wave",   "orbit",   "neon",     "cloud",   "salt",   "honey",  "late",    "slow",
      "soft",    "still",   "warm",   "blue",    "gold",     "quiet",   "always", "never",  "again",   "here",
      "there",   "with",    "without", "between", "after",   "before",  "inside", "outside", "the",    "and",
      "of",      "we",      "you",    "they",    "stay",     "leave",   "return", "remember", "forget", "begin",
      "end",     "watch",   "listen", "breathe", "run",      "fall",    "rise",   "turn",   "hold",    "open"};
  return words;
}

namespace {

// Builds 900 words, "heart" and then 899 picks from a fixed seed, so the text is the same in every
// run. Changing a constant, or the order or number of words, changes all that follows. The closing
// space keeps the last and first words apart when a fill repeats the text.
std::string buildEnglishWords() {
  const std::vector<std::string>& words = wordList();
  std::string text = "heart ";
  uint32_t h = 0x811C9DC5u;
  for (int i = 0; i < 899; ++i) {
    // Scrambles h before use and drops the low eight bits, which repeat quickly in a generator of
    // this kind. Unsigned arithmetic is needed here, as the products are meant to wrap at 32 bits.
    const uint32_t pick = ((h * 389569705u + 1196435762u) >> 8) % static_cast<uint32_t>(words.size());
    text += words[pick];
    text += ' ';
    h = h * 1664525u + 1013904223u;
  }
  return text;
}

int32_t customCell(uint32_t cp, bool bold) {
  const std::array<uint32_t, kCustomCharCount>& cps = customCodePoints();
  // found starts at '?', so a code point the search misses, such as a newline, falls back to that
  // glyph. The halving needs customCodePoints() to be ascending.
  int lo = 0, hi = kCustomCharCount - 1, found = kCustomQuestionIndex;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (cps[mid] == cp) {
      found = mid;
      break;
    }
    if (cps[mid] < cp)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return bold ? customCellsBold()[found] : customCellsRegular()[found];
}

// Uploads the glyph coverage and the slot-to-cell map together, so a kernel that picks glyphs by
// slot can use both. Both sources last for the whole process.
std::shared_ptr<AtlasBufs> makeAtlasBufs(Backend& backend, BufferPool& pool) {
  auto bufs = std::make_shared<AtlasBufs>();
  bufs->atlas = acquireBuffer(pool, kAtlasByteCount);
  backend.upload(bufs->atlas->ptr, atlasData(), kAtlasByteCount);
  const std::array<int32_t, kSlotCount>& map = slotCells();
  bufs->cellMap = acquireBuffer(pool, sizeof(int32_t) * kSlotCount);
  backend.upload(bufs->cellMap->ptr, map.data(), sizeof(int32_t) * kSlotCount);
  return bufs;
}


}  // namespace

const std::string& englishWordsText() {
  static const std::string text = buildEnglishWords();
  return text;
}

AtlasBufs& glyphAtlas(Ctx& ctx) {
  if (!ctx.backend) throw std::invalid_argument("glyph atlas: the render context has no backend");
  // The context's own pool comes first; otherwise the one belonging to the backend is used.
  BufferPool& pool = ctx.pool ? *ctx.pool : poolFor(*ctx.backend);
  // Without a state store the atlas is kept for this render only.
  StateMap& store = ctx.state ? *ctx.state : ctx.local;
  // This is a reference into the store, so the assignment below fills the entry for later calls.
  // If the upload throws, the entry stays empty and the next call tries again. The cast at the end
  // is unchecked: nothing but an AtlasBufs may be stored under this key.
  std::shared_ptr<void>& entry = store["atlas"];
  if (!entry) entry = makeAtlasBufs(*ctx.backend, pool);
  return *static_cast<AtlasBufs*>(entry.get());
}

std::vector<int32_t> textToCells(const std::string& utf8, bool bold) {
  std::vector<int32_t> cells;
  const size_t n = utf8.size();
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(utf8[i]); };
  size_t i = 0;
  while (i < n) {
    const uint8_t b = byte(i);
    uint32_t cp = b;
    size_t more = 0;
    if (b < 0x80) {
      more = 0;
    } else if ((b & 0xE0) == 0xC0) {
      more = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      more = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      more = 3;
      cp = b & 0x07;
    } else {
      ++i;  // a stray continuation byte or 11111xxx: nothing
      continue;
    }
    // Counts only the continuation bytes that really remain, so the checks below never read past
    // the end of the string.
    const size_t avail = std::min(more, n - i - 1);
    bool continued = true;
    for (size_t k = 1; k <= avail; ++k)
      if ((byte(i + k) & 0xC0) != 0x80) continued = false;
    if (!continued) {
      // A lead byte without its continuation bytes stands for '?'; what follows is read afresh.
      cells.push_back(customCell('?', bold));
      // Steps over the lead byte alone: the bytes C3 41 give '?' and then 'A'.
      ++i;
      continue;
    }
    // This comes after the continuation test, so a final E2 82 ends the text silently, while a
    // final E2 41 gives '?' and 'A'.
    if (avail < more) break;  // the last character is cut off: the text ends before it
    // Joins the payload bits, six per byte: C3 A9 starts at 3 and becomes 0xE9, é.
    for (size_t k = 1; k <= more; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
    i += more + 1;
    cells.push_back(customCell(cp, bold));
  }
  return cells;
}

GlyphRun layoutText(const std::string& text, bool bold) {
  GlyphRun run;
  run.cells.reserve(text.size());
  run.advances.reserve(text.size());
  const std::array<float, 95>& adv = propAdvances(bold);
  for (char ch : text) {
    const int b = static_cast<unsigned char>(ch);
    // Works on bytes, not characters, so a two-byte letter such as é becomes two question marks.
    const int i = (b >= 32 && b <= 126) ? b - 32 : '?' - 32;
    // Same numbering as build() in glyph_set.cpp: bold 'A' is 783 + 66 + 1 = 850.
    run.cells.push_back(kPropCellFirst + 2 * i + (bold ? 1 : 0));
    run.advances.push_back(adv[i]);
  }
  return run;
}

float textWidth(const GlyphRun& run, float size, float widthScale) {
  // Takes the same glyph limit as drawText(), so a long run measures as wide as what is drawn.
  // "Hi" in regular at size 32 is 22 + 7, about 29 pixels.
  const size_t n = std::min<size_t>({run.cells.size(), run.advances.size(), size_t(kTextMaxGlyphs)});
  float w = 0.0f;
  for (size_t i = 0; i < n; ++i) w += run.advances[i] * size * widthScale;
  return w;
}

void drawText(Ctx& ctx, F4* image, int width, int height, const GlyphRun& run, float x, float y, float size,
              const F4& colour, float outline, float shadowSize, const F4& shadow, float widthScale, float opacity) {
  const size_t glyphs = std::min(run.cells.size(), run.advances.size());
  // An empty run returns before the context is touched, so it needs no backend and uploads
  // nothing.
  if (glyphs == 0) return;
  const AtlasBufs& atlas = glyphAtlas(ctx);
  TextBlock b;
  // The block is handed to the backend as raw bytes, so padding and unused glyph entries are
  // zeroed too.
  std::memset(&b, 0, sizeof b);
  b.width = width;
  b.height = height;
  b.image = image;
  b.atlas = static_cast<const uint8_t*>(atlas.atlas->ptr);
  b.count = static_cast<int32_t>(std::min<size_t>(glyphs, kTextMaxGlyphs));
  float off = 0.0f;
  for (int i = 0; i < b.count; ++i) {
    b.cells[i] = run.cells[i];
    // Each offset is the sum of the advances before it, relative to x. The entry written after the
    // loop marks the right end of the run, so xoff holds one more value than cells.
    b.xoff[i] = off;
    off += run.advances[i] * size * widthScale;
  }
  b.xoff[b.count] = off;
  b.x = x;
  b.y = y;
  b.size = size;
  b.widthScale = widthScale;
  b.colour = colour;
  b.outline = outline;
  b.opacity = opacity;
  b.box = 0;
  b.shadowSize = shadowSize;
  b.shadowColour = shadow;
  if (width > 0 && height > 0 && image) ctx.backend->launch("k_text", &b, sizeof b, width, height);
}

void drawCells(Ctx& ctx, F4* image, const std::vector<int32_t>& cells, float x, float y, float size,
               const F4& colour, float outline) {
  GlyphRun run;
  run.cells = cells;
  // One fixed advance replaces the proportional widths: at size 20 the glyphs start 12 pixels
  // apart. The image must have the context's width and height, as those are passed on as its size.
  run.advances.assign(cells.size(), 0.6f);
  drawText(ctx, image, ctx.width, ctx.height, run, x, y, size, colour, outline, 0.0f, f4(0.0f, 0.0f, 0.0f, 0.0f),
           1.0f, 1.0f);
}

Preset makePreset(const char* name, const std::vector<PresetValue>& values,
                  const std::vector<std::vector<PresetValue>>& extraValues, const std::vector<PresetText>& texts) {
  Preset p;
  p.name = name ? name : "";
  p.values = values;
  // Extra values are appended without looking for repeats, so an entry given in both lists appears
  // twice, the extra one later.
  for (const std::vector<PresetValue>& extra : extraValues) p.values.insert(p.values.end(), extra.begin(), extra.end());
  p.texts = texts;
  return p;
}

}  // namespace sfx
