// The CUDA backend on the fake driver: one backend per context with its module loaded once,
// launches on 16x16 blocks on the bound stream, failure texts recorded per thread, and frees
// made in the backend's own context.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/kernels/io.h"
#include "engine/pool.h"
#include "gpu/gpu_module.h"
#include "gpu_test_support.h"

namespace {

using namespace sfxtest;

class CudaBackendTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, while TearDown still runs.
  void SetUp() override {
    ASSERT_NE(sfx::gpuModuleText(), nullptr) << "the build embedded no GPU module";
    useFakeDriver();
  }
  void TearDown() override {
    // The context stack belongs to the thread, not to the test, so contexts left pushed here would
    // still be current in the next test.
    sfx::popPushedContexts();
    // Null removes any replacement text, so the next SetUp finds the embedded module again.
    sfx::setGpuModuleTextForTesting(nullptr);
  }
  sfx::CudaBackend* backend(CUstream stream = nullptr) {
    // Uses EXPECT because GoogleTest's ASSERT macros only work in functions returning void.
    // Callers must therefore check the result for null before using it.
    std::string error;
    sfx::CudaBackend* b = sfx::cudaBackendFor(stream, &error);
    EXPECT_NE(b, nullptr) << error;
    return b;
  }
};

TEST_F(CudaBackendTest, OneBackendPerContextWithItsModuleLoadedOnce) {
  sfx::CudaBackend* a = backend();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->context, fakeCudaContext(0));
  EXPECT_NE(a->module, nullptr);
  EXPECT_TRUE(a->isGpu());
  // Asking again in the same context gives the same object, and the load count below stays at 1.
  EXPECT_EQ(backend(), a);
  EXPECT_EQ(fakeCudaModuleLoads(fakeCudaContext(0)), 1);

  // A second GPU's context gets its own backend and module.
  ASSERT_EQ(sfx::cudaDriver().cuCtxPushCurrent_v2(fakeCudaContext(1)), 0);
  sfx::CudaBackend* b = backend();
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->context, fakeCudaContext(1));
  EXPECT_EQ(fakeCudaModuleLoads(fakeCudaContext(1)), 1);
  EXPECT_EQ(backend(), b);
  // Four lookups in two contexts have made two loads, one for each context.
  EXPECT_EQ(fakeCudaCalls("cuModuleLoadDataEx"), 2);
  // Takes off the context this test pushed itself, leaving the stack as it was before the second
  // half.
  CUcontext popped = nullptr;
  sfx::cudaDriver().cuCtxPopCurrent_v2(&popped);
}

TEST_F(CudaBackendTest, FailedModuleLoadFailsForGoodWithoutRetrying) {
  fakeCudaFail("cuModuleLoadDataEx", sfx::cu::kErrorUnsupportedPtxVersion);
  for (int i = 0; i < 2; ++i) {
    std::string error;
    EXPECT_EQ(sfx::cudaBackendFor(nullptr, &error), nullptr);
    EXPECT_EQ(error, "PTX load failed (update NVIDIA driver)");
  }
  // The driver would now accept the module, yet the third lookup still fails with the first text.
  // The single load call counted below shows that the failure was remembered, not met again.
  fakeCudaFail("cuModuleLoadDataEx", 0);
  std::string error;
  EXPECT_EQ(sfx::cudaBackendFor(nullptr, &error), nullptr);
  EXPECT_EQ(error, "PTX load failed (update NVIDIA driver)");
  EXPECT_EQ(fakeCudaCalls("cuModuleLoadDataEx"), 1);
}

// Runs in builds with and without the CUDA compiler: without it the module is really missing.
TEST(CudaBackendModule, MissingModuleIsReportedWithoutTouchingTheDriver) {
  // This is a plain TEST because the fixture's SetUp fails in a build with no embedded module. It
  // therefore has to restore the module text itself at the end.
  useFakeDriver();
  if (sfx::gpuModuleText()) sfx::setGpuModuleTextForTesting("");
  std::string error;
  EXPECT_EQ(sfx::cudaBackendFor(nullptr, &error), nullptr);
  EXPECT_EQ(error, "GPU module missing (built without the CUDA compiler)");
  EXPECT_EQ(fakeCudaCalls("cuModuleLoadDataEx"), 0);
  EXPECT_EQ(fakeCudaCalls("cuCtxPushCurrent_v2"), 0);
  EXPECT_EQ(sfx::cudaThread().pushedCount, 0);
  sfx::setGpuModuleTextForTesting(nullptr);
}

TEST_F(CudaBackendTest, BindsTheStreamAndClearsTheThreadsFailure) {
  sfx::CudaBackend* b = backend(streamHandle(0xabc));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(sfx::cudaThread().boundStream, streamHandle(0xabc));
  // An unknown kernel name is an easy way to leave a failure on the thread, as the lookup fails
  // before anything is launched.
  b->launch("k_nope", nullptr, 0, 4, 4);
  EXPECT_EQ(b->lastError(), "no kernel k_nope");
  EXPECT_EQ(b->lastError(), "no kernel k_nope") << "reading clears nothing";

  // A failed call keeps both the stream and the failure.
  fakeCudaFail("cuModuleLoadDataEx", 1);
  // The load failure only matters in a context that has no backend yet. Context 0 already has one
  // and would be answered without a load, so context 1 is made current first.
  ASSERT_EQ(sfx::cudaDriver().cuCtxPushCurrent_v2(fakeCudaContext(1)), 0);
  EXPECT_EQ(sfx::cudaBackendFor(streamHandle(0xdef), nullptr), nullptr);
  EXPECT_EQ(sfx::cudaThread().boundStream, streamHandle(0xabc));
  EXPECT_EQ(b->lastError(), "no kernel k_nope");
  CUcontext popped = nullptr;
  sfx::cudaDriver().cuCtxPopCurrent_v2(&popped);

  // Context 0 is current again, so the lookup succeeds although module loads are still set to
  // fail. Success is what binds the new stream and clears the old failure.
  EXPECT_EQ(backend(streamHandle(0x99)), b);
  EXPECT_EQ(sfx::cudaThread().boundStream, streamHandle(0x99));
  EXPECT_EQ(b->lastError(), "");
  EXPECT_FALSE(sfx::cudaThread().cudaErrorFlag);
}

TEST_F(CudaBackendTest, LaunchRunsA1920x1080GridOf16x16BlocksOnTheBoundStream) {
  sfx::CudaBackend* b = backend(streamHandle(0x5150));
  ASSERT_NE(b, nullptr);
  const int w = 1920, h = 1080;
  std::vector<sfx::F4> src(static_cast<size_t>(w) * h, sfx::f4(0.25f, 0.5f, 0.75f, 1.0f));
  void* dsrc = b->alloc(src.size() * sizeof(sfx::F4));
  void* ddst = b->alloc(src.size() * sizeof(sfx::F4));
  ASSERT_TRUE(dsrc && ddst);
  b->upload(dsrc, src.data(), src.size() * sizeof(sfx::F4));
  sfx::CopyfBlock blk{w, h, static_cast<const sfx::F4*>(dsrc), static_cast<sfx::F4*>(ddst)};
  b->launch("k_copyf", &blk, sizeof blk, w, h);
  std::vector<sfx::F4> out(src.size());
  b->download(out.data(), ddst, out.size() * sizeof(sfx::F4));
  EXPECT_EQ(b->lastError(), "");
  ASSERT_EQ(fakeCudaLaunchCount(), 1);
  FakeCudaLaunch rec{};
  ASSERT_TRUE(fakeCudaLaunchAt(0, &rec));
  EXPECT_STREQ(rec.kernel, "k_copyf");
  // The grid counts blocks, not pixels: 1920 / 16 = 120 exactly, while 1080 / 16 = 67.5 rounds up
  // to 68 so that the last 8 rows are covered.
  EXPECT_EQ(rec.grid[0], 120u);
  EXPECT_EQ(rec.grid[1], 68u);
  EXPECT_EQ(rec.grid[2], 1u);
  EXPECT_EQ(rec.block[0], 16u);
  EXPECT_EQ(rec.block[1], 16u);
  EXPECT_EQ(rec.block[2], 1u);
  EXPECT_EQ(rec.sharedBytes, 0u);
  EXPECT_EQ(rec.stream, streamHandle(0x5150));
  // The fake takes this size from the PTX text, so the check ties the compiled kernel's parameter
  // to the layout of the C++ block.
  EXPECT_EQ(rec.paramBytes, sizeof(sfx::CopyfBlock));
  EXPECT_EQ(std::memcmp(out.data(), src.data(), out.size() * sizeof(sfx::F4)), 0);
  // Measured as a difference, because blocks left by earlier tests may still be in the fake's
  // list.
  const int live = fakeCudaLiveAllocations();
  b->release(dsrc, 0);
  b->release(ddst, 0);
  EXPECT_EQ(fakeCudaLiveAllocations(), live - 2);
}

TEST_F(CudaBackendTest, GridRoundsUpAndEmptyLaunchesDoNothing) {
  struct Case {
    int w, h;
    unsigned gx, gy;
  };
  // 17 wide needs 2 blocks and 33 high needs 3, as one pixel past a multiple of 16 already takes
  // another block.
  for (const Case& c : {Case{1, 1, 1, 1}, Case{16, 16, 1, 1}, Case{17, 33, 2, 3}, Case{1920, 1080, 120, 68}}) {
    const sfx::LaunchGrid g = sfx::launchGridFor(c.w, c.h);
    EXPECT_EQ(g.x, c.gx) << c.w;
    EXPECT_EQ(g.y, c.gy) << c.h;
  }
  sfx::CudaBackend* b = backend();
  ASSERT_NE(b, nullptr);
  sfx::CopyfBlock blk{0, 0, nullptr, nullptr};
  for (auto [w, h] : {std::pair{0, 8}, std::pair{8, 0}, std::pair{-3, 8}, std::pair{8, -1}, std::pair{0, 0}}) {
    blk.width = w;
    blk.height = h;
    b->launch("k_copyf", &blk, sizeof blk, w, h);
    // The unknown name leaves no error here, which shows that an empty size ends the launch before
    // the kernel is looked up.
    b->launch("k_nope", &blk, sizeof blk, w, h);
  }
  EXPECT_EQ(fakeCudaLaunchCount(), 0);
  EXPECT_EQ(fakeCudaCalls("cuLaunchKernel"), 0);
  EXPECT_EQ(b->lastError(), "");
}

TEST_F(CudaBackendTest, FunctionLookupIsCachedAndAFailedLookupIsRetried) {
  sfx::CudaBackend* b = backend();
  ASSERT_NE(b, nullptr);
  std::vector<sfx::F4> buf(4);
  // Host memory can stand in for device memory, since the fake's device addresses are host
  // addresses.
  sfx::CopyfBlock blk{2, 2, buf.data(), buf.data()};
  b->launch("k_copyf", &blk, sizeof blk, 2, 2);
  b->launch("k_copyf", &blk, sizeof blk, 2, 2);
  EXPECT_EQ(fakeCudaCalls("cuModuleGetFunction"), 1);
  EXPECT_EQ(b->functions.count("k_copyf"), 1u);
  b->launch("k_nope", &blk, sizeof blk, 2, 2);
  b->launch("k_nope", &blk, sizeof blk, 2, 2);
  // One lookup serves both k_copyf launches, and each k_nope launch makes its own: 1 + 2 = 3.
  EXPECT_EQ(fakeCudaCalls("cuModuleGetFunction"), 3);
  EXPECT_EQ(b->functions.count("k_nope"), 0u);
  EXPECT_EQ(fakeCudaLaunchCount(), 2);
  EXPECT_EQ(b->lastError(), "no kernel k_nope");
}

// Each failing driver call and the text the operation leaves on the thread; the operations that
// follow and succeed keep it.
TEST_F(CudaBackendTest, FailuresAreRecordedWithTheirTagsAndKept) {
  struct Case {
    const char* entry;
    int code;
    const char* op;
    const char* expected;
  };
  // The text is a tag, a colon and the driver's message. The tag names the driver step that
  // failed, so a download can report "DtoH" or "sync"; a launch uses the kernel's name.
  const Case cases[] = {
      {"cuMemcpyHtoDAsync_v2", 1, "upload", "HtoD: invalid argument"},
      {"cuMemcpyDtoHAsync_v2", 700, "download", "DtoH: an illegal memory access was encountered"},
      {"cuStreamSynchronize", 700, "download", "sync: an illegal memory access was encountered"},
      {"cuStreamSynchronize", 719, "sync", "sync: unspecified launch failure"},
      {"cuLaunchKernel", 701, "launch", "k_copyf: too many resources requested for launch"},
      {"cuMemFree_v2", 1, "release", "free: invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    useFakeDriver();
    // A successful lookup clears the thread's failure, so each row starts without the text of the
    // row before.
    sfx::CudaBackend* b = backend();
    ASSERT_NE(b, nullptr);
    std::vector<sfx::F4> host(4, sfx::f4(1, 2, 3, 4));
    void* d = b->alloc(host.size() * sizeof(sfx::F4));
    ASSERT_NE(d, nullptr);
    sfx::CopyfBlock blk{2, 2, static_cast<const sfx::F4*>(d), static_cast<sfx::F4*>(d)};
    fakeCudaFail(c.entry, c.code);
    const std::string op = c.op;
    if (op == "upload") b->upload(d, host.data(), 64);
    if (op == "download") b->download(host.data(), d, 64);
    if (op == "sync") b->sync();
    if (op == "launch") b->launch("k_copyf", &blk, sizeof blk, 2, 2);
    if (op == "release") b->release(d, 64);
    EXPECT_EQ(b->lastError(), c.expected);
    // With the driver working again, the calls below succeed and must not wipe the first failure.
    // In the release row d is still allocated, because the fake returned its error before freeing
    // anything.
    fakeCudaFail(c.entry, 0);
    b->upload(d, host.data(), 64);
    b->launch("k_copyf", &blk, sizeof blk, 2, 2);
    b->download(host.data(), d, 64);
    b->sync();
    EXPECT_EQ(b->lastError(), c.expected);
    if (op != "release") b->release(d, 64);
  }
}

TEST_F(CudaBackendTest, DownloadWaitsEvenWhenTheCopyFails) {
  sfx::CudaBackend* b = backend(streamHandle(0x42));
  ASSERT_NE(b, nullptr);
  fakeCudaFail("cuMemcpyDtoHAsync_v2", 1);
  std::vector<unsigned char> host(8);
  // One buffer serves as both source and destination; the copy is made to fail before it touches
  // memory. The wait counted below shows that download does not return early, and its success
  // leaves the copy's error in place.
  b->download(host.data(), host.data(), host.size());
  EXPECT_EQ(fakeCudaCalls("cuStreamSynchronize"), 1);
  EXPECT_EQ(b->lastError(), "DtoH: invalid argument");
}

TEST_F(CudaBackendTest, AllocationFailureGivesNullAndRecordsNothing) {
  sfx::CudaBackend* b = backend();
  ASSERT_NE(b, nullptr);
  fakeCudaFail("cuMemAlloc_v2", sfx::cu::kErrorOutOfMemory);
  // Null is the only sign of failure, so callers must test the pointer; no text is left on the
  // thread.
  EXPECT_EQ(b->alloc(1024), nullptr);
  EXPECT_EQ(b->lastError(), "");
  b->release(nullptr, 0);
  EXPECT_EQ(fakeCudaCalls("cuMemFree_v2"), 0);
}

// Two threads meeting at each step. (The C++ library's std::barrier can miss a wake-up on
// platforms without futexes, Windows among them.)
class Meeting {
 public:
  // For exactly two threads, and reusable. The first to arrive waits for the round number to
  // change, not for arrived_ to return to 0: a quick partner could enter the next round and set
  // arrived_ to 1 before the waiter woke, leaving it stuck. Testing the round also handles
  // spurious wake-ups.
  void arrive_and_wait() {
    std::unique_lock<std::mutex> hold(lock_);
    const int round = round_;
    if (++arrived_ == 2) {
      arrived_ = 0;
      ++round_;
      met_.notify_all();
      return;
    }
    met_.wait(hold, [&] { return round_ != round; });
  }

 private:
  std::mutex lock_;
  std::condition_variable met_;
  int arrived_ = 0, round_ = 0;
};

TEST_F(CudaBackendTest, TwoThreadsKeepSeparateFailures) {
  sfx::CudaBackend* shared = backend();
  ASSERT_NE(shared, nullptr);
  Meeting step;
  std::string seenA1, seenA2, seenB1, seenB2;
  auto worker = [&](bool a) {
    std::string error;
    sfx::CudaBackend* b = sfx::cudaBackendFor(a ? streamHandle(0xa) : streamHandle(0xb), &error);
    if (!b) {
      (a ? seenA1 : seenB1) = "no backend: " + error;
      // Even without a backend this thread must arrive twice, or its partner would wait forever
      // and the joins would hang.
      step.arrive_and_wait();
      step.arrive_and_wait();
      return;
    }
    // A fails before the first meeting and B between the two. B's first reading must therefore be
    // empty, and A's second must still show A's own failure.
    if (a) b->launch("k_only_a", nullptr, 0, 1, 1);
    step.arrive_and_wait();  // A has failed; B has done nothing yet
    (a ? seenA1 : seenB1) = b->lastError();
    if (!a) b->launch("k_only_b", nullptr, 0, 1, 1);
    step.arrive_and_wait();
    (a ? seenA2 : seenB2) = b->lastError();
    // TearDown runs on the main thread and cannot reach this thread's context stack.
    sfx::popPushedContexts();
  };
  std::thread ta(worker, true), tb(worker, false);
  ta.join();
  tb.join();
  EXPECT_EQ(seenA1, "no kernel k_only_a");
  EXPECT_EQ(seenB1, "");
  EXPECT_EQ(seenA2, "no kernel k_only_a");
  EXPECT_EQ(seenB2, "no kernel k_only_b");
  EXPECT_EQ(shared->lastError(), "") << "the main thread saw another thread's failure";
}

TEST_F(CudaBackendTest, PooledBlocksFreedFromAnotherThreadGoBackToTheirContext) {
  sfx::CudaBackend* b = backend();
  ASSERT_NE(b, nullptr);
  sfx::BufferPool& pool = sfx::poolFor(*b);
  // Either buffer alone fits under 100, but 60 + 50 = 110 does not, so dropping both takes the
  // pool over its limit.
  pool.limit = 100;
  const int before = fakeCudaLiveAllocations();
  std::shared_ptr<sfx::DBuf> big = sfx::acquireBuffer(pool, 60);
  std::shared_ptr<sfx::DBuf> small = sfx::acquireBuffer(pool, 50);
  EXPECT_EQ(fakeCudaLiveAllocations(), before + 2);
  // Dropped on a thread with no context current: the over-limit trim syncs and frees there.
  std::string errorThere;
  std::thread([&] {
    big.reset();
    small.reset();
    errorThere = b->lastError();
    // trimPool is called with the pool's mutex held. A limit of 0 empties the cache, so every
    // block the pool held has to be freed from this thread.
    std::lock_guard<std::mutex> lock(pool.mutex);
    sfx::trimPool(pool, 0);
  }).join();
  EXPECT_EQ(errorThere, "");
  // The fake rejects a free outside the block's own context, so zero rejections together with the
  // restored live count show that the frees ran in the right one.
  EXPECT_EQ(fakeCudaRejectedFrees(), 0);
  EXPECT_EQ(fakeCudaLiveAllocations(), before);
  EXPECT_EQ(pool.cachedBytes, 0u);
  EXPECT_EQ(fakeCudaCurrent(), fakeCudaContext(0)) << "the render thread's context is unchanged";

  // From a thread where another context is current, that context is restored afterwards.
  std::shared_ptr<sfx::DBuf> third = sfx::acquireBuffer(pool, 40);
  std::thread([&] {
    sfx::cudaDriver().cuCtxPushCurrent_v2(fakeCudaContext(1));
    third.reset();
    std::lock_guard<std::mutex> lock(pool.mutex);
    sfx::trimPool(pool, 0);
    EXPECT_EQ(fakeCudaCurrent(), fakeCudaContext(1));
  }).join();
  EXPECT_EQ(fakeCudaRejectedFrees(), 0);
  EXPECT_EQ(fakeCudaLiveAllocations(), before);
  pool.limit = 0x30000000;
}

TEST_F(CudaBackendTest, FailingToMakeTheContextCurrentForAFreeIsRecorded) {
  sfx::CudaBackend* b = backend();
  ASSERT_NE(b, nullptr);
  const int before = fakeCudaLiveAllocations();
  void* d = b->alloc(32);
  ASSERT_NE(d, nullptr);
  std::string there;
  // A new thread has no context current, so release has to push the backend's own, and that push
  // is the call made to fail.
  std::thread([&] {
    fakeCudaFail("cuCtxPushCurrent_v2", sfx::cu::kErrorInvalidContext);
    b->release(d, 32);
    there = b->lastError();
    fakeCudaFail("cuCtxPushCurrent_v2", 0);
    // The failed release left the block allocated, so this second one really frees it, and the
    // live count returns to its starting value.
    b->release(d, 32);
    EXPECT_EQ(b->lastError(), "free: invalid device context") << "a later success clears nothing";
  }).join();
  EXPECT_EQ(there, "free: invalid device context");
  EXPECT_EQ(fakeCudaLiveAllocations(), before);
}

}  // namespace
