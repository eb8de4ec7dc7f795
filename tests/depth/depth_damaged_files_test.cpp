// Depth files that a user or another program can damage or plant: cache files that are not ours
// (random bytes, zeros, links, FIFOs, folders, files without our trailer), FIFOs and devices in the
// model's or the runtime's place, and relative folders in the environment. Whatever is found, a
// render never hangs and never shows depth that was not computed for the frame.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "depth/depth_cache.h"
#include "depth/depth_map.h"
#include "depth/depth_model.h"
#include "depth_test_support.h"
#include "platform/os/os.h"

namespace {

namespace fs = std::filesystem;
using depthtest::Rig;

// Runs `body` in a child process and answers its exit code, or -1 when it has not ended within
// `seconds` (it is killed then): a call that hangs fails the test instead of blocking the run.
int inChild(const std::function<int()>& body, int seconds) {
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return -2;
  if (pid == 0) {
    // The child dies with the test: a test run that is stopped must not leave a hung child behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(98);
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
    }
    _exit(rc);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

std::string littleEndian(const std::vector<uint16_t>& samples) {
  std::string s;
  for (uint16_t v : samples) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  return s;
}

// A file as our writer makes it for `key`: the samples, then the trailer.
std::string ourFile(uint64_t key, const std::vector<uint16_t>& samples) {
  std::string s = littleEndian(samples);
  s += std::string("TFXD16\r\n", 8);
  uint64_t check = sfx::depthFileCheck(key, reinterpret_cast<const unsigned char*>(s.data()), samples.size() * 2);
  for (int i = 0; i < 8; ++i) s += static_cast<char>(check >> (8 * i));
  return s;
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

constexpr int kW = 28, kH = 14;
constexpr size_t kCount = kW * kH;

// A frame with depth between near and far, at 56 x 28 processing size, mapped on 28 x 14.
struct Frame {
  Rig rig{56, 28};
  std::shared_ptr<sfx::DBuf> src =
      rig.frame([](int x, int y, float& r, float& g, float& b) { r = g = b = (x * 5 + y * 3) / 400.0f; });
  std::vector<float> depth() { return sfx::acquireDepth(rig.ctx, depthtest::lidarParams(1), src, kW, kH, nullptr); }
};

TEST(DepthCacheDamagedFiles, EveryFileThatIsNotOursIsAMissAndTheNextStoreRewritesIt) {
  // The fresh map and the one file it leaves, whose name is the frame's key.
  Frame f;
  const std::vector<float> fresh = f.depth();
  ASSERT_EQ(fresh.size(), kCount);
  const std::string dir = sfx::depthCache().folder();
  ASSERT_FALSE(dir.empty());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  const uint64_t key = std::stoull(names[0].substr(0, 16), nullptr, 16);
  const std::string path = dir + names[0];
  std::vector<uint16_t> freshSamples, otherSamples;
  for (size_t i = 0; i < kCount; ++i) {
    freshSamples.push_back(sfx::depthSample(fresh[i]));
    otherSamples.push_back(static_cast<uint16_t>(i * 977));
  }
  ASSERT_TRUE(depthtest::readFile(path) == ourFile(key, freshSamples)) << "the writer's own layout";

  const std::string outside = depthtest::freshFolder("outside") + "/valid.d16";
  depthtest::writeFile(outside, ourFile(key, otherSamples));
  std::string flipped = ourFile(key, otherSamples);
  flipped[100] = static_cast<char>(flipped[100] ^ 0x01);

  struct Case {
    const char* what;
    std::function<void()> plant;
    bool child;  // may hang: run in a child process with a time limit
  } cases[] = {
      {"right size, random bytes", [&] { depthtest::writeFile(path, randomBytes(2 * kCount, 1)); }, false},
      {"right size with a trailer's room, zeros", [&] { depthtest::writeFile(path, std::string(2 * kCount + 16, '\0')); },
       false},
      {"longer, random bytes", [&] { depthtest::writeFile(path, randomBytes(2 * kCount + 4096, 2)); }, false},
      {"the samples without a trailer (the bare format)", [&] { depthtest::writeFile(path, littleEndian(otherSamples)); },
       false},
      {"another map's samples, one bit changed", [&] { depthtest::writeFile(path, flipped); }, false},
      {"a valid file of another key", [&] { depthtest::writeFile(path, ourFile(key ^ 1, otherSamples)); }, false},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, true},
      {"a link to a valid file", [&] { fs::create_symlink(outside, path); }, false},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, true},
      {"an empty folder", [&] { fs::create_directory(path); }, false},
  };
  const std::string outsideBefore = depthtest::readFile(outside);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(path, ec);
    c.plant();
    sfx::depthCache().resetForTesting();  // a new process: nothing in memory
    if (c.child) {
      // The lookup alone, which starts no thread (a child of a forked process should not).
      const int rc = inChild(
          [&] {
            sfx::DepthCache probe(sfx::DepthCache::kDefaultBudget, [dir] { return dir; });
            std::vector<float> out;
            return probe.lookup(key, kCount, out) ? 1 : 0;
          },
          20);
      ASSERT_NE(rc, -1) << "the lookup hung";
      EXPECT_EQ(rc, 0) << "read as a hit";
    }
    const std::vector<float> got = f.depth();
    EXPECT_TRUE(got == fresh) << "the picture is not the freshly computed one";
    // Rewritten: a regular file of ours, which a new process reads as a hit.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << "not rewritten";
    EXPECT_TRUE(depthtest::readFile(path) == ourFile(key, freshSamples)) << "not our file of the fresh map";
    sfx::DepthCache later(sfx::DepthCache::kDefaultBudget, [dir] { return dir; });
    std::vector<float> hit;
    EXPECT_TRUE(later.lookup(key, kCount, hit));
    EXPECT_TRUE(depthtest::readFile(outside) == outsideBefore) << "a link's target was written through";
  }
}

TEST(DepthCacheDamagedFiles, OurFileIsReadByAReaderOfTheBareFormat) {
  const std::string dir = depthtest::freshFolder("bare");
  sfx::DepthCache cache(sfx::DepthCache::kDefaultBudget, [dir] { return dir; });
  cache.store(0x42, {0.0f, 1.0f, 0.5f});
  const std::string bytes = depthtest::readFile(dir + "/" + sfx::depthCacheFileName(0x42));
  ASSERT_EQ(bytes.size(), 6u + sfx::kDepthTrailerBytes);
  EXPECT_EQ(bytes.substr(0, 6), std::string("\x00\x00\xff\xff\x00\x80", 6)) << "the samples come first, as before";
}

// The check is part of the files that both bundles and every later version read: FNV-1a over
// the key's 8 little-endian bytes, then the sample bytes.
TEST(DepthCacheDamagedFiles, TheTrailersCheckHasFixedValues) {
  const unsigned char bytes[] = {0x01, 0x02, 0xff};
  EXPECT_EQ(sfx::depthFileCheck(0x0123456789abcdefull, bytes, 3), 0xaa51df2ccbd0d6dfull);
  EXPECT_EQ(sfx::depthFileCheck(0, nullptr, 0), 0xa8c7f832281a39c5ull);
}

// A bundle layout in a fresh folder with the real runtime beside the binary; `model` is made by
// the caller. Returns the binary's folder, made the plug-in's.
std::string bundleWithRuntime(const std::function<void(const std::string& modelPath)>& model) {
  const std::string root = depthtest::freshFolder("bundle");
  const std::string bin = root + "/Contents/Linux-x86-64";
  sfx::os::makeDirectories(bin);
  sfx::os::makeDirectories(root + "/Contents/Resources");
  const std::string lib = SFX_TEST_ORT_LIB;
  EXPECT_FALSE(lib.empty()) << "ONNX Runtime was not found at configure time: run scripts/setup";
  if (!lib.empty()) fs::create_symlink(lib, bin + "/libTavelundFX_onnxruntime.so");
  model(root + "/Contents/Resources/depth_anything_v2_small.onnx");
  sfx::resetDepthModelForTesting();
  sfx::setDepthModuleFolderForTesting(bin);
  return bin;
}

TEST(DepthModelFiles, AModelThatIsNotARegularFileFailsAtOnce) {
  const std::string plane = std::string(SFX_TEST_MODELS) + "/plane.onnx";
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bin = bundleWithRuntime(c.make);
    const std::string modelPath = bin + "/../Resources/depth_anything_v2_small.onnx";
    const int rc = inChild(
        [&] {
          std::string error;
          if (sfx::depthModelReady(&error)) return 1;
          return error == "depth model " + modelPath + " is not a readable file" ? 0 : 2;
        },
        30);
    ASSERT_NE(rc, -1) << "loading the model hung";
    EXPECT_EQ(rc, 0);
  }
  // A link to a real model is followed: models are often installed that way.
  bundleWithRuntime([&](const std::string& p) { fs::create_symlink(plane, p); });
  std::string error;
  EXPECT_TRUE(sfx::depthModelReady(&error)) << error;
}

TEST(DepthModelFiles, ARuntimeLibraryThatIsNotARegularFileFailsAtOnce) {
  const std::string root = depthtest::freshFolder("fifo-lib");
  const std::string bin = root + "/Contents/Linux-x86-64";
  sfx::os::makeDirectories(bin);
  depthtest::copyFile(std::string(SFX_TEST_MODELS) + "/plane.onnx",
                      root + "/Contents/Resources/depth_anything_v2_small.onnx");
  ASSERT_EQ(mkfifo((bin + "/libTavelundFX_onnxruntime.so").c_str(), 0600), 0);
  sfx::resetDepthModelForTesting();
  sfx::setDepthModuleFolderForTesting(bin);
  const int rc = inChild(
      [] {
        std::string error;
        if (sfx::depthModelReady(&error)) return 1;
        return error == "libTavelundFX_onnxruntime.so not found" ? 0 : 2;
      },
      30);
  ASSERT_NE(rc, -1) << "loading the runtime hung";
  EXPECT_EQ(rc, 0);
}

TEST(RegularFileReads, OnlyRegularFilesAndLinksOnlyWhenAsked) {
  const std::string dir = depthtest::freshFolder("reads");
  depthtest::writeFile(dir + "/file", "0123456789");
  fs::create_symlink(dir + "/file", dir + "/link");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  std::string bytes = "stale";
  EXPECT_TRUE(sfx::os::readRegularFile(dir + "/file", 4, bytes, false));
  EXPECT_EQ(bytes, "0123");
  EXPECT_TRUE(sfx::os::readRegularFile(dir + "/file", 100, bytes, false));
  EXPECT_EQ(bytes, "0123456789");
  EXPECT_TRUE(sfx::os::readRegularFile(dir + "/link", 100, bytes, true));
  EXPECT_EQ(bytes, "0123456789");
  const int rc = inChild(
      [&] {
        std::string b;
        int bad = 0;
        if (sfx::os::readRegularFile(dir + "/link", 100, b, false) || !b.empty()) bad |= 1;
        if (sfx::os::readRegularFile(dir + "/fifo", 100, b, true)) bad |= 2;
        if (sfx::os::readRegularFile(dir, 100, b, true)) bad |= 4;
        if (sfx::os::readRegularFile("/dev/zero", 100, b, true)) bad |= 8;
        if (sfx::os::readRegularFile(dir + "/missing", 100, b, true)) bad |= 16;
        return bad;
      },
      20);
  EXPECT_EQ(rc, 0) << "-1: a read hung; else a bit per refusal that did not happen";
}

// Folders from the environment count only when absolute; a relative one is ignored as if unset.
TEST(EnvironmentFolders, RelativeEntriesAreIgnored) {
  const char* names[] = {"LOCALAPPDATA", "XDG_CACHE_HOME", "HOME", "ProgramData", "XDG_DATA_DIRS"};
  std::vector<std::pair<bool, std::string>> saved;
  for (const char* n : names) {
    bool set = false;
    std::string v = sfx::os::envVar(n, &set);
    saved.emplace_back(set, v);
  }
  auto put = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };

  struct CacheCase {
    const char *local, *xdg, *folder;
  } cacheCases[] = {
      {"cache", "/x", "/x/TavelundFX/depth"},
      {"./cache", nullptr, "/h/.cache/TavelundFX/depth"},
      {"/l", "rel", "/l/TavelundFX/depth"},
      {nullptr, "rel/x", "/h/.cache/TavelundFX/depth"},
  };
  put("HOME", "/h");
  for (const CacheCase& c : cacheCases) {
    put("LOCALAPPDATA", c.local);
    put("XDG_CACHE_HOME", c.xdg);
    EXPECT_EQ(sfx::os::depthCacheFolder(), c.folder) << (c.local ? c.local : "-") << " " << (c.xdg ? c.xdg : "-");
  }

  struct ModelCase {
    const char *programData, *dirs;
    std::vector<std::string> folders;
  } modelCases[] = {
      {"data", "/a:rel:/b", {"/a/TavelundFX/models", "/b/TavelundFX/models"}},
      {"/p", "/a", {"/p/TavelundFX/models"}},
      {nullptr, "rel:../up:", {}},
      {nullptr, nullptr, {"/usr/local/share/TavelundFX/models", "/usr/share/TavelundFX/models"}},
  };
  for (const ModelCase& c : modelCases) {
    put("ProgramData", c.programData);
    put("XDG_DATA_DIRS", c.dirs);
    EXPECT_EQ(sfx::os::machineModelFolders(), c.folders) << (c.programData ? c.programData : "-") << " "
                                                         << (c.dirs ? c.dirs : "-");
  }
  for (size_t i = 0; i < saved.size(); ++i) put(names[i], saved[i].first ? saved[i].second.c_str() : nullptr);
}

}  // namespace
