#include "engine/log.h"

#include <mutex>

#include "platform/os/os.h"

namespace sfx {
namespace {

std::mutex& logLock() {
  static std::mutex m;
  return m;
}
int logCount = 0;    // routine lines written
int alertCount = 0;  // failure and fallback lines written
LogStatus lastStatus;

}  // namespace

std::string logPath() { return os::joinPath(os::logFolder(), "TavelundFX_log.txt"); }

namespace {

// Writes one line under the lock; true when it reached the file.
bool writeLine(const std::string& line) {
  const std::string dir = os::logFolder();
  lastStatus.tried = true;
  lastStatus.path = os::joinPath(dir, "TavelundFX_log.txt");
  lastStatus.written = false;
  std::string error;
  std::string text(line.c_str());  // the text ends at its first NUL
  for (char& c : text)  // one call, one line: line breaks in a text (a runtime's message) become spaces
    if (c == '\n' || c == '\r') c = ' ';
  text += '\n';
  const bool fresh = logCount == 0 && alertCount == 0;
  if (!os::appendLogFile(dir, "TavelundFX_log.txt", text, fresh, &error)) {
    lastStatus.error = error;
    return false;
  }
  lastStatus.written = true;
  lastStatus.error.clear();
  return true;
}

}  // namespace

void logLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(logLock());
  if (logCount >= kRoutineLines) return;
  if (writeLine(line)) ++logCount;
}

void logAlert(const std::string& line) {
  std::lock_guard<std::mutex> lock(logLock());
  if (alertCount >= kAlertLines) return;
  if (writeLine(line)) ++alertCount;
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
  alertCount = 0;
  lastStatus = LogStatus{};
}

}  // namespace sfx
