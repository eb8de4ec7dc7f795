// Shared set-up of the GPU road tests: the process's driver table loaded from the fake driver
// (or another library), the fake and this thread's CUDA values back to their first state.
#pragma once
#include <string>

#include "engine/cuda/cuda_backend.h"
#include "engine/cuda/cuda_driver.h"
#include "tests/fakes/fake_cuda.h"

namespace sfxtest {

inline sfx::CudaDriverLoader fakeLoader() {
  sfx::CudaDriverLoader l;
  l.library = SFX_FAKE_CUDA_PATH;
  l.resolve = &fakeCudaResolve;
  return l;
}

inline void resetThread() { sfx::cudaThread() = sfx::CudaThreadState{}; }

// Fresh fake (new context handles, so backends made by earlier tests are not found again),
// driver table reloaded from it, this thread without context or recorded failure.
inline void useFakeDriver() {
  fakeCudaReset();
  resetThread();
  sfx::reloadCudaDriverForTesting(fakeLoader());
}

inline void useLibrary(const std::string& path) {
  fakeCudaReset();
  resetThread();
  sfx::CudaDriverLoader l;
  l.library = path;
  sfx::reloadCudaDriverForTesting(l);
}

inline CUstream streamHandle(unsigned long long v) { return reinterpret_cast<CUstream>(v); }

}  // namespace sfxtest
