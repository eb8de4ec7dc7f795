// Our thin layer over the operating system: dynamic libraries, the module's own folder,
// path presence, environment, the product's folders and its file rules. One implementation per
// platform (os_posix.cpp, os_windows.cpp). Strings are UTF-8 everywhere; the Windows form turns
// them into UTF-16 at every system call.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace sfx::os {

// Opens a shared library; null when it cannot be loaded. A path that names something other than
// a regular file (a FIFO, a device, a folder) is refused before the loader opens it. Libraries
// are never closed by callers that keep function pointers from them.
void* loadLibrary(const std::string& path);
// Text of the last loader failure on this thread (empty when none).
std::string loadError();
void* findSymbol(void* library, const char* name);
void closeLibrary(void* library);

// Folder (absolute, no trailing separator) of the module that holds the code at `address`;
// with no address, the module that holds this function. Empty when it cannot be told.
std::string moduleFolder(const void* address = nullptr);

bool pathExists(const std::string& path);

// Reads the start of a regular file, at most maxBytes of it, into bytes. The file is opened
// without blocking and its type is checked on the opened file, so a FIFO, a device or a folder in
// the file's place is refused at once instead of hanging the caller; with followLinks false a link
// in the file's place is refused too. False when the file cannot be opened, is not a regular file
// or cannot be read (bytes then holds nothing).
bool readRegularFile(const std::string& path, size_t maxBytes, std::string& bytes, bool followLinks);
bool isDirectory(const std::string& path);
// Creates every missing level of a folder; true when the folder exists afterwards.
bool makeDirectories(const std::string& path);

// Value of an environment variable; `set` tells a missing variable from an empty one.
std::string envVar(const char* name, bool* set = nullptr);
// Sets (or, for unsetEnvVar, removes) a variable of this process; true on success.
bool setEnvVar(const char* name, const std::string& value);
bool unsetEnvVar(const char* name);

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
using PathChar = wchar_t;  // what the system's own path arguments are made of
#else
constexpr char kPathSeparator = '/';
using PathChar = char;
#endif
using NativePath = std::basic_string<PathChar>;
// A UTF-8 path as the system's own path type (UTF-16 on Windows, unchanged elsewhere).
NativePath nativePath(const std::string& path);
// Joins with one separator between the parts (an empty part is skipped).
std::string joinPath(const std::string& a, const std::string& b);
std::string parentFolder(const std::string& path);

// Product folders on this platform.
std::string tempFolder();             // POSIX: TEMP, else TMPDIR, else /tmp. Windows: TEMP, else TMP,
                                      // else LOCALAPPDATA\Temp, else empty
std::string logFolder();              // POSIX: the user's own folder in it, tempFolder()/TavelundFX-<uid>;
                                      // Windows: tempFolder() itself, a folder of the user's own there
std::string depthCacheFolder();       // .../TavelundFX/depth; empty when there is no base folder
std::vector<std::string> machineModelFolders();  // .../TavelundFX/models, in search order

// The log file `name` in `folder` (logFolder()): appends `text`, emptying the file first when
// `fresh`. The folder is made when missing (POSIX: private to the user); the file is opened only as
// a regular file with one name, never through a link or junction. False with *error set when the
// text could not be written.
bool appendLogFile(const std::string& folder, const char* name, const std::string& text, bool fresh,
                   std::string* error);

// Writes `bytes` of `data` as the file `path`: under the temporary name path + ".<process id>-<writer
// as %p>.tmp" (a stale one is removed first), then moved over the final name, so a reader sees the
// old file or the whole new one; something the move cannot replace (an empty folder) is removed
// once. Never writes through a link or junction. Callers keep one writer from writing two files at
// once. False when nothing was replaced.
bool replaceFile(const std::string& path, const void* data, size_t bytes, const void* writer);

// Platform names.
const char* cudaDriverLibraryName();  // "libcuda.so.1" / "nvcuda.dll"
const char* onnxRuntimeLibraryName(); // "libTavelundFX_onnxruntime.so" / "TavelundFX_onnxruntime.dll"
const char* bundleBinaryFolder();     // a bundle's Contents/<this>: "Linux-x86-64" / "Win64"

}  // namespace sfx::os
