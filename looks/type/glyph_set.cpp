/*
 * Works out which glyph each atlas cell holds, and which cell each alphabet slot and custom-text
 * character uses. buildSlotKeys() flattens the alphabets into glyph keys; build() gives each
 * distinct key one cell, then adds the custom-text glyphs the alphabets lack, and last the
 * proportional font. The results are built on first use, kept in function-local statics and handed
 * out by const reference, so they stay valid and unchanged. Cell numbers follow from the order of
 * the literals: moving, adding or dropping a character renumbers cells, and the atlas image must
 * then be drawn again to match.
 */
#include "looks/type/glyph_set.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace sfx {
namespace glyphs {
namespace {

// Code points of a UTF-8 literal (well-formed by construction).
std::vector<uint32_t> decode(const char* s) {
  std::vector<uint32_t> out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    uint32_t c = *p++;
    int more = 0;
    if (c >= 0xF0) {
      c &= 0x07;
      more = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      more = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      more = 1;
    }
    // Each continuation byte adds six bits: for ノ, bytes E3 83 8E, c goes 0x3, 0xC3, 0x30CE.
    // Testing *p keeps a short sequence from running past the terminating zero.
    for (int i = 0; i < more && *p; ++i) c = (c << 6) | (*p++ & 0x3F);
    out.push_back(c);
  }
  return out;
}

void add(std::vector<uint32_t>& v, const char* s, uint32_t style = 0) {
  // The space never takes the style, so the blank of a bold alphabet has the same key as a plain
  // blank and shares its cell.
  for (uint32_t c : decode(s)) v.push_back(c == ' ' ? c : (c | style));
}

// Kana and CJK alphabets, lightest glyph first (ranked by the ink of their atlas glyphs).
// Kanji and Hanzi share the fourteen characters both scripts write alike.
const char* const kKatakana =
    "ノヘトインニレソシリゾツフハナメクジコケユヒワスマアウムテエミグヤラチタヌゴゲネキズルヲサオカモギロセヨザガホゼ";
const char* const kHiragana = "くへしこつていりとんらうによえそろけふひたすさやわかちるものれせむみなおをゆめきはねまあぬほ";
const char* const kKanji =
    "一二十人三土川心火口山木水竹天光日糸石月白花空門京赤色金街林気夜見桜時海草音森鉄話影読雨緑鬼魂道青黒車東語星駅朝風雪愛夢銀間電静書龍聞";
const char* const kHanzi =
    "一二十人飞三门土川义么火认口让山乡气从万头严木长水乐马书灯亿云开们岁专日价红华车关见过鸟当业东月对问"
    "学买龙还风会边这时丝没近应说动实读写该听发话觉铁传体远来经样电热亲卖给梦钱进语现两绿鱼黑银丽爱颜国雾";

// The order and length of these lists must match firstSlot and slotCount in kAlphabets, which
// index straight into the result. Sparse starts at slot 10, for example, because Classic Ramp has
// ten characters.
std::vector<uint32_t> buildSlotKeys() {
  std::vector<uint32_t> v;
  v.reserve(kSlotCount);
  add(v, " .-:*+=%#@");                  // Classic Ramp
  // The two leading spaces are separate slots. With seven slots the brightness rule picks slot
  // floor(6 * level + 0.5), so every level below 0.25 lands on a blank.
  add(v, "  .:'`-");                     // Sparse
  add(v, " ▗▖▝▘▄▚▞▀▐▌▟▙▜▛█");            // Quadrant Blocks
  add(v, " `.-_',:~;\"^!*r+/\\()|?c><livL][tzjxf1J}YC{nuIohawkZ%XdbpmqU$&O08Q#WBM@");  // ASCII Detailed
  add(v, " ░▒▓█");                       // Blocks
  add(v, " ▁▂▃▄▅▆▇█");                   // Bars
  v.insert(v.end(), {' ', kSmallDot, kMediumDot, 0x25CFu});                                   // Dots
  v.insert(v.end(), {' ', kRing1, kRing1 + 1, kRing1 + 2, kRing1 + 3, 0x25CFu});               // Rings
  v.insert(v.end(), {' ', kSquareSmallOutline, kSquareSmallFilled, kSquareLargeOutline, kSquareLargeFilled,
                     0x25A0u});                                                                // Squares
  add(v, " -=≡");                                                                              // Lines
  add(v, " .-:*+=%&#WM@", kBold);                                                              // Bold ASCII
  add(v, " .,:;/xX#");                                                                         // Hatch
  v.push_back(' ');                                                                            // Dot Matrix
  for (uint32_t i = 0; i < 9; ++i) v.push_back(kDisc1 + i);
  add(v, "01");                // Binary
  add(v, "71CF3254EA960D8B");  // Hex
  add(v, "7132549608");        // Digits
  // Braille: by number of raised dots, the empty pattern being the blank.
  for (uint32_t m : {0x00u, 0x02u, 0x10u, 0x12u, 0x21u, 0x13u, 0x25u, 0x1Bu, 0x2Du, 0x3Bu, 0x5Bu, 0x3Fu, 0x7Bu, 0x7Fu,
                     0xBFu, 0xFFu})
    v.push_back(m == 0 ? uint32_t(' ') : 0x2800u + m);
  add(v, " ─│┼╬█");     // Box Drawing
  add(v, " .*+x&#@");   // Symbols
  add(v, kKatakana);
  add(v, kHiragana);
  add(v, kKanji);
  add(v, kHanzi);
  return v;
}

// slotCells is indexed by slot, cellKeys by cell. The other three arrays run in parallel:
// regular[i] and bold[i] are the cells of codePoints[i].
struct Tables {
  std::vector<uint32_t> cellKeys;
  std::array<int32_t, kSlotCount> slotCells{};
  std::array<uint32_t, kCustomCharCount> codePoints{};
  std::array<int32_t, kCustomCharCount> regular{};
  std::array<int32_t, kCustomCharCount> bold{};
};

// The groups are appended in ascending order because customCell() searches the result by halving.
// Starting at 0x20 without gaps also puts '?' (0x3F) at index 31, which kCustomQuestionIndex
// relies on.
std::array<uint32_t, kCustomCharCount> buildCodePoints() {
  std::vector<uint32_t> v;
  for (uint32_t c = 0x20; c <= 0x7E; ++c) v.push_back(c);
  for (uint32_t c : decode("ÀÁÂÃÈÉÊÌÍÒÓÔÕÙÚÝàáâãèéêìíòóôõùúý")) v.push_back(c);
  for (uint32_t c : decode("ĂăĐđĨĩŨũƠơƯư")) v.push_back(c);
  for (uint32_t c = 0x1EA0; c <= 0x1EF9; ++c) v.push_back(c);
  for (uint32_t c : {0x25A0u, 0x25B6u, 0x25BAu, 0x25CFu}) v.push_back(c);
  std::array<uint32_t, kCustomCharCount> a{};
  // The groups hold 95 + 32 + 12 + 90 + 4 = 233 code points, exactly kCustomCharCount. The minimum
  // keeps the copy within both containers if a group is edited.
  std::copy_n(v.begin(), std::min<size_t>(v.size(), a.size()), a.begin());
  return a;
}

Tables build() {
  Tables t;
  const std::vector<uint32_t>& slots = slotKeys();
  std::unordered_map<uint32_t, int32_t> cellOf;
  t.cellKeys.assign(kAtlasCellCount, uint32_t(' '));
  int32_t next = 0;
  for (size_t s = 0; s < slots.size() && s < size_t(kSlotCount); ++s) {
    // A key gets a new cell only the first time it appears. Classic Ramp fills cells 0 to 9;
    // Sparse then reuses 0 for both blanks, 1 for '.' and 3 for ':', so its apostrophe in slot 14
    // is the first to take a new one, cell 10.
    auto it = cellOf.find(slots[s]);
    if (it == cellOf.end()) {
      it = cellOf.emplace(slots[s], next).first;
      if (next < kAtlasCellCount) t.cellKeys[next] = slots[s];
      ++next;
    }
    t.slotCells[s] = it->second;
  }

  t.codePoints = buildCodePoints();
  // Custom-text glyphs of their own, in code-point order (regular, then bold), up to the last
  // letter; the four shapes at the end of the set are numbered after them.
  int32_t cell = kCustomCellFirst;
  // Hands out the next custom cell and records its key. The numbers have to stay below
  // kPropCellFirst, or the proportional loop at the end would overwrite their keys.
  auto own = [&](uint32_t key) {
    if (cell < kAtlasCellCount) t.cellKeys[cell] = key;
    return cell++;
  };
  const uint32_t blackSquare = 0x25A0, rightTriangle = 0x25B6, rightPointer = 0x25BA, blackCircle = 0x25CF;
  for (int i = 0; i < kCustomCharCount; ++i) {
    const uint32_t c = t.codePoints[i];
    // Ending the loop here works only because the code points ascend and the four shapes come
    // last.
    if (c >= blackSquare) break;
    auto r = cellOf.find(c);
    t.regular[i] = r != cellOf.end() ? r->second : own(c);
    // Only a bold key counts as a match for the bold cell. '!' has a regular cell from ASCII
    // Detailed but is not in Bold ASCII, so its bold form takes the first custom cell, 414.
    auto b = cellOf.find(c == ' ' ? c : (c | kBold));
    t.bold[i] = b != cellOf.end() ? b->second : own(c | kBold);
  }
  auto indexOf = [&](uint32_t c) {
    return int(std::find(t.codePoints.begin(), t.codePoints.end(), c) - t.codePoints.begin());
  };
  // All four shapes must be in buildCodePoints(): a missing one would give index 233, one past the
  // end of the arrays.
  const int iSq = indexOf(blackSquare), iTri = indexOf(rightTriangle), iPtr = indexOf(rightPointer),
            iDot = indexOf(blackCircle);
  // The regular circle and square already have cells from Dots and Squares, so only their bold
  // forms need new ones. The order of the own() calls from here on fixes the cell numbers.
  t.regular[iDot] = cellOf.count(blackCircle) ? cellOf[blackCircle] : 0;
  t.bold[iDot] = own(blackCircle | kBold);
  t.regular[iSq] = cellOf.count(blackSquare) ? cellOf[blackSquare] : 0;
  t.bold[iSq] = own(blackSquare | kBold);
  t.regular[iPtr] = own(rightPointer);
  t.bold[iPtr] = own(rightPointer | kBold);
  t.regular[iTri] = own(rightTriangle);
  t.bold[iTri] = own(rightTriangle | kBold);

  for (int i = 0; i < 95; ++i) {
    // Regular and bold alternate: 'A' is i = 33, so its cells are 849 and 850. The last pair ends
    // at 972, the last cell of the atlas. layoutText() computes the same numbers without a table.
    t.cellKeys[kPropCellFirst + 2 * i] = (0x20u + i) | kProp;
    // Both weights of the space carry the same key, since a blank has no weight to show.
    t.cellKeys[kPropCellFirst + 2 * i + 1] = i == 0 ? (0x20u | kProp) : ((0x20u + i) | kProp | kBold);
  }
  return t;
}

struct Advances {
  std::array<float, 95> regular{}, bold{};
};

// Expands rows of characters that share widths into one advance per character. A character left
// out of the rows would keep advance 0, and the next glyph would be drawn on top of it. Values are
// fractions of the glyph height: 'W' at 0.875 moves 28 pixels at size 32.
Advances buildAdvances() {
  struct Row {
    const char* chars;
    float regular, bold;
  };
  static const Row rows[] = {
      {" ,./I\\|", 0.25f, 0.25f},       {"!:;[]ft", 0.25f, 0.3125f},      {"\"", 0.3438f, 0.4375f},
      {"'", 0.1875f, 0.2188f},           {"()-`", 0.3125f, 0.3125f},       {"{}r", 0.3125f, 0.375f},
      {"*", 0.375f, 0.375f},             {"^", 0.4375f, 0.5625f},          {"z", 0.4688f, 0.4688f},
      {"Jcksvxy", 0.4688f, 0.5312f},     {"#$0123456789_ae", 0.5312f, 0.5312f},
      {"?Lbdghnopqu", 0.5312f, 0.5625f}, {"+<=>FTZ~", 0.5625f, 0.5625f},   {"EPSVXY", 0.625f, 0.625f},
      {"&ABK", 0.625f, 0.6875f},         {"CDHNRU", 0.6875f, 0.6875f},     {"w", 0.6875f, 0.7188f},
      {"GOQ", 0.7188f, 0.7188f},         {"M", 0.7812f, 0.7812f},          {"m", 0.7812f, 0.8438f},
      {"%", 0.8438f, 0.8438f},           {"W", 0.875f, 0.875f},            {"@", 0.9375f, 0.9062f},
      {"ijl", 0.2188f, 0.25f},
  };
  Advances a;
  for (const Row& r : rows)
    for (const char* c = r.chars; *c; ++c) {
      const int i = static_cast<unsigned char>(*c) - 32;
      if (i >= 0 && i < 95) {
        a.regular[i] = r.regular;
        a.bold[i] = r.bold;
      }
    }
  return a;
}

const Tables& tables() {
  // The static is initialised once, even when several threads arrive together. build() calls
  // slotKeys(), which has its own static and does not come back here, so the two cannot wait on
  // each other.
  static const Tables t = build();
  return t;
}

}  // namespace

const std::vector<uint32_t>& slotKeys() {
  static const std::vector<uint32_t> v = buildSlotKeys();
  return v;
}

const std::vector<uint32_t>& cellKeys() { return tables().cellKeys; }

}  // namespace glyphs

const std::array<int32_t, kSlotCount>& slotCells() { return glyphs::tables().slotCells; }
const std::array<float, 95>& propAdvances(bool bold) {
  // Held apart from tables(), so measuring text does not build the cell tables.
  static const glyphs::Advances a = glyphs::buildAdvances();
  return bold ? a.bold : a.regular;
}
const std::array<uint32_t, kCustomCharCount>& customCodePoints() { return glyphs::tables().codePoints; }
const std::array<int32_t, kCustomCharCount>& customCellsRegular() { return glyphs::tables().regular; }
const std::array<int32_t, kCustomCharCount>& customCellsBold() { return glyphs::tables().bold; }

}  // namespace sfx
