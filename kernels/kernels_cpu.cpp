// Enters every built kernel's CPU form in the registry at load, in list order.
#include "engine/kernel_entry.h"
#include "kernels/kernel_headers.h"
#include "kernels/kernel_list.h"
#include "kernels/kernel_names.h"

namespace sfx {
namespace {
#define SFX_REGISTER_K(name, Block, item) const KernelRegistration reg_##name(#name, &cpuEntry<Block, item>);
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
