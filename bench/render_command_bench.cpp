// tavelund-render run as a user runs it, over a generated 24-frame 1920x1080 sequence (PNG and
// EXR), beside a plain decode, copy and encode of the same files with the same library
// (OpenImageIO) and the command's own coding, one frame after another and several frames at once
// (the most the command can make of these files), also in a process of its own as the command
// runs; and ffmpeg over the same files when it is on PATH, as an outside reference. Each figure is
// the median of three runs; frame_ms is the time per frame. The PNG and EXR rows with mix=0 run the
// render with no look work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/pixel.h"
#include "tools/render/image.h"

extern char** environ;

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 24;

std::string frameName(const std::string& dir, const char* stem, int f, const char* ext) {
  char name[64];
  std::snprintf(name, sizeof name, "/%s.%04d.%s", stem, f, ext);
  return dir + name;
}

// A textured picture (value noise at three scales in each channel, a little grain, lamps),
// panning 3 pixels right and 1 down per frame.
sfx::cli::Image textured(int f) {
  sfx::cli::Image img(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int px = x - 3 * f, py = y - f;
      const float u = static_cast<float>(px), v = static_cast<float>(py);
      float* p = img.at(x, y);
      for (int c = 0; c < 3; ++c) {
        const uint32_t s = static_cast<uint32_t>(c) * 3u;
        p[c] = 0.45f * sfx::valueNoise2D(u / 97.0f, v / 89.0f, s + 1) + 0.3f * sfx::valueNoise2D(u / 13.0f, v / 17.0f, s + 2) +
               0.15f * sfx::valueNoise2D(u / 3.0f, v / 2.5f, s + 3) +
               0.04f * sfx::hash3(static_cast<uint32_t>(px), static_cast<uint32_t>(py), s + 4);
      }
      const int lx = ((px % 160) + 160) % 160, ly = ((py % 120) + 120) % 120;
      if (lx < 12 && ly < 12) p[0] = p[1] = p[2] = 1.0f;
      p[3] = 1.0f;
    }
  return img;
}

std::string* gFolder = nullptr;

// The folder of the generated sequences, made once per run and removed at exit.
const std::string& folder() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string d = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavelund-render-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(d + "/out");
    for (int f = 1; f <= kFrames; ++f) {
      const sfx::cli::Image img = textured(f);
      sfx::cli::writeImage(frameName(d, "in", f, "png"), img);
      sfx::cli::writeImage(frameName(d, "in", f, "exr"), img);
    }
    gFolder = new std::string(d);
    std::atexit([] { std::filesystem::remove_all(*gFolder); });
    return d;
  }();
  return dir;
}

// Runs a program with its output to /dev/null; its exit status.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    rest = rest.substr(colon + 1);
  }
  return false;
}

// Times one run of `args` over the 24 frames.
void timeRun(benchmark::State& state, const std::vector<std::string>& args) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int code = run(args);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (code != 0) {
      state.SkipWithError("the command failed");
      return;
    }
    state.SetIterationTime(s);
    state.counters["frame_ms"] = s * 1000.0 / kFrames;
  }
}

void BM_Command(benchmark::State& state, const std::string& ext, const std::string& look, const std::string& setting) {
  const std::string& d = folder();
  std::vector<std::string> args{TAVELUND_RENDER, "--look", look, "-i", d + "/in.%04d." + ext, "-o",
                                d + "/out/" + look + (setting.empty() ? "" : "-set") + ".%04d." + ext};
  if (!setting.empty()) args.push_back(setting);
  timeRun(state, args);
}

void BM_Ffmpeg(benchmark::State& state, const std::string& ext) {
  const std::string& d = folder();
  timeRun(state, {"ffmpeg", "-v", "error", "-y", "-i", d + "/in.%04d." + ext, d + "/out/ffmpeg.%04d." + ext});
}

// Decodes input frame f, copies it and encodes the copy as <stem>.<f> in out/, with OpenImageIO's
// defaults but the command's PNG coding; false when a file cannot be read or written.
bool codeOneFrame(const std::string& d, const std::string& ext, const char* stem, int f) {
  auto in = OIIO::ImageInput::open(frameName(d, "in", f, ext.c_str()));
  if (!in) return false;
  OIIO::ImageSpec spec = in->spec();
  std::vector<float> pixels(spec.image_pixels() * static_cast<size_t>(spec.nchannels));
  in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data());
  in->close();
  const std::vector<float> copy = pixels;
  const bool png = ext == "png";
  spec.set_format(png ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::FLOAT);
  if (png) {
    spec.attribute("png:filter", 0x80);
    spec.attribute("compression", "rle");
  }
  const std::string path = frameName(d + "/out", stem, f, ext.c_str());
  auto out = OIIO::ImageOutput::create(path);
  return out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, copy.data()) && out->close();
}

// The plain decode, copy and encode, one frame after another.
void BM_Plain(benchmark::State& state, const std::string& ext) {
  const std::string& d = folder();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 1; f <= kFrames; ++f) {
      if (!codeOneFrame(d, ext, "plain", f)) {
        state.SkipWithError("cannot read an input or write an output");
        return;
      }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    state.counters["frame_ms"] = s * 1000.0 / kFrames;
  }
}

// The same decode, copy and encode with several frames at once (each EXR file also spread over
// OpenEXR's pool); false when a file cannot be read or written.
bool codeInFlight(const std::string& d, const std::string& ext) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const int threads = static_cast<int>(ext == "png" ? std::min(cores, 8u) : std::min(cores, 3u));
  std::atomic<int> next{1};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (int f; (f = next++) <= kFrames && !failed;)
        if (!codeOneFrame(d, ext, "parallel", f)) failed = true;
    });
  for (std::thread& w : workers) w.join();
  return !failed;
}

// The frames coded in flight in this process: the most the command can make of these files with
// this library, its render and colour conversion left out.
void BM_PlainInFlight(benchmark::State& state, const std::string& ext) {
  const std::string& d = folder();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!codeInFlight(d, ext)) {
      state.SkipWithError("cannot read an input or write an output");
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    state.counters["frame_ms"] = s * 1000.0 / kFrames;
  }
}

constexpr const char* kCodeInFlight = "--code-in-flight";

// The same in a process of its own, as the command runs: with the start of a program that links
// the library (the loading of its libraries) and its end (the return of its memory).
void BM_PlainInFlightProcess(benchmark::State& state, const std::string& ext) {
  const std::string& d = folder();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    state.SkipWithError("cannot find this program");
    return;
  }
  self[n] = '\0';
  timeRun(state, {self, kCodeInFlight, d, ext});
}

void add(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kCodeInFlight) == 0) {
    // Coded as the command codes them: OpenImageIO's own pool left out, OpenEXR's on every core.
    OIIO::attribute("threads", 1);
    OIIO::attribute("exr_threads", static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    return codeInFlight(argv[2], argv[3]) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  for (const std::string ext : {"png", "exr"}) {
    add(benchmark::RegisterBenchmark(("BM_Command/" + ext + "/mix0").c_str(), BM_Command, ext, std::string("dither"),
                                     std::string("mix=0")));
    add(benchmark::RegisterBenchmark(("BM_Plain/" + ext).c_str(), BM_Plain, ext));
    add(benchmark::RegisterBenchmark(("BM_PlainInFlight/" + ext).c_str(), BM_PlainInFlight, ext));
    add(benchmark::RegisterBenchmark(("BM_PlainInFlightProcess/" + ext).c_str(), BM_PlainInFlightProcess, ext));
    if (onPath("ffmpeg")) add(benchmark::RegisterBenchmark(("BM_Ffmpeg/" + ext).c_str(), BM_Ffmpeg, ext));
  }
  for (const char* look : {"dither", "timeslip", "mosh", "type", "tape", "vision", "handheld", "lidar", "prism"})
    add(benchmark::RegisterBenchmark((std::string("BM_Command/png/") + look).c_str(), BM_Command, std::string("png"),
                                     std::string(look), std::string()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
