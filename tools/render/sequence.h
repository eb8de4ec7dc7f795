// Numbered image sequences: a file name with one frame-number token, "%d", "%04d" or "####"
// (one "#" per digit), e.g. shot.%04d.png or shot.####.png.
#pragma once
#include <string>
#include <vector>

namespace sfx::cli {

struct FramePattern {
  std::string prefix;     // text before the token (folder included)
  std::string suffix;     // text after it
  int pad = 0;            // least digits (0 or 1: no padding)
  bool numbered = false;  // false: a single file, prefix holds the whole path

  // The file of one frame; for a single file, the path itself.
  std::string pathFor(int frame) const;
  // The frames present on disk, ascending. A single file gives no frames.
  std::vector<int> framesOnDisk() const;
};

// Parses a path; more than one frame token is a usage error. "%%" stands for a plain "%".
FramePattern parseFramePattern(const std::string& path);

// Parses "A-B", "A:B" or "A" (inclusive); negative numbers are allowed ("-5--1").
// False when the text is not a range or ends before it starts.
bool parseFrameRange(const std::string& text, int& first, int& last);

}  // namespace sfx::cli
