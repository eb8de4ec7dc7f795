#include "engine/pool.h"

#include <algorithm>
#include <iterator>

#include "engine/ctx.h"
#include "engine/host_memory.h"

namespace sfx {

HostBlob::~HostBlob() { hostFree(data, pinned); }

std::shared_ptr<HostBlob> makeHostBlob(size_t bytes) {
  bool pinned = false;
  void* p = hostAlloc(bytes, &pinned);
  if (!p) return nullptr;
  try {
    return std::make_shared<HostBlob>(p, bytes, pinned);
  } catch (...) {
    hostFree(p, pinned);
    throw;
  }
}

namespace {

std::mutex& poolCreationLock() {
  static std::mutex m;
  return m;
}

// The pool whose lock this thread holds while it builds an owner; a release from inside that
// construction (its failure path) must not take the lock a second time.
thread_local BufferPool* tPoolLockHeld = nullptr;

void releaseDBuf(DBuf* d) noexcept {
  if (d->pool && d->ptr && d->pool == tPoolLockHeld) {
    d->pool->freeBlocks.emplace(d->bytes, d->ptr);
    d->pool->cachedBytes += d->bytes;
    --d->pool->liveBlocks;
  } else if (d->pool && d->ptr) {
    BufferPool& pool = *d->pool;
    bool cached = false;
    try {
      std::lock_guard<std::mutex> lock(pool.mutex);
      --pool.liveBlocks;
      pool.freeBlocks.emplace(d->bytes, d->ptr);
      cached = true;
      pool.cachedBytes += d->bytes;
      if (pool.cachedBytes > pool.limit) trimPool(pool, pool.limit / 2);
    } catch (...) {
      // A block that could not be cached (no memory for the map node) goes straight back; one
      // that is cached belongs to the pool now, whatever the trim did.
      if (!cached && pool.backend) pool.backend->release(d->ptr, d->bytes);
    }
  }
  delete d;
}

void releaseAllCached(BufferPool& pool) {
  while (!pool.freeBlocks.empty()) {
    auto last = std::prev(pool.freeBlocks.end());
    pool.backend->release(last->second, last->first);
    pool.cachedBytes -= last->first;
    pool.freeBlocks.erase(last);
  }
}

}  // namespace

void trimPool(BufferPool& pool, size_t targetBytes) {
  if (pool.cachedBytes <= targetBytes) return;
  pool.backend->sync();
  while (!pool.freeBlocks.empty() && pool.cachedBytes > targetBytes) {
    auto last = std::prev(pool.freeBlocks.end());
    pool.backend->release(last->second, last->first);
    pool.cachedBytes -= last->first;
    pool.freeBlocks.erase(last);
  }
}

void releaseCachedBlocks(BufferPool& pool) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (pool.freeBlocks.empty()) return;
  pool.backend->sync();
  releaseAllCached(pool);
}

void releasePoolAtUnload(Backend& backend) {
  std::lock_guard<std::mutex> creation(poolCreationLock());
  BufferPool* pool = backend.pool;
  if (!pool) return;
  bool unused = false;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (!pool->freeBlocks.empty()) {
      pool->backend->sync();
      releaseAllCached(*pool);
    }
    unused = pool->liveBlocks == 0;
  }
  if (unused) {
    backend.pool = nullptr;
    delete pool;
  }
}

std::shared_ptr<DBuf> acquireBufferLocked(BufferPool& pool, size_t bytes) {
  if (bytes == 0) bytes = 4;
  void* ptr = nullptr;
  auto it = pool.freeBlocks.lower_bound(bytes);
  if (it != pool.freeBlocks.end() && it->first == bytes) {
    ptr = it->second;
    pool.freeBlocks.erase(it);
    pool.cachedBytes -= bytes;
  } else {
    ptr = pool.backend->alloc(bytes);
    if (!ptr) {
      if (pool.freeBlocks.empty()) throw std::bad_alloc();
      pool.backend->sync();
      releaseAllCached(pool);
      ptr = pool.backend->alloc(bytes);
      if (!ptr) throw std::bad_alloc();
    }
  }
  DBuf* rec = nullptr;
  try {
    rec = new DBuf{&pool, ptr, bytes};
    ++pool.liveBlocks;
    tPoolLockHeld = &pool;
    std::shared_ptr<DBuf> owner(rec, &releaseDBuf);
    tPoolLockHeld = nullptr;
    return owner;
  } catch (...) {
    tPoolLockHeld = nullptr;
    // A failed shared_ptr construction has already run the deleter, which put the block back;
    // a failed `new` leaves it with us. Either way it ends up cached with its bytes counted.
    if (!rec) {
      pool.freeBlocks.emplace(bytes, ptr);
      pool.cachedBytes += bytes;
    }
    throw;
  }
}

std::shared_ptr<DBuf> acquireBuffer(BufferPool& pool, size_t bytes) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  return acquireBufferLocked(pool, bytes);
}

BufferPool& poolFor(Backend& backend) {
  std::lock_guard<std::mutex> lock(poolCreationLock());
  if (!backend.pool) {
    BufferPool* pool = new BufferPool();  // lives as long as the backend: to the end of the process
    pool->backend = &backend;
    backend.pool = pool;
  }
  return *backend.pool;
}

std::shared_ptr<DBuf> uploadBytes(Ctx& ctx, const void* data, size_t bytes) {
  const size_t m = std::max<size_t>(bytes, 4);
  std::shared_ptr<DBuf> buf;
  {
    std::lock_guard<std::mutex> lock(ctx.pool->mutex);
    buf = acquireBufferLocked(*ctx.pool, m);
  }
  if (bytes > 0) ctx.backend->upload(buf->ptr, data, bytes);
  return buf;
}

}  // namespace sfx
