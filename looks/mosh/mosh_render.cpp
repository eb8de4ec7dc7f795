/*
 * Replays a short run of frames on each render: a picture taken M frames back is warped step by
 * step up to the current time, and the result is finished against the current frame. For each step
 * a luminance plane is made, blocks are matched against the previous plane, and the field found
 * moves the held picture, with stream faults sometimes applied on top. Two buffers trade places so
 * that the newest held picture is in `a` when a step ends. Planes and raw fields outlive the
 * render in MeltCache and are dropped when the geometry signature changes. Kernels are queued, so
 * buffers must stay held until a sync.
 */
#include "looks/mosh/mosh_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/hd.h"
#include "engine/param_read.h"
#include "engine/render_util.h"
#include "looks/mosh/mosh_look.h"
#include "looks/mosh/mosh_tables.h"

namespace sfx {

namespace {

using namespace melt;

// Parameter values as the render reads them (defaults for missing or non-finite values; whole
// values rounded and held to their range; bounded numbers held to their range).
double readValue(const Params& params, int i) { return ParamReader(meltLook(), params).value(i); }
int readInt(const Params& params, int i) { return ParamReader(meltLook(), params).whole(i); }
// A choice whose values past the list have a meaning of their own ("any other value ..."):
// rounded, not held to the list.
int readChoice(const Params& params, int i) { return ParamReader(meltLook(), params).rounded(i); }
float readFloat(const Params& params, int i) { return ParamReader(meltLook(), params).f(i); }
double readBounded(const Params& params, int i) { return ParamReader(meltLook(), params).bounded(i); }

// Nearest integer of a float, halves away from zero, held inside +-limit.
int roundHeld(float v, int limit) {
  // The negated test also catches NaN, which comes out as -limit; the limits are dealt with before
  // lround because its result is unspecified for values a long cannot hold.
  if (!(v > -static_cast<float>(limit))) return -limit;
  if (v >= static_cast<float>(limit)) return limit;
  return static_cast<int>(std::lround(v));
}

// Floor makes times before zero count downwards, so -0.5 is frame -1. The clamp comes before the
// cast because converting a double outside the int32_t range is undefined.
int32_t frameNumber(double t) { return static_cast<int32_t>(std::clamp(std::floor(t), -2147483648.0, 2147483647.0)); }

// Buffers that queued kernels may still read, kept until the backend has caught up.
class Retired {
 public:
  explicit Retired(Backend& backend) : backend_(backend) {}
  // Takes over one reference and ignores null. The eighth buffer triggers a sync, and only after
  // it are the references dropped; clearing first could release memory a queued kernel has yet to
  // read.
  void add(std::shared_ptr<DBuf> b) {
    if (!b) return;
    held_.push_back(std::move(b));
    // Bounded, so a long hold does not keep every frame of it alive.
    if (held_.size() >= 8) {
      backend_.sync();
      held_.clear();
    }
  }

 private:
  Backend& backend_;
  std::vector<std::shared_ptr<DBuf>> held_;
};

}  // namespace

// Worked example: 1920x1080 at scale 1 with the 16 px block and a search range of 24 gives step 4,
// a 480x270 plane, ratio 4, block 4 and range 6. That makes 120x68 blocks of 16 processing pixels
// and the signature "1920x1080:4:6:480".
MeltGeometry meltGeometry(int width, int height, float scale, int blockSizeIndex, double searchRange) {
  MeltGeometry g;
  const int w = std::max(width, 1), h = std::max(height, 1);
  // Picks a whole reduction that brings the plane near 480 wide. Widths below 720 keep step 1,
  // while 720 rounds 1.5 up to 2 and gets a 360 wide plane.
  const int step = std::max(1, static_cast<int>(std::llround(static_cast<double>(w) / 480.0)));
  g.planeW = std::max(8, w / step);
  g.planeH = std::max(8, h / step);
  // Taken from the real plane width and not from step, since the division above drops a remainder
  // and the floor of 8 can make the plane wider than the frame. A width of 1001 gives 500 plane
  // pixels and a ratio of 2.002. The vertical direction uses the same ratio.
  g.ratio = static_cast<float>(w) / static_cast<float>(g.planeW);
  // The kernels never use a block or range above 4096 plane pixels.
  const int b0 = roundHeld(static_cast<float>(meltBlockSize(blockSizeIndex)) * scale, 1 << 20);
  g.block = std::clamp(roundHeld(static_cast<float>(std::max(4, b0)) / g.ratio, 4096), 2, 4096);
  g.range = std::clamp(roundHeld(static_cast<float>(searchRange) * scale / g.ratio, 4096), 1, 4096);
  // A displacement past the whole plane only compares clamped edges; a frame far smaller than
  // its scale (1 by 1 at full scale) would otherwise search hundreds of them.
  g.range = std::min(g.range, std::max(g.planeW, g.planeH));
  // Rounded up so that a partial block at the right or bottom edge still gets a motion entry: 270
  // plane rows in blocks of 4 need 68, not 67.
  g.blocksX = (g.planeW + g.block - 1) / g.block;
  g.blocksY = (g.planeH + g.block - 1) / g.block;
  g.blockPx = static_cast<float>(g.block) * g.ratio;
  g.signature = std::to_string(width) + "x" + std::to_string(height) + ":" + std::to_string(g.block) + ":" +
                std::to_string(g.range) + ":" + std::to_string(g.planeW);
  return g;
}

// The result depends on the arguments alone, so a frame replayed by several renders keeps the same
// faults. Strength raises both the number of candidates and the share of them kept, so faults grow
// faster than the strength does. Zero, negative or NaN strength gives none.
MeltFaults meltFaults(int32_t frameIndex, float strength, int width, int height, float scale) {
  MeltFaults out;
  const float f = strength;
  if (!(f > 0.0f)) return out;
  const uint32_t seed = static_cast<uint32_t>(frameIndex) * 73856093u;
  const float n = hashUnit(lowbias32(seed ^ 0x55450AF6u)) * f * 3.0f + 3.0f * f;
  // Past 16 kept faults the list is full; a huge strength drops none, so this bound is never met.
  const int count = meltIndex(n, 0, 1 << 20);
  // Each property has its own salt and each candidate its own key, so rejecting one candidate
  // leaves the values drawn for the others unchanged.
  const auto draw = [seed](uint32_t key, uint32_t salt) { return hashUnit(lowbias32(lowbias32(key ^ salt) ^ seed)); };
  for (int j = 0; j < count && out.count < kMeltMaxFaults; ++j) {
    const uint32_t key = static_cast<uint32_t>(j) * 19349663u;
    if (draw(key, 0xDFFBCF1Cu) > 0.6f * f) continue;
    // The index counts kept faults, not candidates, so the arrays are filled from 0 without gaps
    // and `count` entries are valid.
    const int k = out.count++;
    out.firstRow[k] = meltIndex(draw(key, 0xD5555757u) * static_cast<float>(height), 0, kMeltFar);
    out.rowCount[k] = std::max(1, meltIndex((draw(key, 0xC36A9A12u) * 28.0f + 2.0f) * scale, 0, kMeltFar));
    // Centred on zero so rows move either way: at width 1920 a draw of 0.75 shifts by 144 pixels
    // and a draw of 0.25 by -144.
    out.shift[k] = meltIndex((draw(key, 0xCBF8B3BDu) - 0.5f) * static_cast<float>(width) * 0.3f, -kMeltFar, kMeltFar);
    out.hue[k] = draw(key, 0x87EA7A97u);
  }
  return out;
}

// Reads the z component of each field entry. A largest value of 0.30 gives v = 0.5 and a mask of
// 0.5; 0.15 and below give 0, 0.45 and above give 1. A field shorter than the grid yields an
// all-zero mask, and so does a negative radius, whose loops never run.
std::vector<float> meltHoleMask(const std::vector<F4>& motion, int blocksX, int blocksY, int radius) {
  const int bw = std::max(blocksX, 0), bh = std::max(blocksY, 0);
  std::vector<float> mask(static_cast<size_t>(bw) * static_cast<size_t>(bh), 0.0f);
  if (motion.size() < mask.size()) return mask;
  // A radius past the grid reads nothing new: every index is clamped to it.
  const int rr = std::min(radius, std::max(bw, bh));
  const float span = 0.45f - 0.15f;
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      float m = 0.0f;
      for (int j = -rr; j <= rr; ++j)
        for (int i = -rr; i <= rr; ++i) {
          const int x = std::clamp(bx + i, 0, bw - 1), y = std::clamp(by + j, 0, bh - 1);
          // Keep `m` as the first argument: std::max then returns it when the entry is NaN, so one
          // bad entry cannot spread through its neighbourhood.
          m = std::max(m, motion[static_cast<size_t>(y) * bw + x].z);
        }
      const float v = (m - 0.15f) / span;
      float e = 0.0f;
      if (v >= 0.0f) {
        const float c = std::min(v, 1.0f);
        e = (3.0f - 2.0f * c) * c * c;
      }
      mask[static_cast<size_t>(by) * bw + bx] = e;
    }
  return mask;
}

void renderMelt(Ctx& ctx, const Params& params) {
  if (!prepareRender(ctx, "MOSH")) return;
  const int W = ctx.width, H = ctx.height;
  // The scale is processing lines over 1080; a context without a usable one gets that ratio.
  if (!(ctx.scale > 0.0f) || !std::isfinite(ctx.scale)) ctx.scale = static_cast<float>(H) / 1080.0f;
  const float s = ctx.scale;
  Backend& be = *ctx.backend;

  const float k = meltIntensityFactor(readChoice(params, Intensity));
  const double t = ctx.time;
  const std::shared_ptr<DBuf> current = std::isfinite(t) ? fetchFrame(ctx, t) : nullptr;
  // The current frame stands in for any other frame that does not fit, so it has to be settled
  // before the replay starts.
  if (!frameFits(current, W, H)) {
    clearOutput(ctx);
    be.sync();
    return;
  }

  const MeltGeometry g = meltGeometry(W, H, s, readInt(params, BlockSize), readBounded(params, SearchRange));
  // At least one step must run, because the loop is what sets `used`, which the hole mask reads
  // afterwards.
  const int M = std::max(1, readInt(params, Memory));

  std::shared_ptr<MeltCache> cache;
  if (!ctx.state) {
    cache = std::make_shared<MeltCache>();
  } else {
    // The slot is untyped and is cast back without a check, so nothing but a MeltCache may be
    // stored under this key. Without a state store the cache lives for this render only.
    std::shared_ptr<void>& slot = (*ctx.state)[kMeltStateKey];
    if (!slot) slot = std::make_shared<MeltCache>();
    cache = std::static_pointer_cast<MeltCache>(slot);
  }
  if (cache->signature != g.signature) {
    cache->lumaByTime.clear();
    cache->motionByTime.clear();
    cache->signature = g.signature;
  }
  // Keeps the replay window plus three frames on either side, so small moves in time find their
  // entries again. With t = 100 and M = 12, times from 85 to 103 stay.
  const auto evict = [&](std::map<long long, std::shared_ptr<DBuf>>& m) {
    for (auto it = m.begin(); it != m.end();) {
      const double at = static_cast<double>(it->first) / 1000.0;
      if (at > t + 3.0 || at < t - M - 3.0)
        it = m.erase(it);
      else
        ++it;
    }
  };
  evict(cache->lumaByTime);
  evict(cache->motionByTime);

  const size_t planeBytes = static_cast<size_t>(g.planeW) * static_cast<size_t>(g.planeH) * sizeof(float);
  const size_t fieldBytes = f4Bytes(g.blocksX, g.blocksY);
  Retired retired(be);

  // The plane of a time, from the cache or made from its frame and stored.
  const auto planeFor = [&](double at, const std::shared_ptr<DBuf>& frame) {
    const long long key = timeKey(at);
    auto it = cache->lumaByTime.find(key);
    if (it != cache->lumaByTime.end() && it->second) return it->second;
    std::shared_ptr<DBuf> plane = acquireBuffer(*ctx.pool, planeBytes);
    LumsBlock lb;
    std::memset(&lb, 0, sizeof(lb));
    lb.width = g.planeW;
    lb.height = g.planeH;
    lb.frame = static_cast<const uint32_t*>(frame->ptr);
    lb.frameW = W;
    lb.frameH = H;
    lb.step = g.ratio;
    lb.out = static_cast<float*>(plane->ptr);
    be.launch("k_lums", &lb, sizeof(lb), g.planeW, g.planeH);
    cache->lumaByTime[key] = plane;
    return plane;
  };

  // Declared outside the try so that they are still held when a failure syncs the backend.
  std::shared_ptr<DBuf> start, a, b, smooth, used, prevPlane, maskBuf;
  try {
    const double t0 = t - M;
    start = fetchFrame(ctx, t0);
    if (!frameFits(start, W, H)) start = current;
    a = acquireBuffer(*ctx.pool, f4Bytes(W, H));
    b = acquireBuffer(*ctx.pool, f4Bytes(W, H));
    MeltinitBlock ib;
    std::memset(&ib, 0, sizeof(ib));
    ib.width = W;
    ib.height = H;
    ib.src = static_cast<const uint32_t*>(start->ptr);
    ib.dst = static_cast<F4*>(a->ptr);
    be.launch("k_meltinit", &ib, sizeof(ib), W, H);
    // Seeds the chain of planes: step 1 matches the plane of t0 + 1 against this one.
    prevPlane = planeFor(t0, start);

    smooth = acquireBuffer(*ctx.pool, fieldBytes);
    const float coherence = readFloat(params, Coherence);
    const float sqrtK = std::sqrt(k);

    // Filled once with what all steps share; the buffers, frame index and time are set again in
    // every step.
    WarpBlock wb;
    std::memset(&wb, 0, sizeof(wb));
    wb.width = W;
    wb.height = H;
    wb.blocksX = g.blocksX;
    wb.blocksY = g.blocksY;
    wb.searchRange = g.range;
    wb.area = readChoice(params, Where);
    wb.areaInvert = readValue(params, ZoneInvert) > 0.5 ? 1 : 0;
    wb.blockPx = g.blockPx;
    wb.step = g.ratio;
    wb.push = readFloat(params, MotionStrength) * sqrtK;
    wb.blocky = readFloat(params, Blocky);
    wb.drift = readFloat(params, Drift) * k;
    wb.driftSize = std::max(8.0f, readFloat(params, DriftSize) * s);
    wb.driftLean = readFloat(params, DriftLean);
    wb.drip = readFloat(params, Drip) * k;
    wb.dripWidth = std::max(1.0f, readFloat(params, DripWidth) * s);
    wb.shards = readFloat(params, Shards) * k;
    wb.areaThreshold = readFloat(params, ZoneThreshold);
    wb.areaSoftness = std::max(0.005f, readFloat(params, ZoneSoftness));
    // Intensity works against recovery while it adds to the push. A "returns" of 0.2 becomes about
    // 0.16 at factor 1.6 and about 0.27 at 0.55.
    wb.recovery = std::clamp(readFloat(params, Returns) / sqrtK, 0.0f, 1.0f);
    wb.heal = readFloat(params, Heal);
    wb.chroma = readFloat(params, ColErrors) * k;
    wb.scale = s;
    const float faultStrength = readFloat(params, BitErrors) * k;

    for (int i = 1; i <= M; ++i) {
      const double ti = t0 + i;
      std::shared_ptr<DBuf> live = fetchFrame(ctx, ti);
      if (!frameFits(live, W, H)) live = current;
      std::shared_ptr<DBuf> plane = planeFor(ti, live);

      // One key is enough for a field between two frames, because the earlier frame is always
      // exactly one before `ti`.
      const long long key = timeKey(ti);
      std::shared_ptr<DBuf> raw;
      auto found = cache->motionByTime.find(key);
      if (found != cache->motionByTime.end() && found->second) {
        raw = found->second;
      } else {
        raw = acquireBuffer(*ctx.pool, fieldBytes);
        BmBlock bb;
        std::memset(&bb, 0, sizeof(bb));
        bb.width = g.blocksX;
        bb.height = g.blocksY;
        bb.prevLuma = static_cast<const float*>(prevPlane->ptr);
        bb.curLuma = static_cast<const float*>(plane->ptr);
        bb.lumaW = g.planeW;
        bb.lumaH = g.planeH;
        bb.blockSize = g.block;
        bb.searchRange = g.range;
        bb.motion = static_cast<F4*>(raw->ptr);
        be.launch("k_bm", &bb, sizeof(bb), g.blocksX, g.blocksY);
        cache->motionByTime[key] = raw;
      }

      // The cache keeps the unsmoothed field and smoothing writes to its own buffer, so a change
      // of coherence needs no new block search. `smooth` is reused by every step and ends up with
      // the last step's field.
      used = raw;
      if (coherence > 0.0f) {
        CohBlock cb;
        std::memset(&cb, 0, sizeof(cb));
        cb.width = g.blocksX;
        cb.height = g.blocksY;
        cb.src = static_cast<const F4*>(raw->ptr);
        cb.dst = static_cast<F4*>(smooth->ptr);
        cb.amount = coherence;
        be.launch("k_coh", &cb, sizeof(cb), g.blocksX, g.blocksY);
        used = smooth;
      }

      const int32_t frame = frameNumber(ti);
      wb.held = static_cast<const F4*>(a->ptr);
      wb.live = static_cast<const uint32_t*>(live->ptr);
      wb.motion = static_cast<const F4*>(used->ptr);
      wb.out = static_cast<F4*>(b->ptr);
      wb.frameIndex = frame;
      wb.time = static_cast<float>(ti);
      be.launch("k_warp", &wb, sizeof(wb), W, H);

      const MeltFaults faults = meltFaults(frame, faultStrength, W, H, s);
      // The warp has left its result in `b`. The fault kernel writes it back to `a` with the
      // faults applied; without faults a swap does the same at no cost. Either way the next step,
      // and the final pass, read `a`.
      if (faults.count > 0) {
        BitsBlock fb;
        std::memset(&fb, 0, sizeof(fb));
        fb.width = W;
        fb.height = H;
        fb.src = static_cast<const F4*>(b->ptr);
        fb.dst = static_cast<F4*>(a->ptr);
        fb.count = faults.count;
        // The sizes are those of the destination arrays, so the arrays in MeltFaults must be at
        // least as long.
        std::memcpy(fb.firstRow, faults.firstRow, sizeof(fb.firstRow));
        std::memcpy(fb.rowCount, faults.rowCount, sizeof(fb.rowCount));
        std::memcpy(fb.shift, faults.shift, sizeof(fb.shift));
        std::memcpy(fb.hue, faults.hue, sizeof(fb.hue));
        be.launch("k_bits", &fb, sizeof(fb), W, H);
      } else {
        std::swap(a, b);
      }

      // Frames between the start and the render time are read once; the render time's own
      // frame stays in the memo.
      if (key != timeKey(t)) ctx.frames.erase(key);
      // The erase above may have dropped the memo's reference, while the plane and warp kernels
      // that read this frame may still be queued.
      retired.add(std::move(live));
      prevPlane = std::move(plane);
    }

    // Clamped before the factor is applied, so the value can pass 1: full holes at factor 1.6 give
    // 1.6.
    const float holes = std::clamp(readFloat(params, Holes), 0.0f, 1.0f) * k;
    std::vector<float> mask(static_cast<size_t>(g.blocksX) * static_cast<size_t>(g.blocksY), 0.0f);
    if (holes > 0.0f) {
      std::vector<F4> field(mask.size());
      // The mask is computed on the host, so the last step's field has to be brought back; with no
      // holes this is skipped and the mask stays zero.
      be.download(field.data(), used->ptr, fieldBytes);
      const float grow = readFloat(params, HoleGrowth) * 3.0f;
      // Growth becomes a radius in whole blocks: 0.5 gives 1.5, which rounds to 2.
      mask = meltHoleMask(field, g.blocksX, g.blocksY, roundHeld(grow, 1 << 20));
    }
    maskBuf = acquireBuffer(*ctx.pool, std::max<size_t>(4, mask.size() * sizeof(float)));
    if (!mask.empty()) be.upload(maskBuf->ptr, mask.data(), mask.size() * sizeof(float));

    const float split = readFloat(params, ColourSplit) * s;
    const float angle = readFloat(params, SplitDir) * 3.1415927f / 180.0f;
    MeltfinalBlock fin;
    std::memset(&fin, 0, sizeof(fin));
    fin.width = W;
    fin.height = H;
    fin.held = static_cast<const F4*>(a->ptr);
    fin.live = static_cast<const uint32_t*>(current->ptr);
    fin.holeMask = static_cast<const float*>(maskBuf->ptr);
    fin.out = static_cast<F4*>(ctx.output->ptr);
    fin.blocksX = g.blocksX;
    fin.blocksY = g.blocksY;
    fin.holeFill = readChoice(params, HoleFill);
    fin.blend = readChoice(params, Blend);
    fin.mirror = readChoice(params, Mirror);
    fin.posterize = readChoice(params, Posterize);
    fin.blockPx = g.blockPx;
    fin.holes = holes;
    fin.splitX = split * cosF(angle);
    fin.splitY = split * sinF(angle);
    fin.split = split;
    be.launch("k_meltfinal", &fin, sizeof(fin), W, H);
    // Has to come before the return, which releases the local references to the held pictures, the
    // mask and the retired frames.
    be.sync();
  } catch (...) {
    // Queued kernels may still read the buffers taken so far.
    be.sync();
    throw;
  }
}

}  // namespace sfx
