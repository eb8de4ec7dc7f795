// The command's PNG coding (its row filter and deflate strategy) changes the bytes of a file but
// never what it decodes to: the same 8-bit values as a file written by OpenImageIO's defaults.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "run_command.h"
#include "tools/render/image.h"
#include "tools/render/test_clip.h"

using namespace sfx::cli;

namespace {

std::vector<uint8_t> decoded(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  EXPECT_TRUE(in) << path;
  if (!in) return {};
  const OIIO::ImageSpec& spec = in->spec();
  std::vector<uint8_t> px(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, px.data()));
  return px;
}

// The file as the command wrote PNG before: OpenImageIO's default level, filters and strategy.
void writeWithDefaults(const std::string& path, const Image& image) {
  std::vector<float> data = image.pixels;
  for (float& v : data) v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  OIIO::ImageSpec spec(image.width, image.height, 4, OIIO::TypeDesc::UINT8);
  spec.channelnames = {"R", "G", "B", "A"};
  spec.alpha_channel = 3;
  spec.attribute("oiio:ColorSpace", "sRGB");
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out && out->open(path, spec));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, data.data()));
  ASSERT_TRUE(out->close());
}

}  // namespace

TEST(PngCoding, DecodesToTheSameValuesAsOpenImageIOsDefaults) {
  const std::string dir = scratchFolder("png_coding");
  // The built-in clip (flat areas, edges) with grain, partial alpha (which the PNG writer
  // unpremultiplies), values out of range and NaN; an odd width, so rows do not line up in bytes.
  Image img = testClipFrame(7, 321, 181, 24);
  uint32_t seed = 12345;
  for (size_t i = 0; i < img.pixels.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const float grain = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    if (i % 4 != 3) img.pixels[i] += grain * 0.1f;
    else if ((i / 4) % 7 == 0) img.pixels[i] = 0.25f + 0.5f * (grain + 0.5f);
  }
  img.at(0, 0)[0] = 1.5f;
  img.at(1, 0)[1] = -0.5f;
  img.at(2, 0)[2] = std::numeric_limits<float>::quiet_NaN();
  img.at(3, 0)[3] = 0.0f;

  writeImage(dir + "/now.png", img);
  writeWithDefaults(dir + "/defaults.png", img);
  const std::vector<uint8_t> now = decoded(dir + "/now.png"), defaults = decoded(dir + "/defaults.png");
  ASSERT_EQ(now.size(), static_cast<size_t>(321) * 181 * 4);
  EXPECT_TRUE(now == defaults) << "decoded values differ";
}
