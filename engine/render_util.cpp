/*
 * Readies a render and blanks its output: prepareRender settles backend, pool and output before
 * any drawing, and clearOutput quietly gives up on a context it cannot write to.
 */
#include "engine/render_util.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace sfx {

bool prepareRender(Ctx& ctx, const char* lookName) {
  if (!ctx.backend) throw std::invalid_argument(std::string(lookName) + ": the render context has no compute backend");
  if (!ctx.pool) ctx.pool = &poolFor(*ctx.backend);
  if (ctx.width < 1 || ctx.height < 1) return false;
  if (!ctx.output || !ctx.output->ptr || ctx.output->bytes < f4Bytes(ctx.width, ctx.height))
    throw std::invalid_argument(std::string(lookName) +
                                ": the output buffer is missing or smaller than the processing frame");
  return true;
}

void clearOutput(Ctx& ctx) {
  if (!ctx.backend || !ctx.output || !ctx.output->ptr || ctx.width < 1 || ctx.height < 1) return;
  // An output smaller than the frame is cleared as far as it reaches, so the upload stays inside
  // the buffer.
  const size_t bytes = std::min(ctx.output->bytes, f4Bytes(ctx.width, ctx.height));
  std::vector<unsigned char> zeros(bytes, 0);
  ctx.backend->upload(ctx.output->ptr, zeros.data(), bytes);
}

}  // namespace sfx
