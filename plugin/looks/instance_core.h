// What an effect instance of either bundle keeps between renders, and what all instances of one
// bundle share in the process. Per instance: the frame cache and the bytes it counts, the looks'
// state store, the backend and frame key the caches belong to, the render lock, and the lists the
// frames-needed request reads. Per bundle: the live instances, the bytes their caches hold, and
// safe CPU mode with its reason.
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
#include "engine/pool.h"
#include "plugin/looks/frame_cache.h"
#include "plugin/looks/road_steps.h"

namespace tavelund {

class InstanceCore;

// The process-wide values of one bundle's instances; each front end keeps its own.
class InstanceRegistry {
 public:
  int64_t totalCacheBytes() const { return totalBytes.load(); }
  size_t liveInstanceCount();
  bool safeMode() const { return safe.load(); }
  std::string safeModeReason();
  // Safe CPU mode with this reason, which replaces an earlier one.
  void enterSafeMode(const std::string& reason);
  // Safe CPU mode with this reason, unless it is on already (then the first reason stays).
  void enterSafeModeFirst(const std::string& reason);
  // Monotonic seconds: the steady clock, or the clock a test set.
  double now();

  // Tests: the clock (null restores the steady clock); leaving safe mode.
  void setClockForTesting(std::function<double()> clock);
  void resetSafeModeForTesting();

 private:
  friend class InstanceCore;
  std::mutex reasonLock;
  std::string reason;
  std::atomic<bool> safe{false};
  std::mutex liveLock;
  std::set<InstanceCore*> live;
  std::atomic<int64_t> totalBytes{0};
  std::mutex clockLock;
  std::function<double()> testClock;
};

// The backend a render runs on, its buffer pool, and whether the host's images are staged.
struct RenderBackend {
  sfx::Backend* backend = nullptr;
  sfx::BufferPool* pool = nullptr;
  bool staging = false;
};

class InstanceCore {
 public:
  explicit InstanceCore(InstanceRegistry& registry);
  ~InstanceCore();
  InstanceCore(const InstanceCore&) = delete;
  InstanceCore& operator=(const InstanceCore&) = delete;

  // Runs `body` as a render of this instance, under its render lock. A second render of the
  // instance on a thread that is rendering it already fails ("<label>: render entered twice on
  // one thread"). On every way out the CUDA contexts the engine pushed on this thread meanwhile
  // are popped.
  void render(const std::string& label, const std::function<void()>& body);
  // Set by the clear button and the host's purge; taken by beginRender.
  void requestClear() { clearRequest.exchange(true); }
  // The start of a render: the time for the idle trim, and a clear that was asked for.
  void beginRender();

  // The backend for these arguments: the CUDA backend on the host's stream when the host renders
  // with CUDA and the bundle is not in safe CPU mode, else the CPU backend, staged when the host
  // asked for CUDA (the first such render of the instance logs "<label>: GPU backend
  // unavailable: <reason>", and the bundle enters safe CPU mode with it). Metal alone fails the
  // render as unsupported. A backend other than the last render's clears the caches; the pool's
  // limit is set for the backend.
  RenderBackend chooseBackend(const RenderArgs& a, const std::string& label);
  // Clears the caches when the key of the frames (processing size, origin ...) differs from the
  // last render's.
  void useFrameKey(const std::string& key);
  sfx::StateMap* stateStore() { return &state; }

  // The frame cached at time key k with clip B's weight `weight` (a look's own frames weigh 0),
  // on `backend` (a host copy is uploaded into a buffer of the pool); null when none is cached.
  std::shared_ptr<sfx::DBuf> cachedFrame(long long k, float weight, sfx::BufferPool& pool, sfx::Backend& backend,
                                         int pw, int ph);
  // Keeps a frame at time key k when a record of it can be had on the backend.
  void keepFrame(long long k, float weight, sfx::Backend& backend, const std::shared_ptr<sfx::DBuf>& frame,
                 uint64_t signature, int pw, int ph);
  // The render's own frame: when the cache holds another picture of the same time and weight,
  // upstream content changed and the caches are cleared first. Then kept like keepFrame.
  void keepRenderFrame(long long k, float weight, sfx::Backend& backend, const std::shared_ptr<sfx::DBuf>& frame,
                       uint64_t signature, int pw, int ph);
  size_t frameCount() const { return frames.size(); }
  // The offsets from the render time that the look fetched, for the next frames-needed request.
  void publishOffsets(std::vector<double> offsets);

  // After a pass that left `error` on the backend: the bundle enters safe CPU mode with it, the
  // lines are logged, the caches cleared, and the render fails ("GPU error").
  [[noreturn]] void failOnGpuError(const std::string& error, const std::vector<std::string>& lines);

  // The first render of the instance without a frame rate from the host (fps 0 or less) logs
  // "<label>: the host gives no frame rate; timing at 24 fps".
  void noteFrameRate(double fps, const std::string& label);

  // True once: for the instance's first good render.
  bool firstRenderOk();
  // Counts a good render; true when its PERF line is due (the first 40, then every 48th).
  bool perfLineDue();

  // Keeps only the frames of the cache window (none when the look is not temporal) inside the
  // instance's share of the bundle's budget, trimming idle instances first when others hold
  // bytes; updates the byte counts.
  void upkeep(bool temporal, double t, int n, int pw, int ph);
  // The end of a good render: the pool trimmed to its target, the cached times published.
  void finishRender(sfx::Backend& backend, sfx::BufferPool& pool);
  // The times beyond t to ask the host for, from the last render's offsets and cached times.
  std::vector<double> timesToRequest(double t);

  // Inspection for tests and diagnostics, under the render lock.
  size_t lockedFrameCount();
  std::vector<long long> lockedKeys();
  size_t lockedStateEntries();
  int64_t lockedBytes();

 private:
  void clearFrameCache();
  void trimIdleInstances();

  InstanceRegistry* registry;
  FrameCache frames;
  sfx::StateMap state;
  std::vector<double> fetchOffsets;
  sfx::Backend* lastBackend = nullptr;
  std::string cacheKey;
  uint64_t useCounter = 0;
  std::mutex renderLock;
  std::mutex cacheLock;
  std::atomic<bool> clearRequest{false};
  bool renderOkLogged = false;
  int32_t renderCount = 0;
  bool gpuUnavailableLogged = false;
  bool rateFallbackLogged = false;
  std::atomic<double> lastRenderTime{0.0};
  int64_t cacheBytes = 0;
  std::set<long long> cachedTimes;
};

}  // namespace tavelund
