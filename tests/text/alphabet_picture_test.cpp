// Draws a line of every alphabet, the custom-text letters and the proportional font into one
// picture (text_alphabets.png in the test build folder, for looking at) and checks every line
// has ink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/pool.h"
#include "looks/type/text.h"

#ifdef SFX_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

#ifdef SFX_HAVE_ZLIB
// Most significant byte first, as PNG requires, whatever the machine's own order: 0x01020304 is
// appended as 1, 2, 3, 4.
void put32(std::vector<unsigned char>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<unsigned char>(x >> s));
}
// Appends one PNG chunk. The length counts the data alone, while the checksum covers the type and
// the data, which is why the two are joined in body first. The type must have at least four
// characters.
void chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::vector<unsigned char> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}
// An 8-bit grey PNG.
bool writeImage(const std::string& path, int w, int h, const std::vector<unsigned char>& grey) {
  std::vector<unsigned char> raw;
  for (int y = 0; y < h; ++y) {
    // Each PNG row starts with a filter byte, and 0 means unfiltered. The raw data is therefore h
    // * (w + 1) bytes long.
    raw.push_back(0);
    raw.insert(raw.end(), grey.begin() + size_t(y) * w, grey.begin() + size_t(y + 1) * w);
  }
  // Goes in as the buffer's capacity and comes back from compress as the size used, to which z is
  // then cut.
  uLongf zn = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> z(zn);
  if (compress(z.data(), &zn, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) return false;
  z.resize(zn);
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> ihdr;
  put32(ihdr, static_cast<uint32_t>(w));
  put32(ihdr, static_cast<uint32_t>(h));
  // Bit depth 8 and colour type 0 for grey, then the compression, filter and interlace methods.
  // With width and height this makes the 13 bytes the header needs.
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  std::FILE* f = std::fopen((path + ".png").c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose stands first so the file is closed even after a short write, and a failure to flush
  // also counts as an error.
  return std::fclose(f) == 0 && ok;
}
#else
// Without zlib the picture is a binary PGM: a short text header, then the grey bytes unchanged,
// top row first.
bool writeImage(const std::string& path, int w, int h, const std::vector<unsigned char>& grey) {
  std::FILE* f = std::fopen((path + ".pgm").c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P5\n%d %d\n255\n", w, h);
  const bool ok = std::fwrite(grey.data(), 1, grey.size(), f) == grey.size();
  return std::fclose(f) == 0 && ok;
}
#endif

struct Line {
  std::string name;
  sfx::GlyphRun run;
};

TEST(AlphabetPicture, EveryLineHasInk) {
  std::vector<Line> lines;
  const int perLine = 40;
  // A long alphabet is split over several lines: 90 slots would give lines of 40, 40 and 10. The
  // inner min stops the last line at the alphabet's end.
  for (const sfx::Alphabet& a : sfx::kAlphabets)
    for (int k0 = 0; k0 < a.slotCount; k0 += perLine) {
      Line l{a.name, {}};
      for (int k = k0; k < std::min(a.slotCount, k0 + perLine); ++k) {
        l.run.cells.push_back(sfx::slotCells()[a.firstSlot + k]);
        l.run.advances.push_back(1.0f);
      }
      lines.push_back(l);
    }
  // The escapes spell out UTF-8 bytes, so the text doesn't depend on the encoding of the source.
  const std::string words = "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t \xC4\x90\xC3\xA0 N\xE1\xBA\xB5ng \xE1\xBA\xA2nh \xC3\x89t\xC3\xA9 "
                            "\xE2\x96\xB6 \xE2\x96\xBA \xE2\x96\xA0 \xE2\x97\x8F egsy GHKNPRSTV";
  for (bool bold : {false, true}) {
    Line l{bold ? "custom bold" : "custom regular", {}};
    l.run.cells = sfx::textToCells(words, bold);
    // textToCells supplies only cells, so the advances are filled in here, one per cell. Their
    // number comes from the cells because one character can take several bytes of words.
    l.run.advances.assign(l.run.cells.size(), 0.6f);
    lines.push_back(l);
  }
  for (bool bold : {false, true})
    lines.push_back({bold ? "proportional bold" : "proportional regular",
                     sfx::layoutText("The quick brown fox jumps over the lazy dog. 0123456789 @#%&*{[(?!)]}", bold)});

  const float size = 24.0f, pitch = 30.0f, left = 6.0f;
  // 40 cells with an advance of 1 at size 24 take 960 pixels, so with both margins W is 972. The
  // height follows from the number of lines, so all of them are gathered first.
  const int W = static_cast<int>(left * 2 + perLine * size), H = static_cast<int>(pitch * lines.size() + 8);
  std::vector<sfx::F4> img(size_t(W) * H, sfx::f4(0, 0, 0, 1));
  sfx::BufferPool& pool = sfx::poolFor(*sfx::cpuBackend());
  sfx::StateMap state;
  {
    // One context draws all the lines. It ends with this block, before the state it points to is
    // cleared.
    sfx::Ctx ctx;
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &pool;
    ctx.state = &state;
    ctx.width = W;
    ctx.height = H;
    for (size_t i = 0; i < lines.size(); ++i)
      sfx::drawText(ctx, img.data(), W, H, lines[i].run, left, 4.0f + pitch * i, size, sfx::f4(1, 1, 1, 1), 0, 0,
                    sfx::f4(0, 0, 0, 0), 1, 1);
  }
  state.clear();

  std::vector<unsigned char> grey(img.size());
  // White text on black makes red enough for the grey value. Clamping keeps the cast in range and
  // adding 0.5 rounds to nearest: 0.5 becomes 128.
  for (size_t i = 0; i < img.size(); ++i)
    grey[i] = static_cast<unsigned char>(std::clamp(img[i].x, 0.0f, 1.0f) * 255.0f + 0.5f);
  for (size_t i = 0; i < lines.size(); ++i) {
    long ink = 0;
    // Line i owns the 30 rows from 30 * i, and its text starts 4 rows further down. Only pixels
    // brighter than 64 count, which leaves out faint edges.
    for (int y = static_cast<int>(pitch * i); y < static_cast<int>(pitch * (i + 1)); ++y)
      for (int x = 0; x < W; ++x) ink += grey[size_t(y) * W + x] > 64;
    // A line of more than two cells needs over 60 bright pixels, a shorter one over 30. EXPECT
    // lets the test go on after a failure, so the picture is still written for looking at.
    EXPECT_GT(ink, 30 * static_cast<long>(lines[i].run.cells.size() > 2 ? 2 : 1)) << lines[i].name;
  }
  EXPECT_TRUE(writeImage(std::string(SFX_TEST_OUTPUT_DIR) + "/text_alphabets", W, H, grey));
}

}  // namespace
