// Points this test process's log at a folder of its own (through TEMP), made on first use and
// removed at exit, so parallel test runs never share a log file.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/os/os.h"
#include "tests/support/scratch.h"

namespace sfxtest {

inline void usePrivateLogFolder(const char* stem) {
  static const std::string& dir = *new std::string(makeScratchFolder(stem));
  static const bool done = [] {
    if (dir.empty()) return false;
    sfx::os::setEnvVar("TEMP", dir);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(pathOfUtf8(dir), ec);
    });
    return true;
  }();
  (void)done;
}

}  // namespace sfxtest
