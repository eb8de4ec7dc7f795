// Images in memory: addresses for every layout, guard bands and padding that reveal stray writes.
#include <gtest/gtest.h>

#include <cstring>

#include "host/host.h"

using namespace sfx::host;

namespace {

// The bounds are 7 pixels wide and 4 high, so four-float pixels without padding give rows of 7 *
// 16 = 112 bytes, and three-float pixels with 4 bytes of padding and downward rows give -(7 * 12 +
// 4) = -88.
TEST(HostImage, PixelAddressesFollowTheRowBytesWhicheverWayRowsRun) {
  struct Case {
    const char* depth;
    int components, bytesPerPixel;
    ImageLayout layout;
  };
  const Case cases[] = {{kOfxBitDepthFloat, 4, 16, {0, false}}, {kOfxBitDepthFloat, 3, 12, {4, true}},
                        {kOfxBitDepthHalf, 4, 8, {2, false}},  {kOfxBitDepthByte, 1, 1, {3, true}},
                        {kOfxBitDepthShort, 3, 6, {0, true}}};
  OfxRectI b{-2, 3, 5, 7};
  for (const Case& c : cases) {
    auto img = HostImage::make(c.depth, c.components, b, c.layout);
    int abs = 7 * c.bytesPerPixel + c.layout.rowPadding;
    EXPECT_EQ(img->rowBytes(), c.layout.negativeRowBytes ? -abs : abs) << c.depth;
    EXPECT_EQ(img->data(), img->pixel(-2, 3));
    auto* p = static_cast<char*>(img->pixel(4, 6));
    // Pixel (4, 6) is the last column and row: 6 pixels and 3 rows from the origin. The signed row
    // bytes let one formula serve both directions.
    EXPECT_EQ(p, static_cast<char*>(img->data()) + 3 * img->rowBytes() + 6 * c.bytesPerPixel);
    // The upper bounds are exclusive, so x = 5 is already outside.
    EXPECT_EQ(img->pixel(5, 6), nullptr);
    EXPECT_EQ(img->pixel(4, 2), nullptr);
    // Writing every pixel leaves padding and guards alone; one byte past a row does not.
    for (int y = b.y1; y < b.y2; ++y) std::memset(img->pixel(b.x1, y), 0, 7 * c.bytesPerPixel);
    EXPECT_TRUE(img->paddingIntact());
    EXPECT_EQ(img->countCanaryPixels(b), 0);
    // The row chosen is the last one in memory: y = 6 when rows ascend, y = 3 when row bytes are
    // negative. With no padding, the byte past any other row would be the next row's first pixel,
    // and the guard check could not see it.
    static_cast<char*>(img->pixel(4, c.layout.negativeRowBytes ? 3 : 6))[c.bytesPerPixel] = 0;
    EXPECT_FALSE(img->paddingIntact()) << c.depth << " " << c.components;
  }
}

TEST(HostImage, NewImagesAreCanaryAndRefuseNonsense) {
  auto img = HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 3, 2});
  // The query rectangle is clipped to the image, leaving 3 * 2 = 6 pixels.
  EXPECT_EQ(img->countCanaryPixels({-5, -5, 50, 50}), 6);
  img->fill([](int x, int, float* px) { px[0] = float(x); });
  EXPECT_EQ(img->countCanaryPixels({0, 0, 3, 2}), 0);
  img->fillCanary();
  EXPECT_EQ(img->countCanaryPixels({0, 0, 3, 2}), 6);
  // An empty rectangle is accepted, unlike the inverted one below, whose x1 of 2 exceeds its x2 of
  // 1.
  auto empty = HostImage::make(kOfxBitDepthFloat, 4, {4, 4, 4, 4});
  EXPECT_EQ(empty->width(), 0);
  EXPECT_TRUE(empty->paddingIntact());
  EXPECT_THROW(HostImage::make("OfxBitDepthDouble", 4, {0, 0, 1, 1}), HostError);
  EXPECT_THROW(HostImage::make(kOfxBitDepthFloat, 2, {0, 0, 1, 1}), HostError);
  EXPECT_THROW(HostImage::make(kOfxBitDepthFloat, 4, {2, 0, 1, 1}), HostError);
  EXPECT_THROW(HostImage::make(kOfxBitDepthByte, 4, {0, 0, 1, 1})->fill([](int, int, float*) {}), HostError);
}

}  // namespace
