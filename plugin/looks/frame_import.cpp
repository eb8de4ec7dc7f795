/*
 * Turns a host image into a packed frame by running the import kernel, then measures and records
 * that frame for the cache. Pixels are 32-bit words in buffers from the pool, and kernels run on
 * whichever backend the render chose. The signature computed here is what makeFrameRecord stores.
 */
#include "plugin/looks/frame_import.h"

#include <new>
#include <vector>

#include "engine/host_memory.h"
#include "engine/kernels/io.h"

namespace tavelund {

namespace {
// On a GPU backend frame.ptr is device memory, so the whole frame is downloaded before the CPU may
// read it.
bool frameAllZero(sfx::Backend& backend, const sfx::DBuf& frame, size_t words) {
  if (!backend.isGpu()) {
    const uint32_t* p = static_cast<const uint32_t*>(frame.ptr);
    for (size_t i = 0; i < words; ++i)
      if (p[i] != 0u) return false;
    return true;
  }
  std::vector<uint32_t> host(words, 0u);
  backend.download(host.data(), frame.ptr, words * 4);
  for (uint32_t w : host)
    if (w != 0u) return false;
  return true;
}
}  // namespace

std::shared_ptr<sfx::DBuf> importSource(const ImportValues& iv, const HostImageInfo& img) {
  // Four bytes per pixel; the cast comes first so that the product is computed in size_t and not
  // in int.
  std::shared_ptr<sfx::DBuf> buf = sfx::acquireBuffer(*iv.pool, static_cast<size_t>(iv.pw) * iv.ph * 4);
  // Lives until the function returns, so whatever stagingCopy leaves in it outlasts the launch
  // that is given b.src.
  StagedImage staged;
  sfx::ImportBlock b{};
  b.width = iv.pw;
  b.height = iv.ph;
  b.src = stagingCopy(iv.staging, img, staged);
  b.originX = iv.originX;
  b.originY = iv.originY;
  b.fullH = iv.fullH;
  b.factor = iv.factor;
  b.dst = static_cast<uint32_t*>(buf->ptr);
  if (b.width >= 1 && b.height >= 1) iv.backend->launch("k_import", &b, sizeof b, b.width, b.height);
  return buf;
}

uint64_t frameSignature(sfx::BufferPool& pool, sfx::Backend& backend, int pw, int ph, const sfx::DBuf& frame,
                        bool* blank) {
  float samples[1024] = {};
  {
    // 256 samples of four floats are 4096 bytes, the size of the samples array. The inner scope
    // lets go of the buffer before the possible full-frame check.
    std::shared_ptr<sfx::DBuf> out = sfx::acquireBuffer(pool, 4096);
    sfx::SigBlock b{};
    b.width = 256;
    b.height = 1;
    b.frame = static_cast<const uint32_t*>(frame.ptr);
    b.frameW = pw;
    b.frameH = ph;
    b.out = static_cast<sfx::F4*>(out->ptr);
    backend.launch("k_sig", &b, sizeof b, 256, 1);
    backend.download(samples, out->ptr, sizeof samples);
  }
  // The samples rule most frames out cheaply; only an all-zero sample set looks at every pixel.
  *blank = samplesAllZero(samples) && frameAllZero(backend, frame, static_cast<size_t>(pw) * ph);
  return signatureOfSamples(samples);
}

FrameRecord makeFrameRecord(uint64_t* useCounter, sfx::Backend& backend, const std::shared_ptr<sfx::DBuf>& frame,
                            uint64_t signature, int pw, int ph) {
  FrameRecord r;
  // Incremented before use, so a newer record has a larger lastUse and trimToWindow drops it
  // later.
  r.lastUse = ++*useCounter;
  r.signature = signature;
  if (backend.isGpu()) {
    const size_t bytes = static_cast<size_t>(pw) * ph * 4;
    std::shared_ptr<sfx::HostBlob> blob;
    // Lack of host memory does not fail the render: the record keeps its signature, but
    // holdsPicture() is false.
    try {
      blob = sfx::makeHostBlob(bytes);
    } catch (const std::bad_alloc&) {
      blob = nullptr;
    }
    if (blob) {
      backend.download(blob->data, frame->ptr, bytes);
      r.hostCopy = std::move(blob);
    }
  } else {
    // Shared, not copied: the buffer stays alive as long as the record does, so later writes to it
    // would change the cached picture.
    r.frame = frame;
  }
  return r;
}

}  // namespace tavelund
