// The names and folders each platform's build uses, as the tests expect to find them.
#pragma once
#include <cstdio>
#include <string>

namespace sfxtest {

#if defined(_WIN32)
inline constexpr const char* kBundleBinaryFolder = "Win64";
inline constexpr const char* kOrtLibraryName = "TavelundFX_onnxruntime.dll";
inline constexpr const char* kCudaLibraryName = "nvcuda.dll";
#else
inline constexpr const char* kBundleBinaryFolder = "Linux-x86-64";
inline constexpr const char* kOrtLibraryName = "libTavelundFX_onnxruntime.so";
inline constexpr const char* kCudaLibraryName = "libcuda.so.1";
#endif

// A pointer as the C library prints it with %p ("0x1234" on Linux, "0000000000001234" on Windows).
inline std::string pointerText(const void* p) {
  char text[64];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

}  // namespace sfxtest
