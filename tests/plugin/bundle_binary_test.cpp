// The built looks bundle as a file: the folder layout hosts look for, only the two OpenFX
// entry points exported, and nothing linked that a host may carry in another version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// Runs nm and readelf on the built binary and checks the text they print. The shared helper
// returns the output line by line, with stderr mixed in, and reports a non-zero exit status. If
// the tool cannot be started it returns no lines, which both tests treat as a failure: one
// compares against two names, the other requires at least one library.
std::vector<std::string> toolLines(const std::string& cmd) {
  std::vector<std::string> lines;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return lines;
  char line[1024];
  while (fgets(line, sizeof line, p)) lines.emplace_back(line);
  EXPECT_EQ(pclose(p), 0) << cmd;
  return lines;
}

const std::string kBinary = std::string(TAVELUND_BUNDLE) + "/Contents/Linux-x86-64/TavelundFX.ofx";

TEST(LooksBundleBinary, FolderLayoutAndOnlyTheTwoEntryPoints) {
  struct stat st {};
  EXPECT_EQ(stat((std::string(TAVELUND_BUNDLE) + "/Contents/Resources").c_str(), &st), 0);
  std::set<std::string> names;
  for (const std::string& l : toolLines(std::string(SFX_NM) + " -D --defined-only " + kBinary)) {
    std::istringstream in(l);
    std::string addr, type, name;
    if (in >> addr >> type >> name) names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"OfxGetNumberOfPlugins", "OfxGetPlugin"}));
}

TEST(LooksBundleBinary, NeedsOnlyTheCRuntime) {
  if (std::string(SFX_SANITIZE).size()) GTEST_SKIP() << "sanitizer runtimes are linked dynamically";
  const std::set<std::string> allowed{"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "libdl.so.2", "libpthread.so.0"};
  int needed = 0;
  for (const std::string& l : toolLines(std::string(SFX_READELF) + " -d " + kBinary)) {
    const size_t a = l.find("Shared library: ["), b = l.find(']');
    if (a == std::string::npos || b == std::string::npos) continue;
    // 17 is the length of "Shared library: [", so "Shared library: [libm.so.6]" yields the 9
    // characters "libm.so.6".
    const std::string lib = l.substr(a + 17, b - a - 17);
    ++needed;
    EXPECT_TRUE(allowed.count(lib)) << lib;
  }
  // Without this, output in which no line matched would pass with nothing checked.
  EXPECT_GT(needed, 0);
}

}  // namespace
