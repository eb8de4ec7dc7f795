// The render road over a host of memory images: outputs, failures with their lines and
// statuses, blank and empty sources, the frame cache's triggers and budget, frames needed,
// staging and the GPU error path, nested and concurrent renders.
#include "plugin/looks/look_instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <thread>

#include "engine/log.h"
#include "plugin/looks/gpu_road.h"
#include "plugin/looks/render_error.h"
#include "tests/probe_looks/probe_looks.h"
#include "platform/os/os.h"
#include "tests/support/private_log.h"

namespace tavelund {
namespace {

// An RGBA float picture the tests own, stored row after row without padding. The bounds are half
// open, so the pixels run from x1 to x2 - 1 and from y1 to y2 - 1. isFloat only changes what the
// host claims about the format; the storage is float either way.
struct MemImage {
  std::vector<float> px;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool isFloat = true;
  // Takes coordinates in the image's own bounds, not offsets from its corner, and checks nothing.
  // With x 10 ... 39 and y 4 ... 15, at(39, 15) gives (11 * 30 + 29) * 4 = float 1436, the last
  // pixel of 1440 floats.
  float* at(int x, int y) { return px.data() + (static_cast<size_t>(y - y1) * (x2 - x1) + (x - x1)) * 4; }
};

// A width or height of 0 leaves px empty, which gives an image that exists but has no pixels.
MemImage solid(int w, int h, float r, float g, float b, float a = 1.0f, int x1 = 0, int y1 = 0) {
  MemImage m;
  m.x1 = x1;
  m.y1 = y1;
  m.x2 = x1 + w;
  m.y2 = y1 + h;
  m.px.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < m.px.size(); i += 4) {
    m.px[i] = r;
    m.px[i + 1] = g;
    m.px[i + 2] = b;
    m.px[i + 3] = a;
  }
  return m;
}

// Answers the render's questions from plain fields, so a test sets up a case by changing a field
// between renders. Images are handed out as views of the stored pixels, so what the render writes
// can be read from output afterwards.
class MemHost : public RenderHost {
 public:
  std::map<long long, MemImage> sources;  // by timeKey
  MemImage output;
  bool noOutput = false;
  int quality = 0;
  double fps = 25.0;
  std::map<int, double> values;
  std::map<int, std::string> texts;
  // Counts requests, including those that find no source. Tests set it back to 0 to measure a
  // single render.
  int sourceFetches = 0;
  std::function<void()> onSourceFetch;

  // The view borrows the pixels of m, so m must outlive it and px must not be resized meanwhile.
  // Row bytes are the width times 16, four floats of 4 bytes.
  HostImagePtr view(MemImage& m) {
    auto h = std::make_unique<HostImage>();
    h->info = HostImageInfo{m.px.data(), static_cast<int64_t>(m.x2 - m.x1) * 16, 4, m.x1, m.y1, m.x2, m.y2, m.isFloat};
    return h;
  }
  HostImagePtr fetchOutput(double) override { return noOutput ? nullptr : view(output); }
  HostImagePtr fetchSource(double t) override {
    ++sourceFetches;
    // Called before the lookup and in the middle of the caller's render, which lets a test start a
    // second render at that point.
    if (onSourceFetch) onSourceFetch();
    auto it = sources.find(sfx::timeKey(t));
    // A time without an entry gives null, the way a host reports a missing source. An entry of
    // size 0 by 0 still gives an image, and the two cases end differently.
    return it == sources.end() ? nullptr : view(it->second);
  }
  double sourceFrameRate() override { return fps; }
  int qualityIndex(double) override { return quality; }
  // Overwrites just the indices a test has set; the others keep what p already held. The keys
  // index p directly, so they must be valid for the look under test.
  void readParams(double, sfx::Params& p) override {
    for (auto& [i, v] : values) p.values[static_cast<size_t>(i)] = v;
    for (auto& [i, s] : texts) p.texts[static_cast<size_t>(i)] = s;
  }
  bool abortRequested() override { return false; }
};

// Sets the right and top ends of the window and leaves x1 and y1 as RenderArgs starts them. The
// ends are exclusive: a window to 40 writes up to x = 39.
RenderArgs window(double t, int w, int h) {
  RenderArgs a;
  a.time = t;
  a.x2 = w;
  a.y2 = h;
  return a;
}

// Reads the whole file each time. If there is no file the result is an empty string, so a check
// that some text is absent also passes when nothing was logged.
std::string readLog() {
  std::ifstream in(sfx::logPath());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A "GPU" backend over host memory that runs the CPU kernels and can report an error.
class HostGpuBackend : public sfx::Backend {
 public:
  // A non-empty text stands for a failed GPU and stays until it is cleared; reading it through
  // lastError does not reset it.
  std::string error;
  bool isGpu() const override { return true; }
  void* alloc(size_t n) override { return sfx::cpuBackend()->alloc(n); }
  void release(void* p, size_t n) override { sfx::cpuBackend()->release(p, n); }
  // Device pointers here are ordinary host pointers, so both directions are plain copies that are
  // finished on return. That is why sync has nothing to wait for.
  void upload(void* d, const void* s, size_t n) override { std::memcpy(d, s, n); }
  void download(void* d, const void* s, size_t n) override { std::memcpy(d, s, n); }
  void launch(const char* k, const void* p, size_t n, int w, int h) override { sfx::cpuBackend()->launch(k, p, n, w, h); }
  void sync() override {}
  std::string lastError() const override { return error; }
};

// One for the whole run: its pool lives as long as it does, as a real backend's does.
HostGpuBackend& testGpu() {
  static HostGpuBackend gpu;
  // The object outlives each test, so an error left by an earlier one would fail the next render.
  // A test that wants an error must set it after this call.
  gpu.error.clear();
  return gpu;
}

// Stands in for the CUDA layer. With gpu null it reports that no backend exists and gives reason
// as the cause; with gpu set, renders that ask for CUDA get that backend.
class TestRoad : public GpuRoad {
 public:
  sfx::Backend* gpu = nullptr;
  std::string reason = "no driver here";
  bool failCopies = false;
  // Contexts pushed on the calling thread, as the CUDA layer keeps them.
  static int& pushed() {
    // One count per thread, so a nested render on the same thread sees the outer one's contexts
    // while other threads see their own.
    thread_local int n = 0;
    return n;
  }
  sfx::Backend* backendFor(void*, std::string* e) override {
    // The error text is written only when there is no backend; otherwise the caller's string is
    // left as it was.
    if (!gpu) *e = reason;
    return gpu;
  }
  bool copyDtoH(void* h, const void* d, size_t n, void*) override {
    // Fails before touching the destination, so a failed copy leaves the old bytes there.
    if (failCopies) return false;
    std::memcpy(h, d, n);
    return true;
  }
  bool copyHtoD(void* d, const void* h, size_t n, void*) override {
    if (failCopies) return false;
    std::memcpy(d, h, n);
    return true;
  }
  int64_t vramFreeMB() override { return 4000; }
  std::string diagnostics() override { return "test"; }
  int pushedContexts() override { return pushed(); }
  // Taking the smaller value means this can lower the count but never raise it: from 3 with keep 1
  // it gives 1, from 0 with keep 1 it stays 0.
  void popPushedContextsTo(int keep) override { pushed() = std::min(pushed(), keep); }
};

// Each test process logs into a folder of its own, so parallel runs never share a log file.
void privateLogFolder() {
  sfxtest::usePrivateLogFolder("tavelund_core");
}

class RenderRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so the log file removed below is the one in this process's own folder.
    privateLogFolder();
    sfx::resetLogForTesting();
    // What an earlier test logged must not be read as this one's: the file starts empty.
    std::error_code ec;
    // The error_code form does not throw, and a file that does not exist yet is no error.
    std::filesystem::remove(sfxtest::pathOfUtf8(sfx::logPath()), ec);
    LookInstance::resetSafeModeForTesting();
    probe::resetRecord();
    // The road is a member of the fixture and is installed by address, so TearDown must take it
    // out before the fixture is destroyed.
    setGpuRoadForTesting(&road);
  }
  void TearDown() override {
    setGpuRoadForTesting(nullptr);
    // Test clocks read a local variable of the test body, which is gone by now, so none may stay
    // installed for the next test.
    LookInstance::setClockForTesting(nullptr);
    LookInstance::resetSafeModeForTesting();
  }
  TestRoad road;
};

TEST_F(RenderRoad, StillLookWritesItsResultMixedTowardsTheSource) {
  LookInstance inst(probe::stillLook());
  EXPECT_EQ(inst.mixIndex(), 5);
  MemHost host;
  host.sources[0] = solid(80, 40, 0.2f, 0.2f, 0.2f);
  // Filled with -1, a value these looks do not produce, so a pixel the render did not write shows
  // at once.
  host.output = solid(80, 40, -1, -1, -1, -1);
  host.values[0] = 0.8;  // gain
  host.values[5] = 0.5;  // mix
  inst.render(host, window(0.0, 80, 40));
  const float* p = host.output.at(10, 10);
  // Half way from source to result: red is 0.2 + 0.5 * 0.6 = 0.5 and green is 0.2 + 0.5 * 0.5 =
  // 0.45. The 0.7 is the look's own green, which gain does not change.
  EXPECT_NEAR(p[0], 0.2f + 0.5f * (0.8f - 0.2f), 1e-5);
  EXPECT_NEAR(p[1], 0.2f + 0.5f * (0.7f - 0.2f), 1e-5);
  EXPECT_EQ(p[3], 1.0f);
  probe::Record r = probe::lastRecord();
  EXPECT_EQ(r.width, 80);
  EXPECT_EQ(r.height, 40);
  // The scale is the picture height over 1080, so sizes set for a 1080-line frame shrink with it:
  // 40 / 1080 is about 0.037.
  EXPECT_FLOAT_EQ(r.scale, 40.0f / 1080.0f);
  EXPECT_EQ(r.fps, 25.0);
  EXPECT_EQ(r.texts[4], "hi");
  EXPECT_NE(readLog().find("TAVELUND FX PROBE STILL: render ok, cuda=0 metal=0 gpu=0 staging=0 80x40 q=1"),
            std::string::npos);
  EXPECT_NE(readLog().find("PERF TAVELUND FX PROBE STILL t=0 ms="), std::string::npos);
}

TEST_F(RenderRoad, AFrameRateTheHostDoesNotGiveRendersAtTwentyFour) {
  // Zero, negative and NaN rates all count as not given. NaN needs its own row because every
  // ordered comparison with it is false, so a test such as rate <= 0 alone would let it through.
  struct Case {
    double host, want;
  } cases[] = {{30.0, 30.0}, {0.0, 24.0}, {-25.0, 24.0}, {std::nan(""), 24.0}};
  for (const Case& c : cases) {
    LookInstance inst(probe::stillLook());
    MemHost host;
    host.fps = c.host;
    host.sources[0] = solid(16, 8, 0.2f, 0.2f, 0.2f);
    host.output = solid(16, 8, -1, -1, -1, -1);
    inst.render(host, window(0.0, 16, 8));
    EXPECT_EQ(probe::lastRecord().fps, c.want) << c.host;
  }
}

TEST_F(RenderRoad, PerfLinesForTheFirstFortyRendersThenEveryFortyEighth) {
  LookInstance inst(probe::stillLook());
  MemHost host;
  host.sources[0] = solid(8, 8, 0.2f, 0.2f, 0.2f);
  host.output = solid(8, 8, -1, -1, -1, -1);
  auto perfLines = [] {
    const std::string log = readLog();
    size_t n = 0;
    // The first search names t=0 and the later ones do not; as each render here is at time 0, both
    // forms match the same lines. Starting at p + 1 keeps the search from finding the same line
    // again.
    for (size_t p = log.find("PERF TAVELUND FX PROBE STILL t=0 ms="); p != std::string::npos;
         p = log.find("PERF TAVELUND FX PROBE STILL", p + 1))
      ++n;
    return n;
  };
  // After the n-th render: how many PERF lines the log holds.
  const std::pair<int, size_t> marks[] = {{40, 40}, {47, 40}, {48, 41}, {95, 41}, {96, 42}, {100, 42}};
  int rendered = 0;
  for (const auto& [renders, lines] : marks) {
    // The counter lives outside the loop over marks, so the renders add up on one instance: the
    // second mark adds 7 renders to the first 40.
    for (; rendered < renders; ++rendered) inst.render(host, window(0.0, 8, 8));
    EXPECT_EQ(perfLines(), lines) << "after " << renders << " renders";
  }
  const std::string log = readLog();
  const size_t n = perfLines();
  EXPECT_EQ(n, 42u);  // 1 to 40, 48, 96
  // The trailing word is what TestRoad::diagnostics returns, so this also shows that the road's
  // text ends the line.
  EXPECT_NE(log.find(" fetched=0 cached=0 q=1 test\n"), std::string::npos);
  sfx::BufferPool& pool = sfx::poolFor(*sfx::cpuBackend());
  // The pool is shared, so its fields are read under its own mutex, which is held to the end of
  // the test.
  std::lock_guard<std::mutex> lock(pool.mutex);
  EXPECT_EQ(pool.limit, 512u * 1024 * 1024);
  EXPECT_LE(pool.cachedBytes, 256u * 1024 * 1024);
}

TEST_F(RenderRoad, OnlyTheRenderWindowIsWritten) {
  LookInstance inst(probe::stillLook());
  MemHost host;
  host.sources[0] = solid(80, 40, 0.2f, 0.2f, 0.2f);
  host.output = solid(80, 40, -1, -1, -1, -1);
  // With x1 and y1 set below, the window covers x 10 ... 39 and y 5 ... 19. The checks take its
  // first and last pixel and the neighbour just outside each.
  RenderArgs a = window(0.0, 40, 20);
  a.x1 = 10;
  a.y1 = 5;
  inst.render(host, a);
  EXPECT_EQ(host.output.at(9, 5)[0], -1.0f);
  EXPECT_NEAR(host.output.at(10, 5)[0], 0.5f, 1e-5);
  EXPECT_NEAR(host.output.at(39, 19)[0], 0.5f, 1e-5);
  EXPECT_EQ(host.output.at(40, 19)[0], -1.0f);
}

// Each row spoils one thing in a setup that would otherwise render, then checks the kind of
// failure, the log line and that no success was logged.
TEST_F(RenderRoad, FailureRowsGiveTheirLineAndStatus) {
  struct Case {
    const char* what;
    const sfx::Look* look;
    std::function<void(MemHost&, RenderArgs&, TestRoad&)> setup;
    const char* line;
    // Values 0 to 2 are compared with RenderError's status through a cast, so they must follow the
    // order of RenderStatus. 3 and 4 are this test's own numbers for the other exceptions.
    int status;  // 0 Failed, 1 ImageFormat, 2 Unsupported, 3 out of memory, 4 other exception
  } cases[] = {
      {"no output", &probe::stillLook(), [](MemHost& h, RenderArgs&, TestRoad&) { h.noOutput = true; },
       "TAVELUND FX PROBE STILL: no output image", 0},
      {"output not float", &probe::stillLook(), [](MemHost& h, RenderArgs&, TestRoad&) { h.output.isFloat = false; },
       "TAVELUND FX PROBE STILL: output not float", 1},
      {"no source", &probe::stillLook(), [](MemHost& h, RenderArgs&, TestRoad&) { h.sources.clear(); },
       "TAVELUND FX PROBE STILL: no source image", 0},
      {"source not float", &probe::stillLook(), [](MemHost& h, RenderArgs&, TestRoad&) { h.sources[0].isFloat = false; },
       "TAVELUND FX PROBE STILL: source not float", 1},
      {"metal without cuda", &probe::stillLook(), [](MemHost&, RenderArgs& a, TestRoad&) { a.metalEnabled = true; },
       "TAVELUND FX PROBE STILL: Metal rendering is not supported", 2},
      {"look without render", &probe::idleLook(), [](MemHost&, RenderArgs&, TestRoad&) {},
       "TAVELUND FX PROBE IDLE: not available yet", 0},
      {"staging copy fails", &probe::stillLook(),
       [](MemHost&, RenderArgs& a, TestRoad& r) {
         // The road has no GPU in this test, so a CUDA render has to stage through host memory,
         // and the staging copy is what fails.
         a.cudaEnabled = true;
         r.failCopies = true;
       },
       "TAVELUND FX PROBE STILL: staging copy failed", 0},
      {"look out of memory", &probe::failLook(), [](MemHost& h, RenderArgs&, TestRoad&) { h.values[0] = 0; }, nullptr, 3},
      {"look throws", &probe::failLook(), [](MemHost& h, RenderArgs&, TestRoad&) { h.values[0] = 1; }, nullptr, 4},
  };
  for (const Case& c : cases) {
    sfx::resetLogForTesting();
    // The staging row switches the whole process to safe mode and sets failCopies, so both are put
    // back before each row.
    LookInstance::resetSafeModeForTesting();
    road.failCopies = false;
    LookInstance inst(*c.look);
    MemHost host;
    host.sources[0] = solid(64, 36, 0.3f, 0.3f, 0.3f);
    host.output = solid(64, 36, -1, -1, -1, -1);
    RenderArgs a = window(0.0, 64, 36);
    c.setup(host, a, road);
    // Stays at -1 if the render throws nothing, which matches no row's status.
    int got = -1;
    try {
      inst.render(host, a);
    } catch (const RenderError& e) {
      got = static_cast<int>(e.status);
    } catch (const std::bad_alloc&) {
      got = 3;
    } catch (const std::exception&) {
      got = 4;
    }
    EXPECT_EQ(got, c.status) << c.what;
    const std::string log = readLog();
    // The two rows without a line come from exceptions thrown by the look itself; for them only
    // the exception type is checked.
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
    }
    EXPECT_EQ(log.find("render ok"), std::string::npos) << c.what;
    // Looks for an untouched output only where there is a float one to read and the status is not
    // 0; plain failures make no promise here about what the output holds.
    if (!host.noOutput && host.output.isFloat && c.status != 0) {
      EXPECT_EQ(host.output.at(5, 5)[0], -1.0f) << c.what;
    }
  }
}

TEST_F(RenderRoad, AnOutputLargerThanAnOffsetSourceIsTransparentBlackOutsideIt) {
  LookInstance inst(probe::stillLook());
  MemHost host;
  host.sources[0] = solid(30, 12, 0.2f, 0.2f, 0.2f, 1.0f, 10, 4);  // x 10 ... 39, y 4 ... 15
  host.output = solid(60, 24, -1, -1, -1, -1);
  inst.render(host, window(0.0, 60, 24));
  // (10, 4) and (39, 15) are opposite corners of the source. (9, 8), (40, 8), (20, 3) and (20, 16)
  // each lie one pixel beyond an edge, so a bound that is off by one shows up.
  struct Probe {
    int x, y;
    bool inside;
  } probes[] = {{10, 4, true},  {39, 15, true}, {20, 8, true},  {9, 8, false},
                {40, 8, false}, {55, 8, false}, {20, 3, false}, {20, 16, false}};
  for (const Probe& p : probes) {
    const float* px = host.output.at(p.x, p.y);
    // Inside: the still probe's defaults (0.5, 0.7, 0.25) at full mix.
    const float want[4] = {p.inside ? 0.5f : 0.0f, p.inside ? 0.7f : 0.0f, p.inside ? 0.25f : 0.0f,
                           p.inside ? 1.0f : 0.0f};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(px[k], want[k], 1e-6) << p.x << "," << p.y << " channel " << k;
  }
}

TEST_F(RenderRoad, EmptySourceBoundsWriteTransparentBlack) {
  LookInstance inst(probe::stillLook());
  MemHost host;
  // An image with no area is not a missing source: the render succeeds and fills the window with
  // zeros instead of throwing.
  host.sources[0] = solid(0, 0, 1, 1, 1);
  host.output = solid(16, 8, -1, -1, -1, -1);
  inst.render(host, window(0.0, 16, 8));
  for (float v : host.output.px) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(probe::lastRecord().renders, 0);
}

TEST_F(RenderRoad, AllZeroSourceIsCopiedAndTheLookNeverRuns) {
  // A temporal look is used because it would normally store frames, so an empty cache shows that
  // the blank path returned before reaching it.
  LookInstance inst(probe::temporalLook());
  MemHost host;
  host.sources[0] = solid(64, 36, 0, 0, 0, 0);
  host.output = solid(64, 36, -1, -1, -1, -1);
  inst.render(host, window(0.0, 64, 36));
  for (float v : host.output.px) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(probe::lastRecord().renders, 0);
  EXPECT_EQ(inst.cachedFrameCount(), 0u);
  EXPECT_EQ(readLog().find("render ok"), std::string::npos);
}

TEST_F(RenderRoad, ASmallTitleOnATransparentFrameIsNotBlank) {
  // One lit pixel that none of the 256 signature samples lands on.
  LookInstance inst(probe::temporalLook());
  MemHost host;
  host.sources[0] = solid(64, 36, 0, 0, 0, 0);
  // The last pixel of row 0. Only green and alpha are lit, which is enough for the frame to count
  // as a picture.
  host.sources[0].at(63, 0)[1] = 1.0f;
  host.sources[0].at(63, 0)[3] = 1.0f;
  host.output = solid(64, 36, -1, -1, -1, -1);
  inst.render(host, window(0.0, 64, 36));
  EXPECT_EQ(probe::lastRecord().renders, 1);
  EXPECT_EQ(inst.cachedFrameCount(), 1u);
}

// A temporal source whose every frame t has green t / 100 (so every frame differs).
MemHost timedHost(int w, int h, int frames) {
  MemHost host;
  for (int t = 0; t < frames; ++t) host.sources[t * 1000] = solid(w, h, 0.5f, t / 100.0f, 0.25f);
  host.output = solid(w, h, -1, -1, -1, -1);
  return host;
}

TEST_F(RenderRoad, TemporalLookReadsEarlierFramesThroughTheCache) {
  LookInstance inst(probe::temporalLook());
  MemHost host = timedHost(64, 36, 20);
  // Parameter 0 of the temporal probe is how many earlier frames it reads; without a value it
  // reads 2. The probe answers in its output: red is a tenth of the frames found, green comes from
  // the source and blue is a tenth of the state entries found.
  host.values[0] = 3;
  inst.render(host, window(10.0, 64, 36));
  EXPECT_EQ(probe::lastRecord().found, (std::vector<double>{9, 8, 7}));
  EXPECT_EQ(host.sourceFetches, 4);  // the render time and three earlier frames
  EXPECT_EQ(inst.cachedKeys(), (std::vector<long long>{7000, 8000, 9000, 10000}));
  // A cached frame takes 4 bytes a pixel, so one of 64 by 36 is 9216 bytes and the four make
  // 36864.
  EXPECT_EQ(inst.bytesCounted(), 4 * 64 * 36 * 4);
  EXPECT_EQ(LookInstance::totalCacheBytes(), 4 * 64 * 36 * 4);
  EXPECT_NEAR(host.output.at(0, 0)[0], 0.3f, 1e-6);
  // Green comes back in steps of 1/1023: 0.10 * 1023 = 102.3 rounds to 102, so the result is about
  // 0.0997 and not 0.10.
  EXPECT_NEAR(host.output.at(0, 0)[1], std::round(0.10 * 1023) / 1023, 1e-6);
  // Frames needed at the next time: the offsets shifted, cached ones skipped.
  EXPECT_EQ(inst.framesNeeded(11.0), (std::vector<double>{11.0}));
  // Time 12 reads 12, 11, 10 and 9, of which 10 and 9 are cached. Time 13 reads down to 10, so
  // only 10 drops out of its list.
  EXPECT_EQ(inst.framesNeeded(12.0), (std::vector<double>{12.0, 11.0}));
  EXPECT_EQ(inst.framesNeeded(13.0), (std::vector<double>{13.0, 12.0, 11.0}));
  // The next frame needs one import only.
  host.sourceFetches = 0;
  inst.render(host, window(11.0, 64, 36));
  EXPECT_EQ(host.sourceFetches, 1);
}

TEST_F(RenderRoad, NonTemporalLooksAskForTheRenderTimeOnlyAndCacheNothing) {
  LookInstance inst(probe::stillLook());
  MemHost host = timedHost(64, 36, 3);
  inst.render(host, window(1.0, 64, 36));
  EXPECT_EQ(inst.cachedFrameCount(), 0u);
  EXPECT_EQ(inst.framesNeeded(1.0), (std::vector<double>{1.0}));
  EXPECT_EQ(LookInstance::totalCacheBytes(), 0);
}

TEST_F(RenderRoad, TheWindowFollowsTheFramesNeeded) {
  LookInstance inst(probe::temporalLook());
  MemHost host = timedHost(64, 36, 40);
  host.values[0] = 12;
  inst.render(host, window(20.0, 64, 36));
  EXPECT_EQ(inst.cachedFrameCount(), 13u);  // 8 ... 20
  // Needing one earlier frame moves the start of the window up. Frames 8 ... 15 fall outside and
  // are dropped, although the budget was not the reason.
  host.values[0] = 1;
  inst.render(host, window(21.0, 64, 36));
  // Window [21 - 1 - 4, 21 + 2]: 16 ... 21 stay.
  EXPECT_EQ(inst.cachedKeys(), (std::vector<long long>{16000, 17000, 18000, 19000, 20000, 21000}));
}

TEST_F(RenderRoad, EveryClearingTriggerEmptiesTheCacheAndTheState) {
  struct Case {
    const char* what;
    std::function<void(LookInstance&, MemHost&, RenderArgs&, TestRoad&, HostGpuBackend&)> change;
  } cases[] = {
      {"clear request", [](LookInstance& i, MemHost&, RenderArgs&, TestRoad&, HostGpuBackend&) { i.requestClear(); }},
      {"processing size", [](LookInstance&, MemHost& h, RenderArgs&, TestRoad&, HostGpuBackend&) { h.quality = 2; }},
      {"source origin",
       [](LookInstance&, MemHost& h, RenderArgs&, TestRoad&, HostGpuBackend&) {
         // Both ends move together, so the width and the pixels stay the same and only the origin
         // differs.
         for (auto& [k, img] : h.sources) img.x1 += 1, img.x2 += 1;
       }},
      {"backend",
       [](LookInstance&, MemHost&, RenderArgs& a, TestRoad& r, HostGpuBackend& g) {
         a.cudaEnabled = true;
         r.gpu = &g;
       }},
      {"changed picture",
       [](LookInstance&, MemHost& h, RenderArgs&, TestRoad&, HostGpuBackend&) {
         // Replaces the picture at the render time itself, which a repeated render fetches again
         // and can therefore compare.
         h.sources[10000] = solid(128, 72, 0.9f, 0.1f, 0.1f);
       }},
  };
  for (const Case& c : cases) {
    // The backend row leaves a GPU in the road, so each row starts without one.
    road.gpu = nullptr;
    HostGpuBackend& gpu = testGpu();
    LookInstance inst(probe::temporalLook());
    // Large enough that a lower quality really changes the processing size; scaling is held back
    // when it would go under 64 by 36.
    MemHost host = timedHost(128, 72, 20);
    RenderArgs a = window(10.0, 128, 72);
    inst.render(host, a);
    ASSERT_EQ(inst.cachedFrameCount(), 3u) << c.what;
    ASSERT_EQ(inst.stateEntries(), 1u) << c.what;
    // An unchanged second render keeps both: blue shows one state entry found.
    inst.render(host, a);
    EXPECT_NEAR(host.output.at(5, 5)[2], 0.1f, 1e-6) << c.what;
    c.change(inst, host, a, road, gpu);
    inst.render(host, a);
    EXPECT_NEAR(host.output.at(5, 5)[2], 0.0f, 1e-6) << c.what << ": state store not cleared";
    // Red 0.2 means two earlier frames were found again, so after clearing the look could still
    // read what it needed.
    EXPECT_EQ(host.output.at(5, 5)[0], 0.2f) << c.what;
  }
}

TEST_F(RenderRoad, PressingClearTwiceClearsOnce) {
  LookInstance inst(probe::temporalLook());
  MemHost host = timedHost(64, 36, 20);
  inst.render(host, window(10.0, 64, 36));
  inst.requestClear();
  inst.requestClear();
  // This render uses up both requests. If they were counted one by one, the render after it would
  // clear again and blue would be 0 instead of 0.1.
  inst.render(host, window(10.0, 64, 36));
  EXPECT_NEAR(host.output.at(0, 0)[2], 0.0f, 1e-6);
  inst.render(host, window(10.0, 64, 36));
  EXPECT_NEAR(host.output.at(0, 0)[2], 0.1f, 1e-6);
}

TEST_F(RenderRoad, IdleInstancesGiveTheirFramesToARenderingOne) {
  double now = 100.0;
  // The clock reads now by reference, so assigning to it moves time for all instances without
  // waiting.
  LookInstance::setClockForTesting([&now] { return now; });
  LookInstance a(probe::temporalLook()), b(probe::temporalLook());
  MemHost ha = timedHost(64, 36, 20), hb = timedHost(64, 36, 20);
  a.render(ha, window(10.0, 64, 36));
  const int64_t frame = 64 * 36 * 4;
  EXPECT_EQ(LookInstance::totalCacheBytes(), 3 * frame);
  now = 100.9;
  b.render(hb, window(10.0, 64, 36));
  EXPECT_EQ(a.cachedFrameCount(), 3u);  // idle 0.9 s: kept
  EXPECT_EQ(LookInstance::totalCacheBytes(), 6 * frame);
  now = 101.9;  // a idle 1.9 s, b 1.0 s
  LookInstance c(probe::temporalLook());
  MemHost hc = timedHost(64, 36, 20);
  c.render(hc, window(10.0, 64, 36));
  // An instance idle for 0.9 s kept its frames above, while here both 1.9 s and 1.0 s are long
  // enough to lose them. The state entries go along with the frames.
  EXPECT_EQ(a.cachedFrameCount(), 0u);
  EXPECT_EQ(b.cachedFrameCount(), 0u);
  EXPECT_EQ(a.stateEntries(), 0u);
  EXPECT_EQ(LookInstance::totalCacheBytes(), 3 * frame);
}

TEST_F(RenderRoad, InstancesShareTheBudgetAndTheLeastRecentlyUsedFramesGoFirst) {
  const int64_t frame = 64 * 36 * 4;
  // Room for ten frames across all instances, fewer than the 13 that one render of these hosts
  // reads.
  setFrameBudgetForTesting(10 * frame);
  double now = 100.0;
  LookInstance::setClockForTesting([&now] { return now; });
  LookInstance a(probe::temporalLook()), b(probe::temporalLook());
  MemHost ha = timedHost(64, 36, 30), hb = timedHost(64, 36, 30);
  ha.values[0] = 12;
  hb.values[0] = 12;
  // The render time's frame is stored first, then 19, 18 ... 8 as the look reads them.
  a.render(ha, window(20.0, 64, 36));
  EXPECT_EQ(a.cachedKeys(), (std::vector<long long>{8000, 9000, 10000, 11000, 12000, 13000, 14000, 15000, 16000, 17000}));
  now = 100.5;  // a is not idle: b gets what is left, at least four frames
  b.render(hb, window(20.0, 64, 36));
  // Instance a already fills the budget, so b gets only the minimum of four, and those are the
  // last four it read. The total may therefore exceed the budget, 14 frames against 10.
  EXPECT_EQ(b.cachedKeys(), (std::vector<long long>{8000, 9000, 10000, 11000}));
  EXPECT_EQ(a.cachedFrameCount(), 10u);
  EXPECT_EQ(LookInstance::totalCacheBytes(), 14 * frame);
  // A hit makes a frame recent: after rendering 21 the budget keeps what 21 read last.
  now = 100.6;
  a.render(ha, window(21.0, 64, 36));
  EXPECT_EQ(a.cachedFrameCount(), 6u);  // (10 - 4) frames of budget are left to it
  // Time 21 reads 20 down to 9, so the six frames read last are 14 ... 9, whether they were hits
  // or new.
  EXPECT_EQ(a.cachedKeys(), (std::vector<long long>{9000, 10000, 11000, 12000, 13000, 14000}));
  // The budget is shared by the process and TearDown does not reset it, so the ten-frame one must
  // not outlast this test.
  setFrameBudgetForTesting(0);
}

TEST_F(RenderRoad, AnInstanceRenderingUpstreamOnTheSameThreadIsNotTrimmed) {
  double now = 100.0;
  LookInstance::setClockForTesting([&now] { return now; });
  LookInstance outer(probe::temporalLook()), inner(probe::temporalLook());
  MemHost ho = timedHost(64, 36, 20), hi = timedHost(64, 36, 20);
  outer.render(ho, window(10.0, 64, 36));
  // Five seconds later the outer instance would count as idle by its last render. Only the fact
  // that it is rendering now protects its frames.
  now = 105.0;
  road.pushed() = 1;  // the outer render finds one context pushed by an earlier call
  bool nested = false;
  ho.onSourceFetch = [&] {
    // The flag is set before the inner render starts, so further fetches by the outer one do not
    // nest again.
    if (nested) return;
    nested = true;
    road.pushed() = 3;  // contexts pushed while the outer renders
    inner.render(hi, window(10.0, 64, 36));
    EXPECT_EQ(road.pushed(), 3);  // the inner render popped none of the outer's
  };
  outer.render(ho, window(11.0, 64, 36));
  EXPECT_TRUE(nested);
  // The outer render goes back to the count it found on entry: it pops the two contexts added
  // meanwhile and keeps the one that was there before.
  EXPECT_EQ(road.pushed(), 1);
  EXPECT_EQ(outer.cachedFrameCount(), 4u);  // 8, 9, 10, 11: the window of the outer render
}

TEST_F(RenderRoad, DestroyedInstancesReturnTheirBytes) {
  {
    LookInstance a(probe::temporalLook()), b(probe::temporalLook());
    MemHost h = timedHost(64, 36, 20);
    a.render(h, window(10.0, 64, 36));
    b.render(h, window(10.0, 64, 36));
    EXPECT_GT(LookInstance::totalCacheBytes(), 0);
    EXPECT_EQ(LookInstance::liveInstanceCount(), 2u);
  }
  EXPECT_EQ(LookInstance::totalCacheBytes(), 0);
  EXPECT_EQ(LookInstance::liveInstanceCount(), 0u);
}

TEST_F(RenderRoad, WithoutTheGpuTheRenderStagesOnTheCpuAndSaysSoOnce) {
  LookInstance a(probe::stillLook()), b(probe::stillLook());
  MemHost host;
  host.sources[0] = solid(64, 36, 0.2f, 0.2f, 0.2f);
  host.output = solid(64, 36, -1, -1, -1, -1);
  RenderArgs args = window(0.0, 64, 36);
  args.cudaEnabled = true;
  for (int i = 0; i < 3; ++i) a.render(host, args);
  // Safe mode belongs to the process, so b finds it already switched on by a and never learns a
  // reason of its own.
  b.render(host, args);
  EXPECT_NEAR(host.output.at(3, 3)[0], 0.5f, 1e-6);
  EXPECT_TRUE(LookInstance::safeMode());
  EXPECT_EQ(LookInstance::safeModeReason(), "no driver here");
  const std::string log = readLog();
  auto count = [&log](const std::string& s) {
    size_t n = 0;
    for (size_t p = log.find(s); p != std::string::npos; p = log.find(s, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("TAVELUND FX PROBE STILL: GPU backend unavailable: no driver here"), 1u);
  // The line break right after the colon matters: without it the search would also match a's line,
  // which goes on with the reason.
  EXPECT_EQ(count("TAVELUND FX PROBE STILL: GPU backend unavailable: \n"), 1u);  // b, in safe mode
  EXPECT_EQ(count("TAVELUND FX safe CPU mode (no driver here)"), 2u);  // once per instance
  EXPECT_NE(log.find("staging=1"), std::string::npos);
}

TEST_F(RenderRoad, AGpuErrorFailsTheRenderAndSwitchesToSafeMode) {
  HostGpuBackend& gpu = testGpu();
  road.gpu = &gpu;
  LookInstance inst(probe::temporalLook());
  MemHost host = timedHost(64, 36, 20);
  RenderArgs args = window(10.0, 64, 36);
  args.cudaEnabled = true;
  inst.render(host, args);
  EXPECT_EQ(inst.cachedFrameCount(), 3u);
  EXPECT_NE(readLog().find("gpu=1 staging=0"), std::string::npos);
  // Set only after a good render has filled the cache, so the empty cache below is the work of the
  // failure.
  gpu.error = "launch failed";
  EXPECT_THROW(inst.render(host, args), RenderError);
  EXPECT_EQ(inst.cachedFrameCount(), 0u);
  EXPECT_TRUE(LookInstance::safeMode());
  const std::string log = readLog();
  EXPECT_NE(log.find("TAVELUND FX PROBE TEMPORAL: GPU error: launch failed"), std::string::npos);
  EXPECT_NE(log.find("TAVELUND FX: GPU error (launch failed). Switched to safe CPU mode until the host restarts."),
            std::string::npos);
  // The next render runs on the CPU with staging.
  inst.render(host, args);
  // gpu.error is still set, so this render would throw again if it went back to that backend.
  EXPECT_NE(readLog().find("TAVELUND FX safe CPU mode (launch failed)"), std::string::npos);
}

TEST_F(RenderRoad, AGpuErrorInTheBlankPassFailsWithItsOwnLine) {
  HostGpuBackend& gpu = testGpu();
  // Set before the render, since an all-zero source ends in the blank pass and the look itself is
  // not launched.
  gpu.error = "copy failed";
  road.gpu = &gpu;
  LookInstance inst(probe::stillLook());
  MemHost host;
  host.sources[0] = solid(64, 36, 0, 0, 0, 0);
  host.output = solid(64, 36, -1, -1, -1, -1);
  RenderArgs args = window(0.0, 64, 36);
  args.cudaEnabled = true;
  EXPECT_THROW(inst.render(host, args), RenderError);
  EXPECT_NE(readLog().find("TAVELUND FX PROBE STILL: GPU error (blank pass): copy failed"), std::string::npos);
  EXPECT_TRUE(LookInstance::safeMode());
}

TEST_F(RenderRoad, OnAGpuBackendCachedFramesLiveInHostMemory) {
  HostGpuBackend& gpu = testGpu();
  road.gpu = &gpu;
  LookInstance inst(probe::temporalLook());
  MemHost host = timedHost(64, 36, 20);
  RenderArgs args = window(10.0, 64, 36);
  args.cudaEnabled = true;
  inst.render(host, args);
  host.sourceFetches = 0;
  inst.render(host, args);  // every frame a hit, uploaded from its host copy
  // The one fetch is for the render time, which is asked for on every render; 9 and 8 come from
  // the cache alone.
  EXPECT_EQ(host.sourceFetches, 1);
  EXPECT_EQ(probe::lastRecord().found, (std::vector<double>{9, 8}));
  EXPECT_NEAR(host.output.at(0, 0)[1], std::round(0.10 * 1023) / 1023, 1e-6);
}

TEST_F(RenderRoad, SeveralInstancesRenderFromSeveralThreads) {
  constexpr int kThreads = 6;
  std::vector<std::unique_ptr<LookInstance>> insts;
  std::vector<MemHost> hosts;
  // Both vectors are filled before a thread starts, so no element moves while a thread uses it.
  // Each thread has its own instance and host; what they share is the state of the whole process,
  // such as the cache total and the log.
  for (int i = 0; i < kThreads; ++i) {
    insts.push_back(std::make_unique<LookInstance>(i % 2 ? probe::temporalLook() : probe::stillLook()));
    hosts.push_back(timedHost(96, 54, 30));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Starts at 5 and stops before 25, so the two earlier frames of each time exist among the 30
      // sources.
      for (int t = 5; t < 25; ++t) insts[static_cast<size_t>(i)]->render(hosts[static_cast<size_t>(i)], window(t, 96, 54));
    });
  for (auto& th : threads) th.join();
  for (int i = 0; i < kThreads; ++i) {
    const float want = i % 2 ? 0.2f : 0.5f;
    EXPECT_NEAR(hosts[static_cast<size_t>(i)].output.at(1, 1)[0], want, 1e-6) << i;
  }
  // Read after the joins, when no render can change a count. The shared total must equal the sum
  // over the instances, or an update was lost between threads.
  int64_t sum = 0;
  for (auto& in : insts) sum += in->bytesCounted();
  EXPECT_EQ(sum, LookInstance::totalCacheBytes());
}

}  // namespace
}  // namespace tavelund
