// Pooled backend buffers: released blocks are cached per backend and handed out again to a
// request of exactly the same size.
#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "engine/backend.h"

namespace sfx {

struct BufferPool {
  Backend* backend = nullptr;
  std::multimap<size_t, void*> freeBlocks;
  size_t cachedBytes = 0;
  size_t limit = 0x30000000;
  size_t liveBlocks = 0;  // blocks handed out and not yet back
  std::mutex mutex;
};

struct DBuf {
  BufferPool* pool = nullptr;
  void* ptr = nullptr;
  size_t bytes = 0;
};

// Host staging memory (pinned when the CUDA driver can give it); freed on destruction.
struct HostBlob {
  void* data = nullptr;
  size_t bytes = 0;
  bool pinned = false;
  HostBlob() = default;
  HostBlob(void* d, size_t n, bool p) : data(d), bytes(n), pinned(p) {}
  HostBlob(const HostBlob&) = delete;
  HostBlob& operator=(const HostBlob&) = delete;
  ~HostBlob();
};
// A host blob of `bytes` bytes; null when no memory can be had.
std::shared_ptr<HostBlob> makeHostBlob(size_t bytes);

// A block of exactly `bytes` bytes (a request of 0 is served as 4). Throws std::bad_alloc when
// the backend cannot provide it, after one retry with an emptied cache.
std::shared_ptr<DBuf> acquireBuffer(BufferPool& pool, size_t bytes);
// Frees cached blocks, largest first, until at most targetBytes are cached. Caller holds pool.mutex.
void trimPool(BufferPool& pool, size_t targetBytes);
// Frees every cached block (after syncing the backend); blocks in use stay theirs. Takes pool.mutex.
void releaseCachedBlocks(BufferPool& pool);
// At unload: frees the backend's cached blocks and, when none is in use any more, the pool itself
// (the next poolFor makes a new one).
void releasePoolAtUnload(Backend& backend);
// As acquireBuffer, for a caller that already holds pool.mutex.
std::shared_ptr<DBuf> acquireBufferLocked(BufferPool& pool, size_t bytes);

// The pool of a backend, made on first use under one process-wide lock.
BufferPool& poolFor(Backend& backend);

struct Ctx;
std::shared_ptr<DBuf> uploadBytes(Ctx& ctx, const void* data, size_t bytes);

template <class T>
std::shared_ptr<DBuf> uploadVector(Ctx& ctx, const std::vector<T>& data) {
  return uploadBytes(ctx, data.data(), data.size() * sizeof(T));
}

}  // namespace sfx
