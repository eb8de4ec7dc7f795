/*
 * Turns the look's parameter values into kernel blocks and runs the kernels for one frame.
 * shardPlan does the arithmetic without touching the backend, and renderShard adds the buffers and
 * launches the work. k_shard writes a picture and a glow source, two k_blur passes soften the glow
 * when it is on, and k_shardfin combines them into the output. The buffers must outlive the
 * closing sync, since queued kernels hold raw pointers into them.
 */
#include "looks/prism/prism_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/kernels/draw.h"
#include "engine/param_read.h"
#include "engine/pool.h"
#include "engine/render_util.h"
#include "looks/prism/prism_look.h"

namespace sfx {
namespace {

// Positions in the list filled by makeShard; the numbers must match it entry for entry.
enum Param {
  Intensity = 0,
  Quality = 1,
  Glass = 2,
  Placement = 3,
  PosX = 4,
  PosY = 5,
  Angle = 6,
  Coverage = 7,
  Strength = 8,
  Copies = 9,
  Layout = 10,
  Focal = 11,
  Aperture = 12,
  Distance = 13,
  ChromAb = 14,
  Glow = 15,
  Haze = 16,
  TexSize = 17,
  Material = 18,
  HiRecovery = 19,
  OffSource = 20,
  EarlierBy = 21,
  Footage = 22,
  Hand = 23,
  HandAmount = 24,
  Speed = 25,
  Take = 26,
  Bpm = 27,
};

// Parameter values as the render reads them: a missing or non-finite value is its default.
// Choices and counts are rounded half away from zero, within +-1e9, without being held to
// their lists: numbers past a list have their own meaning (past the styles: no motion).
// A double as a float, held inside the float range (the plain conversion of a larger value is
// undefined); NaN stays NaN.
float toFloat(double v) { return static_cast<float>(std::isnan(v) ? v : std::clamp(v, -3.0e38, 3.0e38)); }

class Values {
 public:
  explicit Values(const Params& p) : reader_(shardLook(), p) {}
  double number(int i) const { return reader_.value(i); }
  float f(int i) const { return toFloat(number(i)); }
  // Clamped before the cast, since 1e9 fits an int and a larger double might not.
  int rnd(int i) const { return static_cast<int>(std::round(std::clamp(number(i), -1e9, 1e9))); }
  // Held to the declared range, for values that seed hashes.
  int whole(int i) const { return reader_.whole(i); }

 private:
  ParamReader reader_;
};

// Multiplies the bend in shardPlan; a number outside the three choices acts as "Standard".
float intensityFactor(int v) { return v == 0 ? 0.55f : (v == 2 ? 1.6f : 1.0f); }

// With almost no chromatic aberration the colours would not separate, so one wavelength is enough.
// Plates and textures get fewer samples at each quality, and a quality other than 0 or 1 takes the
// "Fast" counts.
int wavelengthCount(int quality, int optic, float chromatic) {
  if (chromatic <= 0.001f) return 1;
  const bool plate = shardIsPlateOrTexture(optic);
  if (quality == 0) return plate ? 8 : 16;
  if (quality == 1) return plate ? 4 : 9;
  return plate ? 3 : 5;
}

}  // namespace

GlassMaterial glassMaterial(int index) {
  constexpr GlassMaterial table[5] = {
      {1.5168f, 64.17f}, {1.62f, 36.37f}, {1.7174f, 29.51f}, {1.4917f, 57.44f}, {1.8052f, 25.36f}};
  // Out-of-range choices take the nearest end of the table: 9 reads entry 4.
  return table[std::clamp(index, 0, 4)];
}

// `finish` and `glowOn` may be null. The picture, result and glow pointers stay null here and are
// filled in by renderShard.
ShardBlock shardPlan(const Params& params, int width, int height, double time, double fps, ShardFinBlock* finish,
                     bool* glowOn) {
  const Values v(params);
  ShardBlock b;
  std::memset(&b, 0, sizeof b);
  b.width = width;
  b.height = height;
  b.sourceWidth = width;
  b.sourceHeight = height;

  // At least 1, so the H / W below never divides by zero.
  const double W = std::max(width, 1), H = std::max(height, 1);
  const float k = intensityFactor(v.rnd(Intensity));
  // `time` counts frames: frame 48 at 24 fps is 2 seconds. A rate below 1, or NaN, is taken as 1.
  double seconds = time / (fps >= 1.0 ? fps : 1.0);
  if (!std::isfinite(seconds)) seconds = 0.0;
  // Holds the divisor in holdingMotion's sweeps above zero.
  const double speed = std::max(v.f(Speed), 0.01f);
  const double amount = v.f(HandAmount);
  const int take = v.whole(Take);

  Motion4 m = holdingMotion(v.rnd(Hand), seconds, speed, take, v.number(Bpm));
  m.x *= amount;
  m.y *= amount;
  m.z *= amount;
  m.w *= amount;

  b.optic = v.rnd(Glass);
  b.placement = v.rnd(Placement);
  b.copies = v.rnd(Copies);
  b.layout = v.rnd(Layout);
  b.outsideMode = v.rnd(OffSource);
  b.colourSpace = v.rnd(Footage);
  b.wavelengths = wavelengthCount(v.rnd(Quality), b.optic, v.f(ChromAb));
  // Sideways motion is in frame heights, so equal x and y amounts move equal pixels: 0.1 is 108
  // pixels at 1920x1080.
  b.centreX = toFloat((v.number(PosX) + m.x * H / W) * W);
  // Position Y runs opposite to the rows: 0.75 on a 1080-row frame gives row 270.
  b.centreY = toFloat(H * (1.0 - v.number(PosY) + m.y));
  b.angle = toFloat((v.number(Angle) + m.z) * 3.14159265 / 180.0);
  b.coverage = v.f(Coverage) * 0.01f;
  // Style 12 swings m.w by up to 0.35, so Bend 1 at "Heavy" peaks at 1.6 * 1.35 = 2.16.
  b.bend = toFloat(v.number(Strength) * static_cast<double>(k) * (1.0 + m.w));
  b.focal = v.f(Focal);
  b.aperture = v.f(Aperture);
  b.distance = v.f(Distance);
  b.chromatic = v.f(ChromAb);
  b.smudge = v.f(Haze);
  b.patternSize = v.f(TexSize);
  const GlassMaterial glass = glassMaterial(v.rnd(Material));
  b.indexD = glass.indexD;
  b.abbe = glass.abbe;
  b.highlightStops = v.f(HiRecovery);
  b.seconds = toFloat(seconds);
  b.seed = static_cast<int32_t>(3 * take + 77);

  const float glow = v.f(Glow);
  if (glowOn) *glowOn = glow > 0.0f;
  if (finish) {
    std::memset(finish, 0, sizeof *finish);
    finish->width = width;
    finish->height = height;
    finish->glowGain = glow * 0.8f;
    finish->colourSpace = b.colourSpace;
  }
  return b;
}

void renderShard(Ctx& ctx, const Params& params) {
  if (!prepareRender(ctx, "PRISM")) return;
  const int W = ctx.width, H = ctx.height;
  // A zero, negative, NaN or infinite scale is replaced by one relative to 1080 rows, so 2160 rows
  // give 2.
  if (!(ctx.scale > 0.0f) || !std::isfinite(ctx.scale)) ctx.scale = static_cast<float>(H) / 1080.0f;
  Backend& be = *ctx.backend;

  const double t = ctx.time;
  const std::shared_ptr<DBuf> current = std::isfinite(t) ? fetchFrame(ctx, t) : nullptr;
  if (!frameFits(current, W, H)) {
    clearOutput(ctx);
    be.sync();
    return;
  }

  ShardFinBlock fin;
  bool glowOn = false;
  ShardBlock b = shardPlan(params, W, H, t, ctx.fps, &fin, &glowOn);

  std::shared_ptr<DBuf> earlier;
  if (b.outsideMode == 1) {
    const int back = std::max(1, Values(params).whole(EarlierBy));
    earlier = fetchFrame(ctx, t - back);
    // An earlier frame that shares the current one's memory adds nothing, so it is dropped and the
    // kernel gets null. The pointers are compared only after the frame has passed the fit test.
    if (!frameFits(earlier, W, H) || earlier == current || earlier->ptr == current->ptr) earlier.reset();
  }
  b.current = static_cast<const uint32_t*>(current->ptr);
  b.earlier = earlier ? static_cast<const uint32_t*>(earlier->ptr) : nullptr;

  // Every buffer a queued kernel may read stays held until the final sync.
  const std::shared_ptr<DBuf> result = acquireBuffer(*ctx.pool, f4Bytes(W, H));
  // Needed even with the glow off, because k_shard is given this pointer either way.
  const std::shared_ptr<DBuf> glowSource = acquireBuffer(*ctx.pool, f4Bytes(W, H));
  // Declared outside the glow branch so the buffer lives until the sync.
  std::shared_ptr<DBuf> scratch;
  b.result = static_cast<F4*>(result->ptr);
  b.glowSource = static_cast<F4*>(glowSource->ptr);
  be.launch("k_shard", &b, sizeof b, W, H);

  if (glowOn) {
    scratch = acquireBuffer(*ctx.pool, f4Bytes(W, H));
    const double r = std::round(18.0 * static_cast<double>(ctx.scale));
    // 18 pixels at scale 1, never under 2; clamping first keeps the cast defined.
    const int radius = static_cast<int>(std::clamp(r, 2.0, 65536.0));
    BlurBlock blur;
    std::memset(&blur, 0, sizeof blur);
    blur.width = W;
    blur.height = H;
    blur.radius = radius;
    blur.src = b.glowSource;
    blur.dst = static_cast<F4*>(scratch->ptr);
    blur.horizontal = 1;
    be.launch("k_blur", &blur, sizeof blur, W, H);
    // The second pass goes back from scratch, so the finished glow ends up in glowSource, where
    // the last kernel looks for it.
    blur.src = static_cast<const F4*>(scratch->ptr);
    blur.dst = b.glowSource;
    blur.horizontal = 0;
    be.launch("k_blur", &blur, sizeof blur, W, H);
  }

  fin.result = b.result;
  // Null tells the final kernel there is no glow; the unblurred source is not passed on.
  fin.glow = glowOn ? b.glowSource : nullptr;
  fin.output = static_cast<F4*>(ctx.output->ptr);
  be.launch("k_shardfin", &fin, sizeof fin, W, H);
  // Waits for the queued kernels before the local buffer handles are released on return.
  be.sync();
}

}  // namespace sfx
