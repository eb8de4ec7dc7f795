// A built bundle exports the two OpenFX entry points and nothing else, from the folder layout
// hosts look for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> definedDynamicSymbols(const std::string& binary) {
  std::string cmd = std::string(SFX_NM) + " -D --defined-only " + binary + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::set<std::string> names;
  if (!p) return names;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    std::istringstream in(line);
    std::string addr, type, name;
    if (in >> addr >> type >> name) names.insert(name);
    else names.insert(std::string("unparsed: ") + line);
  }
  EXPECT_EQ(pclose(p), 0) << cmd;
  return names;
}

bool isDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(BundleExports, OnlyTheTwoEntryPointsAreExported) {
  EXPECT_EQ(definedDynamicSymbols(SFX_TINY_BINARY), (std::set<std::string>{"OfxGetNumberOfPlugins", "OfxGetPlugin"}));
}

TEST(BundleExports, TheBundleHasTheFolderLayoutHostsLookFor) {
  std::string bundle = SFX_TINY_BUNDLE;
  EXPECT_EQ(std::string(SFX_TINY_BINARY), bundle + "/Contents/Linux-x86-64/TavelundTiny.ofx");
  EXPECT_TRUE(isDir(bundle + "/Contents/Resources"));
  struct stat st {};
  EXPECT_EQ(stat((bundle + "/Contents/Resources/resource.txt").c_str(), &st), 0);
}

}  // namespace
