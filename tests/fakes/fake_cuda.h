// Test control of the fake CUDA driver (libsfx_fake_cuda.so): a driver library over host memory
// whose launches run the kernel's CPU form on the block they were given. Device addresses are
// host addresses. Every context is a device's primary context; device n's is fakeCudaContext(n).
// Its SONAME is "libcuda.so.1": a process that has loaded it (by linking it, or dlopen of its
// path) gets it from the platform loader's dlopen("libcuda.so.1") too, bundles included. Within
// the engine's own tests, reloadCudaDriverForTesting with fakeCudaResolve also lets entry points
// be hidden.
#pragma once
#include "platform/cuda/cuda_api.h"

extern "C" {

struct FakeCudaLaunch {
  char kernel[48];
  unsigned grid[3];
  unsigned block[3];
  unsigned sharedBytes;
  CUstream stream;
  CUcontext context;
  unsigned paramBytes;  // the entry's declared parameter size, copied from the block
};

// Back to the first state: no failures, nothing hidden, no records, no modules, fresh contexts
// (new handles), and no context current on the calling thread.
void fakeCudaReset();
// Makes the named entry point return `code` (0 restores success) from now on.
void fakeCudaFail(const char* entry, int code);
// Hides (1) or shows (0) an entry point from fakeCudaResolve.
void fakeCudaHide(const char* entry, int hidden);
// Symbol lookup that honours fakeCudaHide; usable as a driver loader's resolver.
void* fakeCudaResolve(void* library, const char* name);

int fakeCudaLaunchCount();
int fakeCudaLaunchAt(int index, FakeCudaLaunch* out);  // 1 when the record exists
int fakeCudaModuleLoads(CUcontext ctx);
int fakeCudaInitCalls();
int fakeCudaCalls(const char* entry);
CUcontext fakeCudaContext(int device);
// Device blocks allocated and not yet freed; failed frees (wrong or no current context).
int fakeCudaLiveAllocations();
int fakeCudaRejectedFrees();
int fakeCudaHostFrees();
// The context current on the calling thread (top of its stack), or null.
CUcontext fakeCudaCurrent();
void fakeCudaSetMemInfo(unsigned long long freeBytes, unsigned long long totalBytes);

}  // extern "C"
