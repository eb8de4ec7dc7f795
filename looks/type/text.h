// The text engine: the glyph atlas and its tables, and the functions that turn text into atlas
// cells and draw runs of cells with k_text. The public door of looks/type for every look that
// draws text.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "engine/hd.h"
#include "engine/look.h"
#include "engine/pool.h"
#include "looks/type/glyph_set.h"

namespace sfx {

// The atlas: kAtlasCellCount cells of 32x32 coverage bytes, row by row from the top.
const uint8_t* atlasData();

// Index of the alphabet named exactly `name`; 0 when none is.
int charSetIndex(const char* name);

// The word list behind the "English words" fill rule, and the text made of it: built once per
// process on first use.
const std::vector<std::string>& wordList();
const std::string& englishWordsText();

// What a text-driven fill uses when its text gives no cell at all.
inline constexpr const char* kFallbackText = "TAVELUND ";

// A laid-out run: one atlas cell and one advance (in glyph heights) per glyph.
struct GlyphRun {
  std::vector<int32_t> cells;
  std::vector<float> advances;
};

// The atlas and the slot-to-cell map on the backend, kept in the per-look state store.
struct AtlasBufs {
  std::shared_ptr<DBuf> atlas;
  std::shared_ptr<DBuf> cellMap;
};

// The instance's atlas buffers under the store key "atlas", uploaded on the first call. A context
// without a store gets buffers of its own that last as long as the context (the render). Throws
// std::bad_alloc when the pool cannot supply them, std::invalid_argument without a backend.
AtlasBufs& glyphAtlas(Ctx& ctx);

// One cell per character of UTF-8 text, through the custom-text tables of the weight. Characters
// outside the set, and a lead byte not followed by its continuation bytes, give '?'; a stray
// continuation byte gives nothing; a character cut off at the end of the text ends it.
std::vector<int32_t> textToCells(const std::string& utf8, bool bold);

// One glyph per byte in the proportional font; bytes outside printable ASCII become '?'.
GlyphRun layoutText(const std::string& text, bool bold);

// Width in pixels of the part of the run drawText draws (its first 96 glyphs).
float textWidth(const GlyphRun& run, float size, float widthScale);

// Draws the run into image (width x height, row 0 at the top) with k_text: x, y the run's left
// and top, size the glyph height in pixels; shadow holds the shadow colour and, in w, its strength.
void drawText(Ctx& ctx, F4* image, int width, int height, const GlyphRun& run, float x, float y, float size,
              const F4& colour, float outline, float shadowSize, const F4& shadow, float widthScale, float opacity);

// Draws atlas cells as a monospaced run (0.6 of size per glyph) over the context's image size.
void drawCells(Ctx& ctx, F4* image, const std::vector<int32_t>& cells, float x, float y, float size,
               const F4& colour, float outline);

// A preset: the values, then each extra list in order, and the texts.
Preset makePreset(const char* name, const std::vector<PresetValue>& values,
                  const std::vector<std::vector<PresetValue>>& extraValues, const std::vector<PresetText>& texts);

}  // namespace sfx
