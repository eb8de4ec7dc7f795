/*
 * Takes host blocks from an installed pinned allocator when it delivers, else from malloc, and
 * frees them by the flag the caller kept.
 */
#include "engine/host_memory.h"

#include <atomic>
#include <cstdlib>

namespace sfx {
namespace {
std::atomic<void* (*)(size_t)> gPinnedAlloc{nullptr};
std::atomic<void (*)(void*)> gPinnedFree{nullptr};
}  // namespace

void setPinnedAllocator(PinnedAllocator a) {
  gPinnedFree.store(a.free);
  gPinnedAlloc.store(a.alloc);
}

void* hostAlloc(size_t bytes, bool* pinned) {
  if (pinned) *pinned = false;
  // A zero-byte request still gets a real block, so null means failure.
  if (bytes == 0) bytes = 4;
  if (auto pa = gPinnedAlloc.load()) {
    if (void* p = pa(bytes)) {
      if (pinned) *pinned = true;
      return p;
    }
  }
  return std::malloc(bytes);
}

void hostFree(void* p, bool pinned) {
  if (!p) return;
  if (pinned) {
    if (auto pf = gPinnedFree.load()) pf(p);
    return;
  }
  std::free(p);
}

}  // namespace sfx
