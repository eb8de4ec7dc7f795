// The state one effect instance keeps between host calls, and the render road that carries a
// host render from the source image to the output image through the instance's look. The
// OpenFX glue owns one of these per effect and hands the host's images and values in through
// RenderHost, so the road itself knows nothing of the OpenFX types.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/look.h"
#include "plugin/looks/frame_cache.h"
#include "plugin/looks/staging.h"

namespace tavelund {

// One image fetched from the host; the host's image is released when this is destroyed.
class HostImage {
 public:
  virtual ~HostImage() = default;
  HostImageInfo info;
};
using HostImagePtr = std::unique_ptr<HostImage>;

// What a render asks of the host.
class RenderHost {
 public:
  virtual ~RenderHost() = default;
  virtual HostImagePtr fetchOutput(double t) = 0;
  virtual HostImagePtr fetchSource(double t) = 0;  // null when the host has none
  virtual double sourceFrameRate() = 0;
  virtual int qualityIndex(double t) = 0;
  // Overwrites the values and texts (defaults on entry) with the host parameters at t.
  virtual void readParams(double t, sfx::Params& params) = 0;
  virtual bool abortRequested() = 0;
};

struct RenderArgs {
  double time = 0.0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // render window
  bool cudaEnabled = false;
  void* cudaStream = nullptr;
  bool metalEnabled = false;
  bool windowGiven = true;  // false: the host left the render window out; the output's bounds are rendered
};

class LookInstance {
 public:
  explicit LookInstance(const sfx::Look& look);
  ~LookInstance();
  LookInstance(const LookInstance&) = delete;
  LookInstance& operator=(const LookInstance&) = delete;

  const sfx::Look& lookDef() const { return *look; }
  int mixIndex() const { return mix; }

  void render(RenderHost& host, const RenderArgs& args);
  // The times to ask the host for at t: t itself first, then at most three more.
  std::vector<double> framesNeeded(double t);
  // Set by the clear button and the host's purge; taken by the next render.
  void requestClear() { clearRequest.exchange(true); }

  // Inspection for tests and diagnostics (the caller must not be rendering this instance).
  size_t cachedFrameCount();
  std::vector<long long> cachedKeys();
  size_t stateEntries();
  int64_t bytesCounted();

  // Process-wide values of the bundle.
  static int64_t totalCacheBytes();
  static size_t liveInstanceCount();
  static bool safeMode();
  static std::string safeModeReason();
  // Tests: the monotonic clock in seconds (null restores the steady clock); leaving safe mode.
  static void setClockForTesting(std::function<double()> clock);
  static void resetSafeModeForTesting();

 private:
  struct RenderState;
  friend struct RenderState;

  void clearFrameCache();
  void upkeep(double t, int n, int pw, int ph);
  void trimIdleInstances();
  FrameRecord makeFrameRecord(sfx::Backend& backend, const std::shared_ptr<sfx::DBuf>& frame, uint64_t signature,
                              int pw, int ph);
  void renderLocked(RenderHost& host, const RenderArgs& args);

  const sfx::Look* look;
  int mix = -1;
  FrameCache frameCache;
  sfx::StateMap stateStore;
  std::vector<double> fetchOffsets;
  sfx::Backend* lastBackend = nullptr;
  std::string cacheKey;
  uint64_t useCounter = 0;
  std::mutex renderLock;
  std::mutex cacheLock;
  std::atomic<bool> clearRequest{false};
  bool renderOkLogged = false;
  int32_t renderCount = 0;
  bool safeModeLogged = false;
  bool gpuUnavailableLogged = false;
  std::atomic<double> lastRenderTime{0.0};
  int64_t cacheBytes = 0;
  std::set<long long> cachedTimes;
};

}  // namespace tavelund
