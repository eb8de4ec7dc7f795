// A host that unloads and loads the looks bundle again while LIDAR uses AI depth: each cycle
// loads the bundle, renders LIDAR with the stand-in depth model on a render thread (the depth
// cache emptied first, so the model is loaded and run every time) and unloads it. The runtime's
// session and environment go with the bundle, so memory stays flat over the cycles; the leak
// check of the sanitizer build judges what is left at the end.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "depth/depth_model.h"
#include "host/host.h"
#include "tests/plugin/reload/reload_rig.h"

namespace {

namespace h = sfx::host;
namespace fs = std::filesystem;

using reloadrig::inUseKiB;

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ONNX Runtime builds process-wide state of its own on first use and keeps a little of it to the
// end of the process. This process makes that state first itself, through a copy of the depth code
// linked into the test and from the bundle's own copy of the runtime, so the leak check excuses
// exactly that (by the function names in tests/lsan.supp) and judges everything the bundle's
// cycles leave, whose frames it cannot name once the bundle is unloaded.
[[gnu::noinline]] void warmUpDepthRuntime() {
  sfx::setDepthModuleFolderForTesting(std::string(TAVELUND_BUNDLE) + "/Contents/Linux-x86-64");
  std::string error;
  ASSERT_TRUE(sfx::depthModelReady(&error)) << error;
  std::vector<float> rgb(3 * 28 * 14, 0.5f), out;
  ASSERT_TRUE(sfx::runDepthModel(rgb, 28, 14, out, &error)) << error;
  sfx::releaseDepthModel();
}

struct Folders {
  fs::path root, cache, log;
};

void oneLidarCycle(const Folders& f) {
  std::error_code ec;
  fs::remove_all(f.cache, ec);  // no cached map: the model has to run
  h::Host host;
  h::Bundle& b = host.loadBundle(TAVELUND_BUNDLE);
  h::Plugin* lidar = b.findPlugin("com.tavelundfx.lidar");
  ASSERT_NE(lidar, nullptr);
  {
    auto inst = lidar->createInstance(kOfxImageEffectContextFilter);
    ASSERT_TRUE(inst);
    inst->setValue("depthFrom", 0);  // AI depth
    EXPECT_EQ(reloadrig::renderGradientOnThread(*inst, 320, 180, 0.4f, 3), kOfxStatOK);
  }
  // The first line of the bundle's process-wide log state starts the file afresh: this cycle's.
  const std::string log = readAll(f.log);
  EXPECT_NE(log.find("LIDAR: AI depth ready"), std::string::npos) << log;
  EXPECT_EQ(log.find("AI depth unavailable"), std::string::npos) << log;
  b.unload();
  EXPECT_FALSE(b.loaded());
}

TEST(BundleReload, ThirtyCyclesOfLidarWithTheDepthModelKeepMemoryFlat) {
  char tmpl[] = "/tmp/tavelund_lidar_reload_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  Folders f;
  f.root = tmpl;
  f.cache = f.root / "cache";
  f.log = f.root / "temp" / ("TavelundFX-" + std::to_string(getuid())) / "TavelundFX_log.txt";
  fs::create_directories(f.root / "temp");
  fs::create_directories(f.root / "data/TavelundFX/models");
  fs::copy_file(fs::path(TAVELUND_SOURCE_DIR) / "tests/data/depth/plane.onnx",
                f.root / "data/TavelundFX/models/depth_anything_v2_small.onnx");
  setenv("TEMP", (f.root / "temp").c_str(), 1);
  setenv("ProgramData", (f.root / "data").c_str(), 1);
  setenv("LOCALAPPDATA", f.cache.c_str(), 1);

  warmUpDepthRuntime();
  oneLidarCycle(f);
  oneLidarCycle(f);
  malloc_trim(0);
  const long inUseFirst = inUseKiB();
  for (int i = 2; i < 30; ++i) oneLidarCycle(f);
  malloc_trim(0);
  const long inUseLast = inUseKiB();
  fs::remove_all(f.root);
  EXPECT_TRUE(h::Host::errors().empty());
  if (std::string(SFX_SANITIZE).empty()) {
    // A session not given back costs about 3.4 MB a cycle with this model.
    EXPECT_LT(inUseLast - inUseFirst, 4 * 1024)
        << "allocated after two cycles " << inUseFirst << " KiB, after 30 " << inUseLast << " KiB";
  }
}

}  // namespace
