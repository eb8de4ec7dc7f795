// Shared by the units that build CPU row loops a second time for AVX2 (kernels/kernels_cpu_avx2.cpp,
// plugin/transitions/transition_kernels_cpu_avx2.cpp). Include it after the kernel headers were
// read in under the namespace sfx_avx2 and the name sfx is back: it holds the unit to AVX2 without
// FMA, and SFX_AVX2_ROWS defines one row function in sfx::avx2 per kernel of a kernel list.
#pragma once

#if !defined(__AVX2__)
#error "this unit must be compiled for AVX2"
#endif
#if defined(__FMA__)
#error "this unit must not be compiled with FMA: the vectorizer would fuse operations"
#endif

#define SFX_AVX2_ROWS(name, Block, item) \
  void name(const void* params, int y0, int y1) { sfx_avx2::cpuRows<sfx_avx2::Block, sfx_avx2::item>(params, y0, y1); }
