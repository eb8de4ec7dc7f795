#include "depth/depth_steps.h"

#include <algorithm>
#include <cmath>

namespace sfx {

namespace {

// A channel in 0..1 to 6 bits, truncated; values outside (NaN included) are held to the ends.
uint64_t sixBits(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 63;
  return static_cast<uint64_t>(v * 63.0f);
}

// One box pass of 2r + 1 taps along a row, edges repeated. The interior needs no clamping; the
// taps are added in the same order everywhere (offset -r first).
void boxRow(const float* src, float* dst, int count, int r, float taps) {
  for (int i = 0; i < count; ++i) {
    float sum = 0.0f;
    if (i >= r && i + r < count) {
      for (int d = -r; d <= r; ++d) sum += src[i + d];
    } else {
      for (int d = -r; d <= r; ++d) sum += src[std::clamp(i + d, 0, count - 1)];
    }
    dst[i] = sum / taps;
  }
}

// The same box down the columns, a whole row at a time so the rows are read in order.
void boxColumns(const float* src, float* dst, int width, int height, int r, float taps, std::vector<float>& acc) {
  const size_t w = static_cast<size_t>(width);
  for (int y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int d = -r; d <= r; ++d) {
      const float* row = src + static_cast<size_t>(std::clamp(y + d, 0, height - 1)) * w;
      for (size_t x = 0; x < w; ++x) acc[x] += row[x];
    }
    float* out = dst + static_cast<size_t>(y) * w;
    for (size_t x = 0; x < w; ++x) out[x] = acc[x] / taps;
  }
}

void boxRowsThenColumns(std::vector<float>& values, int width, int height, int r) {
  if (width < 1 || height < 1 || values.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) return;
  const float taps = static_cast<float>(2 * r + 1);
  std::vector<float> tmp(values.size());
  for (int y = 0; y < height; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
    boxRow(values.data() + row, tmp.data() + row, width, r, taps);
  }
  std::vector<float> acc(static_cast<size_t>(width));
  boxColumns(tmp.data(), values.data(), width, height, r, taps, acc);
}

}  // namespace

uint64_t depthContentKey(const std::vector<float>& rgb, int width, int height, int depthSource) {
  const uint64_t P = 0x100000001B3ull;
  uint64_t h = 0x14650FB0739D0383ull;
  const size_t n = std::min(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)),
                            rgb.size() / 3);
  for (size_t i = 0; i < n; i += 7) {
    const uint64_t v = sixBits(rgb[3 * i]) + 64 * sixBits(rgb[3 * i + 1]) + 4096 * sixBits(rgb[3 * i + 2]);
    h = (h ^ v) * P;
  }
  const uint32_t size = static_cast<uint32_t>(width) * 7919u + static_cast<uint32_t>(height);
  h = (h ^ size) * P;
  return (h ^ static_cast<uint64_t>(static_cast<int64_t>(depthSource) + 17)) * P;
}

void normaliseDepth(std::vector<float>& values) {
  std::vector<float> numbers;
  numbers.reserve(values.size());
  for (float v : values)
    if (!std::isnan(v)) numbers.push_back(v);
  float lo = 0.0f, hi = 0.0f;
  const size_t n = numbers.size();
  if (n > 0) {
    const size_t k = (n / 2) / 25;
    std::nth_element(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(k), numbers.end());
    lo = numbers[k];
    // Everything past rank k is at least as large, so the upper rank is found there.
    std::nth_element(numbers.begin() + static_cast<std::ptrdiff_t>(k), numbers.begin() + static_cast<std::ptrdiff_t>(n - 1 - k),
                     numbers.end());
    hi = numbers[n - 1 - k];
  }
  const float range = std::max(hi - lo, 0.000001f);
  for (float& v : values) {
    const float t = (v - lo) / range;
    v = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  }
}

std::vector<float> brightnessDepth(const std::vector<float>& rgb, int width, int height, bool darkNear) {
  const size_t n = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  std::vector<float> out(n, 0.0f);
  if (rgb.size() < 3 * n) return out;
  for (size_t i = 0; i < n; ++i) {
    const float l = 0.2126f * rgb[3 * i] + 0.7152f * rgb[3 * i + 1] + 0.0722f * rgb[3 * i + 2];
    out[i] = darkNear ? 1.0f - l : l;
  }
  boxRowsThenColumns(out, width, height, 2);
  return out;
}

int depthSmoothRadius(double depthSmooth) {
  const float s = static_cast<float>(depthSmooth);
  if (!(s > 0.0f)) return 0;
  if (s >= 2.0f) return 8;
  return static_cast<int>(std::lround(s * 4.0f));
}

void smoothDepth(std::vector<float>& values, int width, int height, int r) {
  if (r < 1) return;
  boxRowsThenColumns(values, width, height, r);
}

}  // namespace sfx
