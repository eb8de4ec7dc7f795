// A float RGBA picture in memory, rows top to bottom, and its reading and writing through
// OpenImageIO.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sfx::cli {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<float> pixels;  // width * height * 4, RGBA, row 0 at the top

  Image() = default;
  Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0.0f) {}
  bool empty() const { return width <= 0 || height <= 0; }
  float* at(int x, int y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }
  const float* at(int x, int y) const { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

// How the values in image files are coded. An Image in memory always holds the display-referred
// (sRGB-coded) values the looks are made for; files are converted to and from it by OpenImageIO.
// Files read:
//   Auto    as the file's colour-space tag says, else by format: EXR scene-linear; PNG, JPEG,
//           TIFF sRGB-coded
//   Srgb    as sRGB-coded, whatever the file says
//   Linear  as scene-linear, whatever the file says
//   Raw     as they stand, no conversion
// Files written, for every choice but Raw: PNG sRGB-coded and tagged so, EXR scene-linear (decoded
// back from sRGB) and tagged so. Raw writes the values as they stand, with no colour-space tag.
enum class FileColour { Auto, Srgb, Linear, Raw };

// "auto", "srgb", "linear", "raw" (any case); false for anything else.
bool parseFileColour(const std::string& text, FileColour* out);

// Reads PNG, JPEG, TIFF, EXR (whatever OpenImageIO reads) as float RGBA: grey becomes RGB, a
// missing alpha becomes 1; colours as `colour` says. Throws CliError (input/output) with the
// file's name and the reason.
Image readImage(const std::string& path, FileColour colour = FileColour::Auto);
// A file's width and height from its header, without decoding its pixels; fails as readImage
// does for a file it cannot open or whose size it refuses.
std::pair<int, int> readImageSize(const std::string& path);

// Writes `text` to stderr as it stands. While readImage decodes a file stderr is silenced (some
// decoder libraries print their own lines there); this reaches the console even then, from any
// thread.
void printToConsole(const std::string& text);

// True when the path names an output format the command writes (.png, .exr; any case).
bool isWritableFormat(const std::string& path);
// True when files of the path's format (.exr, any case) are coded on a thread pool of their
// coder's own: one file at a time spreads over every core.
bool codedOnOwnPool(const std::string& path);

struct TargetState;
class TempOutput;

// Writes PNG (8 bits) or EXR (32-bit float), coded and tagged as above. PNG values are clamped to 0..1 and NaN becomes 0;
// EXR keeps the floats. Missing folders are created. The file appears whole or not at all (see
// output_file.h); an existing file is replaced only while it is still as `expected` (by default:
// as it is when the call starts). Throws CliError (input/output) on failure, the old file kept.
void writeImage(const std::string& path, const Image& image, FileColour colour = FileColour::Auto);
void writeImage(const std::string& path, const Image& image, const TargetState& expected,
                FileColour colour = FileColour::Auto);
// The first half of writeImage: the file encoded into its temporary file, every byte written but
// not yet in place (its commit() puts it there; dropping it removes it). Thread-safe for
// different paths. Throws CliError (input/output) as writeImage does.
std::unique_ptr<TempOutput> encodeImage(const std::string& path, Image image, FileColour colour = FileColour::Auto);

}  // namespace sfx::cli
