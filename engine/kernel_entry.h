// The CPU form of a kernel: its row loop (engine/kernel_rows.h) driven by parallelFor over the
// block's height. A kernel may carry row loops built for AVX2 and AVX-512, run instead while that
// set is in use (see cpuKernelSet in engine/backend.h).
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

// The entry of a kernel built for the baseline and AVX2: the AVX2 rows while that set or a wider
// one is in use.
template <class Block, void (*Item)(const Block&, int, int)>
KernelEntry cpuEntryWithAvx2(KernelRows avx2) {
  return [avx2](const void* params) {
    runKernelRows<Block>(params, cpuKernelSet() == CpuKernelSet::baseline ? &cpuRows<Block, Item> : avx2);
  };
}

// The entry of a kernel built for all three sets: the rows of the set in use.
template <class Block, void (*Item)(const Block&, int, int)>
KernelEntry cpuEntryWithAvx512(KernelRows avx2, KernelRows avx512) {
  return [avx2, avx512](const void* params) {
    const CpuKernelSet set = cpuKernelSet();
    runKernelRows<Block>(params, set == CpuKernelSet::avx512 ? avx512
                                 : set == CpuKernelSet::avx2 ? avx2
                                                             : &cpuRows<Block, Item>);
  };
}

// Put before the name of a namespace-scope KernelRegistration: it is made before the objects of
// other units that have no such priority, so code that runs at load (a test or benchmark choosing
// its kernel set) finds every kernel entered, whatever order the linker gave the units.
#if defined(__GNUC__)
#define SFX_REGISTERED_FIRST __attribute__((init_priority(1000)))
#else
#define SFX_REGISTERED_FIRST
#endif

struct KernelRegistration {
  KernelRegistration(const char* name, KernelEntry entry) { kernelRegistry()[name] = std::move(entry); }
  // A kernel whose entry carries the form of `widest` (avx2 or avx512) and every narrower one.
  // A later registration of the same name takes the earlier one's place; each notes only the
  // widest form it adds, so a kernel first entered with its AVX2 form and then again with its
  // AVX-512 form is noted once for each.
  KernelRegistration(const char* name, KernelEntry entry, CpuKernelSet widest)
      : KernelRegistration(name, std::move(entry)) {
    if (widest == CpuKernelSet::avx2) noteAvx2Kernel(name);
    if (widest == CpuKernelSet::avx512) noteAvx512Kernel(name);
  }
};

}  // namespace sfx
