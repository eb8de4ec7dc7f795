// The steps of a depth map between the read-back and the result, each on the calling thread.
#pragma once
#include <cstdint>
#include <vector>

namespace sfx {

// Key of a working image (width x height x 3 floats), its size and its depth source: every
// seventh pixel at 6 bits per channel, then the size, then the source.
uint64_t depthContentKey(const std::vector<float>& rgb, int width, int height, int depthSource);

// Maps the model's values to 0..1 between the values of rank k and n - 1 - k (k = n / 50) of the
// values that are numbers; a value that is not a number becomes 0.
void normaliseDepth(std::vector<float>& values);

// Luma depth: bright near (or dark near), then a 5-tap box across rows and down columns.
std::vector<float> brightnessDepth(const std::vector<float>& rgb, int width, int height, bool darkNear);

// Radius of the smoothing box for a "depthSmooth" value: lroundf(value x 4), held to 0..8.
int depthSmoothRadius(double depthSmooth);
// Separable box of 2r + 1 taps, edge values repeated; nothing for r < 1.
void smoothDepth(std::vector<float>& values, int width, int height, int r);

}  // namespace sfx
