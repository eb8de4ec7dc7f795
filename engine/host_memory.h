// Host staging memory: pinned through the CUDA driver when it is loaded, plain heap otherwise.
#pragma once
#include <cstddef>

namespace sfx {

// A block of bytes of host memory; *pinned tells how it was taken. Null when none can be had.
void* hostAlloc(size_t bytes, bool* pinned);
// Frees a block from hostAlloc; a null block is ignored.
void hostFree(void* p, bool pinned);

// The CUDA layer installs its pinned allocator here when the driver is loaded.
struct PinnedAllocator {
  void* (*alloc)(size_t bytes) = nullptr;
  void (*free)(void* p) = nullptr;
};
void setPinnedAllocator(PinnedAllocator a);

}  // namespace sfx
