// Built when no CUDA compiler was found: there is no GPU module, and the CUDA backend says so.
#include "gpu/gpu_module.h"

namespace sfx {

const char* gpuModuleText() { return nullptr; }

}  // namespace sfx
