// Small pieces every look's render starts and ends with.
#pragma once
#include <cstddef>
#include <memory>

#include "engine/ctx.h"
#include "engine/hd.h"

namespace sfx {

inline size_t f4Bytes(int w, int h) { return static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(F4); }

// A packed frame of at least w by h pixels.
inline bool frameFits(const std::shared_ptr<DBuf>& frame, int w, int h) {
  return frame && frame->ptr && frame->bytes >= static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(uint32_t);
}

// Checks the context a render draws into and takes the backend's pool when it has none. Throws
// std::invalid_argument, naming the look, for a context without backend or with an output smaller
// than the processing frame; false when the processing size leaves nothing to draw.
bool prepareRender(Ctx& ctx, const char* lookName);

// Transparent black over the whole output (a defined picture where there is no source).
void clearOutput(Ctx& ctx);

}  // namespace sfx
