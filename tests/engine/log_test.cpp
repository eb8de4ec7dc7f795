#include <gtest/gtest.h>

#include <cstdlib>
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

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sfx_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    const char* old = std::getenv("TEMP");
    hadTemp = old != nullptr;
    if (old) oldTemp = old;
    setenv("TEMP", dir.c_str(), 1);
    sfx::resetLogForTesting();
  }
  void TearDown() override {
    if (hadTemp)
      setenv("TEMP", oldTemp.c_str(), 1);
    else
      unsetenv("TEMP");
    std::remove((dir + "/TavelundFX_log.txt").c_str());
    rmdir(dir.c_str());
    sfx::resetLogForTesting();
  }
  std::string file() const { return dir + "/TavelundFX_log.txt"; }
  std::string dir, oldTemp;
  bool hadTemp = false;
};

TEST_F(LogTest, FirstLineStartsTheFileAfresh) {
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

TEST_F(LogTest, FailedOpenLosesOnlyThatLineAndTheNextStillTruncates) {
  { std::ofstream(file()) << "stale\n"; }
  const std::string real = dir;
  setenv("TEMP", (dir + "/missing-folder").c_str(), 1);
  sfx::logLine("lost");
  setenv("TEMP", real.c_str(), 1);
  sfx::logLine("kept");
  EXPECT_EQ(readLines(file()), (std::vector<std::string>{"kept"}));
}

TEST_F(LogTest, TextEndsAtItsFirstNulAndMayBeEmpty) {
  sfx::logLine(std::string("before\0after", 12));
  sfx::logLine("");
  EXPECT_EQ(readLines(file()), (std::vector<std::string>{"before", ""}));
}

}  // namespace
