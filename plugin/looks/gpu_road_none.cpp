// The road of a build without the CUDA room: no GPU backend, no device copies.
#include "plugin/looks/gpu_road.h"

namespace tavelund {

namespace {
class NoGpuRoad final : public GpuRoad {
 public:
  sfx::Backend* backendFor(void*, std::string* error) override {
    if (error) *error = "CUDA support not built";
    return nullptr;
  }
  bool copyDtoH(void*, const void*, size_t, void*) override { return false; }
  bool copyHtoD(void*, const void*, size_t, void*) override { return false; }
  int64_t vramFreeMB() override { return -1; }
  std::string diagnostics() override { return "cuda=none"; }
  int pushedContexts() override { return 0; }
  void popPushedContextsTo(int) override {}
};
}  // namespace

GpuRoad& builtInGpuRoad() {
  static NoGpuRoad road;
  return road;
}

}  // namespace tavelund
