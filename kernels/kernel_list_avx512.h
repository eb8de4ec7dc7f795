// The kernels that also carry row loops built for AVX-512 (kernels_cpu_avx512.cpp), in registry
// order, as K(name, Block, item) like the one list (kernel_list.h). Only those that run clearly
// faster there than in their AVX2 form (bench/kernel_set_bench: HANDHELD's warp and PRISM's trace,
// whose colour curves work in double lanes, eight to a register); the others gained nothing or
// lost a little, and run their AVX2 form in that set.
#pragma once

#define SFX_KERNELS_AVX512(K)            \
  K(k_opwarp, OpwarpBlock, opwarpItem) \
  K(k_shard, ShardBlock, shardItem)
