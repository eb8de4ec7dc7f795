#include "tools/render/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/render/cli_error.h"

namespace sfx::cli {
namespace {

// The temporary files being written, for the signal handler: one slot per file in flight. A slot
// is claimed (0 -> 1), its path written, then armed (2); the handler removes only armed slots'
// files, and a path never changes while its slot is armed. Lock-free atomics are safe in a handler.
constexpr int kSlots = 64;
struct SignalSlot {
  std::atomic<int> state{0};  // 0 free, 1 being written, 2 armed
  char path[4096];
};
SignalSlot gSlots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

// The slot now holding `path`, or -1 when none is free (the file is then not removed on a signal).
int arm(const std::string& path) {
  if (path.size() >= sizeof gSlots[0].path) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!gSlots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
    gSlots[i].state.store(2);
    return i;
  }
  return -1;
}

void disarm(int& slot) {
  if (slot >= 0) gSlots[slot].state.store(0);
  slot = -1;
}

void onSignal(int sig) {
  for (SignalSlot& slot : gSlots)
    if (slot.state.load() == 2) unlink(slot.path);
  // The handler was reset to the default action: end by the signal itself, so the caller sees it.
  raise(sig);
}

std::string errnoText(int e) { return std::strerror(e); }

// Folder and file name of a path ("." for a bare name).
std::pair<std::string, std::string> splitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// The reason a path cannot be written when it is a link to nothing; empty when it is not one.
std::string danglingLink(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || stat(path.c_str(), &st) == 0) return {};
  char to[4096];
  const ssize_t n = readlink(path.c_str(), to, sizeof to - 1);
  const std::string where = n > 0 ? std::string(to, static_cast<size_t>(n)) : std::string("?");
  return "it is a link to " + where + ", which does not exist; the link was kept";
}

}  // namespace

TargetState targetState(const std::string& path) {
  TargetState s;
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.mode = st.st_mode & 07777;
  return s;
}

void checkReplaceable(const std::string& path, bool force) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    const std::string dangling = danglingLink(path);
    if (!dangling.empty()) ioError("cannot write " + path + ": " + dangling);
    return;
  }
  if (S_ISDIR(st.st_mode)) ioError("cannot write " + path + ": it is a folder");
  // The permission bits say read-only even to a user whom access() would let write (root).
  const bool readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0;
  if (readOnly && !force) ioError("the output " + path + " is read-only; it was kept (--force replaces it)");
}

void removeTempFileOnSignals() {
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old{};
    // A signal the caller chose to ignore stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

TempOutput::TempOutput(const std::string& target) : target_(target) {
  static std::atomic<unsigned> counter{0};
  const auto [folder, name] = splitPath(target);
  const std::string base = (folder == "/" ? "" : folder) + "/." + name + "." + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = base + std::to_string(counter.fetch_add(1) + 1) + ".part";
    slot_ = arm(temp_);
    fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ >= 0) return;
    const int e = errno;
    disarm(slot_);
    if (e != EEXIST) ioError("cannot write " + target + ": cannot create a file in " + folder + " (" + errnoText(e) + ")");
  }
  ioError("cannot write " + target + ": no free temporary name in " + folder);
}

TempOutput::~TempOutput() {
  if (!done_) discard();
}

void TempOutput::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  unlink(temp_.c_str());
  disarm(slot_);
  done_ = true;
}

size_t TempOutput::writeAt(const void* data, size_t bytes, int64_t offset) {
  if (fd_ < 0 || !failure_.empty()) return 0;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = pwrite(fd_, p + done, bytes - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure_ = n < 0 ? errnoText(errno) : std::string("the disk took no more bytes");
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (offset + static_cast<int64_t>(done) > size_) size_ = offset + static_cast<int64_t>(done);
  return done;
}

void TempOutput::fail(const std::string& reason) {
  discard();
  ioError("cannot write " + target_ + ": " + reason);
}

void TempOutput::commit(const TargetState& expected) {
  if (done_) ioError("cannot write " + target_ + ": already finished");
  if (!failure_.empty()) fail(failure_);
  struct stat st{};
  if (fstat(fd_, &st) != 0) fail(errnoText(errno));
  if (st.st_size != size_)
    fail("the file holds " + std::to_string(st.st_size) + " of " + std::to_string(size_) + " bytes");
  // A replaced file keeps its permissions.
  if (expected.exists && fchmod(fd_, expected.mode) != 0) fail(errnoText(errno));
  if (fsync(fd_) != 0) fail(errnoText(errno));
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) fail(errnoText(errno));

  const std::string another = "another process wrote " + target_ + " while this one rendered; its file was kept";
  if (expected.exists) {
    if (!(targetState(target_) == expected)) fail(another);
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) fail(errnoText(errno));
  } else {
    // Only where nothing is: a file another process put there meanwhile is not replaced.
    if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
      const int e = errno;
      if (e == EEXIST) {
        const std::string dangling = danglingLink(target_);
        fail(dangling.empty() ? another : dangling);
      }
      // A file system without the flag: the plain rename, after one more look.
      if (e != EINVAL && e != ENOSYS) fail(errnoText(e));
      if (targetState(target_).exists) fail(another);
      if (std::rename(temp_.c_str(), target_.c_str()) != 0) fail(errnoText(errno));
    }
  }
  disarm(slot_);
  done_ = true;
}

}  // namespace sfx::cli
