// Enters every built kernel's CPU form in the registry at load, in list order. Where the build
// carries the AVX2 row loops (kernels_cpu_avx2.cpp), each entry holds both forms.
#include "engine/kernel_entry.h"
#include "kernels/kernel_headers.h"
#include "kernels/kernel_list.h"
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

namespace {
#if SFX_AVX2_KERNELS
#define SFX_REGISTER_K(name, Block, item) \
  const KernelRegistration reg_##name(#name, cpuEntryWithAvx2<Block, item>(&avx2::name), true);
#else
#define SFX_REGISTER_K(name, Block, item) const KernelRegistration reg_##name(#name, &cpuEntry<Block, item>);
#endif
#define SFX_REGISTER_P(name)
SFX_KERNELS(SFX_REGISTER_K, SFX_REGISTER_P)
#undef SFX_REGISTER_K
#undef SFX_REGISTER_P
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
