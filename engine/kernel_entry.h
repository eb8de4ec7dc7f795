// The CPU form of a kernel: its row loop (engine/kernel_rows.h) driven by parallelFor over the
// block's height. A kernel may carry a second row loop built for AVX2, run instead when the
// processor has it (see cpuKernelSet in engine/backend.h).
#pragma once
#include "engine/backend.h"
#include "engine/kernel_rows.h"

namespace sfx {

template <class Block>
void runKernelRows(const void* params, KernelRows rows) {
  const Block& b = *static_cast<const Block*>(params);
  if (b.width <= 0 || b.height <= 0) return;
  parallelFor(b.height, [&b, rows](int y0, int y1) { rows(&b, y0, y1); });
}

template <class Block, void (*Item)(const Block&, int, int)>
void cpuEntry(const void* params) {
  runKernelRows<Block>(params, &cpuRows<Block, Item>);
}

// The entry of a kernel built for both sets: the AVX2 rows while that set is in use.
template <class Block, void (*Item)(const Block&, int, int)>
KernelEntry cpuEntryWithAvx2(KernelRows avx2) {
  return [avx2](const void* params) {
    runKernelRows<Block>(params, cpuKernelSet() == CpuKernelSet::avx2 ? avx2 : &cpuRows<Block, Item>);
  };
}

struct KernelRegistration {
  KernelRegistration(const char* name, KernelEntry entry) { kernelRegistry()[name] = std::move(entry); }
  // A kernel whose entry carries an AVX2 form.
  KernelRegistration(const char* name, KernelEntry entry, bool hasAvx2) : KernelRegistration(name, std::move(entry)) {
    if (hasAvx2) noteAvx2Kernel(name);
  }
};

}  // namespace sfx
