// Built into a copy of the looks bundle that runs the baseline CPU kernels whatever the
// processor has, so the render checksums hold both kernel sets to one table.
#include "engine/backend.h"

namespace {
[[maybe_unused]] const bool kBaseline = sfx::setCpuKernelSetForTesting(sfx::CpuKernelSet::baseline);
}  // namespace
