/*
 * Turns a packed frame into a depth map. The frame is scaled to the working grid, a cache key is
 * made from that image and the chosen depth source, and the map is taken from the cache or else
 * made by the model or from brightness. Smoothing and inversion run on the caller's copy after the
 * cache, so changing either reuses the stored map.
 */
#include "depth/depth_map.h"

#include <algorithm>
#include <cmath>

#include "depth/depth_cache.h"
#include "depth/depth_kernels.h"
#include "depth/depth_model.h"
#include "depth/depth_steps.h"
#include "engine/log.h"
#include "engine/pool.h"

namespace sfx {

namespace {

// An index outside the list and a value that is NaN or infinite both give the fallback, so callers
// can round the result.
double valueAt(const Params& params, int i, double fallback) {
  if (i < 0 || static_cast<size_t>(i) >= params.values.size()) return fallback;
  const double v = params.values[static_cast<size_t>(i)];
  return std::isfinite(v) ? v : fallback;
}

// The working image: k_sdown on the render's backend, read back as red, green, blue per pixel.
// A source that is missing or smaller than the processing size gives a black image.
std::vector<float> workingImage(Ctx& ctx, const std::shared_ptr<DBuf>& source, int width, int height) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<F4> pixels(n, F4{0.0f, 0.0f, 0.0f, 0.0f});
  // Four bytes per packed pixel; negative sizes become 0 first, as they would wrap to huge values
  // in size_t.
  const size_t sourceBytes = static_cast<size_t>(std::max(ctx.width, 0)) * static_cast<size_t>(std::max(ctx.height, 0)) * 4;
  if (source && source->ptr && sourceBytes > 0 && source->bytes >= sourceBytes && ctx.backend && ctx.pool) {
    std::shared_ptr<DBuf> out = acquireBuffer(*ctx.pool, n * sizeof(F4));
    SdownBlock b{};
    b.width = width;
    b.height = height;
    b.src = static_cast<const uint32_t*>(source->ptr);
    b.srcW = ctx.width;
    b.srcH = ctx.height;
    b.out = static_cast<F4*>(out->ptr);
    ctx.backend->launch("k_sdown", &b, sizeof b, width, height);
    ctx.backend->download(pixels.data(), out->ptr, n * sizeof(F4));
  }
  std::vector<float> rgb(3 * n);
  for (size_t i = 0; i < n; ++i) {
    rgb[3 * i] = pixels[i].x;
    rgb[3 * i + 1] = pixels[i].y;
    rgb[3 * i + 2] = pixels[i].z;
  }
  return rgb;
}

}  // namespace

DepthSize depthWorkingSize(int quality, int processingWidth, int processingHeight) {
  const int s = quality == 0 ? 518 : quality == 1 ? 364 : 252;
  const int maxLong = 8 * s;
  auto longSide = [&](double ratio) {
    // The cap is applied before rounding, so an extreme ratio cannot overflow the int. For
    // 1920x1080 at quality 0, 518 x 1.778 / 14 is 65.8, rounded to 66, which gives 924x518.
    const double v = std::min(static_cast<double>(s) * ratio / 14.0, static_cast<double>(maxLong) / 14.0);
    return std::clamp(14 * static_cast<int>(std::lround(v)), 14, maxLong);
  };
  DepthSize size{s, s};
  // Without a valid processing size the grid stays square.
  if (processingWidth < 1 || processingHeight < 1) return size;
  const double w = processingWidth, h = processingHeight;
  if (processingWidth < processingHeight)
    size.height = longSide(h / w);
  else
    size.width = longSide(w / h);
  return size;
}

std::vector<float> acquireDepth(Ctx& ctx, const Params& params, const std::shared_ptr<DBuf>& source, int width,
                                int height, std::string* error) {
  if (width < 1 || height < 1) return {};
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  // The inner clamp bounds the value before it is rounded and cast, the outer one picks the
  // choice: 1.6 becomes 2, and 7 also becomes 2.
  const int depthSource = std::clamp(static_cast<int>(std::lround(std::clamp(valueAt(params, kDepthFromParam, 0.0), -1e6, 1e6))), 0, 2);
  const int radius = depthSmoothRadius(valueAt(params, kDepthSmoothParam, 0.4));
  const bool invert = valueAt(params, kInvertDepthParam, 0.0) > 0.5;

  const std::vector<float> rgb = workingImage(ctx, source, width, height);
  const uint64_t key = depthContentKey(rgb, width, height, depthSource);
  DepthCache& cache = depthCache();

  std::vector<float> depth;
  if (!cache.lookup(key, n, depth)) {
    bool keep = true;
    bool fromModel = false;
    if (depthSource == 0) {
      std::string why;
      if (runDepthModel(rgb, width, height, depth, &why)) {
        normaliseDepth(depth);
        fromModel = true;
      } else {
        // exchange returns the old flag, so one render logs the failure even when several fail
        // together; the error text is set for each.
        if (!cache.warned.exchange(true)) logAlert("LIDAR: AI depth unavailable (" + why + "), using luma depth");
        if (error) *error = "AI depth unavailable: " + why;
        // Stored under this key, the brightness map would later be served as if the model had made
        // it.
        keep = false;
      }
    }
    // Serves sources 1 and 2, and source 0 after a failure, which then gets the same call as
    // source 1.
    if (!fromModel) depth = brightnessDepth(rgb, width, height, depthSource == 2);
    if (keep) {
      cache.store(key, depth);
      // Later renders of this frame get the cached 16-bit samples back; hand this render the same
      // values, so a frame looks the same whether its depth was just made or found.
      for (float& v : depth) v = depthFromSample(depthSample(v));
    }
  }

  smoothDepth(depth, width, height, radius);
  if (invert)
    for (float& v : depth) v = 1.0f - v;
  return depth;
}

}  // namespace sfx
