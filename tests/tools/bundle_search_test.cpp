// Where the command finds a bundle it is not given: beside itself, in its installed prefix, in the
// build tree, through OFX_PLUGIN_PATH, in the standard folder, in that order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_command.h"
#include "tools/render/bundle_search.h"

namespace fs = std::filesystem;
using sfx::cli::BundleSearch;
using sfx::cli::findBundle;

namespace {

// A bundle folder with its binary under `folder`; returns the bundle's path.
std::string makeBundle(const fs::path& folder, const std::string& name = "TavelundFX") {
  const fs::path bin = folder / (name + ".ofx.bundle") / "Contents" / "Linux-x86-64";
  fs::create_directories(bin);
  std::ofstream(bin / (name + ".ofx")) << "binary";
  return fs::canonical(folder / (name + ".ofx.bundle")).string();
}

class BundleSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(scratchFolder("bundle_search"));
    fs::create_directories(root_ / "prefix" / "bin");
    fs::create_directories(root_ / "build" / "tools" / "render");
    command_ = (root_ / "prefix" / "bin").string();
  }
  std::string in(const std::string& rel) const { return (root_ / rel).string(); }
  fs::path root_;
  std::string command_;
};

TEST_F(BundleSearchTest, EachPlaceWinsOverTheOnesAfterIt) {
  // Filled from the last place to the first: each new bundle must take over.
  const std::string pathA = in("pathA"), pathB = in("pathB");
  const std::string pluginPath = pathA + ":" + pathB;
  const std::string build = "../../build";
  struct Step {
    std::string folder;
    const char* what;
  };
  const Step steps[] = {{pathB, "second OFX_PLUGIN_PATH folder"},
                        {pathA, "first OFX_PLUGIN_PATH folder"},
                        {in("build"), "build tree"},
                        {in("prefix/OFX/Plugins"), "installed prefix"},
                        {command_, "command's own folder"}};
  for (const Step& s : steps) {
    const std::string bundle = makeBundle(s.folder);
    const BundleSearch r = findBundle("TavelundFX", command_, build, pluginPath);
    EXPECT_EQ(r.found, bundle) << s.what;
    EXPECT_EQ(r.tried.back(), bundle) << s.what;
  }
}

TEST_F(BundleSearchTest, NoneFoundListsEveryPlaceInOrder) {
  fs::create_directories(in("empty/TavelundFX.ofx.bundle/Contents"));  // a folder without its binary
  // A place named twice (the prefix's folder again, through OFX_PLUGIN_PATH) is looked at once.
  const BundleSearch r = findBundle("TavelundFX", command_, "../../build",
                                    in("empty") + "::" + in("prefix/OFX/Plugins") + ":" + in("gone") + ":");
  EXPECT_TRUE(r.found.empty());
  const std::string prefix = fs::canonical(root_ / "prefix").string(), build = fs::canonical(root_ / "build").string();
  const std::vector<std::string> expected = {prefix + "/bin/TavelundFX.ofx.bundle",
                                             prefix + "/OFX/Plugins/TavelundFX.ofx.bundle",
                                             build + "/TavelundFX.ofx.bundle",
                                             fs::canonical(root_).string() + "/empty/TavelundFX.ofx.bundle",
                                             fs::canonical(root_).string() + "/gone/TavelundFX.ofx.bundle",
                                             "/usr/OFX/Plugins/TavelundFX.ofx.bundle"};
  EXPECT_EQ(r.tried, expected);
  const std::string msg = sfx::cli::bundleNotFoundMessage("TavelundFX", r);
  EXPECT_NE(msg.find("TavelundFX.ofx.bundle not found; looked in:\n  " + expected[0] + "\n"), std::string::npos) << msg;
  EXPECT_NE(msg.find("OFX_PLUGIN_PATH"), std::string::npos) << msg;
  EXPECT_NE(msg.find("--bundle PATH"), std::string::npos) << msg;
}

TEST_F(BundleSearchTest, FindsABundleByItsOwnName) {
  makeBundle(command_, "TavelundFX");
  const std::string other = makeBundle(in("build"), "TavelundFX_Transitions");
  EXPECT_EQ(findBundle("TavelundFX_Transitions", command_, "../../build", "").found, other);
}

}  // namespace
