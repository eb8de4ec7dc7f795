/*
 * Checks the buffer pool that keeps released blocks for reuse, together with the vector upload and
 * host blob helpers built around it. CountingBackend stands in for the device: it serves heap
 * memory, counts calls, and can fail an allocation or throw from sync. Tests acquire buffers, drop
 * the shared pointers to send the blocks back to the pool, and then compare the pool's cached
 * bytes with the backend's counters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/ctx.h"
#include "engine/pool.h"

namespace {

// A backend over host memory that counts its calls and fails allocations on demand.
class CountingBackend : public sfx::Backend {
 public:
  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override {
    ++allocs;
    // The call is counted before it fails, so allocs includes failed attempts. Each failure uses
    // up one of failNext.
    if (failNext > 0) {
      --failNext;
      return nullptr;
    }
    return std::malloc(bytes);
  }
  void release(void* p, size_t bytes) override {
    ++releases;
    // Sizes are kept in call order, which lets tests check the order in which a trim frees blocks.
    released.push_back(bytes);
    std::free(p);
  }
  void upload(void* dst, const void* src, size_t bytes) override {
    ++uploads;
    std::memcpy(dst, src, bytes);
  }
  void download(void* dst, const void* src, size_t bytes) override { std::memcpy(dst, src, bytes); }
  void launch(const char*, const void*, size_t, int, int) override {}
  void sync() override {
    ++syncs;
    if (throwOnSync) throw std::runtime_error("sync failed");
  }
  std::string lastError() const override { return {}; }

  int allocs = 0, releases = 0, syncs = 0, uploads = 0, failNext = 0;
  bool throwOnSync = false;
  std::vector<size_t> released;
};

struct PoolFixture : ::testing::Test {
  CountingBackend backend;
  sfx::BufferPool pool;
  void SetUp() override { pool.backend = &backend; }
  void TearDown() override {
    // trimPool is called with the pool's mutex held. Trimming to 0 gives the cached blocks back
    // while the backend still exists.
    std::lock_guard<std::mutex> lock(pool.mutex);
    sfx::trimPool(pool, 0);
  }
};

TEST_F(PoolFixture, ReusesOnlyTheExactSize) {
  void* first;
  {
    auto b = sfx::acquireBuffer(pool, 4 << 20);
    first = b->ptr;
  }
  EXPECT_EQ(pool.cachedBytes, size_t(4 << 20));
  {
    auto b = sfx::acquireBuffer(pool, 4 << 20);
    EXPECT_EQ(b->ptr, first);
    EXPECT_EQ(pool.cachedBytes, 0u);
  }
  const int allocsBefore = backend.allocs;
  // The cached 4 MiB block would be large enough for these 3 MiB, but only an equal size matches.
  auto smaller = sfx::acquireBuffer(pool, 3 << 20);
  EXPECT_EQ(backend.allocs, allocsBefore + 1) << "a larger cached block is never handed out";
  EXPECT_NE(smaller->ptr, first);
  EXPECT_EQ(pool.cachedBytes, size_t(4 << 20));
}

TEST_F(PoolFixture, TakesTheBlockCachedFirst) {
  auto a = sfx::acquireBuffer(pool, 256);
  auto b = sfx::acquireBuffer(pool, 256);
  void* pa = a->ptr;
  a.reset();
  b.reset();
  // Both blocks have the same size, so only the order of their return decides: a came back first
  // and is handed out first.
  auto c = sfx::acquireBuffer(pool, 256);
  EXPECT_EQ(c->ptr, pa);
}

TEST_F(PoolFixture, OverTheLimitTrimsLargestFirstToHalf) {
  pool.limit = 100;
  auto a = sfx::acquireBuffer(pool, 60);
  auto b = sfx::acquireBuffer(pool, 50);
  a.reset();
  EXPECT_EQ(backend.syncs, 0);
  // 60 cached bytes are under the limit of 100; 50 more make 110. The trim aims for half the
  // limit, 50, so freeing the 60-byte block is enough.
  b.reset();
  EXPECT_EQ(backend.syncs, 1);
  ASSERT_EQ(backend.released.size(), 1u);
  EXPECT_EQ(backend.released[0], 60u);
  EXPECT_EQ(pool.cachedBytes, 50u);
}

TEST_F(PoolFixture, AFailingTrimOnReleaseNeverFreesTheCachedBlockTwice) {
  pool.limit = 100;
  auto a = sfx::acquireBuffer(pool, 60);
  auto b = sfx::acquireBuffer(pool, 50);
  a.reset();
  backend.throwOnSync = true;
  // The sync comes before the first free, so when it throws nothing has been released and all 110
  // bytes stay cached. The exception must not leave the buffer's deleter.
  b.reset();  // over the limit: the trim's sync throws
  backend.throwOnSync = false;
  EXPECT_EQ(backend.releases, 0) << "both blocks stay cached";
  EXPECT_EQ(pool.cachedBytes, 110u);
  EXPECT_EQ(pool.freeBlocks.size(), 2u);
}

TEST_F(PoolFixture, TrimAtOrAboveTheCacheCallsNothing) {
  sfx::acquireBuffer(pool, 128).reset();
  std::lock_guard<std::mutex> lock(pool.mutex);
  // 128 cached bytes already meet a target of 128, so there is not even a sync.
  sfx::trimPool(pool, 128);
  sfx::trimPool(pool, 1000);
  EXPECT_EQ(backend.syncs, 0);
  EXPECT_EQ(backend.releases, 0);
}

TEST_F(PoolFixture, OutOfMemoryWithEmptyCacheThrowsAtOnce) {
  backend.failNext = 1;
  EXPECT_THROW(sfx::acquireBuffer(pool, 64), std::bad_alloc);
  // With nothing cached there is nothing to free, so neither a sync nor a second attempt follows
  // the first failure.
  EXPECT_EQ(backend.syncs, 0);
  EXPECT_EQ(backend.allocs, 1);
}

TEST_F(PoolFixture, OutOfMemoryRetriesOnceWithAnEmptiedCache) {
  sfx::acquireBuffer(pool, 64).reset();
  sfx::acquireBuffer(pool, 32).reset();
  // Only the first attempt fails. The pool then syncs once, frees 64 and 32 in that order, and the
  // second attempt succeeds.
  backend.failNext = 1;
  auto b = sfx::acquireBuffer(pool, 128);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(backend.syncs, 1);
  EXPECT_EQ(backend.released, (std::vector<size_t>{64, 32}));
  EXPECT_EQ(pool.cachedBytes, 0u);

  sfx::acquireBuffer(pool, 16).reset();
  // Both attempts fail this time; the 16-byte block is gone from the cache all the same.
  backend.failNext = 2;
  EXPECT_THROW(sfx::acquireBuffer(pool, 128), std::bad_alloc);
  EXPECT_EQ(pool.cachedBytes, 0u);
  EXPECT_TRUE(pool.freeBlocks.empty());
  EXPECT_TRUE(pool.mutex.try_lock()) << "the lock is released on the way out";
  // TearDown locks this mutex again, so the lock taken by try_lock has to be given back.
  pool.mutex.unlock();
}

TEST_F(PoolFixture, ZeroBytesIsServedAsFour) {
  auto b = sfx::acquireBuffer(pool, 0);
  EXPECT_EQ(b->bytes, 4u);
  b.reset();
  EXPECT_EQ(pool.cachedBytes, 4u);
  EXPECT_EQ(pool.freeBlocks.count(0), 0u) << "a zero-size entry would never be reused";
}

TEST_F(PoolFixture, EmptyRecordTouchesNoPool) {
  // The record claims 64 bytes but has no block; deleting it must not add those bytes to the
  // cache.
  sfx::DBuf* d = new sfx::DBuf{&pool, nullptr, 64};
  { std::shared_ptr<sfx::DBuf> owner(d, [](sfx::DBuf* p) { delete p; }); }
  EXPECT_EQ(pool.cachedBytes, 0u);
}

TEST_F(PoolFixture, UploadVectorRoundsUpAndUploadsOnlyData) {
  sfx::Ctx ctx;
  ctx.backend = &backend;
  ctx.pool = &pool;
  auto empty = sfx::uploadVector(ctx, std::vector<float>{});
  EXPECT_EQ(empty->bytes, 4u);
  // The empty vector still gets a 4-byte buffer, but there is no data to copy into it.
  EXPECT_EQ(backend.uploads, 0);
  auto three = sfx::uploadVector(ctx, std::vector<float>{1.f, 2.f, 3.f});
  EXPECT_EQ(three->bytes, 12u);
  EXPECT_EQ(backend.uploads, 1);
  const float* f = static_cast<const float*>(three->ptr);
  EXPECT_EQ(f[0], 1.f);
  EXPECT_EQ(f[2], 3.f);
}

TEST(PoolFor, MakesOnePoolPerBackend) {
  CountingBackend backend;
  sfx::BufferPool& a = sfx::poolFor(backend);
  sfx::BufferPool& b = sfx::poolFor(backend);
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.backend, &backend);
  EXPECT_EQ(a.limit, size_t(0x30000000));
  delete backend.pool;  // pools live as long as their backend; this one is on the stack
}

TEST(HostBlob, FreesItsBlock) {
  auto blob = sfx::makeHostBlob(1024);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->bytes, 1024u);
  EXPECT_FALSE(blob->pinned) << "no driver: plain heap memory";
  std::memset(blob->data, 0xAB, 1024);
}

}  // namespace
