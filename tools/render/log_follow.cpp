#include "tools/render/log_follow.h"

#include <algorithm>
#include <fstream>

namespace sfx::cli {
namespace {

constexpr std::streamoff kMark = 64;

// `n` bytes of `f` from `at`, or fewer when the file ends first.
std::string bytesAt(std::ifstream& f, std::streamoff at, std::streamoff n) {
  std::string s(static_cast<size_t>(n), '\0');
  f.clear();
  f.seekg(at);
  f.read(s.data(), n);
  s.resize(static_cast<size_t>(std::max<std::streamsize>(f.gcount(), 0)));
  return s;
}

}  // namespace

bool routineLogLine(const std::string& line) {
  return line.rfind("PERF ", 0) == 0 || line.find(": render ok,") != std::string::npos ||
         line.find(": AI depth ready") != std::string::npos;
}

std::vector<std::string> LogFollower::newWarnings(const std::string& path, const std::string& except) {
  std::vector<std::string> out;
  std::ifstream f(path, std::ios::binary);
  if (!f) return out;
  // Another bundle's first line starts the file afresh, and the new file may already be longer
  // than this reader's offset, which then may fall inside a line. A shorter file reads short here.
  // The marks are taken after reading, so a rewrite in between can leave them off a line start.
  if (offset_ > 0) {
    const auto n = [](const std::string& s) { return static_cast<std::streamoff>(s.size()); };
    const bool same = !tail_.empty() && tail_.back() == '\n' && bytesAt(f, 0, n(head_)) == head_ &&
                      bytesAt(f, offset_ - n(tail_), n(tail_)) == tail_;
    if (!same) offset_ = 0;
  }
  f.clear();
  f.seekg(offset_);
  std::string line;
  while (std::getline(f, line)) {
    if (f.eof()) break;  // a line still being written: read it next time
    offset_ = f.tellg();
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || routineLogLine(line)) continue;
    if (!except.empty() && except.find(line) != std::string::npos) continue;
    if (!warned_.insert(line).second) continue;
    out.push_back(line);
  }
  f.clear();
  const std::streamoff mark = std::min(offset_, kMark);
  head_ = bytesAt(f, 0, mark);
  tail_ = bytesAt(f, offset_ - mark, mark);
  return out;
}

}  // namespace sfx::cli
