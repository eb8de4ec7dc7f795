/*
 * Checks how a path with a frame token is parsed, expanded for a frame number and matched against
 * files on disk, and how the text of a frame range is read. The pattern and range tables stream
 * the tested text into each failure, so a broken row can be told from its neighbours.
 */
#include "tools/render/sequence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_command.h"
#include "tools/render/cli_error.h"

using namespace sfx::cli;

TEST(FramePattern, TokensAndFramePaths) {
  struct Case {
    const char* path;
    bool numbered;
    const char* frame7;
  } cases[] = {
      {"shot.%04d.png", true, "shot.0007.png"},
      {"shot.####.png", true, "shot.0007.png"},
      {"dir/a_%d.exr", true, "dir/a_7.exr"},
      {"dir/a_#.exr", true, "dir/a_7.exr"},
      {"f%02d", true, "f07"},
      {"still.png", false, "still.png"},
      {"100%%.png", false, "100%.png"},
      {"take%%_%03d.png", true, "take%_007.png"},
      {"odd%s.png", false, "odd%s.png"},
  };
  // A run of # pads to its own length, so #### acts like %04d and a single # like %d. %% shrinks
  // to one percent sign without making the path numbered, and %s stays as written.
  for (const Case& c : cases) {
    const FramePattern p = parseFramePattern(c.path);
    EXPECT_EQ(p.numbered, c.numbered) << c.path;
    EXPECT_EQ(p.pathFor(7), c.frame7) << c.path;
  }
  // The width is a minimum: 12345 keeps its five digits, and the minus sign of -3 counts towards
  // the four places.
  EXPECT_EQ(parseFramePattern("s.%04d.png").pathFor(12345), "s.12345.png");
  EXPECT_EQ(parseFramePattern("s.%04d.png").pathFor(-3), "s.-003.png");
}

TEST(FramePattern, TwoTokensAreAUsageError) {
  try {
    parseFramePattern("a.%04d.%04d.png");
    FAIL() << "no error";
  } catch (const CliError& e) {
    EXPECT_EQ(e.code(), kExitUsage);
  }
  // A token in a folder name counts too, so this path holds two.
  EXPECT_THROW(parseFramePattern("####/a.##.png"), CliError);
}

TEST(FramePattern, FindsOnlyFramesWrittenLikeThePattern) {
  const std::string dir = scratchFolder("seq_scan");
  // Apart from frames 1, 2 and 10, each name breaks the padded pattern in one way: too few digits,
  // another extension or stem, a letter among the digits, or no digits.
  for (const char* name : {"shot.0001.png", "shot.0002.png", "shot.0010.png", "shot.02.png", "shot.0003.exr",
                           "other.0004.png", "shot.00x5.png", "shot..png", "shot.5.png"})
    std::ofstream(dir + "/" + name) << "x";
  EXPECT_EQ(parseFramePattern(dir + "/shot.%04d.png").framesOnDisk(), (std::vector<int>{1, 2, 10}));
  EXPECT_EQ(parseFramePattern(dir + "/shot.%d.png").framesOnDisk(), (std::vector<int>{5}))
      << "unpadded pattern matches only unpadded names";
  EXPECT_TRUE(parseFramePattern(dir + "/none.%04d.png").framesOnDisk().empty());
  // A missing folder yields an empty list, just like a folder without matches.
  EXPECT_TRUE(parseFramePattern(dir + "/missing/shot.%04d.png").framesOnDisk().empty());
}

TEST(FrameRange, Parses) {
  struct Case {
    const char* text;
    bool ok;
    int first, last;
  } cases[] = {
      {"1-10", true, 1, 10}, {"5", true, 5, 5},   {"3:4", true, 3, 4},   {"-5--1", true, -5, -1},
      {"-2-3", true, -2, 3}, {"10-1", false, 0, 0}, {"a-b", false, 0, 0}, {"", false, 0, 0},
      {"1-", false, 0, 0},   {" 1-2", false, 0, 0}, {"1.5", false, 0, 0},
  };
  // In "-5--1" the first and last minus are signs and the middle one separates. A lone number is
  // both ends of its range. For refused text the values of a and b are left unchecked.
  for (const Case& c : cases) {
    int a = 0, b = 0;
    EXPECT_EQ(parseFrameRange(c.text, a, b), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a, c.first) << c.text;
      EXPECT_EQ(b, c.last) << c.text;
    }
  }
}
