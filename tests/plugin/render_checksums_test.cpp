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

// The table's frame size: small, so every preset of every look renders in a few seconds. At 64
// lines every size that scales with the frame sits at its minimum, so a handful of presets per
// look is also held at a larger size (kLarge), where those sizes leave their floors.
struct Size {
  int w, h;
};
constexpr Size kSmall{112, 64};
constexpr Size kLarge{640, 360};

// A clip with something for every look: colour ramps, fine grain, a bright square moving right
// and a dark bar moving down, so temporal looks see motion and edges. Its shapes and their motion
// are laid out on the small frame and grow with the frame's height.
std::shared_ptr<h::HostImage> clipFrame(double t, Size sz) {
  const int W = sz.w, H = sz.h;
  auto f = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, W, H});
  const int ti = static_cast<int>(std::floor(t));
  const double k = H / 64.0;
  auto at = [k](int v) { return static_cast<int>(std::lround(k * v)); };
  const int sx = at(10 + 4 * ti), sy = at(20), side = at(16), by = at(4 + 3 * ti), bh = at(4);
  f->fill([=](int x, int y, float* px) {
    const float u = (x + 0.5f) / W, v = (y + 0.5f) / H;
    uint32_t n = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    n = (n ^ (n >> 13)) * 0x5bd1e995u;
    const float grain = static_cast<float>((n >> 8) & 0xff) / 255.0f - 0.5f;
    const bool square = x >= sx && x < sx + side && y >= sy && y < sy + side;
    const bool bar = y >= by && y < by + bh;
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

// Renders frames 0..frames-1 at size sz with menu entry `entry` (0 is "Custom", the defaults) and
// hashes every output in order.
uint64_t renderHash(h::Plugin& plugin, const LookCase& lc, int entry, Size sz, std::string* failure) {
  OfxStatus st = kOfxStatOK;
  auto inst = plugin.createInstance(kOfxImageEffectContextFilter, &st);
  if (!inst) {
    *failure = "no instance";
    return 0;
  }
  inst->setClipImages("Source", [sz](double t) { return clipFrame(t, sz); });
  if (entry > 0 && inst->userEdit("look", entry) != kOfxStatOK) {
    *failure = "menu entry refused";
    return 0;
  }
  uint64_t hash = 0xcbf29ce484222325ull;
  for (int f = 0; f < lc.frames; ++f) {
    auto out = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, sz.w, sz.h});
    inst->setClipImage("Output", out);
    st = inst->render(renderAt(static_cast<double>(f), sz.w, sz.h));
    if (st != kOfxStatOK) {
      *failure = "render status " + std::to_string(st);
      return 0;
    }
    for (int y = 0; y < sz.h; ++y) hash = fnv1a(hash, out->floatPixel(0, y), static_cast<size_t>(sz.w) * 16);
  }
  return hash;
}

std::vector<std::string> menuOptions(h::Plugin& plugin) {
  plugin.describeInContext(kOfxImageEffectContextFilter);
  const h::ContextDescription* d = plugin.contextDescription(kOfxImageEffectContextFilter);
  if (!d || !d->param("look")) return {};
  return d->param("look")->props->strings("OfxParamPropChoiceOption");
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

// Which menu entries of a look a table holds, out of the menu's options (entry 0 is "Custom").
using EntryPick = std::vector<int> (*)(const LookCase& lc, const std::vector<std::string>& menu);

std::vector<int> everyEntry(const LookCase&, const std::vector<std::string>& menu) {
  std::vector<int> e;
  for (int i = 0; i < static_cast<int>(menu.size()); ++i) e.push_back(i);
  if (e.empty()) e.push_back(0);
  return e;
}

// Presets held at the larger size: ones that switch on what grows with the frame (cells, dots,
// misregistration, block and slit sizes, drips, glow and scanlines); the looks without such a
// choice get three presets spread over their menu.
struct LargePresets {
  const char* look;
  std::vector<const char*> names;
};
const LargePresets kLargePresets[] = {
    {"dither", {"Pointillist", "Two-Drum Print", "Honey Terminal"}},
    {"timeslip", {"Polaroid Mosaic", "Lab Plates", "Silk Scroll"}},
    {"mosh", {"Tile Trade", "Candle Wax", "Ice Slide"}},
    {"type", {"Starfield Script", "Tokyo Rain", "Old Terminal"}},
};

std::vector<int> aHandful(const LookCase& lc, const std::vector<std::string>& menu) {
  const int n = static_cast<int>(menu.size());
  std::vector<int> e{0};
  for (const LargePresets& lp : kLargePresets) {
    if (std::string(lp.look) != lc.name) continue;
    for (const char* name : lp.names) {
      int at = -1;
      for (int i = 0; i < n; ++i)
        if (menu[i] == name) at = i;
      EXPECT_GT(at, 0) << lc.name << " has no preset \"" << name << "\"";
      if (at > 0) e.push_back(at);
    }
    return e;
  }
  for (int i : {1, n / 2, n - 1})
    if (i > e.back() && i < n) e.push_back(i);
  return e;
}

struct Table {
  const char* file;  // under tests/data/
  const char* header;
  Size size;
  EntryPick pick;
};
const Table kSmallTable{"render_checksums.txt",
                        "# look:entry fnv1a-64 of every output float of the rendered frames; entry 0 is the defaults.\n",
                        kSmall, everyEntry};
const Table kLargeTable{"render_checksums_large.txt",
                        "# look:entry fnv1a-64 of every output float of the rendered frames at 640x360, for the\n"
                        "# defaults (entry 0) and a few presets of each look.\n",
                        kLarge, aHandful};

// Renders every case of the table through bundle b and holds it to the stored one (or, when
// refreshing, writes it).
void holdToTable(h::Bundle& b, const Table& tab, bool refresh) {
  const std::string table = std::string(TAVELUND_SOURCE_DIR) + "/tests/data/" + tab.file;
  const std::map<std::string, std::string> stored = readTable(table);
  if (!refresh) {
    ASSERT_FALSE(stored.empty()) << "no table at " << table << "; make it with: bash scripts/refresh-checksums";
  }

  std::ostringstream fresh;
  fresh << tab.header << "# Refresh on purpose only: bash scripts/refresh-checksums\n";
  int mismatches = 0;
  for (const LookCase& lc : kLooks) {
    h::Plugin* plugin = b.findPlugin(lc.id);
    ASSERT_TRUE(plugin) << lc.id;
    for (int e : tab.pick(lc, menuOptions(*plugin))) {
      const std::string key = std::string(lc.name) + ":" + std::to_string(e);
      std::string failure;
      const uint64_t hsh = renderHash(*plugin, lc, e, tab.size, &failure);
      EXPECT_TRUE(failure.empty()) << key << ": " << failure;
      fresh << key << " " << hex(hsh) << "\n";
      if (refresh) continue;
      auto it = stored.find(key);
      if (it == stored.end()) {
        ADD_FAILURE() << key << " is not in " << tab.file;
        ++mismatches;
      } else if (it->second != hex(hsh)) {
        ADD_FAILURE() << key << " renders " << hex(hsh) << ", " << tab.file << " holds " << it->second;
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

bool refreshing() {
  const char* write = std::getenv("TAVELUND_WRITE_CHECKSUMS");
  return write && *write;
}

TEST(RenderChecksums, EveryPresetRendersTheStoredPicture) { holdToTable(looksBundle(), kSmallTable, refreshing()); }

// The size rules (cells, blocks, radii that grow with the frame) only leave their floors on a
// larger frame.
TEST(RenderChecksums, LargerFrameRendersTheStoredPicture) { holdToTable(looksBundle(), kLargeTable, refreshing()); }

// The bundle above runs the CPU kernels the processor picks (AVX-512 or AVX2 where it has them);
// these copies run the baseline kernels and the AVX2 ones, which must render the same pictures.
TEST(RenderChecksums, BaselineKernelsRenderTheStoredPicture) {
  static h::Bundle& baseline = testHost().loadBundle(BASELINE_KERNELS_BUNDLE);
  holdToTable(baseline, kSmallTable, false);
}

TEST(RenderChecksums, Avx2KernelsRenderTheStoredPicture) {
  static h::Bundle& avx2 = testHost().loadBundle(AVX2_KERNELS_BUNDLE);
  holdToTable(avx2, kSmallTable, false);
}

}  // namespace
}  // namespace tavelund::test
