// Every DITHER preset through the built looks bundle at a full HD frame: picked from the "look"
// menu as a host's user would, rendered on the CPU backend, on the CUDA backend of the fake
// driver and staged through host memory when the backend cannot be had, with the same picture.
// The staged test leaves the bundle in safe CPU mode, so like the other tests here each runs in a
// process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>

#include "tests/plugin/gpu/preset_gpu_rig.h"

namespace tavelund::test {
namespace {

using gpurig::kH;
using gpurig::kW;

// The "look" menu after "Custom", in order: entry v is preset v - 1, with the palette and pattern
// it sets.
struct PresetCase {
  int v;
  const char* name;
  int palette, method;
};
const PresetCase kPresets[] = {
    {1, "Lime Cartridge", 0, 2},     {2, "Single Bit", 1, 9},         {3, "Pointillist", 12, 6},
    {4, "Cyan Magenta Four", 2, 2},  {5, "Sixteen Crayons", 3, 3},    {6, "Cassette Computer", 4, 2},
    {7, "Colour Cells", 5, 2},       {8, "Fantasy Console", 6, 2},    {9, "Two-Drum Print", 9, 3},
    {10, "Sunday Edition", 12, 4},   {11, "Engraver", 12, 5},         {12, "Clip Palette", 10, 8},
    {13, "Mainframe", 7, 2},         {14, "Honey Terminal", 8, 2},    {15, "Saturday Cartoons", 11, 2},
    {16, "Insert Coin", 6, 1},       {17, "Photocopy Flyer", 9, 2},
};
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.v << " " << c.name; }

// A frame with something for every stage: smooth ramps for the ordered and diffused dots, hard
// shapes for the line art, flat patches for the colour cells, and fine hashed grain.
std::shared_ptr<h::HostImage> sourceFrame() {
  static const std::shared_ptr<h::HostImage> img = [] {
    auto f = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
    f->fill([](int x, int y, float* px) {
      const float u = static_cast<float>(x) / kW, v = static_cast<float>(y) / kH;
      const float grain = gpurig::grain(x, y);
      const float dx = u - 0.62f, dy = v - 0.45f;
      const bool disc = dx * dx * 3.1f + dy * dy < 0.04f;
      const bool bar = (x / (kW / 12)) % 3 == 0 && v > 0.7f;
      px[0] = disc ? 0.9f : std::clamp(u + 0.04f * grain, 0.0f, 1.0f);
      px[1] = bar ? 0.05f : std::clamp(v * (1.0f - 0.5f * u) + 0.04f * grain, 0.0f, 1.0f);
      px[2] = disc ? 0.15f : 0.5f + 0.5f * std::sin(6.0f * u + 4.0f * v);
      px[3] = 1.0f;
    });
    return f;
  }();
  return img;
}

h::Plugin& dither() { return gpurig::lookPlugin("com.tavelundfx.dither", "DITHER"); }

// A DITHER instance on the shared source with `v` picked from the "look" menu by the user.
std::unique_ptr<h::Instance> presetInstance(const PresetCase& pc) {
  auto inst = gpurig::pickPreset(dither(), [](double) { return sourceFrame(); }, pc.v);
  if (!inst) return nullptr;
  gpurig::expectEditsInTheBlock(*inst);
  EXPECT_EQ(inst->number("palette"), pc.palette);
  EXPECT_EQ(inst->number("method"), pc.method);
  return inst;
}

class DitherPresetOnTheBundle : public gpurig::PresetOnTheFakeDriver<PresetCase> {
 protected:
  gpurig::PresetRender preset() override {
    const PresetCase& pc = GetParam();
    return {&dither(), "DITHER", std::size(kPresets), pc.v, pc.name, [&pc] { return presetInstance(pc); }, {12.0},
            [](const h::HostImage& out, double) { return gpurig::hasDetail(out); }};
  }
};

TEST_P(DitherPresetOnTheBundle, RendersAlikeOnTheCpuAndTheCudaBackend) { rendersAlikeOnTheCudaBackend(); }

TEST_P(DitherPresetOnTheBundle, RendersAlikeOnTheCpuAndStagedWithoutTheBackend) {
  rendersAlikeStagedWithoutTheBackend();
}

INSTANTIATE_TEST_SUITE_P(EveryPreset, DitherPresetOnTheBundle, ::testing::ValuesIn(kPresets),
                         gpurig::caseName<PresetCase>);

}  // namespace
}  // namespace tavelund::test
