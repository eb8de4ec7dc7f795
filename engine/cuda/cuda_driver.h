// The CUDA driver layer: the driver library loaded once at run time, its entry points in one
// table, the per-thread values of the CUDA road (bound stream, pushed contexts, last error), and
// the few calls the rest of the engine and the front ends make through it. No function here
// throws for a driver failure: failures are recorded as text on the calling thread (cuCheck) or
// returned.
//
// Host staging memory (hostAlloc / hostFree) is engine/host_memory.h: the engine never pins it,
// and a block marked pinned goes back through cuMemFreeHost, which this layer installs there when
// the driver has it.
#pragma once
#include <cstdint>
#include <string>

#include "platform/cuda/cuda_api.h"

namespace sfx {

struct DriverTable {
  bool ok = false;      // library loaded, every required entry point found, cuInit(0) succeeded
  std::string error;    // empty when ok; otherwise the loading failure text
  void* library = nullptr;

  // Required.
  PFN_cuInit cuInit = nullptr;
  PFN_cuCtxGetCurrent cuCtxGetCurrent = nullptr;
  PFN_cuModuleLoadDataEx cuModuleLoadDataEx = nullptr;
  PFN_cuModuleGetFunction cuModuleGetFunction = nullptr;
  PFN_cuLaunchKernel cuLaunchKernel = nullptr;
  PFN_cuMemAlloc_v2 cuMemAlloc_v2 = nullptr;
  PFN_cuMemFree_v2 cuMemFree_v2 = nullptr;
  PFN_cuMemcpyHtoDAsync_v2 cuMemcpyHtoDAsync_v2 = nullptr;
  PFN_cuMemcpyDtoHAsync_v2 cuMemcpyDtoHAsync_v2 = nullptr;
  PFN_cuStreamSynchronize cuStreamSynchronize = nullptr;
  // Optional.
  PFN_cuGetErrorString cuGetErrorString = nullptr;
  PFN_cuDeviceGet cuDeviceGet = nullptr;
  PFN_cuDevicePrimaryCtxRetain cuDevicePrimaryCtxRetain = nullptr;
  PFN_cuCtxPushCurrent_v2 cuCtxPushCurrent_v2 = nullptr;
  PFN_cuCtxPopCurrent_v2 cuCtxPopCurrent_v2 = nullptr;
  PFN_cuMemGetInfo_v2 cuMemGetInfo_v2 = nullptr;
  PFN_cuMemFreeHost cuMemFreeHost = nullptr;
};

// The process's driver table, loaded on the first call; the outcome is final.
const DriverTable& cudaDriver();

// Records "what: <driver text>" as the calling thread's CUDA failure when code is not success.
void cuCheck(CUresult code, const char* what);

// The context current on this thread, else device 0's primary context pushed here (counted in
// pushedCount; only when it can be popped again). Null on failure, with the reason in *error.
CUcontext ensureCudaContext(std::string* error);

// Free device memory of the current context in whole MiB; -1 when it cannot be had.
int64_t vramFreeMB();
// One line of this thread's CUDA state for the log.
std::string cudaDiagnostics();
// Pops every context that ensureCudaContext pushed on this thread.
void popPushedContexts();

// Copies on a stream the caller names, waiting for that stream; true when the copy and all
// earlier work on the stream are complete. They record nothing: callers act on the result.
bool copyDtoHSync(void* hostDst, CUdeviceptr src, size_t bytes, CUstream stream);
bool copyHtoDSync(CUdeviceptr dst, const void* hostSrc, size_t bytes, CUstream stream);

// Per-thread values of the CUDA road; only this layer and the CUDA backend change them.
struct CudaThreadState {
  CUstream boundStream = nullptr;  // stream of this thread's backend operations; null = default stream
  int32_t pushedCount = 0;         // contexts pushed by ensureCudaContext and not yet popped
  bool cudaErrorFlag = false;      // a failure was recorded since the last successful cudaBackendFor
  std::string lastCudaError;       // the last failure recorded on this thread
};
CudaThreadState& cudaThread();

// How the driver is found: the library to open and how its entry points are resolved.
struct CudaDriverLoader {
  std::string library;                                    // path or loader name of the library
  void* (*resolve)(void* library, const char* name) = nullptr;  // null: the platform's symbol lookup
};
// The platform's loader: "libcuda.so.1" through the system's library search.
CudaDriverLoader platformCudaDriverLoader();
// Loads a table through `loader` (opens the library, resolves, checks, cuInit). Not cached.
DriverTable loadDriverTable(const CudaDriverLoader& loader);
// Test seam: replaces the process's table with one loaded through `loader`. Only for tests, with
// no other thread using the driver meanwhile.
void reloadCudaDriverForTesting(const CudaDriverLoader& loader);

}  // namespace sfx
