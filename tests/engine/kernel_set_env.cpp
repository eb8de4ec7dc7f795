// Lets ctest run a test process on one CPU kernel set: SFX_TEST_CPU_KERNELS=baseline or avx2,
// applied at load before any test runs. Without it the process keeps the set chosen by the
// processor.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/backend.h"

namespace {

bool applyKernelSetFromEnvironment() {
  const char* want = std::getenv("SFX_TEST_CPU_KERNELS");
  if (!want || !*want) return false;
  if (std::strcmp(want, "baseline") == 0) return sfx::setCpuKernelSetForTesting(sfx::CpuKernelSet::baseline);
  if (std::strcmp(want, "avx2") == 0) {
    if (sfx::setCpuKernelSetForTesting(sfx::CpuKernelSet::avx2)) return true;
    std::fprintf(stderr, "SFX_TEST_CPU_KERNELS=avx2: this processor or build has no AVX2 kernels; running the baseline\n");
    return false;
  }
  std::fprintf(stderr, "SFX_TEST_CPU_KERNELS=%s: not a kernel set (baseline, avx2)\n", want);
  std::abort();
}

[[maybe_unused]] const bool kApplied = applyKernelSetFromEnvironment();

}  // namespace
