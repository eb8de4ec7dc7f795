// The road through the engine's CUDA layer.
#include "engine/cuda/cuda_backend.h"
#include "engine/cuda/cuda_driver.h"
#include "plugin/looks/gpu_road.h"

namespace tavelund {

namespace {
// Forwards to the engine's CUDA layer, converting the interface's untyped pointers. The stream
// must really be a CUstream and the device pointers CUDA addresses, since the casts check nothing.
class CudaRoad final : public GpuRoad {
 public:
  sfx::Backend* backendFor(void* stream, std::string* error) override {
    return sfx::cudaBackendFor(static_cast<CUstream>(stream), error);
  }
  bool copyDtoH(void* host, const void* device, size_t bytes, void* stream) override {
    return sfx::copyDtoHSync(host, reinterpret_cast<CUdeviceptr>(device), bytes, static_cast<CUstream>(stream));
  }
  bool copyHtoD(void* device, const void* host, size_t bytes, void* stream) override {
    return sfx::copyHtoDSync(reinterpret_cast<CUdeviceptr>(device), host, bytes, static_cast<CUstream>(stream));
  }
  int64_t vramFreeMB() override { return sfx::vramFreeMB(); }
  std::string diagnostics() override { return sfx::cudaDiagnostics(); }
  int pushedContexts() override { return sfx::cudaThread().pushedCount; }
  void popPushedContextsTo(int keep) override {
    if (keep <= 0) {
      sfx::popPushedContexts();
      return;
    }
    // A render nested in another on this thread pops only what was pushed after it began.
    const sfx::DriverTable& d = sfx::cudaDriver();
    sfx::CudaThreadState& t = sfx::cudaThread();
    // If the count was 1 when a nested render began and is now 3, keep = 1 pops twice and leaves
    // the outer context current. Without the driver entry point nothing is popped and the count
    // stays. The count drops whatever the pop returns, so the loop ends.
    while (t.pushedCount > keep && d.cuCtxPopCurrent_v2) {
      CUcontext popped = nullptr;
      (void)d.cuCtxPopCurrent_v2(&popped);
      t.pushedCount -= 1;
    }
  }
};
}  // namespace

// Built on the first call and shared by the process afterwards; the class holds no data of its
// own.
GpuRoad& builtInGpuRoad() {
  static CudaRoad road;
  return road;
}

}  // namespace tavelund
