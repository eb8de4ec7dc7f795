// The command line of tavelund-render.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tools/render/image.h"

namespace sfx::cli {

enum class Mode { Render, List, Describe, Sheet, Help, Version };

struct Options {
  Mode mode = Mode::Render;
  std::string look;    // --look / --describe
  std::string transition;         // --transition: render a transition instead of a look
  std::string inputB;             // --input-b: clip B of a transition (--input is clip A)
  std::string transitionsBundle;  // --transitions-bundle; empty: found like the looks bundle
  std::string preset;  // --preset
  std::string input;   // --input; empty: the built-in clip
  std::string output;  // --output
  std::string bundle;  // --bundle; empty: the bundle of the build tree
  std::string quality; // --quality
  std::string contactSheet;                                // --contact-sheet
  std::vector<std::pair<std::string, std::string>> sets;  // name=value, in order
  bool haveFrames = false;
  int firstFrame = 1, lastFrame = 1;
  double rate = 24.0;
  int width = 640, height = 360;  // built-in clip
  int columns = 0;                // contact sheets; 0: chosen from the count
  int tileWidth = 320;
  std::vector<std::string> sheetInputs;  // --sheet OUT IN...
  std::vector<std::string> rowLabels;    // --row-label, one per contact-sheet row
  bool force = false;                    // --force: replace read-only output files
  size_t frameMemory = size_t{1} << 30;  // --frame-memory: bytes of source frames kept between reads
  FileColour colour = FileColour::Auto;  // --colorspace
};

// Parses argv; throws a usage error for anything it does not understand.
Options parseOptions(int argc, const char* const* argv);

std::string helpText();

}  // namespace sfx::cli
