#include "platform/os/os.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace sfx::os {
namespace {

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string utf8(const wchar_t* w, size_t len) {
  if (!w || len == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
  return s;
}

std::string utf8(const std::wstring& w) { return utf8(w.data(), w.size()); }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The system's text for an error code, without its closing line break.
std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n && buffer ? utf8(buffer, n) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "error " + std::to_string(static_cast<unsigned long>(code));
  return text;
}

std::string lastErrorText(const std::string& what) { return what + ": " + systemText(GetLastError()); }

thread_local DWORD tLoadError = 0;
thread_local std::string tRefusedLoad;  // why loadLibrary refused a path itself, until read

bool isAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Attributes of a path itself (a link or junction is not followed); INVALID_FILE_ATTRIBUTES when
// there is nothing there.
DWORD ownAttributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

// A handle is a regular file with one name, not a link, junction, folder or device.
bool isPlainFile(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return false;
  return info.nNumberOfLinks == 1;
}

bool writeAll(HANDLE h, const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const DWORD chunk = bytes > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes);
    DWORD done = 0;
    if (!WriteFile(h, p, chunk, &done, nullptr) || done == 0) return false;
    p += done;
    bytes -= done;
  }
  return true;
}

// Opens for reading and keeps the handle only when it is a regular file on a disk (not a folder,
// a pipe or a device); with followLinks false a link or junction in the file's place is refused
// too. Opening never waits on a pipe: one without a server fails at once.
HANDLE openRegular(const std::wstring& path, bool followLinks) {
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS;
  if (!followLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                       !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) &&
                       (followLinks || !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT));
  if (!regular) {
    CloseHandle(h);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// A folder from the environment counts only when it is absolute ("C:\...", "\\server\..."): a
// relative one would put our files below whatever folder the host happens to run in.
bool absolute(const std::string& path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && isSeparator(path[2]))
    return true;
  return path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]);
}

// The variable as the C runtime's wide environment holds it.
const wchar_t* wideEnv(const char* name) {
  if (!name) return nullptr;
  return _wgetenv(wide(name).c_str());
}

}  // namespace

NativePath nativePath(const std::string& path) { return wide(path); }

void* loadLibrary(const std::string& path) {
  if (path.empty()) return nullptr;
  HMODULE h = nullptr;
  tRefusedLoad.clear();
  // A bare name is searched for by the loader among the system's libraries; a path is ours to check.
  if (path.find_first_of("\\/") != std::string::npos) {
    HANDLE f = openRegular(wide(path), true);
    if (f == INVALID_HANDLE_VALUE) {
      const DWORD why = GetLastError();
      tRefusedLoad = path + ": " + (why == ERROR_INVALID_PARAMETER ? std::string("not a regular file") : systemText(why));
      tLoadError = 0;
      return nullptr;
    }
    CloseHandle(f);
  }
  if (path.find_first_of("\\/") == std::string::npos && isAscii(path)) {
    h = LoadLibraryA(path.c_str());  // a bare name goes through the system's search
  } else {
    // The library's own dependencies are looked for beside it first.
    h = LoadLibraryExW(wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  tLoadError = h ? 0 : GetLastError();
  return reinterpret_cast<void*>(h);
}

std::string loadError() {
  if (!tRefusedLoad.empty()) {
    std::string e;
    e.swap(tRefusedLoad);
    return e;
  }
  const DWORD code = tLoadError;
  tLoadError = 0;
  return code ? systemText(code) : std::string();
}

void* findSymbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

std::string moduleFolder(const void* address) {
  if (!address) address = reinterpret_cast<const void*>(&moduleFolder);
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return {};
  std::wstring name(2048, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    if (name.size() >= 32768) return {};
    name.resize(name.size() * 2);
  }
  // Long paths come back with the "\\?\" prefix; the folder is given without it.
  if (name.rfind(L"\\\\?\\", 0) == 0 && name.rfind(L"\\\\?\\UNC\\", 0) != 0) name.erase(0, 4);
  return parentFolder(utf8(name));
}

bool pathExists(const std::string& path) { return !path.empty() && ownAttributes(wide(path)) != INVALID_FILE_ATTRIBUTES; }

bool readRegularFile(const std::string& path, size_t maxBytes, std::string& bytes, bool followLinks) {
  bytes.clear();
  if (path.empty()) return false;
  HANDLE h = openRegular(wide(path), followLinks);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  const size_t known = GetFileSizeEx(h, &size) && size.QuadPart > 0 ? static_cast<size_t>(size.QuadPart) : 0;
  bool ok = true;
  try {
    bytes.reserve(known < maxBytes ? known : maxBytes);
    char chunk[65536];
    while (bytes.size() < maxBytes) {
      const size_t left = maxBytes - bytes.size();
      const DWORD want = static_cast<DWORD>(left < sizeof chunk ? left : sizeof chunk);
      DWORD got = 0;
      if (!ReadFile(h, chunk, want, &got, nullptr)) {
        ok = false;
        break;
      }
      if (got == 0) break;
      bytes.append(chunk, got);
    }
  } catch (...) {
    CloseHandle(h);
    bytes.clear();
    throw;
  }
  CloseHandle(h);
  if (!ok) bytes.clear();
  return ok;
}

bool isDirectory(const std::string& path) {
  if (path.empty()) return false;
  const DWORD a = ownAttributes(wide(path));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool makeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (isDirectory(path)) return true;
  std::string parent = parentFolder(path);
  if (!parent.empty() && parent != path && !isDirectory(parent)) makeDirectories(parent);
  if (CreateDirectoryW(wide(path).c_str(), nullptr)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && isDirectory(path);
}

std::string envVar(const char* name, bool* set) {
  const wchar_t* v = wideEnv(name);
  if (set) *set = v != nullptr;
  return v ? utf8(v, std::wcslen(v)) : std::string();
}

bool setEnvVar(const char* name, const std::string& value) {
  // The C runtime keeps an empty value as "unset": an empty variable cannot be had here.
  return name && _wputenv_s(wide(name).c_str(), wide(value).c_str()) == 0;
}

bool unsetEnvVar(const char* name) { return name && _wputenv_s(wide(name).c_str(), L"") == 0; }

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (isSeparator(a.back())) return a + b;
  return a + kPathSeparator + b;
}

std::string parentFolder(const std::string& path) {
  const auto pos = path.find_last_of("\\/");
  if (pos == std::string::npos) return {};
  if (pos == 0) return path.substr(0, 1);
  if (pos == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\"
  return path.substr(0, pos);
}

std::string tempFolder() {
  for (const char* name : {"TEMP", "TMP"}) {
    const std::string v = envVar(name);
    if (absolute(v)) return v;
  }
  const std::string local = envVar("LOCALAPPDATA");
  return absolute(local) ? joinPath(local, "Temp") : std::string();
}

// TEMP is already a folder of the user's own on this platform.
std::string logFolder() { return tempFolder(); }

std::string depthCacheFolder() {
  const std::string base = envVar("LOCALAPPDATA");
  if (!absolute(base)) return {};  // no base folder: never the host's current folder
  return joinPath(joinPath(base, "TavelundFX"), "depth");
}

std::vector<std::string> machineModelFolders() {
  std::string programData = envVar("ProgramData");
  if (!absolute(programData)) programData = "C:\\ProgramData";
  return {joinPath(joinPath(programData, "TavelundFX"), "models")};
}

bool appendLogFile(const std::string& folder, const char* name, const std::string& text, bool fresh,
                   std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (folder.empty()) {
    *error = "no temporary folder (TEMP is not set)";
    return false;
  }
  const std::wstring path = wide(joinPath(folder, name));
  // The link or junction itself is opened, never what it points at; it is then refused.
  const DWORD access = fresh ? GENERIC_WRITE : (FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = lastErrorText("cannot open the log file");
    return false;
  }
  if (!isPlainFile(h)) {
    CloseHandle(h);
    *error = "the log file is not a plain file of this user's own";
    return false;
  }
  if (fresh && !SetEndOfFile(h)) {  // the pointer of a fresh open is at the start
    *error = lastErrorText("cannot empty the log file");
    CloseHandle(h);
    return false;
  }
  writeAll(h, text.data(), text.size());  // errors while writing are ignored: the text counts as written
  CloseHandle(h);
  return true;
}

bool replaceFile(const std::string& path, const void* data, size_t bytes, const void* writer) {
  // A folder that is a link or junction is not written through.
  const std::string folder = parentFolder(path);
  if (!folder.empty()) {
    const DWORD a = ownAttributes(wide(folder));
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT))
      return false;
  }
  char tag[64];
  std::snprintf(tag, sizeof tag, ".%lu-%p.tmp", static_cast<unsigned long>(GetCurrentProcessId()), writer);
  const std::wstring tmp = wide(path + tag);
  const std::wstring target = wide(path);
  auto create = [&] {
    // CREATE_NEW never opens what is there already, a link included.
    return CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE h = create();
  if (h == INVALID_HANDLE_VALUE) {
    DeleteFileW(tmp.c_str());  // a link is removed, not what it points at
    h = create();
    if (h == INVALID_HANDLE_VALUE) return false;
  }
  const bool written = writeAll(h, data, bytes);
  const bool closed = CloseHandle(h) != 0;
  if (!written || !closed) {
    DeleteFileW(tmp.c_str());
    return false;
  }
  // Moving over the final name replaces whatever is there (a link included) without writing into it.
  if (MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  // Something the move cannot replace holds the name (an empty folder, say): it goes, once.
  if (!DeleteFileW(target.c_str())) RemoveDirectoryW(target.c_str());
  if (MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileW(tmp.c_str());
  return false;
}

const char* cudaDriverLibraryName() { return "nvcuda.dll"; }
const char* onnxRuntimeLibraryName() { return "TavelundFX_onnxruntime.dll"; }
const char* bundleBinaryFolder() { return "Win64"; }

}  // namespace sfx::os
