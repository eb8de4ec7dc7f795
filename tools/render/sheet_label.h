// Text on the command's own pictures (contact-sheet row labels), drawn with the TYPE look's text
// engine on the CPU, so no font or text library is needed.
#pragma once
#include <string>

#include "tools/render/image.h"

namespace sfx::cli {

// Draws one line of printable ASCII into `image`: left edge x, top y, glyph height `size` pixels,
// in the colour (r, g, b). Whatever falls outside the picture is cut off.
void drawLabel(Image& image, const std::string& text, float x, float y, float size, float r, float g, float b);

}  // namespace sfx::cli
