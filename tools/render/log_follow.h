// Following the bundle's diagnostic log as it grows, for the warnings the command prints.
#pragma once

#include <ios>
#include <set>
#include <string>
#include <vector>

namespace sfx::cli {

// Lines of the bundle's log that are no news to a user: the first good render, the timing lines,
// a model that loaded.
bool routineLogLine(const std::string& line);

// Reads a log that grows by whole lines and that any process of the user may start afresh at any
// moment, possibly writing past the point this reader had reached. Where it left off is trusted
// only while the file still holds the same bytes at its start and just before that point;
// otherwise the file is read from its start again.
class LogFollower {
 public:
  // The complete lines written since the last call that are news: not routine, not part of
  // `except` (a failure the caller reports itself), and never returned before.
  std::vector<std::string> newWarnings(const std::string& path, const std::string& except);

 private:
  std::streamoff offset_ = 0;
  std::string head_;  // the file's first bytes up to the offset, at most kMark of them
  std::string tail_;  // the bytes just before the offset, at most kMark of them
  std::set<std::string> warned_;
};

}  // namespace sfx::cli
