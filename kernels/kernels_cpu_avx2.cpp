// The CPU row loops of every built kernel once more, compiled for AVX2 (this file alone gets that
// option; kernels/CMakeLists.txt). They run only once the processor is known to have AVX2;
// -ffp-contract=off, no fast maths and no FMA instructions keep their results bit for bit those
// of the baseline.
//
// Nothing compiled here may be shared with the baseline objects: an inline function or template
// emitted both here and elsewhere is merged by the linker, and the baseline could end up calling
// the AVX2 copy on a processor without AVX2. So the kernel code is read in under a namespace of
// its own: the name sfx stands for sfx_avx2 while the headers are read, which gives every
// function and template of the kernels and pixel helpers a name of this unit only; -fno-weak
// gives whatever it emits of the standard library internal linkage. The only names defined
// outside that namespace are the row functions in sfx::avx2. A test checks that the object
// defines no other global or weak symbol, and no fused multiply-add.
#define sfx sfx_avx2
#include "engine/kernel_rows.h"
#include "kernels/kernel_headers.h"
#undef sfx
#include "engine/avx2_rows.h"
#include "kernels/kernel_list.h"

namespace sfx::avx2 {

#define SFX_AVX2_ROWS_P(name)
SFX_KERNELS(SFX_AVX2_ROWS, SFX_AVX2_ROWS_P)
#undef SFX_AVX2_ROWS_P

}  // namespace sfx::avx2
