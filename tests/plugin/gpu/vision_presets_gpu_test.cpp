// Every VISION preset through the built looks bundle at a full HD frame: picked from the "look"
// menu as a host's user would, two frames in order (so ids, echoes and motion search have a
// previous frame), rendered on the CPU backend, on the CUDA backend of the fake driver and
// staged through host memory when the backend cannot be had, with the same pictures. Like the
// other tests here, each runs in a process of its own.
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

// The "look" menu after "Custom", in order, with the search and the base grade each sets.
struct PresetCase {
  int v;
  const char* name;
  int track, grade;
};
const PresetCase kPresets[] = {
    {1, "Deep Water", 0, 9},     {2, "Telemetry", 3, 12},     {3, "Flight Paths", 1, 1},  {4, "Soft Focus Lock", 8, 0},
    {5, "Shape Hunter", 0, 0},   {6, "Red Alert", 0, 1},      {7, "Classifier", 10, 0},   {8, "Control Room", 3, 1},
    {9, "Point Map", 0, 0},      {10, "Heat Seeker", 1, 2},   {11, "Hairline", 0, 0},     {12, "Sketchbook", 0, 3},
    {13, "Concrete Net", 10, 12}, {14, "Navigator", 1, 1},    {15, "Amber Lock", 0, 8},   {16, "Gilded Web", 10, 11},
    {17, "Hot Spot", 1, 1},      {18, "Red Room", 0, 13},     {19, "Spyglass", 0, 1},     {20, "Glow Paint", 0, 10},
};
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.v << " " << c.name; }

// A frame with shapes to find: a sky ramp, a bright disc and a dark block that move, coloured
// patches, a warm skin-like oval and fine grain for the edge search.
std::shared_ptr<h::HostImage> sourceFrame(double t) {
  static std::mutex lock;
  static std::map<int, std::shared_ptr<h::HostImage>> frames;
  const int n = static_cast<int>(std::floor(t));
  std::lock_guard<std::mutex> g(lock);
  auto& slot = frames[n];
  if (slot) return slot;
  auto f = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH});
  f->fill([n](int x, int y, float* px) {
    const float u = static_cast<float>(x) / kW, v = static_cast<float>(y) / kH;
    const float grain = gpurig::grain(x, y);
    const float dx = u - (0.25f + 0.01f * n), dy = v - 0.35f;
    const bool disc = dx * dx * 3.1f + dy * dy < 0.01f;
    const bool block = u > 0.6f - 0.005f * n && u < 0.72f - 0.005f * n && v > 0.55f && v < 0.8f;
    const bool patch = (x / 160 + y / 160) % 5 == 0 && v > 0.85f;
    const float ox = u - 0.8f, oy = v - 0.25f;
    const bool oval = ox * ox * 6.0f + oy * oy * 2.0f < 0.01f;
    float r = 0.2f + 0.3f * v, g = 0.25f + 0.2f * v, b = 0.6f - 0.3f * v;
    if (disc) r = g = b = 0.97f;
    if (block) r = g = b = 0.04f;
    if (patch) r = 0.9f, g = 0.15f, b = 0.1f;
    if (oval) r = 0.85f, g = 0.6f, b = 0.45f;
    px[0] = std::clamp(r + 0.03f * grain, 0.0f, 1.0f);
    px[1] = std::clamp(g + 0.03f * grain, 0.0f, 1.0f);
    px[2] = std::clamp(b + 0.03f * grain, 0.0f, 1.0f);
    px[3] = 1.0f;
  });
  slot = f;
  return f;
}

h::Plugin& vision() { return gpurig::lookPlugin("com.tavelundfx.vision", "VISION"); }

std::unique_ptr<h::Instance> presetInstance(const PresetCase& pc) {
  auto inst = gpurig::pickPreset(vision(), [](double t) { return sourceFrame(t); }, pc.v);
  if (!inst) return nullptr;
  EXPECT_EQ(inst->number("track"), pc.track);
  EXPECT_EQ(inst->number("grade"), pc.grade);
  return inst;
}

// How much of the picture differs from the plain source: the overlay and grade are there.
bool differsFromSource(const h::HostImage& img, double t) {
  const auto src = sourceFrame(t);
  long changed = 0;
  for (int y = 0; y < kH; y += 5)
    for (int x = 0; x < kW; x += 5)
      if (std::fabs(img.floatPixel(x, y)[0] - src->floatPixel(x, y)[0]) > 0.02f) ++changed;
  return changed > 100;
}

class VisionPresetOnTheBundle : public gpurig::PresetOnTheFakeDriver<PresetCase> {
 protected:
  // Two frames in order, so the second has a previous frame to follow.
  gpurig::PresetRender preset() override {
    const PresetCase& pc = GetParam();
    return {&vision(), "VISION", std::size(kPresets), pc.v, pc.name, [&pc] { return presetInstance(pc); },
            {11.0, 12.0}, differsFromSource};
  }
};

TEST_P(VisionPresetOnTheBundle, RendersAlikeOnTheCpuAndTheCudaBackend) { rendersAlikeOnTheCudaBackend(); }

TEST_P(VisionPresetOnTheBundle, RendersAlikeOnTheCpuAndStagedWithoutTheBackend) {
  rendersAlikeStagedWithoutTheBackend();
}

INSTANTIATE_TEST_SUITE_P(EveryPreset, VisionPresetOnTheBundle, ::testing::ValuesIn(kPresets),
                         gpurig::caseName<PresetCase>);

}  // namespace
}  // namespace tavelund::test
