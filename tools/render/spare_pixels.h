// Frame-sized pixel buffers handed on for reuse. A picture decoded, copied out of the host or
// encoded takes the memory one before it let go, instead of fresh pages from the system, which
// the system first maps and clears (one fault a page) and takes back again when it is freed.
#pragma once
#include <cstddef>
#include <vector>

namespace sfx::cli {

// A buffer of `values` floats, its contents left as they are: the caller writes every value.
std::vector<float> takePixels(size_t values);
// Keeps `pixels` for a later takePixels of the same size; a few at most are kept, others freed.
void givePixels(std::vector<float>&& pixels);

}  // namespace sfx::cli
