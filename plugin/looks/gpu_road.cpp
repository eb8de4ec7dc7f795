/*
 * Chooses the GPU road: the one a test has set, or else the built-in road of whichever
 * implementation is linked.
 */
#include "plugin/looks/gpu_road.h"

#include <atomic>

namespace tavelund {

GpuRoad& builtInGpuRoad();

namespace {
std::atomic<GpuRoad*> gTestRoad{nullptr};
}

GpuRoad& gpuRoad() {
  GpuRoad* r = gTestRoad.load(std::memory_order_acquire);
  return r ? *r : builtInGpuRoad();
}

void setGpuRoadForTesting(GpuRoad* road) { gTestRoad.store(road, std::memory_order_release); }

}  // namespace tavelund
