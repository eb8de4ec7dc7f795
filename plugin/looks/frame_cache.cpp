/*
 * Decides which packed frames an effect instance keeps and which it asks for next. Entries are
 * keyed by time in thousandths; trimming first applies the time window and then the capacity,
 * which frameCapacity derives from the byte budget. The signature and the zero test work on the
 * same 256 RGBA samples.
 */
#include "plugin/looks/frame_cache.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/ctx.h"

namespace tavelund {

namespace {
std::atomic<int64_t> gTestBudget{0};
}

int64_t frameBudgetBytes() {
  const int64_t b = gTestBudget.load(std::memory_order_relaxed);
  return b > 0 ? b : kFrameBudgetBytes;
}

void setFrameBudgetForTesting(int64_t bytes) { gTestBudget.store(bytes, std::memory_order_relaxed); }

uint64_t signatureOfSamples(const float* s) {
  uint64_t h = 0x14650fb0739d0383ull;
  for (int k = 0; k < 256; ++k) {
    const float* p = s + 4 * k;
    auto code = [](float v) -> int32_t {
      const float c = v * 1023.0f;
      // Out-of-range values are clamped before the truncation so the cast stays defined.
      if (!(c > -2147483648.0f)) return c != c ? 0 : INT32_MIN;
      if (!(c < 2147483647.0f)) return INT32_MAX;
      return static_cast<int32_t>(c);
    };
    const uint32_t r = static_cast<uint32_t>(code(p[0]));
    const uint32_t g = static_cast<uint32_t>(code(p[1]));
    const uint32_t b = static_cast<uint32_t>(code(p[2]));
    // Channels within 0..1 fill ten bits each without overlap: r 1.0, g 0.5, b 0 give 1023, 511, 0
    // and v = 524287.
    const uint32_t v = (g << 10) ^ (b << 20) ^ r;
    h = (h ^ v) * 0x100000001b3ull;
  }
  return h;
}

bool samplesAllZero(const float* s) {
  for (int i = 0; i < 1024; ++i)
    if (!(s[i] == 0.0f)) return false;
  return true;
}

int64_t frameCapacity(int64_t otherBytes, int64_t frameBytes) {
  if (otherBytes < 0) otherBytes = 0;
  if (frameBytes <= 0) frameBytes = 1;
  // With 1200 MiB, nothing held elsewhere and 1920x1080 frames of 8294400 bytes this gives 151. If
  // the others exceed the budget the quotient is zero or negative, and the floor of four applies.
  const int64_t cap = (frameBudgetBytes() - otherBytes) / frameBytes;
  return std::max<int64_t>(cap, 4);
}

void trimToWindow(FrameCache& cache, double t, int n, int64_t capacity) {
  // For t = 100 and n = 8 the window is 88 to 102, both ends kept.
  const double lo = t - n - 4.0, hi = t + 2.0;
  for (auto it = cache.begin(); it != cache.end();) {
    const double time = static_cast<double>(it->first) / 1000.0;
    if (time > hi || time < lo)
      it = cache.erase(it);
    else
      ++it;
  }
  // Capacity must not be negative, or an empty cache would still count as too full; frameCapacity
  // never returns less than 4.
  while (static_cast<int64_t>(cache.size()) > capacity) {
    auto oldest = cache.begin();
    for (auto it = cache.begin(); it != cache.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;  // ties keep the smaller key
    cache.erase(oldest);
  }
}

std::vector<double> framesToRequest(double t, const std::vector<double>& offsets, const std::set<long long>& cachedTimes) {
  std::vector<double> candidates;
  for (double x : offsets) {
    if (x == 0.0) continue;
    const double c = t + x;
    if (cachedTimes.count(sfx::timeKey(c))) continue;
    candidates.push_back(c);
  }
  // For t = 10 and offsets 3, 1, -1, -2 with nothing cached the order is 9, 11, 8, 13, and the cut
  // below drops 13.
  std::stable_sort(candidates.begin(), candidates.end(), [t](double a, double b) {
    const double da = std::fabs(a - t), db = std::fabs(b - t);
    if (da != db) return da < db;
    return a < b;
  });
  if (candidates.size() > 3) candidates.resize(3);
  return candidates;
}

}  // namespace tavelund
