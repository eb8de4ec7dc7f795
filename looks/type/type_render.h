// TYPE's render: a grid of character cells over the picture, measured, toned, masked, mapped to
// glyphs and drawn over a backdrop, then glow, screen finishes and an optional caption.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sfx {

struct Ctx;
struct Params;

// Writes the TYPE picture of ctx.time into ctx.output. Keeps only the glyph atlas between renders
// (in the state store under "atlas"). Without a usable current frame the output is transparent black.
void renderType(Ctx& ctx, const Params& params);

namespace typeset {

// The cell grid of a W x H frame at the given scale: cell size in pixels and the number of
// columns and rows (the last column and row may reach past the frame).
struct Grid {
  float cellWidth = 3.0f, cellHeight = 3.0f;
  int32_t cols = 0, rows = 0;
};
Grid grid(int width, int height, float scale, const Params& params);

// Where a caption of `cells` glyphs goes: left, top and glyph height in pixels.
struct CaptionPlace {
  float x = 0.0f, y = 0.0f, size = 6.0f;
};
CaptionPlace captionPlace(int width, int height, float scale, const Params& params, size_t cells);

// Box radius of the glow passes, in pixels.
int glowRadius(float scale, const Params& params);
// Scanline period in pixels.
float scanlinePeriod(float scale, const Params& params);

}  // namespace typeset

}  // namespace sfx
