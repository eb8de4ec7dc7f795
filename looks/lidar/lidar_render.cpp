/*
 * Turns a parameter set into GPU launches for one frame. scanPlan does the arithmetic without
 * touching buffers: it fills the splat and composite blocks, leaves their pointers null and
 * decides which passes are needed. renderScan then fetches the frame and its depth, acquires the
 * buffers, fills in the pointers and queues clear, splats, ground grid, glow and composite in that
 * order. The stages share the splat buffer, so each relies on the ones before it.
 */
#include "looks/lidar/lidar_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "depth/depth_map.h"
#include "engine/kernels/draw.h"
#include "engine/param_read.h"
#include "engine/pool.h"
#include "engine/render_util.h"
#include "looks/lidar/lidar_params.h"

namespace sfx {
namespace {

// A double as a float, held inside the float range (the plain conversion of a larger value is
// undefined).
float toFloat(double v) { return static_cast<float>(std::isnan(v) ? v : std::clamp(v, -3.0e38, 3.0e38)); }

// A float count to an int, truncating towards zero, held where the conversion is defined.
int truncInt(double v) {
  // std::clamp hands a NaN straight through, and converting it to int is undefined, so it has to
  // be caught first.
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, -1.0e9, 1.0e9));
}

// 0 and 2 are the light and heavy settings; any other number, including a stored one out of range,
// counts as standard. The factor goes into the camera alone.
float intensityFactor(int v) { return v == 0 ? 0.55f : (v == 2 ? 1.6f : 1.0f); }

// Grid width and height of the splat launch for a style.
void gridSize(const ParamReader& p, int style, bool fast, float g, float aspect, int* gw, int* gh) {
  const float a = aspect;
  auto rows = [a](int n) { return std::clamp(truncInt(static_cast<float>(n) / a), 4, 1400); };
  switch (style) {
    // The row count comes from the parameter and not from the aspect, and "Fast" thins the samples
    // along each line only.
    case 5:
      *gw = fast ? 380 : 633;
      *gh = std::clamp(std::clamp(p.whole(kScanLines), 10, 600), 4, 1400);
      return;
    case 6: {
      const float gwf = fast ? 460.0f : 768.0f;
      *gw = static_cast<int>(gwf);
      *gh = std::clamp(truncInt(gwf / a), 4, 1400);
      return;
    }
    case 7:
    // The lower bound of 1 on the detail caps the columns at 960, so no upper clamp is needed.
    // With the constant as first argument, std::max also turns a NaN into 1.
    case 10: {
      const int n = truncInt(1920.0 / std::max(1.0f, p.f(kScanMeshDetail)) * 0.5 * g);
      *gw = n <= 7 ? 8 : n;
      *gh = rows(n);
      return;
    }
    case 8: {
      // Three source steps per cell, with no reduction for fast quality: a detail of 4 gives 160
      // columns, and the finest gives 640.
      const int n = truncInt(1920.0 / (std::max(1.0f, p.f(kScanMeshDetail)) * 3.0));
      *gw = n <= 7 ? 8 : n;
      *gh = rows(n);
      return;
    }
    case 9:
      *gw = std::clamp(p.whole(kScanVoxels), 8, 400);
      *gh = rows(*gw);
      return;
    default: {
      const int n = truncInt(static_cast<double>(p.f(kScanDensity)) * 1920.0 * g);
      *gw = std::clamp(n, 8, 1400);
      *gh = rows(n);
      return;
    }
  }
}

}  // namespace

// Needs no backend and no frame, only sizes and values. The order inside matters near the end: the
// hidden-surface block is a copy of the splat block, so shared fields must be set before it is
// taken.
ScanPlan scanPlan(const Params& params, int width, int height, double time, double fps, float scale) {
  const ParamReader p(scanLook(), params);
  auto f = [&p](int i) { return toFloat(p.value(i)); };
  ScanPlan plan;
  // The blocks are launched as raw bytes, so zeroing covers padding as well as the buffer
  // pointers, which stay null until renderScan fills them.
  std::memset(&plan.splat, 0, sizeof plan.splat);
  std::memset(&plan.comp, 0, sizeof plan.comp);
  const int W = std::max(width, 1), H = std::max(height, 1);

  // `time` counts frames: frame 48 at 24 fps is second 2. A NaN rate gets past std::max, and the
  // check below then falls back to 0.
  double t = time / std::max(fps, 1.0);
  if (!std::isfinite(t)) t = 0.0;
  plan.seconds = t;
  const float intensity = intensityFactor(p.whole(kScanIntensity));
  const int q = p.whole(kScanQuality);
  const DepthSize ds = depthWorkingSize(q, W, H);
  plan.depthWidth = ds.width;
  plan.depthHeight = ds.height;
  const bool fast = q == 2;
  const float g = fast ? 0.6f : 1.0f;
  const float r = f(kScanReveal);
  const float a = static_cast<float>(W) / static_cast<float>(H);
  plan.aspect = a;
  const int style = p.whole(kScanStyle);
  plan.camera = scanCamera(params, t, r, intensity, a);

  SplatBlock& b = plan.splat;
  b.sourceWidth = W;
  b.sourceHeight = H;
  b.depthWidth = ds.width;
  b.depthHeight = ds.height;
  b.outWidth = W;
  b.outHeight = H;
  b.pass = 2;
  b.style = style;
  b.colourMode = p.whole(kScanColour);
  b.mapBy = p.whole(kScanMapBy);
  b.stopCount = std::clamp(p.whole(kScanMapStops), 2, 5);
  b.scanBands = p.whole(kScanScanBands);
  b.affect = p.whole(kScanApplyTo);
  b.scatterMode = p.whole(kScanScatterMode);
  b.hideBehind = 0;
  for (int k = 0; k < 5; ++k) {
    const int first = kScanFirstStop + 3 * k;
    b.stops[k] = f4(f(first), f(first + 1), f(first + 2), 1.0f);
  }
  // The last active stop doubles as the solid colour, and the ground grid is tinted with it in
  // every colour mode.
  b.solidColour = b.stops[b.stopCount - 1];
  b.depthCurve = f(kScanDepthCurve);
  b.edgeCut = f(kScanEdgeCut);
  b.edgeStreaks = f(kScanFlyingPixels);
  const bool mesh = style == 7 || style == 10;
  // Mesh patches are sized to the grid spacing. With detail 4 on a 1920-wide frame at scale 1, 240
  // columns lie 8 px apart and the size is 8; in fast quality 144 columns lie 13.3 px apart, and
  // dividing by 0.6 gives the same 13.3.
  b.pointSize = mesh ? std::max(1.0f, f(kScanMeshDetail)) * 2.0f * scale / g : std::max(0.5f, f(kScanPointSize) * scale);
  b.sizeSpread = f(kScanSizeVar);
  b.sizeByDepth = f(kScanSizeByDepth);
  b.opacity = f(kScanOpacity);
  b.saturation = f(kScanSaturation);
  b.bandCount = f(kScanBandCount);
  b.bandWidth = f(kScanBandWidth);
  b.bandPhase = toFloat(p.value(kScanScanSpeed) * t);
  b.lightAngle = f(kScanLightAngle);
  b.shapeShading = f(kScanSurfaceLight);
  b.rolloff = f(kScanRolloff);
  b.rim = f(kScanRim);
  // Scaled by the blend to 3D, so the lines lie flat when that is 0.
  b.lift = f(kScanLumaHeight) * r;
  b.wobble = f(kScanWobble);
  b.time = toFloat(t);
  b.contourGap = f(kScanContourSpacing);
  b.boldEvery = p.whole(kScanIndexEvery);
  b.cubeGap = f(kScanVoxelGap);
  b.extrude = p.flag(kScanExtrude) ? 1 : 0;
  b.scatter = f(kScanBlowAway);
  b.subjectLevel = f(kScanSubjectThr);
  putCamera(plan.camera, a, b);
  b.lineWidth = std::max(0.6f, f(kScanLineWidth) * scale);
  b.seed = p.whole(kScanSeed) + 11;
  gridSize(p, style, fast, g, a, &b.width, &b.height);

  plan.zBuffered = scanZBuffered(style);
  plan.hidePass = style == 5 && p.flag(kScanHideHidden);
  if (plan.zBuffered) b.pass = 0;
  // Taken after the shared fields are complete and before hideBehind is set, so the surface pass
  // does not itself test against what it is laying down.
  plan.hidden = b;
  if (plan.hidePass) {
    SplatBlock& h = plan.hidden;
    h.width = 480;
    // A fixed grid, 480 x 270 at 16:9, independent of the line count. On a 1920-wide frame at
    // scale 1 its cells are 4 px apart, so the 5 px patches overlap.
    h.height = std::min(truncInt(480.0f / a), 1400);
    h.pass = 0;
    h.style = 7;
    h.pointSize = 5.0f * scale;
    b.hideBehind = 1;
    b.pass = 2;
  }

  plan.showDepth = p.flag(kScanShowDepth);
  plan.glow = f(kScanGlow);
  // Held to its range: a box of a stored out-of-range size would hold the render for minutes.
  const float gr = std::round(toFloat(p.bounded(kScanGlowSize)) * scale);
  // At least 1: a size of 1 at scale 0.4 rounds to 0 and is raised to 1.
  plan.glowRadius = std::isnan(gr) ? 1 : static_cast<int>(std::clamp(gr, 1.0f, 65536.0f));
  plan.floorGrid = f(kScanFloorGrid);

  ScompBlock& c = plan.comp;
  c.width = W;
  c.height = H;
  c.sourceWidth = W;
  c.sourceHeight = H;
  c.depthWidth = ds.width;
  c.depthHeight = ds.height;
  c.background = p.whole(kScanBackground);
  c.bgRed = f(kScanBgR);
  c.bgGreen = f(kScanBgG);
  c.bgBlue = f(kScanBgB);
  c.unused = 1.0f;
  // The blend is complete after the first third of the slider: 0.1 gives 0.3, and anything from
  // 1/3 up gives 1.
  c.finalMix = std::min(3.0f * r, 1.0f);
  c.glowAmount = plan.glow;
  c.affect = b.affect;
  c.subjectLevel = b.subjectLevel;
  c.showDepth = plan.showDepth ? 1 : 0;
  c.imageUnder = f(kScanImageUnder);
  return plan;
}

// Projects a flat floor grid to pixel segments, at most 17 lines running into depth and 11 across.
// The floor sinks and reaches further back as the depth scale k grows.
std::vector<ScanSegment> groundGrid(const ScanPlan& plan, int width, int height) {
  std::vector<ScanSegment> out;
  const double B = 0.36397;
  const double a = plan.aspect;
  const double k = plan.camera.depthScale;
  const double y = 1.02 * B * (1.0 + 0.6 * k);
  // The two branches meet at k = 0.5, where both give 1.6, so the far edge does not jump. For k =
  // 1.5 it lies at 2.8.
  const double zFar = k > 0.5 ? 1.0 + 1.2 * k : 1.6;
  auto segment = [&](double x0, double z0, double x1, double z1) {
    ScanSegment s;
    double w0, w1;
    projectPoint(plan.camera, a, width, height, x0, y, z0, &s.ax, &s.ay, &w0);
    projectPoint(plan.camera, a, width, height, x1, y, z1, &s.bx, &s.by, &w1);
    // A line with either end too near the camera plane is dropped whole, not clipped. The negated
    // form also rejects a NaN.
    if (!(w0 >= 0.08) || !(w1 >= 0.08)) return;
    out.push_back(s);
  };
  for (int i = 0; i <= 16; ++i) {
    const double x = -2.2 * a + i * 4.4 * a / 16.0;
    segment(x, 0.6, x, zFar);
  }
  for (int j = 0; j <= 10; ++j) {
    const double z = 0.6 + j * (zFar - 0.6) / 10.0;
    segment(-2.2 * a, z, 2.2 * a, z);
  }
  return out;
}

void renderScan(Ctx& ctx, const Params& params) {
  if (!prepareRender(ctx, "LIDAR")) return;
  const int W = ctx.width, H = ctx.height;
  // The negated comparison covers zero, negative and NaN scales. The fallback treats 1080 rows as
  // scale 1, so a height of 2160 gives 2.
  if (!(ctx.scale > 0.0f) || !std::isfinite(ctx.scale)) ctx.scale = static_cast<float>(H) / 1080.0f;
  Backend& be = *ctx.backend;

  // A time that is not finite leaves the source null. Everything below dereferences the source, so
  // it depends on frameFits turning such a frame away.
  const std::shared_ptr<DBuf> source = std::isfinite(ctx.time) ? fetchFrame(ctx, ctx.time) : nullptr;
  if (!frameFits(source, W, H)) {
    clearOutput(ctx);
    be.sync();
    return;
  }

  ScanPlan plan = scanPlan(params, W, H, ctx.time, ctx.fps, ctx.scale);
  const int dW = plan.depthWidth, dH = plan.depthHeight;

  // The depth map, exactly dW x dH values (a short answer is filled with far).
  std::string depthError;
  std::vector<float> depth = acquireDepth(ctx, params, source, dW, dH, &depthError);
  depth.resize(static_cast<size_t>(dW) * static_cast<size_t>(dH), 0.0f);
  const std::shared_ptr<DBuf> depthBuf = acquireBuffer(*ctx.pool, std::max<size_t>(4, depth.size() * sizeof(float)));
  if (!depth.empty()) be.upload(depthBuf->ptr, depth.data(), depth.size() * sizeof(float));

  // Every buffer a queued kernel may read stays held until the final sync.
  const size_t pixels = static_cast<size_t>(W) * static_cast<size_t>(H);
  const std::shared_ptr<DBuf> splat = acquireBuffer(*ctx.pool, f4Bytes(W, H));
  // Declared outside the branches that fill them, so they are released at the end of the function,
  // after the sync, and not when a branch closes.
  std::shared_ptr<DBuf> solid, nearest, glow, scratch;
  if (plan.zBuffered) {
    solid = acquireBuffer(*ctx.pool, f4Bytes(W, H));
    nearest = acquireBuffer(*ctx.pool, pixels * sizeof(float));
  } else if (plan.hidePass) {
    nearest = acquireBuffer(*ctx.pool, pixels * sizeof(float));
  }

  SplatBlock& b = plan.splat;
  b.source = static_cast<const uint32_t*>(source->ptr);
  b.depth = static_cast<const float*>(depthBuf->ptr);
  b.splat = static_cast<F4*>(splat->ptr);
  b.solid = solid ? static_cast<F4*>(solid->ptr) : nullptr;
  b.nearest = nearest ? static_cast<float*>(nearest->ptr) : nullptr;

  SclearBlock clear{W, H, b.splat, b.solid, b.nearest};
  be.launch("k_sclear", &clear, sizeof clear, W, H);

  // The depth view needs none of the drawing, so it goes straight from the cleared buffers to the
  // composite, with no glow.
  if (!plan.showDepth) {
    auto splatLaunch = [&be](const SplatBlock& blk) {
      // The surface grid has no lower limit on its rows: a frame more than 480 times as wide as
      // tall gives 0 rows, and the launch is skipped.
      if (blk.width > 0 && blk.height > 0) be.launch("k_ssplat", &blk, sizeof blk, blk.width, blk.height);
    };
    if (plan.zBuffered) {
      // Both passes use the same grid and targets, pass 0 first. The block is changed and launched
      // again, so launch must be done with its bytes on return.
      b.pass = 0;
      splatLaunch(b);
      b.pass = 1;
      splatLaunch(b);
    } else if (plan.hidePass) {
      // The planned copy was made while the pointers were null, so they are filled in here. This
      // pass has to be queued before the lines that are tested against it.
      SplatBlock h = plan.hidden;
      h.source = b.source;
      h.depth = b.depth;
      h.splat = b.splat;
      h.solid = b.solid;
      h.nearest = b.nearest;
      splatLaunch(h);
      splatLaunch(b);
    } else {
      b.pass = 2;
      splatLaunch(b);
    }

    if (plan.floorGrid > 0.0f) {
      // The lines go into the splat buffer after the splats and before the glow, so they glow too.
      // A slider of 0.5 and a solid red of 0.95 give a line red of 0.285.
      const float shade = 0.6f * plan.floorGrid;
      for (const ScanSegment& s : groundGrid(plan, W, H)) {
        // The launch covers only the segment's bounding box plus 3 px, cut to the frame: ends at x
        // = 100.4 and 220.7 give 97 to 224, a width of 127.
        const double x0 = std::max(0.0, std::floor(std::min(s.ax, s.bx) - 3.0));
        const double x1 = std::min(static_cast<double>(W), std::ceil(std::max(s.ax, s.bx) + 3.0));
        const double y0 = std::max(0.0, std::floor(std::min(s.ay, s.by) - 3.0));
        const double y1 = std::min(static_cast<double>(H), std::ceil(std::max(s.ay, s.by) + 3.0));
        // Skips boxes that lie outside the frame, and does so before the casts to int, where
        // far-off coordinates might not fit.
        if (!(x1 > x0) || !(y1 > y0)) continue;
        TlineBlock line;
        std::memset(&line, 0, sizeof line);
        line.width = static_cast<int>(x1 - x0);
        line.height = static_cast<int>(y1 - y0);
        line.overlay = b.splat;
        line.overlayW = W;
        line.overlayH = H;
        line.boxX = static_cast<int>(x0);
        line.boxY = static_cast<int>(y0);
        line.ax = toFloat(s.ax);
        line.ay = toFloat(s.ay);
        line.bx = toFloat(s.bx);
        line.by = toFloat(s.by);
        line.thickness = std::max(ctx.scale, 0.8f);
        line.red = shade * b.solidColour.x;
        line.green = shade * b.solidColour.y;
        line.blue = shade * b.solidColour.z;
        line.intensity = 1.0f;
        be.launch("k_tline", &line, sizeof line, line.width, line.height);
      }
    }

    if (plan.glow > 0.0f) {
      glow = acquireBuffer(*ctx.pool, f4Bytes(W, H));
      scratch = acquireBuffer(*ctx.pool, f4Bytes(W, H));
      SglowsrcBlock gs{W, H, b.splat, b.solid, static_cast<F4*>(glow->ptr)};
      be.launch("k_sglowsrc", &gs, sizeof gs, W, H);
      BlurBlock blur;
      std::memset(&blur, 0, sizeof blur);
      blur.width = W;
      blur.height = H;
      blur.radius = plan.glowRadius;
      blur.src = gs.glow;
      blur.dst = static_cast<F4*>(scratch->ptr);
      blur.horizontal = 1;
      be.launch("k_blur", &blur, sizeof blur, W, H);
      // The second pass reads what the first wrote to scratch and puts the result back into the
      // glow buffer, the one the composite is given. Neither pass reads and writes the same
      // buffer.
      blur.src = static_cast<const F4*>(scratch->ptr);
      blur.dst = gs.glow;
      blur.horizontal = 0;
      be.launch("k_blur", &blur, sizeof blur, W, H);
    }
  }

  ScompBlock& c = plan.comp;
  c.source = b.source;
  c.splat = b.splat;
  c.solid = b.solid;
  c.glow = glow ? static_cast<const F4*>(glow->ptr) : nullptr;
  c.depth = b.depth;
  c.output = static_cast<F4*>(ctx.output->ptr);
  be.launch("k_scomp", &c, sizeof c, W, H);
  be.sync();
}

}  // namespace sfx
