// TAPE renders through the engine on the CPU: the launches of each configuration, the working
// size and active area, a neutral chain, side bars, the frame hold, interlace, the stamp and
// viewfinder placement, and bad input (no frame, tiny and extreme sizes, NaN parameters).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/kernels/draw.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/tape/tape_kernels.h"
#include "looks/tape/tape_look.h"
#include "looks/tape/tape_render.h"
#include "looks/type/text.h"
#include "recording_backend.h"

namespace {

using sfx::F4;
using sfx::f4;

// Forwards to the CPU backend and records each launch (name, width, height) and each sync in order.
using RecordingBackend = testrec::Recorder;

// One for the whole process: a backend's buffer pool lives as long as the process.
RecordingBackend& recording() {
  // Allocated once and never deleted, so no destructor runs at process exit while the pool may
  // still refer to this backend. Each Rig shares it, which means the launch list holds whatever
  // ran last, whichever Rig ran it. keepSyncs puts the "sync" entries into names(), and the launch
  // lists below expect them.
  static RecordingBackend* b = [] {
    auto* r = new RecordingBackend();
    r->keepSyncs = true;
    return r;
  }();
  return *b;
}

const sfx::Look& look() { return sfx::foundLook(); }
// Finding parameters by key keeps the tests independent of their order in the look. An unknown key
// is reported as a failure with its name.
int at(const char* key) {
  const int i = look().indexOf(key);
  EXPECT_GE(i, 0) << key;
  return i;
}

// texts gets one empty entry per value, so both lists stay parallel and can be indexed by the same
// parameter position.
sfx::Params defaults() {
  sfx::Params p;
  for (const sfx::ParamDef& d : look().params) p.values.push_back(d.defaultValue);
  p.texts.resize(p.values.size());
  return p;
}

// The base set is taken by value, so a caller's base stays unchanged and can serve several
// variants. Pairs apply in order over it, so the last one wins if a key is given twice.
sfx::Params with(std::initializer_list<std::pair<const char*, double>> values, sfx::Params p = defaults()) {
  for (const auto& kv : values) p.values[static_cast<size_t>(at(kv.first))] = kv.second;
  return p;
}

// A preset lists only index and value pairs. They are laid over the defaults, so a parameter it
// does not mention keeps its default.
sfx::Params preset(size_t index) {
  sfx::Params p = defaults();
  for (const sfx::PresetValue& v : look().presets.at(index).values) p.values[static_cast<size_t>(v.index)] = v.value;
  return p;
}

// Every effect off: the chain only converts to the working form and back.
sfx::Params neutral() {
  // Off is not zero for all of these: saturation and knee are neutral at 1. Line count and format
  // stay at their defaults, so the picture is still resampled to the working size and back, and
  // only a flat colour can be expected to return unchanged.
  return with({{"softness", 0},   {"chromAb", 0},     {"vignette", 0},    {"gainDb", 0},      {"exposure", 0},
               {"blackLift", 0},  {"saturation", 1},  {"temperature", 0}, {"tint", 0},        {"bloom", 0},
               {"knee", 1},       {"sharpen", 0},     {"noise", 0},       {"chromaNoise", 0}, {"mono", 0},
               {"tape", 0},       {"chromaBleed", 0}, {"chromaShift", 0}, {"codec", 0},       {"display", 0},
               {"nightVision", 0}, {"stamp", 0},      {"osd", 0}});
}

using Picture = std::function<F4(int x, int y, int frame)>;

// The square covers 12 x 12 pixels and moves 3 columns per frame: columns 4 to 15 at frame 0, 19
// to 30 at frame 5. The background changes with each column in red and each row in blue, so a
// shifted or repeated area shows up as a difference.
F4 moving(int x, int y, int frame) {
  const bool square = x >= 4 + 3 * frame && x < 16 + 3 * frame && y >= 6 && y < 18;
  return square ? f4(0.9f, 0.8f, 0.2f, 1) : f4(0.2f + 0.005f * x, 0.3f, 0.5f - 0.004f * y, 1);
}

// A small clip with its own render context. The context asks frameAt for source frames, and
// render() runs the look once and returns the picture. The state map lives as long as the Rig, so
// it carries over from one render to the next, while the frame cache and the logs are cleared each
// time.
struct Rig {
  RecordingBackend& backend = recording();
  sfx::Ctx ctx;
  sfx::StateMap state;
  // Both ends are included. A request outside this range gets no frame, which is how the tests
  // reach the edge of the clip.
  int first = 0, last = 100;
  bool noFrames = false;
  Picture picture = moving;
  // Times requested during the latest render, in order, including requests that were answered with
  // no frame.
  std::vector<double> fetched;

  // The fetch callback captures this and ctx.state points at a member, so a copy would go on using
  // the Rig it was copied from.
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  Rig(int w, int h) {
    ctx.backend = &backend;
    ctx.pool = &sfx::poolFor(backend);
    ctx.width = w;
    ctx.height = h;
    ctx.scale = static_cast<float>(h) / 1080.0f;
    ctx.fps = 24.0;
    ctx.state = &state;
    ctx.fetch = [this](double t) { return frameAt(t); };
    // Must come after the width and height are set, because pixels() computes the size from them.
    ctx.output = sfx::acquireBuffer(*ctx.pool, pixels() * sizeof(F4));
  }
  size_t pixels() const { return static_cast<size_t>(ctx.width) * static_cast<size_t>(ctx.height); }

  // The request is logged before any check, so failed ones count too. Only whole frame times are
  // served: 12.5 rounds to another value and gets null, and so does NaN, which compares unequal
  // even to itself.
  std::shared_ptr<sfx::DBuf> frameAt(double t) {
    fetched.push_back(t);
    if (noFrames) return nullptr;
    const double r = std::round(t);
    if (r != t || r < first || r > last) return nullptr;
    std::vector<uint32_t> words(pixels());
    for (int y = 0; y < ctx.height; ++y)
      for (int x = 0; x < ctx.width; ++x)
        words[static_cast<size_t>(y) * ctx.width + x] = sfx::packPixel(picture(x, y, static_cast<int>(r)));
    std::shared_ptr<sfx::DBuf> b = sfx::acquireBuffer(*ctx.pool, words.size() * sizeof(uint32_t));
    ctx.backend->upload(b->ptr, words.data(), words.size() * sizeof(uint32_t));
    return b;
  }

  // The default time of 12 is half a second at 24 fps, a whole frame within the clip, with noise
  // seed 12 * 7 + 3 = 87.
  std::vector<F4> render(const sfx::Params& p, double t = 12.0) {
    ctx.time = t;
    ctx.frames.clear();
    fetched.clear();
    // The output starts with a colour and an alpha of 0.5 that no test expects. A pixel the render
    // leaves untouched therefore fails the checks for alpha 1 or 0 instead of passing on leftovers
    // of an earlier render.
    std::vector<F4> fill(pixels(), f4(0.25f, 0.5f, 0.75f, 0.5f));
    ctx.backend->upload(ctx.output->ptr, fill.data(), fill.size() * sizeof(F4));
    // Cleared after the fill has been uploaded, so the list covers just the render and the
    // download that follows it.
    backend.launches.clear();
    sfx::renderFound(ctx, p);
    std::vector<F4> out(pixels());
    ctx.backend->download(out.data(), ctx.output->ptr, out.size() * sizeof(F4));
    return out;
  }
  F4 px(const std::vector<F4>& img, int x, int y) const { return img[static_cast<size_t>(y) * ctx.width + x]; }
};

// Compares bits, not values: 0 and -0 count as different, and two NaNs with the same bits as
// equal. The sizes are compared first, so memcmp stays within both buffers.
bool same(const std::vector<F4>& a, const std::vector<F4>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(F4)) == 0;
}

// A failed ASSERT leaves only this helper. The calling test records the failure and carries on.
void expectSane(const std::vector<F4>& out) {
  for (const F4& c : out) {
    ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z)) << c.x << " " << c.y << " " << c.z;
    ASSERT_EQ(c.w, 1.0f);
  }
}

// The box of pixels where two pictures differ: {x0, y0, x1, y1}, or all -1 when they agree.
std::vector<int> changedBox(const Rig& r, const std::vector<F4>& a, const std::vector<F4>& b) {
  std::vector<int> box{-1, -1, -1, -1};
  for (int y = 0; y < r.ctx.height; ++y)
    for (int x = 0; x < r.ctx.width; ++x) {
      const size_t i = static_cast<size_t>(y) * r.ctx.width + x;
      if (std::memcmp(&a[i], &b[i], sizeof(F4)) == 0) continue;
      // The first differing pixel sets all four edges, so the min and max below never mix with the
      // -1 that stands for no difference. The edges are inclusive.
      if (box[0] < 0) box = {x, y, x, y};
      box[0] = std::min(box[0], x);
      box[1] = std::min(box[1], y);
      box[2] = std::max(box[2], x);
      box[3] = std::max(box[3], y);
    }
  return box;
}

using Names = std::vector<std::string>;

// The order shows what each drawing passes through. The stamp's k_text comes before k_fchroma, so
// tape and codec wear it like the picture. The viewfinder comes after k_fdisplay and the glow and
// stays sharp. The blink cases straddle the limit: frame 14 of a second is 0.583 and shown, frame
// 15 is 0.625 and hidden.
TEST(TapeRender, LaunchesOfEachConfiguration) {
  struct Case {
    const char* what;
    sfx::Params params;
    double time;
    Names launches;
  } cases[] = {
      {"defaults: VHS, no codec, no monitor, no text", defaults(), 12.0,
       {"k_fsense", "k_fchroma", "k_ftape", "k_fdisplay", "sync"}},
      {"tape off", with({{"tape", 0}}), 12.0, {"k_fsense", "k_fchroma", "k_fdisplay", "sync"}},
      {"MiniDV codec", with({{"tape", 0}, {"codec", 1}}), 12.0,
       {"k_fsense", "k_fchroma", "k_fdct", "k_fidct", "k_fdisplay", "sync"}},
      {"pocket HD blurs after the codec", with({{"tape", 0}, {"codec", 3}}), 12.0,
       {"k_fsense", "k_fchroma", "k_fdct", "k_fidct", "k_blur", "k_blur", "k_fdisplay", "sync"}},
      {"tape and codec together", with({{"codec", 4}}), 12.0,
       {"k_fsense", "k_fchroma", "k_ftape", "k_fdct", "k_fidct", "k_fdisplay", "sync"}},
      {"night glow", with({{"nightVision", 1}}), 12.0,
       {"k_fsense", "k_fchroma", "k_ftape", "k_fdisplay", "k_blur", "k_blur", "k_fglow", "sync"}},
      {"night without bloom: no glow", with({{"nightVision", 1}, {"bloom", 0}}), 12.0,
       {"k_fsense", "k_fchroma", "k_ftape", "k_fdisplay", "sync"}},
      {"two-line stamp", with({{"stamp", 1}}), 12.0,
       {"k_fsense", "k_text", "k_text", "k_fchroma", "k_ftape", "k_fdisplay", "sync"}},
      {"one-line stamp", with({{"stamp", 2}}), 12.0,
       {"k_fsense", "k_text", "k_fchroma", "k_ftape", "k_fdisplay", "sync"}},
      {"blinking stamp, shown", with({{"stamp", 2}, {"stampBlink", 1}}), 24.0 + 14.0,
       {"k_fsense", "k_text", "k_fchroma", "k_ftape", "k_fdisplay", "sync"}},
      {"blinking stamp, hidden", with({{"stamp", 2}, {"stampBlink", 1}}), 24.0 + 15.0,
       {"k_fsense", "k_fchroma", "k_ftape", "k_fdisplay", "sync"}},
      {"viewfinder", with({{"osd", 1}}), 12.0,
       {"k_fsense", "k_fchroma", "k_ftape", "k_fdisplay", "k_fview", "k_text", "k_text", "k_text", "k_text", "sync"}},
      {"viewfinder, REC blinked off", with({{"osd", 2}, {"recBlink", 1}}), 24.0 + 16.0,
       {"k_fsense", "k_fchroma", "k_ftape", "k_fdisplay", "k_fview", "k_text", "k_text", "k_text", "sync"}},
      {"everything", with({{"stamp", 6}, {"codec", 3}, {"nightVision", 0.5}, {"osd", 2}}), 12.0,
       {"k_fsense", "k_text", "k_text", "k_fchroma", "k_ftape", "k_fdct", "k_fidct", "k_blur", "k_blur", "k_fdisplay",
        "k_blur", "k_blur", "k_fglow", "k_fview", "k_text", "k_text", "k_text", "k_text", "sync"}},
  };
  // One Rig serves all the cases in turn, so this also checks that nothing kept from one
  // configuration adds or drops a launch in the next.
  Rig r(96, 54);
  for (const Case& c : cases) {
    r.render(c.params, c.time);
    EXPECT_EQ(r.backend.names(), c.launches) << c.what;
  }
}

TEST(TapeRender, StagesRunAtTheWorkingSizeAndTheMonitorAtTheOutputSize) {
  Rig r(192, 108);
  r.render(with({{"lines", 80}, {"codec", 3}, {"nightVision", 1}}));
  // 80 lines, rounded up to 80 (already whole blocks); 192 * 80 / 108 = 142.2 -> 142 -> 144.
  for (const RecordingBackend::Launch& l : r.backend.launches) {
    if (l.name == "sync") continue;
    // k_blur runs at both sizes, so its place in the list decides. The codec's two blurs are
    // entries 5 and 6, after sense, chroma, tape and the two transforms. Those of the glow follow
    // k_fdisplay as entries 8 and 9. A stage added before the codec moves this limit.
    const bool full = l.name == "k_fdisplay" || l.name == "k_fglow" ||
                      (l.name == "k_blur" && &l > &r.backend.launches[6]);
    EXPECT_EQ(l.w, full ? 192 : 144) << l.name;
    EXPECT_EQ(l.h, full ? 108 : 80) << l.name;
  }
  const auto d = r.backend.first<sfx::FdisplayBlock>("k_fdisplay");
  EXPECT_EQ(d.srcW, 144);
  EXPECT_EQ(d.srcH, 80);
  EXPECT_EQ(d.nearest, 0);
  // This is the codec's blur, the first of the four. The glow's radius would be 2 here, because
  // 108 / 70 lies below its minimum.
  const auto blur = r.backend.first<sfx::BlurBlock>("k_blur");
  EXPECT_EQ(blur.radius, 1);
  EXPECT_EQ(r.backend.first<sfx::FglowBlock>("k_fglow").threshold, 0.35f);
}

// The first row works out as 1920 * 240 / 1080 = 426.7, rounded to 427, and a codec takes it up to
// 432, a multiple of 8. With format 1 the active width is 1080 * 4 / 3 = 1440, which leaves (1920
// - 1440) / 2 = 240 on each side, and the working width follows the active part: 1440 * 480 / 1080
// = 640.
TEST(TapeRender, WorkingSizeAndActiveArea) {
  struct Case {
    int W, H, lines, format;
    bool codec;
    int Q, R;
    float xOff, M;
  } cases[] = {
      {1920, 1080, 240, 0, false, 427, 240, 0, 1920},
      {1920, 1080, 240, 0, true, 432, 240, 0, 1920},
      {1280, 720, 1080, 0, false, 1280, 720, 0, 1280},
      {1920, 1080, 480, 1, false, 640, 480, 240, 1440},
      {1920, 1080, 144, 1, true, 192, 144, 240, 1440},
      {640, 480, 240, 1, false, 320, 240, 0, 640},      // already 4:3: no bars
      {480, 640, 240, 1, false, 180, 240, 0, 480},      // narrower: no bars
      {96, 40, 480, 0, false, 173, 72, 0, 96},          // under 72 lines: 72
      {4, 4, 72, 0, true, 72, 72, 0, 4},
      {1, 1, 72, 0, false, 72, 72, 0, 1},
      {2, 1, 72, 1, false, 96, 72, 0.33333334f, 1.3333334f},
      {100000, 2, 1080, 0, false, 100000, 72, 0, 100000},  // the working width is held
      {2000, 1, 1080, 0, true, 8192, 72, 0, 2000},
  };
  // Lines are limited by the output height, so 1080 asked of a 720-line output gives 720, but
  // never drop under 72. That minimum would make very flat outputs huge: 100000 x 2 would need
  // 3600000 columns and gets 100000, and 2000 x 1 would need 144000 and gets 8192.
  for (const Case& c : cases) {
    const sfx::found::FramePlan p = sfx::found::planFrame(c.W, c.H, 0.0, 24.0, 0, c.format, c.lines, c.codec);
    EXPECT_EQ(p.workW, c.Q) << c.W << "x" << c.H << " lines " << c.lines;
    EXPECT_EQ(p.workH, c.R) << c.W << "x" << c.H << " lines " << c.lines;
    EXPECT_FLOAT_EQ(p.xOff, c.xOff) << c.W << "x" << c.H;
    EXPECT_FLOAT_EQ(p.activeW, c.M) << c.W << "x" << c.H;
    // The stages size their line-based effects by this ratio to 480 lines, so 240 working lines
    // give 0.5.
    EXPECT_FLOAT_EQ(p.lineScale, static_cast<float>(c.R) / 480.0f);
  }
}

// The step is fps over the limit, but at least 1, and the held time is the render time floored to
// a multiple of it. For 8 on 30 fps the step is 3.75, so 5.0 holds 3.75 and fetches whole frame 3.
// Flooring also goes down below zero: -3 with step 2 becomes -4, not -2.
TEST(TapeRender, HeldTimeAndSeed) {
  struct Case {
    double time, fps;
    int choice;
    double held, fetchAt;
    // Whole part of the held time times 7 plus 3: 10 gives 73 and 3.75 gives 24. For -4 the result
    // is -25, which wraps to a large unsigned value, so the table casts it the same way.
    uint32_t seed;
  } cases[] = {
      {10.0, 24.0, 4, 10.0, 10.0, 73},   // "12" on 24 fps: step 2
      {11.0, 24.0, 4, 10.0, 10.0, 73},
      {12.5, 24.0, 0, 12.5, 12.5, 87},   // "Original": the render time itself
      {12.5, 24.0, 1, 12.0, 12.0, 87},   // "30" on 24 fps: step 1, floored
      {13.5, 24.0, 1, 13.0, 13.0, 94},   // never more than one frame held
      {5.0, 30.0, 5, 3.75, 3.0, 24},     // "8" on 30 fps: step 3.75, the frame before
      {47.0, 24.0, 7, 36.0, 36.0, 255},  // "2": step 12
      {-3.0, 24.0, 4, -4.0, -4.0, static_cast<uint32_t>(-4 * 7 + 3)},
  };
  for (const Case& c : cases) {
    const sfx::found::FramePlan p = sfx::found::planFrame(64, 36, c.time, c.fps, c.choice, 0, 480, false);
    EXPECT_DOUBLE_EQ(p.held, c.held) << c.time << " " << c.fps << " " << c.choice;
    EXPECT_DOUBLE_EQ(p.fetchAt, c.fetchAt) << c.time << " " << c.fps << " " << c.choice;
    EXPECT_EQ(p.seed, c.seed) << c.time;
  }
}

TEST(TapeRender, ANeutralChainReturnsAFlatColour) {
  for (const F4 c : {f4(0.6f, 0.4f, 0.2f, 1), f4(0.1f, 0.5f, 0.9f, 1), f4(0.5f, 0.5f, 0.5f, 1)}) {
    Rig r(64, 36);
    r.picture = [c](int, int, int) { return c; };
    // The source reaches the look packed into integer codes, so the wanted colour takes the same
    // round trip. Otherwise the packing error would count against the chain.
    const F4 want = sfx::unpackPixel(sfx::packPixel(c));
    const std::vector<F4> out = r.render(neutral());
    for (const F4& p : out) {
      ASSERT_NEAR(p.x, want.x, 2e-3f);
      ASSERT_NEAR(p.y, want.y, 2e-3f);
      ASSERT_NEAR(p.z, want.z, 2e-3f);
      ASSERT_EQ(p.w, 1.0f);
    }
  }
}

TEST(TapeRender, SideBarsAreExactlyOpaqueBlack) {
  Rig r(64, 36);
  // xOff 8, M 48: columns 0-7 and 56-63 are bars, glow and viewfinder included.
  for (const sfx::Params& p :
       {with({{"format", 1}}), with({{"format", 1}, {"nightVision", 1}, {"bloom", 2}, {"display", 1}, {"osd", 2}}),
        with({{"format", 1}, {"codec", 2}, {"stamp", 4}})}) {
    const std::vector<F4> out = r.render(p);
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 64; ++x) {
        const F4 c = r.px(out, x, y);
        const bool bar = x < 8 || x >= 56;
        if (bar) {
          ASSERT_TRUE(c.x == 0 && c.y == 0 && c.z == 0 && c.w == 1) << x << "," << y;
        }
      }
    // A render that came out black everywhere would pass the bar check, so the middle of the
    // picture must show some light.
    EXPECT_GT(r.px(out, 32, 18).x + r.px(out, 32, 18).y, 0.1f);
  }
}

TEST(TapeRender, AHeldFrameGivesTheSamePicture) {
  Rig r(64, 36);
  // The tape stage works from the render time, not the held time, so it has to be off for the two
  // pictures to match bit by bit.
  const sfx::Params held = with({{"fpsLimit", 4}, {"tape", 0}});  // "12" on 24 fps
  const std::vector<F4> a = r.render(held, 10.0);
  EXPECT_EQ(r.fetched, std::vector<double>{10.0});
  const std::vector<F4> b = r.render(held, 11.0);
  // Time 11 asks for frame 10 again, and only for that one.
  EXPECT_EQ(r.fetched, std::vector<double>{10.0});
  EXPECT_TRUE(same(a, b));
  // The block is from the render at 11. Its seed comes from held frame 10, so the grain stands
  // still along with the picture.
  EXPECT_EQ(r.backend.first<sfx::FsenseBlock>("k_fsense").seed, 73u);
  const std::vector<F4> c = r.render(held, 12.0);
  EXPECT_FALSE(same(a, c));
  // The tape keeps moving through a held frame.
  const sfx::Params taped = with({{"fpsLimit", 4}, {"tracking", 1}});
  EXPECT_FALSE(same(r.render(taped, 10.0), r.render(taped, 11.0)));
  // Without a limit the same time renders the same picture twice: nothing is kept.
  EXPECT_TRUE(same(r.render(defaults(), 7.0), r.render(defaults(), 7.0)));
}

TEST(TapeRender, InterlaceCombsWithThePreviousFrameAndNotAtTheFirst) {
  Rig r(64, 36);
  const sfx::Params off = with({{"tape", 0}, {"noise", 0}, {"chromaNoise", 0}});
  // Built on the set without interlace, so each pair of renders at one time differs in this single
  // switch.
  const sfx::Params on = with({{"interlace", 1}}, off);
  // At the clip's first frame the frame before is missing: the fetch falls back to the current
  // frame and the picture is the plain one.
  r.first = 0;
  const std::vector<F4> firstOn = r.render(on, 0.0);
  EXPECT_EQ(r.fetched.front(), 0.0);
  EXPECT_EQ(r.fetched.at(1), -1.0);
  EXPECT_TRUE(same(firstOn, r.render(off, 0.0)));
  // Later the moving square combs.
  const std::vector<F4> later = r.render(on, 5.0);
  // The current frame is asked for first, then the one before. Between frames 4 and 5 the square
  // moves from columns 16 to 27 to columns 19 to 30, so the two fields disagree at its left and
  // right edges.
  EXPECT_EQ(r.fetched.at(1), 4.0);
  const auto sense = r.backend.first<sfx::FsenseBlock>("k_fsense");
  EXPECT_EQ(sense.interlace, 1);
  EXPECT_NE(sense.prev, nullptr);
  EXPECT_NE(sense.prev, sense.src);
  EXPECT_FALSE(same(later, r.render(off, 5.0)));
}

TEST(TapeRender, StageBlocksFollowTheParameters) {
  Rig r(256, 240);
  // Tape on at 240 lines (f = 0.5), dub count 1: chroma radius round(3 * 1 * 0.5 * 2) = 3,
  // luma radius round(1.5 * 0.5) = 1, shift 1.5 * 0.5 * 2, sharpen 1.4 * 0.4.
  r.render(with({{"lines", 240}, {"generation", 1}}));
  const auto c = r.backend.first<sfx::FchromaBlock>("k_fchroma");
  EXPECT_EQ(c.chromaRadius, 3);
  EXPECT_EQ(c.lumaRadius, 1);
  EXPECT_EQ(c.rowPairs, 1);
  EXPECT_FLOAT_EQ(c.shift, 1.5f);
  EXPECT_FLOAT_EQ(c.sharpen, 1.4f * 0.4f);
  const auto t = r.backend.first<sfx::FtapeBlock>("k_ftape");
  // Comes to 0.48. The factor 1.6 belongs to generation 1; the light-intensity check further down
  // uses the default generation and has no such factor. With it the jitter is 0.25 * 0.88 = 0.22
  // and the band shift 7 * 0.98 = 6.86.
  const float Z = 0.3f * 1.0f * 1.6f;
  EXPECT_FLOAT_EQ(t.jitter, 0.5f * 0.5f * (0.4f + Z));
  EXPECT_FLOAT_EQ(t.wobble, 0.4f * 0.5f * (0.4f + 0.5f * Z));
  EXPECT_FLOAT_EQ(t.bandRows, 8.0f * 0.5f);
  EXPECT_FLOAT_EQ(t.bandShift, 14.0f * 0.5f * (0.5f + Z));
  EXPECT_FLOAT_EQ(t.wear, Z);
  EXPECT_FLOAT_EQ(t.dropouts, 0.3f * Z);
  EXPECT_FLOAT_EQ(t.streaks, 0.3f * Z);
  EXPECT_EQ(t.time, 12.0f);
  EXPECT_EQ(t.seed, 87u);
  const auto s = r.backend.first<sfx::FsenseBlock>("k_fsense");
  EXPECT_FLOAT_EQ(s.noiseGain, 1.3f);
  EXPECT_FLOAT_EQ(s.exposureGain, 1.05f);
  EXPECT_FLOAT_EQ(s.footprint, 1.0f);
  EXPECT_FLOAT_EQ(s.noise, 0.4f);
  r.render(with({{"temperature", 0.5}, {"tint", 0.25}, {"exposure", -1}, {"gainDb", 12}}));
  const auto wb = r.backend.first<sfx::FsenseBlock>("k_fsense");
  // Temperature moves red and blue in opposite directions by 0.09, and tint lifts both by 0.015,
  // giving 1.105 and 0.925.
  EXPECT_FLOAT_EQ(wb.redGain, 1.0f + 0.09f + 0.015f);
  EXPECT_FLOAT_EQ(wb.blueGain, 1.0f - 0.09f + 0.015f);
  // An exposure of -1 halves the light, and the 1.2 comes from the gain of 12, so the product is
  // 0.6.
  EXPECT_FLOAT_EQ(wb.exposureGain, 1.2f * 0.5f);
  EXPECT_FLOAT_EQ(wb.noiseGain, 2.2f);

  // Heavy intensity and the codec's scale set the quantiser step; light intensity softens.
  struct Codec {
    int codec, intensity;
    double compression;
    // The codec's own step times the compression times the root of the intensity factor. Codec 4
    // at heavy intensity gives 4 * 1.265 = 5.06, and codec 1 at light intensity and compression
    // 0.1 gives 0.742 * 0.1 * 0.7 = 0.052.
    float step;
    int nearest, rowPairs;
  } codecs[] = {
      {1, 1, 1.0, 0.7f, 0, 0},  {2, 1, 1.0, 2.0f, 1, 1},   {3, 1, 1.0, 1.5f, 0, 1},
      {4, 1, 1.0, 4.0f, 1, 1},  {4, 2, 1.0, 4.0f * std::sqrt(1.6f), 1, 1},
      {1, 0, 0.1, std::sqrt(0.55f) * 0.1f * 0.7f, 0, 0},  // the gentlest the range allows
  };
  for (const Codec& k : codecs) {
    // The tape is off because it turns rowPairs on by itself, as the first render of this test
    // shows. Here the value must come from the codec alone.
    r.render(with({{"tape", 0}, {"codec", static_cast<double>(k.codec)}, {"intensity", static_cast<double>(k.intensity)},
                   {"compression", k.compression}}));
    EXPECT_NEAR(r.backend.first<sfx::FdctBlock>("k_fdct").step, k.step, 1e-6f) << k.codec;
    EXPECT_EQ(r.backend.first<sfx::FdisplayBlock>("k_fdisplay").nearest, k.nearest) << k.codec;
    EXPECT_EQ(r.backend.first<sfx::FchromaBlock>("k_fchroma").rowPairs, k.rowPairs) << k.codec;
  }
  // Light intensity scales the wear and the noise.
  r.render(with({{"intensity", 0}}));
  // Wear and noise take the light factor 0.55 in full, while the quantiser step above takes only
  // its root.
  EXPECT_FLOAT_EQ(r.backend.first<sfx::FtapeBlock>("k_ftape").wear, 0.3f * 0.55f);
  EXPECT_FLOAT_EQ(r.backend.first<sfx::FsenseBlock>("k_fsense").noise, 0.4f * 0.55f);
  // The night glow: radius max(2, H / 70) at the output size.
  Rig big(300, 280);
  big.render(with({{"nightVision", 1}, {"bloom", 2}}));
  // 280 / 70 = 4, above the minimum of 2. No codec is set, so the first k_blur in the list belongs
  // to the glow.
  EXPECT_EQ(big.backend.first<sfx::BlurBlock>("k_blur").radius, 4);
  EXPECT_FLOAT_EQ(big.backend.first<sfx::FglowBlock>("k_fglow").strength, 1.8f);
}

TEST(TapeRender, TheStampSitsInItsCornerOfTheWorkingImage) {
  Rig r(192, 108);
  // 108 lines on a 108-line output make the working image 192 x 108 as well, so positions in the
  // stamp's blocks and in the output picture can be compared directly.
  const sfx::Params base = with({{"tape", 0}, {"noise", 0}, {"chromaNoise", 0}, {"lines", 108}});
  const std::vector<F4> plain = r.render(base);
  struct Case {
    int pos;
    bool right, top;
  } cases[] = {{0, true, false}, {1, false, false}, {2, true, true}, {3, false, true}};
  for (const Case& c : cases) {
    const std::vector<F4> stamped = r.render(with({{"stamp", 1}, {"stampPos", static_cast<double>(c.pos)}}, base));
    // The limits of 96 and 54 are the middle of the output, so the whole changed area must lie in
    // one quarter, not just its centre.
    const std::vector<int> box = changedBox(r, plain, stamped);
    ASSERT_GE(box[0], 0) << c.pos;
    if (c.right) EXPECT_GT(box[0], 96) << c.pos;
    else EXPECT_LT(box[2], 96) << c.pos;
    if (c.top) EXPECT_LT(box[3], 54) << c.pos;
    else EXPECT_GT(box[1], 54) << c.pos;
  }
  // Where and how each line is drawn: size 5 % of 108 lines * 1.35, margins of the working size,
  // right-aligned on the right, the second line 0.95 of the size below the first.
  const float size = 0.05f * 108.0f * 1.35f;
  const sfx::found::StampDate date = sfx::found::stampDate(1993, 6, 12, 15, 42, 7, true, 12.0, 24.0);
  const sfx::found::StampLines text = sfx::found::stampLines(1, date, 12.0, 24.0);
  for (const Case& c : cases) {
    r.render(with({{"stamp", 1}, {"stampPos", static_cast<double>(c.pos)}, {"stampCol", 1}}, base));
    const std::vector<sfx::TextBlock> lines = r.backend.all<sfx::TextBlock>("k_text");
    ASSERT_EQ(lines.size(), 2u);
    // Comparing cells and computed widths pins down the text and its alignment without depending
    // on how the glyphs are rasterised.
    const sfx::GlyphRun runs[2] = {sfx::layoutText(text.first, false), sfx::layoutText(text.second, false)};
    const float y1 = c.top ? 0.09f * 108.0f - 0.2f * size : 108.0f - 0.09f * 108.0f - size - 0.95f * size;
    for (int i = 0; i < 2; ++i) {
      const sfx::TextBlock& t = lines[static_cast<size_t>(i)];
      ASSERT_EQ(t.count, static_cast<int>(runs[i].cells.size()));
      for (int k = 0; k < t.count; ++k) EXPECT_EQ(t.cells[k], runs[i].cells[static_cast<size_t>(k)]);
      const float w = sfx::textWidth(runs[i], size, 1.0f);
      EXPECT_FLOAT_EQ(t.x, c.right ? 192.0f - 0.08f * 192.0f - w : 0.08f * 192.0f) << c.pos;
      EXPECT_FLOAT_EQ(t.y, y1 + (i == 1 ? 0.95f * size : 0.0f)) << c.pos;
      EXPECT_FLOAT_EQ(t.size, size);
      EXPECT_FLOAT_EQ(t.outline, 0.2f);
      EXPECT_FLOAT_EQ(t.shadowSize, size * 0.05f);
      EXPECT_TRUE(t.shadowColour.x == 0 && t.shadowColour.y == 0 && t.shadowColour.z == 0);
      EXPECT_FLOAT_EQ(t.shadowColour.w, 0.75f);
      // "Orange LCD" in the working form.
      const float Y = 0.299f + 0.587f * 0.6f + 0.114f * 0.18f;
      EXPECT_FLOAT_EQ(t.colour.x, Y);
      EXPECT_FLOAT_EQ(t.colour.y, (0.18f - Y) * 0.565f);
      EXPECT_FLOAT_EQ(t.colour.z, (1.0f - Y) * 0.713f);
      EXPECT_EQ(t.width, 192);
      EXPECT_EQ(t.height, 108);
    }
  }
  // Bold, wider text.
  r.render(with({{"stamp", 2}, {"stampBold", 1}, {"stampWidth", 1.5}}, base));
  const sfx::TextBlock bold = r.backend.first<sfx::TextBlock>("k_text");
  EXPECT_EQ(bold.cells[0], sfx::layoutText("J", true).cells[0]);
  EXPECT_FLOAT_EQ(bold.widthScale, 1.5f);
  // A blinking stamp is gone for the last 40 % of each second.
  const std::vector<F4> later = r.render(base, 24.0 + 20.0);
  EXPECT_TRUE(same(later, r.render(with({{"stamp", 1}, {"stampBlink", 1}}, base), 24.0 + 20.0)));
  EXPECT_FALSE(same(later, r.render(with({{"stamp", 1}, {"stampBlink", 1}}, base), 24.0 + 14.0)) &&
               same(later, r.render(base, 24.0 + 14.0)));
}

TEST(TapeRender, TheViewfinderIsPlacedOnTheActiveArea) {
  Rig r(480, 270);
  const sfx::Params base = with({{"format", 1}, {"tape", 0}, {"noise", 0}, {"chromaNoise", 0}});
  const std::vector<F4> plain = r.render(base);
  const std::vector<F4> osd = r.render(with({{"osd", 1}}, base));
  const auto icon = r.backend.first<sfx::FviewBlock>("k_fview");
  // xOff 60, M 360: the icon at 60 + 0.07 * 360; s = max(6, 3.6 * 0.01 * 270 * 1.35) = 13.122.
  EXPECT_FLOAT_EQ(icon.bodyX, 60.0f + 0.07f * 360.0f);
  EXPECT_FLOAT_EQ(icon.bodyY, 0.075f * 270.0f + 0.3f * 13.122f);
  EXPECT_FLOAT_EQ(icon.bodyW, 0.95f * 13.122f);
  EXPECT_FLOAT_EQ(icon.stroke, 1.0f);
  const std::vector<int> box = changedBox(r, plain, osd);
  ASSERT_GE(box[0], 0);
  // The icon starts at 85.2 and the counter ends at 394.8. The 4 pixels on either side leave room
  // for the halo and the shadows.
  EXPECT_GE(box[0], 60 + 25 - 4);
  EXPECT_LE(box[2], static_cast<int>(60 + 0.93 * 360) + 4);
  EXPECT_GE(box[1], 16);
  EXPECT_LE(box[3], 40);
  // The four texts in regular weight at the top line: minutes after the icon, the speed label and
  // REC centred, the counter ending at 93 % of the active width.
  const float s = 3.6f * 0.01f * 270.0f * 1.35f;
  const std::vector<sfx::TextBlock> texts = r.backend.all<sfx::TextBlock>("k_text");
  ASSERT_EQ(texts.size(), 4u);
  struct Text {
    const char* text;
    float anchor, align;  // align 0 left, 0.5 centred, 1 right
    // Only the first colour component is compared. These texts are drawn after the display stage,
    // so it is plain red and not luma as for the stamp.
    float red;
  } want[] = {{"60min", 60.0f + 0.07f * 360.0f + 1.2f * 0.95f * s, 0.0f, 0.97f},
              {"SP", 60.0f + 0.36f * 360.0f, 0.5f, 0.97f},
              {"REC", 60.0f + 0.56f * 360.0f, 0.5f, 0.95f},
              {"0:00:00", 60.0f + 0.93f * 360.0f, 1.0f, 0.97f}};
  for (size_t i = 0; i < 4; ++i) {
    const sfx::GlyphRun run = sfx::layoutText(want[i].text, false);
    const sfx::TextBlock& t = texts[i];
    ASSERT_EQ(t.count, static_cast<int>(run.cells.size())) << want[i].text;
    for (int k = 0; k < t.count; ++k) EXPECT_EQ(t.cells[k], run.cells[static_cast<size_t>(k)]) << want[i].text;
    // x is the left edge of the run, so a centred text starts half its width before the anchor and
    // a right-aligned one its full width before it. SP is centred on 189.6, and the counter ends
    // at 394.8 however wide its digits are.
    EXPECT_FLOAT_EQ(t.x, want[i].anchor - want[i].align * sfx::textWidth(run, s, 0.9f)) << want[i].text;
    EXPECT_FLOAT_EQ(t.y, 0.075f * 270.0f);
    EXPECT_FLOAT_EQ(t.size, s);
    EXPECT_FLOAT_EQ(t.widthScale, 0.9f);
    EXPECT_FLOAT_EQ(t.colour.x, want[i].red) << want[i].text;
    EXPECT_EQ(t.outline, 0.0f);
    EXPECT_FLOAT_EQ(t.shadowSize, 0.05f * s);
    EXPECT_TRUE(t.shadowColour.x == 0 && t.shadowColour.y == 0 && t.shadowColour.z == 0);
    EXPECT_FLOAT_EQ(t.shadowColour.w, 0.6f);
  }
  // Frame 48 at 24 fps is 2 seconds, so the counter shows 3599 + 2 = 3601 seconds, or 1:00:01, and
  // carries through minutes and hours at once.
  r.render(with({{"osd", 2}, {"battMin", 7}, {"counter", 3599}}, base), 24.0 * 2);
  const std::vector<sfx::TextBlock> hi8 = r.backend.all<sfx::TextBlock>("k_text");
  ASSERT_EQ(hi8.size(), 4u);
  const char* hi8Texts[4] = {"7min", "Hi8 SP", "REC", "1:00:01"};
  for (size_t i = 0; i < 4; ++i) {
    const sfx::GlyphRun run = sfx::layoutText(hi8Texts[i], false);
    ASSERT_EQ(hi8[i].count, static_cast<int>(run.cells.size())) << hi8Texts[i];
    for (int k = 0; k < hi8[i].count; ++k) EXPECT_EQ(hi8[i].cells[k], run.cells[static_cast<size_t>(k)]) << hi8Texts[i];
  }
  // A small output keeps the graphics readable: size at least 6, stroke at least 1.
  Rig small(120, 100);
  small.render(with({{"osd", 2}}));
  const auto tiny = small.backend.first<sfx::FviewBlock>("k_fview");
  EXPECT_FLOAT_EQ(tiny.bodyW, 0.95f * 6.0f);
  EXPECT_FLOAT_EQ(tiny.stroke, 1.0f);
}

TEST(TapeRender, NoSourceFrameWritesTransparentBlack) {
  Rig r(32, 18);
  r.noFrames = true;
  const std::vector<F4> out = r.render(with({{"osd", 1}, {"stamp", 1}}));
  for (const F4& c : out) ASSERT_TRUE(c.x == 0 && c.y == 0 && c.z == 0 && c.w == 0);
  // Stamp and viewfinder are switched on to show that they too are skipped: without a source frame
  // no kernel runs at all.
  EXPECT_EQ(r.backend.names(), Names{"sync"});
  // Frames are available again, so the empty picture below can only come from the NaN time.
  r.noFrames = false;
  const std::vector<F4> nan = r.render(defaults(), std::nan(""));
  for (const F4& c : nan) ASSERT_EQ(c.w, 0.0f);
}

TEST(TapeRender, TinyExtremeSizesAndBadValuesRenderSanely) {
  for (const auto& size : {std::pair{1, 1}, std::pair{3, 2}, std::pair{1, 300}, std::pair{300, 1}, std::pair{9, 7}}) {
    Rig r(size.first, size.second);
    for (const sfx::Params& p : {defaults(), preset(8), preset(15), with({{"codec", 2}, {"stamp", 7}, {"osd", 1}})}) {
      const std::vector<F4> out = r.render(p);
      expectSane(out);
    }
  }
  // Values that are not numbers read as the defaults; values past the ends are held to them.
  Rig r(48, 27);
  sfx::Params nan = defaults();
  for (double& v : nan.values) v = std::nan("");
  EXPECT_TRUE(same(r.render(nan), r.render(defaults())));
  sfx::Params wild = defaults();
  // Even positions get the huge negative value and odd ones the positive, so each parameter is
  // pushed past one of its ends.
  for (size_t i = 0; i < wild.values.size(); ++i) wild.values[i] = (i % 2 ? 1e300 : -1e300);
  expectSane(r.render(wild));
  // A short value list is filled from the defaults.
  sfx::Params shortList;
  // Just two values and no texts at all. Equality with the default picture also requires that
  // these two leave it unchanged.
  shortList.values = {1.0, 0.0};
  EXPECT_TRUE(same(r.render(shortList), r.render(defaults())));
}

TEST(TapeRender, EveryPresetRendersADistinctPicture) {
  Rig r(96, 54);
  std::vector<std::vector<F4>> seen;
  for (size_t i = 0; i < look().presets.size(); ++i) {
    // One time for all presets means the same source frame, so a difference between two pictures
    // comes from their settings.
    const std::vector<F4> out = r.render(preset(i), 30.0);
    expectSane(out);
    // Each picture is compared with all those before it, so every pair is covered once, and a
    // failure names the later preset of the pair.
    for (const std::vector<F4>& other : seen) EXPECT_FALSE(same(out, other)) << look().presets[i].name;
    seen.push_back(out);
  }
}

}  // namespace
