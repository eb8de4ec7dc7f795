// Our declarations of the CUDA driver API that the engine loads by name at run time: the handle
// types, the result codes it tells apart and one function-pointer type per entry point. Nothing
// links against the driver; the names to resolve are the exported ones (the `_v2` forms where the
// plain name is the legacy 32-bit ABI).
#pragma once
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define SFX_CUDAAPI __stdcall
#else
#define SFX_CUDAAPI
#endif

extern "C" {

struct SfxCuContextOpaque;
struct SfxCuModuleOpaque;
struct SfxCuFunctionOpaque;
struct SfxCuStreamOpaque;

typedef int CUresult;  // a C enum in the driver: 4 bytes, 0 is success
typedef int CUdevice;
typedef unsigned long long CUdeviceptr;
typedef SfxCuContextOpaque* CUcontext;
typedef SfxCuModuleOpaque* CUmodule;
typedef SfxCuFunctionOpaque* CUfunction;
typedef SfxCuStreamOpaque* CUstream;
typedef int CUjit_option;
typedef int CUdevice_attribute;

static_assert(sizeof(CUdeviceptr) == 8, "device addresses are 64-bit");

// Entry points, by the symbol the driver exports for them.
typedef CUresult(SFX_CUDAAPI* PFN_cuInit)(unsigned int flags);
typedef CUresult(SFX_CUDAAPI* PFN_cuDriverGetVersion)(int* version);
typedef CUresult(SFX_CUDAAPI* PFN_cuDeviceGet)(CUdevice* device, int ordinal);
typedef CUresult(SFX_CUDAAPI* PFN_cuDeviceGetCount)(int* count);
typedef CUresult(SFX_CUDAAPI* PFN_cuDeviceGetAttribute)(int* value, CUdevice_attribute attrib, CUdevice dev);
typedef CUresult(SFX_CUDAAPI* PFN_cuDevicePrimaryCtxRetain)(CUcontext* pctx, CUdevice dev);
typedef CUresult(SFX_CUDAAPI* PFN_cuCtxGetCurrent)(CUcontext* pctx);
typedef CUresult(SFX_CUDAAPI* PFN_cuCtxPushCurrent_v2)(CUcontext ctx);
typedef CUresult(SFX_CUDAAPI* PFN_cuCtxPopCurrent_v2)(CUcontext* pctx);
typedef CUresult(SFX_CUDAAPI* PFN_cuModuleLoadDataEx)(CUmodule* module, const void* image, unsigned int numOptions,
                                                      CUjit_option* options, void** optionValues);
typedef CUresult(SFX_CUDAAPI* PFN_cuModuleGetFunction)(CUfunction* hfunc, CUmodule hmod, const char* name);
typedef CUresult(SFX_CUDAAPI* PFN_cuLaunchKernel)(CUfunction f, unsigned int gridDimX, unsigned int gridDimY,
                                                  unsigned int gridDimZ, unsigned int blockDimX,
                                                  unsigned int blockDimY, unsigned int blockDimZ,
                                                  unsigned int sharedMemBytes, CUstream hStream, void** kernelParams,
                                                  void** extra);
typedef CUresult(SFX_CUDAAPI* PFN_cuMemAlloc_v2)(CUdeviceptr* dptr, size_t bytesize);
typedef CUresult(SFX_CUDAAPI* PFN_cuMemFree_v2)(CUdeviceptr dptr);
typedef CUresult(SFX_CUDAAPI* PFN_cuMemFreeHost)(void* p);
typedef CUresult(SFX_CUDAAPI* PFN_cuMemcpyHtoDAsync_v2)(CUdeviceptr dstDevice, const void* srcHost, size_t byteCount,
                                                        CUstream hStream);
typedef CUresult(SFX_CUDAAPI* PFN_cuMemcpyDtoHAsync_v2)(void* dstHost, CUdeviceptr srcDevice, size_t byteCount,
                                                        CUstream hStream);
typedef CUresult(SFX_CUDAAPI* PFN_cuStreamSynchronize)(CUstream hStream);
typedef CUresult(SFX_CUDAAPI* PFN_cuMemGetInfo_v2)(size_t* freeBytes, size_t* totalBytes);
typedef CUresult(SFX_CUDAAPI* PFN_cuGetErrorString)(CUresult error, const char** pStr);

}  // extern "C"

namespace sfx::cu {

// Result codes the engine and its tests tell apart.
enum Result : CUresult {
  kSuccess = 0,
  kErrorInvalidValue = 1,
  kErrorOutOfMemory = 2,
  kErrorNotInitialized = 3,
  kErrorDeinitialized = 4,
  kErrorStubLibrary = 34,
  kErrorDeviceUnavailable = 46,
  kErrorNoDevice = 100,
  kErrorInvalidDevice = 101,
  kErrorInvalidImage = 200,
  kErrorInvalidContext = 201,
  kErrorNoBinaryForGpu = 209,
  kErrorInvalidPtx = 218,
  kErrorJitCompilerNotFound = 221,
  kErrorUnsupportedPtxVersion = 222,
  kErrorInvalidHandle = 400,
  kErrorNotFound = 500,
  kErrorNotReady = 600,
  kErrorIllegalAddress = 700,
  kErrorLaunchOutOfResources = 701,
  kErrorLaunchFailed = 719,
  kErrorSystemDriverMismatch = 803,
  kErrorUnknown = 999,
};

}  // namespace sfx::cu
