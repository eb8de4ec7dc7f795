#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "depth/depth_cache.h"
#include "depth/depth_model.h"
#include "depth_test_support.h"
#include "engine/backend.h"
#include "engine/pixel.h"
#include "platform/os/os.h"
#include "tests/support/scratch.h"

namespace depthtest {

namespace {
std::string& scratchFolder() {
  static std::string s;
  return s;
}
}  // namespace

const std::string& scratch() { return scratchFolder(); }

std::string freshFolder(const std::string& name) {
  // One counter serves all names, so after "nomodule-1" a "bundle" request gives "bundle-2".
  static int counter = 0;
  std::string dir = sfx::os::joinPath(scratch(), name + "-" + std::to_string(++counter));
  sfx::os::makeDirectories(dir);
  return dir;
}

void writeFile(const std::string& path, const std::string& bytes) {
  sfx::os::makeDirectories(sfx::os::parentFolder(path));
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// An unreadable source reads as an empty string, so the target is still created, with no bytes.
void copyFile(const std::string& from, const std::string& to) { writeFile(to, readFile(from)); }

Rig::Rig(int w, int h) {
  ctx.backend = sfx::cpuBackend();
  ctx.pool = &sfx::poolFor(*ctx.backend);
  ctx.width = w;
  ctx.height = h;
}

uint32_t packRgb(float r, float g, float b) { return sfx::packPixel(sfx::f4(r, g, b, 1.0f)); }

sfx::Params lidarParams(double depthFrom, double depthSmooth, double invert) {
  sfx::Params p;
  // Slots not set below stay 0; the highest index written is 19, within the 30.
  p.values.assign(30, 0.0);
  p.values[14] = depthFrom;
  p.values[17] = depthSmooth;
  p.values[19] = invert;
  p.texts.assign(30, "");
  return p;
}

}  // namespace depthtest

namespace {
// Every test starts from a process just loaded: empty depth cache (memory and folder), no model
// tried, a plug-in folder with nothing in it.
class FreshProcess : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    // With an error code, remove_all reports failure there instead of throwing.
    std::error_code ec;
    std::filesystem::remove_all(depthtest::scratch() + "/cache", ec);
    std::filesystem::remove_all(depthtest::scratch() + "/programdata", ec);
    sfx::depthCache().resetForTesting();
    sfx::resetDepthModelForTesting();
    sfx::setDepthModuleFolderForTesting(depthtest::freshFolder("nomodule"));
  }
};
}  // namespace

int main(int argc, char** argv) {
  // Everything the depth code finds through the environment points into one scratch folder, so
  // no test touches the user's cache or a machine-wide model.
  const std::string dir = sfxtest::makeScratchFolder("sfx-depth-tests");
  if (dir.empty()) {
    std::fprintf(stderr, "cannot make a scratch folder\n");
    return 1;
  }
  depthtest::scratchFolder() = dir;
  sfx::os::setEnvVar("LOCALAPPDATA", dir + "/cache");
  sfx::os::setEnvVar("ProgramData", dir + "/programdata");
  sfx::os::setEnvVar("TEMP", dir + "/temp");
  sfx::os::makeDirectories(dir + "/temp");
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProcess);
  const int rc = RUN_ALL_TESTS();
  // On Windows a library still loaded cannot be removed: what is left goes with the temporary folder.
  std::error_code ec;
  if (sfx::os::envVar("SFX_KEEP_SCRATCH").empty()) std::filesystem::remove_all(sfxtest::pathOfUtf8(dir), ec);
  return rc;
}
