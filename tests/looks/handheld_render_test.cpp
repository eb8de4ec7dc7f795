// The HANDHELD render through the engine on the CPU: what the parameters turn into, an unmoved
// picture without motion, blur and rolling shutter on a moving shot, the automatic zoom kept in
// the state store, the diagnostic view, and sound results for bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/ctx.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/handheld/handheld_look.h"
#include "looks/handheld/handheld_operator.h"
#include "looks/handheld/handheld_render.h"

namespace {

namespace hh = sfx::handheld;

// These are positions in Params::values, which defaults() fills in the order of
// operatorLook().params. Inserting a parameter there shifts the ones after it, and these numbers
// have to follow.
enum P : int {
  Intensity = 0, Amount = 1, Take = 2, Quality = 3, Lens = 4, DigitalZoom = 5, ClipLens = 6, TimeOffset = 8,
  PanPct = 9, TiltPct = 10, RollPct = 11, TransPct = 12, PushPct = 13, Drift = 15, DriftSpeed = 16,
  Nervousness = 18, Corrections = 19, RecSource = 32, RecBlend = 33, RecAmount = 34, Shutter = 35,
  RollingShutter = 36, DisplayRef = 37, Edges = 38, ZoomLimit = 39, Show = 40, Mix = 41
};

// texts gets the same length as values, so one index addresses both lists for a parameter.
sfx::Params defaults() {
  sfx::Params p;
  for (const sfx::ParamDef& d : sfx::operatorLook().params) p.values.push_back(d.defaultValue);
  p.texts.resize(p.values.size());
  return p;
}

// The base set is taken by value, so passing a shared one such as fast leaves it unchanged. When a
// parameter is listed twice the later entry wins. The index is not checked against the list's
// length.
sfx::Params with(std::initializer_list<std::pair<P, double>> set, sfx::Params p = defaults()) {
  for (const auto& s : set) p.values[static_cast<size_t>(s.first)] = s.second;
  return p;
}

// Starts from the defaults, so a parameter the preset does not list keeps its default value.
sfx::Params withPreset(const sfx::Preset& pr) {
  sfx::Params p = defaults();
  for (const sfx::PresetValue& v : pr.values) p.values[static_cast<size_t>(v.index)] = v.value;
  return p;
}

// A gradient with a texture, so any movement changes pixels.
uint32_t texture(int x, int y) {
  // Neighbouring columns differ strongly in red: x = 1, 2, 3 give 0.37, 0.74 and 0.10, since 111 %
  // 101 is 10. Even a shift of one pixel therefore changes the values.
  return sfx::packPixel(sfx::f4((x * 37 % 101) / 100.0f, (y * 53 % 97) / 96.0f, ((x + 2 * y) % 7) / 6.0f, 1.0f));
}

// ctx.state points at the state member and ctx.fetch captures this, so a Rig has to stay where it
// was built: a copy would still use the first object's store and picture.
struct Rig {
  sfx::Ctx ctx;
  sfx::StateMap state;
  std::function<uint32_t(int, int)> picture = texture;
  // When false, fetch hands out a null frame; the call still counts in fetches.
  bool haveFrame = true;
  int fetches = 0;

  Rig(int w, int h, double time = 240.0) {
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = w;
    ctx.height = h;
    // Time counts frames: 240 at 24 fps is second 10 of the take.
    ctx.time = time;
    ctx.fps = 24.0;
    // The scale is 1 at a height of 1080, so a picture 27 rows high gets 0.025. Tests that look at
    // drawn dots set it to 1 themselves.
    ctx.scale = static_cast<float>(h) / 1080.0f;
    ctx.state = &state;
    // Negative sizes become 0 before the multiplication; cast directly to size_t they would ask
    // for a huge buffer.
    const size_t px = static_cast<size_t>(w > 0 ? w : 0) * static_cast<size_t>(h > 0 ? h : 0);
    // The output is sized once, here. Changing ctx.width later does not resize it, which the test
    // of bad contexts uses.
    ctx.output = sfx::acquireBuffer(*ctx.pool, px * sizeof(sfx::F4));
    // The requested time is ignored, so the source is a still picture and a difference between two
    // renders comes from the camera or the parameters. The lambda reads picture, haveFrame and the
    // size at each call, so tests may change them between renders.
    ctx.fetch = [this](double) -> std::shared_ptr<sfx::DBuf> {
      ++fetches;
      if (!haveFrame) return nullptr;
      const int W = ctx.width, H = ctx.height;
      auto buf = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(W) * static_cast<size_t>(H) * 4u);
      auto* p = static_cast<uint32_t*>(buf->ptr);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) p[static_cast<size_t>(y) * W + x] = picture(x, y);
      return buf;
    };
  }

  // The frames list is emptied for each render but the state store is kept, so a zoom memo carries
  // over from one render to the next.
  void render(const sfx::Params& p) {
    auto* o = static_cast<sfx::F4*>(ctx.output->ptr);
    // No valid result holds -7, so a pixel the render skips is caught by the range and alpha
    // checks.
    for (size_t i = 0; i < pixelCount(); ++i) o[i] = sfx::f4(-7.0f, -7.0f, -7.0f, -7.0f);
    ctx.frames.clear();
    sfx::renderOperator(ctx, p);
  }
  size_t pixelCount() const { return static_cast<size_t>(ctx.width) * static_cast<size_t>(ctx.height); }
  sfx::F4 at(int x, int y) const {
    return static_cast<const sfx::F4*>(ctx.output->ptr)[static_cast<size_t>(y) * ctx.width + x];
  }
  // Returns a copy, four floats per pixel, that stays valid after the next render overwrites the
  // output.
  std::vector<float> pixels() const {
    const auto* f = static_cast<const float*>(ctx.output->ptr);
    return std::vector<float>(f, f + pixelCount() * 4);
  }
  // Returns null when nothing is stored. The result shares ownership, so a test that holds it
  // keeps the old memo alive after a rebuild, and comparing pointers then tells a new memo from a
  // kept one. The cast relies on the key holding a ZoomMemo.
  std::shared_ptr<hh::ZoomMemo> memo(sfx::StateMap& m) const {
    auto it = m.find(hh::kZoomStateKey);
    return it == m.end() ? nullptr : std::static_pointer_cast<hh::ZoomMemo>(it->second);
  }
  std::shared_ptr<hh::ZoomMemo> memo() { return memo(state); }
};

void expectSourceUnmoved(const Rig& rig) {
  for (int y = 0; y < rig.ctx.height; ++y)
    for (int x = 0; x < rig.ctx.width; ++x) {
      // The expected colour makes the same trip through packPixel as the fetched frame, so the
      // rounding of packing does not count as an error.
      const sfx::F4 want = sfx::unpackPixel(rig.picture(x, y));
      const sfx::F4 got = rig.at(x, y);
      ASSERT_NEAR(got.x, want.x, 2e-6) << x << "," << y;
      ASSERT_NEAR(got.y, want.y, 2e-6) << x << "," << y;
      ASSERT_NEAR(got.z, want.z, 2e-6) << x << "," << y;
      ASSERT_EQ(got.w, 1.0f);
    }
}

// Red below 0 or alpha other than 1 exposes the -7 fill of render(). A failed ASSERT leaves just
// this helper and the calling test goes on, so the label in what tells which render failed.
void expectWrittenAndOpaque(const Rig& rig, const std::string& what) {
  for (size_t i = 0; i < rig.pixelCount(); ++i) {
    const sfx::F4 c = static_cast<const sfx::F4*>(rig.ctx.output->ptr)[i];
    ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z)) << what << " pixel " << i;
    ASSERT_GE(c.x, 0.0f) << what;
    ASSERT_LE(c.x, 1.0f + 1e-5f) << what;
    ASSERT_EQ(c.w, 1.0f) << what;
  }
}

// ---------------------------------------------------------------------------------------------
// Parameters.

TEST(HandheldDerive, ShutterQualityAndReadout) {
  struct Case {
    double shutter, quality, rolling, displayRef;
    int subs, keys;
    bool linear;
    double angle;
  };
  // Shutter choices 0 to 3 give 0, 180, 360 and 90 degrees; at 180 degrees and 24 fps the exposure
  // is 0.5 / 24 = 1/48 s. Quality 0 takes 12 samples, 1 takes 6 and the other values here 3, but a
  // closed shutter takes one. No readout needs a single row key. Linear needs both an open shutter
  // and displayRef on.
  const Case cases[] = {
      {1, 1, 12, 1, 6, 17, true, 180},   {1, 0, 12, 1, 12, 17, true, 180}, {2, 2, 0, 1, 3, 1, true, 360},
      {3, 7, 5, 0, 3, 17, false, 90},    {0, 0, 12, 1, 1, 17, false, 0},   {1, -3, 12, 1, 3, 17, true, 180},
  };
  for (const Case& c : cases) {
    const hh::Derived d = hh::derive(with({{Shutter, c.shutter}, {Quality, c.quality}, {RollingShutter, c.rolling},
                                           {DisplayRef, c.displayRef}}),
                                     64, 36, 48.0, 24.0);
    EXPECT_EQ(d.subSamples, c.subs) << c.shutter << " " << c.quality;
    EXPECT_EQ(d.rowKeys, c.keys) << c.rolling;
    EXPECT_EQ(d.linear, c.linear) << c.shutter << " " << c.displayRef;
    EXPECT_EQ(d.shutterAngle, c.angle);
    EXPECT_DOUBLE_EQ(d.exposure, c.angle / 360.0 / 24.0);
  }
}

TEST(HandheldDerive, ScalesTimeAndLens) {
  const hh::Derived d = hh::derive(with({{Intensity, 2}, {Amount, 0.5}, {TimeOffset, 1.5}, {Take, 3}}), 360, 200,
                                   48.0, 24.0);
  // Intensity 2 stands for a factor of 1.6, so half the amount gives 0.8.
  EXPECT_EQ(d.motionScale, 0.5f * 1.6f);
  EXPECT_EQ(d.settings.seed, 3 * 7919 + 1000);
  // Frame 48 at 24 fps is second 2, and the offset is added in seconds: 3.5.
  EXPECT_DOUBLE_EQ(d.T, 2.0 + 1.5);
  // The focal length in pixels is the width times lens / 36: 360 * 35 / 36 = 350.
  EXPECT_DOUBLE_EQ(d.fpx, 360.0 * 35.0 / 36.0);
  EXPECT_DOUBLE_EQ(d.settings.stepNod, static_cast<double>(0.15f)) << "the step dip is not scaled";
  // Parameters pass through float, so the expected value starts from 0.6f. The double 0.6 differs
  // by about 2e-8, more than EXPECT_DOUBLE_EQ accepts.
  EXPECT_DOUBLE_EQ(d.settings.drift, static_cast<double>(0.6f) * static_cast<double>(0.8f));
  // Corrections turn from percent into a fraction, 70 to 0.7, and are not multiplied by the motion
  // scale.
  EXPECT_DOUBLE_EQ(d.settings.corrections, static_cast<double>(70.0f) * 0.01);
  // A frame rate below one counts as one.
  EXPECT_DOUBLE_EQ(hh::derive(defaults(), 8, 8, 3.0, 0.25).T, 3.0);
  // A rate that is not a number is replaced by 24, not by the lower bound of one.
  EXPECT_DOUBLE_EQ(hh::derive(defaults(), 8, 8, 3.0, std::nan("")).rate, 24.0);
  // The crop for a longer lens never zooms out.
  EXPECT_EQ(hh::derive(with({{DigitalZoom, 1}, {Lens, 24}, {ClipLens, 35}}), 8, 8, 0, 24).cropZoom, 1.0);
  // A 70 mm view cut from a 35 mm clip magnifies by 70 / 35 = 2. The case above would give 24 / 35
  // = 0.69 and is held at 1.
  EXPECT_DOUBLE_EQ(hh::derive(with({{DigitalZoom, 1}, {Lens, 70}, {ClipLens, 35}}), 8, 8, 0, 24).cropZoom,
                   static_cast<double>(70.0f) / static_cast<double>(35.0f));
  EXPECT_EQ(hh::derive(with({{DigitalZoom, 0}, {Lens, 70}}), 8, 8, 0, 24).cropZoom, 1.0);
}

TEST(HandheldDerive, NotANumberReadsAsTheDefault) {
  sfx::Params nan = defaults();
  for (double& v : nan.values) v = std::numeric_limits<double>::quiet_NaN();
  const hh::Derived a = hh::derive(nan, 32, 18, 10.0, 24.0), b = hh::derive(defaults(), 32, 18, 10.0, 24.0);
  EXPECT_EQ(a.signature, b.signature);
  // The table is compared too because the signature leaves some parameters out. NaN never equals
  // itself, so one that slipped into the table would fail here as well.
  EXPECT_EQ(hh::warpTable(a, 1.0), hh::warpTable(b, 1.0));
  sfx::Params shortList = defaults();
  // Five values keep the entries up to Lens; the missing ones must read as their defaults.
  shortList.values.resize(5);
  EXPECT_EQ(hh::derive(shortList, 32, 18, 10.0, 24.0).signature, b.signature);
}

TEST(HandheldDerive, SignatureLeavesOutQualityOffsetViewAndMix) {
  const std::string base = hh::derive(defaults(), 64, 36, 0, 24).signature;
  // rfind with position 0 tests for a prefix: the frame size leads the signature.
  EXPECT_EQ(base.rfind("opzoom:64x36,", 0), 0u) << base;
  EXPECT_NE(base.find(",1.000000,1.000000,1.000000,35.000000,"), std::string::npos) << base;
  // Changing one of these must not throw away a stored zoom, since the memo is looked up by this
  // signature.
  for (auto kept : {std::make_pair(Quality, 0.0), std::make_pair(TimeOffset, 5.0), std::make_pair(Show, 2.0),
                    std::make_pair(Mix, 0.3)})
    EXPECT_EQ(hh::derive(with({kept}), 64, 36, 0, 24).signature, base) << kept.first;
  EXPECT_NE(hh::derive(with({{Take, 2}}), 64, 36, 0, 24).signature, base);
  EXPECT_NE(hh::derive(defaults(), 64, 38, 0, 24).signature, base);
}

TEST(HandheldDerive, SameTimeAndParametersGiveTheSameTable) {
  const auto table = [](const sfx::Params& p) {
    hh::Derived d = hh::derive(p, 96, 54, 100.0, 24.0);
    // The path is worked out for the seconds around T before the table asks for poses there. It
    // changes d.settings, so d is not const.
    sfx::handheld::operatorPath(d.settings, d.T - 5, d.T + 1);
    return hh::warpTable(d, 1.05);
  };
  const std::vector<float> a = table(defaults());
  // 17 row keys times 6 sub-samples times 6 warp entries, 612 floats.
  EXPECT_EQ(a.size(), 17u * 6u * 6u);
  EXPECT_EQ(table(defaults()), a);
  EXPECT_NE(table(with({{Take, 2}})), a);
}

// ---------------------------------------------------------------------------------------------
// Picture.

TEST(HandheldRender, NoMotionLeavesThePictureUnmoved) {
  // No operator motion and no zoom: every warp is the identity.
  const sfx::Params cases[] = {
      with({{Amount, 0}, {Edges, 1}}),
      with({{Amount, 0}, {Edges, 2}, {RecSource, 3}, {Shutter, 2}}),
      with({{Amount, 0}, {Edges, 0}, {ZoomLimit, 0}}),
      with({{PanPct, 0}, {TiltPct, 0}, {RollPct, 0}, {TransPct, 0}, {PushPct, 0}, {Edges, 1}}),
  };
  // A fresh rig per set keeps a stored zoom from reaching the next one. The sets get the identity
  // in different ways: no amount, or percent factors of 0 that cancel a moving operator. Mirror
  // and black edges use no automatic zoom, and with edges 0 a limit of 0 holds the zoom at 1.
  for (const sfx::Params& p : cases) {
    Rig rig(23, 13);
    rig.render(p);
    expectSourceUnmoved(rig);
  }
}

TEST(HandheldRender, NoMotionWithAutomaticZoomMagnifiesByOnePercent) {
  Rig rig(40, 20);
  rig.render(with({{Amount, 0}}));
  ASSERT_TRUE(rig.memo());
  EXPECT_DOUBLE_EQ(rig.memo()->second, 1.01);
  // The limit caps it.
  Rig capped(40, 20);
  capped.render(with({{Amount, 0}, {ZoomLimit, 0.5}}));
  // A limit of 0.5 percent allows 1.005, which is less than the usual minimum of 1.01.
  EXPECT_DOUBLE_EQ(capped.memo()->second, 1.0 + 0.01 * static_cast<double>(0.5f));
}

TEST(HandheldRender, RendersAreRepeatableAndTakesDiffer) {
  Rig rig(48, 27);
  rig.render(defaults());
  const std::vector<float> first = rig.pixels();
  // Without the stored zoom the second render has to work it out again, and must arrive at the
  // same pixels.
  rig.state.clear();
  rig.render(defaults());
  EXPECT_EQ(rig.pixels(), first);
  rig.render(with({{Take, 5}}));
  EXPECT_NE(rig.pixels(), first);
  // Take 5 has replaced the stored zoom, so this also shows that going back rebuilds the right
  // one.
  rig.render(defaults());
  EXPECT_EQ(rig.pixels(), first);
}

TEST(HandheldRender, CameraMovesOverTime) {
  Rig rig(48, 27, 100.0);
  rig.render(defaults());
  const std::vector<float> a = rig.pixels();
  rig.ctx.time = 112.0;
  rig.render(defaults());
  EXPECT_NE(rig.pixels(), a);
  expectWrittenAndOpaque(rig, "defaults");
}

// A white square on black, and the share of its pixels in between (edges softened by blur).
uint32_t square(int x, int y) {
  const bool in = x >= 24 && x < 40 && y >= 12 && y < 28;
  return in ? sfx::packPixel(sfx::f4(1, 1, 1, 1)) : sfx::packPixel(sfx::f4(0, 0, 0, 1));
}
// Counts pixels clearly between black and white; the margins of 0.04 leave out values that are
// nearly pure.
int softPixels(const Rig& rig) {
  int n = 0;
  for (int y = 0; y < rig.ctx.height; ++y)
    for (int x = 0; x < rig.ctx.width; ++x) {
      const float v = rig.at(x, y).x;
      if (v > 0.04f && v < 0.96f) ++n;
    }
  return n;
}

TEST(HandheldRender, OpenShutterBlursTheMovingPicture) {
  // A fast wander with no reframing: the camera moves many pixels over one exposure.
  const sfx::Params fast = with({{Drift, 4}, {DriftSpeed, 3}, {Corrections, 0}, {Intensity, 2}, {Amount, 2},
                                 {RollingShutter, 0}, {Edges, 2}, {RecSource, 3}, {RecAmount, 300}});
  // Counts are added over three moments, as the camera may be almost still at one of them.
  // Resampling softens some edge pixels even with the shutter closed, hence the comparison by
  // ratio and not with zero.
  int sharp = 0, blurred = 0;
  for (double t : {240.0, 251.0, 262.0}) {
    Rig rig(64, 40, t);
    rig.picture = square;
    rig.render(with({{Shutter, 0}}, fast));
    sharp += softPixels(rig);
    rig.render(with({{Shutter, 2}, {Quality, 0}}, fast));
    blurred += softPixels(rig);
  }
  EXPECT_GT(blurred, 2 * sharp) << sharp << " soft pixels without blur";
}

TEST(HandheldRender, RollingShutterSkewsAPanAcrossTheRows) {
  // Pan only (tilt, roll, shifts and push off), no blur: each row is the source shifted; with a
  // readout time the shift differs from row to row.
  const sfx::Params panOnly = with({{Drift, 4}, {DriftSpeed, 3}, {Corrections, 0}, {Amount, 2}, {Intensity, 2},
                                    {TiltPct, 0}, {RollPct, 0}, {TransPct, 0}, {PushPct, 0}, {Shutter, 0},
                                    {Edges, 2}, {RecSource, 3}, {RecAmount, 300}});
  // Returns how many columns the bar's left edge wanders over the rows; 0 means a straight edge.
  // Rows without a bright pixel are skipped. If the bar is nowhere in view the result is -1 -
  // 1048576, which makes the checks below fail instead of passing unnoticed.
  const auto edgeSpread = [](Rig& rig) {
    // Column of the bar's left edge per row (first pixel above half).
    int lo = 1 << 20, hi = -1;
    for (int y = 0; y < rig.ctx.height; ++y) {
      int edge = -1;
      for (int x = 0; x < rig.ctx.width; ++x)
        if (rig.at(x, y).x > 0.5f) {
          edge = x;
          break;
        }
      if (edge < 0) continue;
      lo = std::min(lo, edge);
      hi = std::max(hi, edge);
    }
    return hi - lo;
  };
  int still = 0, skewed = 0;
  for (double t : {240.0, 247.0, 253.0}) {
    Rig rig(96, 48, t);
    rig.picture = [](int x, int) { return x >= 40 && x < 56 ? sfx::packPixel(sfx::f4(1, 1, 1, 1)) : 0u; };
    // No readout means one row key, so the rows share one shift and the edge stays straight.
    rig.render(with({{RollingShutter, 0}}, panOnly));
    still += edgeSpread(rig);
    rig.render(with({{RollingShutter, 40}}, panOnly));
    skewed += edgeSpread(rig);
  }
  EXPECT_EQ(still, 0);
  EXPECT_GT(skewed, 2);
}

// ---------------------------------------------------------------------------------------------
// Automatic zoom memo.

TEST(HandheldRender, AutomaticZoomIsKeptUntilItsSignatureChanges) {
  Rig rig(64, 36);
  rig.render(defaults());
  const std::shared_ptr<hh::ZoomMemo> first = rig.memo();
  ASSERT_TRUE(first);
  // The signature here is derived at time 0 while the render ran at frame 240: the time is not
  // part of it.
  EXPECT_EQ(first->first, hh::derive(defaults(), 64, 36, 0, 24).signature);
  EXPECT_GE(first->second, 1.0);
  // The default limit allows 10 percent; the 1e-9 leaves room for rounding.
  EXPECT_LE(first->second, 1.1 + 1e-9);
  EXPECT_GT(first->second, 1.01) << "the default operator's motion needs more than the minimum";

  // Quality, start offset, view and the time keep the memo.
  rig.render(with({{Quality, 2}, {TimeOffset, 3}, {Show, 1}}));
  rig.ctx.time = 300.0;
  rig.render(defaults());
  // Compares pointers, so a memo rebuilt with equal contents would fail too.
  EXPECT_EQ(rig.memo(), first);

  // The stored factor is what the render uses: a different one gives a different picture.
  const std::vector<float> normal = rig.pixels();
  // This writes into the stored object itself. 1.5 lies above the limit of 1.1 and still survives
  // the render, so a memo with a matching signature is used as it stands.
  rig.memo()->second = 1.5;
  rig.render(defaults());
  EXPECT_NE(rig.pixels(), normal);
  EXPECT_EQ(rig.memo()->second, 1.5);

  // A parameter of the signature rebuilds it.
  rig.render(with({{Take, 9}}));
  EXPECT_NE(rig.memo(), first);
  EXPECT_NE(rig.memo()->first, first->first);
  // Mirror and black edges neither read nor write it.
  const std::shared_ptr<hh::ZoomMemo> kept = rig.memo();
  // Take 4 changes the signature, so a render that consulted the memo would have replaced it.
  rig.render(with({{Edges, 1}, {Take, 4}}));
  EXPECT_EQ(rig.memo(), kept);
}

TEST(HandheldRender, WithoutAStateStoreTheZoomLivesInTheContext) {
  Rig rig(32, 18);
  rig.ctx.state = nullptr;
  rig.render(defaults());
  // With no store the memo goes into ctx.local, and the store the rig owns stays empty.
  ASSERT_TRUE(rig.memo(rig.ctx.local));
  EXPECT_TRUE(rig.state.empty());
  Rig stored(32, 18);
  stored.render(defaults());
  EXPECT_EQ(rig.pixels(), stored.pixels());
}

TEST(HandheldRender, ZoomLimitZeroMirrorsTheRevealedEdges) {
  Rig rig(48, 27);
  rig.render(with({{ZoomLimit, 0}, {Drift, 4}, {Corrections, 0}}));
  // The factor is 1 + 0.01 * 0, so no margin hides what the strong wander shows beyond the frame.
  EXPECT_DOUBLE_EQ(rig.memo()->second, 1.0);
  expectWrittenAndOpaque(rig, "zoomLimit 0");
}

// ---------------------------------------------------------------------------------------------
// Diagnostic view.

TEST(HandheldRender, MotionGraphAndPathDrawOverTheImage) {
  const int W = 100, H = 60;
  Rig rig(W, H);
  rig.ctx.scale = 1.0f;  // dots of full size
  rig.render(defaults());
  const std::vector<float> image = rig.pixels();
  rig.render(with({{Show, 1}}));
  const std::vector<float> graph = rig.pixels();
  rig.render(with({{Show, 2}}));
  const std::vector<float> path = rig.pixels();
  // The box: x from 5 to 95, y from 46.2 to 57.
  const auto inBox = [&](int x, int y) { return x >= 5 && x < 95 && y >= 47 && y < 57; };
  // Rows 46 and 57 touch the box's upper and lower borders and are left out of all the counts, as
  // are the pixels left and right of the box.
  int boxChanged = 0, outsideChanged = 0, pathChanged = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Index of the pixel's red value, the one channel compared here.
      const size_t i = (static_cast<size_t>(y) * W + x) * 4;
      if (inBox(x, y)) boxChanged += graph[i] != image[i] ? 1 : 0;
      else if (y < 46 || y > 57) {
        outsideChanged += graph[i] != image[i] ? 1 : 0;
        pathChanged += path[i] != image[i] ? 1 : 0;
      }
    }
  // The whole box changes, background included: 90 columns by 10 rows.
  EXPECT_EQ(boxChanged, 90 * 10);
  EXPECT_EQ(outsideChanged, 0);
  EXPECT_GT(pathChanged, 5) << "the centre path is drawn near the middle";
}

TEST(HandheldRender, TheGraphDrawsThePansCurve) {
  // On a flat picture the warp changes nothing, so only the graph differs: a pan-only operator
  // lifts the pan curve off the centre line where a still one leaves it.
  Rig still(100, 60), panning(100, 60);
  still.picture = panning.picture = [](int, int) { return sfx::packPixel(sfx::f4(0.5f, 0.5f, 0.5f, 1.0f)); };
  still.render(with({{Show, 1}, {Amount, 0}}));
  panning.render(with({{Show, 1}, {Amount, 2}, {Drift, 4}, {TiltPct, 0}, {RollPct, 0}, {TransPct, 0}, {PushPct, 0}}));
  EXPECT_NE(still.pixels(), panning.pixels());
}

TEST(HandheldRender, ThePathEndsWhereTheSourceCentreIsNow) {
  // The newest of the 61 path dots (at T) is drawn, nearly opaque, where the warp at T puts the
  // source's centre; the dots before it trail off over the last two seconds.
  const int W = 100, H = 60;
  Rig rig(W, H);
  rig.ctx.scale = 1.0f;
  rig.picture = [](int, int) { return sfx::packPixel(sfx::f4(0.5f, 0.5f, 0.5f, 1.0f)); };
  const sfx::Params p = with({{Show, 2}, {Amount, 2}, {Drift, 4}, {DriftSpeed, 3}, {Corrections, 0}, {Intensity, 2}});
  rig.render(p);
  const hh::Derived d = hh::derive(p, W, H, rig.ctx.time, rig.ctx.fps);
  // operatorPath changes the settings it is given, and d is const, so it works on a copy. It has
  // to run before operatorPose is asked about T.
  hh::OperatorSettings s = d.settings;
  hh::operatorPath(s, d.T - 2.2, d.T + 2.2);
  double w[6];
  hh::poseWarp(d, hh::operatorPose(s, d.T), d.cropZoom * hh::autoZoom(d), w);
  // The warp entries are rounded to float, as they are in the warp table.
  const double a = static_cast<float>(w[0]), b = static_cast<float>(w[1]);
  const double X = 0.5 * W - static_cast<float>(w[2]), Y = 0.5 * H - static_cast<float>(w[5]);
  // Solves the warp for the output point that reads the source's centre: a px + b py = X and -b px
  // + a py = Y. With a plain zoom of 2, a is 0.5, b is 0 and the offset 25, so X = 25 and px =
  // 12.5 / 0.25 = 50, the centre again.
  const double px = (a * X - b * Y) / (a * a + b * b), py = (b * X + a * Y) / (a * a + b * b);
  ASSERT_GT(std::hypot(px - 0.5 * W, py - 0.5 * H), 3.0) << "the operator must have moved the centre";
  const sfx::F4 dot = rig.at(static_cast<int>(std::floor(px)), static_cast<int>(std::floor(py)));
  // The picture is an even 0.5 grey, so high red with low blue can come from nothing but the drawn
  // dot.
  EXPECT_GT(dot.x, 0.9f) << px << "," << py;
  EXPECT_LT(dot.z, 0.35f) << px << "," << py;
}

// ---------------------------------------------------------------------------------------------
// Bad input.

TEST(HandheldRender, MissingFrameWritesTransparentBlack) {
  Rig rig(9, 5);
  rig.haveFrame = false;
  rig.render(defaults());
  // Alpha must be 0 as well, and the -7 fill shows that the zeros were really written.
  for (float v : rig.pixels()) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(rig.state.empty()) << "nothing computed without a picture";
  rig.haveFrame = true;
  rig.ctx.time = std::numeric_limits<double>::quiet_NaN();
  rig.render(defaults());
  for (float v : rig.pixels()) EXPECT_EQ(v, 0.0f);
}

TEST(HandheldRender, TinyAndOddSizesWithEveryPreset) {
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {2, 3}, {17, 5}};
  std::vector<sfx::Params> all{defaults(), with({{Show, 2}}), with({{Quality, 0}, {Shutter, 2}})};
  for (const sfx::Preset& pr : sfx::operatorLook().presets) all.push_back(withPreset(pr));
  for (const auto& size : sizes)
    for (size_t i = 0; i < all.size(); ++i) {
      Rig rig(size.first, size.second);
      rig.render(all[i]);
      // In the label, sets 0 to 2 are the ones listed above and 3 onwards are the presets in their
      // order.
      expectWrittenAndOpaque(rig, std::to_string(size.first) + "x" + std::to_string(size.second) + " set " +
                                      std::to_string(i));
    }
}

TEST(HandheldRender, EveryPresetMovesTheCamera) {
  for (const sfx::Preset& pr : sfx::operatorLook().presets) {
    Rig rig(48, 27);
    rig.render(withPreset(pr));
    expectWrittenAndOpaque(rig, pr.name);
    const std::vector<float> a = rig.pixels();
    // Seven frames are about 0.29 s, time enough for the calmest preset to change at least one
    // value.
    rig.ctx.time += 7;
    rig.render(withPreset(pr));
    EXPECT_NE(rig.pixels(), a) << pr.name;
  }
}

TEST(HandheldRender, NotANumberParametersRenderAsTheDefaults) {
  sfx::Params nan = defaults();
  for (double& v : nan.values) v = std::numeric_limits<double>::quiet_NaN();
  Rig a(32, 18), b(32, 18);
  a.render(nan);
  b.render(defaults());
  EXPECT_EQ(a.pixels(), b.pixels());
  // Out-of-range values are held in their ranges.
  Rig c(32, 18);
  c.render(with({{Quality, 1e9}, {Shutter, -4}, {Edges, 99}, {RecSource, 1e12}, {Lens, 1e30}, {Amount, -5}}));
  expectWrittenAndOpaque(c, "out of range");
}

TEST(HandheldRender, BadContextsAreRefusedOrSkipped) {
  Rig rig(8, 4);
  rig.ctx.width = 0;
  EXPECT_NO_THROW(sfx::renderOperator(rig.ctx, defaults()));
  // An empty picture returns before the source is asked for.
  EXPECT_EQ(rig.fetches, 0);
  rig.ctx.width = 16;  // larger than the output buffer
  // 16 by 4 needs 64 pixels while the buffer was made for 32, so the render must refuse before
  // writing.
  EXPECT_THROW(sfx::renderOperator(rig.ctx, defaults()), std::invalid_argument);
  // The width is put back first, so the missing backend is the one reason left for the exception.
  rig.ctx.width = 8;
  rig.ctx.backend = nullptr;
  EXPECT_THROW(sfx::renderOperator(rig.ctx, defaults()), std::invalid_argument);
}

TEST(HandheldRender, FarTimesAndOddFrameRatesStillRender) {
  const double times[] = {-1e6, 1e9, 1e15};
  for (double t : times) {
    Rig rig(12, 7, t);
    // This rate counts as one, so the time in frames is also the time in seconds. Near 1e15
    // neighbouring doubles are 0.125 apart and row offsets of milliseconds round away, yet the
    // pixels must stay finite.
    rig.ctx.fps = 1e-9;
    rig.render(with({{TimeOffset, -60}}));
    expectWrittenAndOpaque(rig, "time " + std::to_string(t));
  }
}

TEST(HandheldRender, FrameOfTheWrongSizeCountsAsMissing) {
  Rig rig(8, 4);
  // 8 bytes hold two packed pixels, while 8 by 4 needs 128 bytes.
  rig.ctx.fetch = [&rig](double) { return sfx::acquireBuffer(*rig.ctx.pool, 8); };
  rig.render(defaults());
  for (float v : rig.pixels()) EXPECT_EQ(v, 0.0f);
}

}  // namespace
