/*
 * Turns the look's parameters and a frame time into a table of 2x3 warps and hands it to the
 * k_opwarp kernel. derive fills one Derived; its settings feed operatorPose and its scales feed
 * poseWarp, and autoZoom, warpTable and the graph go through that same pair. operatorPath has to
 * fill the settings' path for a time span before poses inside it are read, so the render, the zoom
 * search and the graph each fill one for their own span. The automatic zoom is kept between
 * renders in the state store, under a signature of what it depends on.
 */
#include "looks/handheld/handheld_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/dmath.h"
#include "engine/param_read.h"
#include "engine/pool.h"
#include "engine/render_util.h"
#include "looks/handheld/handheld_look.h"

namespace sfx {
namespace handheld {

namespace {

// Values passes these numbers straight to the ParamReader over operatorLook(), so their order has
// to match that description. kParamCount stays last because the signature loop in derive runs up
// to it.
enum Param : int {
  Intensity = 0, Amount, Take, Quality, Lens, DigitalZoom, ClipLens, SubjectDist, TimeOffset, PanPct, TiltPct,
  RollPct, TransPct, PushPct, RollPivot, Drift, DriftSpeed, Lean, Nervousness, Corrections, AimError, Glances,
  GlanceEvery, Breathing, Bpm, BreathRise, Walk, Spm, StepNod, Bumps, BumpEvery, BumpRing, RecSource, RecBlend,
  RecAmount, Shutter, RollingShutter, DisplayRef, Edges, ZoomLimit, Show, Mix, kParamCount
};

constexpr double kDegToRad = 3.14159265 / 180.0;

// Parameter values as the render reads them: a missing or non-finite value is its default; numbers
// are held inside their declared range, as a host holds them, and so are the choices and the
// variation, except the choices whose values past the list mean something of their own.
class Values {
 public:
  explicit Values(const Params& p) : reader_(operatorLook(), p) {}

  double number(Param i) const { return reader_.bounded(static_cast<int>(i)); }
  // The value rounded to single precision, then used in double precision.
  double f(Param i) const { return static_cast<double>(static_cast<float>(number(i))); }
  int integer(Param i) const { return reader_.whole(static_cast<int>(i)); }
  // A choice whose values past the list have a meaning of their own (intensity, blur quality,
  // frame edges, view, motion presets): rounded, not held to the list.
  int choice(Param i) const { return reader_.rounded(static_cast<int>(i)); }
  // The value as the render reads it, for the zoom signature.
  double asRead(Param i) const {
    // These six are read through choice in derive, so the signature needs the same reading: held
    // to the list, two values past its end would look equal and share one zoom.
    switch (i) {
      case Intensity:
      case Quality:
      case Edges:
      case Show:
      case RecSource:
      case RecBlend:
        return choice(i);
      default:
        return number(i);
    }
  }

 private:
  ParamReader reader_;
};

}  // namespace

Derived derive(const Params& params, int width, int height, double timeInFrames, double fps) {
  const Values v(params);
  Derived d;
  d.width = width;
  d.height = height;
  const double W = width, H = height;

  const int intensity = v.choice(Intensity);
  float k = static_cast<float>(v.number(Amount));
  if (intensity == 0) k *= 0.55f;
  else if (intensity == 2) k *= 1.6f;
  d.motionScale = k;
  const double K = k;
  // Neighbouring takes land far apart: take 3 gives 3 * 7919 + 1000 = 24757.
  const int32_t seed = static_cast<int32_t>(v.integer(Take) * 7919 + 1000);

  d.fpx = W * v.f(Lens) / 36.0;
  // Never below 1, so a lens wider than the clip's own does not shrink the picture. A lens of 70
  // on a clip shot at 35 gives 2. The floor of 8 keeps the divisor away from zero.
  d.cropZoom = v.number(DigitalZoom) > 0.5 ? std::max(1.0, v.f(Lens) / std::max(v.f(ClipLens), 8.0)) : 1.0;
  // The distance is in metres, hence the 0.01: with fpx 2000 and a distance of 2, one centimetre
  // is 10 pixels.
  d.ppc = 0.01 * d.fpx / std::max(v.f(SubjectDist), 0.2);
  d.panK = v.f(PanPct) * 0.01;
  d.tiltK = v.f(TiltPct) * 0.01;
  d.rollK = v.f(RollPct) * 0.01;
  d.transK = v.f(TransPct) * 0.01;
  d.pushK = v.f(PushPct) * 0.01;
  d.cx = 0.5 * W;
  d.cy = 0.5 * H + v.f(RollPivot) * d.ppc;
  d.rate = std::isfinite(fps) ? std::max(fps, 1.0) : 24.0;
  d.T = (std::isfinite(timeInFrames) ? timeInFrames : 0.0) / d.rate + v.f(TimeOffset);

  static constexpr double kAngles[4] = {0.0, 180.0, 360.0, 90.0};
  d.shutterAngle = kAngles[std::clamp(v.integer(Shutter), 0, 3)];
  // The part of the frame time the shutter is open: 180 degrees at 24 frames per second is 1/48
  // second.
  d.exposure = d.shutterAngle / 360.0 / d.rate;
  if (d.shutterAngle == 0.0) d.subSamples = 1;
  else {
    const int q = v.choice(Quality);
    d.subSamples = q == 0 ? 12 : (q == 1 ? 6 : 3);
  }
  d.readout = v.f(RollingShutter) * 0.001;
  d.rowKeys = d.readout > 0.0 ? 17 : 1;
  d.edges = v.choice(Edges);
  d.linear = d.subSamples > 1 && v.number(DisplayRef) > 0.5;
  d.show = v.choice(Show);
  d.zoomLimit = 0.01 * v.f(ZoomLimit);

  OperatorSettings& s = d.settings;
  s.drift = v.f(Drift) * K;
  s.driftSpeed = v.f(DriftSpeed);
  s.lean = v.f(Lean) * K;
  s.nervousness = v.f(Nervousness) * K;
  s.corrections = v.f(Corrections) * 0.01;
  s.aimError = v.f(AimError) * K;
  s.glances = v.f(Glances) * K;
  s.glanceEvery = v.f(GlanceEvery);
  s.breathing = v.f(Breathing) * K;
  s.bpm = v.f(Bpm);
  s.breathRise = v.f(BreathRise) * K;
  s.walk = v.f(Walk) * K;
  s.spm = v.f(Spm);
  s.stepNod = v.f(StepNod);
  s.bumps = v.f(Bumps) * K;
  s.bumpEvery = v.f(BumpEvery);
  s.bumpRing = v.f(BumpRing);
  // A percentage made a factor, then scaled like the amplitudes above: 50 at a motion scale of 1.6
  // gives 0.8.
  s.recAmount = v.f(RecAmount) * 0.01 * K;
  s.recSource = v.choice(RecSource);
  s.recBlend = v.choice(RecBlend);
  s.seed = seed;
  s.pathStart = 0.0;
  s.pathStep = 1.0 / 240.0;

  // Everything the automatic zoom depends on; the blur quality, start offset, view and mix
  // leave it as it is.
  std::string sig = "opzoom:" + std::to_string(width) + "x" + std::to_string(height);
  char buf[64];
  for (int i = 0; i < kParamCount; ++i) {
    if (i == Quality || i == TimeOffset || i == Show || i == Mix) continue;
    // Six decimals are written, so smaller differences count as no change. Frame rate and render
    // time stay out of the signature because autoZoom looks at a fixed minute and reads neither.
    std::snprintf(buf, sizeof buf, ",%f", v.asRead(static_cast<Param>(i)));
    sig += buf;
  }
  d.signature = std::move(sig);
  return d;
}

// Maps output to source, so the matrix is divided by the scale: a larger zoom reads a smaller part
// of the source. The offsets keep (cx, cy) fixed when the pose has no shift, pan or tilt. At rest
// with zoom 2 and cx 960, a is 0.5 and tx is 480, so x = 0 reads 480 and x = 1920 reads 1440.
void poseWarp(const Derived& d, const OperatorPose& p, double zoom, double out[6]) {
  const double s = (1.0 + 0.01 * p.push * d.pushK) * zoom;
  const double theta = p.roll * d.rollK * kDegToRad;
  const double a = cosD(theta) / s, b = sinD(theta) / s;
  // Centimetres become pixels through ppc, angles through the focal length: with fpx 2000, a pan
  // of 1 degree moves the view by about 35 pixels.
  const double dx = (p.shiftX * d.ppc * d.transK + d.fpx * tanD(p.pan * kDegToRad) * d.panK) / s;
  const double dy = (p.shiftY * d.ppc * d.transK + d.fpx * tanD(p.tilt * kDegToRad) * d.tiltK) / s;
  out[0] = a;
  out[1] = b;
  out[2] = dx + d.cx - a * d.cx - b * d.cy;
  out[3] = -b;
  out[4] = a;
  out[5] = dy + d.cy + b * d.cx - a * d.cy;
}

double autoZoom(const Derived& d) {
  // Works on a copy because operatorPath refills the path, and the caller's path has to keep
  // covering the render's own span.
  OperatorSettings s2 = d.settings;
  operatorPath(s2, 0.0, 60.0);
  const double W = d.width, H = d.height;
  const double hw = 0.5 * W, hh = 0.5 * H;
  std::vector<double> needs(480);
  for (int j = 0; j < 480; ++j) {
    const OperatorPose p = operatorPose(s2, 0.125 * j);
    double w[6];
    poseWarp(d, p, 1.0, w);
    double need = 1.0;
    const double corners[4][2] = {{0.0, 0.0}, {W, 0.0}, {0.0, H}, {W, H}};
    for (const auto& c : corners) {
      const double X = w[0] * c[0] + w[1] * c[1] + w[2];
      const double Y = w[3] * c[0] + w[4] * c[1] + w[5];
      // How far the corner reads from the centre, in half-widths. In a frame 1920 wide, a corner
      // reading x = -48 gives 1008 / 960 = 1.05, so a zoom of 1.05 would bring it back to the
      // edge.
      if (hw > 0.0) need = std::max(need, std::fabs(X - hw) / hw);
      if (hh > 0.0) need = std::max(need, std::fabs(Y - hh) / hh);
    }
    // A pose that is not a number asks for nothing (it would otherwise sort unpredictably).
    needs[static_cast<size_t>(j)] = std::isfinite(need) ? need : 1.0;
  }
  std::sort(needs.begin(), needs.end());
  // Entry 432 of 480 sorted needs is the 90 per cent mark, so up to 47 samples may ask for more
  // and brief extremes do not tighten the whole shot. One per cent is added as margin, and the
  // limit has the last word.
  return std::min(1.0 + d.zoomLimit, 1.01 * needs[432]);
}

std::vector<float> warpTable(const Derived& d, double zoom) {
  const int K = d.rowKeys, N = d.subSamples;
  std::vector<float> table(static_cast<size_t>(K) * static_cast<size_t>(N) * 6u);
  for (int j = 0; j < K; ++j) {
    // Seventeen keys run from half a readout before T to half after it, in steps of a sixteenth;
    // key 8 sits exactly at T.
    const double rowOffset = K == 1 ? 0.0 : (j * 0.0625 - 0.5) * d.readout;
    for (int i = 0; i < N; ++i) {
      double t = d.T + rowOffset;
      // The samples include both ends of the exposure: three of them lie at -0.5, 0 and +0.5 of
      // it. A single sample stays at the centre, which also avoids dividing by zero.
      if (N > 1) t += (static_cast<double>(i) / (N - 1) - 0.5) * d.exposure;
      double w[6];
      poseWarp(d, operatorPose(d.settings, t), zoom, w);
      float* e = table.data() + (static_cast<size_t>(j) * static_cast<size_t>(N) + static_cast<size_t>(i)) * 6u;
      for (int c = 0; c < 6; ++c) e[c] = static_cast<float>(w[c]);
    }
  }
  return table;
}

}  // namespace handheld

void renderOperator(Ctx& ctx, const Params& params) {
  using namespace handheld;
  if (!prepareRender(ctx, "HANDHELD")) return;
  const int W = ctx.width, H = ctx.height;
  Backend& be = *ctx.backend;

  const std::shared_ptr<DBuf> source = std::isfinite(ctx.time) ? fetchFrame(ctx, ctx.time) : nullptr;
  if (!frameFits(source, W, H)) {
    // No picture at the render time: the output is transparent black, never left as it came.
    clearOutput(ctx);
    be.sync();
    return;
  }

  Derived d = derive(params, W, H, ctx.time, ctx.fps);
  // Must come before warpTable, whose times reach at most half the exposure plus half the readout
  // either side of T.
  operatorPath(d.settings, d.T - d.exposure - d.readout - 4.0, d.T + d.exposure + d.readout + 0.05);

  double zoom = d.cropZoom;
  if (d.edges == 0) {
    StateMap& store = ctx.state ? *ctx.state : ctx.local;
    std::shared_ptr<void>& slot = store[kZoomStateKey];
    // The slot is untyped, so the cast relies on this key holding nothing but a ZoomMemo.
    std::shared_ptr<ZoomMemo> memo = std::static_pointer_cast<ZoomMemo>(slot);
    double zAuto;
    if (memo && memo->first == d.signature) {
      zAuto = memo->second;
    } else {
      zAuto = autoZoom(d);
      slot = std::make_shared<ZoomMemo>(d.signature, zAuto);
    }
    zoom *= zAuto;
  }

  const std::vector<float> table = warpTable(d, zoom);
  // Declared outside the try block so that they are still alive when the handler waits for the
  // queue.
  std::shared_ptr<DBuf> tableBuf, graphBuf, pathBuf;
  try {
    tableBuf = acquireBuffer(*ctx.pool, table.size() * sizeof(float));
    be.upload(tableBuf->ptr, table.data(), table.size() * sizeof(float));

    OpwarpBlock wb;
    std::memset(&wb, 0, sizeof wb);
    wb.width = W;
    wb.height = H;
    wb.src = static_cast<const uint32_t*>(source->ptr);
    wb.srcW = W;
    wb.srcH = H;
    wb.table = static_cast<const float*>(tableBuf->ptr);
    wb.rowKeys = d.rowKeys;
    wb.subSamples = d.subSamples;
    // The automatic zoom can leave some poses uncovered, by its limit or by the 90 per cent mark;
    // mirroring fills what they expose.
    wb.edge = d.edges == 0 ? 1 : d.edges;
    wb.linear = d.linear ? 1 : 0;
    wb.out = static_cast<F4*>(ctx.output->ptr);
    be.launch("k_opwarp", &wb, sizeof wb, W, H);

    if (d.show > 0) {
      OperatorSettings s3 = d.settings;
      // A separate copy with its own path, as the graph looks two seconds ahead of T, beyond the
      // span filled for the render.
      operatorPath(s3, d.T - 2.2, d.T + 2.2);
      std::vector<float> graph(121 * 3);
      // The starting value keeps the graph's scale above zero for a still camera; the 1.15 below
      // leaves headroom over the highest peak.
      double top = 0.2;
      for (int j = 0; j <= 120; ++j) {
        const OperatorPose p = operatorPose(s3, d.T - 2.0 + j * 4.0 / 120.0);
        const float vals[3] = {static_cast<float>(p.pan * d.panK), static_cast<float>(p.tilt * d.tiltK),
                               static_cast<float>(p.roll * d.rollK)};
        for (int c = 0; c < 3; ++c) {
          graph[static_cast<size_t>(j) * 3 + c] = vals[c];
          top = std::max(top, 1.15 * std::fabs(static_cast<double>(vals[c])));
        }
      }
      graphBuf = uploadVector(ctx, graph);
      std::vector<float> path;
      if (d.show == 2) {
        path.resize(61 * 2);
        for (int k = 0; k <= 60; ++k) {
          double w[6];
          poseWarp(d, operatorPose(s3, d.T - 2.0 + k * 2.0 / 60.0), zoom, w);
          // Solves the warp backwards for the output point that reads the source's centre; n is
          // the determinant of the 2x2 part. With a = 0.5, b = 0, tx = 480 and W = 1920, X is 480
          // and the point is 0.5 * 480 / 0.25 = 960, the middle of the output.
          const double a = static_cast<float>(w[0]), b = static_cast<float>(w[1]);
          const double X = 0.5 * W - static_cast<float>(w[2]), Y = 0.5 * H - static_cast<float>(w[5]);
          const double n = a * a + b * b;
          path[static_cast<size_t>(k) * 2] = static_cast<float>((a * X - b * Y) / n);
          path[static_cast<size_t>(k) * 2 + 1] = static_cast<float>((b * X + a * Y) / n);
        }
        pathBuf = uploadVector(ctx, path);
      }
      const float fw = static_cast<float>(W), fh = static_cast<float>(H);
      OpdebugBlock db;
      std::memset(&db, 0, sizeof db);
      db.width = W;
      db.height = H;
      db.image = static_cast<F4*>(ctx.output->ptr);
      db.graph = static_cast<const float*>(graphBuf->ptr);
      db.graphCount = 121;
      db.boxLeft = 0.05f * fw;
      db.boxTop = fh - 0.18f * fh - 0.05f * fh;
      db.boxWidth = 0.9f * fw;
      db.boxHeight = 0.18f * fh;
      db.graphScale = static_cast<float>(top);
      db.path = pathBuf ? static_cast<const float*>(pathBuf->ptr) : nullptr;
      db.pathCount = pathBuf ? 61 : 0;
      const float ui = ctx.scale > 0.0f && std::isfinite(ctx.scale) ? ctx.scale : fh / 1080.0f;
      db.uiScale = ui;
      be.launch("k_opdebug", &db, sizeof db, W, H);
    }
    // The buffers are released on return, so the queued kernels have to finish first.
    be.sync();
  } catch (...) {
    // Queued kernels may still read the buffers taken so far.
    be.sync();
    throw;
  }
}

}  // namespace sfx
