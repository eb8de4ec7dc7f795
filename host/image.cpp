// Host images in memory: any depth, 1/3/4 components, padded or upside-down rows, guard bands.
#include <algorithm>
#include <cstring>

#include "host/host.h"

namespace sfx::host {

namespace {
// The guards share one allocation with the pixels, so a stray write just outside the rows changes
// canary bytes that paddingIntact can find.
constexpr size_t kGuard = 64;  // canary bytes before and after the pixel rows
}

// Arguments are checked before anything is allocated. Equal bounds pass, so width or height may be
// 0.
std::shared_ptr<HostImage> HostImage::make(const std::string& depth, int components, OfxRectI bounds,
                                           ImageLayout layout) {
  int bpc = 0;
  if (depth == kOfxBitDepthFloat) bpc = 4;
  else if (depth == kOfxBitDepthHalf || depth == kOfxBitDepthShort) bpc = 2;
  else if (depth == kOfxBitDepthByte) bpc = 1;
  else throw HostError("HostImage: unknown pixel depth " + depth);
  if (components != 1 && components != 3 && components != 4)
    throw HostError("HostImage: components must be 1, 3 or 4");
  if (bounds.x2 < bounds.x1 || bounds.y2 < bounds.y1) throw HostError("HostImage: inverted bounds");
  if (layout.rowPadding < 0) throw HostError("HostImage: negative row padding");
  std::shared_ptr<HostImage> img(new HostImage());
  img->depth_ = depth;
  img->components_ = components;
  img->bytesPerComponent_ = bpc;
  img->bounds_ = bounds;
  img->layout_ = layout;
  int w = bounds.x2 - bounds.x1, h = bounds.y2 - bounds.y1;
  // Padding is counted in bytes: 10 float RGBA pixels with rowPadding 16 give 10 * 4 * 4 + 16 =
  // 176.
  img->absRowBytes_ = w * bpc * components + layout.rowPadding;
  img->rowBytes_ = layout.negativeRowBytes ? -img->absRowBytes_ : img->absRowBytes_;
  img->storage_.assign(kGuard * 2 + static_cast<size_t>(img->absRowBytes_) * h, layout.canary);
  img->pixelsStart_ = kGuard;
  uint8_t* lowest = img->storage_.data() + kGuard;
  // With a negative stride row y1 sits highest in memory: stride 176 and 4 rows put data_ 528
  // bytes above lowest. With no rows there is no top row to step to.
  img->data_ = layout.negativeRowBytes && h > 0 ? lowest + static_cast<size_t>(img->absRowBytes_) * (h - 1) : lowest;
  return img;
}

const char* HostImage::componentsName() const {
  return components_ == 4 ? kOfxImageComponentRGBA : components_ == 3 ? kOfxImageComponentRGB : kOfxImageComponentAlpha;
}

void* HostImage::pixel(int x, int y) const {
  if (x < bounds_.x1 || x >= bounds_.x2 || y < bounds_.y1 || y >= bounds_.y2) return nullptr;
  // The offset must stay signed, since rowBytes_ is negative for upside-down rows.
  return data_ + static_cast<std::ptrdiff_t>(y - bounds_.y1) * rowBytes_ +
         static_cast<std::ptrdiff_t>(x - bounds_.x1) * bytesPerPixel();
}

void HostImage::fill(const std::function<void(int, int, float*)>& fn) {
  if (depth_ != kOfxBitDepthFloat) throw HostError("HostImage::fill needs a float image");
  for (int y = bounds_.y1; y < bounds_.y2; ++y)
    for (int x = bounds_.x1; x < bounds_.x2; ++x) fn(x, y, floatPixel(x, y));
}

void HostImage::fillCanary() {
  // A zero-width row has no pixel at x1 and pixel would return null, hence the width test. Row
  // padding is not touched.
  for (int y = bounds_.y1; y < bounds_.y2; ++y)
    if (width() > 0) std::memset(pixel(bounds_.x1, y), layout_.canary, static_cast<size_t>(width()) * bytesPerPixel());
}

// The window is clipped to the bounds, and a pixel counts only when all its bytes equal the
// canary.
int HostImage::countCanaryPixels(OfxRectI w) const {
  int n = 0;
  for (int y = std::max(w.y1, bounds_.y1); y < std::min(w.y2, bounds_.y2); ++y)
    for (int x = std::max(w.x1, bounds_.x1); x < std::min(w.x2, bounds_.x2); ++x) {
      const auto* p = static_cast<const uint8_t*>(pixel(x, y));
      bool all = true;
      for (int b = 0; b < bytesPerPixel(); ++b) all = all && p[b] == layout_.canary;
      n += all ? 1 : 0;
    }
  return n;
}

bool HostImage::paddingIntact() const {
  size_t rows = static_cast<size_t>(height());
  size_t pixelBytes = static_cast<size_t>(width()) * bytesPerPixel();
  for (size_t k = 0; k < storage_.size(); ++k) {
    // With no rows or a zero stride every byte is guard, so the modulo below never divides by
    // zero.
    bool guard = k < pixelsStart_ || k >= pixelsStart_ + rows * absRowBytes_;
    // Offsets run from the lowest address, so row direction does not matter: with 160 pixel bytes
    // in a 176-byte row, offset 336 gives 160, which is padding.
    bool padding = !guard && (k - pixelsStart_) % absRowBytes_ >= pixelBytes;
    if ((guard || padding) && storage_[k] != layout_.canary) return false;
  }
  return true;
}

}  // namespace sfx::host
