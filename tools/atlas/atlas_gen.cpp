// Draws the glyph atlas: block elements, dots, rings, squares, Braille and box lines in code, and
// letters, signs, kana and CJK characters with FreeType from the DejaVu and Droid Sans Fallback
// fonts. Writes the 973 cells of 32x32 coverage bytes as one binary file.
//
//   sfx_atlas_gen --out glyph_atlas.bin [--fonts DIR]... [--rank]
//
// --rank prints the kana and CJK alphabets ordered by ink, lightest first, for glyph_set.cpp.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "looks/type/glyph_set.h"

namespace {

using sfx::glyphs::codeOf;
using sfx::glyphs::isBold;
using sfx::glyphs::isProp;

constexpr int N = 32;
using Cell = std::array<uint8_t, N * N>;

// Layout of a glyph in its cell: the baseline's top edge (capitals end on row 25) and the em
// size that makes a DejaVu capital 21 rows tall (rows 5 to 25).
constexpr double kBaseline = 26.0;
constexpr double kLatinEm = 21.0 / 0.729;
constexpr double kCjkEm = 27.0;

// Coverage of a shape given as an inside test, 8x8 samples per pixel.
Cell shape(const std::function<bool(double, double)>& inside) {
  Cell c{};
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      int n = 0;
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
          if (inside(x + (i + 0.5) / 8.0, y + (j + 0.5) / 8.0)) ++n;
      c[y * N + x] = static_cast<uint8_t>((n * 255 + 32) / 64);
    }
  return c;
}

bool inRect(double x, double y, double x0, double y0, double x1, double y1) {
  return x >= x0 && x < x1 && y >= y0 && y < y1;
}
bool inDisc(double x, double y, double cx, double cy, double r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
}
bool inRing(double x, double y, double r, double t) {
  const double d2 = (x - 16) * (x - 16) + (y - 16) * (y - 16);
  return d2 < r * r && d2 >= (r - t) * (r - t);
}
bool inSquare(double x, double y, double h) { return std::fabs(x - 16) < h && std::fabs(y - 16) < h; }
bool inTriangle(double x, double y, double x0, double y0, double x1, double y1, double x2, double y2) {
  auto side = [](double ax, double ay, double bx, double by, double px, double py) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
  };
  const double a = side(x0, y0, x1, y1, x, y), b = side(x1, y1, x2, y2, x, y), c = side(x2, y2, x0, y0, x, y);
  return (a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0);
}

// Block elements span columns 7 to 24 and all 32 rows.
constexpr double kBL = 7, kBR = 25, kBM = 16;

bool quadrant(double x, double y, unsigned mask) {  // 1 TL, 2 TR, 4 BL, 8 BR
  const bool left = x >= kBL && x < kBM, right = x >= kBM && x < kBR, top = y < 16, bottom = y >= 16;
  return ((mask & 1) && left && top) || ((mask & 2) && right && top) || ((mask & 4) && left && bottom) ||
         ((mask & 8) && right && bottom);
}

// Shapes drawn in code, by key; false when the key is a font glyph.
bool drawShape(uint32_t key, Cell& out) {
  const uint32_t c = codeOf(key);
  const bool bold = isBold(key);
  using namespace sfx::glyphs;
  static const std::map<uint32_t, unsigned> quads = {
      {0x2597, 8},  {0x2596, 4},  {0x259D, 2},  {0x2598, 1},  {0x2584, 12}, {0x259A, 9},  {0x259E, 6},  {0x2580, 3},
      {0x2590, 10}, {0x258C, 5},  {0x259F, 14}, {0x2599, 13}, {0x259C, 11}, {0x259B, 7},  {0x2588, 15}};
  if (auto q = quads.find(c); q != quads.end()) {
    const unsigned m = q->second;
    out = shape([m](double x, double y) { return quadrant(x, y, m); });
    return true;
  }
  if (c >= 0x2581 && c <= 0x2587) {  // lower eighths
    const double top = N - 4.0 * (c - 0x2580);
    out = shape([top](double x, double y) { return inRect(x, y, kBL, top, kBR, N); });
    return true;
  }
  if (c >= 0x2591 && c <= 0x2593) {  // shades: one, two or three pixels of each 2x2 group
    const int level = static_cast<int>(c - 0x2590);
    out = shape([level](double x, double y) {
      if (!inRect(x, y, kBL, 0, kBR, N)) return false;
      const int i = static_cast<int>(x) & 1, j = static_cast<int>(y) & 1;
      const int rank = (i == j) ? (i == 0 ? 0 : 1) : (i == 1 ? 2 : 3);  // order of filling in the group
      return level == 1 ? rank == 0 : level == 2 ? rank <= 1 : rank <= 2;
    });
    return true;
  }
  if (c == 0x2500 || c == 0x2502 || c == 0x253C) {
    const bool h = c != 0x2502, v = c != 0x2500;
    out = shape([h, v](double x, double y) {
      return (h && inRect(x, y, kBL, 14.5, kBR, 17.5)) || (v && inRect(x, y, 14.5, 0, 17.5, N));
    });
    return true;
  }
  if (c == 0x256C) {  // double cross
    out = shape([](double x, double y) {
      const bool vs = inRect(x, y, 11.5, 0, 14, N) || inRect(x, y, 18, 0, 20.5, N);
      const bool hs = inRect(x, y, kBL, 11.5, kBR, 14) || inRect(x, y, kBL, 18, kBR, 20.5);
      return (vs && !(y >= 14 && y < 18)) || (hs && !(x >= 14 && x < 18));
    });
    return true;
  }
  if (c > 0x2800 && c <= 0x28FF) {  // Braille: dots 1-3 and 7 down the left, 4-6 and 8 down the right
    const unsigned m = c - 0x2800;
    out = shape([m](double x, double y) {
      static const int col[8] = {0, 0, 0, 1, 1, 1, 0, 1}, row[8] = {0, 1, 2, 0, 1, 2, 3, 3};
      for (int d = 0; d < 8; ++d)
        if ((m >> d) & 1)
          if (inDisc(x, y, 11.5 + 9.0 * col[d], 5.5 + 7.0 * row[d], 2.7)) return true;
      return false;
    });
    return true;
  }
  if (c == 0x25CF) {  // black circle
    const double r = bold ? 10.0 : 8.5;
    out = shape([r](double x, double y) { return inDisc(x, y, 16, 16, r); });
    return true;
  }
  if (c == 0x25A0) {  // black square
    const double h = bold ? 11.0 : 10.0;
    out = shape([h](double x, double y) { return inSquare(x, y, h); });
    return true;
  }
  if (c == 0x25B6) {  // black right-pointing triangle
    const double e = bold ? 1.5 : 0.0;
    out = shape([e](double x, double y) { return inTriangle(x, y, 8 - e, 6 - e, 8 - e, 26 + e, 26 + e, 16); });
    return true;
  }
  if (c == 0x25BA) {  // black right-pointing pointer: lower and narrower
    const double e = bold ? 1.5 : 0.0;
    out = shape([e](double x, double y) { return inTriangle(x, y, 9 - e, 10 - e, 9 - e, 22 + e, 24 + e, 16); });
    return true;
  }
  if (c == kSmallDot || c == kMediumDot) {
    const double r = c == kSmallDot ? 2.5 : 5.0;
    out = shape([r](double x, double y) { return inDisc(x, y, 16, 16, r); });
    return true;
  }
  if (c >= kRing1 && c < kRing1 + 4) {
    static const double radius[4] = {5.0, 7.5, 9.5, 11.0}, thick[4] = {1.5, 2.0, 2.5, 3.5};
    const int k = static_cast<int>(c - kRing1);
    out = shape([k](double x, double y) { return inRing(x, y, radius[k], thick[k]); });
    return true;
  }
  if (c >= kSquareSmallOutline && c <= kSquareLargeFilled) {
    const int k = static_cast<int>(c - kSquareSmallOutline);
    const double h = k < 2 ? 4.0 : 8.0, t = k < 2 ? 1.5 : 2.0;
    const bool filled = (k & 1) != 0;
    out = shape([h, t, filled](double x, double y) {
      return inSquare(x, y, h) && (filled || !inSquare(x, y, h - t));
    });
    return true;
  }
  if (c >= kDisc1 && c < kDisc1 + 9) {
    const double r = 16.0 * (c - kDisc1 + 1) / 9.0;
    out = shape([r](double x, double y) { return inDisc(x, y, 16, 16, r); });
    return true;
  }
  return false;
}

struct Fonts {
  FT_Library lib = nullptr;
  FT_Face mono = nullptr, monoBold = nullptr, sans = nullptr, sansBold = nullptr, cjk = nullptr;
};

FT_Face openFace(FT_Library lib, const std::vector<std::string>& dirs, const char* file) {
  for (const std::string& d : dirs) {
    FT_Face f = nullptr;
    const std::string path = d + "/" + file;
    if (FT_New_Face(lib, path.c_str(), 0, &f) == 0) return f;
  }
  std::fprintf(stderr, "sfx_atlas_gen: font %s not found\n", file);
  return nullptr;
}

bool isCjk(uint32_t c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF); }

// Renders one glyph: pen at column x0 on the baseline, em size em pixels. Returns false when
// the face has no glyph for the character.
bool renderAt(FT_Face face, uint32_t code, double em, double x0, double baseline, Cell& out) {
  const FT_UInt gi = FT_Get_Char_Index(face, code);
  if (gi == 0) return false;
  FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64.0)), 72, 72);
  FT_Vector delta{static_cast<FT_Pos>(std::lround(x0 * 64.0)), 0};
  FT_Set_Transform(face, nullptr, &delta);
  if (FT_Load_Glyph(face, gi, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) return false;
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL)) return false;
  const FT_Bitmap& bm = face->glyph->bitmap;
  const int left = face->glyph->bitmap_left;
  const int top = static_cast<int>(std::lround(baseline)) - face->glyph->bitmap_top;
  out.fill(0);
  for (unsigned r = 0; r < bm.rows; ++r)
    for (unsigned k = 0; k < bm.width; ++k) {
      const int x = left + static_cast<int>(k), y = top + static_cast<int>(r);
      if (x < 0 || y < 0 || x >= N || y >= N) continue;
      out[y * N + x] = std::max(out[y * N + x], bm.buffer[r * bm.pitch + k]);
    }
  return true;
}

// Outline box of a glyph in pixels at em size em with the pen at 0 (y up).
struct Box {
  double xMin, xMax, yMin, yMax, advance;
};
bool measure(FT_Face face, uint32_t code, double em, Box& b) {
  const FT_UInt gi = FT_Get_Char_Index(face, code);
  if (gi == 0) return false;
  FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64.0)), 72, 72);
  FT_Set_Transform(face, nullptr, nullptr);
  if (FT_Load_Glyph(face, gi, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) return false;
  FT_BBox cb;
  FT_Outline_Get_CBox(&face->glyph->outline, &cb);
  b = {cb.xMin / 64.0, cb.xMax / 64.0, cb.yMin / 64.0, cb.yMax / 64.0, face->glyph->advance.x / 64.0};
  return true;
}

// A font glyph centred in its cell (the advance box on the centre column), shrunk only when it
// would leave the cell; for the proportional font, kept inside its slot of the given advance.
bool drawFontGlyph(const Fonts& f, uint32_t key, Cell& out) {
  const uint32_t c = codeOf(key);
  const bool bold = isBold(key), prop = isProp(key);
  std::vector<FT_Face> faces;
  double em = kLatinEm;
  if (isCjk(c)) {
    faces = {f.cjk};
    em = kCjkEm;
  } else if (prop) {
    faces = {bold ? f.sansBold : f.sans, f.cjk};
  } else {
    faces = {bold ? f.monoBold : f.mono, bold ? f.sansBold : f.sans};
  }
  for (FT_Face face : faces) {
    if (!face) continue;
    Box b;
    if (!measure(face, c, em, b)) continue;
    // Shrink a glyph that would cross the top or the sides (accents stacked on capitals).
    double s = 1.0;
    if (b.yMax > kBaseline - 0.5) s = std::min(s, (kBaseline - 0.5) / b.yMax);
    if (b.yMin < kBaseline - N - 1.0) s = std::min(s, (N - kBaseline + 1.0) / -b.yMin);
    const double inkW = b.xMax - b.xMin;
    const double room = prop ? std::max(1.0, double(sfx::propAdvances(bold)[c - 32]) * N) : N - 2.0;
    if (inkW > room) s = std::min(s, room / inkW);
    if (s < 1.0) measure(face, c, em * s, b);
    double x0 = 16.0 - b.advance / 2.0;
    // Keep the ink inside [16 - room/2, 16 + room/2].
    const double lo = 16.0 - room / 2.0, hi = 16.0 + room / 2.0;
    if (x0 + b.xMin < lo) x0 = lo - b.xMin;
    if (x0 + b.xMax > hi) x0 = hi - b.xMax;
    const double baseline = isCjk(c) ? kBaseline + 1.0 : kBaseline;
    return renderAt(face, c, em * s, x0, baseline, out);
  }
  return false;
}

bool drawKey(const Fonts& f, uint32_t key, Cell& out) {
  if (codeOf(key) == ' ') {
    out.fill(0);
    return true;
  }
  if (drawShape(key, out)) return true;
  return drawFontGlyph(f, key, out);
}

long ink(const Cell& c) {
  long s = 0;
  for (uint8_t v : c) s += v;
  return s;
}

std::string utf8(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string outPath;
  std::vector<std::string> dirs;
  bool rank = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      outPath = argv[++i];
    } else if (a == "--fonts" && i + 1 < argc) {
      dirs.push_back(argv[++i]);
    } else if (a == "--rank") {
      rank = true;
    } else {
      std::fprintf(stderr, "usage: sfx_atlas_gen --out FILE [--fonts DIR]... [--rank]\n");
      return 2;
    }
  }
  if (dirs.empty()) dirs = {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/droid"};
  if (outPath.empty() && !rank) {
    std::fprintf(stderr, "sfx_atlas_gen: no --out file given\n");
    return 2;
  }

  // The numbering must come out as the text engine expects it.
  const std::vector<uint32_t>& keys = sfx::glyphs::cellKeys();
  {
    std::vector<uint32_t> distinct(sfx::glyphs::slotKeys());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() != static_cast<size_t>(sfx::kAlphabetCells) || keys.size() != sfx::kAtlasCellCount) {
      std::fprintf(stderr, "sfx_atlas_gen: the alphabets hold %zu distinct glyphs, the atlas has room for %d\n",
                   distinct.size(), static_cast<int>(sfx::kAlphabetCells));
      return 1;
    }
  }

  Fonts f;
  if (FT_Init_FreeType(&f.lib)) {
    std::fprintf(stderr, "sfx_atlas_gen: FreeType did not start\n");
    return 1;
  }
  f.mono = openFace(f.lib, dirs, "DejaVuSansMono.ttf");
  f.monoBold = openFace(f.lib, dirs, "DejaVuSansMono-Bold.ttf");
  f.sans = openFace(f.lib, dirs, "DejaVuSans.ttf");
  f.sansBold = openFace(f.lib, dirs, "DejaVuSans-Bold.ttf");
  f.cjk = openFace(f.lib, dirs, "DroidSansFallbackFull.ttf");
  if (!f.mono || !f.monoBold || !f.sans || !f.sansBold || !f.cjk) return 1;

  if (rank) {
    const std::vector<uint32_t>& slots = sfx::glyphs::slotKeys();
    for (int a = 19; a < sfx::kAlphabetCount; ++a) {
      const sfx::Alphabet& al = sfx::kAlphabets[a];
      std::vector<std::pair<long, uint32_t>> v;
      for (int k = 0; k < al.slotCount; ++k) {
        Cell c;
        drawKey(f, slots[al.firstSlot + k], c);
        v.push_back({ink(c), slots[al.firstSlot + k]});
      }
      std::stable_sort(v.begin(), v.end(), [](auto& x, auto& y) { return x.first < y.first; });
      std::string s;
      for (auto& p : v) s += utf8(p.second);
      std::printf("%s: %s\n", al.name, s.c_str());
    }
    return 0;
  }

  std::vector<uint8_t> atlas(sfx::kAtlasByteCount, 0);
  for (int cell = 0; cell < sfx::kAtlasCellCount; ++cell) {
    Cell c{};
    if (!drawKey(f, keys[cell], c)) {
      std::fprintf(stderr, "sfx_atlas_gen: no glyph for U+%04X (cell %d)\n", codeOf(keys[cell]), cell);
      return 1;
    }
    std::memcpy(atlas.data() + static_cast<size_t>(cell) * N * N, c.data(), c.size());
  }
  std::FILE* out = std::fopen(outPath.c_str(), "wb");
  if (!out || std::fwrite(atlas.data(), 1, atlas.size(), out) != atlas.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "sfx_atlas_gen: cannot write %s\n", outPath.c_str());
    return 1;
  }
  std::printf("wrote %s (%zu bytes)\n", outPath.c_str(), atlas.size());
  return 0;
}
