// Host images as engine views, and the staging of images that live in the host's CUDA memory
// through host memory when the render runs on the CPU backend.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernels/io.h"

namespace tavelund {

// One image as the host hands it over.
struct HostImageInfo {
  void* data = nullptr;  // pixel at the bounds' lower-left corner
  int64_t rowBytes = 0;  // may be negative
  int32_t components = 4;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool isFloat = true;
};

// Components of a host component set: 4 for RGBA, 3 for RGB, 1 for anything else.
int32_t componentsOf(const std::string& componentSet);

sfx::HostImageView imageView(const HostImageInfo& img);

// Why an image cannot be read or written as float pixels of its components: bounds inverted, no
// data, or row bytes too short for a row (a host labelling an 8-bit buffer as float); empty when
// it can. Empty bounds are sound here; callers that need pixels test them themselves.
std::string imageFault(const HostImageInfo& img);

// The byte range an image occupies: rows (y2 - y1) of stride |rowBytes|, the last one only as
// long as its pixels. `start` is the lowest address, at or below `data` for negative strides.
struct ByteRange {
  char* start = nullptr;
  size_t bytes = 0;
};
ByteRange imageByteRange(const HostImageInfo& img);

struct StagingValues {
  bool staging = false;
  void* stream = nullptr;
  std::string label;  // the look's label, the prefix of the failure line
};

// One staged image: its host copy and where it came from.
struct StagedImage {
  std::vector<char> host;
  sfx::HostImageView view{};
  char* device = nullptr;   // start of the image's range in device memory
  size_t bytes = 0;
  int64_t dataOffset = 0;   // offset of the image's `data` inside the range
};

// The view k_export reads or writes: of the image itself without staging, of a host copy with
// staging. Throws RenderError(Failed) after "<label>: staging copy failed" when the copy fails.
sfx::HostImageView stagingCopy(const StagingValues& sv, const HostImageInfo& img, StagedImage& holder);
// Copies a staged output back to the device; throws like stagingCopy when it fails.
void stageBack(const StagingValues& sv, const StagedImage& holder);

}  // namespace tavelund
