/*
 * Renders one frame of a look, from the host's source image to the host's output window, with
 * InstanceCore supplying the lock, the backend and the caches. The source is checked, packed and
 * tested for blankness before the look runs; an empty or blank one is passed through without it.
 * The look pulls other times through ctx.fetch, which tries the cache before the host and records
 * each offset asked for. Those offsets feed the next framesNeeded answer, so the host is asked for
 * what the look really used. Errors on the backend are read after the export, before the render is
 * counted as good.
 */
#include "plugin/looks/look_instance.h"

#include <chrono>
#include <cstdio>

#include "engine/log.h"
#include "engine/pool.h"
#include "plugin/looks/frame_import.h"
#include "plugin/looks/gpu_road.h"
#include "plugin/looks/presets.h"
#include "plugin/looks/render_error.h"

namespace tavelund {

namespace {

// The looks bundle's instances.
InstanceRegistry& registry() {
  // Built on first use, and only once even when two threads create the first instances together.
  static InstanceRegistry r;
  return r;
}

// The same pixels in the same place: a host handing the image it gave before.
bool sameImage(const HostImageInfo& a, const HostImageInfo& b) {
  // Compares address and layout, not pixels. That is enough while the first image is still held,
  // since its memory cannot be given to another image meanwhile.
  return a.data == b.data && a.rowBytes == b.rowBytes && a.components == b.components && a.x1 == b.x1 &&
         a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.isFloat == b.isFloat;
}

}  // namespace

LookInstance::LookInstance(const sfx::Look& l) : look(&l), core(registry()) {
  // Finds the index of "mix" once, so that renders need not search the parameters by key.
  for (size_t i = 0; i < l.params.size(); ++i)
    if (l.params[i].key == "mix") mix = static_cast<int>(i);
}

LookInstance::~LookInstance() = default;

void LookInstance::render(RenderHost& host, const RenderArgs& args) {
  core.render(look->label, [&] { renderLocked(host, args); });
}

void LookInstance::renderLocked(RenderHost& host, const RenderArgs& args) {
  const std::string& label = look->label;
  const auto startNs = std::chrono::steady_clock::now();
  core.beginRender();

  HostImagePtr out = host.fetchOutput(args.time);
  checkOutputImage(out.get(), label);
  HostImagePtr src = host.fetchSource(args.time);
  if (!src) failRender(label + ": no source image", RenderStatus::Failed);
  if (!src->info.isFloat) failRender(label + ": source not float", RenderStatus::ImageFormat);
  const std::string fault = imageFault(src->info);
  if (!fault.empty()) failRender(label + ": source image refused: " + fault, RenderStatus::ImageFormat);

  const RenderArgs a = withWindow(args, out->info);
  // si and the export target point into src and out, so both images must stay held until the last
  // export.
  const HostImageInfo& si = src->info;
  const int W = si.x2 - si.x1, H = si.y2 - si.y1;

  const RenderBackend rb = core.chooseBackend(a, label);
  sfx::Backend* backend = rb.backend;
  sfx::BufferPool& pool = *rb.pool;
  const StagingValues sv{rb.staging, a.cudaStream, label};
  const ExportTarget target{backend, &sv, &out->info, &si, a.x1, a.y1, a.x2, a.y2};

  // Writes the render window from the source without the look (bypass); with no source pixels
  // (empty bounds) that is transparent black.
  auto bypassExport = [&](int pw, int ph, int f) {
    exportWindow(target, si, nullptr, pw, ph, f, 0.0f, true);
    // This path returns before the error check at the end of a normal render, so it needs its own.
    const std::string err = backend->lastError();
    if (!err.empty()) core.failOnGpuError(err, {label + ": GPU error (blank pass): " + err});
  };

  if (W < 1 || H < 1) {
    // No source pixels: the host gets a written window, never an untouched buffer.
    bypassExport(1, 1, 1);
    // Leaves before useFrameKey, so a moment without source pixels does not change the key and
    // clear the frames.
    return;
  }

  const Scale sc = processingScale(host.qualityIndex(a.time), W, H);
  const int f = sc.f, pw = sc.pw, ph = sc.ph;
  // A frame of 960 by 540 at origin 0,0 has the key "960x540@0,0". The origin counts because the
  // same size at another place shows other pixels.
  core.useFrameKey(std::to_string(pw) + "x" + std::to_string(ph) + "@" + std::to_string(si.x1) + "," +
                   std::to_string(si.y1));

  const double fps = host.sourceFrameRate();
  core.noteFrameRate(fps, label);
  sfx::Ctx ctx = lookContext(pool, *backend, pw, ph, a.time, fps, core.stateStore());
  const ImportValues iv = importValuesFor(pool, *backend, pw, ph, sv, si, f);

  const long long tk = sfx::timeKey(a.time);
  std::shared_ptr<sfx::DBuf> frame = importSource(iv, si);
  bool blank = false;
  const uint64_t sig = frameSignature(pool, *backend, pw, ph, *frame, &blank);
  if (blank) {
    // The packed frame is let go before the pass, which works from the host's image. A blank frame
    // is neither cached nor counted as a good render.
    frame.reset();
    bypassExport(pw, ph, f);
    return;
  }

  // A look's own frames weigh 0 in the cache (the weight tells a transition's blends apart).
  if (look->temporal) core.keepRenderFrame(tk, 0.0f, *backend, frame, sig, pw, ph);
  // The current frame is entered under its own key, so the look has it without a fetch.
  ctx.frames[tk] = frame;

  std::vector<double> offsets;
  int fetched = 0;
  // Captures this call's locals by reference, so it must not be used after renderLocked returns.
  ctx.fetch = [&](double t2) -> std::shared_ptr<sfx::DBuf> {
    // Recorded before the cache is tried, so that cached times stay in the list. Asking for 8
    // while rendering 10 records -2, which points to 9 when the host asks about 11.
    offsets.push_back(t2 - a.time);
    const long long k = sfx::timeKey(t2);
    if (std::shared_ptr<sfx::DBuf> cached = core.cachedFrame(k, 0.0f, pool, *backend, pw, ph)) return cached;
    // Comes after the cache lookup: an aborted render still gets cached frames but starts no new
    // host fetch.
    if (host.abortRequested()) return nullptr;
    ++fetched;
    HostImagePtr img = host.fetchSource(t2);
    // A neighbour that is missing or not float is reported to the look as null, whereas an image
    // with faulty bounds or layout fails the whole render.
    if (!img || !img->info.isFloat) return nullptr;
    const std::string bad = imageFault(img->info);
    if (!bad.empty()) failRender(label + ": source image refused: " + bad, RenderStatus::ImageFormat);
    // The ends of a clip, or a host that hands the current frame for every time: the image held
    // for this render is packed already, so it is kept under this time too, not packed again.
    if (sameImage(img->info, si)) {
      core.keepFrame(k, 0.0f, *backend, frame, sig, pw, ph);
      return frame;
    }
    std::shared_ptr<sfx::DBuf> f2 = importSource(iv, img->info);
    // Lets queued work finish while img is still held; the image is released when this function
    // returns.
    backend->sync();
    bool blank2 = false;
    const uint64_t sig2 = frameSignature(pool, *backend, pw, ph, *f2, &blank2);
    // A blank neighbour still goes to the look but is not kept, so the next request for it goes to
    // the host again.
    if (!blank2) core.keepFrame(k, 0.0f, *backend, f2, sig2, pw, ph);
    return f2;
  };

  sfx::Params params = defaultParams(*look);
  host.readParams(a.time, params);
  // A number the host gives that is not finite ("mix" of -inf, a NaN key) takes its default: the
  // looks and the export multiply the picture by these.
  finiteOrDefault(*look, params);

  // Four floats, 16 bytes, per pixel, against 4 bytes in a cached frame: 33,177,600 bytes for 1920
  // by 1080.
  ctx.output = sfx::acquireBuffer(pool, static_cast<size_t>(pw) * ph * 16);
  if (!look->render) failRender(label + ": not available yet", RenderStatus::Failed);
  look->render(ctx, params);
  // Reached only when the look returns normally; if it throws, the offsets of the earlier render
  // stay published.
  core.publishOffsets(std::move(offsets));
  if (!ctx.output) failRender(label + ": the look gave no picture", RenderStatus::Failed);

  // Without a "mix" parameter the index is negative and the look's picture goes out at full
  // weight.
  const float mixValue = mix >= 0 ? static_cast<float>(params.values[static_cast<size_t>(mix)]) : 1.0f;
  exportWindow(target, si, static_cast<const sfx::F4*>(ctx.output->ptr), pw, ph, f, mixValue, false);
  // Read once for the import, the look and the export together; an error leaves before the success
  // lines, the upkeep and the render count.
  const std::string err = backend->lastError();
  if (!err.empty())
    core.failOnGpuError(err, {label + ": GPU error: " + err,
                              "TAVELUND FX: GPU error (" + err + "). Switched to safe CPU mode " +
                                  untilRestart(host.hostLabel()) + "."});

  if (core.firstRenderOk()) {
    sfx::logLine(label + ": render ok, cuda=" + std::to_string(a.cudaEnabled ? 1 : 0) +
                 " metal=" + std::to_string(a.metalEnabled ? 1 : 0) + " gpu=" + std::to_string(backend->isGpu() ? 1 : 0) +
                 " staging=" + std::to_string(rb.staging ? 1 : 0) + " " + std::to_string(W) + "x" + std::to_string(H) +
                 " q=" + std::to_string(f));
  }
  if (rb.staging && !safeModeLogged) {
    safeModeLogged = true;
    sfx::logAlert("TAVELUND FX safe CPU mode (" + registry().safeModeReason() + ")");
  }

  // A window of 1 also serves a temporal look that has no framesNeeded function; otherwise the
  // size follows this render's parameter values.
  int n = 1;
  if (look->temporal && look->framesNeeded) n = look->framesNeeded(params);
  core.upkeep(look->temporal, a.time, n, pw, ph);

  if (core.perfLineDue()) {
    char line[200];
    // snprintf cuts a line longer than the buffer and still ends it with a null.
    std::snprintf(line, sizeof line, "PERF %s t=%.0f ms=%.1f fetched=%d cached=%zu q=%d %s", label.c_str(), a.time,
                  millisecondsSince(startNs), fetched, core.frameCount(), f, gpuRoad().diagnostics().c_str());
    sfx::logLine(line);
  }

  core.finishRender(*backend, pool);
}

std::vector<double> LookInstance::framesNeeded(double t) {
  // The time itself comes first in every answer, and for a look that is not temporal it is the
  // only one.
  std::vector<double> out{t};
  if (!look->temporal) return out;
  for (double c : core.timesToRequest(t)) out.push_back(c);
  return out;
}

size_t LookInstance::cachedFrameCount() { return core.lockedFrameCount(); }
std::vector<long long> LookInstance::cachedKeys() { return core.lockedKeys(); }
size_t LookInstance::stateEntries() { return core.lockedStateEntries(); }
int64_t LookInstance::bytesCounted() { return core.lockedBytes(); }

int64_t LookInstance::totalCacheBytes() { return registry().totalCacheBytes(); }
size_t LookInstance::liveInstanceCount() { return registry().liveInstanceCount(); }
bool LookInstance::safeMode() { return registry().safeMode(); }
std::string LookInstance::safeModeReason() { return registry().safeModeReason(); }
void LookInstance::setClockForTesting(std::function<double()> clock) { registry().setClockForTesting(std::move(clock)); }
void LookInstance::resetSafeModeForTesting() { registry().resetSafeModeForTesting(); }

}  // namespace tavelund
