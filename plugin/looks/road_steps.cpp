/*
 * Holds the stateless steps a render is assembled from. The output image is checked and the window
 * settled first, then the import values and the look's context are filled from the same processing
 * size, and the export writes the processed frame into the host's image. Refusals go through one
 * function that logs and throws, so a step that returns has succeeded as far as it can tell. The
 * pool, backend and state are borrowed by pointer and must outlive the structs that carry them.
 */
#include "plugin/looks/road_steps.h"

#include <cstring>

#include "engine/kernels/io.h"
#include "engine/log.h"

namespace tavelund {

void failRender(const std::string& line, RenderStatus status) {
  sfx::logAlert(line);
  throw RenderError(status, line.c_str());
}

// The null test must come first, since the later ones read the image's info.
void checkOutputImage(const HostImage* out, const std::string& label) {
  if (!out) failRender(label + ": no output image", RenderStatus::Failed);
  if (!out->info.isFloat) failRender(label + ": output not float", RenderStatus::ImageFormat);
  std::string fault = imageFault(out->info);
  // imageFault accepts empty bounds, so they are refused here; an existing fault text is kept.
  if (fault.empty() && (out->info.x2 <= out->info.x1 || out->info.y2 <= out->info.y1)) fault = "bounds are empty";
  if (!fault.empty()) failRender(label + ": output image refused: " + fault, RenderStatus::ImageFormat);
}

RenderArgs withWindow(const RenderArgs& args, const HostImageInfo& out) {
  RenderArgs a = args;
  if (!a.windowGiven) {
    a.x1 = out.x1;
    a.y1 = out.y1;
    a.x2 = out.x2;
    a.y2 = out.y2;
  }
  return a;
}

// The staged copies are locals whose memory the kernel uses, so the launch, the sync and the copy
// back all have to finish inside this call.
void exportWindow(const ExportTarget& t, const HostImageInfo& src, const sfx::F4* proc, int pw, int ph, int f,
                  float mix, bool bypass) {
  const int winW = t.x2 - t.x1, winH = t.y2 - t.y1;
  StagedImage srcStage, outStage;
  sfx::ExportBlock b{};
  b.width = winW;
  b.height = winH;
  b.proc = proc;
  b.procW = pw;
  b.procH = ph;
  b.scale = f;
  b.src = stagingCopy(*t.staging, src, srcStage);
  // The output is staged with its present pixels because stageBack writes the whole range back.
  // Pixels outside the render window thus keep what the host had there.
  const sfx::HostImageView dv = stagingCopy(*t.staging, *t.out, outStage);
  // Copies the view byte for byte, so b.dst must keep the same layout as HostImageView.
  std::memcpy(&b.dst, &dv, sizeof dv);
  b.originX = t.x1;
  b.originY = t.y1;
  b.offX = t.ref->x1;
  b.offY = t.ref->y1;
  b.fullW = t.ref->x2 - t.ref->x1;
  b.fullH = t.ref->y2 - t.ref->y1;
  b.mix = mix;
  b.bypass = bypass ? 1 : 0;
  if (winW >= 1 && winH >= 1) t.backend->launch("k_export", &b, sizeof b, winW, winH);
  // Must come before stageBack, which would otherwise copy a host buffer the kernel may still be
  // writing.
  t.backend->sync();
  stageBack(*t.staging, outStage);
}

ImportValues importValuesFor(sfx::BufferPool& pool, sfx::Backend& backend, int pw, int ph, const StagingValues& sv,
                             const HostImageInfo& ref, int factor) {
  ImportValues iv;
  iv.pool = &pool;
  iv.backend = &backend;
  iv.pw = pw;
  iv.ph = ph;
  iv.staging = sv;
  iv.originX = ref.x1;
  iv.originY = ref.y1;
  iv.fullH = ref.y2 - ref.y1;
  iv.factor = factor;
  return iv;
}

sfx::Ctx lookContext(sfx::BufferPool& pool, sfx::Backend& backend, int pw, int ph, double time, double fps,
                     sfx::StateMap* state) {
  sfx::Ctx ctx;
  ctx.backend = &backend;
  ctx.pool = &pool;
  ctx.width = pw;
  ctx.height = ph;
  ctx.time = time;
  // Relative to a height of 1080: a processing height of 540 gives 0.5, so the scale shrinks along
  // with the processing size.
  ctx.scale = static_cast<float>(ph) / 1080.0f;
  // The comparison is also false for NaN, which therefore gives 24 as well.
  ctx.fps = fps > 0.0 ? fps : 24.0;
  ctx.state = state;
  return ctx;
}

std::string untilRestart(const std::string& hostLabel) {
  return "until " + (hostLabel.empty() ? std::string("the host") : hostLabel) + " restarts";
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  // Counting in nanoseconds keeps the fraction: 2,500,000 ns gives 2.5.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<double>(ns.count()) / 1e6;
}

}  // namespace tavelund
