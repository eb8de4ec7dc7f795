// The embedded GPU module: one PTX text (sm_75) with an entry for every built kernel, in the
// kernel list's order, each taking the kernel's parameter block by value.
#pragma once

namespace sfx {

// NUL-terminated PTX text (the committed module, or the one nvcc made for this build).
const char* gpuModuleText();

}  // namespace sfx
