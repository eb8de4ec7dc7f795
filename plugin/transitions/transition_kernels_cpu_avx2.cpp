// The transitions bundle's two kernels once more, compiled for AVX2, in the same way and for the
// same reasons as kernels/kernels_cpu_avx2.cpp: their code is read in under the namespace
// sfx_avx2, and only the row functions in sfx::avx2 are seen by the rest of the bundle.
#define sfx sfx_avx2
#include "engine/kernel_rows.h"
#include "plugin/transitions/transition_kernels.h"
#undef sfx
#include "engine/avx2_rows.h"

namespace sfx::avx2 {

SFX_GPU_EXTRA_KERNELS(SFX_AVX2_ROWS)

}  // namespace sfx::avx2
