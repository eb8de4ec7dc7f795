// The transitions bundle beside the looks bundle in one test process, and small helpers for
// transition instances and their two clips.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "tests/plugin/bundle_fixture.h"

namespace tavelund::test {

inline h::Bundle& transitionsBundle() {
  static h::Bundle& b = testHost().loadBundle(TRANSITIONS_BUNDLE);
  return b;
}

// The eight transitions by look index; index 6 (HANDHELD) has none.
inline const char* const kTransitionLooks[] = {"dither", "timeslip", "mosh", "type", "tape", "vision", "lidar", "prism"};
inline const int kTransitionIndices[] = {0, 1, 2, 3, 4, 5, 7, 8};
inline const char* const kTransitionUpper[] = {"DITHER", "TIMESLIP", "MOSH", "TYPE", "TAPE", "VISION", "LIDAR", "PRISM"};

inline std::string transitionId(const std::string& look) { return "com.tavelundfx.transition." + look; }

inline std::unique_ptr<h::Instance> transitionInstance(const std::string& look) {
  h::Plugin* p = transitionsBundle().findPlugin(transitionId(look));
  EXPECT_TRUE(p) << look;
  if (!p) return nullptr;
  OfxStatus st = kOfxStatOK;
  auto inst = p->createInstance(kOfxImageEffectContextTransition, &st);
  EXPECT_TRUE(inst) << look << " " << st;
  return inst;
}

// Clip A: a ramp; clip B: a different ramp. Values are whole 10-bit steps, so they survive the
// packed frames exactly.
inline float step10(int v) { return static_cast<float>(v) / 1023.0f; }
inline std::shared_ptr<h::HostImage> clipAImage(int w, int hgt, OfxRectI at = {0, 0, 0, 0}) {
  if (at.x2 == 0) at = OfxRectI{0, 0, w, hgt};
  auto img = h::HostImage::make(kOfxBitDepthFloat, 4, at);
  img->fill([&](int x, int y, float* px) {
    px[0] = step10((x * 997 / std::max(1, w)) % 1024);
    px[1] = step10((y * 613 / std::max(1, hgt)) % 1024);
    px[2] = step10(200);
    px[3] = 1.0f;
  });
  return img;
}
inline std::shared_ptr<h::HostImage> clipBImage(int w, int hgt, OfxRectI at = {0, 0, 0, 0}) {
  if (at.x2 == 0) at = OfxRectI{0, 0, w, hgt};
  auto img = h::HostImage::make(kOfxBitDepthFloat, 4, at);
  img->fill([&](int x, int y, float* px) {
    px[0] = step10(900);
    px[1] = step10(((x + y) * 401 / std::max(1, w)) % 1024);
    px[2] = step10((y * 887 / std::max(1, hgt)) % 1024);
    px[3] = 1.0f;
  });
  return img;
}

// Pixels of `out` that differ from `ref` by more than tol in any channel.
inline int differingPixels(const h::HostImage& out, const h::HostImage& ref, float tol = 0.0f, bool alpha = true) {
  int n = 0;
  const OfxRectI b = out.bounds();
  for (int y = b.y1; y < b.y2; ++y)
    for (int x = b.x1; x < b.x2; ++x) {
      const float* o = out.floatPixel(x, y);
      const float* r = ref.floatPixel(x, y);
      if (!o || !r) {
        ++n;
        continue;
      }
      for (int c = 0; c < (alpha ? 4 : 3); ++c)
        if (!(std::fabs(o[c] - r[c]) <= tol)) {
          ++n;
          break;
        }
    }
  return n;
}

}  // namespace tavelund::test
