// The picture set: every look's defaults and presets and every transition, rendered through the
// built bundles in our host on a small moving clip. One program for both platforms:
//   picture_set render  <looks bundle> <transitions bundle> <folder> [look]
//     writes one file per case (<look>_<entry>.f32, the output floats of every frame in order);
//   picture_set compare <looks bundle> <transitions bundle> <reference folder> <bound> [look]
//     renders the same cases and holds each to the reference file: the largest difference of any
//     output float must be at most <bound>, and with a bound of 0 every float must have the same
//     bits. Prints one line per case with that difference.
// The Windows build holds its pictures to the Linux build's this way.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/os/os.h"
#include "tests/support/scratch.h"

namespace h = sfx::host;

namespace {

constexpr int kW = 112, kH = 64;

// A sine-like wave of period 1 from the basic operations only, which every platform rounds alike
// (the C libraries' sinf do not): both platforms' renders start from the same bits.
float wave(float t) {
  const float f = t - std::floor(t);
  return f < 0.5f ? 16.0f * f * (0.5f - f) : -16.0f * (f - 0.5f) * (1.0f - f);
}

// Colour ramps, fine grain, a bright square moving right and a dark bar moving down.
std::shared_ptr<h::HostImage> clipFrame(double t, float shift) {
  if (t < 0 || t > 500) return nullptr;
  auto f = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
  const int ti = static_cast<int>(std::floor(t));
  f->fill([ti, shift](int x, int y, float* px) {
    const float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH;
    uint32_t n = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    n = (n ^ (n >> 13)) * 0x5bd1e995u;
    const float grain = static_cast<float>((n >> 8) & 0xff) / 255.0f - 0.5f;
    const int sx = 10 + 4 * ti, sy = 20;
    const bool square = x >= sx && x < sx + 16 && y >= sy && y < sy + 16;
    const bool bar = y >= 4 + 3 * ti && y < 8 + 3 * ti;
    px[0] = square ? 0.95f : std::fmin(1.0f, std::fmax(0.0f, u * (1.0f - shift) + shift * v + 0.05f * grain));
    px[1] = bar ? 0.05f : std::fmin(1.0f, std::fmax(0.0f, v * (1.0f - 0.4f * u) + 0.05f * grain));
    px[2] = square ? 0.2f : 0.5f + 0.45f * wave(((7.0f + 5.0f * shift) * u + 3.0f * v) / 6.2831855f);
    px[3] = 1.0f;
  });
  return f;
}

struct LookCase {
  const char* id;
  const char* name;
  int frames;  // frames rendered in order; temporal looks get several
};
const LookCase kLooks[] = {
    {"com.tavelundfx.dither", "dither", 1},     {"com.tavelundfx.timeslip", "timeslip", 6},
    {"com.tavelundfx.mosh", "mosh", 6},         {"com.tavelundfx.type", "type", 2},
    {"com.tavelundfx.handheld", "handheld", 3}, {"com.tavelundfx.prism", "prism", 4},
    {"com.tavelundfx.tape", "tape", 3},         {"com.tavelundfx.vision", "vision", 4},
    {"com.tavelundfx.lidar", "lidar", 3},
};
const char* const kTransitions[] = {"dither", "timeslip", "mosh", "type", "tape", "vision", "lidar", "prism"};

struct Case {
  std::string key;
  std::vector<float> floats;
  std::string failure;
};

void appendOutput(const h::HostImage& out, std::vector<float>& floats) {
  for (int y = 0; y < kH; ++y) {
    const float* row = out.floatPixel(0, y);
    floats.insert(floats.end(), row, row + static_cast<size_t>(kW) * 4);
  }
}

int menuEntries(h::Plugin& plugin, const char* context) {
  plugin.describeInContext(context);
  const h::ContextDescription* d = plugin.contextDescription(context);
  if (!d || !d->param("look")) return 1;
  return static_cast<int>(d->param("look")->props->strings("OfxParamPropChoiceOption").size());
}

// Frames 0..frames-1 with menu entry `entry` (0 is the defaults).
void renderLook(h::Plugin& plugin, const LookCase& lc, int entry, Case& c) {
  OfxStatus st = kOfxStatOK;
  auto inst = plugin.createInstance(kOfxImageEffectContextFilter, &st);
  if (!inst) {
    c.failure = "no instance";
    return;
  }
  inst->setClipImages("Source", [](double t) { return clipFrame(t, 0.0f); });
  if (entry > 0 && inst->userEdit("look", entry) != kOfxStatOK) {
    c.failure = "menu entry refused";
    return;
  }
  for (int f = 0; f < lc.frames; ++f) {
    auto out = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
    inst->setClipImage("Output", out);
    h::RenderRequest rq;
    rq.time = f;
    rq.window = OfxRectI{0, 0, kW, kH};
    st = inst->render(rq);
    if (st != kOfxStatOK) {
      c.failure = "render status " + std::to_string(st);
      return;
    }
    appendOutput(*out, c.floats);
  }
}

// A transition at a quarter, half and three quarters of the way, over two moving clips.
void renderTransition(h::Plugin& plugin, Case& c) {
  OfxStatus st = kOfxStatOK;
  auto inst = plugin.createInstance(kOfxImageEffectContextTransition, &st);
  if (!inst) {
    c.failure = "no instance";
    return;
  }
  inst->setClipImages("SourceFrom", [](double t) { return clipFrame(t, 0.0f); });
  inst->setClipImages("SourceTo", [](double t) { return clipFrame(t, 0.6f); });
  const double positions[] = {0.25, 0.5, 0.75};
  for (int k = 0; k < 3; ++k) {
    inst->setValue("Transition", positions[k]);
    auto out = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
    inst->setClipImage("Output", out);
    h::RenderRequest rq;
    rq.time = 2 + k;
    rq.window = OfxRectI{0, 0, kW, kH};
    st = inst->render(rq);
    if (st != kOfxStatOK) {
      c.failure = "render status " + std::to_string(st);
      return;
    }
    appendOutput(*out, c.floats);
  }
}

// Every case, or those of one look (its presets and its transition).
std::vector<Case> renderAll(const std::string& looksBundle, const std::string& transitionsBundle,
                            const std::string& only) {
  static h::Host* host = new h::Host();  // kept to the end of the process with its bundles
  std::vector<Case> cases;
  h::Bundle& looks = host->loadBundle(looksBundle);
  for (const LookCase& lc : kLooks) {
    if (!only.empty() && only != lc.name) continue;
    h::Plugin* plugin = looks.findPlugin(lc.id);
    if (!plugin) {
      cases.push_back({std::string(lc.name) + "_0", {}, "no plug-in " + std::string(lc.id)});
      continue;
    }
    const int entries = menuEntries(*plugin, kOfxImageEffectContextFilter);
    for (int e = 0; e < entries; ++e) {
      Case c{std::string(lc.name) + "_" + std::to_string(e), {}, {}};
      renderLook(*plugin, lc, e, c);
      cases.push_back(std::move(c));
    }
  }
  h::Bundle& transitions = host->loadBundle(transitionsBundle);
  for (const char* t : kTransitions) {
    if (!only.empty() && only != t) continue;
    Case c{std::string("transition_") + t, {}, {}};
    h::Plugin* plugin = transitions.findPlugin(std::string("com.tavelundfx.transition.") + t);
    if (plugin)
      renderTransition(*plugin, c);
    else
      c.failure = "no transition plug-in";
    cases.push_back(std::move(c));
  }
  for (const std::string& e : h::Host::errors()) std::fprintf(stderr, "host error: %s\n", e.c_str());
  return cases;
}

std::filesystem::path fileOf(const std::string& folder, const std::string& key) {
  return sfxtest::pathOfUtf8(folder) / (key + ".f32");
}

// The folders the bundles find through the environment point into one scratch folder: no user
// cache, no machine-wide model, the log kept apart. Depth comes from brightness on both platforms.
std::string privateEnvironment() {
  const std::string dir = sfxtest::makeScratchFolder("picture_set");
  for (const char* sub : {"temp", "cache", "programdata"}) sfx::os::makeDirectories(sfx::os::joinPath(dir, sub));
  sfx::os::setEnvVar("TEMP", sfx::os::joinPath(dir, "temp"));
  sfx::os::setEnvVar("LOCALAPPDATA", sfx::os::joinPath(dir, "cache"));
  sfx::os::setEnvVar("ProgramData", sfx::os::joinPath(dir, "programdata"));
  return dir;
}

int usage() {
  std::fprintf(stderr,
               "usage: picture_set render <looks bundle> <transitions bundle> <folder> [look]\n"
               "       picture_set compare <looks bundle> <transitions bundle> <reference folder> <bound> [look]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string mode = argv[1];
  const bool compare = mode == "compare";
  if (!compare && mode != "render") return usage();
  if (compare && argc < 6) return usage();
  const std::string folder = argv[4];
  const double bound = compare ? std::atof(argv[5]) : 0.0;
  const int lookArg = compare ? 6 : 5;
  const std::string only = argc > lookArg ? argv[lookArg] : "";

  const std::string scratch = privateEnvironment();
  if (scratch.empty()) {
    std::fprintf(stderr, "cannot make a scratch folder\n");
    return 1;
  }
  std::vector<Case> cases = renderAll(argv[2], argv[3], only);
  std::error_code ec;
  std::filesystem::remove_all(sfxtest::pathOfUtf8(scratch), ec);

  int failures = 0;
  if (!compare) std::filesystem::create_directories(sfxtest::pathOfUtf8(folder), ec);
  double largest = 0.0;
  for (const Case& c : cases) {
    if (!c.failure.empty()) {
      std::printf("%-24s FAILED: %s\n", c.key.c_str(), c.failure.c_str());
      ++failures;
      continue;
    }
    if (!compare) {
      std::ofstream out(fileOf(folder, c.key), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.floats.data()), static_cast<std::streamsize>(c.floats.size() * 4));
      if (!out.good()) {
        std::printf("%-24s FAILED: cannot write %s\n", c.key.c_str(), sfxtest::utf8Path(fileOf(folder, c.key)).c_str());
        ++failures;
      }
      continue;
    }
    std::ifstream in(fileOf(folder, c.key), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != c.floats.size() * 4) {
      std::printf("%-24s FAILED: the reference holds %zu bytes, the render %zu\n", c.key.c_str(), bytes.size(),
                  c.floats.size() * 4);
      ++failures;
      continue;
    }
    double worst = 0.0;
    size_t differing = 0, nanMismatch = 0;
    for (size_t i = 0; i < c.floats.size(); ++i) {
      float ref;
      std::memcpy(&ref, bytes.data() + 4 * i, 4);
      const float got = c.floats[i];
      if (std::memcmp(&ref, &got, 4) != 0) ++differing;
      if (std::isnan(ref) || std::isnan(got)) {
        if (std::isnan(ref) != std::isnan(got)) ++nanMismatch;
        continue;
      }
      worst = std::fmax(worst, std::fabs(static_cast<double>(ref) - got));
    }
    largest = std::fmax(largest, worst);
    // A bound of 0 asks for the same bits.
    const bool ok = (bound > 0 ? worst <= bound : differing == 0) && nanMismatch == 0;
    std::printf("%-24s largest difference %.9g, %zu of %zu floats differ%s\n", c.key.c_str(), worst, differing,
                c.floats.size(), ok ? "" : "  ** over the bound **");
    if (nanMismatch) std::printf("%-24s %zu floats are NaN on one side only\n", c.key.c_str(), nanMismatch);
    if (!ok) ++failures;
  }
  if (compare) std::printf("largest difference over %zu cases: %.9g (bound %.9g)\n", cases.size(), largest, bound);
  if (cases.empty()) {
    std::printf("no cases rendered\n");
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
