// A text with line breaks (a runtime's error message often has them) is still one line of the
// log: the next line of the file is the next call's, and the line count stays a count of calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/log.h"
#include "platform/os/os.h"
#include "tests/support/scratch.h"

namespace {

TEST(LogOneLine, LineBreaksInATextBecomeSpaces) {
  const std::string tmpl = sfxtest::makeScratchFolder("sfx_log_lines");
  ASSERT_FALSE(tmpl.empty());
  bool old = false;
  const std::string saved = sfx::os::envVar("TEMP", &old);
  sfx::os::setEnvVar("TEMP", tmpl);
  sfx::resetLogForTesting();
  sfx::logLine("LIDAR: AI depth unavailable (Load model failed:\nline 2\r\nline 3\r), using luma depth");
  sfx::logLine("next");
  std::ifstream in(sfxtest::pathOfUtf8(sfx::logPath()));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  in.close();  // Windows removes no file that is open
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "LIDAR: AI depth unavailable (Load model failed: line 2  line 3 ), using luma depth", "next"}));
  old ? sfx::os::setEnvVar("TEMP", saved) : sfx::os::unsetEnvVar("TEMP");
  std::filesystem::remove_all(sfxtest::pathOfUtf8(tmpl));
  sfx::resetLogForTesting();
}

}  // namespace
