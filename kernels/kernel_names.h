// The names of the kernel list, in registry order (the GPU module's entry order).
#pragma once
#include <string>
#include <vector>

namespace sfx {

// Names of every kernel in registry order, built or not.
const std::vector<std::string>& kernelListNames();
// Names of the kernels whose code is built in, in registry order.
const std::vector<std::string>& builtKernelNames();

}  // namespace sfx
