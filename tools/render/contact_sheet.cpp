/*
 * Lays pictures out on a grid whose tile shape comes from the first non-empty picture. The grid is
 * measured first, the sheet is filled with an opaque dark background, and each picture is then
 * shrunk or enlarged by resizeImage(), centred in its tile and blended over that background. Row
 * labels are drawn last, in bands reserved above the rows.
 */
#include "tools/render/contact_sheet.h"

#include <algorithm>
#include <cmath>

#include "tools/render/cli_error.h"
#include "tools/render/sheet_label.h"

namespace sfx::cli {

// Averages, for each output pixel, the box of source pixels it touches, with whole pixels weighted
// equally. Box edges round outward, so neighbours may share a pixel: from 5 columns to 2 the step
// is 2.5, and the boxes are columns 0-2 and 2-4. An empty source gives a transparent black
// picture, and sizes below 1 become 1.
Image resizeImage(const Image& src, int w, int h) {
  Image out(std::max(w, 1), std::max(h, 1));
  if (src.empty()) return out;
  const double sx = static_cast<double>(src.width) / out.width, sy = static_cast<double>(src.height) / out.height;
  for (int y = 0; y < out.height; ++y) {
    const int y0 = std::min(src.height - 1, static_cast<int>(std::floor(y * sy)));
    // The box holds at least one row, and likewise one column below, so the division by n is never
    // by zero; when upscaling this picks a single sample.
    const int y1 = std::max(y0 + 1, std::min(src.height, static_cast<int>(std::ceil((y + 1) * sy))));
    for (int x = 0; x < out.width; ++x) {
      const int x0 = std::min(src.width - 1, static_cast<int>(std::floor(x * sx)));
      const int x1 = std::max(x0 + 1, std::min(src.width, static_cast<int>(std::ceil((x + 1) * sx))));
      double acc[4] = {0, 0, 0, 0};
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
          const float* p = src.at(xx, yy);
          // NaN and infinity count as 0 but still count in n, so one bad sample darkens its pixel
          // instead of spoiling the whole average.
          for (int c = 0; c < 4; ++c) acc[c] += std::isfinite(p[c]) ? p[c] : 0.0;
        }
      const double n = static_cast<double>(y1 - y0) * (x1 - x0);
      float* d = out.at(x, y);
      for (int c = 0; c < 4; ++c) d[c] = static_cast<float>(acc[c] / n);
    }
  }
  return out;
}

Image makeContactSheet(const std::vector<Image>& images, int columns, int tileWidth,
                       const std::vector<std::string>& rowLabels) {
  const Image* first = nullptr;
  for (const Image& i : images)
    if (!i.empty()) {
      first = &i;
      break;
    }
  if (!first) usageError("contact sheet: no pictures to lay out");
  // At least one picture exists by now, so the clamp's bounds are valid. Asking for 5 columns with
  // 3 pictures gives a sheet 3 tiles wide.
  columns = std::clamp(columns, 1, static_cast<int>(images.size()));
  tileWidth = std::clamp(tileWidth, 16, 4096);
  // A 1920x1080 first picture with tiles 320 wide gives a height of 180.
  const int tileHeight = std::max(1, static_cast<int>(std::lround(static_cast<double>(tileWidth) * first->height / first->width)));
  const int gap = 4;
  // Rounds up so that a part-filled last row counts: 7 pictures in 3 columns give (7 + 2) / 3 = 3
  // rows.
  const int rows = static_cast<int>((images.size() + columns - 1) / columns);
  if (static_cast<int>(rowLabels.size()) > rows)
    usageError("contact sheet: " + std::to_string(rowLabels.size()) + " row labels for " + std::to_string(rows) +
               " row" + (rows == 1 ? "" : "s"));
  const int band = rowLabels.empty() ? 0 : 28;  // label band above each row
  const int rowPitch = band + tileHeight + gap;
  Image sheet(gap + columns * (tileWidth + gap), gap + rows * rowPitch);
  for (size_t i = 0; i < sheet.pixels.size(); i += 4) {
    sheet.pixels[i] = sheet.pixels[i + 1] = sheet.pixels[i + 2] = 0.08f;
    sheet.pixels[i + 3] = 1.0f;
  }
  for (size_t i = 0; i < images.size(); ++i) {
    // The index still advances, so later pictures keep their places in the grid.
    if (images[i].empty()) continue;
    // Fit inside the tile, centred, aspect kept.
    const double k = std::min(static_cast<double>(tileWidth) / images[i].width, static_cast<double>(tileHeight) / images[i].height);
    // A very long or narrow picture could round to 0 on one side, and rounding must not push it
    // past the tile either.
    const int w = std::clamp(static_cast<int>(std::lround(images[i].width * k)), 1, tileWidth);
    const int h = std::clamp(static_cast<int>(std::lround(images[i].height * k)), 1, tileHeight);
    const Image tile = resizeImage(images[i], w, h);
    const int ox = gap + static_cast<int>(i % columns) * (tileWidth + gap) + (tileWidth - w) / 2;
    const int oy = gap + static_cast<int>(i / columns) * rowPitch + band + (tileHeight - h) / 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float* s = tile.at(x, y);
        float* d = sheet.at(ox + x, oy + y);
        // Over the dark background, by the tile's alpha.
        const float a = std::clamp(s[3], 0.0f, 1.0f);
        // The colour is added without being multiplied by alpha, so it is taken as already
        // premultiplied.
        for (int c = 0; c < 3; ++c) d[c] = s[c] + d[c] * (1.0f - a);
        d[3] = 1.0f;
      }
  }
  for (size_t r = 0; r < rowLabels.size(); ++r)
    drawLabel(sheet, rowLabels[r], gap + 2.0f, gap + static_cast<float>(r) * rowPitch + 3.0f, 22.0f, 0.92f, 0.92f, 0.92f);
  return sheet;
}

}  // namespace sfx::cli
