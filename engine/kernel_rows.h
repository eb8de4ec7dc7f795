// The CPU row loop of one kernel: rows [y0, y1) of its launch, through the kernel's own row loop
// when its header specialises CpuRows, else its item function over x. Header-only and free of
// the registry, so a unit that builds the kernels for another instruction set can read it in
// under a namespace of its own.
#pragma once
#include "engine/cpu_rows.h"

namespace sfx {

// Runs rows [y0, y1) of the launch whose parameter block is at params.
using KernelRows = void (*)(const void* params, int y0, int y1);

template <class Block, void (*Item)(const Block&, int, int)>
void kernelRows(const Block& b, int y0, int y1) {
  const int w = b.width;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < w; ++x) Item(b, x, y);
}

template <class Block, void (*Item)(const Block&, int, int)>
void cpuRows(const void* params, int y0, int y1) {
  const Block& b = *static_cast<const Block*>(params);
  if constexpr (CpuRows<Block>::custom)
    CpuRows<Block>::rows(b, y0, y1);
  else
    kernelRows<Block, Item>(b, y0, y1);
}

}  // namespace sfx
