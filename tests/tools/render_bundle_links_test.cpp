// An output path that is a link to nothing: the command says so and keeps the link, rather than
// blaming another process for a file that is not there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "run_command.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RenderFiles, ADanglingLinkAsTheOutputIsNamedAsSuch) {
  const std::string dir = scratchFolder("files_dangling");
  const std::string out = dir + "/out.png", target = dir + "/gone/picture.png";
  fs::create_symlink(target, out);
  const CommandResult r = runRender({"--look", "dither", "--size", "64x36", "-o", out});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_TRUE(has(r.err, "cannot write " + out + ": it is a link to " + target + ", which does not exist; the link was kept"))
      << r.err;
  EXPECT_FALSE(has(r.err, "another process")) << r.err;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(out)));
  EXPECT_EQ(fs::read_symlink(out), target);
  EXPECT_FALSE(fs::exists(target));
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "out.png") << "a file was left";
}

}  // namespace
