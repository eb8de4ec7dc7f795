#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include "depth/depth_cache.h"
#include "depth/depth_kernels.h"
#include "depth/depth_map.h"
#include "depth/depth_model.h"
#include "depth/depth_steps.h"
#include "depth_test_support.h"
#include "engine/backend.h"
#include "engine/log.h"
#include "platform/os/os.h"
#include "tests/support/platform_names.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using depthtest::Rig;

const std::string kModels = SFX_TEST_MODELS;

// The real library; a build without it fails these tests rather than skipping them.
std::string realOrt() {
  const std::string lib = SFX_TEST_ORT_LIB;
  EXPECT_FALSE(lib.empty()) << "ONNX Runtime was not found at configure time: run scripts/setup";
  EXPECT_TRUE(lib.empty() || fs::exists(lib)) << lib;
  return lib;
}

// A link where the file system makes one (Wine's does not), else a copy.
void linkOrCopy(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_symlink(sfxtest::pathOfUtf8(from), sfxtest::pathOfUtf8(to), ec);
  if (ec) fs::copy_file(sfxtest::pathOfUtf8(from), sfxtest::pathOfUtf8(to));
}

// A bundle layout in a fresh folder: the library (linked in) beside the binary's folder and the
// model in Resources; either may be left out. Returns the binary's folder, made the plug-in's.
std::string bundle(const std::string& library, const std::string& model) {
  const std::string root = depthtest::freshFolder("bundle");
  const std::string bin = root + "/Contents/" + sfxtest::kBundleBinaryFolder;
  sfx::os::makeDirectories(bin);
  sfx::os::makeDirectories(root + "/Contents/Resources");
  if (!library.empty()) linkOrCopy(library, bin + "/" + sfxtest::kOrtLibraryName);
  if (!model.empty())
    depthtest::copyFile(kModels + "/" + model, root + "/Contents/Resources/depth_anything_v2_small.onnx");
  sfx::resetDepthModelForTesting();
  sfx::setDepthModuleFolderForTesting(bin);
  return bin;
}

std::string machineModelFolder() { return depthtest::scratch() + "/programdata/TavelundFX/models"; }

struct MachineModel {
  explicit MachineModel(const std::string& model) {
    depthtest::copyFile(kModels + "/" + model, machineModelFolder() + "/depth_anything_v2_small.onnx");
  }
  ~MachineModel() { fs::remove_all(machineModelFolder()); }
};

// A 28 x 14 working image: red ramps across the whole grid, green and blue vary by row and column.
constexpr int W = 28, H = 14;
std::vector<float> ramp() {
  std::vector<float> rgb(3 * W * H);
  for (int i = 0; i < W * H; ++i) {
    rgb[3 * i] = static_cast<float>(i) / (W * H - 1);
    rgb[3 * i + 1] = static_cast<float>(i % W) / (W - 1);
    rgb[3 * i + 2] = static_cast<float>(i / W) / (H - 1);
  }
  return rgb;
}
float normRed(const std::vector<float>& rgb, int x, int y) { return (rgb[3 * (y * W + x)] - 0.485f) / 0.229f; }

TEST(DepthModelLoad, EveryFailureText) {
  struct Case {
    const char* what;
    std::string library, model, text;
  } cases[] = {
      {"nothing", "", "", "depth model not installed"},
      {"a library but no model (the library is not touched)", SFX_TEST_FAKE_ORT_NOENTRY, "", "depth model not installed"},
      {"a model but no library", "", "plane.onnx", std::string(sfxtest::kOrtLibraryName) + " not found"},
      {"no entry point", SFX_TEST_FAKE_ORT_NOENTRY, "plane.onnx", "OrtGetApiBase missing"},
      {"an old runtime", SFX_TEST_FAKE_ORT_OLD, "plane.onnx", "onnxruntime too old"},
  };
  for (const Case& c : cases) {
    bundle(c.library, c.model);
    std::string error;
    EXPECT_FALSE(sfx::depthModelReady(&error)) << c.what;
    EXPECT_EQ(error, c.text) << c.what;
  }
}

TEST(DepthModelLoad, BrokenModelFilesGiveTheRuntimesMessage) {
  const std::string lib = realOrt();
  ASSERT_FALSE(lib.empty());
  for (const char* model : {"garbage.onnx", "truncated.onnx"}) {
    bundle(lib, model);
    std::string error;
    EXPECT_FALSE(sfx::depthModelReady(&error)) << model;
    EXPECT_FALSE(error.empty()) << model;
    EXPECT_EQ(error.find("not installed"), std::string::npos) << error;
    std::vector<float> out;
    std::string runError;
    EXPECT_FALSE(sfx::runDepthModel(ramp(), W, H, out, &runError));
    EXPECT_EQ(runError, error) << "the load is not tried again";
  }
}

TEST(DepthModelLoad, TriedOncePerProcess) {
  const std::string bin = bundle("", "");
  std::string error;
  EXPECT_FALSE(sfx::depthModelReady(&error));
  // Installing the model and the library while the host runs changes nothing until a restart.
  depthtest::copyFile(kModels + "/plane.onnx", bin + "/../Resources/depth_anything_v2_small.onnx");
  const std::string lib = realOrt();
  ASSERT_FALSE(lib.empty());
  linkOrCopy(lib, bin + "/" + sfxtest::kOrtLibraryName);
  error.clear();
  EXPECT_FALSE(sfx::depthModelReady(&error));
  EXPECT_EQ(error, "depth model not installed");
}

TEST(DepthModelLoad, ReadyLineNamesTheModelsOwnInputAndOutput) {
  const std::string lib = realOrt();
  ASSERT_FALSE(lib.empty());
  bundle(lib, "plane.onnx");
  sfx::resetLogForTesting();
  std::string error = "untouched";
  ASSERT_TRUE(sfx::depthModelReady(&error)) << error;
  EXPECT_EQ(error, "untouched");
  const int threads = sfx::depthThreadCount(std::thread::hardware_concurrency());
  const std::string line =
      "LIDAR: AI depth ready (frame_rgb -> nearness, " + std::to_string(threads) + " threads)\n";
  EXPECT_NE(depthtest::readFile(sfx::logPath()).find(line), std::string::npos);
}

TEST(DepthModelLoad, ThreadCountIsHalfTheCoresAtLeastTwo) {
  const std::pair<unsigned, int> cases[] = {{0, 2}, {1, 2}, {3, 2}, {5, 2}, {6, 3}, {8, 4}, {16, 8}, {15, 7}};
  for (auto [hc, t] : cases) EXPECT_EQ(sfx::depthThreadCount(hc), t) << hc;
}

TEST(DepthModelLoad, ResourcesWinsOverTheMachineFolder) {
  const std::string lib = realOrt();
  ASSERT_FALSE(lib.empty());
  const auto rgb = ramp();
  MachineModel machine("constant.onnx");
  // Only the machine-wide model: it is used (all 0.25).
  bundle(lib, "");
  std::vector<float> out;
  std::string error;
  ASSERT_TRUE(sfx::runDepthModel(rgb, W, H, out, &error)) << error;
  EXPECT_EQ(out.front(), 0.25f);
  EXPECT_EQ(out.back(), 0.25f);
  // Both: the bundle's own model (the red plane).
  bundle(lib, "identity.onnx");
  ASSERT_TRUE(sfx::runDepthModel(rgb, W, H, out, &error)) << error;
  EXPECT_EQ(out[5], normRed(rgb, 5, 0));
}

// What a stand-in model gives for the ramp, at the working size W x H.
using Check = std::function<void(const std::vector<float>& rgb, const std::vector<float>& out)>;

TEST(DepthModelRun, StandInModels) {
  const std::string lib = realOrt();
  ASSERT_FALSE(lib.empty());
  const std::string unexpected = "unexpected depth output";
  struct Case {
    const char* model;
    std::string failure;  // empty: the run succeeds
    Check check;
  } cases[] = {
      {"identity.onnx", "",  // [1, 3, h, w]: the last two dimensions, so the red plane
       [](auto& rgb, auto& out) {
         for (int y = 0; y < H; ++y)
           for (int x = 0; x < W; ++x) EXPECT_EQ(out[y * W + x], normRed(rgb, x, y)) << x << "," << y;
       }},
      {"plane.onnx", "",  // [1, h, w]: the mean of the planes
       [](auto& rgb, auto& out) {
         for (int i = 0; i < W * H; ++i) {
           float e = 0;
           const float mean[3] = {0.485f, 0.456f, 0.406f}, sd[3] = {0.229f, 0.224f, 0.225f};
           for (int c = 0; c < 3; ++c) e += (rgb[3 * i + c] - mean[c]) / sd[c];
           EXPECT_NEAR(out[i], e / 3, 1e-5) << i;
         }
       }},
      {"half.onnx", "",  // [1, 1, h/2, w/2]: two by two working pixels share a value
       [](auto& rgb, auto& out) {
         for (int y = 0; y < H; ++y)
           for (int x = 0; x < W; ++x)
             EXPECT_EQ(out[y * W + x], normRed(rgb, x / 2 * 2, y / 2 * 2)) << x << "," << y;
       }},
      {"double.onnx", "",  // [1, 1, 2h, 2w]: values are picked, never averaged
       [](auto& rgb, auto& out) {
         for (int y = 0; y < H; ++y)
           for (int x = 0; x < W; ++x) EXPECT_EQ(out[y * W + x], normRed(rgb, x, y)) << x << "," << y;
       }},
      {"constant.onnx", "", [](auto&, auto& out) { for (float v : out) EXPECT_EQ(v, 0.25f); }},
      {"nan.onnx", "",  // NaN where red is below the mean
       [](auto& rgb, auto& out) {
         for (int i = 0; i < W * H; ++i)
           EXPECT_EQ(std::isnan(out[i]), rgb[3 * i] < 0.485f) << i;
       }},
      {"scalar.onnx", unexpected, nullptr},
      {"empty.onnx", unexpected, nullptr},
      {"integer.onnx", unexpected, nullptr},
      {"ninedim.onnx", unexpected, nullptr},
  };
  const auto rgb = ramp();
  for (const Case& c : cases) {
    bundle(lib, c.model);
    std::vector<float> out;
    std::string error;
    const bool ok = sfx::runDepthModel(rgb, W, H, out, &error);
    if (c.failure.empty()) {
      ASSERT_TRUE(ok) << c.model << ": " << error;
      ASSERT_EQ(out.size(), static_cast<size_t>(W * H)) << c.model;
      c.check(rgb, out);
    } else {
      EXPECT_FALSE(ok) << c.model;
      EXPECT_EQ(error, c.failure) << c.model;
      // A failed run leaves the model ready: the next one fails the same way, not at load.
      std::string again;
      EXPECT_TRUE(sfx::depthModelReady(&again)) << c.model;
    }
  }
}

TEST(DepthModelRun, AFailedRunThenAGoodOne) {
  const std::string lib = realOrt();
  ASSERT_FALSE(lib.empty());
  bundle(lib, "fixed.onnx");  // takes 28 x 14 only
  std::vector<float> out;
  std::string error;
  std::vector<float> small(3 * 14 * 14, 0.5f);
  EXPECT_FALSE(sfx::runDepthModel(small, 14, 14, out, &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  const auto rgb = ramp();
  ASSERT_TRUE(sfx::runDepthModel(rgb, W, H, out, &error)) << error;
  EXPECT_EQ(out[3], normRed(rgb, 3, 0));
}

TEST(DepthModelRun, RenderThreadsShareTheSession) {
  const std::string lib = realOrt();
  ASSERT_FALSE(lib.empty());
  bundle(lib, "identity.onnx");
  const auto rgb = ramp();
  std::vector<float> a, b;
  bool okA = false, okB = false;
  std::thread ta([&] { okA = sfx::runDepthModel(rgb, W, H, a, nullptr); });
  std::thread tb([&] { okB = sfx::runDepthModel(rgb, W, H, b, nullptr); });
  ta.join();
  tb.join();
  EXPECT_TRUE(okA && okB);
  EXPECT_EQ(a, b);
}

// Through acquireDepth: a frame of 56 x 28 whose red ramps left to right, on the 28 x 14 grid.
struct RampFrame {
  Rig rig{56, 28};
  std::shared_ptr<sfx::DBuf> src =
      rig.frame([](int x, int y, float& r, float& g, float& b) {
        r = static_cast<float>(x) / 55.0f;
        g = 0.3f;
        b = static_cast<float>(y) / 27.0f;
      });
  // The working image and content key that acquireDepth computes for it.
  uint64_t key(int depthSource) {
    std::vector<sfx::F4> px(W * H);
    sfx::SdownBlock blk{W, H, static_cast<const uint32_t*>(src->ptr), 56, 28, px.data()};
    sfx::cpuBackend()->launch("k_sdown", &blk, sizeof blk, W, H);
    std::vector<float> rgb;
    for (const auto& p : px) rgb.insert(rgb.end(), {p.x, p.y, p.z});
    return sfx::depthContentKey(rgb, W, H, depthSource);
  }
};

TEST(AcquireDepthModel, NormalisedMapIsKeptAndServedAgain) {
  const std::string lib = realOrt();
  ASSERT_FALSE(lib.empty());
  bundle(lib, "identity.onnx");
  RampFrame f;
  std::string error;
  const auto first = sfx::acquireDepth(f.rig.ctx, depthtest::lidarParams(0), f.src, W, H, &error);
  EXPECT_TRUE(error.empty()) << error;
  ASSERT_EQ(first.size(), static_cast<size_t>(W * H));
  // Red ramps left to right: far at the left, near at the right, within 0..1.
  EXPECT_EQ(first[0], 0.0f);
  EXPECT_EQ(first[W - 1], 1.0f);
  for (int x = 1; x < W; ++x) EXPECT_GE(first[x], first[x - 1]);
  EXPECT_EQ(sfx::depthCache().entryCount(), 1u);
  const std::string file = sfx::depthCache().folder() + sfx::depthCacheFileName(f.key(0));
  EXPECT_EQ(fs::file_size(file), 2u * W * H + sfx::kDepthTrailerBytes);
  const auto again = sfx::acquireDepth(f.rig.ctx, depthtest::lidarParams(0), f.src, W, H, &error);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(again[i], sfx::depthFromSample(sfx::depthSample(first[i])));
}

TEST(AcquireDepthModel, FlatAndNaNOutputs) {
  const std::string lib = realOrt();
  ASSERT_FALSE(lib.empty());
  RampFrame f;
  bundle(lib, "constant.onnx");
  for (float v : sfx::acquireDepth(f.rig.ctx, depthtest::lidarParams(0), f.src, W, H, nullptr)) EXPECT_EQ(v, 0.0f);
  // NaN at the left (red below the mean): those map to 0, the numbers span 0..1.
  bundle(lib, "nan.onnx");
  RampFrame g;
  g.src = g.rig.frame([](int x, int, float& r, float& gg, float& b) {
    r = static_cast<float>(x) / 55.0f;
    gg = b = 0.5f;  // another frame content, another key
  });
  const auto d = sfx::acquireDepth(g.rig.ctx, depthtest::lidarParams(0), g.src, W, H, nullptr);
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_EQ(d[W - 1], 1.0f);
  for (float v : d) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
}

TEST(AcquireDepthModel, AFailedRunIsNotKeptAndTheNextGoodOneIs) {
  const std::string lib = realOrt();
  ASSERT_FALSE(lib.empty());
  bundle(lib, "fixed.onnx");
  Rig rig(56, 56);
  auto src = rig.frame([](int x, int, float& r, float& g, float& b) { r = g = b = x < 28 ? 1.0f : 0.0f; });
  std::string error;
  const auto fallback = sfx::acquireDepth(rig.ctx, depthtest::lidarParams(0), src, 14, 14, &error);
  EXPECT_EQ(error.rfind("AI depth unavailable: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("AI depth unavailable: ").size());
  EXPECT_NEAR(fallback[0], 1.0f, 1e-6);  // brightness, bright near
  EXPECT_EQ(sfx::depthCache().entryCount(), 0u);
  error.clear();
  sfx::acquireDepth(rig.ctx, depthtest::lidarParams(0), src, W, H, &error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(sfx::depthCache().entryCount(), 1u);
}

TEST(AcquireDepthModel, AFileLeftByAnEarlierRunIsUsedWithoutTheModel) {
  bundle("", "");  // no model, no library
  RampFrame f;
  std::vector<float> stored(W * H);
  for (int i = 0; i < W * H; ++i) stored[i] = static_cast<float>(i % 7) / 6.0f;
  {
    // An earlier process's cache, in the same folder.
    sfx::DepthCache earlier(sfx::DepthCache::kDefaultBudget, [] { return sfx::os::depthCacheFolder(); });
    earlier.store(f.key(0), stored);
  }
  std::string error;
  const auto d = sfx::acquireDepth(f.rig.ctx, depthtest::lidarParams(0), f.src, W, H, &error);
  EXPECT_TRUE(error.empty()) << error;
  for (int i = 0; i < W * H; ++i) EXPECT_EQ(d[i], sfx::depthFromSample(sfx::depthSample(stored[i]))) << i;
}

}  // namespace
