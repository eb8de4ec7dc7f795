// Regression guard for the pictures: every preset (and the defaults) of the looks that render,
// through the built bundle on a small moving clip, hashed and held to the table in
// tests/data/render_checksums.txt. A change that moves any output bit fails here. When a change
// of picture is meant, refresh the table with
//   bash scripts/refresh-checksums
// and say in the commit why the pictures changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/hd.h"
#include "tests/plugin/bundle_fixture.h"

namespace tavelund::test {
namespace {

constexpr int kW = 112, kH = 64;

// A clip with something for every look: colour ramps, fine grain, a bright square moving right
// and a dark bar moving down, so temporal looks see motion and edges.
std::shared_ptr<h::HostImage> clipFrame(double t) {
  auto f = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
  const int ti = static_cast<int>(std::floor(t));
  f->fill([ti](int x, int y, float* px) {
    const float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH;
    uint32_t n = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    n = (n ^ (n >> 13)) * 0x5bd1e995u;
    const float grain = static_cast<float>((n >> 8) & 0xff) / 255.0f - 0.5f;
    const int sx = 10 + 4 * ti, sy = 20;
    const bool square = x >= sx && x < sx + 16 && y >= sy && y < sy + 16;
    const bool bar = y >= 4 + 3 * ti && y < 8 + 3 * ti;
    px[0] = square ? 0.95f : std::fmin(1.0f, std::fmax(0.0f, u + 0.05f * grain));
    px[1] = bar ? 0.05f : std::fmin(1.0f, std::fmax(0.0f, v * (1.0f - 0.4f * u) + 0.05f * grain));
    px[2] = square ? 0.2f : 0.5f + 0.45f * sfx::sinF(7.0f * u + 3.0f * v);
    px[3] = 1.0f;
  });
  return f;
}

uint64_t fnv1a(uint64_t h, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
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
};

// Renders frames 0..frames-1 with menu entry `entry` (0 is "Custom", the defaults) and hashes
// every output in order.
uint64_t renderHash(h::Plugin& plugin, const LookCase& lc, int entry, std::string* failure) {
  OfxStatus st = kOfxStatOK;
  auto inst = plugin.createInstance(kOfxImageEffectContextFilter, &st);
  if (!inst) {
    *failure = "no instance";
    return 0;
  }
  inst->setClipImages("Source", [](double t) { return clipFrame(t); });
  if (entry > 0 && inst->userEdit("look", entry) != kOfxStatOK) {
    *failure = "menu entry refused";
    return 0;
  }
  uint64_t hash = 0xcbf29ce484222325ull;
  for (int f = 0; f < lc.frames; ++f) {
    auto out = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
    inst->setClipImage("Output", out);
    st = inst->render(renderAt(static_cast<double>(f), kW, kH));
    if (st != kOfxStatOK) {
      *failure = "render status " + std::to_string(st);
      return 0;
    }
    for (int y = 0; y < kH; ++y) hash = fnv1a(hash, out->floatPixel(0, y), static_cast<size_t>(kW) * 16);
  }
  return hash;
}

int menuEntries(h::Plugin& plugin) {
  plugin.describeInContext(kOfxImageEffectContextFilter);
  const h::ContextDescription* d = plugin.contextDescription(kOfxImageEffectContextFilter);
  if (!d || !d->param("look")) return 1;
  return static_cast<int>(d->param("look")->props->strings("OfxParamPropChoiceOption").size());
}

std::map<std::string, std::string> readTable(const std::string& path) {
  std::map<std::string, std::string> t;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    std::string key, value;
    if (is >> key >> value) t[key] = value;
  }
  return t;
}

// Renders every case through bundle b and holds it to the table (or, when refreshing, writes it).
void holdToTable(h::Bundle& b, bool refresh) {
  const std::string table = std::string(TAVELUND_SOURCE_DIR) + "/tests/data/render_checksums.txt";
  const std::map<std::string, std::string> stored = readTable(table);
  if (!refresh) {
    ASSERT_FALSE(stored.empty()) << "no table at " << table << "; make it with: bash scripts/refresh-checksums";
  }

  std::ostringstream fresh;
  fresh << "# look:entry fnv1a-64 of every output float of the rendered frames; entry 0 is the defaults.\n"
        << "# Refresh on purpose only: bash scripts/refresh-checksums\n";
  int mismatches = 0;
  for (const LookCase& lc : kLooks) {
    h::Plugin* plugin = b.findPlugin(lc.id);
    ASSERT_TRUE(plugin) << lc.id;
    const int entries = menuEntries(*plugin);
    for (int e = 0; e < entries; ++e) {
      const std::string key = std::string(lc.name) + ":" + std::to_string(e);
      std::string failure;
      const uint64_t hsh = renderHash(*plugin, lc, e, &failure);
      EXPECT_TRUE(failure.empty()) << key << ": " << failure;
      fresh << key << " " << hex(hsh) << "\n";
      if (refresh) continue;
      auto it = stored.find(key);
      if (it == stored.end()) {
        ADD_FAILURE() << key << " is not in the table";
        ++mismatches;
      } else if (it->second != hex(hsh)) {
        ADD_FAILURE() << key << " renders " << hex(hsh) << ", the table holds " << it->second;
        ++mismatches;
      }
    }
  }
  if (refresh) {
    std::ofstream out(table, std::ios::trunc);
    out << fresh.str();
    ASSERT_TRUE(out.good()) << "cannot write " << table;
  }
  EXPECT_EQ(mismatches, 0) << "pictures changed; if that is meant, refresh with: bash scripts/refresh-checksums";
  EXPECT_EQ(takeHostErrors(), "");
}

TEST(RenderChecksums, EveryPresetRendersTheStoredPicture) {
  const char* write = std::getenv("TAVELUND_WRITE_CHECKSUMS");
  holdToTable(looksBundle(), write && *write);
}

// The bundle above runs the CPU kernels the processor picks (AVX2 where it has it); this copy
// runs the baseline kernels, which must render the same pictures.
TEST(RenderChecksums, BaselineKernelsRenderTheStoredPicture) {
  static h::Bundle& baseline = testHost().loadBundle(BASELINE_KERNELS_BUNDLE);
  holdToTable(baseline, false);
}

}  // namespace
}  // namespace tavelund::test
