// Bringing host images into the engine as packed frames, and what the frame cache keeps of
// them: the import at the processing size, the frame's signature (and whether it is blank),
// and the cache record made on the backend in use. Shared by both bundles' render roads.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/backend.h"
#include "engine/pool.h"
#include "plugin/looks/frame_cache.h"
#include "plugin/looks/staging.h"

namespace tavelund {

// Values one render shares between its own imports and every import of the frame fetch. The
// origin and full height are the reference image's, so images of different bounds line up.
struct ImportValues {
  sfx::BufferPool* pool = nullptr;
  sfx::Backend* backend = nullptr;
  int pw = 1, ph = 1;
  StagingValues staging;
  int originX = 0, originY = 0, fullH = 0, factor = 1;
};

// A packed frame of the processing size from one host image (staged through host memory when
// the render stages). Throws like stagingCopy; the pool throws when it has no buffer.
std::shared_ptr<sfx::DBuf> importSource(const ImportValues& iv, const HostImageInfo& img);

// The 64-bit signature of a packed frame; *blank is set when every pixel of it is zero.
uint64_t frameSignature(sfx::BufferPool& pool, sfx::Backend& backend, int pw, int ph, const sfx::DBuf& frame,
                        bool* blank);

// The cache record of a frame: the frame itself on the CPU, a host copy on a GPU backend (empty
// when no host memory can be had). Advances *useCounter.
FrameRecord makeFrameRecord(uint64_t* useCounter, sfx::Backend& backend, const std::shared_ptr<sfx::DBuf>& frame,
                            uint64_t signature, int pw, int ph);

}  // namespace tavelund
