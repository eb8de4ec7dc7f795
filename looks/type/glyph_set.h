// The repertoire of the glyph atlas: the alphabets, the custom-text characters and what each of
// the atlas's cells holds. Shared by the text engine and by the program that draws the atlas, so
// both agree on the numbering by construction.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace sfx {

enum {
  kAtlasCellCount = 973,
  kAtlasByteCount = 973 * 1024,  // 996,352
  kAlphabetCount = 23,
  kSlotCount = 496,
  kAlphabetCells = 414,  // cells 0..413 hold the alphabets' glyphs
  kCustomCellFirst = 414,
  kPropCellFirst = 783,  // cell 783 + 2i regular, 784 + 2i bold, of the character 32 + i
  kCustomCharCount = 233,
  kCustomQuestionIndex = 31,
  kWordCount = 90,
};

struct Alphabet {
  const char* name;
  int32_t firstSlot;
  int32_t slotCount;
};

// The character sets of TYPE, in the order of its "charSet" choice.
inline constexpr std::array<Alphabet, kAlphabetCount> kAlphabets = {{
    {"Classic Ramp", 0, 10},   {"Sparse", 10, 7},      {"Quadrant Blocks", 17, 16}, {"ASCII Detailed", 33, 70},
    {"Blocks", 103, 5},        {"Bars", 108, 9},       {"Dots", 117, 4},            {"Rings", 121, 6},
    {"Squares", 127, 6},       {"Lines", 133, 4},      {"Bold ASCII", 137, 13},     {"Hatch", 150, 9},
    {"Dot Matrix", 159, 10},   {"Binary", 169, 2},     {"Hex", 171, 16},            {"Digits", 187, 10},
    {"Braille", 197, 16},      {"Box Drawing", 213, 6}, {"Symbols", 219, 8},        {"Katakana", 227, 56},
    {"Hiragana", 283, 46},     {"Kanji", 329, 67},     {"Hanzi", 396, 100},
}};

namespace glyphs {

// A glyph key is a Unicode code point with style bits. Shapes without a code point of their own
// use the private-use plane 15.
enum : uint32_t {
  kBold = 0x40000000u,
  kProp = 0x20000000u,  // the proportional font
  kCodeMask = 0x001FFFFFu,
};
enum : uint32_t {
  kSmallDot = 0xF0000u,
  kMediumDot,
  kRing1 = 0xF0010u,  // four rings, smallest and thinnest first
  kSquareSmallOutline = 0xF0020u,
  kSquareSmallFilled,
  kSquareLargeOutline,
  kSquareLargeFilled,
  kDisc1 = 0xF0030u,  // nine discs, smallest first; the ninth fills the cell
};

inline uint32_t codeOf(uint32_t key) { return key & kCodeMask; }
inline bool isBold(uint32_t key) { return (key & kBold) != 0; }
inline bool isProp(uint32_t key) { return (key & kProp) != 0; }

// The glyph of every slot of every alphabet, slot order (kSlotCount entries).
const std::vector<uint32_t>& slotKeys();
// The glyph held by each atlas cell (kAtlasCellCount entries).
const std::vector<uint32_t>& cellKeys();

}  // namespace glyphs

// The slot-to-cell map: kSlotCount cells, each in 0..kAlphabetCells-1.
const std::array<int32_t, kSlotCount>& slotCells();
// Advances of the proportional font, in units of the glyph height, of the character 32 + i.
const std::array<float, 95>& propAdvances(bool bold);
// The custom-text characters, ascending, and their regular and bold cells.
const std::array<uint32_t, kCustomCharCount>& customCodePoints();
const std::array<int32_t, kCustomCharCount>& customCellsRegular();
const std::array<int32_t, kCustomCharCount>& customCellsBold();

}  // namespace sfx
