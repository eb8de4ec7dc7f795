// A text with line breaks (a runtime's error message often has them) is still one line of the
// log: the next line of the file is the next call's, and the line count stays a count of calls.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/log.h"

namespace {

TEST(LogOneLine, LineBreaksInATextBecomeSpaces) {
  char tmpl[] = "/tmp/sfx_log_lines_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const char* old = std::getenv("TEMP");
  const std::string saved = old ? old : "";
  setenv("TEMP", tmpl, 1);
  sfx::resetLogForTesting();
  sfx::logLine("LIDAR: AI depth unavailable (Load model failed:\nline 2\r\nline 3\r), using luma depth");
  sfx::logLine("next");
  std::ifstream in(sfx::logPath());
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "LIDAR: AI depth unavailable (Load model failed: line 2  line 3 ), using luma depth", "next"}));
  old ? setenv("TEMP", saved.c_str(), 1) : unsetenv("TEMP");
  std::filesystem::remove_all(tmpl);
  sfx::resetLogForTesting();
}

}  // namespace
