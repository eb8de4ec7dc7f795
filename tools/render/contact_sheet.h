// A contact sheet: pictures scaled down to one tile size and laid out in rows.
#pragma once
#include <string>
#include <vector>

#include "tools/render/image.h"

namespace sfx::cli {

// Lays `images` out left to right, `columns` per row, each scaled (area average, aspect kept) into a
// tile `tileWidth` wide and as high as the first picture's aspect asks; a dark frame between tiles.
// With `rowLabels`, each row has a band above it with its label (the Nth label names row N; rows
// past the last label get an empty band). An empty image leaves its tile dark. Throws CliError
// (usage) when there is nothing to lay out or more labels than rows.
Image makeContactSheet(const std::vector<Image>& images, int columns, int tileWidth,
                       const std::vector<std::string>& rowLabels = {});

// Area-average resize to w x h (also serves upscaling, by nearest sample).
Image resizeImage(const Image& src, int w, int h);

}  // namespace sfx::cli
