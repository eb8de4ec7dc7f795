#include "engine/log.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/os/os.h"

namespace sfx {
namespace {
std::mutex& logLock() {
  static std::mutex m;
  return m;
}
int logCount = 0;
}  // namespace

std::string logPath() { return os::joinPath(os::logFolder(), "TavelundFX_log.txt"); }

void logLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(logLock());
  if (logCount > 3000) return;
  const std::string path = logPath();
  std::FILE* f = std::fopen(path.c_str(), logCount == 0 ? "w" : "a");
  if (!f) return;
  std::fprintf(f, "%s\n", line.c_str());  // the text ends at its first NUL
  std::fclose(f);
  ++logCount;
}

void resetLogForTesting() {
  std::lock_guard<std::mutex> lock(logLock());
  logCount = 0;
}

}  // namespace sfx
