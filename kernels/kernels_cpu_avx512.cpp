// The CPU row loops of the kernels listed in kernel_list_avx512.h once more, compiled for
// AVX-512 (this file alone gets that option; kernels/CMakeLists.txt). They run only once the
// processor and the operating system are known to run AVX-512 code. Built like the AVX2 unit
// (kernels_cpu_avx2.cpp) and for the same reasons: the kernel code is read in under a namespace of
// its own (sfx stands for sfx_avx512 while the headers are read), -fno-weak gives whatever it
// emits of the standard library internal linkage, and the only names defined outside that
// namespace are the row functions in sfx::avx512. AVX-512F itself carries fused multiply-adds,
// which the vectorizer may form even with contraction off; a test checks that the object holds
// none, and that it defines no other global or weak symbol.
#define sfx sfx_avx512
#include "engine/kernel_rows.h"
#include "kernels/kernel_headers.h"
#undef sfx
#include "engine/avx512_rows.h"
#include "kernels/kernel_list_avx512.h"

namespace sfx::avx512 {

SFX_KERNELS_AVX512(SFX_AVX512_ROWS)

}  // namespace sfx::avx512
