// Built into a copy of the looks bundle that runs the AVX2 CPU kernels where the processor runs
// them (the real bundle picks the AVX-512 ones where it can), so the render checksums hold that
// set to the one table too.
#include <cstdio>
#include <cstdlib>

#include "engine/backend.h"

namespace {
bool holdToAvx2() {
  if (sfx::setCpuKernelSetForTesting(sfx::CpuKernelSet::avx2) || !sfx::processorRunsAvx2()) return true;
  // The kernels' registrations had not run yet: this copy would not test what it is for.
  std::fprintf(stderr, "TavelundFX_Avx2Kernels: the AVX2 kernels could not be chosen\n");
  std::abort();
}
[[maybe_unused]] const bool kAvx2 = holdToAvx2();
}  // namespace
