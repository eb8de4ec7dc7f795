// Lets ctest run a test process on one CPU kernel set: SFX_TEST_CPU_KERNELS=baseline, avx2 or
// avx512, applied at load before any test runs. Without it the process keeps the set chosen by
// the processor.
#include <cstdio>
#include <cstdlib>

#include "engine/backend.h"

namespace {

bool applyKernelSetFromEnvironment() {
  const char* want = std::getenv("SFX_TEST_CPU_KERNELS");
  if (!want || !*want) return false;
  sfx::CpuKernelSet set;
  if (!sfx::cpuKernelSetNamed(want, &set)) {
    std::fprintf(stderr, "SFX_TEST_CPU_KERNELS=%s: not a kernel set (baseline, avx2, avx512)\n", want);
    std::abort();
  }
  if (sfx::setCpuKernelSetForTesting(set)) return true;
  const bool processorRunsIt = set == sfx::CpuKernelSet::avx2     ? sfx::processorRunsAvx2()
                               : set == sfx::CpuKernelSet::avx512 ? sfx::processorRunsAvx512()
                                                                  : true;
  if (processorRunsIt) {
    // The processor runs the set but no kernel was entered with it (yet): not a run on that set.
    std::fprintf(stderr, "SFX_TEST_CPU_KERNELS=%s: no kernel carries this set\n", want);
    std::abort();
  }
  std::fprintf(stderr, "SFX_TEST_CPU_KERNELS=%s: this processor does not run these kernels; running the %s set\n",
               want, sfx::cpuKernelSetName(sfx::cpuKernelSet()));
  return false;
}

[[maybe_unused]] const bool kApplied = applyKernelSetFromEnvironment();

}  // namespace
