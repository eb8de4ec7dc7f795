/*
 * Expands label templates into text and draws text into the picture as glyphs. formatTag scans a
 * template and asks tokenValue for each braced name, while drawTag takes finished text, shuffles
 * it, turns it into glyph cells and launches one k_ttext over the rectangle the tag covers. The
 * two halves meet only in the caller: drawTag expands no tokens itself. Nothing is remembered
 * between calls; the shuffle is hashed from position, frame and seeds, so rendering a frame again
 * gives the same characters.
 */
#include "looks/vision/vision_tags.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "looks/type/text.h"
#include "looks/vision/vision_kernels.h"
#include "looks/vision/vision_overlay.h"

namespace sfx {

namespace {

// Nearest whole number, halves away from zero, held to +-1e9 (NaN gives 0).
long long roundHeld(double v) {
  // Only NaN differs from itself. It has to leave here because clamp would pass it through and
  // llround has no defined result for it.
  if (!(v == v)) return 0;
  return std::llround(std::clamp(v, -1.0e9, 1.0e9));
}

std::string decimal(long long v) { return std::to_string(v); }

std::string fixed2(double v) {
  char buf[32];
  // to_chars ignores the locale and writes no terminator, so the string is built up to res.ptr;
  // 0.5 gives "0.50".
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr);
}

// Returns false for an unknown name and leaves *out alone, which lets formatTag copy the braces
// through. x and y are the centre of the box, not a corner: with f = 2, x0 = 10 and x1 = 21, {x}
// is 31 and {w} is 22.
bool tokenValue(const std::string& token, const TraceBox& b, int64_t frame, int64_t count, const std::string& word,
                double f, std::string* out) {
  // Capped so that a label never claims certainty: 1.0 prints as "0.99" or "99%". NaN counts as 0.
  const double conf = b.conf == b.conf ? std::min(static_cast<double>(b.conf), 0.99) : 0.0;
  const uint32_t id = static_cast<uint32_t>(b.id);
  char buf[32];
  if (token == "x") {
    *out = decimal(roundHeld(f * (static_cast<double>(b.x0) + b.x1) / 2.0));
  } else if (token == "y") {
    *out = decimal(roundHeld(f * (static_cast<double>(b.y0) + b.y1) / 2.0));
  } else if (token == "w") {
    *out = decimal(roundHeld(f * (static_cast<double>(b.x1) - b.x0)));
  } else if (token == "h") {
    *out = decimal(roundHeld(f * (static_cast<double>(b.y1) - b.y0)));
  } else if (token == "n") {
    // Last two digits of the id, so id 107 shows "07" and ids a hundred apart look alike.
    std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(b.id % 100));
    *out = buf;
  } else if (token == "id") {
    *out = decimal(b.id);
  } else if (token == "num") {
    // Hashed from the id alone, so a box shows the same three digits for as long as it keeps its
    // id.
    std::snprintf(buf, sizeof buf, "%03u", static_cast<unsigned>(traceMix(id, 77u) % 1000u));
    *out = buf;
  } else if (token == "pct") {
    *out = decimal(roundHeld(conf * 100.0)) + "%";
  } else if (token == "conf") {
    *out = fixed2(conf);
  } else if (token == "word") {
    // The limit of 24 counts characters rather than bytes, so a multi-byte character is never cut
    // in half.
    const std::vector<std::string> chars = utf8Chars(word);
    out->clear();
    for (size_t i = 0; i < chars.size() && i < 24; ++i) *out += chars[i];
  } else if (token == "frame") {
    *out = decimal(frame);
  } else if (token == "count") {
    *out = decimal(count);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> utf8Chars(const std::string& text) {
  std::vector<std::string> chars;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    // The lead byte's high bits give the length: 0xC3 & 0xE0 is 0xC0, so two bytes. ASCII and
    // stray continuation bytes match no case and stay at one, so the loop always advances.
    if ((b & 0xE0) == 0xC0)
      len = 2;
    else if ((b & 0xF0) == 0xE0)
      len = 3;
    else if ((b & 0xF8) == 0xF0)
      len = 4;
    // A character cut short by the end or by a byte that does not continue it ends early.
    size_t n = 1;
    while (n < len && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    chars.push_back(text.substr(i, n));
    i += n;
  }
  return chars;
}

std::string formatTag(const std::string& tmpl, const TraceBox& box, int64_t frame, int64_t count,
                      const std::string& word, float referenceWidth, float targetWidth) {
  // Box coordinates are scaled to the target width: 1920 to 3840 gives 2. A zero reference or a
  // ratio that is not finite falls back to 1.
  const double f = referenceWidth != 0.0f && std::isfinite(targetWidth / referenceWidth)
                       ? static_cast<double>(targetWidth) / referenceWidth
                       : 1.0;
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] == '{') {
      const size_t close = tmpl.find('}', i + 1);
      if (close != std::string::npos) {
        std::string value;
        if (tokenValue(tmpl.substr(i + 1, close - i - 1), box, frame, count, word, f, &value))
          out += value;
        else
          out.append(tmpl, i, close - i + 1);
        // Scanning resumes after the brace, so inserted text is not expanded again: a word that
        // itself contains "{x}" prints literally.
        i = close + 1;
        continue;
      }
    }
    out += tmpl[i];
    ++i;
  }
  return out;
}

std::string shuffleTag(const std::string& text, float amount, int64_t frame, uint32_t seedParam, uint32_t tagSeed) {
  if (!(amount > 0.0f)) return text;
  static const char kSwap[] = "0123456789ABCDEFXYZ#%";
  const std::vector<std::string> chars = utf8Chars(text);
  const uint32_t n = static_cast<uint32_t>(frame);
  std::string out;
  for (size_t k = 0; k < chars.size(); ++k) {
    const uint32_t i = static_cast<uint32_t>(k);
    if (chars[k] == " ") {
      out += chars[k];
      continue;
    }
    // The low 24 bits of the hash become a share from 0 to 1. Because amount is halved, 1.0 swaps
    // about half of the characters.
    const uint32_t h = traceMix(tagSeed + 7u * i, 3u * n + seedParam);
    if (amount * 0.5f > static_cast<float>(h & 0xffffffu) / 16777215.0f) {
      // 21 is the number of characters in kSwap without its terminator; change both together.
      out += kSwap[traceMix(i, tagSeed + n) % 21u];
    } else {
      out += chars[k];
    }
  }
  return out;
}

void drawTag(const TagContext& tc, const std::string& source, float x, float y, const F4& colour, float opacity,
             uint32_t tagSeed) {
  if (source.empty() || !tc.ctx || !tc.image || tc.W < 1 || tc.H < 1) return;
  const std::string text = shuffleTag(source, tc.scramble, tc.frame, tc.seed, tagSeed);
  const std::vector<int32_t> cells = textToCells(text, false);
  const int n = static_cast<int>(std::min<size_t>(cells.size(), kTagMaxGlyphs));
  if (n == 0) return;
  const float P = tc.size, R = 0.6f * tc.size;
  const float W = static_cast<float>(tc.W), H = static_cast<float>(tc.H);
  // The left limit is applied last, so text wider than the picture starts at 1 and runs off the
  // right. With W = 100, five glyphs and size 10, x is at most 69.
  x = std::max(1.0f, std::min(x, W - static_cast<float>(n) * R - 1.0f));
  y = std::max(1.0f, std::min(y, H - P - 1.0f));
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  // The launch covers the text plus a margin of 0.3 of its size on each side, cut to the picture.
  // At size 10, y = 20 gives rows 17 to 32.
  const int bx0 = std::max(0, static_cast<int>(std::floor(x - 0.3f * P)));
  const int bx1 = std::min(tc.W, static_cast<int>(std::ceil(std::min(x + static_cast<float>(n) * R + 0.3f * P, W))));
  const int by0 = std::max(0, static_cast<int>(std::floor(y - 0.3f * P)));
  const int by1 = std::min(tc.H, static_cast<int>(std::ceil(std::min(y + 1.3f * P, H))));
  if (bx1 <= bx0 || by1 <= by0) return;
  TtextBlock b;
  // The block is handed over as raw bytes, so fields not set below must be zero; the backing's
  // colour channels stay 0 this way and only its alpha is filled in.
  std::memset(&b, 0, sizeof b);
  b.width = bx1 - bx0;
  b.height = by1 - by0;
  b.image = tc.image;
  b.imageW = tc.W;
  b.imageH = tc.H;
  b.boxX = bx0;
  b.boxY = by0;
  b.atlas = tc.atlas;
  for (int i = 0; i < n; ++i) b.cells[i] = cells[static_cast<size_t>(i)];
  b.count = n;
  b.x = x;
  b.y = y;
  b.size = P;
  b.advance = R;
  b.colour[0] = colour.x;
  b.colour[1] = colour.y;
  b.colour[2] = colour.z;
  b.colour[3] = colour.w;
  b.opacity = opacity;
  b.backing = tc.backing > 0.0f ? 1 : 0;
  b.backingColour[3] = tc.backing;
  b.halo = tc.halo ? 0.6f : 0.0f;
  tc.ctx->backend->launch("k_ttext", &b, sizeof b, b.width, b.height);
}

}  // namespace sfx
