/*
 * Describes host images to the engine and, when staging is on, moves them through host memory. The
 * byte range of an image is worked out first, copied from the device into a StagedImage, and the
 * view is pointed into that copy at the matching offset. After the kernel has finished, the same
 * holder supplies the address and size for the copy back. With staging off, the view refers to the
 * host's own pixels and the copy back does nothing.
 */
#include "plugin/looks/staging.h"

#include "engine/log.h"
#include "plugin/looks/gpu_road.h"
#include "plugin/looks/render_error.h"

namespace tavelund {

int32_t componentsOf(const std::string& c) {
  if (c == "OfxImageComponentRGBA") return 4;
  if (c == "OfxImageComponentRGB") return 3;
  return 1;
}

sfx::HostImageView imageView(const HostImageInfo& img) {
  sfx::HostImageView v{};
  v.data = static_cast<const float*>(img.data);
  v.rowBytes = img.rowBytes;
  v.components = img.components;
  v.x1 = img.x1;
  v.y1 = img.y1;
  v.x2 = img.x2;
  v.y2 = img.y2;
  return v;
}

std::string imageFault(const HostImageInfo& img) {
  // Widened before subtracting, so extreme bounds cannot overflow 32-bit arithmetic.
  const int64_t w = static_cast<int64_t>(img.x2) - img.x1, h = static_cast<int64_t>(img.y2) - img.y1;
  if (w < 0 || h < 0)
    return "bounds " + std::to_string(img.x1) + "," + std::to_string(img.y1) + " to " + std::to_string(img.x2) + "," +
           std::to_string(img.y2) + " are inverted";
  // Tested before the data pointer, so an empty image without data is not a fault.
  if (w == 0 || h == 0) return {};
  if (!img.data) return "no pixel data";
  // Four bytes per float component: a row of 1920 RGBA pixels needs 30720 bytes, so a stride of
  // 7680 is refused.
  const int64_t need = w * img.components * 4;
  const int64_t stride = img.rowBytes < 0 ? -img.rowBytes : img.rowBytes;
  if (stride < need)
    return "row bytes " + std::to_string(img.rowBytes) + " cannot hold " + std::to_string(w) + " float pixels of " +
           std::to_string(img.components) + " components";
  return {};
}

ByteRange imageByteRange(const HostImageInfo& img) {
  ByteRange r;
  const int64_t w = static_cast<int64_t>(img.x2) - img.x1, h = static_cast<int64_t>(img.y2) - img.y1;
  if (!img.data || w <= 0 || h <= 0) return r;
  const int64_t stride = img.rowBytes < 0 ? -img.rowBytes : img.rowBytes;
  const int64_t rowPixels = w * img.components * 4;
  // The last row counts without its padding, since memory after it may not belong to the image.
  // Three rows of 48 pixel bytes at stride 64 take 2 * 64 + 48 = 176 bytes.
  r.bytes = static_cast<size_t>((h - 1) * stride + rowPixels);
  char* data = static_cast<char*>(img.data);
  // With a negative stride, data is the row at the highest address. Three rows at -64 start at
  // data - 128, and stagingCopy then gets a dataOffset of 128.
  r.start = img.rowBytes < 0 ? data + (h - 1) * img.rowBytes : data;
  return r;
}

namespace {
[[noreturn]] void stagingFailed(const StagingValues& sv) {
  sfx::logAlert(sv.label + ": staging copy failed");
  throw RenderError(RenderStatus::Failed, "staging copy failed");
}
}  // namespace

// With staging, the returned view points into holder.host, so the holder must outlive the view and
// its vector must not be resized meanwhile. An image with an empty range gets a null data pointer
// and no copy is made.
sfx::HostImageView stagingCopy(const StagingValues& sv, const HostImageInfo& img, StagedImage& holder) {
  if (!sv.staging) return imageView(img);
  const ByteRange range = imageByteRange(img);
  holder.device = range.start;
  holder.bytes = range.bytes;
  holder.dataOffset = range.start ? static_cast<char*>(img.data) - range.start : 0;
  holder.host.assign(range.bytes, 0);
  if (range.bytes > 0 && !gpuRoad().copyDtoH(holder.host.data(), range.start, range.bytes, sv.stream))
    stagingFailed(sv);
  holder.view = imageView(img);
  holder.view.data = range.bytes > 0 ? reinterpret_cast<const float*>(holder.host.data() + holder.dataOffset) : nullptr;
  return holder.view;
}

// The holder must come from stagingCopy with the same staging values; it carries the device
// address and the byte count.
void stageBack(const StagingValues& sv, const StagedImage& holder) {
  if (!sv.staging || holder.bytes == 0) return;
  if (!gpuRoad().copyHtoD(holder.device, holder.host.data(), holder.bytes, sv.stream)) stagingFailed(sv);
}

}  // namespace tavelund
