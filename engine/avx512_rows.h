// Shared by the units that build CPU row loops for AVX-512 (kernels/kernels_cpu_avx512.cpp).
// Include it after the kernel headers were read in under the namespace sfx_avx512 and the name
// sfx is back: it holds the unit to AVX-512 F, DQ, BW and VL without FMA, and SFX_AVX512_ROWS
// defines one row function in sfx::avx512 per kernel of a kernel list.
#pragma once

#if !defined(__AVX2__) || !defined(__AVX512F__) || !defined(__AVX512DQ__) || !defined(__AVX512BW__) || \
    !defined(__AVX512VL__)
#error "this unit must be compiled for AVX-512 F, DQ, BW and VL"
#endif
#if defined(__FMA__)
#error "this unit must not be compiled with FMA: the vectorizer would fuse operations"
#endif

#define SFX_AVX512_ROWS(name, Block, item) \
  void name(const void* params, int y0, int y1) { sfx_avx512::cpuRows<sfx_avx512::Block, sfx_avx512::item>(params, y0, y1); }
