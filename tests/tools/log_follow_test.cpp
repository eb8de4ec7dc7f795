/*
 * Exercises a log reader that is polled repeatedly on one path, using real files in scratch
 * folders. Each test writes a log, asks one follower for new warnings, changes the file and asks
 * again, so the expected lists depend on the order of those calls. The follower carries its read
 * position and the lines already given from call to call. The cases cover a log that grows, one
 * replaced by longer or shorter text, and one replaced by text that mostly matches the old.
 */
#include "tools/render/log_follow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "run_command.h"

using namespace sfx::cli;

namespace {

// Replaces the whole content under the same path. The temporary stream closes at the end of the
// statement, so the text is in the file before the follower reads it.
void writeFresh(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(LogFollower, GrowingLogGivesEachNewLineOnceAndWaitsForUnfinishedOnes) {
  const std::string log = scratchFolder("log_follow_grow") + "/log.txt";
  LogFollower follower;
  EXPECT_EQ(follower.newWarnings(log, {}), Lines{}) << "no log yet";

  writeFresh(log,
             "TavelundFX 1.0: GRAIN: render ok, 12 ms\n"
             "PERF TAVELUND FX GRAIN t=1 ms=12.0\n"
             "LIDAR: no GPU, rendering on the CPU\n"
             "LIDAR: model missing, flat depth used\n"
             "DITHER: half-writ");
  // The second argument is the log line plus " (see the log)", so leaving that line out can't rest
  // on the two strings being equal.
  EXPECT_EQ(follower.newWarnings(log, "LIDAR: model missing, flat depth used (see the log)"),
            (Lines{"LIDAR: no GPU, rendering on the CPU"}))
      << "routine lines, the caller's own failure and an unfinished line are left out";

  // Completes "DITHER: half-writ"; the two spaces and the carriage return before the newline must
  // not appear in the warning.
  append(log, "ten line  \r\nLIDAR: no GPU, rendering on the CPU\n");
  EXPECT_EQ(follower.newWarnings(log, {}), (Lines{"DITHER: half-written line"}))
      << "the finished line is read whole, lines before the offset are not read again, a repeat is dropped";
  EXPECT_EQ(follower.newWarnings(log, {}), Lines{});
}

TEST(LogFollower, LogRewrittenPastTheOffsetIsReadFromItsStart) {
  const std::string log = scratchFolder("log_follow_rewrite") + "/log.txt";
  const std::string before =
      "GRAIN: no GPU, rendering on the CPU\n"
      "PERF TAVELUND FX GRAIN t=1 ms=12.0\n";
  writeFresh(log, before);
  LogFollower follower;
  EXPECT_EQ(follower.newWarnings(log, {}), (Lines{"GRAIN: no GPU, rendering on the CPU"}));

  // Another process's first line starts the log afresh, and it grows past where this reader was,
  // the old offset falling inside a timing line.
  const std::string after =
      "DITHER: pattern cache unwritable, kept in memory\n"
      "PERF TAVELUND FX DITHER t=3 ms=412.6 frames=24 tiles=16\n"
      "GRAIN: no GPU, rendering on the CPU\n";
  writeFresh(log, after);
  const size_t perf = after.find("PERF ");
  // The old text is 71 bytes long; in the new one the timing line starts at byte 49 and its
  // newline is at 104, so byte 71 falls inside it.
  ASSERT_GT(before.size(), perf);
  ASSERT_LT(before.size(), after.find('\n', perf));

  EXPECT_EQ(follower.newWarnings(log, {}), (Lines{"DITHER: pattern cache unwritable, kept in memory"}))
      << "no fragment of the timing line, the new line once, the known line not again";
  EXPECT_EQ(follower.newWarnings(log, {}), Lines{});

  // Started afresh again, shorter than the offset.
  writeFresh(log, "LIDAR: model missing\n");
  EXPECT_EQ(follower.newWarnings(log, {}), (Lines{"LIDAR: model missing"}));
}

TEST(LogFollower, LogRewrittenToEndLikeTheOldOneIsStillReadFromItsStart) {
  // Two processes rendering the same shot log the same long lines; only the first ones differ.
  const std::string log = scratchFolder("log_follow_same_end") + "/log.txt";
  const std::string common =
      "PERF TAVELUND FX GRAIN t=1 ms=12.0 frames=24 tiles=16 threads=8 backend=cpu\n"
      "GRAIN: no GPU, rendering on the CPU\n";
  const std::string first = "MOSH: no GPU, rendering on the CPU\n", other = "TAPE: film stock missing, use flat\n";
  // Equal lengths (35 bytes each) put the common lines at the same byte positions in both logs, so
  // the bytes just before the old offset look unchanged.
  ASSERT_EQ(first.size(), other.size());
  writeFresh(log, first + common);
  LogFollower follower;
  EXPECT_EQ(follower.newWarnings(log, {}),
            (Lines{"MOSH: no GPU, rendering on the CPU", "GRAIN: no GPU, rendering on the CPU"}));

  writeFresh(log, other + common + "TAPE: done\n");
  // The GRAIN line is read again from the start but was already given, so only the two TAPE lines
  // come back.
  EXPECT_EQ(follower.newWarnings(log, {}), (Lines{"TAPE: film stock missing, use flat", "TAPE: done"}));
}
