/*
 * Renders one TAPE frame by passing an image through a chain of kernels. planFrame first settles
 * the held time, the noise seed and the working size. renderFound then fetches the source frame,
 * turns it into a working-size image, burns the date into it and runs the colour, tape and codec
 * passes, swapping two buffers so that `latest` names the newest result. The display pass writes
 * the output at full size, and the night glow and viewfinder work directly on that output. Kernels
 * are queued, so their buffers must live until the closing sync.
 */
#include "looks/tape/tape_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/dmath.h"
#include "engine/kernels/draw.h"
#include "engine/param_read.h"
#include "engine/pool.h"
#include "engine/render_util.h"
#include "looks/tape/tape_look.h"
#include "looks/tape/tape_tables.h"
#include "looks/type/text.h"

namespace sfx {
namespace found {

namespace {

// Parameter values as the render reads them: a missing or non-finite value is its default, and
// every value is held inside its declared range, as a host holds them.
class Values {
 public:
  explicit Values(const Params& p) : reader_(foundLook(), p) {}
  double d(Param i) const { return reader_.bounded(static_cast<int>(i)); }
  float f(Param i) const { return static_cast<float>(d(i)); }
  int whole(Param i) const { return reader_.whole(static_cast<int>(i)); }
  bool on(Param i) const { return reader_.flag(static_cast<int>(i)); }

 private:
  ParamReader reader_;
};

// Rounds halves away from zero (0.5 gives 1). The clamp keeps the result inside int before the
// cast, and NaN or infinity gives 0.
int nearestInt(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::lround(std::clamp(v, -1.0e9, 1.0e9)));
}

// For v of 0 or more: 483 becomes 488, while 480 stays 480.
int roundUp8(int v) { return (v + 7) / 8 * 8; }

// The widest working image: a very wide and very short frame keeps a working width it can hold.
constexpr int kMaxWorkWidth = 8192;

}  // namespace

FramePlan planFrame(int W, int H, double time, double fps, int fpsChoice, int format, int lines, bool codec) {
  FramePlan p;
  const double rate = clipRate(fps);
  p.held = time;
  p.fetchAt = time;
  if (fpsChoice > 0) {
    // Clip frames per held picture. The floor of 1 means a limit above the clip's own rate cannot
    // ask for less than one frame. With a step of 2.5, time 9 is held at 7.5 and fetched at frame
    // 7.
    const double step = std::max(rate / kFrameRates[std::min(fpsChoice, kFrameRateCount - 1)], 1.0);
    p.held = std::floor(time / step) * step;
    // A step that is not whole holds a time between frames: the frame shown is the one before.
    p.fetchAt = std::floor(p.held);
  }
  // The clamp and the finite test come before the cast because converting an out-of-range or NaN
  // double to an integer is undefined. Times held to the same value share a seed, so seeded noise
  // holds still with the picture.
  const double whole = std::floor(p.held);
  const long long frame =
      std::isfinite(whole) ? static_cast<long long>(std::clamp(whole, -9.0e15, 9.0e15)) : 0;
  p.seed = static_cast<uint32_t>(static_cast<unsigned long long>(frame) * 7ull + 3ull);

  const float fw = static_cast<float>(W), fh = static_cast<float>(H);
  p.xOff = 0.0f;
  p.activeW = fw;
  // Only frames wider than 4:3 get side bars: 1920 x 1080 gives an active width of 1440 and an
  // offset of 240. Narrower frames keep their full width. The products are doubles, so large sizes
  // cannot overflow an int.
  if (format == 1 && 3.0 * W > 4.0 * H) {
    p.activeW = fh * 4.0f / 3.0f;
    p.xOff = 0.5f * (fw - p.activeW);
  }
  // The working height never exceeds the output height, except that 72 rows is the least even for
  // a shorter frame. The width follows the active area's shape: 1440 x 1080 at 480 lines gives 640
  // x 480.
  int R = std::min(std::max(lines, 72), std::max(H, 72));
  const double q = H > 0 ? static_cast<double>(p.activeW) * R / H : 8.0;
  int Q = std::max(8, nearestInt(std::min(q, static_cast<double>(std::max(W, kMaxWorkWidth)))));
  // The codec passes get both sides as multiples of 8. This must come before lineScale, which is
  // taken from the rounded height.
  if (codec) {
    Q = roundUp8(Q);
    R = roundUp8(R);
  }
  p.workW = Q;
  p.workH = R;
  p.lineScale = static_cast<float>(R) / 480.0f;
  return p;
}

namespace {

// Date and time burned into the working image (luma and colour-difference form).
void drawStamp(Ctx& ctx, const Values& v, F4* image, int Q, int R) {
  const int style = v.whole(stamp);
  if (style == 0) return;
  const double fps = clipRate(ctx.fps);
  // The blink and the clock use ctx.time, not the held time, so a limited frame rate does not slow
  // them. At 24 frames a second the stamp shows for the first 14.4 frames of each second.
  if (v.on(stampBlink) && !blinkShows(ctx.time, fps, 0.6)) return;
  const StampDate date = stampDate(v.whole(year), v.whole(month), v.whole(day), v.whole(hour), v.whole(minute),
                                   v.whole(second), v.on(advance), ctx.time, fps);
  const StampLines lines = stampLines(style, date, ctx.time, fps);

  static constexpr float kColours[4][3] = {
      {0.97f, 0.97f, 0.95f}, {1.0f, 0.6f, 0.18f}, {1.0f, 0.88f, 0.3f}, {0.45f, 1.0f, 0.5f}};
  const float* c = kColours[std::clamp(v.whole(stampCol), 0, 3)];
  // The working image holds luma and two scaled colour differences, so the RGB colour is converted
  // before drawing. The second entry (1.0, 0.6, 0.18) gives Y of about 0.672, a blue difference of
  // -0.278 and a red difference of 0.234.
  const float Y = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
  const F4 colour = f4(Y, (c[2] - Y) * 0.565f, (c[0] - Y) * 0.713f, 1.0f);

  const bool bold = v.on(stampBold);
  const GlyphRun run1 = layoutText(lines.first, bold), run2 = layoutText(lines.second, bold);
  // The size is a percentage of the working height times 1.35: a stampSize of 4 at 480 rows gives
  // 25.92. It never drops below 5.
  const float size = std::max(5.0f, v.f(stampSize) * 0.01f * static_cast<float>(R) * 1.35f);
  const float widthScale = v.f(stampWidth);
  const float w1 = textWidth(run1, size, widthScale), w2 = textWidth(run2, size, widthScale);
  const bool two = !lines.second.empty();
  const int pos = v.whole(stampPos);
  const float mx = v.f(stampMarginX) * static_cast<float>(Q), my = v.f(stampMarginY) * static_cast<float>(R);
  // Positions 2 and 3 sit at the top, the others at the bottom. At the bottom a second line lifts
  // the first by 0.95 of the size, so the last line still ends at the margin.
  const float y1 = (pos == 2 || pos == 3) ? my - 0.2f * size
                                          : static_cast<float>(R) - my - size - (two ? 0.95f * size : 0.0f);
  const bool right = pos == 0 || pos == 2;
  // Each line is aligned by its own width, so on the right two lines of unequal length share their
  // right edge.
  const float x1 = right ? static_cast<float>(Q) - mx - w1 : mx;
  const float x2 = right ? static_cast<float>(Q) - mx - w2 : mx;
  const float shadow = v.f(stampEdge) * size * 0.05f;
  const F4 shadowColour = f4(0.0f, 0.0f, 0.0f, 0.75f);
  drawText(ctx, image, Q, R, run1, x1, y1, size, colour, v.f(stampGlow), shadow, shadowColour, widthScale, 1.0f);
  if (two)
    drawText(ctx, image, Q, R, run2, x2, y1 + 0.95f * size, size, colour, v.f(stampGlow), shadow, shadowColour,
             widthScale, 1.0f);
}

// The viewfinder overlay drawn sharp into the output (RGB): battery, minutes, speed, REC, counter.
void drawViewfinder(Ctx& ctx, const Values& v, const FramePlan& plan) {
  const int osdStyle = v.whole(osd);
  if (osdStyle == 0) return;
  const int W = ctx.width, H = ctx.height;
  F4* out = static_cast<F4*>(ctx.output->ptr);
  const double fps = clipRate(ctx.fps);
  // Horizontal places are fractions of the active width, offset by the bar, so the graphics stay
  // with the picture when there are side bars.
  const float M = plan.activeW, xOff = plan.xOff;
  const float s = std::max(6.0f, v.f(osdSize) * 0.01f * static_cast<float>(H) * 1.35f);
  const float left = xOff + 0.07f * M, top = 0.075f * static_cast<float>(H);

  FviewBlock b;
  std::memset(&b, 0, sizeof b);
  b.width = W;
  b.height = H;
  b.image = out;
  b.bodyX = left;
  b.bodyY = top + 0.3f * s;
  b.bodyW = 0.95f * s;
  b.bodyH = 0.55f * s;
  b.stroke = std::max(1.0f, 0.07f * s);
  ctx.backend->launch("k_fview", &b, sizeof b, W, H);

  const F4 white = f4(0.97f, 0.97f, 0.97f, 1.0f), red = f4(0.95f, 0.12f, 0.10f, 1.0f);
  const F4 shadow = f4(0.0f, 0.0f, 0.0f, 0.6f);
  const float shadowSize = 0.05f * s, widthScale = 0.9f;
  const auto draw = [&](const GlyphRun& run, float x, const F4& colour) {
    drawText(ctx, out, W, H, run, x, top, s, colour, 0.0f, shadowSize, shadow, widthScale, 1.0f);
  };
  // The battery body is 0.95 s wide and the text starts 1.14 s from its left edge, leaving a gap
  // of 0.19 s.
  draw(layoutText(minutesText(v.whole(battMin)), false), left + 1.2f * 0.95f * s, white);
  const GlyphRun speed = layoutText(osdStyle == 2 ? "Hi8 SP" : "SP", false);
  draw(speed, xOff + 0.36f * M - 0.5f * textWidth(speed, s, widthScale), white);
  // With recBlink off, REC is drawn on every frame. Otherwise it shows for the first 0.65 of each
  // second.
  if (!v.on(recBlink) || blinkShows(ctx.time, fps, 0.65)) {
    const GlyphRun rec = layoutText("REC", false);
    draw(rec, xOff + 0.56f * M - 0.5f * textWidth(rec, s, widthScale), red);
  }
  const GlyphRun counterRun = layoutText(counterText(v.whole(counter), ctx.time, fps), false);
  // Right-aligned at 0.93 of the active width, which mirrors the battery's 0.07 margin on the
  // left.
  draw(counterRun, xOff + 0.93f * M - textWidth(counterRun, s, widthScale), white);
}

}  // namespace
}  // namespace found

void renderFound(Ctx& ctx, const Params& params) {
  using namespace found;
  if (!prepareRender(ctx, "TAPE")) return;
  const int W = ctx.width, H = ctx.height;
  Backend& be = *ctx.backend;
  const Values v(params);

  // One strength factor for the noise, wear and codec amounts: intensity 0 gives 0.55, 2 gives 1.6
  // and any other value 1.
  const float g = v.whole(intensity) == 0 ? 0.55f : (v.whole(intensity) == 2 ? 1.6f : 1.0f);
  const int codecType = v.whole(codec);
  const bool tapeOn = v.whole(tape) != 0;
  const FramePlan plan =
      planFrame(W, H, ctx.time, ctx.fps, v.whole(fpsLimit), v.whole(format), v.whole(lines), codecType != 0);

  // A non-finite render time fetches nothing and takes the empty-picture path below.
  const std::shared_ptr<DBuf> cur = std::isfinite(ctx.time) ? fetchFrame(ctx, plan.fetchAt) : nullptr;
  if (!frameFits(cur, W, H)) {
    // No picture at the render time: the output is transparent black, never left as it came.
    clearOutput(ctx);
    be.sync();
    return;
  }
  std::shared_ptr<DBuf> prev;
  // Interlacing also needs the frame before the fetched one. If it is missing or the wrong size,
  // prev becomes null while the interlace flag stays set, so k_fsense can receive both together.
  if (v.on(interlace)) {
    prev = fetchFrame(ctx, plan.fetchAt - 1.0);
    if (!frameFits(prev, W, H)) prev.reset();
  }

  const int Q = plan.workW, R = plan.workH;
  const float f = plan.lineScale;
  const float gen = v.f(generation);
  // Overall wear, which grows with each copy generation: damage 0.5 at normal intensity and
  // generation 1 gives 0.8.
  const float Z = v.f(damage) * g * (1.0f + 0.6f * gen);
  // Buffers queued kernels may still read stay until the final sync.
  std::vector<std::shared_ptr<DBuf>> held;
  // `held`, `cur` and `prev` are declared outside the try so that they are still alive when the
  // catch block syncs.
  try {
    // Each pass reads `latest`, writes `spare` and then swaps the two names. `held` owns both
    // buffers whichever name they carry.
    std::shared_ptr<DBuf> latest = acquireBuffer(*ctx.pool, f4Bytes(Q, R));
    std::shared_ptr<DBuf> spare = acquireBuffer(*ctx.pool, f4Bytes(Q, R));
    held.push_back(latest);
    held.push_back(spare);
    const auto img = [](const std::shared_ptr<DBuf>& b) { return static_cast<F4*>(b->ptr); };

    FsenseBlock sb;
    std::memset(&sb, 0, sizeof sb);
    sb.width = Q;
    sb.height = R;
    sb.src = static_cast<const uint32_t*>(cur->ptr);
    sb.prev = prev ? static_cast<const uint32_t*>(prev->ptr) : nullptr;
    sb.srcW = W;
    sb.srcH = H;
    sb.interlace = v.on(interlace) ? 1 : 0;
    sb.seed = plan.seed;
    sb.footprint = 2.0f * v.f(softness);
    sb.chromAb = v.f(chromAb);
    sb.vignette = v.f(vignette);
    // Camera gain raises noise much faster than brightness: 12 dB gives a noise gain of 2.2 here,
    // but a factor of only 1.2 in exposureGain.
    sb.noiseGain = 1.0f + v.f(gainDb) / 10.0f;
    // Temperature moves red and blue in opposite directions, and tint moves them together.
    // Temperature 1 with tint 0 gives 1.18 and 0.82.
    sb.redGain = 1.0f + 0.18f * v.f(temperature) + 0.06f * v.f(tint);
    sb.blueGain = 1.0f - 0.18f * v.f(temperature) + 0.06f * v.f(tint);
    sb.saturation = v.f(saturation);
    sb.bloom = v.f(bloom);
    sb.noise = v.f(noise) * g;
    sb.chromaNoise = v.f(chromaNoise) * g;
    sb.knee = v.f(knee);
    sb.mono = v.f(mono);
    sb.dst = img(latest);
    sb.xOff = plan.xOff;
    sb.activeW = plan.activeW;
    sb.blackLift = v.f(blackLift);
    sb.exposureGain = static_cast<float>((1.0 + v.d(gainDb) / 60.0) * exp2D(v.d(exposure)));
    be.launch("k_fsense", &sb, sizeof sb, Q, R);

    // Stamped before the colour, tape and codec passes, so the date is degraded along with the
    // picture.
    drawStamp(ctx, v, img(latest), Q, R);

    FchromaBlock cb;
    std::memset(&cb, 0, sizeof cb);
    cb.width = Q;
    cb.height = R;
    cb.src = img(latest);
    cb.dst = img(spare);
    const double gen1 = v.d(generation) + 1.0;
    if (tapeOn) {
      // Lengths are scaled by lineScale so that they cover the same share of the picture at any
      // working height. At 480 lines, bleed 1 and generation 1 give a radius of 6 on tape, against
      // 2 without it.
      cb.chromaRadius = nearestInt(3.0 * v.d(chromaBleed) * f * gen1);
      cb.lumaRadius = nearestInt((0.5 + v.d(generation)) * f);
      cb.rowPairs = 1;
    } else {
      cb.chromaRadius = nearestInt(v.d(chromaBleed) * f * gen1);
      cb.lumaRadius = 0;
      cb.rowPairs = codecType >= 2 ? 1 : 0;
    }
    cb.shift = static_cast<float>(v.d(chromaShift) * f * gen1);
    cb.sharpen = static_cast<float>((1.0 + 0.4 * v.d(generation)) * v.d(sharpen));
    be.launch("k_fchroma", &cb, sizeof cb, Q, R);
    std::swap(latest, spare);

    if (tapeOn) {
      FtapeBlock tb;
      std::memset(&tb, 0, sizeof tb);
      tb.width = Q;
      tb.height = R;
      tb.src = img(latest);
      tb.dst = img(spare);
      tb.seed = plan.seed;
      // Jitter, wobble and band shift keep a base amount when Z is 0, while tracking, dropouts and
      // streaks vanish with it.
      tb.jitter = v.f(jitter) * f * (0.4f + Z);
      tb.wobble = v.f(wobble) * f * (0.4f + 0.5f * Z);
      tb.time = static_cast<float>(ctx.time);
      tb.bandRows = v.f(headSwitch) * 8.0f * f;
      tb.bandShift = 14.0f * f * (0.5f + Z);
      tb.tracking = v.f(tracking) * Z;
      tb.rollSpeed = 1.0f;
      tb.dropouts = v.f(dropouts) * Z;
      tb.streaks = v.f(tapeNoise) * Z;
      tb.wear = Z;
      be.launch("k_ftape", &tb, sizeof tb, Q, R);
      std::swap(latest, spare);
    }

    if (codecType != 0) {
      static constexpr float kCodecScale[5] = {0.0f, 0.7f, 2.0f, 1.5f, 4.0f};
      std::shared_ptr<DBuf> coeffs = acquireBuffer(*ctx.pool, f4Bytes(Q, R));
      held.push_back(coeffs);
      FdctBlock db;
      std::memset(&db, 0, sizeof db);
      db.width = Q;
      db.height = R;
      db.src = img(latest);
      db.dst = img(coeffs);
      db.imgW = Q;
      db.imgH = R;
      // Entry 0 of the table is never picked, since this block runs only for a nonzero codec and
      // the index is held to 1..4. Codec 4 with compression 0.5 at normal intensity gives a step
      // of 2. The minimum keeps the step above zero.
      db.step = std::max(0.05f, std::sqrt(g) * v.f(compression) * kCodecScale[std::clamp(codecType, 1, 4)]);
      be.launch("k_fdct", &db, sizeof db, Q, R);
      FidctBlock ib;
      std::memset(&ib, 0, sizeof ib);
      ib.width = Q;
      ib.height = R;
      ib.src = img(coeffs);
      ib.dst = img(spare);
      ib.imgW = Q;
      ib.imgH = R;
      be.launch("k_fidct", &ib, sizeof ib, Q, R);
      // Codec 3 adds a one-pixel blur. The coefficients have their own buffer, so `latest` is free
      // as scratch: the horizontal pass goes there and the vertical one returns to `spare`, where
      // the single swap below expects the result.
      if (codecType == 3) {
        BlurBlock bb;
        std::memset(&bb, 0, sizeof bb);
        bb.width = Q;
        bb.height = R;
        bb.src = img(spare);
        bb.dst = img(latest);
        bb.radius = 1;
        bb.horizontal = 1;
        be.launch("k_blur", &bb, sizeof bb, Q, R);
        bb.src = img(latest);
        bb.dst = img(spare);
        bb.horizontal = 0;
        be.launch("k_blur", &bb, sizeof bb, Q, R);
      }
      std::swap(latest, spare);
    }

    F4* out = static_cast<F4*>(ctx.output->ptr);
    FdisplayBlock mb;
    std::memset(&mb, 0, sizeof mb);
    mb.width = W;
    mb.height = H;
    mb.src = img(latest);
    mb.srcW = Q;
    mb.srcH = R;
    mb.nearest = (codecType == 2 || codecType == 4) ? 1 : 0;
    mb.monitor = v.whole(display);
    mb.amount = v.f(displayAmt);
    mb.scanlines = v.f(scanlines);
    mb.night = v.f(nightVision);
    mb.corner = 0.0f;
    mb.dst = out;
    mb.xOff = plan.xOff;
    mb.activeW = plan.activeW;
    be.launch("k_fdisplay", &mb, sizeof mb, W, H);

    // Full-size buffers are taken only when both settings are above zero, since the glow strength
    // is their product.
    if (v.f(nightVision) > 0.0f && v.f(bloom) > 0.0f) {
      std::shared_ptr<DBuf> g1 = acquireBuffer(*ctx.pool, f4Bytes(W, H));
      std::shared_ptr<DBuf> g2 = acquireBuffer(*ctx.pool, f4Bytes(W, H));
      held.push_back(g1);
      held.push_back(g2);
      BlurBlock bb;
      std::memset(&bb, 0, sizeof bb);
      bb.width = W;
      bb.height = H;
      bb.src = out;
      bb.dst = img(g1);
      // The radius follows the output height: 1080 rows give 15, and small frames never go below
      // 2.
      bb.radius = std::max(2, nearestInt(H / 70.0));
      bb.horizontal = 1;
      be.launch("k_blur", &bb, sizeof bb, W, H);
      bb.src = img(g1);
      bb.dst = img(g2);
      bb.horizontal = 0;
      be.launch("k_blur", &bb, sizeof bb, W, H);
      FglowBlock gb;
      std::memset(&gb, 0, sizeof gb);
      gb.width = W;
      gb.height = H;
      gb.image = out;
      gb.glow = img(g2);
      gb.strength = v.f(nightVision) * v.f(bloom) * 0.9f;
      gb.threshold = 0.35f;
      gb.xOff = plan.xOff;
      gb.activeW = plan.activeW;
      be.launch("k_fglow", &gb, sizeof gb, W, H);
    }

    // Drawn after the glow so that the graphics are neither blurred nor brightened by it. The sync
    // that follows must come before the buffers go out of scope.
    drawViewfinder(ctx, v, plan);
    be.sync();
  } catch (...) {
    // Queued kernels may still read the buffers taken so far.
    be.sync();
    throw;
  }
}

}  // namespace sfx
