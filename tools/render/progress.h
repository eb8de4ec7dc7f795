// One progress line on a terminal: rewritten in place, only when stderr is a terminal.
#pragma once
#include <chrono>
#include <string>

namespace sfx::cli {

class Progress {
 public:
  Progress(std::string label, int total);
  ~Progress();
  void update(int done);
  void finish();
  bool enabled() const { return enabled_; }

 private:
  std::string label_;
  int total_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace sfx::cli
