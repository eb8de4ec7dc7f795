/*
 * Carries an instance through its renders and keeps its caches in step with the backend, frame key
 * and pictures they came from. Within render, beginRender, chooseBackend and useFrameKey belong
 * before any cached frame is read, since each may clear the cache; upkeep belongs before
 * finishRender, which publishes the keys that remain. Renders work on the caches under renderLock,
 * while the lists read by timesToRequest have a short lock of their own, so that request does not
 * wait for a render. The registry ties the instances together through the live set, the byte total
 * and safe mode.
 */
#include "plugin/looks/instance_core.h"

#include <algorithm>
#include <chrono>

#include "engine/log.h"
#include "plugin/looks/frame_import.h"
#include "plugin/looks/gpu_road.h"
#include "plugin/looks/render_error.h"

namespace tavelund {

namespace {

constexpr size_t kMiB = 1024 * 1024;

// Instances this thread is rendering: a host may render an upstream instance inside a clip
// fetch, and the outer one must not be trimmed or entered again from the inner render.
thread_local std::vector<const InstanceCore*> tRendering;

// Must be asked before locking or trying a renderLock: a std::mutex may not be locked again, nor
// tried, by the thread that holds it.
bool renderingOnThisThread(const InstanceCore* inst) {
  return std::find(tRendering.begin(), tRendering.end(), inst) != tRendering.end();
}

}  // namespace

size_t InstanceRegistry::liveInstanceCount() {
  std::lock_guard<std::mutex> lock(liveLock);
  return live.size();
}

std::string InstanceRegistry::safeModeReason() {
  std::lock_guard<std::mutex> lock(reasonLock);
  return reason;
}

void InstanceRegistry::enterSafeMode(const std::string& why) {
  std::lock_guard<std::mutex> lock(reasonLock);
  // The flag rises while reasonLock is held, so a thread that sees it and then asks for the reason
  // waits until the text is in place.
  safe.exchange(true);
  reason = why;
}

void InstanceRegistry::enterSafeModeFirst(const std::string& why) {
  if (safe.load()) return;
  std::lock_guard<std::mutex> lock(reasonLock);
  // The load above is only a quick way out. When two threads both pass it, the exchange under the
  // lock picks the one whose reason stays.
  if (!safe.exchange(true)) reason = why;
}

double InstanceRegistry::now() {
  {
    std::lock_guard<std::mutex> lock(clockLock);
    // The test clock runs under clockLock, so it must not call now or setClockForTesting itself.
    if (testClock) return testClock();
  }
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) / 1e9;
}

void InstanceRegistry::setClockForTesting(std::function<double()> clock) {
  std::lock_guard<std::mutex> lock(clockLock);
  testClock = std::move(clock);
}

void InstanceRegistry::resetSafeModeForTesting() {
  std::lock_guard<std::mutex> lock(reasonLock);
  safe.store(false);
  reason.clear();
}

InstanceCore::InstanceCore(InstanceRegistry& r) : registry(&r) {
  std::lock_guard<std::mutex> lock(r.liveLock);
  r.live.insert(this);
}

InstanceCore::~InstanceCore() {
  {
    // trimIdleInstances holds liveLock for its whole walk, so once this erase is done no other
    // instance can reach these caches.
    std::lock_guard<std::mutex> lock(registry->liveLock);
    registry->live.erase(this);
  }
  registry->totalBytes.fetch_add(-cacheBytes);
  cacheBytes = 0;
  state.clear();
  frames.clear();
}

// The caller holds this instance's renderLock. The looks' state goes with the frames, and zeroing
// cacheBytes keeps a second call from taking the same bytes off the bundle's total again.
void InstanceCore::clearFrameCache() {
  frames.clear();
  state.clear();
  registry->totalBytes.fetch_add(-cacheBytes);
  cacheBytes = 0;
}

void InstanceCore::trimIdleInstances() {
  const double now = registry->now();
  std::lock_guard<std::mutex> lock(registry->liveLock);
  for (InstanceCore* other : registry->live) {
    if (other == this || renderingOnThisThread(other)) continue;
    // Measured from the start of the other's last render: one begun at 10.0 s is left alone at
    // 10.5 s and may be trimmed from 11.0 s on.
    if (now - other->lastRenderTime.load() < 1.0) continue;
    // The caller already holds its own renderLock, so waiting here could deadlock two instances
    // that trim at the same time.
    if (!other->renderLock.try_lock()) continue;  // it is rendering: never waited for
    if (other->cacheBytes != 0) other->clearFrameCache();
    other->renderLock.unlock();
  }
}

void InstanceCore::render(const std::string& label, const std::function<void()>& body) {
  if (renderingOnThisThread(this)) failRender(label + ": render entered twice on one thread", RenderStatus::Failed);
  GpuRoad& road = gpuRoad();
  const int contextsBefore = road.pushedContexts();
  struct Exit {
    GpuRoad& road;
    int keep;
    ~Exit() {
      tRendering.pop_back();
      road.popPushedContextsTo(keep);
    }
  };
  std::lock_guard<std::mutex> lock(renderLock);
  tRendering.push_back(this);
  // Declared after the lock and therefore destroyed before it: the thread's list and contexts are
  // restored while the instance is still locked, also when body throws. Nested renders end in
  // reverse order, so pop_back removes the right entry.
  Exit exit{road, contextsBefore};
  body();
}

void InstanceCore::beginRender() {
  lastRenderTime.store(registry->now());
  // The exchange takes the request once; one that arrives later in this render waits for the next.
  if (clearRequest.exchange(false)) clearFrameCache();
}

RenderBackend InstanceCore::chooseBackend(const RenderArgs& a, const std::string& label) {
  if (a.metalEnabled && !a.cudaEnabled) failRender(label + ": Metal rendering is not supported", RenderStatus::Unsupported);
  RenderBackend rb;
  rb.backend = sfx::cpuBackend();
  if (a.cudaEnabled) {
    std::string error;
    sfx::Backend* gpu = registry->safeMode() ? nullptr : gpuRoad().backendFor(a.cudaStream, &error);
    if (gpu) {
      rb.backend = gpu;
    } else {
      if (!gpuUnavailableLogged) {
        gpuUnavailableLogged = true;
        sfx::logAlert(label + ": GPU backend unavailable: " + error);
      }
      rb.staging = true;
      registry->enterSafeModeFirst(error);
    }
  }
  // Cached buffers and state belong to the backend that made them and must not reach another one.
  if (rb.backend != lastBackend) {
    clearFrameCache();
    lastBackend = rb.backend;
  }
  rb.pool = &sfx::poolFor(*rb.backend);
  {
    std::lock_guard<std::mutex> lock(rb.pool->mutex);
    rb.pool->limit = rb.backend->isGpu() ? 128 * kMiB : 512 * kMiB;
  }
  return rb;
}

void InstanceCore::useFrameKey(const std::string& key) {
  if (key == cacheKey) return;
  clearFrameCache();
  cacheKey = key;
}

std::shared_ptr<sfx::DBuf> InstanceCore::cachedFrame(long long k, float weight, sfx::BufferPool& pool,
                                                     sfx::Backend& backend, int pw, int ph) {
  auto it = frames.find(k);
  // The weights must match exactly; a frame kept with another weight counts as missing.
  if (it == frames.end() || !(it->second.sourceWeight == weight)) return nullptr;
  it->second.lastUse = ++useCounter;
  // The uploaded buffer is not put back into the record, so each hit on a host copy uploads again:
  // 8,294,400 bytes for 1920 by 1080.
  if (it->second.hostCopy) {
    std::shared_ptr<sfx::DBuf> buf = sfx::acquireBuffer(pool, static_cast<size_t>(pw) * ph * 4);
    backend.upload(buf->ptr, it->second.hostCopy->data, static_cast<size_t>(pw) * ph * 4);
    return buf;
  }
  return it->second.frame;
}

void InstanceCore::keepFrame(long long k, float weight, sfx::Backend& backend, const std::shared_ptr<sfx::DBuf>& frame,
                             uint64_t signature, int pw, int ph) {
  FrameRecord rec = makeFrameRecord(&useCounter, backend, frame, signature, pw, ph);
  rec.sourceWeight = weight;
  // A record without a picture is dropped, and whatever was cached at k stays.
  if (rec.holdsPicture()) frames[k] = std::move(rec);
}

void InstanceCore::keepRenderFrame(long long k, float weight, sfx::Backend& backend,
                                   const std::shared_ptr<sfx::DBuf>& frame, uint64_t signature, int pw, int ph) {
  auto it = frames.find(k);
  // A stored signature of 0 proves no change: 7 followed by 9 clears everything, 0 followed by 9
  // just replaces the entry.
  if (it != frames.end() && it->second.sourceWeight == weight && it->second.signature != 0 &&
      it->second.signature != signature)
    clearFrameCache();
  keepFrame(k, weight, backend, frame, signature, pw, ph);
}

void InstanceCore::publishOffsets(std::vector<double> offsets) {
  // unique drops only neighbouring duplicates, hence the sort first: {1, -1, 1} becomes {-1, 1}.
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  std::lock_guard<std::mutex> lock(cacheLock);
  fetchOffsets = std::move(offsets);
}

void InstanceCore::failOnGpuError(const std::string& error, const std::vector<std::string>& lines) {
  registry->enterSafeMode(error);
  for (const std::string& line : lines) sfx::logAlert(line);
  clearFrameCache();
  // RenderError tells RenderReporter that the log lines are already written, so it adds none.
  throw RenderError(RenderStatus::Failed, "GPU error");
}

void InstanceCore::noteFrameRate(double fps, const std::string& label) {
  // A NaN rate fails this comparison too and counts as no rate.
  if (fps > 0.0 || rateFallbackLogged) return;
  rateFallbackLogged = true;
  sfx::logAlert(label + ": the host gives no frame rate (neither the clip nor the instance); timing at 24 fps");
}

bool InstanceCore::firstRenderOk() {
  if (renderOkLogged) return false;
  renderOkLogged = true;
  return true;
}

bool InstanceCore::perfLineDue() {
  ++renderCount;
  // Lines fall on renders 1 to 40, then 48, 96, 144 and so on.
  return renderCount <= 40 || renderCount % 48 == 0;
}

void InstanceCore::upkeep(bool temporal, double t, int n, int pw, int ph) {
  const int64_t frameBytes = static_cast<int64_t>(pw) * ph * 4;
  if (!temporal) {
    // Only the frames go; the state store survives for looks that are not temporal.
    frames.clear();
  } else {
    if (registry->totalBytes.load() > cacheBytes) trimIdleInstances();
    // Read again after the trim, which may have lowered the total: 300 MiB in all with 100 MiB
    // here leaves 200 MiB to the others.
    const int64_t others = std::max<int64_t>(0, registry->totalBytes.load() - cacheBytes);
    trimToWindow(frames, t, n, frameCapacity(others, frameBytes));
  }
  // One size fits each record, because the frame key holds the processing size and a new key
  // clears the cache. Only the difference is added: going from five frames to three takes two
  // frames' bytes off the total.
  const int64_t newBytes = static_cast<int64_t>(frames.size()) * frameBytes;
  registry->totalBytes.fetch_add(newBytes - cacheBytes);
  cacheBytes = newBytes;
}

void InstanceCore::finishRender(sfx::Backend& backend, sfx::BufferPool& pool) {
  size_t target = 256 * kMiB;
  if (backend.isGpu()) {
    const int64_t freeMB = gpuRoad().vramFreeMB();
    // With 1400 MiB free the pool gives back all its cached blocks; with 1500 MiB, or -1 for
    // unknown, it may keep 96 MiB.
    target = (freeMB >= 0 && freeMB < 1500) ? 0 : 96 * kMiB;
  }
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.cachedBytes > target) sfx::trimPool(pool, target);
  }
  std::set<long long> keys;
  for (const auto& e : frames) keys.insert(e.first);
  // timesToRequest runs without renderLock and so must not read frames; it gets this copy of the
  // keys instead.
  std::lock_guard<std::mutex> lock(cacheLock);
  cachedTimes = std::move(keys);
}

std::vector<double> InstanceCore::timesToRequest(double t) {
  std::vector<double> offsets;
  std::set<long long> cached;
  {
    std::lock_guard<std::mutex> lock(cacheLock);
    offsets = fetchOffsets;
    cached = cachedTimes;
  }
  return framesToRequest(t, offsets, cached);
}

size_t InstanceCore::lockedFrameCount() {
  // Waits for a running render to end, so it must not be called from inside a render body; the
  // same holds for the three methods below.
  std::lock_guard<std::mutex> lock(renderLock);
  return frames.size();
}

std::vector<long long> InstanceCore::lockedKeys() {
  std::lock_guard<std::mutex> lock(renderLock);
  std::vector<long long> k;
  for (const auto& e : frames) k.push_back(e.first);
  return k;
}

size_t InstanceCore::lockedStateEntries() {
  std::lock_guard<std::mutex> lock(renderLock);
  return state.size();
}

int64_t InstanceCore::lockedBytes() {
  std::lock_guard<std::mutex> lock(renderLock);
  return cacheBytes;
}

}  // namespace tavelund
