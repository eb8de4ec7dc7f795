/*
 * Wraps the POSIX loader, stat, mkdir and environment calls, and builds the product's folder paths
 * on top of them. The path builders take their base from environment variables through envVar and
 * extend it with joinPath; they only compute strings, so a returned folder may not exist until
 * makeDirectories is called on it. Failures come back as null, false or an empty string rather
 * than as exceptions of this code's own.
 */
#include "platform/os/os.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace sfx::os {

void* loadLibrary(const std::string& path) {
  if (path.empty()) return nullptr;
  // RTLD_NOW resolves every function symbol here, so a missing dependency fails the load instead
  // of a later call; RTLD_LOCAL keeps the library's symbols from satisfying other libraries'
  // lookups.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string loadError() {
  // Reading dlerror also clears it, so a second call without a new failure gives an empty string.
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

std::string depthCacheFolder() {
  std::string base = envVar("LOCALAPPDATA");
  if (base.empty()) base = envVar("XDG_CACHE_HOME");
  if (base.empty()) {
    std::string home = envVar("HOME");
    if (home.empty()) return {};  // no base folder: never the host's current folder
    base = joinPath(home, ".cache");
  }
  return joinPath(joinPath(base, "TavelundFX"), "depth");
}

std::vector<std::string> machineModelFolders() {
  std::vector<std::string> out;
  std::string programData = envVar("ProgramData");
  // When ProgramData is set, its folder is the sole result and XDG_DATA_DIRS is not read.
  if (!programData.empty()) {
    out.push_back(joinPath(joinPath(programData, "TavelundFX"), "models"));
    return out;
  }
  std::string dirs = envVar("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  size_t start = 0;
  // "/x::/y" gives "/x", an empty piece that is skipped, then "/y"; start then becomes 7, past the
  // size of 6, and the loop ends.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string d = dirs.substr(start, end - start);
    if (!d.empty()) out.push_back(joinPath(joinPath(d, "TavelundFX"), "models"));
    start = end + 1;
  }
  return out;
}

const char* cudaDriverLibraryName() { return "libcuda.so.1"; }
const char* onnxRuntimeLibraryName() { return "libTavelundFX_onnxruntime.so"; }

}  // namespace sfx::os
