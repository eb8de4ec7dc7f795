// PRISM renders through the engine on the CPU: the optic geometry's worked cases, the colour
// curves, the trace and finish kernels, the holding motion, the render road's block and
// launches, and bad input (tiny sizes, NaN parameters, a missing frame).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/kernels/draw.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/prism/prism_kernels.h"
#include "looks/prism/prism_look.h"
#include "looks/prism/prism_render.h"
#include "look_rig.h"

namespace {

using sfx::F4;
using sfx::f4;

// Forwards to the CPU backend and records launches by kernel name, in order.
class CountingBackend final : public sfx::Backend {
 public:
  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override { return cpu()->alloc(bytes); }
  void release(void* p, size_t bytes) override { cpu()->release(p, bytes); }
  void upload(void* dst, const void* src, size_t bytes) override { cpu()->upload(dst, src, bytes); }
  void download(void* dst, const void* src, size_t bytes) override { cpu()->download(dst, src, bytes); }
  void launch(const char* kernel, const void* params, size_t paramBytes, int width, int height) override {
    order.push_back(kernel);
    if (std::string(kernel) == "k_shardfin") {
      sfx::ShardFinBlock fin;
      std::memcpy(&fin, params, sizeof fin);
      lastFinGlow = fin.glow;
    }
    if (std::string(kernel) == "k_blur") {
      sfx::BlurBlock blur;
      std::memcpy(&blur, params, sizeof blur);
      lastBlurRadius = blur.radius;
      blurDirections.push_back(blur.horizontal);
    }
    cpu()->launch(kernel, params, paramBytes, width, height);
  }
  void sync() override { order.push_back("sync"); }
  std::string lastError() const override { return {}; }

  std::vector<std::string> order;
  const void* lastFinGlow = nullptr;
  int lastBlurRadius = 0;
  std::vector<int> blurDirections;  // each k_blur's horizontal flag, in order

 private:
  static sfx::Backend* cpu() { return sfx::cpuBackend(); }
};

CountingBackend& counting() {
  static CountingBackend* b = new CountingBackend();
  return *b;
}

const sfx::Look& look() { return sfx::shardLook(); }

int at(const char* key) { return look().indexOf(key); }

sfx::Params defaults() { return lookrig::Values(look()).params(); }

sfx::Params presetParams(size_t index) { return lookrig::Values::preset(look(), index).params(); }

sfx::Params with(std::initializer_list<std::pair<const char*, double>> values) {
  lookrig::Values v(look());
  for (const auto& kv : values) v.set(kv.first, kv.second);
  return v.params();
}

using Picture = std::function<F4(int x, int y, int frame)>;

F4 texture(int x, int y, int frame) {
  const float u = static_cast<float>(x + 3 * frame), v = static_cast<float>(y);
  return f4(0.7f * sfx::valueNoise2D(u / 5.0f, v / 4.0f, 3u), 0.7f * sfx::valueNoise2D(u / 4.0f, v / 6.0f, 4u),
            0.7f * sfx::valueNoise2D(u / 7.0f, v / 3.0f, 5u), 1.0f);
}

// A CPU context whose clip holds whole frames first..last of `picture`.
struct Rig {
  sfx::Ctx ctx;
  int first = 0, last = 100;
  bool noFrames = false;
  Picture picture = texture;
  std::map<int, std::shared_ptr<sfx::DBuf>> clip;

  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  explicit Rig(int w, int h, sfx::Backend* backend = sfx::cpuBackend()) {
    ctx.backend = backend;
    ctx.pool = &sfx::poolFor(*backend);
    ctx.width = w;
    ctx.height = h;
    ctx.scale = static_cast<float>(h) / 1080.0f;
    ctx.fps = 24.0;
    ctx.fetch = [this](double t) { return frameAt(t); };
    ctx.output = sfx::acquireBuffer(*ctx.pool, pixels() * sizeof(F4));
  }

  size_t pixels() const { return static_cast<size_t>(ctx.width) * static_cast<size_t>(ctx.height); }

  std::vector<uint32_t> packed(int frame) const {
    std::vector<uint32_t> words(pixels());
    for (int y = 0; y < ctx.height; ++y)
      for (int x = 0; x < ctx.width; ++x)
        words[static_cast<size_t>(y) * ctx.width + x] = sfx::packPixel(picture(x, y, frame));
    return words;
  }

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
    // Something that is not the result, so a render that writes nothing shows.
    std::vector<F4> fill(pixels(), f4(0.25f, 0.5f, 0.75f, 0.5f));
    ctx.backend->upload(ctx.output->ptr, fill.data(), fill.size() * sizeof(F4));
    sfx::renderShard(ctx, p);
    std::vector<F4> out(pixels());
    ctx.backend->download(out.data(), ctx.output->ptr, out.size() * sizeof(F4));
    return out;
  }
};

bool same(const std::vector<F4>& a, const std::vector<F4>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(F4)) == 0;
}

void expectSane(const std::vector<F4>& out) {
  for (const F4& c : out) {
    ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z)) << c.x << " " << c.y << " " << c.z;
    ASSERT_EQ(c.w, 1.0f);
  }
}

float maxChannelDiff(const std::vector<F4>& a, const std::vector<F4>& b) {
  float m = 0.0f;
  for (size_t i = 0; i < a.size(); ++i)
    m = std::max({m, std::fabs(a[i].x - b[i].x), std::fabs(a[i].y - b[i].y), std::fabs(a[i].z - b[i].z)});
  return m;
}

// A trace block at W x H with the defaults' optics settings and no frames.
sfx::ShardBlock plan(const sfx::Params& p, int w, int h) {
  return sfx::shardPlan(p, w, h, 0.0, 24.0, nullptr, nullptr);
}

sfx::OpticSample geometryAt(const sfx::ShardBlock& b, int x, int y) {
  sfx::OpticSample rec[4];
  sfx::shardRecords(rec, b, x, y);
  return rec[0];
}

// ---------------------------------------------------------------------------------------------
// Optic geometry

TEST(PrismGeometry, WholeFrameTriangleShiftsEveryPixelByTheSameAmount) {
  sfx::ShardBlock b = plan(with({{"glass", 0}, {"placement", 3}, {"focal", 50}, {"strength", 1}}), 200, 100);
  for (const auto& xy : {std::pair{0, 0}, std::pair{199, 99}, std::pair{57, 12}}) {
    const sfx::OpticSample o = geometryAt(b, xy.first, xy.second);
    EXPECT_FLOAT_EQ(o.weight, 1.0f);
    EXPECT_NEAR(o.shiftV, -0.57f * 100.0f, 1e-3f);
    EXPECT_EQ(o.shiftU, 0.0f);
  }
  // In an edge strip the shift grows with the depth into the strip.
  b.placement = 0;
  EXPECT_LT(geometryAt(b, 100, 99).shiftV, geometryAt(b, 100, 85).shiftV);
}

TEST(PrismGeometry, EdgeStripCoversTheBottomRowsWithASoftEdge) {
  const int W = 400, H = 200;
  // A short lens stopped down and far from the glass: a sharp edge.
  const sfx::ShardBlock b = plan(with({{"coverage", 30}, {"angle", 0}, {"focal", 12}, {"aperture", 16}, {"distance", 10}}), W, H);
  const float t = sfx::shardEdgeWidth(b);
  ASSERT_EQ(t, 0.75f);
  // The defaults' 35 mm lens wide open softens the edge to 81 pixels at this width.
  EXPECT_NEAR(sfx::shardEdgeWidth(plan(defaults(), W, H)), 35.0f * 35.0f / (2.8f * 30.0f) / 36.0f * W * 0.5f, 1e-3f);
  for (int y = 0; y < H; ++y) {
    const float w = geometryAt(b, W / 3, y).weight;
    const float rowCentre = static_cast<float>(y) + 0.5f;
    if (rowCentre < 0.7f * H - t) {
      EXPECT_EQ(w, 0.0f) << y;
    }
    if (rowCentre > 0.7f * H + t) {
      EXPECT_EQ(w, 1.0f) << y;
    }
  }
  // At 90 degrees the strip is the left columns, at 180 the top rows.
  sfx::ShardBlock side = b;
  side.angle = 3.14159265f / 2.0f;
  EXPECT_EQ(geometryAt(side, 2, H / 2).weight, 1.0f);
  EXPECT_EQ(geometryAt(side, W - 3, H / 2).weight, 0.0f);
  sfx::ShardBlock top = b;
  top.angle = 3.14159265f;
  EXPECT_EQ(geometryAt(top, W / 2, 1).weight, 1.0f);
  EXPECT_EQ(geometryAt(top, W / 2, H - 2).weight, 0.0f);
}

TEST(PrismGeometry, FacetLineRepeatsThePictureSideBySide) {
  const int W = 600, H = 300;
  struct Case {
    int copies;
    int column;      // a column well inside one facet
    float facets;    // expected shift along, in facet widths times 0.85 e
  } cases[] = {
      {3, 300, 0.0f}, {3, 300 - 120, 1.0f}, {3, 300 + 120, -1.0f},
      // Two copies: l = 1, so the facet right of the centre (k = 1) is the one left in place.
      {2, 300 + 90, 0.0f}, {2, 300 - 90, 1.0f},
  };
  for (const Case& c : cases) {
    const sfx::ShardBlock b =
        plan(with({{"glass", 2}, {"placement", 3}, {"copies", static_cast<double>(c.copies)}, {"focal", 50}}), W, H);
    const float h = 1.2f * H / static_cast<float>(c.copies);
    const sfx::OpticSample o = geometryAt(b, c.column, H / 2);
    EXPECT_NEAR(o.shiftU, 0.85f * c.facets * h, 1e-2f) << c.copies << " " << c.column;
    EXPECT_EQ(o.shiftV, 0.0f);
    EXPECT_LT(o.altMix, 0.002f) << "inside a facet there is no second look";
  }
  // Stepped layout adds a shift across.
  const sfx::ShardBlock stepped = plan(with({{"glass", 2}, {"placement", 3}, {"layout", 1}, {"focal", 50}}), W, H);
  EXPECT_NEAR(geometryAt(stepped, 180, H / 2).shiftV, 0.35f * 1.2f * H / 3.0f, 1e-2f);
}

TEST(PrismGeometry, OpticsWithTheirOwnRules) {
  const int W = 300, H = 200;
  // The glass ball ignores the position mode: outside its disc there is no glass.
  const sfx::ShardBlock ball = plan(with({{"glass", 15}, {"placement", 3}, {"coverage", 50}}), W, H);
  EXPECT_EQ(geometryAt(ball, 2, 2).weight, 0.0f);
  EXPECT_GT(geometryAt(ball, W / 2, H / 2).weight, 0.99f);
  // Mirrors never spread colours.
  for (int optic : {13, 14}) {
    const sfx::ShardBlock m = plan(with({{"glass", static_cast<double>(optic)}, {"placement", 3}}), W, H);
    EXPECT_EQ(geometryAt(m, 10, 150).dispersion, 0.0f) << optic;
  }
  // Book match mirrors the left half onto itself and leaves the right half.
  const sfx::ShardBlock book = plan(with({{"glass", 14}, {"placement", 3}}), W, H);
  EXPECT_NEAR(geometryAt(book, 100, 50).shiftU, -2.0f * (100.5f - 150.0f), 1e-3f);
  EXPECT_EQ(geometryAt(book, 200, 50).shiftU, 0.0f);
  // A number past the list is the ring smear.
  sfx::ShardBlock ring = plan(with({{"glass", 17}, {"placement", 3}}), W, H), past = ring;
  past.optic = 40;
  const sfx::OpticSample a = geometryAt(ring, 37, 161), c = geometryAt(past, 37, 161);
  EXPECT_EQ(a.shiftU, c.shiftU);
  EXPECT_EQ(a.shiftV, c.shiftV);
  EXPECT_EQ(c.dispersion, 0.7f);
}

TEST(PrismGeometry, EveryOpticGivesFiniteBoundedSamples) {
  const int W = 97, H = 61;
  for (int optic = 0; optic < 18; ++optic)
    for (int placement = 0; placement < 4; ++placement) {
      const sfx::ShardBlock b =
          plan(with({{"glass", static_cast<double>(optic)}, {"placement", static_cast<double>(placement)}}), W, H);
      for (int y = 0; y < H; y += 5)
        for (int x = 0; x < W; x += 7) {
          sfx::OpticSample rec[4];
          const int n = sfx::shardRecords(rec, b, x, y);
          ASSERT_EQ(n, sfx::shardIsPlateOrTexture(optic) ? 4 : 1);
          for (int r = 0; r < n; ++r) {
            const sfx::OpticSample& o = rec[r];
            ASSERT_TRUE(o.weight >= 0.0f && o.weight <= 1.0f) << optic << " " << placement;
            ASSERT_TRUE(o.altMix >= 0.0f && o.altMix <= 1.0f) << optic;
            for (float v : {o.shiftU, o.shiftV, o.altShiftU, o.altShiftV, o.glint, o.dispersion})
              ASSERT_TRUE(std::isfinite(v)) << optic << " " << placement;
          }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Colour curves

TEST(PrismCurves, DecodeThenEncodeReturnsTheCode) {
  for (int space = 0; space < 13; ++space)
    for (float c = 0.0f; c <= 1.0f; c += 1.0f / 64.0f) {
      const float back = sfx::linearToCode(space, sfx::logToLinear(space, c));
      EXPECT_NEAR(back, c, 2e-4f) << "space " << space << " code " << c;
    }
}

TEST(PrismCurves, PublishedPoints) {
  struct Case {
    const char* what;
    float got, want;
  } cases[] = {
      {"S-Log3 black", sfx::logToLinear(5, 95.0f / 1023.0f), 0.0f},
      {"Log3G10 code 0", sfx::logToLinear(7, 0.0f), -0.01f},
      {"ACEScct encodes 0", sfx::linearToCode(12, 0.0f), 0.07290553f},
      {"ACEScct encodes negatives", sfx::linearToCode(12, -1.0f), -10.540237f + 0.07290553f},
      {"Rec.709 clamps negative input", sfx::logToLinear(0, -0.5f), 0.0f},
      {"Rec.709 encodes negatives to 0", sfx::linearToCode(0, -0.5f), 0.0f},
      {"sRGB clamps negative input", sfx::linearToCode(1, -0.5f), 0.0f},
      {"Linear passes negatives", sfx::logToLinear(2, -0.5f), -0.5f},
      {"Rec.709 mid grey", sfx::logToLinear(0, 0.5f), std::pow(0.5f, 2.4f)},
      {"LogC3 18% grey", sfx::linearToCode(4, 0.18f), 0.391f},
      {"V-Log 18% grey", sfx::linearToCode(8, 0.18f), 0.423f},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 1e-3f) << c.what;
  for (float c : {0.05f, 0.3f, 0.9f}) {
    EXPECT_EQ(sfx::logToLinear(10, c), sfx::logToLinear(8, c));
    EXPECT_EQ(sfx::logToLinear(11, c), sfx::logToLinear(8, c));
    EXPECT_EQ(sfx::logToLinear(-3, c), sfx::logToLinear(12, c)) << "negative numbers select ACEScct";
    EXPECT_EQ(sfx::logToLinear(99, c), sfx::logToLinear(12, c));
  }
}

// ---------------------------------------------------------------------------------------------
// Kernels

TEST(PrismKernels, FinishAddsGlowAndEncodes) {
  sfx::Backend* cpu = sfx::cpuBackend();
  std::vector<F4> result = {f4(2.0f, 0.5f, -0.25f, 0.3f), f4(0.1f, 0.2f, 0.3f, 0.0f)};
  std::vector<F4> glow = {f4(1.0f, 1.0f, 1.0f, 0.0f), f4(0.0f, 0.5f, 0.0f, 9.0f)};
  std::vector<F4> out(2);
  sfx::ShardFinBlock fin{};
  fin.width = 2;
  fin.height = 1;
  fin.result = result.data();
  fin.glow = glow.data();
  fin.glowGain = 1.6f;
  fin.colourSpace = 2;  // Linear: unclamped
  fin.output = out.data();
  cpu->launch("k_shardfin", &fin, sizeof fin, 2, 1);
  EXPECT_FLOAT_EQ(out[0].x, 3.6f);
  EXPECT_FLOAT_EQ(out[0].y, 2.1f);
  EXPECT_FLOAT_EQ(out[0].z, 1.35f);
  EXPECT_EQ(out[0].w, 1.0f);
  EXPECT_FLOAT_EQ(out[1].y, 1.0f);
  EXPECT_EQ(out[1].w, 1.0f);
  // No glow: the encoded result alone; Rec.709 encodes negative sums to 0.
  fin.glow = nullptr;
  fin.colourSpace = 0;
  cpu->launch("k_shardfin", &fin, sizeof fin, 2, 1);
  EXPECT_NEAR(out[0].y, std::pow(0.5f, 1.0f / 2.4f), 1e-5f);
  EXPECT_EQ(out[0].z, 0.0f);
}

// A traced pixel of a one-colour frame through a given block, for kernel cases.
struct TraceCase {
  std::vector<uint32_t> frame;
  std::vector<F4> result, glow;
  sfx::ShardBlock b;
  TraceCase(int w, int h, const sfx::Params& p, F4 colour) : frame(static_cast<size_t>(w) * h, sfx::packPixel(colour)) {
    result.resize(frame.size());
    glow.resize(frame.size());
    b = plan(p, w, h);
    b.current = frame.data();
    b.result = result.data();
    b.glowSource = glow.data();
  }
  void run() { sfx::cpuBackend()->launch("k_shard", &b, sizeof b, b.width, b.height); }
};

TEST(PrismKernels, ClearPixelsAreTheDecodedSourceWithNoGlow) {
  TraceCase c(40, 30, with({{"footage", 5}}), f4(0.4f, 0.5f, 0.6f, 1.0f));
  c.run();
  const F4 src = sfx::unpackPixel(c.frame[0]);
  const F4 r = c.result[0];  // top left: far above the edge strip
  EXPECT_FLOAT_EQ(r.x, sfx::logToLinear(5, src.x));
  EXPECT_FLOAT_EQ(r.z, sfx::logToLinear(5, src.z));
  EXPECT_EQ(r.w, 1.0f);
  const F4 g = c.glow[0];
  EXPECT_EQ(g.x, 0.0f);
  EXPECT_EQ(g.w, 0.0f);
}

TEST(PrismKernels, HighlightRangeAndSoftClip) {
  // A flat white frame through a whole-frame wedge: every look is white, so the glass colour is
  // the highlight gain, soft-clipped, plus the glint term (none for the wedge).
  const auto traced = [](double stops) {
    TraceCase c(8, 8, with({{"glass", 1}, {"placement", 3}, {"hiRecovery", stops}, {"haze", 0}, {"footage", 2}}),
                f4(1.0f, 1.0f, 1.0f, 1.0f));
    c.run();
    return c.result[27].x;
  };
  const auto clip = [](float v) { return 0.85f + 0.4f * (1.0f - std::exp(-(v - 0.85f) / 0.4f)); };
  EXPECT_NEAR(traced(0), clip(1.0f), 1e-5f) << "0.975 for exactly 1";
  EXPECT_NEAR(traced(0), 0.975f, 1e-3f);
  EXPECT_NEAR(traced(5), clip(32.0f), 1e-4f);
}

// ---------------------------------------------------------------------------------------------
// Holding motion

TEST(PrismMotion, StylesAtKnownTimes) {
  EXPECT_EQ(sfx::holdingMotion(0, 3.7, 1.0, 1, 120).x, 0.0);
  const sfx::Motion4 none = sfx::holdingMotion(40, 3.7, 1.0, 1, 120);
  EXPECT_EQ(none.x + none.y + none.z + none.w, 0.0) << "a style past the list is Locked";
  // Sweeps: the noise adds at most 0.008 frame heights.
  EXPECT_NEAR(sfx::holdingMotion(7, 0.0, 1.0, 1, 120).x, 0.9, 0.01);
  EXPECT_NEAR(sfx::holdingMotion(7, 6.0, 1.0, 1, 120).x, 0.0, 0.01);
  EXPECT_NEAR(sfx::holdingMotion(7, -5.0, 1.0, 1, 120).x, 0.9, 0.01) << "before the clip: at the start";
  EXPECT_NEAR(sfx::holdingMotion(8, 60.0, 1.0, 1, 120).x, -0.9, 0.01);
  EXPECT_NEAR(sfx::holdingMotion(9, 0.0, 1.0, 1, 120).x, 0.0, 0.01);
  EXPECT_NEAR(sfx::holdingMotion(9, 6.0, 1.0, 1, 120).x, 0.9, 0.01);
  // Speed 20: the sweep still takes half a second.
  EXPECT_NEAR(sfx::holdingMotion(7, 0.5, 20.0, 1, 120).x, 0.0, 0.01);
  EXPECT_GT(sfx::holdingMotion(7, 0.25, 20.0, 1, 120).x, 0.3);
  // Twist turns 25 degrees a second, without limit, and adds no turn noise.
  EXPECT_DOUBLE_EQ(sfx::holdingMotion(10, 100.0, 1.0, 1, 120).z, 2500.0);
  // Push pull changes the bend by up to 35 %.
  EXPECT_LE(std::fabs(sfx::holdingMotion(12, 0.4, 1.0, 1, 120).w), 0.35);
}

TEST(PrismMotion, OnTheBeatHoldsBetweenMoves) {
  // At 120 BPM a new place every half second, reached after 0.06 s.
  const sfx::Motion4 a = sfx::holdingMotion(11, 0.07, 1.0, 1, 120), b = sfx::holdingMotion(11, 0.45, 1.0, 1, 120);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.z, b.z);
  const sfx::Motion4 c = sfx::holdingMotion(11, 0.57, 1.0, 1, 120);
  EXPECT_NE(c.x, b.x);
  EXPECT_EQ(c.y, 0.0);
  // Below 30 BPM the beat is that of 30.
  const sfx::Motion4 slow = sfx::holdingMotion(11, 3.1, 1.0, 1, 20), thirty = sfx::holdingMotion(11, 3.1, 1.0, 1, 30);
  EXPECT_EQ(slow.x, thirty.x);
  EXPECT_EQ(slow.z, thirty.z);
}

TEST(PrismMotion, TheVariationIsTheOnlySeed) {
  for (int style = 1; style <= 12; ++style) {
    const sfx::Motion4 a = sfx::holdingMotion(style, 1.3, 1.0, 1, 120), b = sfx::holdingMotion(style, 1.3, 1.0, 1, 120);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << style;
    const sfx::Motion4 c = sfx::holdingMotion(style, 1.3, 1.0, 2, 120);
    EXPECT_NE(std::memcmp(&a, &c, sizeof a), 0) << style;
    EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z) && std::isfinite(a.w)) << style;
  }
  // The wobble stays within its amplitude.
  for (double s = 0.0; s < 30.0; s += 0.37) {
    const sfx::Motion4 m = sfx::holdingMotion(3, s, 1.0, 7, 120);
    EXPECT_LE(std::fabs(m.x), 0.04 + 1e-9);
    EXPECT_LE(std::fabs(m.z), 6.0 + 1e-9);
  }
}

// ---------------------------------------------------------------------------------------------
// The render road

TEST(PrismRender, DefaultsFillTheBlockAndLaunchInOrder) {
  sfx::ShardFinBlock fin;
  bool glowOn = false;
  const sfx::ShardBlock b = sfx::shardPlan(defaults(), 640, 360, 10.0, 24.0, &fin, &glowOn);
  EXPECT_EQ(b.optic, 0);
  EXPECT_EQ(b.placement, 0);
  EXPECT_EQ(b.copies, 3);
  EXPECT_EQ(b.layout, 0);
  EXPECT_EQ(b.outsideMode, 0);
  EXPECT_EQ(b.colourSpace, 0);
  EXPECT_EQ(b.wavelengths, 9);
  EXPECT_FLOAT_EQ(b.centreX, 320.0f);
  EXPECT_FLOAT_EQ(b.centreY, 180.0f);
  EXPECT_EQ(b.angle, 0.0f);
  EXPECT_FLOAT_EQ(b.coverage, 0.3f);
  EXPECT_EQ(b.bend, 1.0f);
  EXPECT_EQ(b.focal, 35.0f);
  EXPECT_FLOAT_EQ(b.aperture, 2.8f);
  EXPECT_EQ(b.distance, 3.0f);
  EXPECT_EQ(b.chromatic, 1.0f);
  EXPECT_EQ(b.smudge, 0.25f);
  EXPECT_EQ(b.patternSize, 20.0f);
  EXPECT_FLOAT_EQ(b.indexD, 1.5168f);
  EXPECT_FLOAT_EQ(b.abbe, 64.17f);
  EXPECT_EQ(b.highlightStops, 2.0f);
  EXPECT_FLOAT_EQ(b.seconds, 0.41666666f);
  EXPECT_EQ(b.seed, 80);
  EXPECT_EQ(b.reserved, 0);
  EXPECT_TRUE(glowOn);
  EXPECT_FLOAT_EQ(fin.glowGain, 0.4f);

  Rig rig(64, 36, &counting());
  counting().order.clear();
  counting().blurDirections.clear();
  rig.render(defaults(), 10.0);
  EXPECT_EQ(counting().order, (std::vector<std::string>{"k_shard", "k_blur", "k_blur", "k_shardfin", "sync"}));
  EXPECT_EQ(counting().blurDirections, (std::vector<int>{1, 0})) << "the glow is blurred across, then down";
  EXPECT_NE(counting().lastFinGlow, nullptr);

  // Glow 0: no blur and no glow for the finish.
  counting().order.clear();
  rig.render(with({{"glow", 0}}), 10.0);
  EXPECT_EQ(counting().order, (std::vector<std::string>{"k_shard", "k_shardfin", "sync"}));
  EXPECT_EQ(counting().lastFinGlow, nullptr);
}

TEST(PrismRender, WavelengthCounts) {
  struct Case {
    double quality, optic, chromAb;
    int want;
  } cases[] = {{0, 0, 1, 16}, {1, 0, 1, 9}, {2, 0, 1, 5}, {4, 0, 1, 5},       {0, 8, 1, 8}, {1, 6, 1, 4},
               {2, 12, 1, 3}, {0, 9, 1, 16}, {0, 0, 0, 1}, {0, 8, 0.001, 1}, {1, 0, 0.0011, 9}};
  for (const Case& c : cases)
    EXPECT_EQ(plan(with({{"quality", c.quality}, {"glass", c.optic}, {"chromAb", c.chromAb}}), 10, 10).wavelengths,
              c.want)
        << c.quality << " " << c.optic << " " << c.chromAb;
}

TEST(PrismRender, MotionMovesTheOpticAndOnlyTheSecondsChangeWhenLocked) {
  sfx::ShardBlock a = sfx::shardPlan(defaults(), 640, 360, 10.0, 24.0, nullptr, nullptr);
  sfx::ShardBlock b = sfx::shardPlan(defaults(), 640, 360, 11.0, 24.0, nullptr, nullptr);
  EXPECT_NE(a.seconds, b.seconds);
  b.seconds = a.seconds;
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  // A sweep starts 0.9 frame heights to the right; amount 0 leaves the optic in place.
  const sfx::ShardBlock sweep = sfx::shardPlan(with({{"hand", 7}}), 640, 360, 0.0, 24.0, nullptr, nullptr);
  EXPECT_NEAR(sweep.centreX, 320.0f + 0.9f * 360.0f, 4.0f);
  const sfx::ShardBlock held = sfx::shardPlan(with({{"hand", 7}, {"handAmount", 0}}), 640, 360, 0.0, 24.0, nullptr, nullptr);
  EXPECT_FLOAT_EQ(held.centreX, 320.0f);
  // A frame rate below 1 counts seconds as frames.
  EXPECT_FLOAT_EQ(sfx::shardPlan(defaults(), 64, 36, 5.0, 0.5, nullptr, nullptr).seconds, 5.0f);
  // Intensity scales the bend.
  EXPECT_FLOAT_EQ(plan(with({{"intensity", 0}}), 10, 10).bend, 0.55f);
  EXPECT_FLOAT_EQ(plan(with({{"intensity", 2}, {"strength", 2}}), 10, 10).bend, 3.2f);
  EXPECT_FLOAT_EQ(plan(with({{"material", 4}}), 10, 10).abbe, 25.36f);
}

// A picture setting the optic's effect apart: no glow, no smudge, no highlight lift, no colour
// spread, mid-tone colours below the soft clip.
sfx::Params quiet(std::initializer_list<std::pair<const char*, double>> values) {
  sfx::Params p = with({{"glow", 0}, {"haze", 0}, {"hiRecovery", 0}, {"chromAb", 0}});
  for (const auto& kv : values) p.values[static_cast<size_t>(at(kv.first))] = kv.second;
  return p;
}

TEST(PrismRender, NoBendLeavesThePictureUnchanged) {
  struct Case {
    const char* what;
    sfx::Params p;
  } cases[] = {
      {"wedge over the whole frame at bend 0", quiet({{"glass", 1}, {"placement", 3}, {"strength", 0}})},
      {"one-sided smear in an edge strip at bend 0", quiet({{"glass", 16}, {"placement", 0}, {"strength", 0}})},
      {"frosted plate at bend 0 and full colour spread",
       quiet({{"glass", 8}, {"placement", 3}, {"strength", 0}, {"chromAb", 2}})},
      {"water in a band at bend 0", quiet({{"glass", 9}, {"placement", 1}, {"strength", 0}, {"texSize", 2}})},
  };
  // Spaces whose decoded picture stays below the soft clip.
  for (const Case& c : cases) {
    for (int space : {0, 1, 2}) {
      Rig rig(37, 23);
      sfx::Params p = c.p;
      p.values[static_cast<size_t>(at("footage"))] = space;
      const std::vector<F4> out = rig.render(p);
      const std::vector<F4> src = rig.unpacked(12);
      EXPECT_LT(maxChannelDiff(out, src), 2e-4f) << c.what << " space " << space;
    }
  }
}

TEST(PrismRender, DispersionSplitsAWhiteEdgeIntoColours) {
  // A white band across a black frame, seen through a whole-frame triangle prism that shifts the
  // picture upwards: with the colour spread on, the band's edges turn to colour; with it off, or
  // through a mirror, they stay grey.
  const auto render = [](const sfx::Params& p) {
    Rig rig(48, 96);
    rig.picture = [](int, int y, int) { return y >= 40 && y < 56 ? f4(1, 1, 1, 1) : f4(0, 0, 0, 1); };
    return rig.render(p);
  };
  const auto colourfulness = [](const std::vector<F4>& out) {
    float m = 0.0f;
    for (const F4& c : out) m = std::max({m, std::fabs(c.x - c.y), std::fabs(c.y - c.z), std::fabs(c.x - c.z)});
    return m;
  };
  const sfx::Params split = quiet({{"glass", 0}, {"placement", 3}, {"chromAb", 2}, {"material", 4}, {"quality", 0},
                                   {"strength", 0.4}, {"aperture", 16}, {"focal", 12}});
  EXPECT_GT(colourfulness(render(split)), 0.1f);
  sfx::Params none = split;
  none.values[static_cast<size_t>(at("chromAb"))] = 0;
  EXPECT_LT(colourfulness(render(none)), 1e-5f);
  sfx::Params mirror = split;
  mirror.values[static_cast<size_t>(at("glass"))] = 13;
  EXPECT_LT(colourfulness(render(mirror)), 1e-5f);
  // Lead glass spreads wider than crown glass.
  sfx::Params crown = split;
  crown.values[static_cast<size_t>(at("material"))] = 0;
  EXPECT_GT(colourfulness(render(split)), colourfulness(render(crown)));
}

TEST(PrismRender, SameTimeSamePictureInAnyOrder) {
  Rig rig(40, 24);
  const sfx::Params p = with({{"glass", 4}, {"placement", 3}, {"hand", 5}, {"copies", 6}});
  const std::vector<F4> a = rig.render(p, 12.0);
  const std::vector<F4> other = rig.render(p, 30.0);
  const std::vector<F4> b = rig.render(p, 12.0);
  EXPECT_TRUE(same(a, b));
  EXPECT_FALSE(same(a, other));
}

TEST(PrismRender, EarlierFrameFillsThePictureWhenThereIsOne) {
  Rig rig(40, 24);
  rig.first = 6;
  const sfx::Params p = quiet({{"offSource", 1}, {"earlierBy", 6}});
  // Frame 6 exists: the clear top rows show it.
  std::vector<F4> out = rig.render(p, 12.0);
  EXPECT_LT(maxChannelDiff({out[5]}, {rig.unpacked(6)[5]}), 2e-4f);
  EXPECT_GT(maxChannelDiff({out[5]}, {rig.unpacked(12)[5]}), 1e-3f);
  // Nothing before the render time: the current frame.
  rig.first = 12;
  rig.clip.clear();
  out = rig.render(p, 12.0);
  EXPECT_LT(maxChannelDiff({out[5]}, {rig.unpacked(12)[5]}), 2e-4f);
}

TEST(PrismRender, MissingFrameWritesTransparentBlack) {
  Rig rig(16, 9, &counting());
  rig.noFrames = true;
  counting().order.clear();
  const std::vector<F4> out = rig.render(defaults());
  for (const F4& c : out) ASSERT_TRUE(c.x == 0 && c.y == 0 && c.z == 0 && c.w == 0);
  EXPECT_EQ(counting().order, std::vector<std::string>{"sync"});
}

TEST(PrismRender, NaNParametersReadAsDefaults) {
  Rig rig(24, 16);
  sfx::Params nan = defaults();
  for (double& v : nan.values) v = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(same(rig.render(nan), rig.render(defaults())));
  sfx::Params shortList;
  EXPECT_TRUE(same(rig.render(shortList), rig.render(defaults())));
  // Values far outside their ranges still give a finite picture.
  sfx::Params wild = with({{"strength", 1e30}, {"posX", -1e20}, {"copies", 1e12}, {"texSize", -1e9}, {"focal", 1e9},
                           {"glass", 4}, {"placement", 3}, {"hand", 6}, {"speed", 1e300}});
  expectSane(rig.render(wild));
  // Past the float range, and a render time far from the clip's start.
  sfx::Params huge = with({{"posY", 1e300}, {"angle", -1e300}, {"haze", 1e300}, {"hand", 10}, {"glass", 11}});
  rig.last = 10000000;
  expectSane(rig.render(huge, 1e7));
}

TEST(PrismRender, TinyAndOddSizesEveryPreset) {
  for (const auto& size : {std::pair{1, 1}, std::pair{3, 2}, std::pair{2, 5}, std::pair{7, 1}}) {
    Rig rig(size.first, size.second);
    for (size_t i = 0; i < look().presets.size(); ++i) {
      SCOPED_TRACE(look().presets[i].name + " at " + std::to_string(size.first) + "x" + std::to_string(size.second));
      expectSane(rig.render(presetParams(i)));
    }
  }
}

TEST(PrismRender, EveryPresetAndOpticAtASmallSize) {
  Rig rig(48, 27);
  const std::vector<F4> src = rig.unpacked(12);
  for (size_t i = 0; i < look().presets.size(); ++i) {
    SCOPED_TRACE(look().presets[i].name);
    const std::vector<F4> out = rig.render(presetParams(i));
    expectSane(out);
    EXPECT_GT(maxChannelDiff(out, src), 0.01f) << "the glass shows";
  }
  for (int optic = 0; optic < 18; ++optic)
    for (int space = 0; space < 13; space += 4) {
      SCOPED_TRACE("optic " + std::to_string(optic) + " space " + std::to_string(space));
      expectSane(rig.render(with({{"glass", static_cast<double>(optic)}, {"placement", 3},
                                  {"footage", static_cast<double>(space)}, {"quality", 0}})));
    }
}


// ---------------------------------------------------------------------------------------------
// Optics worked by hand at one point, and the trace on small ramps

// A 200 x 100 whole-frame block with e = 1 (50 mm, bend 1), the optic centred at (100, 50).
sfx::ShardBlock wholeFrame(int optic) {
  return plan(with({{"glass", static_cast<double>(optic)}, {"placement", 3}, {"focal", 50}, {"strength", 1}}), 200, 100);
}

float smooth01(float a, float b, float z) {
  const float q = std::min(std::max((z - a) / std::max(b - a, 1e-6f), 0.0f), 1.0f);
  return q * q * (3.0f - 2.0f * q);
}

TEST(PrismGeometry, EachOpticsShiftAtAWorkedPoint) {
  // Pixel (129, 59): u = 29.5, v = 9.5, d = H = 100. Plates and textures are checked at their
  // first sub-sample, (u - 3.5, v - 3.5) = (26, 6): w = 0.7 x 0.0025 x 20 x 100.
  const float u = 29.5f, v = 9.5f, r = std::sqrt(u * u + v * v) + 0.001f;
  const float smearRing = smooth01(0.0f, 50.0f, r) * 6.0f;
  // Ripple is not a plate: one sample at (u, v), rings 8 pixels apart.
  const float ripple = std::sin(6.2831855f * r / 8.0f) * 1.2f;
  struct Case {
    int optic;
    float shiftU, shiftV, dispersion, glint;
  } cases[] = {
      {0, 0.0f, -(32.0f + 25.0f), 1.0f, 0.0f},
      {1, 0.0f, -(16.0f + 90.0f), 1.0f, 0.0f},
      // Reeded: p = 8, q = fract(26 / 8) - 0.5 = -0.25; fluted: fract(6 / 8) - 0.5 = 0.25.
      {6, 0.25f * 8.0f * 2.2f, 0.0f, 1.0f, 0.0f},
      {7, 0.0f, -0.25f * 8.0f * 2.2f, 1.0f, 0.0f},
      // Hammered: p = 6, column 4 is even: (fract(26/6) - 0.5, fract(1) - 0.5) x 6 x 1.4.
      {10, (26.0f / 6.0f - 4.0f - 0.5f) * 8.4f, -0.5f * 8.4f, 1.0f, 0.0f},
      {11, u / r * ripple, v / r * ripple, 1.0f, 0.0f},
      {13, 0.0f, -200.0f, 0.0f, 0.0f},
      {14, 0.0f, 0.0f, 0.0f, 0.0f},
      {16, 0.0f, -8.0f, 0.7f, 0.0f},
      {17, u / r * smearRing, v / r * smearRing, 0.7f, 0.0f},
  };
  for (const Case& c : cases) {
    const sfx::OpticSample o = geometryAt(wholeFrame(c.optic), 129, 59);
    EXPECT_NEAR(o.shiftU, c.shiftU, 1e-3f) << c.optic;
    EXPECT_NEAR(o.shiftV, c.shiftV, 1e-3f) << c.optic;
    EXPECT_EQ(o.dispersion, c.dispersion) << c.optic;
    EXPECT_NEAR(o.glint, c.glint, 1e-6f) << c.optic;
    EXPECT_EQ(o.weight, 1.0f) << c.optic;
  }
  EXPECT_EQ(geometryAt(wholeFrame(8), 129, 59).dispersion, 0.4f) << "frosted glass spreads colours less";
  // Hammered: an odd column of dents is moved half a dent down. Second sub-sample (33, 6):
  // column 5, V = 1 + 0.5.
  sfx::OpticSample rec[4];
  ASSERT_EQ(sfx::shardRecords(rec, wholeFrame(10), 129, 59), 4);
  EXPECT_NEAR(rec[1].shiftU, 0.0f, 1e-3f);
  EXPECT_NEAR(rec[1].shiftV, 0.0f, 1e-3f);
  EXPECT_NEAR(rec[2].shiftV, (9.5f + 3.5f) / 6.0f * 8.4f - 2.0f * 8.4f - 0.5f * 8.4f, 1e-3f);
  // A reed's edge glints: with texSize 20.625 (reeds of 8.25) the second sub-sample,
  // u' = 29.5 + 3.609, sits 0.013 of a reed from an edge.
  sfx::ShardBlock reed = wholeFrame(6);
  reed.patternSize = 20.625f;
  ASSERT_EQ(sfx::shardRecords(rec, reed, 129, 59), 4);
  const float up = 29.5f + 0.7f * 0.0025f * 20.625f * 100.0f, q = up / 8.25f - std::floor(up / 8.25f) - 0.5f;
  ASSERT_GT(std::fabs(q), 0.42f);
  EXPECT_NEAR(rec[1].glint, 0.5f * smooth01(0.42f, 0.5f, std::fabs(q)), 1e-4f);
  EXPECT_GT(rec[1].glint, 0.4f);
  EXPECT_NEAR(rec[1].shiftU, -q * 8.25f * 2.2f, 1e-3f);
}

TEST(PrismGeometry, FanTurnsAndRingPushesOutwards) {
  // Fan with 3 copies: facets 46.67 pixels wide; column 160 (u = 60.5) is in facet k = 2, turned
  // by 0.12 radians about the optic centre; the middle facet is not turned.
  const float u = 60.5f, v = 9.5f, phi = 0.12f;
  const sfx::OpticSample fan = geometryAt(wholeFrame(5), 160, 59);
  EXPECT_NEAR(fan.shiftU, std::cos(phi) * u - std::sin(phi) * v - u, 1e-3f);
  EXPECT_NEAR(fan.shiftV, std::sin(phi) * u + std::cos(phi) * v - v, 1e-3f);
  const sfx::OpticSample middle = geometryAt(wholeFrame(5), 100, 59);
  EXPECT_NEAR(middle.shiftU, 0.0f, 1e-4f);
  EXPECT_NEAR(middle.shiftV, 0.0f, 1e-4f);
  // Ring with 3 copies: S = 120 degrees. At (u, v) = (29.5, 9.5), phi = 0.3116: F = 1.9976, m = 1;
  // each segment looks 22 pixels away along the segment's own direction.
  const float S = 6.2831855f / 3.0f, F = (std::atan2(9.5f, 29.5f) + 3.1415927f) / S - 0.5f;
  const float m = std::floor(F), a1 = (m + 0.5f) * S - 3.1415927f + 0.5f * S, a2 = a1 + S;
  const sfx::OpticSample ring = geometryAt(wholeFrame(3), 129, 59);
  EXPECT_NEAR(ring.shiftU, -22.0f * std::cos(a1), 1e-3f);
  EXPECT_NEAR(ring.shiftV, -22.0f * std::sin(a1), 1e-3f);
  EXPECT_NEAR(ring.altShiftU, -22.0f * std::cos(a2), 1e-3f);
  EXPECT_NEAR(ring.altShiftV, -22.0f * std::sin(a2), 1e-3f);
  // Shards: every cell looks somewhere within a tenth of the frame height times e.
  for (int x = 0; x < 200; x += 13) {
    const sfx::OpticSample o = geometryAt(wholeFrame(4), x, 37);
    EXPECT_LE(std::fabs(o.shiftU), 11.0f + 1e-3f);
    EXPECT_LE(std::fabs(o.shiftV), 11.0f + 1e-3f);
    EXPECT_LE(o.altMix, 0.5f);
  }
  // The glass ball at its centre looks through a lens of k = (0.4 + 0.6) x 0.55.
  sfx::ShardBlock ball = wholeFrame(15);
  ball.coverage = 0.5f;  // R = 25
  const sfx::OpticSample o = geometryAt(ball, 104, 52);  // u = 4.5, v = 2.5
  const float rho = std::sqrt(4.5f * 4.5f + 2.5f * 2.5f) / 25.0f, k = 0.35f * rho * rho + 0.55f;
  EXPECT_NEAR(o.shiftU, -4.5f * k - 4.5f, 1e-3f);
  EXPECT_NEAR(o.shiftV, -2.5f * k - 2.5f, 1e-3f);
  // Its rim is as soft as the lens makes it: g = 0.6 t / R.
  const float g = 0.6f * sfx::shardEdgeWidth(ball) / 25.0f;
  EXPECT_NEAR(o.weight, 1.0f - smooth01(1.0f - g, 1.0f + g, rho), 1e-5f);
  EXPECT_GT(o.weight, 0.5f);
}

TEST(PrismGeometry, BandAndClearMiddlePlacements) {
  // A sharp edge (t = 0.75) at 200 x 100, the optic centred at (100, 50), coverage 0.3.
  const auto block = [](int placement) {
    return plan(with({{"placement", static_cast<double>(placement)}, {"focal", 12}, {"aperture", 16}, {"distance", 10}}),
                200, 100);
  };
  const sfx::ShardBlock band = block(1);
  ASSERT_EQ(sfx::shardEdgeWidth(band), 0.75f);
  // The band is 15 pixels either side of the centre line.
  struct Row {
    int y;
    float weight;
  } rows[] = {{50, 1.0f}, {49, 1.0f}, {36, 1.0f}, {70, 0.0f}, {29, 0.0f}, {5, 0.0f},
              {64, smooth01(-0.75f, 0.75f, 15.0f - 14.5f)}, {35, smooth01(-0.75f, 0.75f, 15.0f - 14.5f)}};
  for (const Row& r : rows) EXPECT_NEAR(geometryAt(band, 17, r.y).weight, r.weight, 1e-5f) << r.y;
  // The clear middle: a clear disc of radius sqrt(200^2 + 100^2) x 0.3 x 0.3 = 20.12 round the centre.
  const sfx::ShardBlock middle = block(2);
  EXPECT_EQ(geometryAt(middle, 100, 50).weight, 0.0f);
  EXPECT_EQ(geometryAt(middle, 115, 50).weight, 0.0f);
  EXPECT_EQ(geometryAt(middle, 125, 50).weight, 1.0f);
  EXPECT_EQ(geometryAt(middle, 0, 0).weight, 1.0f);
  const float d = std::sqrt(20.5f * 20.5f + 0.25f) - std::sqrt(200.0f * 200.0f + 100.0f * 100.0f) * 0.3f * 0.5f * 0.6f;
  EXPECT_NEAR(geometryAt(middle, 120, 50).weight, smooth01(-0.75f, 0.75f, d), 1e-4f);
  // The band follows the optic's angle: at 90 degrees it is a column band.
  sfx::ShardBlock upright = band;
  upright.angle = 3.14159265f / 2.0f;
  EXPECT_EQ(geometryAt(upright, 100, 3).weight, 1.0f);
  EXPECT_EQ(geometryAt(upright, 130, 50).weight, 0.0f);
}

// A trace over a frame whose channels are ramps: red down the rows, green across the columns,
// blue constant. Linear footage, no smudge, glow, lift or colour spread unless asked.
struct RampTrace {
  int w, h;
  std::vector<uint32_t> frame;
  std::vector<F4> src, result, glow;
  sfx::ShardBlock b;
  RampTrace(int width, int height, std::initializer_list<std::pair<const char*, double>> values)
      : w(width), h(height) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        frame.push_back(sfx::packPixel(f4(0.05f + 0.7f * y / h, 0.05f + 0.7f * x / w, 0.3f, 1.0f)));
        src.push_back(sfx::unpackPixel(frame.back()));
      }
    sfx::Params p = with({{"footage", 2}, {"haze", 0}, {"hiRecovery", 0}, {"chromAb", 0}, {"glow", 0}});
    for (const auto& kv : values) p.values[static_cast<size_t>(at(kv.first))] = kv.second;
    b = plan(p, w, h);
    result.resize(frame.size());
    glow.resize(frame.size());
    b.current = frame.data();
    b.result = result.data();
    b.glowSource = glow.data();
  }
  void run() { sfx::cpuBackend()->launch("k_shard", &b, sizeof b, w, h); }
  F4 out(int x, int y) const { return result[static_cast<size_t>(y) * w + x]; }
  F4 in(int x, int y) const { return src[static_cast<size_t>(y) * w + x]; }
  // Red (the row ramp) read between rows.
  float redAtRow(float y) const {
    const int y0 = static_cast<int>(std::floor(y));
    const float f = y - static_cast<float>(y0);
    return in(0, y0).x + (in(0, y0 + 1).x - in(0, y0).x) * f;
  }
};

TEST(PrismKernels, FrontMirrorReflectsThePictureAtTheStripEdge) {
  // 20 x 20, coverage 0.3, a sharp edge: at angle 0 the strip is rows 14..19 and shows rows 13..8
  // reflected; at 90 degrees it is columns 0..5 showing columns 11..6.
  const std::initializer_list<std::pair<const char*, double>> sharp = {
      {"glass", 13}, {"placement", 0}, {"focal", 12}, {"aperture", 16}, {"distance", 10}, {"chromAb", 1}};
  RampTrace down(20, 20, sharp);
  down.run();
  for (int y = 15; y < 20; ++y) {
    EXPECT_FLOAT_EQ(down.out(7, y).x, down.in(7, 27 - y).x) << y;
    EXPECT_FLOAT_EQ(down.out(7, y).y, down.in(7, 27 - y).y) << y;
  }
  for (int y = 0; y < 13; ++y) EXPECT_FLOAT_EQ(down.out(7, y).x, down.in(7, y).x) << "above the strip " << y;
  RampTrace side(20, 20, sharp);
  side.b.angle = 3.14159265f / 2.0f;
  side.run();
  for (int x = 0; x < 5; ++x) {
    EXPECT_FLOAT_EQ(side.out(x, 9).y, side.in(11 - x, 9).y) << x;
    EXPECT_FLOAT_EQ(side.out(x, 9).x, side.in(11 - x, 9).x) << x;
  }
  for (int x = 7; x < 20; ++x) EXPECT_FLOAT_EQ(side.out(x, 9).y, side.in(x, 9).y) << "right of the strip " << x;
}

TEST(PrismKernels, TriangleLooksUpByItsShiftAndBlendsByTheWeight) {
  // Whole frame, bend 0: the triangle still looks a quarter of the frame height up (d = H).
  RampTrace flat(16, 32, {{"glass", 0}, {"placement", 3}, {"strength", 0}});
  flat.run();
  for (int y = 8; y < 32; y += 5) EXPECT_FLOAT_EQ(flat.out(3, y).x, flat.in(3, y - 8).x) << y;
  // Upside down (180 degrees) it looks down instead; rows past the bottom see the mirror image.
  RampTrace turned(16, 32, {{"glass", 0}, {"placement", 3}, {"strength", 0}, {"angle", 180}});
  turned.run();
  EXPECT_NEAR(turned.out(3, 4).x, turned.in(3, 12).x, 1e-5f);
  EXPECT_NEAR(turned.out(3, 30).x, turned.in(3, 63 - 38).x, 1e-5f);
  // Soft edge strip: glass and picture blend by the weight.
  RampTrace soft(16, 32, {{"glass", 0}, {"placement", 0}, {"strength", 0}});
  soft.run();
  int blended = 0;
  for (int y = 0; y < 32; ++y) {
    const sfx::OpticSample o = geometryAt(soft.b, 5, y);
    if (o.weight <= 0.001f) continue;
    const float glass = soft.redAtRow(static_cast<float>(y) + o.shiftV);
    EXPECT_NEAR(soft.out(5, y).x, soft.in(5, y).x + (glass - soft.in(5, y).x) * o.weight, 1e-5f) << y;
    if (o.weight < 0.99f) ++blended;
  }
  EXPECT_GT(blended, 2);
}

// Cauchy's formula for a material, and the trace's spread of a look at wavelength nm.
float spreadAt(float nm, float nd, float abbe, float chromatic, float dispersion) {
  const float B = (nd - 1.0f) / abbe / 1.9103887f, A = nd - B / 0.34527376f;
  const float um = nm / 1000.0f, n = A + B / (um * um);
  return 1.0f + ((n - 1.0f) / (nd - 1.0f) - 1.0f) * chromatic * 2.2f * dispersion;
}

TEST(PrismKernels, EachColourIsItsWeightedLooksThroughTheGlass) {
  // Every channel of a red ramp frame is red, so each colour of the result is the red ramp read
  // at the wavelengths' spreads, weighted by that colour's matching curve.
  for (int material : {0, 4}) {
    RampTrace t(8, 64, {{"glass", 0}, {"placement", 3}, {"focal", 50}, {"strength", 0.25}, {"chromAb", 1},
                        {"quality", 0}, {"material", static_cast<double>(material)}});
    for (uint32_t& px : t.frame) {
      const F4 c = sfx::unpackPixel(px);
      px = sfx::packPixel(f4(c.x, c.x, c.x, 1.0f));
    }
    ASSERT_EQ(t.b.wavelengths, 16);
    t.run();
    const float shift = -(0.32f * 0.25f * 64.0f + 0.25f * 64.0f);
    const int y = 50;
    float acc[3] = {0, 0, 0}, wsum[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
      const float nm = 400.0f + (static_cast<float>(i) + 0.5f) * 300.0f / 16.0f;
      const float k = spreadAt(nm, t.b.indexD, t.b.abbe, 1.0f, 1.0f);
      const float look = t.redAtRow(static_cast<float>(y) + shift * k);
      const auto g = [nm](float centre, float width) { return std::exp(-0.5f * std::pow((nm - centre) / width, 2.0f)); };
      const float wts[3] = {g(600, 38) + 0.32f * g(445, 20), g(545, 40), g(452, 28)};
      for (int c = 0; c < 3; ++c) {
        acc[c] += look * wts[c];
        wsum[c] += wts[c];
      }
    }
    const F4 o = t.out(3, y);
    EXPECT_NEAR(o.x, acc[0] / wsum[0], 2e-5f) << material;
    EXPECT_NEAR(o.y, acc[1] / wsum[1], 2e-5f) << material;
    EXPECT_NEAR(o.z, acc[2] / wsum[2], 2e-5f) << material;
    // Blue bends further than red: it reads higher up the ramp, so it is darker.
    EXPECT_LT(o.z, o.x - 1e-4f) << material;
  }
  // Lead glass spreads about 2.5 times as far as crown glass.
  const float crown = spreadAt(420, 1.5168f, 64.17f, 1, 1) - spreadAt(680, 1.5168f, 64.17f, 1, 1);
  const float lead = spreadAt(420, 1.8052f, 25.36f, 1, 1) - spreadAt(680, 1.8052f, 25.36f, 1, 1);
  EXPECT_NEAR(lead / crown, 64.17f / 25.36f, 0.01f);
}

TEST(PrismKernels, SmudgeGlintClipAndGlowSourceOnAFlatColour) {
  // A flat linear colour through a whole-frame wedge with one wavelength: the glass colour is
  // the colour itself, then the smudge greys and lifts it, then the soft clip.
  const F4 colour = f4(0.3f, 0.9f, 0.5f, 1.0f);
  TraceCase c(8, 8, with({{"glass", 1}, {"placement", 3}, {"haze", 1}, {"hiRecovery", 0}, {"chromAb", 0}, {"footage", 2}}),
              colour);
  c.run();
  const F4 s = sfx::unpackPixel(c.frame[0]);
  const float P = 0.25f, lum = 0.2126f * s.x + 0.7152f * s.y + 0.0722f * s.z;
  float R = s.x + (lum - s.x) * 0.5f * P + 0.08f * P, G = s.y + (lum - s.y) * 0.5f * P + 0.08f * P,
        B = s.z + (lum - s.z) * 0.5f * P + 0.09f * P;
  const float mx = std::max({R, G, B});
  ASSERT_GT(mx, 0.85f);
  const float scale = (0.85f + 0.4f * (1.0f - std::exp(-(mx - 0.85f) / 0.4f))) / mx;
  R *= scale;
  G *= scale;
  B *= scale;
  const F4 r = c.result[27];
  EXPECT_NEAR(r.x, R, 1e-5f);
  EXPECT_NEAR(r.y, G, 1e-5f);
  EXPECT_NEAR(r.z, B, 1e-5f);
  // Glow source: fully glass (w = 1, no edge term), brightness past 0.6 eased in.
  const float m2 = (std::max({R, G, B}) - 0.6f) / 0.6f, q = m2 * m2 * (3.0f - 2.0f * m2), g = 0.6f * q;
  const F4 gl = c.glow[27];
  EXPECT_NEAR(gl.x, R * g, 1e-5f);
  EXPECT_NEAR(gl.y, G * g, 1e-5f);
  EXPECT_NEAR(gl.z, B * g, 1e-5f);
  EXPECT_EQ(gl.w, 1.0f);
  // A dim colour gives no glow at all.
  TraceCase dim(8, 8, with({{"glass", 1}, {"placement", 3}, {"haze", 0}, {"hiRecovery", 0}, {"chromAb", 0}, {"footage", 2}}),
                f4(0.2f, 0.3f, 0.5f, 1.0f));
  dim.run();
  EXPECT_EQ(dim.glow[27].x, 0.0f);
  EXPECT_FLOAT_EQ(dim.result[27].z, sfx::unpackPixel(dim.frame[0]).z);
  // The highlight range eases in above 0.55: a look at 0.775 (m = 0.5) gets (2^2 - 1) x 0.25 + 1.
  TraceCase lift(8, 8, with({{"glass", 1}, {"placement", 3}, {"haze", 0}, {"hiRecovery", 2}, {"chromAb", 0}, {"footage", 2}}),
                 f4(0.2f, 0.2f, 0.775f, 1.0f));
  lift.run();
  const F4 l = sfx::unpackPixel(lift.frame[0]);
  const float m = (l.z - 0.55f) / 0.45f, qq = m * m * (3.0f - 2.0f * m), gain = 3.0f * qq * qq + 1.0f;
  const float top = l.z * gain, clip = (0.85f + 0.4f * (1.0f - std::exp(-(top - 0.85f) / 0.4f))) / top;
  EXPECT_NEAR(lift.result[27].x, l.x * gain * clip, 1e-5f);
  EXPECT_NEAR(lift.result[27].z, top * clip, 1e-5f);
}

TEST(PrismKernels, EarlierFrameFeedsEveryLookWhenChosen) {
  TraceCase c(8, 8, with({{"offSource", 1}, {"footage", 2}}), f4(0.2f, 0.2f, 0.2f, 1.0f));
  const std::vector<uint32_t> earlier(c.frame.size(), sfx::packPixel(f4(0.6f, 0.1f, 0.4f, 1.0f)));
  c.b.earlier = earlier.data();
  c.b.outsideMode = 1;
  c.run();
  const F4 e = sfx::unpackPixel(earlier[0]);
  EXPECT_FLOAT_EQ(c.result[0].x, e.x) << "clear pixels too";
  EXPECT_FLOAT_EQ(c.result[0].y, e.y);
  // Mirrored mode ignores an earlier frame handed in.
  c.b.outsideMode = 0;
  c.run();
  EXPECT_FLOAT_EQ(c.result[0].x, sfx::unpackPixel(c.frame[0]).x);
}

// The holding noise of the look, worked from its constants.
double lattice(uint64_t z) {
  z ^= z >> 31;
  z *= 0x94d049bb133111ebULL;
  z ^= z >> 29;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}
double octave(double d, uint64_t K) {
  const int64_t i = static_cast<int64_t>(std::floor(d));
  const double f = d - static_cast<double>(i), s = f * f * (3.0 - 2.0 * f);
  const uint64_t G = 0x9e3779b97f4a7c15ULL, iu = static_cast<uint64_t>(i);
  const double a = lattice((iu * G) ^ K), b = lattice((iu * G + G) ^ K);
  return (a * (1.0 - s) + b * s) * 2.0 - 1.0;
}
double noise3(double d, uint64_t K0, uint64_t K1, uint64_t K2) {
  return (octave(d, K0) + 0.5 * octave(2.03 * d, K1) + 0.25 * octave(4.1 * d, K2)) / 1.75;
}
sfx::Motion4 workedNoise(double seconds, double speed, int32_t seed, double rate, double shift, double turn) {
  const uint64_t C = 0xbf58476d1ce4e5b9ULL;
  const uint64_t S = static_cast<uint64_t>(static_cast<int64_t>(seed + 7)) * C;
  const double d = seconds * rate * speed;
  sfx::Motion4 m;
  m.x = noise3(d, S, S + C, S + 2 * C) * shift;
  m.y = noise3(1.1 * d, S + 3 * C, S + 4 * C, S + 5 * C) * shift;
  m.z = noise3(0.9 * d, S + 5 * C, S + 6 * C, S + 7 * C) * turn;
  return m;
}
double jump(int64_t j, uint64_t K) { return lattice(static_cast<uint64_t>(j) * 0x9e3779b97f4a7c15ULL ^ K) - 0.5; }

TEST(PrismMotion, NoiseAndStylesWorkedFromTheirConstants) {
  struct Case {
    double seconds, speed;
    int32_t seed;
  } cases[] = {{0.0, 1.0, 4131}, {1.37, 1.0, 4131}, {7.9, 2.5, 4262}, {123.4, 0.3, -9}, {-2.2, 1.0, 4000}};
  for (const Case& c : cases) {
    sfx::Motion4 got;
    got.w = 0.25;
    sfx::holdingNoise(got, c.seconds, c.speed, c.seed, 0.45, 0.018, 3.0);
    const sfx::Motion4 want = workedNoise(c.seconds, c.speed, c.seed, 0.45, 0.018, 3.0);
    EXPECT_NEAR(got.x, want.x, 1e-12) << c.seconds;
    EXPECT_NEAR(got.y, want.y, 1e-12) << c.seconds;
    EXPECT_NEAR(got.z, want.z, 1e-12) << c.seconds;
    EXPECT_EQ(got.w, 0.25) << "the bend change is left alone";
    // It adds to what is there.
    sfx::Motion4 twice = got;
    sfx::holdingNoise(twice, c.seconds, c.speed, c.seed, 0.45, 0.018, 3.0);
    EXPECT_NEAR(twice.x, 2.0 * want.x, 1e-12);
  }
  // The styles, take 1 (seed 4131), at 1.37 s and speed 1.5.
  const double t = 1.37, sp = 1.5;
  const auto n = [&](double rate, double a, double b) { return workedNoise(t, sp, 4131, rate, a, b); };
  const auto sum = [](sfx::Motion4 a, sfx::Motion4 b) {
    return sfx::Motion4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
  };
  const double p = sp * t * 0.25 * 6.2831853;
  const double sw = std::min(t / std::max(6.0 / sp, 0.5), 1.0), s = sw * sw * (3.0 - 2.0 * sw);
  const sfx::Motion4 breathing = sum({0, 0.01 * std::sin(p), 0.6 * std::sin(p + 0.8), 0}, n(0.3, 0.004, 0.4));
  struct Style {
    int style;
    sfx::Motion4 want;
  } styles[] = {
      {1, n(6.0, 0.0008, 0.05)},
      {2, breathing},
      {3, n(0.12, 0.04, 6.0)},
      {4, sum(n(0.45, 0.018, 3.0), n(3.0, 0.002, 0.3))},
      {5, sum(n(0.9, 0.025, 5.0), n(6.0, 0.004, 0.6))},
      {7, sum({0.9 - 0.9 * s, 0, 0, 0}, n(0.5, 0.008, 1.5))},
      {8, sum({0.9 - 1.8 * s, 0, 0, 0}, n(0.5, 0.008, 1.5))},
      {9, sum({0.9 * s, 0, 0, 0}, n(0.5, 0.008, 1.5))},
      {10, sum({0, 0, sp * t * 25.0, 0}, n(0.4, 0.006, 0.0))},
      {12, sum({0, 0, 0, 0.35 * std::sin(sp * t * 0.6 * 6.2831853)}, n(0.4, 0.005, 0.8))},
  };
  for (const Style& st : styles) {
    const sfx::Motion4 got = sfx::holdingMotion(st.style, t, sp, 1, 120);
    EXPECT_NEAR(got.x, st.want.x, 1e-9) << st.style;
    EXPECT_NEAR(got.y, st.want.y, 1e-9) << st.style;
    EXPECT_NEAR(got.z, st.want.z, 1e-9) << st.style;
    EXPECT_NEAR(got.w, st.want.w, 1e-9) << st.style;
  }
  // Frenzy: a jump in the first quarter of each 0.4 s segment, then noise.
  {
    const uint64_t C = 0xbf58476d1ce4e5b9ULL, K = static_cast<uint64_t>(int64_t{131 + 4018}) * C;
    for (double at : {1.37, 1.41}) {
      const double u = sp * at * 2.5;
      const int64_t k = static_cast<int64_t>(std::floor(u));
      const double f = u - static_cast<double>(k), b = f < 0.25 ? (4 * f) * (4 * f) * (3 - 2 * (4 * f)) : 1.0;
      const auto v = [&](int m) { return jump(k - 1, K + m * C) * (1 - b) + jump(k, K + m * C) * b; };
      const sfx::Motion4 nz = workedNoise(at, sp, 4131, 4.0, 0.004, 1.0);
      const sfx::Motion4 got = sfx::holdingMotion(6, at, sp, 1, 120);
      EXPECT_NEAR(got.x, v(0) * 0.25 + nz.x, 1e-9) << at;
      EXPECT_NEAR(got.y, v(1) * 0.15 + nz.y, 1e-9) << at;
      EXPECT_NEAR(got.z, v(2) * 40.0 + nz.z, 1e-9) << at;
    }
  }
  // On the beat at 96 BPM: a move takes the first 12 % of each 0.625 s beat.
  {
    const uint64_t C = 0xbf58476d1ce4e5b9ULL, K = static_cast<uint64_t>(int64_t{131 * 3 + 4028}) * C;
    for (double at : {1.9, 1.27}) {
      const double P = 60.0 / 96.0;
      const int64_t k = static_cast<int64_t>(std::floor(at / P));
      const double z = std::min((at - static_cast<double>(k) * P) / P / 0.12, 1.0), e = z * z * (3 - 2 * z);
      const sfx::Motion4 got = sfx::holdingMotion(11, at, sp, 3, 96);
      EXPECT_NEAR(got.x, (jump(k - 1, K) + e * (jump(k, K) - jump(k - 1, K))) * 0.2, 1e-12) << at;
      EXPECT_NEAR(got.z, (jump(k - 1, K + C) + e * (jump(k, K + C) - jump(k - 1, K + C))) * 30.0, 1e-12) << at;
      EXPECT_EQ(got.y, 0.0);
      EXPECT_EQ(got.w, 0.0);
    }
  }
}

TEST(PrismRender, HoldingMotionMovesTurnsAndBendsTheGlassByTheAmount) {
  // Push pull at take 1: the block takes the motion times the amount, the shift across in frame
  // heights, the shift down in frame heights with row 0 at the top, the turn in degrees.
  for (int style : {3, 12}) {
    const double seconds = 2.0;
    const sfx::Motion4 m = sfx::holdingMotion(style, seconds, 1.0, 1, 120);
    const sfx::ShardBlock b = sfx::shardPlan(with({{"hand", static_cast<double>(style)}, {"handAmount", 0.5}}), 640, 360,
                                             48.0, 24.0, nullptr, nullptr);
    EXPECT_NEAR(b.centreX, (0.5 + 0.5 * m.x * 360.0 / 640.0) * 640.0, 1e-3) << style;
    EXPECT_NEAR(b.centreY, 360.0 * (1.0 - 0.5 + 0.5 * m.y), 1e-3) << style;
    EXPECT_NEAR(b.angle, 0.5 * m.z * 3.14159265 / 180.0, 1e-6) << style;
    EXPECT_NEAR(b.bend, 1.0 + 0.5 * m.w, 1e-6) << style;
  }
  // Position, angle and bend as set, and each material's glass.
  const sfx::ShardBlock b = plan(with({{"posX", 0.25}, {"posY", 0.75}, {"angle", 30}, {"strength", 1.5}}), 400, 200);
  EXPECT_FLOAT_EQ(b.centreX, 100.0f);
  EXPECT_FLOAT_EQ(b.centreY, 50.0f);
  EXPECT_NEAR(b.angle, 30.0f * 3.14159265f / 180.0f, 1e-6f);
  EXPECT_FLOAT_EQ(b.bend, 1.5f);
  const float table[5][2] = {{1.5168f, 64.17f}, {1.62f, 36.37f}, {1.7174f, 29.51f}, {1.4917f, 57.44f}, {1.8052f, 25.36f}};
  for (int i = 0; i < 5; ++i) {
    const sfx::ShardBlock g = plan(with({{"material", static_cast<double>(i)}}), 10, 10);
    EXPECT_FLOAT_EQ(g.indexD, table[i][0]) << i;
    EXPECT_FLOAT_EQ(g.abbe, table[i][1]) << i;
  }
  EXPECT_EQ(plan(with({{"take", 4}}), 10, 10).seed, 89);
}


TEST(PrismRender, EarlierFrameIsTheChosenNumberOfFramesBack) {
  // With the glass held still, "Earlier frame" shows frame t - k as the mirrored mode shows it at t - k.
  Rig rig(40, 24);
  for (int back : {1, 3, 8}) {
    const std::vector<F4> earlier = rig.render(quiet({{"offSource", 1}, {"earlierBy", static_cast<double>(back)}}), 12.0);
    const std::vector<F4> then = rig.render(quiet({{"offSource", 0}}), 12.0 - back);
    EXPECT_TRUE(same(earlier, then)) << back;
  }
}

TEST(PrismGeometry, ShortReedsAndDentsKeepTheirSmallestPitch) {
  // texSize 5 at H = 100 asks for reeds of 2 pixels and dents of 1.5: both are held at 4.
  sfx::ShardBlock reed = wholeFrame(6), dent = wholeFrame(10);
  reed.patternSize = dent.patternSize = 5.0f;
  sfx::OpticSample rec[4];
  // Sub-samples 0.7 x 2 = 1.4 from (29.5, 9.5): (28.1, 8.1) first.
  sfx::shardRecords(rec, reed, 129, 59);
  const float q = 28.1f / 4.0f - 7.0f - 0.5f;
  EXPECT_NEAR(rec[0].shiftU, -q * 4.0f * 2.2f, 1e-3f);
  sfx::shardRecords(rec, dent, 129, 59);
  // 28.1 / 4 = 7.025: column 7 is odd, so its rows move half a dent: 8.1 / 4 + 0.5 = 2.525.
  EXPECT_NEAR(rec[0].shiftU, (7.025f - 7.0f - 0.5f) * 4.0f * 1.4f, 1e-3f);
  EXPECT_NEAR(rec[0].shiftV, (2.525f - 2.0f - 0.5f) * 4.0f * 1.4f, 1e-3f);
}

TEST(PrismKernels, ItemsOutsideTheLaunchWriteNothing) {
  // The GPU runs whole 16 by 16 blocks: items past the size must leave memory alone.
  std::vector<uint32_t> frame(4 * 4, sfx::packPixel(f4(0.5f, 0.5f, 0.5f, 1.0f)));
  std::vector<F4> result(4 * 5, f4(-3, -3, -3, -3)), glow(4 * 5, f4(-3, -3, -3, -3));
  sfx::ShardBlock b = plan(defaults(), 4, 4);
  b.current = frame.data();
  b.result = result.data();
  b.glowSource = glow.data();
  for (const auto& xy : {std::pair{4, 0}, std::pair{0, 4}, std::pair{-1, 2}, std::pair{2, -1}}) sfx::shardItem(b, xy.first, xy.second);
  for (const F4& c : result) EXPECT_EQ(c.x, -3.0f);
  for (const F4& c : glow) EXPECT_EQ(c.x, -3.0f);
  std::vector<F4> out(4 * 5, f4(-3, -3, -3, -3));
  sfx::ShardFinBlock fin{};
  fin.width = fin.height = 4;
  fin.result = result.data();
  fin.output = out.data();
  for (const auto& xy : {std::pair{4, 0}, std::pair{0, 4}, std::pair{-1, 2}, std::pair{2, -1}}) sfx::shardfinItem(fin, xy.first, xy.second);
  for (const F4& c : out) EXPECT_EQ(c.x, -3.0f);
}

TEST(PrismGeometry, FrostedGlassScattersByHashAndNoise) {
  // First sub-sample (26, 6) of pixel (129, 59): noise cells of g = 2 pixels, grain by the
  // truncated position, all times e x 0.04 x H = 4.
  const sfx::ShardBlock b = wholeFrame(8);
  sfx::OpticSample rec[4];
  ASSERT_EQ(sfx::shardRecords(rec, b, 129, 59), 4);
  const uint32_t seed = static_cast<uint32_t>(b.seed);
  const float nA = sfx::valueNoise2D(13.0f, 3.0f, seed), nB = sfx::valueNoise2D(13.0f + 9.1f, 3.0f, seed);
  const float hA = sfx::hash3(26u, 6u, seed + 3u), hB = sfx::hash3(26u, 6u, seed + 4u);
  EXPECT_NEAR(rec[0].shiftU, ((hA - 0.5f) + 0.6f * (nA - 0.5f)) * 4.0f, 1e-4f);
  EXPECT_NEAR(rec[0].shiftV, ((hB - 0.5f) + 0.6f * (nB - 0.5f)) * 4.0f, 1e-4f);
}

TEST(PrismRender, SecondsUseTheFrameRateFromOneUp) {
  EXPECT_FLOAT_EQ(sfx::shardPlan(defaults(), 16, 9, 3.0, 1.5, nullptr, nullptr).seconds, 2.0f);
  EXPECT_FLOAT_EQ(sfx::shardPlan(defaults(), 16, 9, 3.0, 1.0, nullptr, nullptr).seconds, 3.0f);
  EXPECT_FLOAT_EQ(sfx::shardPlan(defaults(), 16, 9, 3.0, 0.0, nullptr, nullptr).seconds, 3.0f);
}

TEST(PrismRender, IntensityQualityAndStylePastTheirListsHaveTheirOwnMeaning) {
  // Intensity past Light and Heavy bends as Standard; quality past Good is Fast; a style past
  // the list holds the glass still.
  for (double intensity : {-1.0, 3.0}) EXPECT_FLOAT_EQ(plan(with({{"intensity", intensity}}), 10, 10).bend, 1.0f) << intensity;
  EXPECT_EQ(plan(with({{"quality", -1}}), 10, 10).wavelengths, 5);
  EXPECT_EQ(plan(with({{"quality", 5}, {"glass", 8}}), 10, 10).wavelengths, 3);
  const sfx::ShardBlock still = sfx::shardPlan(with({{"hand", 20}}), 64, 36, 30.0, 24.0, nullptr, nullptr);
  EXPECT_FLOAT_EQ(still.centreX, 32.0f);
  EXPECT_FLOAT_EQ(still.centreY, 18.0f);
  EXPECT_EQ(still.angle, 0.0f);
}

TEST(PrismRender, GlowRadiusFollowsTheFrameHeight) {
  // 18 pixels on 1080 lines, at least 2; a context without a usable scale counts lines itself.
  struct Case {
    int height;
    float scale;
    int radius;
  } cases[] = {{360, 1.0f / 3.0f, 6}, {360, 0.0f, 6}, {360, std::numeric_limits<float>::quiet_NaN(), 6}, {60, 60.0f / 1080.0f, 2}};
  for (const Case& c : cases) {
    Rig rig(16, c.height, &counting());
    rig.ctx.scale = c.scale;
    counting().lastBlurRadius = 0;
    rig.render(defaults(), 10.0);
    EXPECT_EQ(counting().lastBlurRadius, c.radius) << c.height << " " << c.scale;
  }
}

TEST(PrismGeometry, FineRipplesKeepTheirSmallestPitch) {
  // texSize 5 at H = 100 asks for rings 2 pixels apart: held at 4.
  sfx::ShardBlock b = wholeFrame(11);
  b.patternSize = 5.0f;
  const float u = 29.5f, v = 9.5f, r = std::sqrt(u * u + v * v) + 0.001f;
  const float w = std::sin(6.2831855f * r / 4.0f) * 1.2f;
  const sfx::OpticSample o = geometryAt(b, 129, 59);
  EXPECT_NEAR(o.shiftU, u / r * w, 1e-3f);
  EXPECT_NEAR(o.shiftV, v / r * w, 1e-3f);
}
}  // namespace
