// The GPU module: every built kernel of kernels/kernel_list.h as an entry of the same name, from
// the same item function the CPU form loops over. One thread per item on 16x16 blocks; threads
// outside the block's width and height do nothing.
#include "kernels/kernel_headers.h"
#include "kernels/kernel_list.h"

#define SFX_GPU_ENTRY(name, Block, item)                                    \
  extern "C" __global__ void name(sfx::Block b) {                           \
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);  \
    const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);  \
    if (x >= b.width || y >= b.height) return;                              \
    sfx::item(b, x, y);                                                     \
  }
#define SFX_GPU_PENDING(name)

SFX_KERNELS(SFX_GPU_ENTRY, SFX_GPU_PENDING)

// A bundle with kernels of its own force-includes a header listing them as
// SFX_GPU_EXTRA_KERNELS(K); their entries follow the shared ones.
#if defined(SFX_GPU_EXTRA_KERNELS)
SFX_GPU_EXTRA_KERNELS(SFX_GPU_ENTRY)
#endif
