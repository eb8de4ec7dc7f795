#include "engine/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

std::string errnoText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Opens (making it when missing) the user's own log folder, refusing one that is a link, not a
// folder, or someone else's. Returns the folder's descriptor or -1 with *error set.
int openOwnFolder(const std::string& dir, std::string* error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = errnoText(("cannot make " + dir).c_str(), errno);
    return -1;
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = errnoText(("cannot open folder " + dir).c_str(), errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    *error = dir + " is not a folder of this user's own";
    ::close(fd);
    return -1;
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    *error = errnoText(("cannot make " + dir + " private").c_str(), errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Opens the log file inside the folder: never through a link, only a regular file of the user's
// with one name; truncated after those checks when `fresh`.
int openLogFile(int dirFd, const char* name, bool fresh, std::string* error) {
  const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    *error = errnoText("cannot open the log file", errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_nlink != 1) {
    *error = "the log file is not a plain file of this user's own";
    ::close(fd);
    return -1;
  }
  if (fresh && ::ftruncate(fd, 0) != 0) {
    *error = errnoText("cannot empty the log file", errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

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
  const int dirFd = openOwnFolder(dir, &error);
  const bool fresh = logCount == 0 && alertCount == 0;
  const int fd = dirFd < 0 ? -1 : openLogFile(dirFd, "TavelundFX_log.txt", fresh, &error);
  if (dirFd >= 0) ::close(dirFd);
  if (fd < 0) {
    lastStatus.error = error;
    return false;
  }
  std::string text(line.c_str());  // the text ends at its first NUL
  for (char& c : text)  // one call, one line: line breaks in a text (a runtime's message) become spaces
    if (c == '\n' || c == '\r') c = ' ';
  text += '\n';
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {  // errors while writing are ignored: the line counts as written
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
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
