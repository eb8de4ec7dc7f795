// Linked into every benchmark: SFX_BENCH_CPU_KERNELS=baseline, avx2 or avx512 runs it on that CPU
// kernel set (otherwise the processor picks), so any benchmark can be timed on each.
#include <cstdio>
#include <cstdlib>

#include "engine/backend.h"

namespace {

bool applyKernelSet() {
  const char* want = std::getenv("SFX_BENCH_CPU_KERNELS");
  if (!want || !*want) return false;
  sfx::CpuKernelSet set;
  if (!sfx::cpuKernelSetNamed(want, &set)) {
    std::fprintf(stderr, "SFX_BENCH_CPU_KERNELS=%s: not a kernel set (baseline, avx2, avx512)\n", want);
    std::exit(2);
  }
  if (!sfx::setCpuKernelSetForTesting(set)) {
    std::fprintf(stderr, "SFX_BENCH_CPU_KERNELS=%s: no such kernels on this processor or build\n", want);
    std::exit(2);
  }
  return true;
}

[[maybe_unused]] const bool kApplied = applyKernelSet();

}  // namespace
