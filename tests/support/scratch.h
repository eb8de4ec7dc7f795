// A fresh folder of a test program's own in the system's temporary folder, as UTF-8.
#pragma once
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace sfxtest {

inline std::string utf8Path(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline std::filesystem::path pathOfUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// Made new (never an existing folder); empty when none can be made.
inline std::string makeScratchFolder(const std::string& stem) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  std::random_device seed;
  std::mt19937_64 pick((static_cast<uint64_t>(seed()) << 32) ^ seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path p = base / (stem + "_" + std::to_string(pick() % 1000000000000ull));
    if (std::filesystem::create_directory(p, ec) && !ec) return utf8Path(p);
  }
  return {};
}

}  // namespace sfxtest
