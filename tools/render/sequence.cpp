/*
 * Splits a path with a frame-number token into prefix, padding and suffix, and goes both ways
 * between frame numbers and file names. framesOnDisk takes a name apart and keeps it only if
 * pathFor builds the same name again, so the two must agree on how digits are written.
 * parseFrameRange reads a frame range and does not depend on the patterns.
 */
#include "tools/render/sequence.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tools/render/cli_error.h"

namespace sfx::cli {

std::string FramePattern::pathFor(int frame) const {
  if (!numbered) return prefix;
  char digits[32];
  // The minus sign counts towards the width: with pad 4, -5 becomes "-005", while 12345 keeps its
  // five digits.
  std::snprintf(digits, sizeof digits, "%0*d", pad > 0 ? pad : 1, frame);
  return prefix + digits + suffix;
}

std::vector<int> FramePattern::framesOnDisk() const {
  std::vector<int> frames;
  if (!numbered) return frames;
  const size_t slash = prefix.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : prefix.substr(0, slash);
  const std::string namePrefix = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  std::error_code ec;
  // With an error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Leaves at least one character between prefix and suffix, so mid[0] exists.
    if (name.size() <= namePrefix.size() + suffix.size()) continue;
    if (name.compare(0, namePrefix.size(), namePrefix) != 0) continue;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const std::string mid = name.substr(namePrefix.size(), name.size() - namePrefix.size() - suffix.size());
    size_t start = mid[0] == '-' ? 1 : 0;
    // Up to nine digits fit in an int, so atoi below cannot overflow. A lone "-" is skipped too.
    if (start >= mid.size() || mid.size() - start > 9) continue;
    if (!std::all_of(mid.begin() + static_cast<long>(start), mid.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
    // With padding the digits must be exactly as written by pathFor.
    const int frame = std::atoi(mid.c_str());
    // With pad 4, "0012" passes while "12" and "00012" do not; without padding "007" is refused.
    if (pathFor(frame) != (prefix + mid + suffix)) continue;
    frames.push_back(frame);
  }
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return frames;
}

FramePattern parseFramePattern(const std::string& path) {
  FramePattern p;
  std::string text;
  int tokens = 0;
  for (size_t i = 0; i < path.size();) {
    const char c = path[i];
    if (c == '%' && i + 1 < path.size() && path[i + 1] == '%') {
      text += '%';
      i += 2;
      continue;
    }
    if (c == '%') {
      size_t j = i + 1;
      while (j < path.size() && std::isdigit(static_cast<unsigned char>(path[j]))) ++j;
      // "%04d" gives pad 4 and "%d" gives 0; with three or more digits the "%" stays plain text.
      if (j < path.size() && path[j] == 'd' && j - i - 1 <= 2) {
        ++tokens;
        p.pad = j > i + 1 ? std::atoi(path.substr(i + 1, j - i - 1).c_str()) : 0;
        p.prefix = text;
        text.clear();
        i = j + 1;
        continue;
      }
    }
    if (c == '#') {
      size_t j = i;
      while (j < path.size() && path[j] == '#') ++j;
      ++tokens;
      p.pad = static_cast<int>(j - i);
      p.prefix = text;
      text.clear();
      i = j;
      continue;
    }
    text += c;
    ++i;
  }
  if (tokens > 1) usageError("more than one frame number token in " + path);
  if (tokens == 0) {
    // Uses text rather than path, since "%%" has already become "%" in it.
    p.prefix = text;
    return p;
  }
  if (p.pad > 9) usageError("frame number padding above 9 digits in " + path);
  p.suffix = text;
  p.numbered = true;
  return p;
}

namespace {

bool parseInt(const std::string& s, int& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // Half the int range on each side lets last - first still fit in an int.
  if (errno != 0 || end != s.c_str() + s.size() || v < INT_MIN / 2 || v > INT_MAX / 2) return false;
  if (std::isspace(static_cast<unsigned char>(s[0]))) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

bool parseFrameRange(const std::string& text, int& first, int& last) {
  size_t sep = std::string::npos;
  // Starting at 1 skips a leading minus: "-5--1" splits at index 2 into "-5" and "-1".
  for (size_t i = 1; i < text.size(); ++i) {
    if ((text[i] == '-' || text[i] == ':') && std::isdigit(static_cast<unsigned char>(text[i - 1]))) {
      sep = i;
      break;
    }
  }
  if (sep == std::string::npos) {
    if (!parseInt(text, first)) return false;
    last = first;
    return true;
  }
  if (!parseInt(text.substr(0, sep), first) || !parseInt(text.substr(sep + 1), last)) return false;
  // first and last may have been changed even when the result is false.
  return last >= first;
}

}  // namespace sfx::cli
