// The Windows side of platform/os as the bundles meet it: names and folders, the log's file rules,
// the depth cache's files and the depth model's runtime, each also in folders whose names are not
// ASCII (UTF-8 inside, UTF-16 at the system).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "depth/depth_cache.h"
#include "depth/depth_model.h"
#include "engine/log.h"
#include "platform/os/os.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using sfxtest::pathOfUtf8;

// Non-ASCII names: Latin letters with marks and CJK, in UTF-8.
const std::string kOddName = "\xc3\x85sa-\xc3\xa6r\xc3\xb8-\xe6\x97\xa5\xe6\x9c\xac";  // "Åsa-ærø-日本"

std::string readAll(const std::string& path) {
  std::ifstream in(pathOfUtf8(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(pathOfUtf8(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pathOfUtf8(dir), ec)) out.push_back(sfxtest::utf8Path(e.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the variables a test changes and puts them back.
class KeepEnvironment {
 public:
  explicit KeepEnvironment(std::vector<const char*> names) {
    for (const char* n : names) {
      bool set = false;
      std::string v = sfx::os::envVar(n, &set);
      saved_.push_back({n, set, v});
    }
  }
  ~KeepEnvironment() {
    for (const auto& s : saved_) s.set ? sfx::os::setEnvVar(s.name, s.value) : sfx::os::unsetEnvVar(s.name);
  }

 private:
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = sfxtest::makeScratchFolder("sfx_windows_os");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(pathOfUtf8(dir), ec);
  }
  std::string dir;
};

TEST(WindowsNames, LibrariesBundleFolderAndSeparator) {
  EXPECT_STREQ(sfx::os::cudaDriverLibraryName(), "nvcuda.dll");
  EXPECT_STREQ(sfx::os::onnxRuntimeLibraryName(), "TavelundFX_onnxruntime.dll");
  EXPECT_STREQ(sfx::os::bundleBinaryFolder(), "Win64");
  EXPECT_EQ(sfx::os::kPathSeparator, '\\');
  EXPECT_EQ(sfx::os::joinPath("C:\\a", "b"), "C:\\a\\b");
  EXPECT_EQ(sfx::os::joinPath("C:\\a\\", "b"), "C:\\a\\b");
  EXPECT_EQ(sfx::os::joinPath("C:/a/", "b"), "C:/a/b");
  EXPECT_EQ(sfx::os::parentFolder("C:\\a\\b.ofx"), "C:\\a");
  EXPECT_EQ(sfx::os::parentFolder("C:/a/b.ofx"), "C:/a");
  EXPECT_EQ(sfx::os::parentFolder("C:\\b.ofx"), "C:\\");
  EXPECT_EQ(sfx::os::parentFolder("b.ofx"), "");
}

TEST(WindowsFolders, FollowTheEnvironmentAndAreNeverTheCurrentFolder) {
  KeepEnvironment keep({"LOCALAPPDATA", "ProgramData", "TEMP", "TMP"});
  struct Case {
    const char *local, *programData, *temp, *tmp;
    const char *depth, *models, *log;
  } cases[] = {
      {"C:\\L", "D:\\P", "E:\\T", "F:\\U", "C:\\L\\TavelundFX\\depth", "D:\\P\\TavelundFX\\models", "E:\\T"},
      {"C:\\L", nullptr, nullptr, "F:\\U", "C:\\L\\TavelundFX\\depth", "C:\\ProgramData\\TavelundFX\\models", "F:\\U"},
      {"C:\\L", nullptr, nullptr, nullptr, "C:\\L\\TavelundFX\\depth", "C:\\ProgramData\\TavelundFX\\models",
       "C:\\L\\Temp"},
      // Nothing to go by: depth stays in memory and the log is not written (never ".").
      {nullptr, nullptr, nullptr, nullptr, "", "C:\\ProgramData\\TavelundFX\\models", ""},
      // A relative folder would land below the host's current folder: it does not count.
      {"L", "P", "T", "\\\\server\\U", "", "C:\\ProgramData\\TavelundFX\\models", "\\\\server\\U"},
      {"C:L", "\\P", nullptr, "U", "", "C:\\ProgramData\\TavelundFX\\models", ""},
  };
  auto put = [](const char* name, const char* v) { v ? sfx::os::setEnvVar(name, v) : sfx::os::unsetEnvVar(name); };
  for (const Case& c : cases) {
    put("LOCALAPPDATA", c.local);
    put("ProgramData", c.programData);
    put("TEMP", c.temp);
    put("TMP", c.tmp);
    EXPECT_EQ(sfx::os::depthCacheFolder(), c.depth);
    EXPECT_EQ(sfx::os::machineModelFolders(), std::vector<std::string>{c.models});
    EXPECT_EQ(sfx::os::logFolder(), c.log);
  }
}

TEST_F(Scratch, EnvironmentAndFilesKeepNonAsciiNames) {
  KeepEnvironment keep({"TAVELUND_TEST_VALUE"});
  ASSERT_TRUE(sfx::os::setEnvVar("TAVELUND_TEST_VALUE", kOddName));
  EXPECT_EQ(sfx::os::envVar("TAVELUND_TEST_VALUE"), kOddName);
  // The system sees the same name, in UTF-16.
  wchar_t w[256];
  ASSERT_GT(GetEnvironmentVariableW(L"TAVELUND_TEST_VALUE", w, 256), 0u);
  EXPECT_EQ(std::wstring(w), sfx::os::nativePath(kOddName));
  const std::string odd = sfx::os::joinPath(dir, kOddName);
  ASSERT_TRUE(sfx::os::makeDirectories(sfx::os::joinPath(odd, "a\\b")));
  EXPECT_TRUE(sfx::os::isDirectory(sfx::os::joinPath(odd, "a")));
  EXPECT_TRUE(fs::is_directory(pathOfUtf8(odd) / "a" / "b"));
  EXPECT_FALSE(sfx::os::pathExists(sfx::os::joinPath(odd, "missing")));
}

// Only regular files are read or loaded: a folder in the file's place is refused at once.
TEST_F(Scratch, OnlyRegularFilesAreReadOrLoaded) {
  const std::string file = sfx::os::joinPath(dir, kOddName + ".bin");
  writeAll(file, "0123456789");
  std::string bytes;
  EXPECT_TRUE(sfx::os::readRegularFile(file, 4, bytes, false));
  EXPECT_EQ(bytes, "0123");
  EXPECT_TRUE(sfx::os::readRegularFile(file, 100, bytes, true));
  EXPECT_EQ(bytes, "0123456789");
  const std::string folder = sfx::os::joinPath(dir, "folder.dll");
  ASSERT_TRUE(sfx::os::makeDirectories(folder));
  EXPECT_FALSE(sfx::os::readRegularFile(folder, 100, bytes, true));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(sfx::os::readRegularFile(sfx::os::joinPath(dir, "missing"), 100, bytes, true));
  EXPECT_EQ(sfx::os::loadLibrary(folder), nullptr);
  EXPECT_EQ(sfx::os::loadError(), folder + ": not a regular file");
  EXPECT_EQ(sfx::os::loadLibrary(sfx::os::joinPath(dir, "missing.dll")), nullptr);
  EXPECT_FALSE(sfx::os::loadError().empty());
  // A plain file that is no library is the loader's to refuse.
  EXPECT_EQ(sfx::os::loadLibrary(file), nullptr);
  EXPECT_FALSE(sfx::os::loadError().empty());
}

// The log in TEMP: the first line of a process starts the file, later lines append; a TEMP
// whose name is not ASCII works.
TEST_F(Scratch, LogGoesToTempAndStartsAfresh) {
  KeepEnvironment keep({"TEMP"});
  const std::string temp = sfx::os::joinPath(dir, kOddName);
  ASSERT_TRUE(sfx::os::makeDirectories(temp));
  const std::string file = sfx::os::joinPath(temp, "TavelundFX_log.txt");
  writeAll(file, "stale line\n");
  sfx::os::setEnvVar("TEMP", temp);
  sfx::resetLogForTesting();
  sfx::logLine("DITHER: first");
  sfx::logLine(std::string("second\0cut", 10));
  EXPECT_EQ(readAll(file), "DITHER: first\nsecond\n");
  EXPECT_EQ(sfx::logPath(), file);
  EXPECT_EQ(sfx::logReference(), " (details in " + file + ")");
  // A TEMP that is not there loses that line only; the next one still starts the file.
  sfx::resetLogForTesting();
  sfx::os::setEnvVar("TEMP", sfx::os::joinPath(temp, "missing"));
  sfx::logLine("lost");
  EXPECT_NE(sfx::logReference().find("the log could not be written"), std::string::npos) << sfx::logReference();
  sfx::os::setEnvVar("TEMP", temp);
  sfx::logLine("kept");
  EXPECT_EQ(readAll(file), "kept\n");
  sfx::resetLogForTesting();
}

// Only a regular file with one name is written: not a folder in the log's place, not a second name
// of another file (below), not a link or junction (the test after).
TEST_F(Scratch, LogIsWrittenOnlyToAPlainFile) {
  KeepEnvironment keep({"TEMP"});
  sfx::os::setEnvVar("TEMP", dir);
  const std::string file = sfx::os::joinPath(dir, "TavelundFX_log.txt");
  const std::string victim = sfx::os::joinPath(dir, "victim.txt");

  ASSERT_TRUE(sfx::os::makeDirectories(file));
  sfx::resetLogForTesting();
  sfx::logLine("into a folder?");
  EXPECT_FALSE(sfx::logStatus().written);
  EXPECT_TRUE(sfx::os::isDirectory(file));
  RemoveDirectoryW(sfx::os::nativePath(file).c_str());

  writeAll(victim, "precious\n");
  ASSERT_TRUE(CreateHardLinkW(sfx::os::nativePath(file).c_str(), sfx::os::nativePath(victim).c_str(), nullptr));
  sfx::resetLogForTesting();
  sfx::logLine("through a second name?");
  EXPECT_FALSE(sfx::logStatus().written);
  EXPECT_NE(sfx::logReference().find("not a plain file"), std::string::npos) << sfx::logReference();
  EXPECT_EQ(readAll(victim), "precious\n");
  DeleteFileW(sfx::os::nativePath(file).c_str());
  sfx::resetLogForTesting();
}

TEST_F(Scratch, LogIsNeverWrittenThroughALink) {
  KeepEnvironment keep({"TEMP"});
  sfx::os::setEnvVar("TEMP", dir);
  const std::string file = sfx::os::joinPath(dir, "TavelundFX_log.txt");
  const std::string victim = sfx::os::joinPath(dir, "victim.txt");
  writeAll(victim, "precious\n");
  // Wine answers success and makes nothing; a real link shows as a reparse point.
  const bool made = CreateSymbolicLinkW(sfx::os::nativePath(file).c_str(), sfx::os::nativePath(victim).c_str(), 0);
  const DWORD attributes = GetFileAttributesW(sfx::os::nativePath(file).c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    sfx::resetLogForTesting();
    GTEST_SKIP() << "this system makes no symbolic links, so a planted one cannot be tried here";
  }
  sfx::resetLogForTesting();
  sfx::logLine("through a link?");
  EXPECT_FALSE(sfx::logStatus().written);
  EXPECT_EQ(readAll(victim), "precious\n");
  sfx::resetLogForTesting();
}

// Depth cache files in a LOCALAPPDATA whose name is not ASCII: written under a temporary name and
// moved over, found again by a fresh cache, and a stale temporary file does not stop a write.
TEST_F(Scratch, DepthCacheFilesInANonAsciiFolder) {
  KeepEnvironment keep({"LOCALAPPDATA"});
  const std::string local = sfx::os::joinPath(dir, kOddName);
  sfx::os::setEnvVar("LOCALAPPDATA", local);
  const std::string folder = sfx::os::depthCacheFolder();
  EXPECT_EQ(folder, local + "\\TavelundFX\\depth");
  const std::vector<float> values = {0.0f, 1.0f, 0.5f, 0.25f};
  {
    sfx::DepthCache cache(sfx::DepthCache::kDefaultBudget, [] { return sfx::os::depthCacheFolder(); });
    EXPECT_EQ(cache.folder(), folder + "\\");
    // What a crash halfway through an earlier write of key 7 by this cache would have left.
    char tag[64];
    std::snprintf(tag, sizeof tag, ".%lu-%p.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<void*>(&cache));
    writeAll(sfx::os::joinPath(folder, sfx::depthCacheFileName(7)) + tag, "junk");
    cache.store(0xabc, values);
    cache.store(7, {1.0f});
  }
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"0000000000000007.d16", "0000000000000abc.d16"}));
  // The samples, then the cache's own trailer.
  EXPECT_EQ(readAll(sfx::os::joinPath(folder, "0000000000000abc.d16")).substr(0, 8),
            std::string("\x00\x00\xff\xff\x00\x80\x00\x40", 8));
  sfx::DepthCache fresh(sfx::DepthCache::kDefaultBudget, [] { return sfx::os::depthCacheFolder(); });
  std::vector<float> out;
  ASSERT_TRUE(fresh.lookup(0xabc, 4, out));
  EXPECT_EQ(out, (std::vector<float>{0.0f, 1.0f, 32768.0f / 65535.0f, 16384.0f / 65535.0f}));
  // Writing again replaces the file whole.
  fresh.store(0xabc, {1.0f, 1.0f, 1.0f, 1.0f});
  EXPECT_EQ(readAll(sfx::os::joinPath(folder, "0000000000000abc.d16")).substr(0, 8), std::string(8, '\xff'));
}

TEST_F(Scratch, WithoutLocalAppDataDepthStaysInMemory) {
  KeepEnvironment keep({"LOCALAPPDATA"});
  sfx::os::unsetEnvVar("LOCALAPPDATA");
  const std::string before = sfx::os::joinPath(dir, "cwd");
  ASSERT_TRUE(sfx::os::makeDirectories(before));
  ASSERT_TRUE(SetCurrentDirectoryW(sfx::os::nativePath(before).c_str()));
  sfx::DepthCache cache(sfx::DepthCache::kDefaultBudget, [] { return sfx::os::depthCacheFolder(); });
  EXPECT_EQ(cache.folder(), "");
  cache.store(5, {0.5f, 0.5f});
  std::vector<float> out;
  EXPECT_TRUE(cache.lookup(5, 2, out));
  EXPECT_TRUE(namesIn(before).empty()) << "nothing is written in the current folder";
  SetCurrentDirectoryW(sfx::os::nativePath(dir).c_str());
}

// The real ONNX Runtime loads from a plug-in folder whose name is not ASCII and runs a stand-in
// model found in a ProgramData whose name is not ASCII either.
TEST_F(Scratch, DepthModelFromNonAsciiFolders) {
  KeepEnvironment keep({"ProgramData", "TEMP"});
  sfx::os::setEnvVar("TEMP", dir);
  const std::string bin = sfx::os::joinPath(dir, kOddName + "\\Plug.ofx.bundle\\Contents\\Win64");
  const std::string programData = sfx::os::joinPath(dir, "Donn\xc3\xa9" "es-" + kOddName);
  const std::string models = sfx::os::joinPath(programData, "TavelundFX\\models");
  ASSERT_TRUE(sfx::os::makeDirectories(bin));
  ASSERT_TRUE(sfx::os::makeDirectories(models));
  const std::string lib = SFX_TEST_ORT_LIB;
  ASSERT_FALSE(lib.empty()) << "ONNX Runtime was not found at configure time: run scripts/setup";
  fs::copy_file(pathOfUtf8(lib), pathOfUtf8(sfx::os::joinPath(bin, "TavelundFX_onnxruntime.dll")));
  fs::copy_file(pathOfUtf8(std::string(SFX_TEST_MODELS) + "/plane.onnx"),
                pathOfUtf8(sfx::os::joinPath(models, "depth_anything_v2_small.onnx")));
  sfx::os::setEnvVar("ProgramData", programData);
  sfx::resetDepthModelForTesting();
  sfx::setDepthModuleFolderForTesting(bin);
  std::string error;
  ASSERT_TRUE(sfx::depthModelReady(&error)) << error;
  const int w = 28, h = 14;
  std::vector<float> rgb(static_cast<size_t>(w) * h * 3);
  for (int i = 0; i < w * h; ++i) {
    rgb[3 * i] = static_cast<float>(i % w) / w;
    rgb[3 * i + 1] = 0.5f;
    rgb[3 * i + 2] = 0.25f;
  }
  std::vector<float> out;
  ASSERT_TRUE(sfx::runDepthModel(rgb, w, h, out, &error)) << error;
  ASSERT_EQ(out.size(), rgb.size() / 3);
  EXPECT_LT(out[0], out[w - 1]) << "the stand-in's nearness follows the red plane";
  sfx::setDepthModuleFolderForTesting("");
  sfx::resetDepthModelForTesting();
}

}  // namespace
