/*
 * Renders one TIMESLIP frame by gathering earlier moments of the clip and handing them to a
 * kernel. renderChrono checks the output, settles time, scale, mode and reach, and puts them in a
 * Render that lives for that one call. The mode's method then picks frame times, fetches them
 * through frame(), fills a parameter block and launches its kernel into `out`; grade() afterwards
 * reworks `out` in place. The current frame has to be fetched before any mode method runs, because
 * frame() falls back on it. Fetched frames stay in `held` until the closing sync.
 */
#include "looks/timeslip/timeslip_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/ctx.h"
#include "engine/dmath.h"
#include "engine/kernels/io.h"
#include "engine/param_read.h"
#include "engine/pool.h"
#include "looks/timeslip/timeslip_kernels.h"
#include "looks/timeslip/timeslip_look.h"
#include "looks/timeslip/timeslip_tables.h"

namespace sfx {

namespace chrono {

// The whole part of six times the wrapped hue picks one of six sectors, and the fraction t blends
// towards the next. Hue -0.25 wraps to 0.75, gives h6 = 4.5, so sector 4 with t = 0.5. A
// non-finite hue becomes 0 first, since converting it to int would be undefined.
F4 hsvToRgb(float h, float s, float v) {
  if (!std::isfinite(h)) h = 0.0f;
  const float h6 = (h - std::floor(h)) * 6.0f;
  const int i = static_cast<int>(h6);
  const float t = h6 - static_cast<float>(i);
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - t * s);
  const float r = v * (1.0f - (1.0f - t) * s);
  switch (i) {
    case 0: return f4(v, r, p, 1.0f);
    case 1: return f4(q, v, p, 1.0f);
    case 2: return f4(p, v, r, 1.0f);
    case 3: return f4(p, q, v, 1.0f);
    case 4: return f4(r, p, v, 1.0f);
    default: return f4(v, p, q, 1.0f);
  }
}

}  // namespace chrono

namespace {

using namespace chrono;

// Parameter values as the render reads them: a missing or non-finite value is its default, and
// every value is held inside its declared range (integers and choices after rounding half away
// from zero), as a host holds them.
class Values {
 public:
  // The reader pairs the values with the look's description by position, so the Param enum and the
  // description must keep the same order.
  explicit Values(const Params& p) : reader_(chronoLook(), p) {}

  double number(Param i) const { return reader_.bounded(static_cast<int>(i)); }
  float f(Param i) const { return static_cast<float>(number(i)); }
  int integer(Param i) const { return static_cast<int>(std::llround(number(i))); }
  bool flag(Param i) const { return number(i) > 0.5; }

 private:
  ParamReader reader_;
};

// A larger buffer is accepted; only a missing or too small one is refused.
bool usableFrame(const std::shared_ptr<DBuf>& f, size_t bytes) { return f && f->ptr && f->bytes >= bytes; }

const uint32_t* words(const std::shared_ptr<DBuf>& f) { return f ? static_cast<const uint32_t*>(f->ptr) : nullptr; }

// Division rounding down, where C++ rounds towards zero. floorDiv(-1, 8) is -1, not 0, so frames
// before 0 fall into segments as long as the others and positions inside a segment stay
// non-negative. The divisor must not be 0; callers hold it to at least 1.
long long floorDiv(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// State shared by the mode methods during one render. It is filled by position in renderChrono, so
// reordering the fields means reordering that list too. It refers to the context and values
// without owning them.
struct Render {
  Ctx& ctx;
  const Values& v;
  int W, H;
  double T;
  float s;        // sizes given for 1080 lines are multiplied by it
  long long u;    // floor(T)
  float f;        // intensity factor
  int R;          // reach in frames
  int B;          // frame budget
  std::shared_ptr<DBuf> current;
  std::vector<std::shared_ptr<DBuf>> held;  // every frame a launched kernel reads, to the end
  F4* out;

  // The frame at `time`; a frame that cannot serve (missing or of the wrong size) is the current one.
  const uint32_t* frame(double time) {
    // The size test assumes four bytes per pixel. Because the fallback is `current`, renderChrono
    // must have proved that frame usable before any mode method calls this.
    std::shared_ptr<DBuf> fr = fetchFrame(ctx, time);
    if (!usableFrame(fr, static_cast<size_t>(W) * static_cast<size_t>(H) * 4u)) fr = current;
    held.push_back(fr);
    return words(fr);
  }

  template <class Block>
  void launch(const char* name, const Block& b) {
    // The block travels as raw bytes beside a kernel name, so the compiler cannot catch a name
    // paired with the wrong block type.
    ctx.backend->launch(name, &b, sizeof b, W, H);
  }

  void slit();
  void echo(bool trails);
  void split();
  void motion();
  void stutter();
  void blocks();
  void strip();
  void grid();
  void multiExposure();
  void grade();
};

// Spreads n frames evenly from now to R frames back, however small the budget. With R = 30 and B =
// 8, n is 8 and k = 3 lands 13 frames back (12.86 rounded), k = 7 exactly 30. Keeping n at 2 or
// more keeps the divisor n - 1 above zero.
void Render::slit() {
  const int n = std::max(2, std::min(B, R + 1));
  SlitBlock b{};
  b.width = W;
  b.height = H;
  for (int k = 0; k < n; ++k) {
    const long long offset = std::llround(static_cast<double>(k) * R / (n - 1));
    b.frames[k] = k == 0 ? words(current) : frame(T - static_cast<double>(offset));
  }
  b.count = n;
  b.shape = v.integer(Shape);
  b.reverse = v.flag(Reverse) ? 1 : 0;
  b.mirrors = std::max(1, v.integer(Repeats));
  b.smoothOn = v.f(Smooth) > 0.0f ? 1 : 0;
  b.centreX = v.f(CenterX) * static_cast<float>(W);
  b.centreY = v.f(CenterY) * static_cast<float>(H);
  const float fw = static_cast<float>(W), fh = static_cast<float>(H);
  auto hyp = [](float a, float c) { return static_cast<float>(hypotD(a, c)); };
  // Distance from the centre to the farthest corner, so no point of the frame lies further out,
  // even with the centre off the middle.
  b.maxRadius = std::max({hyp(b.centreX, b.centreY), hyp(b.centreX, fh - b.centreY), hyp(fw - b.centreX, b.centreY),
                          hyp(fw - b.centreX, fh - b.centreY)});
  b.wobble = v.f(Wobble) * f;
  b.wobbleFreq = v.f(WobbleFreq);
  b.wobbleSpeed = v.f(WobbleSpeed);
  b.time = static_cast<float>(T);
  b.ceiling = std::max(0.05f, v.f(MapWhite));
  b.smooth = v.f(Smooth);
  b.current = words(current);
  b.out = out;
  b.angle = v.f(ScanAngle) * 3.1415927f / 180.0f;
  b.drift = v.f(ScanDrift);
  launch("k_slit", b);
}

// Serves two modes. With `trails` the frames sit a fixed gap apart and fade with age; without it
// they are spread evenly over the reach R at equal weight. For R = 60 and 16 frames, the second
// form steps 4 frames at a time. If count were 1 the fetch loop would not run, so count - 1 is not
// a zero divisor.
void Render::echo(bool trails) {
  int count;
  if (trails) count = std::min({chronoEchoFrames(v.integer(Echoes)), B, static_cast<int>(kEchoFrames)});
  else count = std::min({B, R + 1, static_cast<int>(kEchoFrames)});
  count = std::max(count, 1);
  const int gap = chronoEchoGapFrames(v.integer(EchoGap));
  EchoBlock b{};
  b.width = W;
  b.height = H;
  b.frames[0] = words(current);
  for (int k = 1; k < count; ++k) {
    const double back = trails ? static_cast<double>(k) * gap
                               : static_cast<double>(std::llround(static_cast<double>(k) * R / (count - 1)));
    b.frames[k] = frame(T - back);
  }
  const int blend = v.integer(Blend);
  // Only the light intensity shortens the trail: 0.55 gives a factor of 0.8875, while 1 and 1.6
  // both end at 1.
  const float base = std::clamp(v.f(Decay) * std::min(0.25f * f + 0.75f, 1.0f), 0.0f, 1.0f);
  for (int k = 0; k < count; ++k) {
    float w = trails ? (k == 0 ? 1.0f : powF(base, static_cast<float>(k))) : 1.0f;
    // Blends 2 and 4 (Screen and Add) build up brightness, so the older frames are scaled down as
    // their number grows: 8 frames give 2.5 / 9.5, about 0.26. The current frame keeps full
    // weight.
    if (k >= 1 && (blend == 2 || blend == 4)) w *= 2.5f / (static_cast<float>(count) + 1.5f);
    b.weights[k] = w;
  }
  b.colourMode = trails ? v.integer(EchoColor) : 0;
  b.keepStill = v.flag(KeepStill) ? 1 : 0;
  b.blend = blend;
  const float spread = v.f(RainSpread), offset = v.f(RainOffset);
  for (int k = 0; k < count; ++k) {
    F4 c;
    // Mode 1 steps the hue per frame, mode 3 alternates between two hues half a turn apart, and
    // the rest share one hue.
    if (b.colourMode == 1) c = hsvToRgb(static_cast<float>(k) * spread + offset, 0.85f, 1.0f);
    else if (b.colourMode == 3) c = hsvToRgb(static_cast<float>(k % 2) * 0.5f + offset, 0.8f, 1.0f);
    else c = hsvToRgb(offset, 0.7f, 1.0f);
    // Tints are packed three floats to a frame, without alpha.
    b.tints[3 * k] = c.x;
    b.tints[3 * k + 1] = c.y;
    b.tints[3 * k + 2] = c.z;
  }
  b.count = count;
  b.out = out;
  launch("k_echo", b);
}

// Uses three moments: now, one gap back and two gaps back. Only the heavy factor (1.6) passes the
// 1.2 test, so a gap of 4 then reads 8 and 16 frames back. Depth and the frame budget play no part
// here.
void Render::split() {
  int g = chronoEchoGapFrames(v.integer(EchoGap));
  if (f > 1.2f) g *= 2;
  SplitBlock b{};
  b.width = W;
  b.height = H;
  b.current = words(current);
  b.mid = frame(T - g);
  b.old = frame(T - 2.0 * g);
  b.out = out;
  launch("k_split", b);
}

void Render::motion() {
  // At least one frame back, so that the kernel has an earlier moment to compare with.
  const int delay = std::max(1, v.integer(MotionDelay));
  MotionBlock b{};
  b.width = W;
  b.height = H;
  b.current = words(current);
  b.old = frame(T - delay);
  b.style = v.integer(MotionStyle);
  b.gain = v.f(MotionGain) * f;
  b.dark = v.f(MotionDark);
  b.out = out;
  b.colourMode = v.integer(MotionColor);
  const F4 c = hsvToRgb(v.f(MotionHue), 0.85f, 1.0f);
  b.colourR = c.x;
  b.colourG = c.y;
  b.colourB = c.z;
  launch("k_motion", b);
}

// Cuts the clip into segments of `seg` frames and picks one behaviour for each. With hold 2, seg
// 12, beat 3 and u = 33, the held frame is 32, the segment starts at 24 and pos is 8. Freezing
// shows 24, repeating shows 24 + 8 % 3 = 26, and reversing shows 24 - 1 - 8 = 15, running
// backwards from just before the segment.
void Render::stutter() {
  const long long hold = std::max(1, v.integer(HoldEvery));
  const long long seg = std::max(1, v.integer(SegLen));
  const long long beat = std::max(1LL, std::min(static_cast<long long>(v.integer(RepeatLen)), seg));
  const long long heldFrame = floorDiv(u, hold) * hold;
  const long long S = floorDiv(heldFrame, seg);
  const long long start = S * seg;
  const long long pos = heldFrame - start;
  // The draw depends on the segment number alone, so all frames of a segment agree on the
  // behaviour without stored state.
  const float r = hash2(static_cast<uint32_t>(S), 1771u);
  const float pF = std::clamp(v.f(FreezeChance) * f, 0.0f, 1.0f);
  const float pR = std::clamp(v.f(RepeatChance) * f, 0.0f, 1.0f);
  const float pV = std::clamp(v.f(ReverseChance) * f, 0.0f, 1.0f);
  long long time;
  bool jump = true;
  // The chances are stacked in this order, so when they add up to more than 1 the later ones lose:
  // 0.5, 0.4 and 0.3 leave reversing only 0.1 and normal play nothing.
  if (r < pF) time = start;
  else if (r < pF + pR) time = start + pos % beat;
  else if (r < pF + pR + pV) time = start - 1 - pos;
  else {
    time = heldFrame;
    jump = false;
  }
  const uint32_t* chosen = frame(static_cast<double>(time));
  const float flashAmount = v.f(Flash);
  float flash = 0.0f;
  // The flash starts at full strength on the segment's first frame, is half on the next and gone
  // by the third. It counts real frames (u), not held ones, and normal play has none.
  if (jump && flashAmount > 0.0f)
    flash = flashAmount * std::max(0.0f, 1.0f - 0.5f * static_cast<float>(u - start));
  const float ghost = v.f(Ghost);
  if (ghost > 0.0f || flash > 0.0f) {
    StutBlock b{};
    b.width = W;
    b.height = H;
    b.chosen = chosen;
    b.live = words(current);
    b.out = out;
    b.ghost = ghost;
    b.flash = flash;
    launch("k_stut", b);
  } else {
    H2fBlock b{};
    b.width = W;
    b.height = H;
    b.src = chosen;
    b.dst = out;
    launch("k_h2f", b);
  }
}

void Render::blocks() {
  const long long e = std::max(1, v.integer(Reroll));
  const int layout = v.integer(BlockLayout);
  const float size = std::max(2.0f, v.f(BlockSize) * s);
  const float aspect = v.f(BlockAspect);
  const float fw = static_cast<float>(W), fh = static_cast<float>(H);
  float tileW, tileH;
  if (layout == 1) {
    tileW = fw;
    tileH = std::max(1.0f, aspect * size * 0.35f);
  } else if (layout == 2) {
    tileW = std::max(1.0f, size * 0.35f);
    tileH = fh;
  } else {
    tileW = size;
    tileH = aspect * size;
  }
  // Rounded up so that a partly visible last tile still gets an entry: 1920 pixels at 250 per tile
  // make 8 columns.
  const int cols = std::max(1, static_cast<int>(std::ceil(fw / tileW)));
  const int rows = std::max(1, static_cast<int>(std::ceil(fh / tileH)));
  const float pR = std::clamp(v.f(RepeatChance) * f, 0.0f, 1.0f);
  const float pF = std::clamp(v.f(FreezeChance) * f, 0.0f, 1.0f);
  const float pV = std::clamp(v.f(ReverseChance) * f, 0.0f, 1.0f);
  const int N = std::max(2, std::min(B, R + 1));
  const bool staggered = v.flag(Stagger);

  BlocksBlock b{};
  b.width = W;
  b.height = H;
  std::vector<const uint32_t*> slots{words(current)};
  // Maps a frame time to its slot, so tiles showing the same moment share one fetch. Slot 0 is the
  // current frame.
  std::map<double, int32_t> slotOf{{T, 0}};
  std::vector<int32_t> tileMap(static_cast<size_t>(cols) * static_cast<size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col) {
      const uint32_t cu = static_cast<uint32_t>(col), ru = static_cast<uint32_t>(row);
      // A fixed delay per tile, so that tiles do not all change together. With e = 10, stagger 4
      // and u = 27, d is 31, epoch 3 and pos 1: the tile's epoch began at frame 26, which freezing
      // shows, and reversing shows 24.
      const long long stagger =
          staggered ? static_cast<long long>(hash2(31u * cu + 7u, 17u * ru + 3u) * static_cast<float>(e)) : 0;
      const long long d = u + stagger;
      const long long epoch = floorDiv(d, e);
      const long long pos = d - epoch * e;
      const uint32_t ep = static_cast<uint32_t>(epoch);
      const float x = hash3(cu, ru, ep);
      double time = T;
      if (x < pR) {
        // k starts at 1, so a repeating tile does not pick the current frame. With N = 9 and R =
        // 32, k = 3 goes 12 frames back.
        const int k = std::clamp(static_cast<int>(static_cast<float>(N - 1) * hash3(cu, ru, ep + 991u)) + 1, 1, N - 1);
        time = T - static_cast<double>(std::llround(static_cast<double>(k) * R / (N - 1)));
      } else if (x < pR + pF) {
        time = static_cast<double>(epoch * e - stagger);
      } else if (x < pR + pF + pV) {
        time = static_cast<double>(epoch * e - 1 - pos - stagger);
      }
      // Once B slots are taken, a tile wanting a new moment stays on slot 0 and shows the current
      // frame.
      int32_t slot = 0;
      auto it = slotOf.find(time);
      if (it != slotOf.end()) {
        slot = it->second;
      } else if (static_cast<int>(slots.size()) < B) {
        slot = static_cast<int32_t>(slots.size());
        slots.push_back(frame(time));
        slotOf.emplace(time, slot);
      }
      tileMap[static_cast<size_t>(row) * static_cast<size_t>(cols) + static_cast<size_t>(col)] = slot;
    }
  }
  for (size_t i = 0; i < slots.size() && i < kBlockFrames; ++i) b.frames[i] = slots[i];
  std::shared_ptr<DBuf> map = uploadVector(ctx, tileMap);
  b.tileMap = static_cast<const int32_t*>(map->ptr);
  b.cols = cols;
  b.rows = rows;
  b.tileW = tileW;
  b.tileH = tileH;
  b.out = out;
  b.border = v.f(BlockGap) * s;
  launch("k_blocks", b);
  ctx.backend->sync();  // the tile map is dropped next
}

void Render::strip() {
  const int dir = v.integer(StripDir);
  const float speed = std::max(0.25f, v.f(ScanSpeed) * s);
  const bool horizontal = dir <= 1;
  const float span = horizontal ? static_cast<float>(W) : static_cast<float>(H);
  // Counts the bands of `speed` pixels that fit across the frame, which caps the reach: 1920
  // pixels at speed 8 are 240 bands. The frames are consecutive, and this mode may use three times
  // the budget, up to 64.
  const double bands = std::ceil(static_cast<double>(span / speed));
  const int reach = static_cast<int>(std::min(static_cast<double>(R), bands));
  const int n = std::min(std::min(3 * B, 64), reach + 1);
  StripBlock b{};
  b.width = W;
  b.height = H;
  for (int k = 0; k < n; ++k) b.frames[k] = k == 0 ? words(current) : frame(T - k);
  b.count = n;
  b.dir = dir;
  b.speed = speed;
  b.slitPos = (horizontal ? static_cast<float>(W - 1) : static_cast<float>(H - 1)) * v.f(SlitPos);
  // At least one pixel wide but no wider than a band; the band limit wins when speed is below 1.
  b.slitWidth = std::min(speed, std::max(1.0f, v.f(SlitWidth) * s));
  b.out = out;
  launch("k_strip", b);
  ctx.backend->sync();
}

void Render::grid() {
  const int c = std::clamp(v.integer(Cols), 1, 8);
  const int step = std::max(1, v.integer(CellStep));
  ContactBlock b{};
  b.width = W;
  b.height = H;
  for (int i = 0; i < c * c; ++i) {
    // Oldest cell first, current frame last. With 3 columns and step 2, cell 0 is 16 frames back
    // and cell 8 is 0.
    const int back = (c * c - 1 - i) * step;
    b.frames[i] = back == 0 ? words(current) : frame(T - back);
  }
  const float gap = v.f(CellGap) * s;
  b.cols = c;
  b.rows = c;
  b.gap = gap;
  // A row of c cells has c + 1 gaps, counting both outer edges: 1920 pixels, 4 columns and a gap
  // of 10 give cells 467.5 wide.
  b.cellW = (static_cast<float>(W) - static_cast<float>(c + 1) * gap) / static_cast<float>(c);
  b.cellH = (static_cast<float>(H) - static_cast<float>(c + 1) * gap) / static_cast<float>(c);
  b.out = out;
  launch("k_contact", b);
  ctx.backend->sync();
}

void Render::multiExposure() {
  const int n = std::clamp(v.integer(Exposures), 2, 32);
  const int gap = std::max(1, v.integer(ExposureGap));
  // Strobe holds the base time on multiples of the gap: T = 17 with gap 5 stays at 15 until frame
  // 20.
  const double T9 = v.flag(Strobe) ? gap * std::floor(T / gap) : T;
  if (v.integer(ChronoLayout) != 0) {
    EchoBlock b{};
    b.width = W;
    b.height = H;
    b.count = n;
    // The newest layer is the frame at T even with Strobe on, so it keeps moving while the older
    // layers hold.
    b.frames[0] = words(current);
    for (int k = 1; k < n; ++k) b.frames[k] = frame(T9 - static_cast<double>(k) * gap);
    for (int k = 0; k < n; ++k) b.weights[k] = 1.0f;
    b.colourMode = 0;
    b.keepStill = 0;
    b.blend = v.integer(Blend);
    b.out = out;
    launch("k_echo", b);
    ctx.backend->sync();
    return;
  }
  // Chooses columns so that cells come out near 16:9. Twelve exposures give 4 columns by 3 rows at
  // 1920x1080, but 2 by 6 at 1080x1920.
  const double want = std::ceil(std::sqrt(static_cast<double>(n) * W / H * 9.0 / 16.0));
  const int cols = static_cast<int>(std::clamp(want, 1.0, 8.0));
  const int rows = std::min(8, (n + cols - 1) / cols);
  const int cells = cols * rows;
  const int last = std::min(n, cells) - 1;
  ContactBlock b{};
  b.width = W;
  b.height = H;
  // Oldest first; cells beyond the last exposure repeat the newest. Ten exposures in 4 by 3 cells
  // leave cells 10 and 11 showing the same frame as cell 9.
  for (int j = 0; j < cells; ++j) b.frames[j] = frame(T9 - static_cast<double>(last - std::min(j, last)) * gap);
  const float gapPx = v.f(CellGap) * s;
  b.cols = cols;
  b.rows = rows;
  b.gap = gapPx;
  b.cellW = (static_cast<float>(W) - static_cast<float>(cols + 1) * gapPx) / static_cast<float>(cols);
  b.cellH = (static_cast<float>(H) - static_cast<float>(rows + 1) * gapPx) / static_cast<float>(rows);
  b.out = out;
  launch("k_contact", b);
  ctx.backend->sync();
}

// Reads and writes `out`, so it must follow the mode's kernel. Neutral settings skip the launch
// altogether.
void Render::grade() {
  const float exposure = v.f(FExposure), contrast = v.f(FContrast), saturation = v.f(FSaturation);
  const float tint = v.f(TintAmount), vignette = v.f(FVignette), grain = v.f(FGrain);
  if (exposure == 0.0f && contrast == 1.0f && saturation == 1.0f && !(tint > 0.0f) && !(vignette > 0.0f) &&
      !(grain > 0.0f))
    return;
  FinishBlock b{};
  b.width = W;
  b.height = H;
  b.image = out;
  // Exposure counts in stops: 1 doubles the picture, -1 halves it.
  b.gain = powF(2.0f, exposure);
  b.contrast = contrast;
  b.saturation = saturation;
  b.tint = tint;
  const F4 c = hsvToRgb(v.f(TintHue), 0.6f, 1.0f);
  b.tintR = c.x;
  b.tintG = c.y;
  b.tintB = c.z;
  b.vignette = vignette;
  b.grain = grain;
  b.frame = static_cast<int32_t>(u);
  launch("k_finish", b);
}

}  // namespace

// Without a backend, or with an output too small for width x height F4 pixels, it returns with the
// output untouched.
void renderChrono(Ctx& ctx, const Params& params) {
  if (!ctx.backend) return;
  const int W = ctx.width, H = ctx.height;
  const size_t pixels = W > 0 && H > 0 ? static_cast<size_t>(W) * static_cast<size_t>(H) : 0;
  if (pixels == 0 || !ctx.output || !ctx.output->ptr || ctx.output->bytes < pixels * sizeof(F4)) {
    ctx.backend->sync();
    return;
  }
  if (!ctx.pool) ctx.pool = &poolFor(*ctx.backend);
  const Values v(params);
  F4* out = static_cast<F4*>(ctx.output->ptr);
  // A render time that is not a number stands for frame 0; the whole-frame count stays far
  // inside the 64-bit range.
  const double T = std::isfinite(ctx.time) ? ctx.time : 0.0;
  // Clamped before the cast, because converting a double outside the integer's range is undefined.
  const long long u = static_cast<long long>(std::clamp(std::floor(T), -1e15, 1e15));
  float s = ctx.scale;
  if (!(s > 0.0f) || !std::isfinite(s)) s = static_cast<float>(H) / 1080.0f;

  const int mode = std::clamp(v.integer(Mode), 0, kChronoModeCount - 1);
  const float f = chronoIntensityFactor(v.integer(Intensity));
  const double depth = v.number(Depth);
  // Only mode 0 scales its depth by intensity: 40 becomes 64 at heavy and 22 at light. The reach
  // is then held to 1..220.
  const long long reach = std::llround(mode == 0 ? depth * static_cast<double>(f) : depth);
  Render r{ctx, v, W, H, T, s, u, f, static_cast<int>(std::clamp(reach, 1LL, 220LL)),
           std::clamp(v.integer(MaxFrames), 2, 64), nullptr, {}, out};

  r.current = fetchFrame(ctx, T);
  if (!usableFrame(r.current, pixels * 4u)) {
    // No picture at the render time: the output is transparent black, never left as it came.
    r.current = nullptr;
    // The block is zeroed and its two picture pointers stay null; the grade is skipped on this
    // path.
    StutBlock b{};
    b.width = W;
    b.height = H;
    b.out = out;
    r.launch("k_stut", b);
    ctx.backend->sync();
    return;
  }

  // The case numbers follow the order of kChronoModeNames, so a new mode has to be added in both
  // places.
  switch (mode) {
    case 0: r.slit(); break;
    case 1: r.echo(true); break;
    case 2: r.split(); break;
    case 3: r.echo(false); break;
    case 4: r.motion(); break;
    case 5: r.stutter(); break;
    case 6: r.blocks(); break;
    case 7: r.strip(); break;
    case 8: r.grid(); break;
    default: r.multiExposure(); break;
  }
  r.grade();
  // Must come before `r` goes out of scope, since that releases the frames the launched kernels
  // read.
  ctx.backend->sync();
}

}  // namespace sfx
