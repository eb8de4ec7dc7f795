// Every TAPE preset through the built looks bundle at a full HD frame: picked from the "look"
// menu as a host's user would, rendered on the CPU backend, on the CUDA backend of the fake
// driver and staged through host memory when the backend cannot be had, with the same picture.
// The clip moves, so the presets that interlace or hold frames read earlier frames as well.
// The staged test leaves the bundle in safe CPU mode, so like the other tests here each runs in a
// process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>

#include "tests/plugin/gpu/preset_gpu_rig.h"

namespace tavelund::test {
namespace {

using gpurig::kH;
using gpurig::kW;

// The "look" menu after "Custom", in order: entry v is preset v - 1, with the tape format and
// codec it sets.
struct PresetCase {
  int v;
  const char* name;
  int tape, codec;
};
const PresetCase kPresets[] = {
    {1, "Living Room '88", 1, 0},   {2, "Cake & Candles '92", 1, 0}, {3, "Midnight Default", 1, 0},
    {4, "Road Trip '97", 2, 0},     {5, "Front Row '01", 0, 1},      {6, "Rental Copy", 1, 0},
    {7, "On The Scene '90", 3, 0},  {8, "Skate Tape '04", 0, 1},     {9, "Side Screen", 0, 1},
    {10, "Pocket Digital '02", 0, 2}, {11, "Chatroom '05", 0, 2},    {12, "Pocket HD '10", 0, 3},
    {13, "Flip Phone", 0, 4},       {14, "Lobby Camera '96", 1, 0},  {15, "Night Mode '00", 2, 0},
    {16, "Night Mode LCD", 2, 0},
};
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.v << " " << c.name; }

// A frame with something for every stage: smooth ramps, a bright disc that moves with the time
// (highlights for the bloom and glow, motion for interlace), hard bars for the codec's blocks and
// fine hashed grain.
std::shared_ptr<h::HostImage> sourceFrame(double t) {
  static std::map<long long, std::shared_ptr<h::HostImage>> frames;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  const long long key = std::llround(t * 1000.0);
  std::shared_ptr<h::HostImage>& img = frames[key];
  if (!img) {
    auto f = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
    const float shift = 0.01f * static_cast<float>(t);
    f->fill([shift](int x, int y, float* px) {
      const float u = static_cast<float>(x) / kW, v = static_cast<float>(y) / kH;
      const float grain = gpurig::grain(x, y);
      const float dx = u - 0.5f - shift, dy = v - 0.45f;
      const bool disc = dx * dx * 3.1f + dy * dy < 0.04f;
      const bool bar = (x / (kW / 12)) % 3 == 0 && v > 0.7f;
      px[0] = disc ? 0.9f : std::clamp(u + 0.04f * grain, 0.0f, 1.0f);
      px[1] = bar ? 0.05f : std::clamp(v * (1.0f - 0.5f * u) + 0.04f * grain, 0.0f, 1.0f);
      px[2] = disc ? 0.15f : 0.5f + 0.5f * std::sin(6.0f * u + 4.0f * v);
      px[3] = 1.0f;
    });
    img = f;
  }
  return img;
}

h::Plugin& tape() { return gpurig::lookPlugin("com.tavelundfx.tape", "TAPE"); }

// A TAPE instance on the shared source with `v` picked from the "look" menu by the user.
std::unique_ptr<h::Instance> presetInstance(const PresetCase& pc) {
  auto inst = gpurig::pickPreset(tape(), [](double t) { return sourceFrame(t); }, pc.v);
  if (!inst) return nullptr;
  gpurig::expectEditsInTheBlock(*inst);
  EXPECT_EQ(inst->number("tape"), pc.tape);
  EXPECT_EQ(inst->number("codec"), pc.codec);
  return inst;
}

class TapePresetOnTheBundle : public gpurig::PresetOnTheFakeDriver<PresetCase> {
 protected:
  gpurig::PresetRender preset() override {
    const PresetCase& pc = GetParam();
    return {&tape(), "TAPE", std::size(kPresets), pc.v, pc.name, [&pc] { return presetInstance(pc); }, {12.0},
            [](const h::HostImage& out, double) { return gpurig::hasDetail(out); }};
  }
};

TEST_P(TapePresetOnTheBundle, RendersAlikeOnTheCpuAndTheCudaBackend) { rendersAlikeOnTheCudaBackend(); }

TEST_P(TapePresetOnTheBundle, RendersAlikeOnTheCpuAndStagedWithoutTheBackend) {
  rendersAlikeStagedWithoutTheBackend();
}

INSTANTIATE_TEST_SUITE_P(EveryPreset, TapePresetOnTheBundle, ::testing::ValuesIn(kPresets),
                         gpurig::caseName<PresetCase>);

}  // namespace
}  // namespace tavelund::test
