// The steps of one render that both bundles' render roads take alike: the host's images and the
// render arguments as the road sees them, the checks of the output image, the render window,
// the values the imports and the look's context share, and the export into the host's output.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/pool.h"
#include "plugin/looks/frame_import.h"
#include "plugin/looks/render_error.h"
#include "plugin/looks/staging.h"

namespace tavelund {

// One image fetched from the host; the host's image is released when this is destroyed.
class HostImage {
 public:
  virtual ~HostImage() = default;
  HostImageInfo info;
};
using HostImagePtr = std::unique_ptr<HostImage>;

struct RenderArgs {
  double time = 0.0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // render window
  bool cudaEnabled = false;
  void* cudaStream = nullptr;
  bool metalEnabled = false;
  bool windowGiven = true;  // false: the host left the render window out; the output's bounds are rendered
};

// Logs `line` and fails the render with it.
[[noreturn]] void failRender(const std::string& line, RenderStatus status);

// Fails the render (logged, prefixed by `label`) when the host gave no output image, or one that
// is not float, cannot be written or has empty bounds.
void checkOutputImage(const HostImage* out, const std::string& label);

// The arguments with the output's bounds as the render window when the host left it out.
RenderArgs withWindow(const RenderArgs& args, const HostImageInfo& out);

// Where k_export writes: the host's output image, the render window in it, and the reference
// image whose bounds place the processed frame (its origin and full size).
struct ExportTarget {
  sfx::Backend* backend = nullptr;
  const StagingValues* staging = nullptr;
  const HostImageInfo* out = nullptr;
  const HostImageInfo* ref = nullptr;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Writes the render window: the processed frame `proc` (pw x ph, upscaled by f) mixed by `mix`
// towards `src`, or `src` alone when `bypass` (proc may then be null). Waits for the backend and
// copies a staged output back; the backend's error is left for the caller to read.
void exportWindow(const ExportTarget& t, const HostImageInfo& src, const sfx::F4* proc, int pw, int ph, int f,
                  float mix, bool bypass);

// The values one render's imports share, with the reference image's origin and full height.
ImportValues importValuesFor(sfx::BufferPool& pool, sfx::Backend& backend, int pw, int ph, const StagingValues& sv,
                             const HostImageInfo& ref, int factor);

// The look's context of a render at the processing size; fps of 0 or less gives 24.
sfx::Ctx lookContext(sfx::BufferPool& pool, sfx::Backend& backend, int pw, int ph, double time, double fps,
                     sfx::StateMap* state);

// "until <host> restarts" for the safe CPU mode messages: the host's label, "the host" when empty.
std::string untilRestart(const std::string& hostLabel);

// Milliseconds since `start` on the steady clock, for the PERF lines.
double millisecondsSince(std::chrono::steady_clock::time_point start);

}  // namespace tavelund
