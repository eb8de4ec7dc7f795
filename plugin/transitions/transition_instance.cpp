/*
 * Turns clip A and clip B at one time into one output image. A render fetches and checks the
 * host's images, blends the clips by the source weight into one packed frame, runs the look on
 * that frame after the peak push, and exports the result mixed back by k. A temporal look gets its
 * other frames through ctx.fetch, which blends them the same way at their own times and keeps them
 * in the instance core. Each instance's core is built on one shared registry, which also answers
 * the static queries at the end.
 */
#include "plugin/transitions/transition_instance.h"

#include <chrono>
#include <cstdio>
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

// The transitions bundle's instances.
InstanceRegistry& registry() {
  // Built on the first call, so the first instance or static query creates it, whichever comes
  // first.
  static InstanceRegistry r;
  return r;
}

// Clip A blended into clip B by u (either may be missing), as one packed frame.
std::shared_ptr<sfx::DBuf> blendSources(const ImportValues& iv, const HostImageInfo* a, const HostImageInfo* b,
                                        float u) {
  // With u at 0 clip B is not imported at all, and with B missing A stands at full weight whatever
  // u says. The same holds the other way round below; null comes back when both are missing.
  if (a && (!b || u <= 0.0f)) return importSource(iv, *a);
  if (!a) return b ? importSource(iv, *b) : nullptr;
  if (u >= 1.0f) return importSource(iv, *b);
  std::shared_ptr<sfx::DBuf> fa = importSource(iv, *a);
  std::shared_ptr<sfx::DBuf> fb = importSource(iv, *b);
  // One failed import does not end the render: the other clip's frame is used unblended. The
  // result is null only if both failed.
  if (!fa || !fb) return fa ? fa : fb;
  // Four bytes per packed pixel. The cast comes first so that the product is formed in size_t and
  // not in int.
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

TransitionInstance::TransitionInstance(const sfx::Look& l, int lookIndex)
    : look(&l), index(lookIndex), core(registry()) {
  // An index outside the table takes the name of entry 8, while the member index keeps the value
  // as given.
  const int n = lookIndex >= 0 && lookIndex < kLookNames ? lookIndex : 8;
  name = std::string(lookUpperNames[n]) + " Transition";
  // Finds the look's "mix" parameter by key. A look without one leaves mix at -1, which the render
  // reads as full strength.
  for (size_t i = 0; i < l.params.size(); ++i)
    if (l.params[i].key == "mix") mix = static_cast<int>(i);
}

TransitionInstance::~TransitionInstance() = default;

void TransitionInstance::render(TransitionHost& host, const RenderArgs& args) {
  core.render(name, [&] { renderLocked(host, args); });
}

void TransitionInstance::renderLocked(TransitionHost& host, const RenderArgs& args) {
  const auto startNs = std::chrono::steady_clock::now();
  core.beginRender();
  int fetched = 0;

  HostImagePtr out = host.fetchOutput(args.time);
  checkOutputImage(out.get(), name);
  HostImagePtr imgA = host.fetchFrom(args.time);
  HostImagePtr imgB = host.fetchTo(args.time);
  // A clip whose image is not float counts as absent: the other clip carries the transition.
  if (imgA && !imgA->info.isFloat) imgA.reset();
  if (imgB && !imgB->info.isFloat) imgB.reset();
  if (!imgA && !imgB) failRender(name + ": no source images", RenderStatus::Failed);
  // Here a fault in either clip fails the whole render, even if the other clip is usable; only a
  // clip that is not float is dropped quietly, above.
  for (const HostImagePtr* img : {&imgA, &imgB}) {
    if (!*img) continue;
    const std::string fault = imageFault((*img)->info);
    if (!fault.empty()) failRender(name + ": source image refused: " + fault, RenderStatus::ImageFormat);
  }

  const RenderArgs a = withWindow(args, out->info);
  // Clip A is the reference whenever it is present. Its bounds set the working size and origin for
  // both imports, and its frame rate is the one asked for.
  const bool refIsB = !imgA;
  const HostImageInfo& ri = refIsB ? imgB->info : imgA->info;
  const int W = ri.x2 - ri.x1, H = ri.y2 - ri.y1;

  const RenderBackend rb = core.chooseBackend(a, name);
  sfx::Backend* backend = rb.backend;
  sfx::BufferPool& pool = *rb.pool;
  const StagingValues sv{rb.staging, a.cudaStream, name};
  const ExportTarget target{backend, &sv, &out->info, &ri, a.x1, a.y1, a.x2, a.y2};

  // Writes the render window from `plain` without the look (bypass); with no source pixels
  // (empty bounds) that is transparent black.
  auto bypassExport = [&](const HostImageInfo& plain, int pw, int ph, int f) {
    exportWindow(target, plain, nullptr, pw, ph, f, 0.0f, true);
    const std::string err = backend->lastError();
    if (!err.empty()) core.failOnGpuError(err, {name + ": GPU error (blank pass): " + err});
  };

  if (W < 1 || H < 1) {
    // No source pixels: the host gets a written window, never an untouched buffer.
    bypassExport(ri, 1, 1, 1);
    return;
  }

  const Scale sc = processingScale(host.qualityIndex(a.time), W, H);
  const int f = sc.f, pw = sc.pw, ph = sc.ph;
  const EnvelopeValues ev = host.envelope(a.time);
  // The switch point and dissolve width belong in the key because a kept frame is already a blend
  // that depends on them. A 960x540 working size at origin 0,0 with the default controls gives
  // "960x540@0,0|0.5000|0.2000".
  char cutText[64];
  std::snprintf(cutText, sizeof cutText, "|%.4f|%.4f", ev.cut, ev.dissolve);
  core.useFrameKey(std::to_string(pw) + "x" + std::to_string(ph) + "@" + std::to_string(ri.x1) + "," +
                   std::to_string(ri.y1) + cutText);

  const double fps = host.frameRate(refIsB);
  core.noteFrameRate(fps, name);
  sfx::Ctx ctx = lookContext(pool, *backend, pw, ph, a.time, fps, core.stateStore());
  const ImportValues iv = importValuesFor(pool, *backend, pw, ph, sv, ri, f);

  const SourceWeight sw = sourceWeight(ev.transition, ev.cut, ev.dissolve);
  std::shared_ptr<sfx::DBuf> frame =
      blendSources(iv, imgA ? &imgA->info : nullptr, imgB ? &imgB->info : nullptr, sw.u);
  // At least one image is present by now, so a null frame means that the import itself gave
  // nothing.
  if (!frame) {
    sfx::logAlert(name + ": out of memory (frame)");
    throw std::bad_alloc();
  }
  // The single clip that stands for the picture without the look at export: B from a weight of 0.5
  // upwards, else A, and the one that exists if the other is absent.
  const HostImageInfo& plain = (sw.u >= 0.5f && imgB) ? imgB->info : (imgA ? imgA->info : imgB->info);

  bool blank = false;
  const uint64_t sig = frameSignature(pool, *backend, pw, ph, *frame, &blank);
  if (blank) {
    frame.reset();
    bypassExport(plain, pw, ph, f);
    return;
  }

  const long long tk = sfx::timeKey(a.time);
  // Upstream content changed when the same blend of the same time no longer looks the same.
  if (look->temporal) core.keepRenderFrame(tk, sw.u, *backend, frame, sig, pw, ph);
  ctx.frames[tk] = frame;

  std::vector<double> offsets;
  // Gives the look the blended frame of another time. The offset is noted before anything can
  // return, so it counts even when the frame comes from the cache or cannot be had.
  ctx.fetch = [&](double t2) -> std::shared_ptr<sfx::DBuf> {
    offsets.push_back(t2 - a.time);
    const long long k2 = sfx::timeKey(t2);
    // The weight is worked out anew for t2, since the transition stands at another position there.
    // Kept frames are looked up by time and weight together.
    const EnvelopeValues e2 = host.envelope(t2);
    const float u2 = sourceWeight(e2.transition, e2.cut, e2.dissolve).u;
    if (std::shared_ptr<sfx::DBuf> cached = core.cachedFrame(k2, u2, pool, *backend, pw, ph)) return cached;
    // Tested after the cache, so a kept frame is still handed out once the host wants to stop;
    // only new fetches are skipped.
    if (host.abortRequested()) return nullptr;
    HostImagePtr a2, b2;
    // A clip with no weight at t2 is not fetched: u2 = 0 needs A alone, u2 = 1 B alone, and 0.3
    // both. The counter counts requests, including those that bring no image.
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
      if (!bad.empty()) failRender(name + ": source image refused: " + bad, RenderStatus::ImageFormat);
    }
    if (!a2 && !b2) return nullptr;
    std::shared_ptr<sfx::DBuf> f2 = blendSources(iv, a2 ? &a2->info : nullptr, b2 ? &b2->info : nullptr, u2);
    // Waits for the launched work while a2 and b2 are still held; both images are let go when this
    // function returns.
    backend->sync();
    if (!f2) return nullptr;
    bool blank2 = false;
    const uint64_t sig2 = frameSignature(pool, *backend, pw, ph, *f2, &blank2);
    // A blank frame is returned to the look but not kept, so the next request for that time asks
    // the host again.
    if (!blank2) core.keepFrame(k2, u2, *backend, f2, sig2, pw, ph);
    return f2;
  };

  sfx::Params params = defaultParams(*look);
  host.readParams(a.time, params);
  // A number the host gives that is not finite takes its default: the envelope and the looks
  // multiply the picture by these.
  finiteOrDefault(*look, params);
  const double mixValue = mix >= 0 ? params.values[static_cast<size_t>(mix)] : 1.0;
  const float env = effectEnvelope(sw.p, ev.cut, ev.hold, ev.ease, mixValue);
  // Must follow the reading of the values and come before the look runs. It changes only this
  // render's copy, so the host's controls stay as the user set them.
  applyPeakPush(index, *look, params, env, ev.peak);
  const float k = effectMix(index, env);
  const TransitionPath path = transitionPath(k, sw.u);

  // Sixteen bytes per pixel: four floats, as an F4.
  ctx.output = sfx::acquireBuffer(pool, static_cast<size_t>(pw) * ph * 16);
  float exportMix = 1.0f;
  // The look does not run on this path, so the blend is unpacked into the float output to give the
  // export below an image.
  if (path == TransitionPath::NoEffect) {
    sfx::H2fBlock b{};
    b.width = pw;
    b.height = ph;
    b.src = static_cast<const uint32_t*>(frame->ptr);
    b.dst = static_cast<sfx::F4*>(ctx.output->ptr);
    if (pw >= 1 && ph >= 1) backend->launch("k_h2f", &b, sizeof b, pw, ph);
    exportMix = 0.0f;
  } else {
    if (!look->render) failRender(name + ": not available yet", RenderStatus::Failed);
    look->render(ctx, params);
    if (!ctx.output) failRender(name + ": the look gave no picture", RenderStatus::Failed);
    // The export mixes against one clip, which is not the blend during a dissolve, so here k is
    // applied to the working image first and the export takes it whole. With k = 0.25, a blend
    // value of 0.4 and a look value of 0.8 give 0.4 + 0.4 x 0.25 = 0.5. With a single clip, k goes
    // to the export instead; applying it in both places would weaken the look twice.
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
    // Done only when the look ran. A render without the effect asked for no frames, and publishing
    // its empty list would say that the look needs none.
    core.publishOffsets(std::move(offsets));
  }

  exportWindow(target, plain, static_cast<const sfx::F4*>(ctx.output->ptr), pw, ph, f, exportMix, false);
  // Read after the export, so that an error from the export is seen as well.
  const std::string err = backend->lastError();
  if (!err.empty())
    core.failOnGpuError(err, {name + ": GPU error: " + err + ". Switched to safe CPU mode " +
                                  untilRestart(host.hostLabel()) + "."});

  if (core.firstRenderOk()) {
    sfx::logLine(name + ": render ok, cuda=" + std::to_string(a.cudaEnabled ? 1 : 0) +
                 " gpu=" + std::to_string(backend->isGpu() ? 1 : 0) + " staging=" + std::to_string(rb.staging ? 1 : 0) +
                 " " + std::to_string(W) + "x" + std::to_string(H) + " q=" + std::to_string(f));
  }

  int n = 1;
  if (look->temporal && look->framesNeeded) n = look->framesNeeded(params);
  core.upkeep(look->temporal, a.time, n, pw, ph);

  if (core.perfLineDue()) {
    char line[220];
    std::snprintf(line, sizeof line, "PERF %s t=%.0f p=%.3f env=%.3f ms=%.1f fetched=%d cached=%zu q=%d %s",
                  name.c_str(), a.time, sw.p, env, millisecondsSince(startNs), fetched, core.frameCount(), f,
                  gpuRoad().diagnostics().c_str());
    sfx::logLine(line);
  }

  core.finishRender(*backend, pool);
}

std::vector<FrameRequest> TransitionInstance::framesNeeded(TransitionHost& host, double t) {
  std::vector<FrameRequest> out{FrameRequest{t, true, true}};
  if (!look->temporal) return out;
  for (double c : core.timesToRequest(t)) {
    // Uses the same weight rule as ctx.fetch, so the clips announced here for a time are the ones
    // the render will fetch for it. The two must change together.
    const EnvelopeValues e = host.envelope(c);
    const float u = sourceWeight(e.transition, e.cut, e.dissolve).u;
    out.push_back(FrameRequest{c, u < 1.0f, u > 0.0f});
  }
  return out;
}

int64_t TransitionInstance::totalCacheBytes() { return registry().totalCacheBytes(); }
size_t TransitionInstance::liveInstanceCount() { return registry().liveInstanceCount(); }
bool TransitionInstance::safeMode() { return registry().safeMode(); }
std::string TransitionInstance::safeModeReason() { return registry().safeModeReason(); }

}  // namespace tavelund
