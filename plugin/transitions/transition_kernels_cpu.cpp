// Enters the transitions bundle's own kernels in the registry at load, after the shared ones;
// with their AVX2 row loops where the build carries them (transition_kernels_cpu_avx2.cpp).
#include "engine/kernel_entry.h"
#include "plugin/transitions/transition_kernels.h"

namespace sfx {

#if SFX_AVX2_KERNELS
namespace avx2 {
#define SFX_DECLARE_AVX2(name, Block, item) void name(const void* params, int y0, int y1);
SFX_GPU_EXTRA_KERNELS(SFX_DECLARE_AVX2)
#undef SFX_DECLARE_AVX2
}  // namespace avx2
#endif

namespace {
#if SFX_AVX2_KERNELS
#define SFX_REGISTER_TRANSITION(name, Block, item) \
  SFX_REGISTERED_FIRST const KernelRegistration reg_##name(#name, cpuEntryWithAvx2<Block, item>(&avx2::name), \
                                                           CpuKernelSet::avx2);
#else
#define SFX_REGISTER_TRANSITION(name, Block, item) \
  SFX_REGISTERED_FIRST const KernelRegistration reg_##name(#name, &cpuEntry<Block, item>);
#endif
SFX_GPU_EXTRA_KERNELS(SFX_REGISTER_TRANSITION)
#undef SFX_REGISTER_TRANSITION
}  // namespace
}  // namespace sfx
