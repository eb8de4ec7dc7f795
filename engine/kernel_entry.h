// The CPU form of a kernel: its item function looped over rows [y0, y1) and x, driven by
// parallelFor over the block's height.
#pragma once
#include "engine/backend.h"
#include "engine/cpu_rows.h"

namespace sfx {

template <class Block, void (*Item)(const Block&, int, int)>
void kernelRows(const Block& b, int y0, int y1) {
  const int w = b.width;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < w; ++x) Item(b, x, y);
}

template <class Block, void (*Item)(const Block&, int, int)>
void cpuEntry(const void* params) {
  const Block& b = *static_cast<const Block*>(params);
  if (b.width <= 0 || b.height <= 0) return;
  if constexpr (CpuRows<Block>::custom)
    parallelFor(b.height, [&b](int y0, int y1) { CpuRows<Block>::rows(b, y0, y1); });
  else
    parallelFor(b.height, [&b](int y0, int y1) { kernelRows<Block, Item>(b, y0, y1); });
}

struct KernelRegistration {
  KernelRegistration(const char* name, KernelEntry entry) { kernelRegistry()[name] = std::move(entry); }
};

}  // namespace sfx
