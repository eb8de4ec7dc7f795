// The CUDA backend: the Backend interface over device memory and the embedded GPU module, one
// backend per CUDA context, kept for the life of the process. Operations queue on the calling
// thread's bound stream and record failures on the calling thread (see cuda_driver.h).
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "engine/backend.h"
#include "engine/cuda/cuda_driver.h"

namespace sfx {

class CudaBackend final : public Backend {
 public:
  explicit CudaBackend(CUcontext ctx) : context(ctx) {}
  ~CudaBackend() override = default;

  bool isGpu() const override { return true; }
  void* alloc(size_t bytes) override;
  // Frees with this backend's context current (pushed for the call when another or none is),
  // so a block dropped on any thread goes back to its own context; a failed free is recorded.
  void release(void* p, size_t bytes) override;
  void upload(void* dst, const void* src, size_t bytes) override;
  void download(void* dst, const void* src, size_t bytes) override;
  // Queues the kernel on 16x16 blocks; a launch of no items does nothing.
  void launch(const char* kernel, const void* params, size_t paramBytes, int width, int height) override;
  // Waits for the bound stream, with this backend's context current.
  void sync() override;
  std::string lastError() const override;

  CUcontext context;
  CUmodule module = nullptr;  // null when the module load failed, then for good
  std::mutex lock;            // guards functions
  std::map<std::string, CUfunction, std::less<>> functions;
};

// The backend of the context current on this thread (or of device 0's primary context, pushed
// here), with `stream` bound to the thread and its recorded failure cleared. Null on failure,
// with the reason in *error.
CudaBackend* cudaBackendFor(CUstream stream, std::string* error);

// The grid of blocks for a launch of width x height items.
struct LaunchGrid {
  unsigned x, y;
};
LaunchGrid launchGridFor(int width, int height);

// Test seam: the module text that later-made backends load (null restores the embedded one).
void setGpuModuleTextForTesting(const char* text);

}  // namespace sfx
