// Enters every built kernel's CPU form in the registry at load, in list order. Where the build
// carries the AVX2 row loops (kernels_cpu_avx2.cpp), each entry holds both forms; where it carries
// the AVX-512 ones (kernels_cpu_avx512.cpp), the kernels of kernel_list_avx512.h are entered once
// more with all three.
#include "engine/kernel_entry.h"
#include "kernels/kernel_headers.h"
#include "kernels/kernel_list.h"
#include "kernels/kernel_list_avx512.h"
#include "kernels/kernel_names.h"

namespace sfx {

#if SFX_AVX2_KERNELS
namespace avx2 {
#define SFX_DECLARE_AVX2_K(name, Block, item) void name(const void* params, int y0, int y1);
#define SFX_DECLARE_AVX2_P(name)
SFX_KERNELS(SFX_DECLARE_AVX2_K, SFX_DECLARE_AVX2_P)
#undef SFX_DECLARE_AVX2_K
#undef SFX_DECLARE_AVX2_P
}  // namespace avx2
#endif
#if SFX_AVX512_KERNELS
namespace avx512 {
#define SFX_DECLARE_AVX512(name, Block, item) void name(const void* params, int y0, int y1);
SFX_KERNELS_AVX512(SFX_DECLARE_AVX512)
#undef SFX_DECLARE_AVX512
}  // namespace avx512
#endif

namespace {
#if SFX_AVX2_KERNELS
#define SFX_REGISTER_K(name, Block, item)                                                              \
  SFX_REGISTERED_FIRST const KernelRegistration reg_##name(#name, cpuEntryWithAvx2<Block, item>(&avx2::name), \
                                                           CpuKernelSet::avx2);
#else
#define SFX_REGISTER_K(name, Block, item) \
  SFX_REGISTERED_FIRST const KernelRegistration reg_##name(#name, &cpuEntry<Block, item>);
#endif
#define SFX_REGISTER_P(name)
SFX_KERNELS(SFX_REGISTER_K, SFX_REGISTER_P)
#undef SFX_REGISTER_K
#undef SFX_REGISTER_P
#if SFX_AVX512_KERNELS
// After the list above, so these entries take the place of the same kernels' AVX2 ones.
#define SFX_REGISTER_AVX512(name, Block, item)                                 \
  SFX_REGISTERED_FIRST const KernelRegistration reg512_##name(                 \
      #name, cpuEntryWithAvx512<Block, item>(&avx2::name, &avx512::name), CpuKernelSet::avx512);
SFX_KERNELS_AVX512(SFX_REGISTER_AVX512)
#undef SFX_REGISTER_AVX512
#endif
}  // namespace

const std::vector<std::string>& builtKernelNames() {
#define SFX_NAME_BUILT(name, Block, item) #name,
#define SFX_NAME_SKIP(name)
  static const std::vector<std::string> names = {SFX_KERNELS(SFX_NAME_BUILT, SFX_NAME_SKIP)};
#undef SFX_NAME_BUILT
#undef SFX_NAME_SKIP
  return names;
}

const std::vector<std::string>& kernelListNames() {
  static const std::vector<std::string> names = {SFX_KERNELS(SFX_KERNEL_NAME_K, SFX_KERNEL_NAME_P)};
  return names;
}

}  // namespace sfx
