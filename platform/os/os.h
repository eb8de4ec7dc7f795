// Our thin layer over the operating system: dynamic libraries, the module's own folder,
// path presence, environment and the product's folders. POSIX today; Windows keeps its names.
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

constexpr char kPathSeparator = '/';
// Joins with one separator between the parts (an empty part is skipped).
std::string joinPath(const std::string& a, const std::string& b);
std::string parentFolder(const std::string& path);

// Product folders on this platform.
std::string tempFolder();             // TEMP, else TMPDIR, else /tmp
std::string logFolder();              // the user's own folder in it: tempFolder()/TavelundFX-<uid>
std::string depthCacheFolder();       // .../TavelundFX/depth; empty when there is no base folder
std::vector<std::string> machineModelFolders();  // .../TavelundFX/models, in search order

// Platform library names.
const char* cudaDriverLibraryName();  // "libcuda.so.1"
const char* onnxRuntimeLibraryName(); // "libTavelundFX_onnxruntime.so"

}  // namespace sfx::os
