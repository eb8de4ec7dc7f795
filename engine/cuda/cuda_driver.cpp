/*
 * Opens the CUDA driver library at run time, resolves its entry points into one process-wide table
 * and runs context, memory and copy calls through it. The first call to cudaDriver() loads the
 * table under a lock, and later calls read it without locking. A context pushed by
 * ensureCudaContext is counted on the calling thread, so popPushedContexts has to run on that same
 * thread. The copy helpers may push a context too, and they leave it pushed.
 */
#include "engine/cuda/cuda_driver.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "engine/host_memory.h"
#include "platform/os/os.h"

namespace sfx {
namespace {

// loadLock serialises writers of table; loaded is set after table is written, so a reader that
// sees it true may read table without the lock.
struct DriverHolder {
  std::mutex loadLock;
  std::atomic<bool> loaded{false};
  DriverTable table;  // destroyed at unload; the library itself stays loaded
};

DriverHolder& holder() {
  static DriverHolder h;
  return h;
}

thread_local CudaThreadState tThread;

// Looks the entry up at call time, so a block freed after a table reload goes through the new
// table.
void pinnedFree(void* p) {
  if (auto f = cudaDriver().cuMemFreeHost) f(p);
}

// The caller holds loadLock. A table that is not ok clears the hooks left by an earlier one.
void installTable(DriverHolder& h, DriverTable t) {
  h.table = std::move(t);
  // A block marked pinned can only come from the driver: give it back there.
  PinnedAllocator a;
  // a.alloc stays null, so hostAlloc keeps to the plain heap.
  if (h.table.ok && h.table.cuMemFreeHost) a.free = &pinnedFree;
  setPinnedAllocator(a);
  // Pairs with the acquire load in cudaDriver; stored earlier, it would let a reader see a
  // half-written table.
  h.loaded.store(true, std::memory_order_release);
}

}  // namespace

CudaThreadState& cudaThread() { return tThread; }

CudaDriverLoader platformCudaDriverLoader() {
  CudaDriverLoader l;
  l.library = os::cudaDriverLibraryName();
  return l;
}

DriverTable loadDriverTable(const CudaDriverLoader& loader) {
  DriverTable t;
  void* lib = os::loadLibrary(loader.library);
  if (!lib) {
    t.error = std::string(os::cudaDriverLibraryName()) + " not found";
    return t;
  }
  t.library = lib;
  auto find = [&](const char* name) -> void* {
    return loader.resolve ? loader.resolve(lib, name) : os::findSymbol(lib, name);
  };
// Field, type and symbol name come from one token: cuInit gives t.cuInit =
// reinterpret_cast<PFN_cuInit>(find("cuInit")).
#define SFX_RESOLVE(name) t.name = reinterpret_cast<PFN_##name>(find(#name))
  SFX_RESOLVE(cuInit);
  SFX_RESOLVE(cuCtxGetCurrent);
  SFX_RESOLVE(cuModuleLoadDataEx);
  SFX_RESOLVE(cuModuleGetFunction);
  SFX_RESOLVE(cuLaunchKernel);
  SFX_RESOLVE(cuMemAlloc_v2);
  SFX_RESOLVE(cuMemFree_v2);
  SFX_RESOLVE(cuMemcpyHtoDAsync_v2);
  SFX_RESOLVE(cuMemcpyDtoHAsync_v2);
  SFX_RESOLVE(cuStreamSynchronize);
  SFX_RESOLVE(cuGetErrorString);
  SFX_RESOLVE(cuDeviceGet);
  SFX_RESOLVE(cuDevicePrimaryCtxRetain);
  SFX_RESOLVE(cuCtxPushCurrent_v2);
  SFX_RESOLVE(cuCtxPopCurrent_v2);
  SFX_RESOLVE(cuMemGetInfo_v2);
  SFX_RESOLVE(cuMemFreeHost);
#undef SFX_RESOLVE
  // Optional entries may stay null here, so their users test them before the call.
  if (!t.cuInit || !t.cuCtxGetCurrent || !t.cuModuleLoadDataEx || !t.cuModuleGetFunction || !t.cuLaunchKernel ||
      !t.cuMemAlloc_v2 || !t.cuMemFree_v2 || !t.cuMemcpyHtoDAsync_v2 || !t.cuMemcpyDtoHAsync_v2 ||
      !t.cuStreamSynchronize) {
    t.error = "CUDA driver API incomplete";
    return t;
  }
  // The driver rejects other API calls until cuInit has succeeded.
  if (t.cuInit(0) != cu::kSuccess) {
    t.error = "cuInit failed";
    return t;
  }
  t.ok = true;
  return t;
}

// Double-checked load: the second test can be relaxed because the mutex already orders it. A
// failed table is published as well, so the load is not tried again.
const DriverTable& cudaDriver() {
  DriverHolder& h = holder();
  if (!h.loaded.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(h.loadLock);
    if (!h.loaded.load(std::memory_order_relaxed)) installTable(h, loadDriverTable(platformCudaDriverLoader()));
  }
  return h.table;
}

void reloadCudaDriverForTesting(const CudaDriverLoader& loader) {
  DriverHolder& h = holder();
  std::lock_guard<std::mutex> lock(h.loadLock);
  installTable(h, loadDriverTable(loader));
}

void cuCheck(CUresult code, const char* what) {
  if (code == cu::kSuccess) return;
  std::string text;
  if (auto getString = cudaDriver().cuGetErrorString) {
    const char* s = nullptr;
    if (getString(code, &s) == cu::kSuccess && s) text = s;
  }
  // Without driver text the number stands in, so code 999 reads "what: 999".
  if (text.empty()) text = std::to_string(static_cast<long long>(code));
  CudaThreadState& t = tThread;
  t.lastCudaError = std::string(what ? what : "") + ": " + text;
  t.cudaErrorFlag = true;
}

// The push comes last, so a failure on the way leaves nothing to pop. A second call on the thread
// finds the pushed context current and returns it without counting again.
CUcontext ensureCudaContext(std::string* error) {
  const DriverTable& d = cudaDriver();
  auto fail = [error](const std::string& why) -> CUcontext {
    if (error) *error = why;
    return nullptr;
  };
  if (!d.ok) return fail(d.error);
  CUcontext current = nullptr;
  if (d.cuCtxGetCurrent(&current) == cu::kSuccess && current) return current;
  // Push only what can be popped again on the way out of the render.
  if (!d.cuDeviceGet || !d.cuDevicePrimaryCtxRetain || !d.cuCtxPushCurrent_v2 || !d.cuCtxPopCurrent_v2)
    return fail("no current CUDA context");
  CUdevice device = 0;
  if (d.cuDeviceGet(&device, 0) != cu::kSuccess) return fail("cuDeviceGet failed");
  CUcontext primary = nullptr;
  if (d.cuDevicePrimaryCtxRetain(&primary, device) != cu::kSuccess || !primary)
    return fail("primary context unavailable");
  if (d.cuCtxPushCurrent_v2(primary) != cu::kSuccess) return fail("cuCtxPushCurrent failed");
  tThread.pushedCount += 1;
  return primary;
}

int64_t vramFreeMB() {
  const DriverTable& d = cudaDriver();
  if (!d.ok || !d.cuMemGetInfo_v2) return -1;
  size_t freeBytes = 0, totalBytes = 0;
  if (d.cuMemGetInfo_v2(&freeBytes, &totalBytes) != cu::kSuccess) return -1;
  // Shifting by 20 divides by 1048576 and rounds down.
  return static_cast<int64_t>(freeBytes >> 20);
}

std::string cudaDiagnostics() {
  const DriverTable& d = cudaDriver();
  CUcontext current = nullptr;
  size_t freeBytes = 0, totalBytes = 0;
  if (d.ok) {
    if (d.cuCtxGetCurrent(&current) != cu::kSuccess) current = nullptr;
    if (d.cuMemGetInfo_v2 && d.cuMemGetInfo_v2(&freeBytes, &totalBytes) != cu::kSuccess) freeBytes = totalBytes = 0;
  }
  char line[256];
  std::snprintf(line, sizeof line, "ctx=%p pushed=%d stream=%p vram_free=%zuMB/%zuMB", static_cast<void*>(current),
                static_cast<int>(tThread.pushedCount), static_cast<void*>(tThread.boundStream), freeBytes >> 20,
                totalBytes >> 20);
  return line;
}

// The count drops even when a pop fails, so the loop ends.
void popPushedContexts() {
  const DriverTable& d = cudaDriver();
  while (tThread.pushedCount > 0 && d.cuCtxPopCurrent_v2) {
    CUcontext popped = nullptr;
    (void)d.cuCtxPopCurrent_v2(&popped);
    tThread.pushedCount -= 1;
  }
}

// hostDst must stay valid until the return, since the copy is only queued before the wait.
bool copyDtoHSync(void* hostDst, CUdeviceptr src, size_t bytes, CUstream stream) {
  const DriverTable& d = cudaDriver();
  if (!d.ok) return false;
  if (!ensureCudaContext(nullptr)) return false;
  if (d.cuMemcpyDtoHAsync_v2(hostDst, src, bytes, stream) != cu::kSuccess) return false;
  return d.cuStreamSynchronize(stream) == cu::kSuccess;
}

bool copyHtoDSync(CUdeviceptr dst, const void* hostSrc, size_t bytes, CUstream stream) {
  const DriverTable& d = cudaDriver();
  if (!d.ok) return false;
  if (!ensureCudaContext(nullptr)) return false;
  if (d.cuMemcpyHtoDAsync_v2(dst, hostSrc, bytes, stream) != cu::kSuccess) return false;
  return d.cuStreamSynchronize(stream) == cu::kSuccess;
}

}  // namespace sfx
