// What the render road needs of the CUDA layer, behind one small interface so the front end
// builds and renders on the CPU when the CUDA room is not linked, and so tests can stand in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/backend.h"

namespace tavelund {

class GpuRoad {
 public:
  virtual ~GpuRoad() = default;
  // The CUDA backend bound to the host's stream on this thread; null with the reason in *error.
  virtual sfx::Backend* backendFor(void* stream, std::string* error) = 0;
  // Synchronous copies on the host's stream; true when complete.
  virtual bool copyDtoH(void* host, const void* device, size_t bytes, void* stream) = 0;
  virtual bool copyHtoD(void* device, const void* host, size_t bytes, void* stream) = 0;
  // Free device memory in MiB; -1 when unknown.
  virtual int64_t vramFreeMB() = 0;
  // One line of this thread's CUDA state for the PERF line.
  virtual std::string diagnostics() = 0;
  // Contexts currently pushed on this thread by the engine.
  virtual int pushedContexts() = 0;
  // Pops contexts the engine pushed on this thread until only `keep` remain.
  virtual void popPushedContextsTo(int keep) = 0;
};

// The process's road: the CUDA layer when it is built in, else one that never gives a backend.
GpuRoad& gpuRoad();
// Tests: replaces the road (null restores the built-in one).
void setGpuRoadForTesting(GpuRoad* road);

}  // namespace tavelund
