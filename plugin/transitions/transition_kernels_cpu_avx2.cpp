// The transitions bundle's two kernels once more, compiled for AVX2, in the same way and for the
// same reasons as kernels/kernels_cpu_avx2.cpp: their code is read in under the namespace
// sfx_avx2, and only the row functions in sfx::avx2 are seen by the rest of the bundle.
#define sfx sfx_avx2
#include "engine/kernel_rows.h"
#include "plugin/transitions/transition_kernels.h"
#undef sfx

#if !defined(__AVX2__)
#error "this unit must be compiled for AVX2"
#endif
#if defined(__FMA__)
#error "this unit must not be compiled with FMA: the vectorizer would fuse operations"
#endif

namespace sfx::avx2 {

#define SFX_AVX2_ROWS(name, Block, item) \
  void name(const void* params, int y0, int y1) { sfx_avx2::cpuRows<sfx_avx2::Block, sfx_avx2::item>(params, y0, y1); }
SFX_GPU_EXTRA_KERNELS(SFX_AVX2_ROWS)
#undef SFX_AVX2_ROWS

}  // namespace sfx::avx2
