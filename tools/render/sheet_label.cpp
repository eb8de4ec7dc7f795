/*
 * Draws a label by copying the picture into the text engine's pixel type, drawing there with a
 * context set up for the CPU, and copying all pixels back.
 */
#include "tools/render/sheet_label.h"

#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/pool.h"
#include "looks/type/text.h"

namespace sfx::cli {

void drawLabel(Image& image, const std::string& text, float x, float y, float size, float r, float g, float b) {
  if (image.empty() || text.empty()) return;
  const size_t n = static_cast<size_t>(image.width) * image.height;
  std::vector<F4> pixels(n);
  // Four floats make one pixel, so pixel i starts at i * 4.
  for (size_t i = 0; i < n; ++i) {
    const float* p = image.pixels.data() + i * 4;
    pixels[i] = f4(p[0], p[1], p[2], p[3]);
  }
  Ctx ctx;
  ctx.backend = cpuBackend();
  // The pool is looked up for the backend, so the backend has to be set first.
  ctx.pool = &poolFor(*ctx.backend);
  ctx.width = image.width;
  ctx.height = image.height;
  drawText(ctx, pixels.data(), image.width, image.height, layoutText(text, false), x, y, size, f4(r, g, b, 1.0f),
           0.0f, 0.0f, f4(0, 0, 0, 0), 1.0f, 1.0f);
  for (size_t i = 0; i < n; ++i) {
    float* p = image.pixels.data() + i * 4;
    p[0] = pixels[i].x, p[1] = pixels[i].y, p[2] = pixels[i].z, p[3] = pixels[i].w;
  }
}

}  // namespace sfx::cli
