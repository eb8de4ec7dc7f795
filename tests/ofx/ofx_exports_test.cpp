// A built bundle exports the two OpenFX entry points and nothing else, from the folder layout
// hosts look for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// Inspects the built binary in two ways: nm lists its dynamic symbols, and dlopen loads it so the
// two entry points can be called. The nm helper folds stderr into the output it parses and keeps a
// line without three fields as "unparsed", so trouble with the tool upsets the set comparison
// instead of vanishing. If popen fails the set is empty, which cannot match the two expected names
// either.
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

#include <dlfcn.h>

#include "platform/ofx/ofx_api.h"

namespace {

struct Entry {
  void* lib;
  OfxGetNumberOfPluginsFn count;
  OfxGetPluginFn get;
};

// RTLD_NOW resolves the bundle's symbols at load, so an unresolved function shows up here and not
// at a later call. RTLD_LOCAL keeps the names out of the global scope, since both bundles export
// the same two.
Entry open(const char* binary) {
  void* lib = dlopen(binary, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(lib, nullptr) << dlerror();
  return {lib, reinterpret_cast<OfxGetNumberOfPluginsFn>(dlsym(lib, "OfxGetNumberOfPlugins")),
          reinterpret_cast<OfxGetPluginFn>(dlsym(lib, "OfxGetPlugin"))};
}

TEST(BundleEntryPoints, AnswerNullOutsideTheListAndNothingWhenTheHookThrows) {
  Entry tiny = open(SFX_TINY_BINARY);
  ASSERT_TRUE(tiny.count && tiny.get);
  ASSERT_EQ(tiny.count(), 5);
  EXPECT_EQ(tiny.count(), 5) << "asked twice, listed once";
  EXPECT_EQ(tiny.get(-1), nullptr);
  // Valid indices are 0 to 4 for a count of 5, so 5 is the first one past the end.
  EXPECT_EQ(tiny.get(5), nullptr);
  ASSERT_NE(tiny.get(0), nullptr);
  EXPECT_STREQ(tiny.get(0)->pluginIdentifier, "com.tavelundfx.test.tiny");
  // Compares pointers, not contents: repeated calls must hand back the same struct.
  EXPECT_EQ(tiny.get(0), tiny.get(0));
  // A main entry called before the host handed itself over fails plainly.
  EXPECT_EQ(tiny.get(0)->mainEntry(kOfxActionDescribe, nullptr, nullptr, nullptr), kOfxStatErrMissingHostFeature);
  dlclose(tiny.lib);

  Entry broken = open(SFX_BROKEN_BINARY);
  ASSERT_TRUE(broken.count && broken.get);
  EXPECT_EQ(broken.count(), 0);
  EXPECT_EQ(broken.get(0), nullptr);
  dlclose(broken.lib);
}

}  // namespace
