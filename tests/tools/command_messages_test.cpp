// What tavelund-render tells the user on the console: the fallbacks and refusals the plug-in
// logged during a render, as warnings once each; and errors that say what the limit or the
// system's reason was, with nothing of a library's own printed before them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run_command.h"
#include "tools/render/image.h"
#include "tools/render/test_clip.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

TEST(CommandMessages, LidarWithoutAModelSaysOnceThatItUsesBrightnessDepth) {
  // No model anywhere: none in the build tree's bundle, an empty machine-wide folder.
  const std::string empty = scratchFolder("no_models");
  setenv("ProgramData", empty.c_str(), 1);
  const std::string dir = scratchFolder("lidar_no_model");
  const CommandResult r = runRender({"--look", "lidar", "--size", "96x54", "-f", "1-3", "-o", dir + "/l.%04d.png"});
  unsetenv("ProgramData");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(count(r.err, "tavelund-render: warning: LIDAR: AI depth unavailable ("), 1u) << r.err;
  EXPECT_TRUE(has(r.err, "), using luma depth\n")) << r.err;
  // Routine lines of the log stay there.
  EXPECT_FALSE(has(r.err, "PERF")) << r.err;
  EXPECT_FALSE(has(r.err, "render ok")) << r.err;
  EXPECT_TRUE(fs::exists(dir + "/l.0003.png"));
  // A look that falls back on nothing prints no warning.
  const CommandResult d = runRender({"--look", "dither", "--size", "96x54", "-o", dir + "/d.png"});
  ASSERT_EQ(d.exitCode, 0) << d.err;
  EXPECT_FALSE(has(d.err, "warning")) << d.err;
}

TEST(CommandMessages, ErrorsStateTheLimitAndTheReasonAndComeFirst) {
  const std::string dir = scratchFolder("messages");
  { std::ofstream(dir + "/file") << "x"; }
  const CommandResult range = runRender({"--look", "dither", "-f", "1-2000000", "-o", dir + "/o.%04d.png"});
  EXPECT_EQ(range.exitCode, 2);
  EXPECT_TRUE(has(range.err, "--frames: range too long: 2000000 frames, at most 1000000 in one render")) << range.err;

  const CommandResult folder = runRender({"--look", "dither", "--size", "32x18", "-o", dir + "/file/sub/o.png"});
  EXPECT_EQ(folder.exitCode, 3);
  EXPECT_TRUE(has(folder.err, "cannot create folder " + dir + "/file/sub: Not a directory")) << folder.err;

  // A PNG cut short: the decoder's own line is not printed; our message is the first line.
  sfx::cli::writeImage(dir + "/whole.png", sfx::cli::testClipFrame(5, 320, 180, 24));
  std::ifstream in(dir + "/whole.png", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::ofstream(dir + "/cut.png", std::ios::binary) << bytes.str().substr(0, bytes.str().size() / 2);
  const CommandResult cut = runRender({"--look", "dither", "-i", dir + "/cut.png", "-o", dir + "/o.png"});
  EXPECT_EQ(cut.exitCode, 3);
  EXPECT_EQ(cut.err.rfind("tavelund-render: error: cannot read image " + dir + "/cut.png: ", 0), 0u) << cut.err;
  EXPECT_FALSE(has(cut.err, "libpng")) << cut.err;
}

}  // namespace
