#include "plugin/transitions/transition_instance.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/kernels/io.h"
#include "engine/log.h"
#include "engine/pool.h"
#include "plugin/looks/frame_import.h"
#include "plugin/looks/gpu_road.h"
#include "plugin/looks/presets.h"
#include "plugin/looks/render_error.h"
#include "plugin/transitions/envelope.h"
#include "plugin/transitions/transition_kernels.h"

namespace tavelund {

namespace {

constexpr size_t kMiB = 1024 * 1024;

// Process-wide objects of the bundle, made on first use and kept to unload.
struct Globals {
  std::mutex safeModeReasonLock;
  std::string safeModeReason;
  std::mutex liveInstancesLock;
  std::set<TransitionInstance*> liveInstances;
  std::atomic<bool> safeMode{false};
  std::atomic<int64_t> totalCacheBytes{0};
};
Globals& globals() {
  static Globals g;
  return g;
}

double monotonicSeconds() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) / 1e9;
}

// Instances this thread is rendering: a host may render an upstream instance inside a clip
// fetch, and the outer one must not be trimmed or entered again from the inner render.
thread_local std::vector<const TransitionInstance*> tRendering;

bool renderingOnThisThread(const TransitionInstance* inst) {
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

// Clip A blended into clip B by u (either may be missing), as one packed frame.
std::shared_ptr<sfx::DBuf> blendSources(const ImportValues& iv, const HostImageInfo* a, const HostImageInfo* b,
                                        float u) {
  if (a && (!b || u <= 0.0f)) return importSource(iv, *a);
  if (!a) return b ? importSource(iv, *b) : nullptr;
  if (u >= 1.0f) return importSource(iv, *b);
  std::shared_ptr<sfx::DBuf> fa = importSource(iv, *a);
  std::shared_ptr<sfx::DBuf> fb = importSource(iv, *b);
  if (!fa || !fb) return fa ? fa : fb;
  std::shared_ptr<sfx::DBuf> out = sfx::acquireBuffer(*iv.pool, static_cast<size_t>(iv.pw) * iv.ph * 4);
  sfx::TrblendBlock k{};
  k.width = iv.pw;
  k.height = iv.ph;
  k.a = static_cast<const uint32_t*>(fa->ptr);
  k.b = static_cast<const uint32_t*>(fb->ptr);
  k.t = u;
  k.dst = static_cast<uint32_t*>(out->ptr);
  if (k.width >= 1 && k.height >= 1) iv.backend->launch("k_trblend", &k, sizeof k, k.width, k.height);
  return out;
}

}  // namespace

TransitionInstance::TransitionInstance(const sfx::Look& l, int lookIndex) : look(&l), index(lookIndex) {
  const int n = lookIndex >= 0 && lookIndex < kLookNames ? lookIndex : 8;
  name = std::string(lookUpperNames[n]) + " Transition";
  for (size_t i = 0; i < l.params.size(); ++i)
    if (l.params[i].key == "mix") mix = static_cast<int>(i);
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.liveInstancesLock);
  g.liveInstances.insert(this);
}

TransitionInstance::~TransitionInstance() {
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

void TransitionInstance::clearFrameCache() {
  frameCache.clear();
  stateStore.clear();
  globals().totalCacheBytes.fetch_add(-cacheBytes);
  cacheBytes = 0;
}

void TransitionInstance::trimIdleInstances() {
  Globals& g = globals();
  const double now = monotonicSeconds();
  std::lock_guard<std::mutex> lock(g.liveInstancesLock);
  for (TransitionInstance* other : g.liveInstances) {
    if (other == this || renderingOnThisThread(other)) continue;
    if (now - other->lastRenderTime.load() < 1.0) continue;
    if (!other->renderLock.try_lock()) continue;  // it is rendering: never waited for
    if (other->cacheBytes != 0) other->clearFrameCache();
    other->renderLock.unlock();
  }
}

void TransitionInstance::upkeep(double t, int n, int pw, int ph) {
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

void TransitionInstance::render(TransitionHost& host, const RenderArgs& args) {
  if (renderingOnThisThread(this)) fail(name + ": render entered twice on one thread", RenderStatus::Failed);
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

void TransitionInstance::renderLocked(TransitionHost& host, const RenderArgs& args) {
  Globals& g = globals();
  const auto startNs = std::chrono::steady_clock::now();
  lastRenderTime.store(monotonicSeconds());
  int fetched = 0;

  if (clearRequest.exchange(false)) clearFrameCache();

  HostImagePtr out = host.fetchOutput(args.time);
  if (!out) fail(name + ": no output image", RenderStatus::Failed);
  if (!out->info.isFloat) fail(name + ": output not float", RenderStatus::ImageFormat);
  std::string fault = imageFault(out->info);
  if (fault.empty() && (out->info.x2 <= out->info.x1 || out->info.y2 <= out->info.y1)) fault = "bounds are empty";
  if (!fault.empty()) fail(name + ": output image refused: " + fault, RenderStatus::ImageFormat);
  HostImagePtr imgA = host.fetchFrom(args.time);
  HostImagePtr imgB = host.fetchTo(args.time);
  if (!imgA && !imgB) fail(name + ": no source images", RenderStatus::Failed);
  if ((imgA && !imgA->info.isFloat) || (imgB && !imgB->info.isFloat))
    fail(name + ": source not float", RenderStatus::ImageFormat);
  for (const HostImagePtr* img : {&imgA, &imgB}) {
    if (!*img) continue;
    fault = imageFault((*img)->info);
    if (!fault.empty()) fail(name + ": source image refused: " + fault, RenderStatus::ImageFormat);
  }

  RenderArgs a = args;
  if (!a.windowGiven) {
    a.x1 = out->info.x1;
    a.y1 = out->info.y1;
    a.x2 = out->info.x2;
    a.y2 = out->info.y2;
  }

  const bool refIsB = !imgA;
  const HostImageInfo& ri = refIsB ? imgB->info : imgA->info;
  const int W = ri.x2 - ri.x1, H = ri.y2 - ri.y1;
  const int winW = a.x2 - a.x1, winH = a.y2 - a.y1;

  // Backend.
  if (a.metalEnabled && !a.cudaEnabled) fail(name + ": Metal rendering is not supported", RenderStatus::Unsupported);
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
        sfx::logLine(name + ": GPU backend unavailable: " + error);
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
  const StagingValues sv{staging, a.cudaStream, name};

  // Writes the render window from `plain` without the look (bypass); with no source pixels
  // (empty bounds) that is transparent black.
  auto bypassExport = [&](const HostImageInfo& plain, int pw, int ph, int f) {
    StagedImage srcStage, outStage;
    sfx::ExportBlock b{};
    b.width = winW;
    b.height = winH;
    b.proc = nullptr;
    b.procW = pw;
    b.procH = ph;
    b.scale = f;
    b.src = stagingCopy(sv, plain, srcStage);
    const sfx::HostImageView dv = stagingCopy(sv, out->info, outStage);
    std::memcpy(&b.dst, &dv, sizeof dv);
    b.originX = a.x1;
    b.originY = a.y1;
    b.offX = ri.x1;
    b.offY = ri.y1;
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
      sfx::logLine(name + ": GPU error (blank pass): " + err);
      clearFrameCache();
      throw RenderError(RenderStatus::Failed, "GPU error");
    }
  };

  if (W < 1 || H < 1) {
    // No source pixels: the host gets a written window, never an untouched buffer.
    bypassExport(ri, 1, 1, 1);
    return;
  }

  const Scale sc = processingScale(host.qualityIndex(a.time), W, H);
  const int f = sc.f, pw = sc.pw, ph = sc.ph;
  const EnvelopeValues ev = host.envelope(a.time);
  char cutText[64];
  std::snprintf(cutText, sizeof cutText, "|%.4f|%.4f", ev.cut, ev.dissolve);
  const std::string key = std::to_string(pw) + "x" + std::to_string(ph) + "@" + std::to_string(ri.x1) + "," +
                          std::to_string(ri.y1) + cutText;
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
  const double fps = host.frameRate(refIsB);
  ctx.fps = fps > 0.0 ? fps : 24.0;
  ctx.state = &stateStore;

  ImportValues iv;
  iv.pool = &pool;
  iv.backend = backend;
  iv.pw = pw;
  iv.ph = ph;
  iv.staging = sv;
  iv.originX = ri.x1;
  iv.originY = ri.y1;
  iv.fullH = H;
  iv.factor = f;

  const SourceWeight sw = sourceWeight(ev.transition, ev.cut, ev.dissolve);
  std::shared_ptr<sfx::DBuf> frame =
      blendSources(iv, imgA ? &imgA->info : nullptr, imgB ? &imgB->info : nullptr, sw.u);
  if (!frame) {
    sfx::logLine(name + ": out of memory (frame)");
    throw std::bad_alloc();
  }
  const HostImageInfo& plain = (sw.u >= 0.5f && imgB) ? imgB->info : (imgA ? imgA->info : imgB->info);

  bool blank = false;
  const uint64_t sig = frameSignature(pool, *backend, pw, ph, *frame, &blank);
  if (blank) {
    frame.reset();
    bypassExport(plain, pw, ph, f);
    return;
  }

  const long long tk = sfx::timeKey(a.time);
  if (look->temporal) {
    auto it = frameCache.find(tk);
    // Upstream content changed when the same blend of the same time no longer looks the same.
    if (it != frameCache.end() && it->second.sourceWeight == sw.u && it->second.signature != 0 &&
        it->second.signature != sig)
      clearFrameCache();
    FrameRecord rec = makeFrameRecord(&useCounter, *backend, frame, sig, pw, ph);
    rec.sourceWeight = sw.u;
    if (rec.holdsPicture()) frameCache[tk] = std::move(rec);
  }
  ctx.frames[tk] = frame;

  std::vector<double> offsets;
  ctx.fetch = [&](double t2) -> std::shared_ptr<sfx::DBuf> {
    offsets.push_back(t2 - a.time);
    const long long k2 = sfx::timeKey(t2);
    const EnvelopeValues e2 = host.envelope(t2);
    const float u2 = sourceWeight(e2.transition, e2.cut, e2.dissolve).u;
    auto it = frameCache.find(k2);
    if (it != frameCache.end() && it->second.sourceWeight == u2) {
      it->second.lastUse = ++useCounter;
      if (it->second.hostCopy) {
        std::shared_ptr<sfx::DBuf> buf = sfx::acquireBuffer(pool, static_cast<size_t>(pw) * ph * 4);
        backend->upload(buf->ptr, it->second.hostCopy->data, static_cast<size_t>(pw) * ph * 4);
        return buf;
      }
      return it->second.frame;
    }
    if (host.abortRequested()) return nullptr;
    HostImagePtr a2, b2;
    if (u2 < 1.0f) {
      ++fetched;
      a2 = host.fetchFrom(t2);
      if (a2 && !a2->info.isFloat) a2.reset();
    }
    if (u2 > 0.0f) {
      ++fetched;
      b2 = host.fetchTo(t2);
      if (b2 && !b2->info.isFloat) b2.reset();
    }
    for (const HostImagePtr* img : {&a2, &b2}) {
      if (!*img) continue;
      const std::string bad = imageFault((*img)->info);
      if (!bad.empty()) fail(name + ": source image refused: " + bad, RenderStatus::ImageFormat);
    }
    if (!a2 && !b2) return nullptr;
    std::shared_ptr<sfx::DBuf> f2 = blendSources(iv, a2 ? &a2->info : nullptr, b2 ? &b2->info : nullptr, u2);
    backend->sync();
    if (!f2) return nullptr;
    bool blank2 = false;
    const uint64_t sig2 = frameSignature(pool, *backend, pw, ph, *f2, &blank2);
    if (!blank2) {
      FrameRecord rec = makeFrameRecord(&useCounter, *backend, f2, sig2, pw, ph);
      rec.sourceWeight = u2;
      if (rec.holdsPicture()) frameCache[k2] = std::move(rec);
    }
    return f2;
  };

  sfx::Params params = defaultParams(*look);
  host.readParams(a.time, params);
  // A number the host gives that is not finite takes its default: the envelope and the looks
  // multiply the picture by these.
  for (size_t i = 0; i < look->params.size() && i < params.values.size(); ++i)
    if (!std::isfinite(params.values[i])) params.values[i] = look->params[i].defaultValue;
  const double mixValue = mix >= 0 ? params.values[static_cast<size_t>(mix)] : 1.0;
  const float env = effectEnvelope(sw.p, ev.cut, ev.hold, ev.ease, mixValue);
  applyPeakPush(index, *look, params, env, ev.peak);
  const float k = effectMix(index, env);
  const TransitionPath path = transitionPath(k, sw.u);

  ctx.output = sfx::acquireBuffer(pool, static_cast<size_t>(pw) * ph * 16);
  float exportMix = 1.0f;
  if (path == TransitionPath::NoEffect) {
    sfx::H2fBlock b{};
    b.width = pw;
    b.height = ph;
    b.src = static_cast<const uint32_t*>(frame->ptr);
    b.dst = static_cast<sfx::F4*>(ctx.output->ptr);
    if (pw >= 1 && ph >= 1) backend->launch("k_h2f", &b, sizeof b, pw, ph);
    exportMix = 0.0f;
  } else {
    if (!look->render) fail(name + ": not available yet", RenderStatus::Failed);
    look->render(ctx, params);
    if (!ctx.output) fail(name + ": the look gave no picture", RenderStatus::Failed);
    if (path == TransitionPath::Blend) {
      sfx::TrmixBlock b{};
      b.width = pw;
      b.height = ph;
      b.image = static_cast<sfx::F4*>(ctx.output->ptr);
      b.plain = static_cast<const uint32_t*>(frame->ptr);
      b.k = k;
      if (pw >= 1 && ph >= 1) backend->launch("k_trmix", &b, sizeof b, pw, ph);
      exportMix = 1.0f;
    } else {
      exportMix = k;
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    std::lock_guard<std::mutex> lock(cacheLock);
    fetchOffsets = offsets;
  }

  {
    StagedImage srcStage, outStage;
    sfx::ExportBlock b{};
    b.width = winW;
    b.height = winH;
    b.proc = static_cast<const sfx::F4*>(ctx.output->ptr);
    b.procW = pw;
    b.procH = ph;
    b.scale = f;
    b.src = stagingCopy(sv, plain, srcStage);
    const sfx::HostImageView dv = stagingCopy(sv, out->info, outStage);
    std::memcpy(&b.dst, &dv, sizeof dv);
    b.originX = a.x1;
    b.originY = a.y1;
    b.offX = ri.x1;
    b.offY = ri.y1;
    b.fullW = W;
    b.fullH = H;
    b.mix = exportMix;
    b.bypass = 0;
    if (winW >= 1 && winH >= 1) backend->launch("k_export", &b, sizeof b, winW, winH);
    backend->sync();
    stageBack(sv, outStage);
  }

  const std::string err = backend->lastError();
  if (!err.empty()) {
    enterSafeMode(err);
    sfx::logLine(name + ": GPU error: " + err + ". Switched to safe CPU mode until Resolve restarts.");
    clearFrameCache();
    throw RenderError(RenderStatus::Failed, "GPU error");
  }

  if (!renderOkLogged) {
    renderOkLogged = true;
    sfx::logLine(name + ": render ok, cuda=" + std::to_string(a.cudaEnabled ? 1 : 0) +
                 " gpu=" + std::to_string(backend->isGpu() ? 1 : 0) + " staging=" + std::to_string(staging ? 1 : 0) +
                 " " + std::to_string(W) + "x" + std::to_string(H) + " q=" + std::to_string(f));
  }

  int n = 1;
  if (look->temporal && look->framesNeeded) n = look->framesNeeded(params);
  upkeep(a.time, n, pw, ph);

  ++renderCount;
  if (renderCount <= 40 || renderCount % 48 == 0) {
    const double ms =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - startNs).count()) /
        1e6;
    char line[220];
    std::snprintf(line, sizeof line, "PERF %s t=%.0f p=%.3f env=%.3f ms=%.1f fetched=%d cached=%zu q=%d %s",
                  name.c_str(), a.time, sw.p, env, ms, fetched, frameCache.size(), f,
                  gpuRoad().diagnostics().c_str());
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

std::vector<FrameRequest> TransitionInstance::framesNeeded(TransitionHost& host, double t) {
  std::vector<FrameRequest> out{FrameRequest{t, true, true}};
  if (!look->temporal) return out;
  std::vector<double> offsets;
  std::set<long long> cached;
  {
    std::lock_guard<std::mutex> lock(cacheLock);
    offsets = fetchOffsets;
    cached = cachedTimes;
  }
  for (double c : framesToRequest(t, offsets, cached)) {
    const EnvelopeValues e = host.envelope(c);
    const float u = sourceWeight(e.transition, e.cut, e.dissolve).u;
    out.push_back(FrameRequest{c, u < 1.0f, u > 0.0f});
  }
  return out;
}

int64_t TransitionInstance::totalCacheBytes() { return globals().totalCacheBytes.load(); }
size_t TransitionInstance::liveInstanceCount() {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.liveInstancesLock);
  return g.liveInstances.size();
}
bool TransitionInstance::safeMode() { return globals().safeMode.load(); }
std::string TransitionInstance::safeModeReason() {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.safeModeReasonLock);
  return g.safeModeReason;
}

}  // namespace tavelund
