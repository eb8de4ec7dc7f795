// Linked into every benchmark: SFX_BENCH_CPU_KERNELS=baseline or avx2 runs it on that CPU kernel
// set (otherwise the processor picks), so any benchmark can be timed on both.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/backend.h"

namespace {

bool applyKernelSet() {
  const char* want = std::getenv("SFX_BENCH_CPU_KERNELS");
  if (!want || !*want) return false;
  const bool avx2 = std::strcmp(want, "avx2") == 0;
  if (!avx2 && std::strcmp(want, "baseline") != 0) {
    std::fprintf(stderr, "SFX_BENCH_CPU_KERNELS=%s: not a kernel set (baseline, avx2)\n", want);
    std::exit(2);
  }
  if (!sfx::setCpuKernelSetForTesting(avx2 ? sfx::CpuKernelSet::avx2 : sfx::CpuKernelSet::baseline)) {
    std::fprintf(stderr, "SFX_BENCH_CPU_KERNELS=avx2: no AVX2 kernels on this processor or build\n");
    std::exit(2);
  }
  return true;
}

[[maybe_unused]] const bool kApplied = applyKernelSet();

}  // namespace
