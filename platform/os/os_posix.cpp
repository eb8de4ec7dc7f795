#include "platform/os/os.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

namespace sfx::os {

namespace {

thread_local std::string refusedLoad;  // why loadLibrary refused a path itself, until read

// Opens for reading without blocking (a FIFO without a writer, a device) and keeps the descriptor
// only when it is a regular file. -1 otherwise, with errno set.
int openRegular(const std::string& path, bool followLinks) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (!followLinks) flags |= O_NOFOLLOW;
  int fd;
  do fd = ::open(path.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

void* loadLibrary(const std::string& path) {
  if (path.empty()) return nullptr;
  refusedLoad.clear();
  // A bare name is searched for by the loader among the system's libraries; a path is ours to check.
  if (path.find(kPathSeparator) != std::string::npos) {
    const int fd = openRegular(path, true);
    if (fd < 0) {
      refusedLoad = path + ": " + (errno == EINVAL ? "not a regular file" : std::strerror(errno));
      return nullptr;
    }
    ::close(fd);
  }
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string loadError() {
  if (!refusedLoad.empty()) {
    std::string e;
    e.swap(refusedLoad);
    return e;
  }
  const char* e = dlerror();
  return e ? std::string(e) : std::string();
}

void* findSymbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return dlsym(library, name);
}

void closeLibrary(void* library) {
  if (library) dlclose(library);
}

std::string moduleFolder(const void* address) {
  if (!address) address = reinterpret_cast<const void*>(&moduleFolder);
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  char resolved[PATH_MAX];
  // Symlinks are resolved first, so the folder is that of the real file and not of a link to it;
  // if realpath fails, the loader's own name is used.
  std::string file = realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
  return parentFolder(file);
}

bool pathExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool readRegularFile(const std::string& path, size_t maxBytes, std::string& bytes, bool followLinks) {
  bytes.clear();
  if (path.empty()) return false;
  const int fd = openRegular(path, followLinks);
  if (fd < 0) return false;
  struct stat st{};
  const size_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  bool ok = true;
  try {
    bytes.reserve(std::min(size, maxBytes));
    char chunk[65536];
    while (bytes.size() < maxBytes) {
      const size_t want = std::min(sizeof chunk, maxBytes - bytes.size());
      const ssize_t n = ::read(fd, chunk, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      bytes.append(chunk, static_cast<size_t>(n));
    }
  } catch (...) {
    ::close(fd);
    bytes.clear();
    throw;
  }
  ::close(fd);
  if (!ok) bytes.clear();
  return ok;
}

bool isDirectory(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (isDirectory(path)) return true;
  std::string parent = parentFolder(path);
  // With only /a present, /a/b/c first recurses to make /a/b. The result is ignored because a
  // missing parent makes the mkdir below fail anyway.
  if (!parent.empty() && parent != path && !isDirectory(parent)) makeDirectories(parent);
  if (mkdir(path.c_str(), 0755) == 0) return true;
  // EEXIST still counts as success when the folder appeared after the check above, but not when a
  // plain file holds the name.
  return errno == EEXIST && isDirectory(path);
}

std::string envVar(const char* name, bool* set) {
  const char* v = name ? std::getenv(name) : nullptr;
  if (set) *set = v != nullptr;
  return v ? std::string(v) : std::string();
}

bool setEnvVar(const char* name, const std::string& value) { return name && ::setenv(name, value.c_str(), 1) == 0; }

bool unsetEnvVar(const char* name) { return name && ::unsetenv(name) == 0; }

NativePath nativePath(const std::string& path) { return path; }

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (a.back() == kPathSeparator) return a + b;
  return a + kPathSeparator + b;
}

std::string parentFolder(const std::string& path) {
  auto pos = path.find_last_of(kPathSeparator);
  if (pos == std::string::npos) return {};
  // The parent of "/a" is the root; substr(0, 0) would give an empty string, which means no
  // parent.
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string tempFolder() {
  for (const char* name : {"TEMP", "TMPDIR"}) {
    bool set = false;
    std::string v = envVar(name, &set);
    if (set && !v.empty()) return v;
  }
  return "/tmp";
}

// The temporary folder is shared by every local user; the log lives in a folder of this user's own.
std::string logFolder() { return joinPath(tempFolder(), "TavelundFX-" + std::to_string(static_cast<unsigned long>(getuid()))); }

namespace {
// A folder from the environment counts only when it is absolute: a relative one would put our
// files below whatever folder the host happens to run in.
bool absolute(const std::string& path) { return !path.empty() && path.front() == kPathSeparator; }
std::string absoluteEnvFolder(const char* name) {
  std::string v = envVar(name);
  return absolute(v) ? v : std::string();
}
}  // namespace

std::string depthCacheFolder() {
  std::string base = absoluteEnvFolder("LOCALAPPDATA");
  if (base.empty()) base = absoluteEnvFolder("XDG_CACHE_HOME");
  if (base.empty()) {
    std::string home = envVar("HOME");
    if (home.empty()) return {};  // no base folder: never the host's current folder
    base = joinPath(home, ".cache");
  }
  return joinPath(joinPath(base, "TavelundFX"), "depth");
}

std::vector<std::string> machineModelFolders() {
  std::vector<std::string> out;
  std::string programData = absoluteEnvFolder("ProgramData");
  if (!programData.empty()) {
    out.push_back(joinPath(joinPath(programData, "TavelundFX"), "models"));
    return out;
  }
  std::string dirs = envVar("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string d = dirs.substr(start, end - start);
    if (absolute(d)) out.push_back(joinPath(joinPath(d, "TavelundFX"), "models"));
    start = end + 1;
  }
  return out;
}

namespace {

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

bool appendLogFile(const std::string& folder, const char* name, const std::string& text, bool fresh,
                   std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  const int dirFd = openOwnFolder(folder, error);
  const int fd = dirFd < 0 ? -1 : openLogFile(dirFd, name, fresh, error);
  if (dirFd >= 0) ::close(dirFd);
  if (fd < 0) return false;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {  // errors while writing are ignored: the text counts as written
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

bool replaceFile(const std::string& path, const void* data, size_t bytes, const void* writer) {
  char tag[64];
  std::snprintf(tag, sizeof tag, ".%ld-%p.tmp", static_cast<long>(getpid()), writer);
  const std::string tmp = path + tag;
  std::FILE* f = std::fopen(tmp.c_str(), "wbx");
  if (!f) {
    std::remove(tmp.c_str());
    f = std::fopen(tmp.c_str(), "wbx");
    if (!f) return false;
  }
  const bool written = std::fwrite(data, 1, bytes, f) == bytes;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::remove(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  // Something the rename cannot replace holds the name (an empty folder, say): it goes, once.
  std::remove(path.c_str());
  if (std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  std::remove(tmp.c_str());
  return false;
}

const char* cudaDriverLibraryName() { return "libcuda.so.1"; }
const char* onnxRuntimeLibraryName() { return "libTavelundFX_onnxruntime.so"; }
const char* bundleBinaryFolder() { return "Linux-x86-64"; }

}  // namespace sfx::os
