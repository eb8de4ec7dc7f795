// The command run as a user would: help, usage errors, contact sheets, missing input.
#include <gtest/gtest.h>

#include <filesystem>

#include "run_command.h"
#include "tools/render/image.h"

using sfx::cli::Image;

// Help is a success: it exits with 0 and goes to standard output, unlike the usage errors, which
// are looked for in the error stream.
TEST(RenderCommand, HelpListsUsageAndExitCodes) {
  const CommandResult r = runRender({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  for (const char* text : {"--look", "--preset", "--list", "--describe", "--bundle", "--frames", "--rate",
                           "--quality", "shot.%04d.png", "Exit codes", "usage error", "input/output error",
                           "--force", "--frame-memory", "Existing files:", "keeps the old file"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  EXPECT_EQ(runRender({"-h"}).exitCode, 0);
}

// Exit code 2 stands for a command line that cannot be accepted, whatever the files on disk. Each
// message has to carry the program's prefix as well as the reason.
TEST(RenderCommand, UsageErrorsExitTwoWithAReason) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "no look given"},
      {{"--look", "dither"}, "no output given"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--look"}, "--look needs a value"},
      {{"--frames", "9-3", "--look", "dither", "-o", "x.png"}, "--frames expects"},
      {{"--rate", "0", "--look", "dither", "-o", "x.png"}, "--rate expects"},
      {{"--size", "64by36", "--look", "dither", "-o", "x.png"}, "--size expects"},
      {{"--look", "dither", "-o", "x.jpg"}, "output must be .png or .exr"},
      {{"--look", "dither", "-o", "a.%d.%d.png"}, "more than one frame number token"},
      {{"--look", "dither", "-o", "x.png", "loose"}, "unexpected argument \"loose\""},
      {{"--list", "--describe", "dither"}, "cannot be combined"},
      {{"--sheet", "s.png"}, "needs at least one input image"},
      {{"--help=yes"}, "takes no value"},
      {{"--look", "dither", "-p", "", "-o", "x.png"}, "-p needs a value, got an empty one"},
      {{"--look", "dither", "--input=", "-o", "x.png"}, "--input needs a value, got an empty one"},
      {{"--look", "dither", "--frame-memory", "lots", "-o", "x.png"}, "--frame-memory expects a size such as 512M or 2G"},
      {{"--look", "dither", "--force=yes", "-o", "x.png"}, "takes no value"},
  };
  for (const Case& c : cases) {
    const CommandResult r = runRender(c.args);
    SCOPED_TRACE(c.says);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tavelund-render: error:"), std::string::npos) << r.err;
  }
}

// A well-formed command whose input is absent exits with 3, not 2. A path with a frame number
// token is reported as a sequence, a plain path as a file.
TEST(RenderCommand, MissingInputExitsThree) {
  const std::string dir = scratchFolder("cmd_missing");
  CommandResult r = runRender({"--look", "dither", "-i", dir + "/nope.png", "-o", dir + "/o.png"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("input file not found: " + dir + "/nope.png"), std::string::npos) << r.err;
  r = runRender({"--look", "dither", "-i", dir + "/nope.%04d.png", "-o", dir + "/o.%04d.png"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("input sequence not found"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/o.png"));
}

TEST(RenderCommand, SheetLaysOutImages) {
  const std::string dir = scratchFolder("cmd_sheet");
  Image a(64, 32);
  // Pixels are four floats each, so this sets green and alpha to 1 and leaves the step of 4 to
  // reach the next pixel.
  for (size_t i = 0; i < a.pixels.size(); i += 4) a.pixels[i + 1] = a.pixels[i + 3] = 1;
  sfx::cli::writeImage(dir + "/a.png", a);
  sfx::cli::writeImage(dir + "/b.exr", a);
  const CommandResult r = runRender({"--sheet", dir + "/sheet.png", dir + "/a.png", dir + "/b.exr", dir + "/a.png",
                                     "--columns", "2", "--tile-width", "32"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Image s = sfx::cli::readImage(dir + "/sheet.png");
  // A 64 by 32 image at tile width 32 becomes 32 by 16. With gaps of 4 around the tiles, two
  // columns take 4 + 2 * 36 = 76 pixels, and three images need two rows, 4 + 2 * 20 = 44.
  EXPECT_EQ(s.width, 4 + 2 * 36);
  EXPECT_EQ(s.height, 4 + 2 * 20);
  // The third image starts the second row at (4, 24), so this reads the middle of its tile.
  EXPECT_EQ(s.at(4 + 16, 24 + 8)[1], 1.0f);

  // The first image is readable and only the second is missing; even so, no partial sheet may be
  // left behind.
  const CommandResult bad = runRender({"--sheet", dir + "/s2.png", dir + "/a.png", dir + "/missing.png"});
  EXPECT_EQ(bad.exitCode, 3);
  EXPECT_NE(bad.err.find("missing.png"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/s2.png"));
}
