/*
 * Checks how command-line arguments become Options, with parse adding a look and an output so that
 * a test passes just what it varies.
 */
#include "tools/render/options.h"

#include <gtest/gtest.h>

#include <vector>

#include "tools/render/cli_error.h"

using namespace sfx::cli;

namespace {

Options parse(std::vector<const char*> args) {
  args.insert(args.begin(), "tavelund-render");
  args.insert(args.end(), {"--look", "dither", "-o", "o.png"});
  return parseOptions(static_cast<int>(args.size()), args.data());
}

}  // namespace

TEST(Options, FrameMemoryTakesSizesWithUnits) {
  EXPECT_EQ(parse({}).frameMemory, size_t{1} << 30);
  struct Case {
    const char* text;
    size_t bytes;
  } cases[] = {
      {"512M", size_t{512} << 20}, {"2G", size_t{2} << 30}, {"1.5g", size_t{3} << 29}, {"800K", size_t{800} << 10},
      {"64", size_t{64} << 20},    {"0", 0},                {"256MB", size_t{256} << 20},
  };
  // A bare number counts as megabytes, so 64 gives 64 << 20, and 1.5g is 3 << 29 bytes.
  for (const Case& c : cases) EXPECT_EQ(parse({"--frame-memory", c.text}).frameMemory, c.bytes) << c.text;
  // Each must raise a usage error; a parse that returns normally goes on to ADD_FAILURE instead of
  // passing unnoticed.
  for (const char* bad : {"-1", "2T", "G", "1e30", "lots", "12 M", "nan"}) {
    try {
      parse({"--frame-memory", bad});
      ADD_FAILURE() << bad;
    } catch (const CliError& e) {
      EXPECT_EQ(e.code(), kExitUsage) << bad;
    }
  }
}

TEST(Options, ForceIsOffUnlessGiven) {
  EXPECT_FALSE(parse({}).force);
  EXPECT_TRUE(parse({"--force"}).force);
}
