// VISION's text tags: templates with tokens expanded per box or marker, an optional character
// shuffle, and k_ttext drawing the glyphs straight into the output.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "engine/hd.h"
#include "looks/vision/vision_detect.h"

namespace sfx {

// The characters of UTF-8 text, one string each (a lead byte with its continuation bytes; a
// stray byte on its own).
std::vector<std::string> utf8Chars(const std::string& text);

// The template with its tokens replaced: {x} {y} {w} {h} {id} {n} {num} {conf} {pct} {frame}
// {count} {word}. Coordinates scale by targetWidth / referenceWidth. Unknown tokens and a "{"
// without a later "}" stay as they are. Numbers print the same in every locale.
std::string formatTag(const std::string& tmpl, const TraceBox& box, int64_t frame, int64_t count,
                      const std::string& word, float referenceWidth, float targetWidth);

// The text with characters replaced by the shuffle of one frame (blanks never change).
std::string shuffleTag(const std::string& text, float amount, int64_t frame, uint32_t seedParam, uint32_t tagSeed);

struct TagContext {
  Ctx* ctx = nullptr;
  F4* image = nullptr;
  const uint8_t* atlas = nullptr;
  float scramble = 0.0f;
  int64_t frame = 0;
  uint32_t seed = 0;
  float size = 6.0f;  // S_t, glyph height in pixels; slots are 0.6 of it wide
  int32_t W = 0, H = 0;
  float backing = 0.0f;  // "labelBg"
  bool halo = false;
};

// Draws one tag with its left edge at x and its top at y (held inside the picture).
void drawTag(const TagContext& tc, const std::string& text, float x, float y, const F4& colour, float opacity,
             uint32_t tagSeed);

}  // namespace sfx
