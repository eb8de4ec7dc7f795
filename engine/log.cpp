#include "engine/log.h"

#include <mutex>

#include "platform/os/os.h"

namespace sfx {
namespace {

std::mutex& logLock() {
  static std::mutex m;
  return m;
}
int logCount = 0;
LogStatus lastStatus;

}  // namespace

std::string logPath() { return os::joinPath(os::logFolder(), "TavelundFX_log.txt"); }

void logLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(logLock());
  if (logCount > 3000) return;
  const std::string dir = os::logFolder();
  lastStatus.tried = true;
  lastStatus.path = os::joinPath(dir, "TavelundFX_log.txt");
  lastStatus.written = false;
  std::string error;
  std::string text(line.c_str());  // the text ends at its first NUL
  text += '\n';
  if (!os::appendLogFile(dir, "TavelundFX_log.txt", text, logCount == 0, &error)) {
    lastStatus.error = error;
    return;
  }
  ++logCount;
  lastStatus.written = true;
  lastStatus.error.clear();
}

LogStatus logStatus() {
  std::lock_guard<std::mutex> lock(logLock());
  return lastStatus;
}

std::string logReference() {
  const LogStatus s = logStatus();
  if (!s.tried) return {};
  if (s.written) return " (details in " + s.path + ")";
  return " (the log could not be written: " + s.error + ")";
}

void resetLogForTesting() {
  std::lock_guard<std::mutex> lock(logLock());
  logCount = 0;
  lastStatus = LogStatus{};
}

}  // namespace sfx
