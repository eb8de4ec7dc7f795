// MOSH renders through the engine on the CPU: block matching, the melt following the clip's
// motion, the melt cache in the state store, fallbacks, tiny sizes and every preset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/kernel_entry.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/mosh/mosh_kernels.h"
#include "looks/mosh/mosh_look.h"
#include "looks/mosh/mosh_render.h"

namespace {

using sfx::F4;
using sfx::f4;
using namespace sfx::melt;

// Forwards to the CPU backend and counts launches by kernel name. One instance for the process:
// its pool lives as long as it does.
class CountingBackend final : public sfx::Backend {
 public:
  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override { return cpu()->alloc(bytes); }
  void release(void* p, size_t bytes) override { cpu()->release(p, bytes); }
  void upload(void* dst, const void* src, size_t bytes) override { cpu()->upload(dst, src, bytes); }
  void download(void* dst, const void* src, size_t bytes) override { cpu()->download(dst, src, bytes); }
  void launch(const char* kernel, const void* params, size_t paramBytes, int width, int height) override {
    ++launches[kernel];
    cpu()->launch(kernel, params, paramBytes, width, height);
  }
  void sync() override {}
  std::string lastError() const override { return {}; }

  std::map<std::string, int> launches;

 private:
  static sfx::Backend* cpu() { return sfx::cpuBackend(); }
};

CountingBackend& counting() {
  static CountingBackend* b = new CountingBackend();
  return *b;
}

sfx::Params defaults() {
  sfx::Params p;
  for (const sfx::ParamDef& d : sfx::meltLook().params) p.values.push_back(d.defaultValue);
  return p;
}

sfx::Params presetParams(size_t index) {
  sfx::Params p = defaults();
  for (const sfx::PresetValue& v : sfx::meltLook().presets.at(index).values)
    p.values[static_cast<size_t>(v.index)] = v.value;
  return p;
}

// Every effect of the look switched on at once.
sfx::Params everything() {
  sfx::Params p = defaults();
  p.values[Intensity] = 2;
  p.values[Memory] = 5;
  p.values[Drift] = 1;
  p.values[DriftLean] = 0.5;
  p.values[Shards] = 0.9;
  p.values[Drip] = 0.6;
  p.values[Heal] = 0.3;
  p.values[Holes] = 0.8;
  p.values[HoleGrowth] = 0.6;
  p.values[HoleFill] = 2;
  p.values[BitErrors] = 0.9;
  p.values[ColErrors] = 0.9;
  p.values[Where] = 3;
  p.values[Blend] = 3;
  p.values[Mirror] = 3;
  p.values[ColourSplit] = 12;
  p.values[SplitDir] = 30;
  p.values[Posterize] = 6;
  return p;
}

// A smooth random texture; frames of the clip show it shifted by (vx, vy) pixels per frame.
F4 texture(float u, float v) {
  return f4(sfx::valueNoise2D(u / 5.0f, v / 5.0f, 3u), sfx::valueNoise2D(u / 4.0f, v / 6.0f, 4u),
            sfx::valueNoise2D(u / 7.0f, v / 3.0f, 5u), 1.0f);
}

// A CPU context whose clip holds whole frames first..last; other times have no frame.
struct Rig {
  sfx::Ctx ctx;
  sfx::StateMap state;
  int first = 0, last = 100;
  int vx = 2, vy = 0;
  int stillColumns = 0;  // columns left of this do not move
  bool noFrames = false;
  std::map<int, std::shared_ptr<sfx::DBuf>> clip;

  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  explicit Rig(int w, int h, sfx::Backend* backend = sfx::cpuBackend()) {
    ctx.backend = backend;
    ctx.pool = &sfx::poolFor(*backend);
    ctx.width = w;
    ctx.height = h;
    ctx.time = 12.0;
    ctx.scale = 1.0f;
    ctx.state = &state;
    ctx.fetch = [this](double t) { return frameAt(t); };
    ctx.output = sfx::acquireBuffer(*ctx.pool, pixels() * sizeof(F4));
  }

  size_t pixels() const { return static_cast<size_t>(ctx.width) * static_cast<size_t>(ctx.height); }

  F4 pixel(int x, int y, int frame) const {
    if (x < stillColumns) return texture(static_cast<float>(x), static_cast<float>(y));
    return texture(static_cast<float>(x - vx * frame), static_cast<float>(y - vy * frame));
  }

  std::vector<uint32_t> packed(int frame) const {
    std::vector<uint32_t> words(pixels());
    for (int y = 0; y < ctx.height; ++y)
      for (int x = 0; x < ctx.width; ++x)
        words[static_cast<size_t>(y) * ctx.width + x] = sfx::packPixel(pixel(x, y, frame));
    return words;
  }

  // The frame as the render sees it: packed and unpacked again.
  std::vector<F4> unpacked(int frame) const {
    std::vector<F4> out;
    for (uint32_t w : packed(frame)) out.push_back(sfx::unpackPixel(w));
    return out;
  }

  std::shared_ptr<sfx::DBuf> frameAt(double t) {
    if (noFrames) return nullptr;
    const double r = std::round(t);
    if (r != t || r < first || r > last) return nullptr;
    const int f = static_cast<int>(r);
    auto it = clip.find(f);
    if (it != clip.end()) return it->second;
    const std::vector<uint32_t> words = packed(f);
    std::shared_ptr<sfx::DBuf> b = sfx::acquireBuffer(*ctx.pool, words.size() * sizeof(uint32_t));
    ctx.backend->upload(b->ptr, words.data(), words.size() * sizeof(uint32_t));
    clip[f] = b;
    return b;
  }

  std::vector<F4> render(const sfx::Params& p, double t = 12.0) {
    ctx.time = t;
    ctx.frames.clear();
    sfx::renderMelt(ctx, p);
    std::vector<F4> out(pixels());
    ctx.backend->download(out.data(), ctx.output->ptr, out.size() * sizeof(F4));
    return out;
  }

  std::shared_ptr<sfx::MeltCache> cache() {
    auto it = state.find(sfx::kMeltStateKey);
    return it == state.end() ? nullptr : std::static_pointer_cast<sfx::MeltCache>(it->second);
  }
};

bool same(const std::vector<F4>& a, const std::vector<F4>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(F4)) == 0;
}

// Mean absolute colour difference over the rectangle [x0, x1) x [y0, y1).
float meanDiff(const std::vector<F4>& a, const std::vector<F4>& b, int w, int x0, int y0, int x1, int y1) {
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const F4 p = a[static_cast<size_t>(y) * w + x], q = b[static_cast<size_t>(y) * w + x];
      sum += std::fabs(p.x - q.x) + std::fabs(p.y - q.y) + std::fabs(p.z - q.z);
      ++n;
    }
  return static_cast<float>(sum / (3.0 * n));
}

void expectSane(const std::vector<F4>& out) {
  for (const F4& c : out) {
    ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z) && std::isfinite(c.w));
    ASSERT_GE(c.w, 0.0f);
    ASSERT_LE(c.w, 1.0f);
  }
}

template <class T>
std::shared_ptr<sfx::DBuf> uploadVec(const std::vector<T>& v) {
  std::shared_ptr<sfx::DBuf> b = sfx::acquireBuffer(sfx::poolFor(*sfx::cpuBackend()), v.size() * sizeof(T));
  sfx::cpuBackend()->upload(b->ptr, v.data(), v.size() * sizeof(T));
  return b;
}

template <class T>
std::vector<T> downloadVec(const std::shared_ptr<sfx::DBuf>& b, size_t n) {
  std::vector<T> v(n);
  sfx::cpuBackend()->download(v.data(), b->ptr, n * sizeof(T));
  return v;
}

// ---------------------------------------------------------------------------------------------
// Analysis geometry and kernels

TEST(MoshRender, AnalysisGeometry) {
  struct Case {
    int w, h;
    float scale;
    int blockSize;
    double range;
    int planeW, planeH, block, searchRange, blocksX, blocksY;
    const char* signature;
  };
  const Case cases[] = {
      {1920, 1080, 1.0f, 2, 24, 480, 270, 4, 6, 120, 68, "1920x1080:4:6:480"},
      {1280, 720, 720.0f / 1080.0f, 0, 24, 426, 240, 2, 5, 213, 120, "1280x720:2:5:426"},
      // An odd plane height: the last block row is a part row.
      {960, 542, 542.0f / 1080.0f, 0, 24, 480, 271, 2, 6, 240, 136, "960x542:2:6:480"},
      {3840, 2160, 2.0f, 4, 96, 480, 270, 16, 24, 30, 17, "3840x2160:16:24:480"},
      // Narrower than 8: the plane is still 8 wide, finer than the frame.
      {4, 3, 3.0f / 1080.0f, 2, 24, 8, 8, 8, 1, 1, 1, "4x3:8:1:8"},
      // A frame far smaller than its scale searches no further than its plane.
      {1, 1, 1.0f, 2, 24, 8, 8, 128, 8, 1, 1, "1x1:128:8:8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    const sfx::MeltGeometry g = sfx::meltGeometry(c.w, c.h, c.scale, c.blockSize, c.range);
    EXPECT_EQ(g.planeW, c.planeW);
    EXPECT_EQ(g.planeH, c.planeH);
    EXPECT_EQ(g.block, c.block);
    EXPECT_EQ(g.range, c.searchRange);
    EXPECT_EQ(g.blocksX, c.blocksX);
    EXPECT_EQ(g.blocksY, c.blocksY);
    EXPECT_EQ(g.signature, c.signature);
    EXPECT_FLOAT_EQ(g.blockPx, static_cast<float>(g.block) * static_cast<float>(c.w) / static_cast<float>(g.planeW));
  }
}

// Six waves in directions 30 degrees apart: detail in every direction inside a block, and a cost
// that falls steadily towards the true vector.
float broad(int x, int y) {
  double sum = 0;
  for (int k = 0; k < 6; ++k) {
    const double a = 0.5236 * k + 0.2, f = 0.3 * (1.0 + 0.07 * k);
    sum += std::sin(f * (std::cos(a) * x + std::sin(a) * y) + 1.3 * k);
  }
  return static_cast<float>(sum);
}

// Block matching of a plane against itself shifted by (sx, sy): interior blocks find the vector
// back to where their content was, (-sx, -sy).
TEST(MoshRender, BlockMatchingFindsAKnownShift) {
  struct Case {
    int range, sx, sy;
  };
  // Range 6 searches every vector; range 7 steps by two and finds even components only by the
  // refinement around a neighbouring odd vector.
  const Case cases[] = {{6, 2, 0}, {6, -3, 5}, {7, 2, 0}, {7, 3, -1}, {7, -4, 6}, {7, -2, -2}, {7, 6, 4}, {7, 0, 0}, {3, 1, 1}};
  const int pw = 48, ph = 40, block = 8;
  const int bw = pw / block, bh = ph / block;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "range " << c.range << " shift " << c.sx << "," << c.sy);
    std::vector<float> prev(static_cast<size_t>(pw) * ph), cur(prev.size());
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        prev[static_cast<size_t>(y) * pw + x] = broad(x, y);
        cur[static_cast<size_t>(y) * pw + x] = broad(x - c.sx, y - c.sy);
      }
    auto prevBuf = uploadVec(prev), curBuf = uploadVec(cur);
    auto motion = sfx::acquireBuffer(sfx::poolFor(*sfx::cpuBackend()), static_cast<size_t>(bw) * bh * sizeof(F4));
    sfx::BmBlock b;
    std::memset(&b, 0, sizeof(b));
    b.width = bw;
    b.height = bh;
    b.prevLuma = static_cast<const float*>(prevBuf->ptr);
    b.curLuma = static_cast<const float*>(curBuf->ptr);
    b.lumaW = pw;
    b.lumaH = ph;
    b.blockSize = block;
    b.searchRange = c.range;
    b.motion = static_cast<F4*>(motion->ptr);
    sfx::cpuBackend()->launch("k_bm", &b, sizeof(b), bw, bh);
    const std::vector<F4> field = downloadVec<F4>(motion, static_cast<size_t>(bw) * bh);
    for (int by = 1; by < bh - 1; ++by)
      for (int bx = 1; bx < bw - 1; ++bx) {
        const F4 v = field[static_cast<size_t>(by) * bw + bx];
        EXPECT_EQ(v.x, static_cast<float>(-c.sx)) << "block " << bx << "," << by;
        EXPECT_EQ(v.y, static_cast<float>(-c.sy)) << "block " << bx << "," << by;
        EXPECT_FLOAT_EQ(v.z, std::sqrt(static_cast<float>(c.sx * c.sx + c.sy * c.sy)) / c.range);
        EXPECT_EQ(v.w, 0.0f);
      }
  }
}

// Stripes along x, the current plane a little brighter: every vertical move and every whole
// period sideways costs exactly as much as no move, and the weighted zero vector wins.
TEST(MoshRender, BlockMatchingPrefersTheZeroVectorOnTies) {
  const int pw = 32, ph = 32;
  std::vector<float> prev(static_cast<size_t>(pw) * ph), cur(prev.size());
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      prev[static_cast<size_t>(y) * pw + x] = (x % 4) * 0.2f;
      cur[static_cast<size_t>(y) * pw + x] = (x % 4) * 0.2f + 0.05f;
    }
  auto prevBuf = uploadVec(prev), curBuf = uploadVec(cur);
  auto motion = sfx::acquireBuffer(sfx::poolFor(*sfx::cpuBackend()), 16 * sizeof(F4));
  for (int range : {4, 8}) {
    sfx::BmBlock b;
    std::memset(&b, 0, sizeof(b));
    b.width = 4;
    b.height = 4;
    b.prevLuma = static_cast<const float*>(prevBuf->ptr);
    b.curLuma = static_cast<const float*>(curBuf->ptr);
    b.lumaW = pw;
    b.lumaH = ph;
    b.blockSize = 8;
    b.searchRange = range;
    b.motion = static_cast<F4*>(motion->ptr);
    sfx::cpuBackend()->launch("k_bm", &b, sizeof(b), 4, 4);
    for (const F4& v : downloadVec<F4>(motion, 16)) {
      EXPECT_EQ(v.x, 0.0f) << "range " << range;
      EXPECT_EQ(v.y, 0.0f) << "range " << range;
    }
  }
}

TEST(MoshRender, FlowUnityAveragesTheBlocksInsideTheGrid) {
  // One moving block in the corner of a 3 by 3 grid.
  std::vector<F4> field(9, f4(0, 0, 0.25f, 0));
  field[0] = f4(9, -18, 0.5f, 0);
  auto src = uploadVec(field);
  auto dst = sfx::acquireBuffer(sfx::poolFor(*sfx::cpuBackend()), 9 * sizeof(F4));
  sfx::CohBlock b;
  std::memset(&b, 0, sizeof(b));
  b.width = 3;
  b.height = 3;
  b.src = static_cast<const F4*>(src->ptr);
  b.dst = static_cast<F4*>(dst->ptr);
  b.amount = 1.0f;
  sfx::cpuBackend()->launch("k_coh", &b, sizeof(b), 3, 3);
  std::vector<F4> out = downloadVec<F4>(dst, 9);
  EXPECT_FLOAT_EQ(out[0].x, 9.0f / 4.0f);   // corner: 4 blocks
  EXPECT_FLOAT_EQ(out[0].y, -18.0f / 4.0f);
  EXPECT_FLOAT_EQ(out[1].x, 9.0f / 6.0f);   // edge: 6 blocks
  EXPECT_FLOAT_EQ(out[4].x, 1.0f);          // inside: 9 blocks
  EXPECT_EQ(out[8].x, 0.0f);
  EXPECT_EQ(out[0].z, 0.5f);  // the normalised motion is kept
  EXPECT_EQ(out[4].z, 0.25f);

  b.amount = 0.5f;
  sfx::cpuBackend()->launch("k_coh", &b, sizeof(b), 3, 3);
  out = downloadVec<F4>(dst, 9);
  EXPECT_FLOAT_EQ(out[0].x, 9.0f + 0.5f * (9.0f / 4.0f - 9.0f));
}

TEST(MoshRender, LuminancePlaneAveragesTheBoxItCovers) {
  // An 8 by 8 frame whose grey level is its column over 7.
  std::vector<uint32_t> words(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) words[static_cast<size_t>(y) * 8 + x] = sfx::packPixel(f4(x / 7.0f, x / 7.0f, x / 7.0f, 1));
  auto frame = uploadVec(words);
  auto plane = sfx::acquireBuffer(sfx::poolFor(*sfx::cpuBackend()), 256 * sizeof(float));
  auto run = [&](int pw, int ph, float step) {
    sfx::LumsBlock b;
    std::memset(&b, 0, sizeof(b));
    b.width = pw;
    b.height = ph;
    b.frame = static_cast<const uint32_t*>(frame->ptr);
    b.frameW = 8;
    b.frameH = 8;
    b.step = step;
    b.out = static_cast<float*>(plane->ptr);
    sfx::cpuBackend()->launch("k_lums", &b, sizeof(b), pw, ph);
    return downloadVec<float>(plane, static_cast<size_t>(pw) * ph);
  };
  auto grey = [](int x) { return sfx::meltLuma(sfx::unpackPixel(sfx::packPixel(f4(x / 7.0f, x / 7.0f, x / 7.0f, 1)))); };
  const std::vector<float> coarse = run(2, 2, 4.0f);
  EXPECT_NEAR(coarse[0], (grey(0) + grey(1) + grey(2) + grey(3)) / 4.0f, 1e-6f);
  EXPECT_NEAR(coarse[3], (grey(4) + grey(5) + grey(6) + grey(7)) / 4.0f, 1e-6f);
  // Finer than the frame: plane pixels 2i and 2i + 1 both read frame pixel i.
  const std::vector<float> fine = run(16, 16, 0.5f);
  for (int x = 0; x < 16; ++x) EXPECT_FLOAT_EQ(fine[static_cast<size_t>(x)], grey(x / 2)) << x;
}

// ---------------------------------------------------------------------------------------------
// Melt and composite kernels

TEST(MoshRender, WarpMovesWholeBlocksByTheirOwnVector) {
  const int w = 8, h = 4;
  std::vector<F4> held(static_cast<size_t>(w) * h);
  for (int i = 0; i < w * h; ++i) held[static_cast<size_t>(i)] = f4(static_cast<float>(i), 0, 0, 1);
  std::vector<uint32_t> live(held.size(), sfx::packPixel(f4(1, 1, 1, 1)));
  // Two blocks of 4 by 4: the left one still, the right one pulling from one pixel to its left.
  std::vector<F4> field = {f4(0, 0, 0, 0), f4(-1, 0, 0.5f, 0)};
  auto heldBuf = uploadVec(held), liveBuf = uploadVec(live), fieldBuf = uploadVec(field);
  auto out = sfx::acquireBuffer(sfx::poolFor(*sfx::cpuBackend()), held.size() * sizeof(F4));
  sfx::WarpBlock b;
  std::memset(&b, 0, sizeof(b));
  b.width = w;
  b.height = h;
  b.held = static_cast<const F4*>(heldBuf->ptr);
  b.live = static_cast<const uint32_t*>(liveBuf->ptr);
  b.motion = static_cast<const F4*>(fieldBuf->ptr);
  b.out = static_cast<F4*>(out->ptr);
  b.blocksX = 2;
  b.blocksY = 1;
  b.searchRange = 6;
  b.blockPx = 4;
  b.step = 1;
  b.push = 1;
  b.blocky = 1;
  b.driftSize = 240;
  b.dripWidth = 8;
  b.areaSoftness = 0.15f;
  b.scale = 1;
  sfx::cpuBackend()->launch("k_warp", &b, sizeof(b), w, h);
  std::vector<F4> r = downloadVec<F4>(out, held.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int from = x < 4 ? x : x - 1;
      EXPECT_EQ(r[static_cast<size_t>(y) * w + x].x, static_cast<float>(y * w + from)) << x << "," << y;
    }

  // A zero field with every effect off copies the held picture.
  field = {f4(0, 0, 0, 0), f4(0, 0, 0, 0)};
  fieldBuf = uploadVec(field);
  b.motion = static_cast<const F4*>(fieldBuf->ptr);
  b.blocky = 0.3f;
  sfx::cpuBackend()->launch("k_warp", &b, sizeof(b), w, h);
  r = downloadVec<F4>(out, held.size());
  EXPECT_EQ(std::memcmp(r.data(), held.data(), held.size() * sizeof(F4)), 0);
}

TEST(MoshRender, SmoothFieldBlendsDownIntoTheBottomBlockRow) {
  // A grid of 3 by 3 blocks of 4 pixels: the top two block rows still, the bottom one pulling
  // from 4 pixels to its left. With no blockiness the field is blended between block centres, so
  // from the centre of the middle block row down each pixel row reads one pixel further left,
  // and below the bottom centres the whole pull holds.
  const int w = 12, h = 12;
  std::vector<F4> held(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) held[static_cast<size_t>(y) * w + x] = f4(static_cast<float>(x), 0, 0, 1);
  const std::vector<uint32_t> live(held.size(), sfx::packPixel(f4(1, 1, 1, 1)));
  const F4 still = f4(0, 0, 0, 0), pull = f4(-4, 0, 1, 0);
  const std::vector<F4> field = {still, still, still, still, still, still, pull, pull, pull};
  sfx::WarpBlock b;
  std::memset(&b, 0, sizeof(b));
  b.width = w;
  b.height = h;
  b.held = held.data();
  b.live = live.data();
  b.motion = field.data();
  b.blocksX = 3;
  b.blocksY = 3;
  b.searchRange = 6;
  b.blockPx = 4;
  b.step = 1;
  b.push = 1;
  b.driftSize = 240;
  b.dripWidth = 8;
  b.areaSoftness = 0.15f;
  b.scale = 1;
  struct Row {
    int y;
    float shift;
  };
  const Row rows[] = {{0, 0}, {3, 0}, {5, 0}, {6, 0}, {7, -1}, {8, -2}, {9, -3}, {10, -4}, {11, -4}};
  std::vector<F4> launched(held.size()), items(held.size());
  b.out = launched.data();
  sfx::cpuBackend()->launch("k_warp", &b, sizeof(b), w, h);
  b.out = items.data();
  sfx::kernelRows<sfx::WarpBlock, sfx::warpPixel>(b, 0, h);
  for (const std::vector<F4>* out : {&launched, &items}) {
    SCOPED_TRACE(out == &items ? "item function" : "launch");
    for (const Row& r : rows)
      for (int x = 4; x < w; ++x)
        EXPECT_EQ((*out)[static_cast<size_t>(r.y) * w + x].x, static_cast<float>(x) + r.shift) << x << "," << r.y;
  }
}

TEST(MoshRender, FinalCompositeMirrorsAndPosterises) {
  const int w = 5, h = 5;
  std::vector<F4> held(25);
  for (int i = 0; i < 25; ++i) held[static_cast<size_t>(i)] = f4(static_cast<float>(i) / 24.0f, 0.3f, 0.8f, 1);
  std::vector<uint32_t> live(25, 0u);
  std::vector<float> mask(1, 0.0f);
  auto heldBuf = uploadVec(held), liveBuf = uploadVec(live), maskBuf = uploadVec(mask);
  auto out = sfx::acquireBuffer(sfx::poolFor(*sfx::cpuBackend()), 25 * sizeof(F4));
  sfx::MeltfinalBlock b;
  std::memset(&b, 0, sizeof(b));
  b.width = w;
  b.height = h;
  b.held = static_cast<const F4*>(heldBuf->ptr);
  b.live = static_cast<const uint32_t*>(liveBuf->ptr);
  b.holeMask = static_cast<const float*>(maskBuf->ptr);
  b.out = static_cast<F4*>(out->ptr);
  b.blocksX = 1;
  b.blocksY = 1;
  b.blockPx = 8;
  b.mirror = 3;
  b.split = 0.01f;  // at the threshold: no colour offset
  b.splitX = 3;
  sfx::cpuBackend()->launch("k_meltfinal", &b, sizeof(b), w, h);
  std::vector<F4> r = downloadVec<F4>(out, 25);
  const int map[5] = {0, 1, 2, 1, 0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(r[static_cast<size_t>(y) * w + x].x, held[static_cast<size_t>(map[y]) * w + map[x]].x)
          << x << "," << y;

  b.mirror = 0;
  b.posterize = 2;
  sfx::cpuBackend()->launch("k_meltfinal", &b, sizeof(b), w, h);
  r = downloadVec<F4>(out, 25);
  for (const F4& c : r)
    for (float v : {c.x, c.y, c.z}) EXPECT_TRUE(v == 0.0f || v == 1.0f) << v;
}

TEST(MoshRender, StreamFaultsShiftAndRecolourTheirRows) {
  const int w = 6, h = 4;
  std::vector<F4> src(24);
  for (int i = 0; i < 24; ++i) src[static_cast<size_t>(i)] = f4(static_cast<float>(i % w) / 5.0f, 0.5f, 0.2f, 0.7f);
  auto srcBuf = uploadVec(src);
  auto dst = sfx::acquireBuffer(sfx::poolFor(*sfx::cpuBackend()), 24 * sizeof(F4));
  sfx::BitsBlock b;
  std::memset(&b, 0, sizeof(b));
  b.width = w;
  b.height = h;
  b.src = static_cast<const F4*>(srcBuf->ptr);
  b.dst = static_cast<F4*>(dst->ptr);
  sfx::cpuBackend()->launch("k_bits", &b, sizeof(b), w, h);
  std::vector<F4> r = downloadVec<F4>(dst, 24);
  EXPECT_EQ(std::memcmp(r.data(), src.data(), sizeof(F4) * 24), 0) << "no faults copies";

  b.count = 1;
  b.firstRow[0] = 1;
  b.rowCount[0] = 2;
  b.shift[0] = 2;
  b.hue[0] = 0.0f;
  sfx::cpuBackend()->launch("k_bits", &b, sizeof(b), w, h);
  r = downloadVec<F4>(dst, 24);
  for (int x = 0; x < w; ++x) {
    EXPECT_EQ(std::memcmp(&r[static_cast<size_t>(x)], &src[static_cast<size_t>(x)], sizeof(F4)), 0);
    EXPECT_EQ(std::memcmp(&r[static_cast<size_t>(3 * w + x)], &src[static_cast<size_t>(3 * w + x)], sizeof(F4)), 0);
    // Row 1: value from the pixel two to the right (clamped), hue near red: (v, v f, 0).
    const F4 p = src[static_cast<size_t>(w + std::min(x + 2, w - 1))];
    const float v = 0.9f * sfx::meltLuma(p) + 0.35f;
    const F4 c = r[static_cast<size_t>(w + x)];
    EXPECT_FLOAT_EQ(c.x, v);
    EXPECT_NEAR(c.y, v * x * 0.0024f, 1e-6f);
    EXPECT_EQ(c.z, 0.0f);
    EXPECT_EQ(c.w, 1.0f);
  }
}

TEST(MoshRender, FaultListAndHoleMask) {
  // No strength, no faults; a strength small enough leaves every frame without one.
  EXPECT_EQ(sfx::meltFaults(12, 0.0f, 64, 48, 1).count, 0);
  for (int n = 0; n < 50; ++n) EXPECT_EQ(sfx::meltFaults(n, 0.01f, 64, 48, 1).count, 0) << n;
  int total = 0;
  for (int n = -20; n < 20; ++n) {
    const sfx::MeltFaults f = sfx::meltFaults(n, 1.44f, 200, 100, 0.5f);
    EXPECT_LE(f.count, 9);
    total += f.count;
    for (int k = 0; k < f.count; ++k) {
      EXPECT_GE(f.firstRow[k], 0);
      EXPECT_LT(f.firstRow[k], 100);
      EXPECT_GE(f.rowCount[k], 1);
      EXPECT_LE(f.rowCount[k], 15);
      EXPECT_LE(std::abs(f.shift[k]), 30);
      EXPECT_GE(f.hue[k], 0.0f);
      EXPECT_LE(f.hue[k], 1.0f);
    }
    const sfx::MeltFaults again = sfx::meltFaults(n, 1.44f, 200, 100, 0.5f);
    EXPECT_EQ(std::memcmp(&f, &again, sizeof(f)), 0);
  }
  EXPECT_GT(total, 20);

  // One moving block in a 5 by 1 grid; z 0.3 sits halfway up the ease.
  std::vector<F4> field(5, f4(0, 0, 0, 0));
  field[2].z = 0.3f;
  const std::vector<float> none = sfx::meltHoleMask(field, 5, 1, 0);
  EXPECT_NEAR(none[2], 0.5f, 1e-5f);
  EXPECT_EQ(none[1], 0.0f);
  const std::vector<float> spread = sfx::meltHoleMask(field, 5, 1, 1);
  EXPECT_EQ(spread[1], spread[2]);
  EXPECT_EQ(spread[3], spread[2]);
  EXPECT_EQ(spread[0], 0.0f);
  field[2].z = 1.0f;
  EXPECT_EQ(sfx::meltHoleMask(field, 5, 1, 100)[0], 1.0f);
}

// ---------------------------------------------------------------------------------------------
// The render

sfx::Params tracking() {
  sfx::Params p = defaults();
  p.values[BlockSize] = 0;  // 4 px blocks
  p.values[Memory] = 4;
  p.values[Returns] = 0;
  p.values[Coherence] = 0;
  p.values[Blocky] = 1;
  return p;
}

TEST(MoshRender, HeldPictureFollowsTheMotion) {
  Rig rig(80, 48);  // scale 1: one plane pixel per pixel, 4 px blocks, search range 24
  const int w = 80;
  const std::vector<F4> now = rig.unpacked(12), start = rig.unpacked(8);

  // Pushed along the measured motion, the picture started at frame 8 lands on frame 12.
  const std::vector<F4> pushed = rig.render(tracking());
  EXPECT_LT(meanDiff(pushed, now, w, 16, 8, 64, 40), 0.002f);
  ASSERT_GT(meanDiff(start, now, w, 16, 8, 64, 40), 0.05f) << "the fixture moves";

  // With no push the held picture stays where it started.
  sfx::Params still = tracking();
  still.values[MotionStrength] = 0;
  EXPECT_LT(meanDiff(rig.render(still), start, w, 0, 0, w, 48), 1e-6f);

  // Twice the push overshoots frame 12.
  sfx::Params twice = tracking();
  twice.values[MotionStrength] = 2;
  const std::vector<F4> far = rig.render(twice);
  EXPECT_GT(meanDiff(far, now, w, 24, 8, 64, 40), 0.05f);

  // A vertical shot is followed the same way.
  rig.vx = 0;
  rig.vy = -2;
  rig.clip.clear();
  rig.state.clear();  // another clip
  const std::vector<F4> up = rig.render(tracking());
  EXPECT_LT(meanDiff(up, rig.unpacked(12), w, 8, 4, 72, 30), 0.002f);
}

TEST(MoshRender, PunchThroughOpensWhereThePictureMoves) {
  // The right half pans two pixels a frame; with a search range of two that is full motion.
  Rig rig(64, 32);
  rig.stillColumns = 32;
  sfx::Params p = tracking();
  p.values[SearchRange] = 2;
  p.values[Holes] = 1;
  p.values[HoleGrowth] = 0;
  p.values[HoleFill] = 1;  // black
  const std::vector<F4> out = rig.render(p);
  const std::vector<F4> now = rig.unpacked(12);
  for (int y = 4; y < 28; ++y) {
    for (int x = 4; x < 24; ++x) {
      const F4 c = out[static_cast<size_t>(y) * 64 + x], l = now[static_cast<size_t>(y) * 64 + x];
      EXPECT_NEAR(c.x + c.y + c.z, l.x + l.y + l.z, 1e-5f) << "still " << x << "," << y;
    }
    for (int x = 44; x < 60; ++x) {
      const F4 c = out[static_cast<size_t>(y) * 64 + x];
      EXPECT_EQ(c.x + c.y + c.z, 0.0f) << "moving " << x << "," << y;
      EXPECT_EQ(c.w, 1.0f);
    }
  }
  // Inverted fill shows the live picture's negative there.
  p.values[HoleFill] = 2;
  const std::vector<F4> inv = rig.render(p);
  const F4 c = inv[static_cast<size_t>(16) * 64 + 50], l = now[static_cast<size_t>(16) * 64 + 50];
  EXPECT_NEAR(c.x, 1.0f - l.x, 1e-6f);
  EXPECT_NEAR(c.z, 1.0f - l.z, 1e-6f);
}

TEST(MoshRender, StaticShotHoldsAndRecoveryPullsToTheLivePicture) {
  // Only the current frame exists: earlier times resolve to it, no motion is found and the
  // picture is the current frame.
  Rig rig(24, 16);
  rig.first = 12;
  EXPECT_TRUE(same(rig.render(defaults()), rig.unpacked(12)));
  EXPECT_EQ(rig.cache()->motionByTime.size(), 12u);
}

TEST(MoshRender, StateStoreKeepsAndReusesPlanesAndFields) {
  CountingBackend& be = counting();
  Rig rig(48, 32, &be);
  sfx::Params p = tracking();

  be.launches.clear();
  const std::vector<F4> first = rig.render(p, 12.0);
  EXPECT_EQ(be.launches["k_lums"], 5);
  EXPECT_EQ(be.launches["k_bm"], 4);
  EXPECT_EQ(be.launches["k_warp"], 4);
  EXPECT_EQ(be.launches["k_meltinit"], 1);
  EXPECT_EQ(be.launches["k_meltfinal"], 1);
  std::shared_ptr<sfx::MeltCache> cache = rig.cache();
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->lumaByTime.size(), 5u);
  EXPECT_EQ(cache->motionByTime.size(), 4u);
  EXPECT_EQ(cache->signature, sfx::meltGeometry(48, 32, 1.0f, 0, 24).signature);
  // Frames between the start and the render time leave the memo once read.
  EXPECT_EQ(rig.ctx.frames.count(sfx::timeKey(10.0)), 0u);
  EXPECT_EQ(rig.ctx.frames.count(sfx::timeKey(12.0)), 1u);

  // Playback one frame on: one new plane and one new field.
  be.launches.clear();
  const std::vector<F4> next = rig.render(p, 13.0);
  EXPECT_EQ(be.launches["k_lums"], 1);
  EXPECT_EQ(be.launches["k_bm"], 1);
  EXPECT_EQ(be.launches["k_warp"], 4);

  // Settings that do not change the analysis reuse everything.
  sfx::Params softer = p;
  softer.values[Coherence] = 0.6;
  softer.values[Blocky] = 0.2;
  be.launches.clear();
  rig.render(softer, 13.0);
  EXPECT_EQ(be.launches["k_lums"], 0);
  EXPECT_EQ(be.launches["k_bm"], 0);
  EXPECT_EQ(be.launches["k_coh"], 4);

  // A longer hold only widens the window: the one older plane and field are made.
  sfx::Params longer = p;
  longer.values[Memory] = 6;
  be.launches.clear();
  rig.render(longer, 13.0);
  EXPECT_EQ(be.launches["k_lums"], 1);
  EXPECT_EQ(be.launches["k_bm"], 1);

  // Another block size changes the analysis: everything is made again.
  sfx::Params bigger = p;
  bigger.values[BlockSize] = 1;
  be.launches.clear();
  rig.render(bigger, 13.0);
  EXPECT_EQ(be.launches["k_lums"], 5);
  EXPECT_EQ(be.launches["k_bm"], 4);

  // A jump away evicts what is out of the window.
  rig.render(p, 40.0);
  for (const auto& e : rig.cache()->lumaByTime) {
    EXPECT_GE(e.first, 33000);
    EXPECT_LE(e.first, 43000);
  }

  // A cleared store rebuilds the same pictures; no store at all gives them too.
  rig.state.clear();
  EXPECT_TRUE(same(rig.render(p, 13.0), next));
  rig.state.clear();
  EXPECT_TRUE(same(rig.render(p, 12.0), first));
  rig.ctx.state = nullptr;
  EXPECT_TRUE(same(rig.render(p, 13.0), next));
  EXPECT_TRUE(same(rig.render(p, 12.0), first));
}

TEST(MoshRender, RendersAreDeterministicWithEveryEffectOn) {
  const sfx::Params p = everything();
  Rig a(40, 30), b(40, 30);
  a.ctx.scale = b.ctx.scale = 0.5f;
  const std::vector<F4> cold = a.render(p);
  expectSane(cold);
  EXPECT_TRUE(same(a.render(p), cold)) << "warm cache";
  EXPECT_TRUE(same(b.render(p), cold)) << "another instance";
  a.state.clear();
  EXPECT_TRUE(same(a.render(p), cold)) << "cleared store";
  // The effects change the picture.
  EXPECT_FALSE(same(a.render(defaults()), cold));
}

TEST(MoshRender, TinyAndOddSizes) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {3, 2}, {2, 7}, {7, 5}, {17, 9}};
  for (const Size& s : sizes) {
    for (const sfx::Params& p : {defaults(), everything()}) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
      Rig rig(s.w, s.h);
      rig.ctx.scale = static_cast<float>(s.h) / 1080.0f;
      const std::vector<F4> out = rig.render(p);
      expectSane(out);
    }
  }
  // A 1 by 1 still clip shows its one pixel.
  Rig one(1, 1);
  one.vx = 0;
  EXPECT_TRUE(same(one.render(defaults()), one.unpacked(12)));
}

TEST(MoshRender, EveryPresetRenders) {
  for (size_t i = 0; i < sfx::meltLook().presets.size(); ++i) {
    SCOPED_TRACE(sfx::meltLook().presets[i].name);
    for (int size : {3, 32}) {
      Rig rig(size + 5, size);
      rig.ctx.scale = 0.25f;
      expectSane(rig.render(presetParams(i)));
    }
  }
}

TEST(MoshRender, NanAndOutOfRangeParameters) {
  Rig rig(24, 16);
  const std::vector<F4> base = rig.render(everything());

  // Not-a-number and infinite values take their defaults; a short list does too.
  sfx::Params nan = defaults();
  for (double& v : nan.values) v = std::nan("");
  nan.values[Mix] = INFINITY;
  const std::vector<F4> plain = rig.render(defaults());
  EXPECT_TRUE(same(rig.render(nan), plain));
  EXPECT_TRUE(same(rig.render(sfx::Params{}), plain));

  // Choices and integers past their ranges render as what they mean: a blend or mirror past the
  // list as Normal or Off, a fill as Inverted, an area as Moving areas, an intensity as Standard,
  // posterise levels as set (within a safe bound); the others are held to their ranges.
  struct Case {
    Param param;
    double wild, held;
  };
  const Case cases[] = {{Blend, 99, 0},       {Mirror, -5, 0},      {HoleFill, 7.4, 2},      {Where, 1e12, 4},
                        {Posterize, 1e12, 1e9}, {Memory, -3, 1},    {BlockSize, 5.6, 4},     {Intensity, -1e300, 1},
                        {Memory, 1e6, 60},    {ZoneInvert, 9, 1},   {SearchRange, 1e9, 96},  {Holes, 1e300, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(sfx::meltLook().params[static_cast<size_t>(c.param)].key);
    sfx::Params wild = everything(), held = everything();
    wild.values[static_cast<size_t>(c.param)] = c.wild;
    held.values[static_cast<size_t>(c.param)] = c.held;
    const std::vector<F4> w = rig.render(wild);
    expectSane(w);
    EXPECT_TRUE(same(w, rig.render(held)));
  }
  EXPECT_TRUE(same(rig.render(everything()), base));

  // Numbers far outside their ranges still render.
  sfx::Params huge = everything();
  for (Param q : {MotionStrength, Drift, DriftSize, Drip, DripWidth, Shards, Holes, HoleGrowth, BitErrors,
                  ColErrors, ColourSplit, SplitDir, Returns, Heal})
    huge.values[static_cast<size_t>(q)] = 1e30;
  expectSane(rig.render(huge));
  for (Param q : {MotionStrength, DriftSize, DripWidth, ColourSplit, ZoneSoftness, Returns})
    huge.values[static_cast<size_t>(q)] = -1e30;
  expectSane(rig.render(huge));
}

TEST(MoshRender, MissingOrShortFrameGivesTransparentBlack) {
  struct Case {
    const char* name;
    bool missing;
  };
  for (const Case& c : {Case{"missing", true}, Case{"short", false}}) {
    SCOPED_TRACE(c.name);
    Rig rig(12, 8);
    if (c.missing) {
      rig.noFrames = true;
    } else {
      rig.ctx.fetch = [&rig](double) { return sfx::acquireBuffer(*rig.ctx.pool, 4 * 12); };
    }
    const std::vector<F4> grey(rig.pixels(), f4(0.5f, 0.5f, 0.5f, 1));
    rig.ctx.backend->upload(rig.ctx.output->ptr, grey.data(), grey.size() * sizeof(F4));
    const std::vector<F4> out = rig.render(defaults());
    const std::vector<F4> zero(rig.pixels(), f4(0, 0, 0, 0));
    EXPECT_TRUE(same(out, zero));
  }
}

TEST(MoshRender, EarlierFramesMissingFallBackToTheNearestOne) {
  // The clip starts at frame 10: the hold from frame 8 starts at frame 10 instead.
  Rig rig(48, 32);
  rig.first = 10;
  sfx::Params p = tracking();
  const std::vector<F4> out = rig.render(p);
  Rig full(48, 32);
  sfx::Params shorter = tracking();
  shorter.values[Memory] = 2;
  EXPECT_TRUE(same(out, full.render(shorter)));
}

TEST(MoshRender, RefusesAContextWithoutBackendOrOutput) {
  Rig rig(8, 8);
  rig.ctx.output.reset();
  EXPECT_THROW(sfx::renderMelt(rig.ctx, defaults()), std::invalid_argument);
  rig.ctx.backend = nullptr;
  EXPECT_THROW(sfx::renderMelt(rig.ctx, defaults()), std::invalid_argument);
}

}  // namespace
