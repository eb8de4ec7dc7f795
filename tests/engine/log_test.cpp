/*
 * Writes through the engine's log and reads the resulting file back from disk. The fixture points
 * TEMP at a scratch folder and resets the log's process-wide state, so a test starts with a log
 * that has not opened its file. Tests that need an earlier state plant a stale file, a link or
 * another folder mode before their first line, because that line decides whether the file is
 * emptied or refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/log.h"

namespace {

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

// hadTemp is kept apart from oldTemp so that a TEMP that was unset is unset again, not left as an
// empty string.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/sfx_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    const char* old = std::getenv("TEMP");
    hadTemp = old != nullptr;
    if (old) oldTemp = old;
    setenv("TEMP", dir.c_str(), 1);
    // The reset comes after TEMP has changed, and TearDown repeats it so that the next test does
    // not inherit this one's line count or failure.
    sfx::resetLogForTesting();
  }
  void TearDown() override {
    if (hadTemp)
      setenv("TEMP", oldTemp.c_str(), 1);
    else
      unsetenv("TEMP");
    std::filesystem::remove_all(dir);
    sfx::resetLogForTesting();
  }
  std::string own() const { return dir + "/TavelundFX-" + std::to_string(getuid()); }
  std::string file() const { return own() + "/TavelundFX_log.txt"; }
  // mkdir fails on a folder that already exists, so call this before the first log line or after
  // removing the folder.
  void makeOwn() const { ASSERT_EQ(mkdir(own().c_str(), 0700), 0); }
  std::string dir, oldTemp;
  bool hadTemp = false;
};

TEST_F(LogTest, FirstLineStartsTheFileAfresh) {
  makeOwn();
  { std::ofstream(file()) << "stale line\nanother\n"; }
  sfx::logLine("DITHER: first");
  sfx::logLine("PERF second");
  EXPECT_EQ(readLines(file()), (std::vector<std::string>{"DITHER: first", "PERF second"}));
  EXPECT_EQ(sfx::logPath(), file());
}

TEST_F(LogTest, KeepsAtMost3001Lines) {
  for (int i = 0; i < 3005; ++i) sfx::logLine("line " + std::to_string(i));
  const auto lines = readLines(file());
  ASSERT_EQ(lines.size(), 3001u);
  EXPECT_EQ(lines.back(), "line 3000");
}

// There is no reset between the two lines: the log must notice the new TEMP by itself, and a
// failed open must not use up the one truncation, or "stale" would survive above "kept".
TEST_F(LogTest, FailedOpenLosesOnlyThatLineAndTheNextStillTruncates) {
  makeOwn();
  { std::ofstream(file()) << "stale\n"; }
  const std::string real = dir;
  setenv("TEMP", (dir + "/missing-folder").c_str(), 1);
  sfx::logLine("lost");
  setenv("TEMP", real.c_str(), 1);
  EXPECT_NE(sfx::logReference().find("the log could not be written"), std::string::npos) << sfx::logReference();
  sfx::logLine("kept");
  EXPECT_EQ(readLines(file()), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(sfx::logReference(), " (details in " + file() + ")");
}

TEST_F(LogTest, TextEndsAtItsFirstNulAndMayBeEmpty) {
  // The length is given because the text holds a NUL: 6 + 1 + 5 = 12 characters. Without it the
  // string would already end at "before".
  sfx::logLine(std::string("before\0after", 12));
  sfx::logLine("");
  EXPECT_EQ(readLines(file()), (std::vector<std::string>{"before", ""}));
}

TEST_F(LogTest, MakesAFolderOfTheUsersOwnAndMendsItsMode) {
  sfx::logLine("one");
  struct stat st {};
  ASSERT_EQ(lstat(own().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Widens the mode behind the log's back; the next line must put 0700 back without starting the
  // file again.
  ASSERT_EQ(chmod(own().c_str(), 0777), 0);
  sfx::logLine("two");
  ASSERT_EQ(lstat(own().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(readLines(file()), (std::vector<std::string>{"one", "two"}));
}

// Another local user plants a link where the log goes: at the file, or at the folder itself.
TEST_F(LogTest, APlantedLinkIsNeverFollowed) {
  const std::string target = dir + "/victim.txt";
  for (bool linkTheFolder : {false, true}) {
    SCOPED_TRACE(linkTheFolder ? "folder is a link" : "file is a link");
    // remove_all deletes a link itself, not what it points to, so the second round starts without
    // the first round's folder.
    std::filesystem::remove_all(own());
    { std::ofstream(target) << "precious\n"; }
    if (linkTheFolder) {
      const std::string elsewhere = dir + "/elsewhere";
      std::filesystem::create_directories(elsewhere);
      ASSERT_EQ(symlink(elsewhere.c_str(), own().c_str()), 0);
      // The file inside the linked folder is a link too, so following the folder link alone would
      // already lead to the target's name.
      ASSERT_EQ(symlink(target.c_str(), (elsewhere + "/TavelundFX_log.txt").c_str()), 0);
    } else {
      makeOwn();
      ASSERT_EQ(symlink(target.c_str(), file().c_str()), 0);
    }
    sfx::resetLogForTesting();
    sfx::logLine("written through the link?");
    sfx::logLine("again");
    EXPECT_EQ(readLines(target), (std::vector<std::string>{"precious"}));
    EXPECT_FALSE(sfx::logStatus().written);
    EXPECT_NE(sfx::logReference().find("could not be written"), std::string::npos);
    std::filesystem::remove_all(dir + "/elsewhere");
  }
}

// To lstat a hard link is an ordinary file, so a check for symbolic links alone would let it pass.
TEST_F(LogTest, AHardLinkToAnotherFileIsRefused) {
  makeOwn();
  const std::string target = dir + "/victim.txt";
  { std::ofstream(target) << "precious\n"; }
  ASSERT_EQ(link(target.c_str(), file().c_str()), 0);
  sfx::logLine("nope");
  EXPECT_EQ(readLines(target), (std::vector<std::string>{"precious"}));
}

}  // namespace

TEST_F(LogTest, FailureLinesPassTheRoutineCapUnderABoundOfTheirOwn) {
  makeOwn();
  { std::ofstream(file()) << "stale line\n"; }
  sfx::logAlert("DITHER: first alert");  // the first line of either kind starts the file afresh
  for (int i = 0; i < sfx::kRoutineLines + 50; ++i) sfx::logLine("PERF " + std::to_string(i));
  sfx::logAlert("DITHER: render failed: late");
  std::vector<std::string> lines = readLines(file());
  // One alert, the full routine allowance and one more alert: alerts take nothing from the routine
  // count. The first alert is at index 0, so "PERF i" is at index i + 1.
  ASSERT_EQ(lines.size(), static_cast<size_t>(1 + sfx::kRoutineLines + 1));
  EXPECT_EQ(lines.front(), "DITHER: first alert");
  EXPECT_EQ(lines[static_cast<size_t>(sfx::kRoutineLines)], "PERF " + std::to_string(sfx::kRoutineLines - 1));
  EXPECT_EQ(lines.back(), "DITHER: render failed: late");

  // A failure that repeats on every frame stops at its own bound.
  for (int i = 0; i < sfx::kAlertLines + 100; ++i) sfx::logAlert("MOSH: render failed: " + std::to_string(i));
  lines = readLines(file());
  EXPECT_EQ(lines.size(), static_cast<size_t>(sfx::kRoutineLines + sfx::kAlertLines));
  // Two alerts were spent above, so kAlertLines - 2 of these fit, numbered from 0 to kAlertLines -
  // 3.
  EXPECT_EQ(lines.back(), "MOSH: render failed: " + std::to_string(sfx::kAlertLines - 3));
}
