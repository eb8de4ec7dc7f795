/*
 * Launches kernels of a GPU module through the CUDA driver table, keeping one backend per CUDA
 * context. cudaBackendFor is the way in: it finds or creates the context's backend, loads the
 * module, and binds a stream to the calling thread. Copies, launches and syncs then use that bound
 * stream, so a thread calls it before using the backend and again when its stream changes. The
 * module and the function cache are shared by the threads of a context, while the stream and last
 * error belong to the thread.
 */
#include "engine/cuda/cuda_backend.h"

#include <atomic>
#include <string_view>

#include "gpu/gpu_module.h"

namespace sfx {
namespace {

// Must agree with the rounding in launchGridFor, which divides by 16 with a shift.
constexpr unsigned kBlockSide = 16;

struct BackendMap {
  std::mutex backendsLock;
  std::map<CUcontext, CudaBackend*> backends;
};
BackendMap& backendMap() {
  // Backends outlive every pooled block that may still point at them: never destroyed.
  static BackendMap* m = new BackendMap();
  return *m;
}

std::atomic<const char*> gModuleOverride{nullptr};
std::atomic<bool> gModuleOverridden{false};

const char* moduleText() {
  if (gModuleOverridden.load()) return gModuleOverride.load();
  return gpuModuleText();
}

// Makes `ctx` current for the life of the scope when another context (or none) is current and
// the driver can push and pop; otherwise leaves the thread as it is.
class ContextScope {
 public:
  ContextScope(const DriverTable& d, CUcontext ctx, const char* tag) : d_(d) {
    CUcontext current = nullptr;
    // Nothing is pushed when the context is already current, so the destructor has nothing to pop.
    if (d.cuCtxGetCurrent(&current) == cu::kSuccess && current == ctx) return;
    if (!d.cuCtxPushCurrent_v2 || !d.cuCtxPopCurrent_v2) return;
    const CUresult r = d.cuCtxPushCurrent_v2(ctx);
    if (r != cu::kSuccess) {
      cuCheck(r, tag);
      // Only a failed push clears ok_. When the driver lacks push or pop, the scope still reports
      // ok and the caller goes ahead in whatever context is current.
      ok_ = false;
      return;
    }
    pushed_ = true;
  }
  ~ContextScope() {
    if (pushed_) {
      CUcontext popped = nullptr;
      (void)d_.cuCtxPopCurrent_v2(&popped);
    }
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  bool ok() const { return ok_; }

 private:
  const DriverTable& d_;
  bool pushed_ = false;
  bool ok_ = true;
};

}  // namespace

// Keeps the pointer, not a copy, so the text must outlive its use. A backend that has already
// loaded its module is not reloaded.
void setGpuModuleTextForTesting(const char* text) {
  gModuleOverride.store(text);
  gModuleOverridden.store(text != nullptr);
}

LaunchGrid launchGridFor(int width, int height) {
  const unsigned w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
  // Rounds up to whole blocks: 1920 x 1080 gives 120 x 68, and 68 blocks span 1088 rows, so items
  // past the image edge are started too.
  return {(w + 15u) >> 4, (h + 15u) >> 4};
}

void* CudaBackend::alloc(size_t bytes) {
  CUdeviceptr p = 0;
  if (cudaDriver().cuMemAlloc_v2(&p, bytes) != cu::kSuccess) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(p));
}

void CudaBackend::release(void* p, size_t) {
  if (!p) return;
  const DriverTable& d = cudaDriver();
  // A block may be released on a thread where another context is current, so the owning context is
  // made current for the free.
  ContextScope scope(d, context, "free");
  if (!scope.ok()) return;
  cuCheck(d.cuMemFree_v2(static_cast<CUdeviceptr>(reinterpret_cast<uintptr_t>(p))), "free");
}

void CudaBackend::upload(void* dst, const void* src, size_t bytes) {
  // Queued on the thread's bound stream, which keeps the copy in order with launches that thread
  // queues later.
  const CUresult r = cudaDriver().cuMemcpyHtoDAsync_v2(static_cast<CUdeviceptr>(reinterpret_cast<uintptr_t>(dst)),
                                                       src, bytes, cudaThread().boundStream);
  cuCheck(r, "HtoD");
}

void CudaBackend::download(void* dst, const void* src, size_t bytes) {
  const DriverTable& d = cudaDriver();
  const CUstream stream = cudaThread().boundStream;
  cuCheck(d.cuMemcpyDtoHAsync_v2(dst, static_cast<CUdeviceptr>(reinterpret_cast<uintptr_t>(src)), bytes, stream),
          "DtoH");
  // The copy above is only queued; dst can be read once this wait returns. It also finishes
  // earlier work on the stream.
  cuCheck(d.cuStreamSynchronize(stream), "sync");
}

void CudaBackend::launch(const char* kernel, const void* params, size_t, int width, int height) {
  if (width < 1 || height < 1) return;  // no items: nothing to run, as on the CPU
  const DriverTable& d = cudaDriver();
  const char* name = kernel ? kernel : "";
  CUfunction fn = nullptr;
  {
    // Held over both the lookup and the driver query, so two threads cannot resolve the same
    // kernel at once. It is dropped before the launch.
    std::lock_guard<std::mutex> guard(lock);
    auto it = functions.find(std::string_view(name));
    if (it != functions.end()) {
      fn = it->second;
    } else if (module && kernel) {
      CUfunction found = nullptr;
      // Only a found function is cached; a missing name is asked for again on the next launch.
      if (d.cuModuleGetFunction(&found, module, name) == cu::kSuccess && found) {
        functions.emplace(name, found);
        fn = found;
      }
    }
  }
  CudaThreadState& t = cudaThread();
  if (!fn) {
    t.lastCudaError = std::string("no kernel ") + name;
    t.cudaErrorFlag = true;
    return;
  }
  const LaunchGrid g = launchGridFor(width, height);
  // The kernel takes the whole parameter block as its single argument, so the list holds one
  // pointer, to the block itself.
  void* args[1] = {const_cast<void*>(params)};
  cuCheck(d.cuLaunchKernel(fn, g.x, g.y, 1, kBlockSide, kBlockSide, 1, 0, t.boundStream, args, nullptr), name);
}

void CudaBackend::sync() {
  const DriverTable& d = cudaDriver();
  ContextScope scope(d, context, "sync");
  if (!scope.ok()) return;
  cuCheck(d.cuStreamSynchronize(cudaThread().boundStream), "sync");
}

std::string CudaBackend::lastError() const {
  const CudaThreadState& t = cudaThread();
  return t.cudaErrorFlag ? t.lastCudaError : std::string();
}

CudaBackend* cudaBackendFor(CUstream stream, std::string* error) {
  BackendMap& map = backendMap();
  const DriverTable& d = cudaDriver();
  if (!d.ok) {
    if (error) *error = d.error;
    return nullptr;
  }
  const char* ptx = moduleText();
  if (!ptx || !*ptx) {
    if (error) *error = "GPU module missing (built without the CUDA compiler)";
    return nullptr;
  }
  CUcontext ctx = ensureCudaContext(error);
  if (!ctx) return nullptr;
  CudaBackend* backend = nullptr;
  {
    // Covers the module load as well, so threads arriving together for a new context share one
    // backend and one load.
    std::lock_guard<std::mutex> guard(map.backendsLock);
    CudaBackend*& slot = map.backends[ctx];
    if (!slot) {
      slot = new CudaBackend(ctx);
      CUmodule m = nullptr;
      // A failed load leaves the backend in the map without a module, so later calls for this
      // context fail below without trying again.
      if (d.cuModuleLoadDataEx(&m, ptx, 0, nullptr, nullptr) == cu::kSuccess && m) slot->module = m;
    }
    backend = slot;
  }
  if (!backend->module) {
    if (error) *error = "PTX load failed (update NVIDIA driver)";
    return nullptr;
  }
  CudaThreadState& t = cudaThread();
  // Reached only on success: a failed call leaves the thread's earlier stream and error as they
  // were. Clearing the error here keeps one render's failure from showing up in the next.
  t.boundStream = stream;
  t.cudaErrorFlag = false;
  t.lastCudaError.clear();
  return backend;
}

}  // namespace sfx
