// Enters the transitions bundle's own kernels in the registry at load, after the shared ones.
#include "engine/kernel_entry.h"
#include "plugin/transitions/transition_kernels.h"

namespace sfx {
namespace {
#define SFX_REGISTER_TRANSITION(name, Block, item) \
  const KernelRegistration reg_##name(#name, &cpuEntry<Block, item>);
SFX_GPU_EXTRA_KERNELS(SFX_REGISTER_TRANSITION)
#undef SFX_REGISTER_TRANSITION
}  // namespace
}  // namespace sfx
