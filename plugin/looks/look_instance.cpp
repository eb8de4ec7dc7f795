#include "plugin/looks/look_instance.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/kernels/io.h"
#include "engine/log.h"
#include "engine/pool.h"
#include "plugin/looks/frame_import.h"
#include "plugin/looks/gpu_road.h"
#include "plugin/looks/presets.h"
#include "plugin/looks/render_error.h"

namespace tavelund {

namespace {

constexpr size_t kMiB = 1024 * 1024;

// Process-wide objects of the bundle, made on first use and kept to unload.
struct Globals {
  std::mutex safeModeReasonLock;
  std::string safeModeReason;
  std::mutex liveInstancesLock;
  std::set<LookInstance*> liveInstances;
  std::atomic<bool> safeMode{false};
  std::atomic<int64_t> totalCacheBytes{0};
  std::mutex clockLock;
  std::function<double()> testClock;
};
Globals& globals() {
  static Globals g;
  return g;
}

double monotonicSeconds() {
  Globals& g = globals();
  {
    std::lock_guard<std::mutex> lock(g.clockLock);
    if (g.testClock) return g.testClock();
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) / 1e9;
}

// Instances this thread is rendering: a host may render an upstream instance inside a clip
// fetch, and the outer one must not be trimmed or entered again from the inner render.
thread_local std::vector<const LookInstance*> tRendering;

bool renderingOnThisThread(const LookInstance* inst) {
  return std::find(tRendering.begin(), tRendering.end(), inst) != tRendering.end();
}

[[noreturn]] void fail(const std::string& line, RenderStatus status) {
  sfx::logLine(line);
  throw RenderError(status, line.c_str());
}

void enterSafeMode(const std::string& reason) {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.safeModeReasonLock);
  g.safeMode.exchange(true);
  g.safeModeReason = reason;
}

}  // namespace

LookInstance::LookInstance(const sfx::Look& l) : look(&l) {
  for (size_t i = 0; i < l.params.size(); ++i)
    if (l.params[i].key == "mix") mix = static_cast<int>(i);
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.liveInstancesLock);
  g.liveInstances.insert(this);
}

LookInstance::~LookInstance() {
  Globals& g = globals();
  {
    std::lock_guard<std::mutex> lock(g.liveInstancesLock);
    g.liveInstances.erase(this);
  }
  g.totalCacheBytes.fetch_add(-cacheBytes);
  cacheBytes = 0;
  stateStore.clear();
  frameCache.clear();
}

void LookInstance::clearFrameCache() {
  frameCache.clear();
  stateStore.clear();
  globals().totalCacheBytes.fetch_add(-cacheBytes);
  cacheBytes = 0;
}

FrameRecord LookInstance::makeFrameRecord(sfx::Backend& backend, const std::shared_ptr<sfx::DBuf>& frame,
                                          uint64_t signature, int pw, int ph) {
  return tavelund::makeFrameRecord(&useCounter, backend, frame, signature, pw, ph);
}

void LookInstance::trimIdleInstances() {
  Globals& g = globals();
  const double now = monotonicSeconds();
  std::lock_guard<std::mutex> lock(g.liveInstancesLock);
  for (LookInstance* other : g.liveInstances) {
    if (other == this || renderingOnThisThread(other)) continue;
    if (now - other->lastRenderTime.load() < 1.0) continue;
    if (!other->renderLock.try_lock()) continue;  // it is rendering
    if (other->cacheBytes != 0) other->clearFrameCache();
    other->renderLock.unlock();
  }
}

void LookInstance::upkeep(double t, int n, int pw, int ph) {
  Globals& g = globals();
  const int64_t frameBytes = static_cast<int64_t>(pw) * ph * 4;
  if (!look->temporal) {
    frameCache.clear();
  } else {
    if (g.totalCacheBytes.load() > cacheBytes) trimIdleInstances();
    const int64_t others = std::max<int64_t>(0, g.totalCacheBytes.load() - cacheBytes);
    trimToWindow(frameCache, t, n, frameCapacity(others, frameBytes));
  }
  const int64_t newBytes = static_cast<int64_t>(frameCache.size()) * frameBytes;
  g.totalCacheBytes.fetch_add(newBytes - cacheBytes);
  cacheBytes = newBytes;
}

void LookInstance::render(RenderHost& host, const RenderArgs& args) {
  if (renderingOnThisThread(this)) fail(look->label + ": render entered twice on one thread", RenderStatus::Failed);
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
  Exit exit{road, contextsBefore};
  renderLocked(host, args);
}

void LookInstance::renderLocked(RenderHost& host, const RenderArgs& args) {
  Globals& g = globals();
  const std::string& label = look->label;
  const auto startNs = std::chrono::steady_clock::now();
  lastRenderTime.store(monotonicSeconds());

  if (clearRequest.exchange(false)) clearFrameCache();

  HostImagePtr out = host.fetchOutput(args.time);
  if (!out) fail(label + ": no output image", RenderStatus::Failed);
  if (!out->info.isFloat) fail(label + ": output not float", RenderStatus::ImageFormat);
  std::string fault = imageFault(out->info);
  if (fault.empty() && (out->info.x2 <= out->info.x1 || out->info.y2 <= out->info.y1)) fault = "bounds are empty";
  if (!fault.empty()) fail(label + ": output image refused: " + fault, RenderStatus::ImageFormat);
  HostImagePtr src = host.fetchSource(args.time);
  if (!src) fail(label + ": no source image", RenderStatus::Failed);
  if (!src->info.isFloat) fail(label + ": source not float", RenderStatus::ImageFormat);
  fault = imageFault(src->info);
  if (!fault.empty()) fail(label + ": source image refused: " + fault, RenderStatus::ImageFormat);

  RenderArgs a = args;
  if (!a.windowGiven) {
    a.x1 = out->info.x1;
    a.y1 = out->info.y1;
    a.x2 = out->info.x2;
    a.y2 = out->info.y2;
  }
  const HostImageInfo& si = src->info;
  const int W = si.x2 - si.x1, H = si.y2 - si.y1;
  const int winW = a.x2 - a.x1, winH = a.y2 - a.y1;

  // Backend.
  if (a.metalEnabled && !a.cudaEnabled) fail(label + ": Metal rendering is not supported", RenderStatus::Unsupported);
  sfx::Backend* backend = sfx::cpuBackend();
  bool staging = false;
  if (a.cudaEnabled) {
    std::string error;
    sfx::Backend* gpu = g.safeMode.load() ? nullptr : gpuRoad().backendFor(a.cudaStream, &error);
    if (gpu) {
      backend = gpu;
    } else {
      if (!gpuUnavailableLogged) {
        gpuUnavailableLogged = true;
        sfx::logLine(label + ": GPU backend unavailable: " + error);
      }
      staging = true;
      if (!g.safeMode.load()) {
        std::lock_guard<std::mutex> lock(g.safeModeReasonLock);
        if (!g.safeMode.exchange(true)) g.safeModeReason = error;
      }
    }
  }
  if (backend != lastBackend) {
    clearFrameCache();
    lastBackend = backend;
  }
  sfx::BufferPool& pool = sfx::poolFor(*backend);
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.limit = backend->isGpu() ? 128 * kMiB : 512 * kMiB;
  }
  const StagingValues sv{staging, a.cudaStream, label};

  // Writes the render window from the source without the look (bypass); with no source pixels
  // (empty bounds) that is transparent black.
  auto bypassExport = [&](int pw, int ph, int f, const char* errorLine) {
    StagedImage srcStage, outStage;
    sfx::ExportBlock b{};
    b.width = winW;
    b.height = winH;
    b.proc = nullptr;
    b.procW = pw;
    b.procH = ph;
    b.scale = f;
    b.src = stagingCopy(sv, si, srcStage);
    const sfx::HostImageView dv = stagingCopy(sv, out->info, outStage);
    std::memcpy(&b.dst, &dv, sizeof dv);
    b.originX = a.x1;
    b.originY = a.y1;
    b.offX = si.x1;
    b.offY = si.y1;
    b.fullW = W;
    b.fullH = H;
    b.mix = 0.0f;
    b.bypass = 1;
    if (winW >= 1 && winH >= 1) backend->launch("k_export", &b, sizeof b, winW, winH);
    backend->sync();
    stageBack(sv, outStage);
    const std::string err = backend->lastError();
    if (!err.empty()) {
      enterSafeMode(err);
      sfx::logLine(label + errorLine + err);
      clearFrameCache();
      throw RenderError(RenderStatus::Failed, "GPU error");
    }
  };

  if (W < 1 || H < 1) {
    // No source pixels: the host gets a written window, never an untouched buffer.
    bypassExport(1, 1, 1, ": GPU error (blank pass): ");
    return;
  }

  const Scale sc = processingScale(host.qualityIndex(a.time), W, H);
  const int f = sc.f, pw = sc.pw, ph = sc.ph;
  const std::string key = std::to_string(pw) + "x" + std::to_string(ph) + "@" + std::to_string(si.x1) + "," +
                          std::to_string(si.y1);
  if (key != cacheKey) {
    clearFrameCache();
    cacheKey = key;
  }

  sfx::Ctx ctx;
  ctx.backend = backend;
  ctx.pool = &pool;
  ctx.width = pw;
  ctx.height = ph;
  ctx.time = a.time;
  ctx.scale = static_cast<float>(ph) / 1080.0f;
  const double fps = host.sourceFrameRate();
  ctx.fps = fps > 0.0 ? fps : 24.0;
  ctx.state = &stateStore;

  ImportValues iv;
  iv.pool = &pool;
  iv.backend = backend;
  iv.pw = pw;
  iv.ph = ph;
  iv.staging = sv;
  iv.originX = si.x1;
  iv.originY = si.y1;
  iv.fullH = H;
  iv.factor = f;

  const long long tk = sfx::timeKey(a.time);
  std::shared_ptr<sfx::DBuf> frame = importSource(iv, si);
  bool blank = false;
  const uint64_t sig = frameSignature(pool, *backend, pw, ph, *frame, &blank);
  if (blank) {
    frame.reset();
    bypassExport(pw, ph, f, ": GPU error (blank pass): ");
    return;
  }

  if (look->temporal) {
    auto it = frameCache.find(tk);
    if (it != frameCache.end() && it->second.signature != 0 && it->second.signature != sig) clearFrameCache();
    FrameRecord rec = makeFrameRecord(*backend, frame, sig, pw, ph);
    if (rec.holdsPicture()) frameCache[tk] = std::move(rec);
  }
  ctx.frames[tk] = frame;

  std::vector<double> offsets;
  int fetched = 0;
  ctx.fetch = [&](double t2) -> std::shared_ptr<sfx::DBuf> {
    offsets.push_back(t2 - a.time);
    const long long k = sfx::timeKey(t2);
    auto it = frameCache.find(k);
    if (it != frameCache.end()) {
      it->second.lastUse = ++useCounter;
      if (it->second.hostCopy) {
        std::shared_ptr<sfx::DBuf> buf = sfx::acquireBuffer(pool, static_cast<size_t>(pw) * ph * 4);
        backend->upload(buf->ptr, it->second.hostCopy->data, static_cast<size_t>(pw) * ph * 4);
        return buf;
      }
      return it->second.frame;
    }
    if (host.abortRequested()) return nullptr;
    ++fetched;
    HostImagePtr img = host.fetchSource(t2);
    if (!img || !img->info.isFloat) return nullptr;
    const std::string bad = imageFault(img->info);
    if (!bad.empty()) fail(label + ": source image refused: " + bad, RenderStatus::ImageFormat);
    std::shared_ptr<sfx::DBuf> f2 = importSource(iv, img->info);
    backend->sync();
    bool blank2 = false;
    const uint64_t sig2 = frameSignature(pool, *backend, pw, ph, *f2, &blank2);
    if (!blank2) {
      FrameRecord rec = makeFrameRecord(*backend, f2, sig2, pw, ph);
      if (rec.holdsPicture()) frameCache[k] = std::move(rec);
    }
    return f2;
  };

  sfx::Params params = defaultParams(*look);
  host.readParams(a.time, params);
  // A number the host gives that is not finite ("mix" of -inf, a NaN key) takes its default: the
  // looks and the export multiply the picture by these.
  for (size_t i = 0; i < look->params.size() && i < params.values.size(); ++i)
    if (!std::isfinite(params.values[i])) params.values[i] = look->params[i].defaultValue;

  ctx.output = sfx::acquireBuffer(pool, static_cast<size_t>(pw) * ph * 16);
  if (!look->render) fail(label + ": not available yet", RenderStatus::Failed);
  look->render(ctx, params);

  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  {
    std::lock_guard<std::mutex> lock(cacheLock);
    fetchOffsets = offsets;
  }
  if (!ctx.output) fail(label + ": the look gave no picture", RenderStatus::Failed);

  {
    StagedImage srcStage, outStage;
    sfx::ExportBlock b{};
    b.width = winW;
    b.height = winH;
    b.proc = static_cast<const sfx::F4*>(ctx.output->ptr);
    b.procW = pw;
    b.procH = ph;
    b.scale = f;
    b.src = stagingCopy(sv, si, srcStage);
    const sfx::HostImageView dv = stagingCopy(sv, out->info, outStage);
    std::memcpy(&b.dst, &dv, sizeof dv);
    b.originX = a.x1;
    b.originY = a.y1;
    b.offX = si.x1;
    b.offY = si.y1;
    b.fullW = W;
    b.fullH = H;
    b.mix = mix >= 0 ? static_cast<float>(params.values[static_cast<size_t>(mix)]) : 1.0f;
    b.bypass = 0;
    if (winW >= 1 && winH >= 1) backend->launch("k_export", &b, sizeof b, winW, winH);
    backend->sync();
    stageBack(sv, outStage);
  }

  const std::string err = backend->lastError();
  if (!err.empty()) {
    enterSafeMode(err);
    sfx::logLine(label + ": GPU error: " + err);
    clearFrameCache();
    sfx::logLine("TAVELUND FX: GPU error (" + err + "). Switched to safe CPU mode until Resolve restarts.");
    throw RenderError(RenderStatus::Failed, "GPU error");
  }

  if (!renderOkLogged) {
    renderOkLogged = true;
    sfx::logLine(label + ": render ok, cuda=" + std::to_string(a.cudaEnabled ? 1 : 0) +
                 " metal=" + std::to_string(a.metalEnabled ? 1 : 0) + " gpu=" + std::to_string(backend->isGpu() ? 1 : 0) +
                 " staging=" + std::to_string(staging ? 1 : 0) + " " + std::to_string(W) + "x" + std::to_string(H) +
                 " q=" + std::to_string(f));
  }
  if (staging && !safeModeLogged) {
    safeModeLogged = true;
    std::string reason;
    {
      std::lock_guard<std::mutex> lock(g.safeModeReasonLock);
      reason = g.safeModeReason;
    }
    sfx::logLine("TAVELUND FX safe CPU mode (" + reason + ")");
  }

  int n = 1;
  if (look->temporal && look->framesNeeded) n = look->framesNeeded(params);
  upkeep(a.time, n, pw, ph);

  ++renderCount;
  if (renderCount <= 40 || renderCount % 48 == 0) {
    const double ms =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - startNs)
                                .count()) /
        1e6;
    char line[200];
    std::snprintf(line, sizeof line, "PERF %s t=%.0f ms=%.1f fetched=%d cached=%zu q=%d %s", label.c_str(), a.time, ms,
                  fetched, frameCache.size(), f, gpuRoad().diagnostics().c_str());
    sfx::logLine(line);
  }

  size_t target = 256 * kMiB;
  if (backend->isGpu()) {
    const int64_t freeMB = gpuRoad().vramFreeMB();
    target = (freeMB >= 0 && freeMB < 1500) ? 0 : 96 * kMiB;
  }
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.cachedBytes > target) sfx::trimPool(pool, target);
  }

  std::set<long long> keys;
  for (const auto& e : frameCache) keys.insert(e.first);
  std::lock_guard<std::mutex> lock(cacheLock);
  cachedTimes = std::move(keys);
}

std::vector<double> LookInstance::framesNeeded(double t) {
  std::vector<double> out{t};
  if (!look->temporal) return out;
  std::vector<double> offsets;
  std::set<long long> cached;
  {
    std::lock_guard<std::mutex> lock(cacheLock);
    offsets = fetchOffsets;
    cached = cachedTimes;
  }
  for (double c : framesToRequest(t, offsets, cached)) out.push_back(c);
  return out;
}

size_t LookInstance::cachedFrameCount() {
  std::lock_guard<std::mutex> lock(renderLock);
  return frameCache.size();
}
std::vector<long long> LookInstance::cachedKeys() {
  std::lock_guard<std::mutex> lock(renderLock);
  std::vector<long long> k;
  for (const auto& e : frameCache) k.push_back(e.first);
  return k;
}
size_t LookInstance::stateEntries() {
  std::lock_guard<std::mutex> lock(renderLock);
  return stateStore.size();
}
int64_t LookInstance::bytesCounted() {
  std::lock_guard<std::mutex> lock(renderLock);
  return cacheBytes;
}

int64_t LookInstance::totalCacheBytes() { return globals().totalCacheBytes.load(); }
size_t LookInstance::liveInstanceCount() {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.liveInstancesLock);
  return g.liveInstances.size();
}
bool LookInstance::safeMode() { return globals().safeMode.load(); }
std::string LookInstance::safeModeReason() {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.safeModeReasonLock);
  return g.safeModeReason;
}
void LookInstance::setClockForTesting(std::function<double()> clock) {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.clockLock);
  g.testClock = std::move(clock);
}
void LookInstance::resetSafeModeForTesting() {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.safeModeReasonLock);
  g.safeMode.store(false);
  g.safeModeReason.clear();
}

}  // namespace tavelund
