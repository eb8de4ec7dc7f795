// Pixel buffers handed on from one picture to the next, and what reads them: nothing of a buffer's
// earlier picture shows through, and a sequence learns its size without decoding its first frame.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "run_command.h"
#include "tools/render/cli_error.h"
#include "tools/render/frame_source.h"
#include "tools/render/image.h"
#include "tools/render/spare_pixels.h"

using namespace sfx::cli;

namespace {

// A buffer of `values` floats, every one NaN, handed on.
void giveNans(size_t values) { givePixels(std::vector<float>(values, std::numeric_limits<float>::quiet_NaN())); }

}  // namespace

TEST(SparePixels, ABufferGivenIsTakenAgainOnlyAtItsOwnSize) {
  std::vector<float> a(12, 1.0f), b(20, 2.0f);
  const float* aData = a.data();
  const float* bData = b.data();
  givePixels(std::move(a));
  givePixels(std::move(b));
  const std::vector<float> other = takePixels(16);
  EXPECT_EQ(other.size(), 16u);
  EXPECT_NE(other.data(), aData);
  EXPECT_NE(other.data(), bData);
  const std::vector<float> b2 = takePixels(20);
  EXPECT_EQ(b2.data(), bData);
  EXPECT_EQ(b2.size(), 20u);
  const std::vector<float> a2 = takePixels(12);
  EXPECT_EQ(a2.data(), aData);
  // Taken once only.
  EXPECT_NE(takePixels(12).data(), aData);
}

TEST(SparePixels, OnlyTheLatestFewAreKept) {
  std::vector<const float*> given;
  for (int i = 0; i < 4; ++i) {
    std::vector<float> v(8);
    given.push_back(v.data());
    givePixels(std::move(v));
  }
  // Three kept, in the order given; the oldest was let go (a fourth take is a fresh buffer, which
  // may come at the address the oldest had).
  const std::vector<float> first = takePixels(8), second = takePixels(8), third = takePixels(8);
  EXPECT_EQ(first.data(), given[1]);
  EXPECT_EQ(second.data(), given[2]);
  EXPECT_EQ(third.data(), given[3]);
  EXPECT_EQ(takePixels(8).size(), 8u);
}

// Files of one, two, three and four channels read into buffers full of an earlier picture's NaNs.
TEST(SparePixels, AReadWritesEveryValueOfABufferHandedOn) {
  const std::string dir = scratchFolder("spare_read");
  const int w = 5, h = 3;
  for (int channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(channels);
    std::vector<float> values(static_cast<size_t>(w) * h * channels);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 7) / 8.0f;
    const std::string path = dir + "/c" + std::to_string(channels) + ".exr";
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, OIIO::ImageSpec(w, h, channels, OIIO::TypeDesc::FLOAT)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()));
    ASSERT_TRUE(out->close());
    for (int i = 0; i < 3; ++i) giveNans(static_cast<size_t>(w) * h * 4);
    const Image img = readImage(path, FileColour::Raw);
    ASSERT_EQ(img.pixels.size(), static_cast<size_t>(w) * h * 4);
    int nans = 0;
    for (float v : img.pixels) nans += std::isnan(v);
    EXPECT_EQ(nans, 0);
    const float* first = img.at(w - 1, h - 1);
    const float* file = values.data() + (static_cast<size_t>(w) * h - 1) * channels;
    EXPECT_EQ(first[0], file[0]);
    EXPECT_EQ(first[3], channels == 2 ? file[1] : channels == 4 ? file[3] : 1.0f);
  }
}

// The size comes from the first file's header; a first file whose pixels are damaged fails where
// its picture is asked for, with the message and code of any frame's damage.
TEST(SequenceSource, TakesItsSizeFromTheFirstHeader) {
  const std::string dir = scratchFolder("spare_sequence");
  Image img(40, 20);
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<float>(i % 97) / 97.0f;
  writeImage(dir + "/s.0001.png", img);
  writeImage(dir + "/s.0002.png", img);
  std::ifstream in(dir + "/s.0001.png", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  in.close();
  std::ofstream(dir + "/s.0001.png", std::ios::binary) << bytes.str().substr(0, bytes.str().size() / 2);
  writeImage(dir + "/s.0003.png", Image(20, 10));
  SequenceSource seq(dir + "/s.%04d.png");
  EXPECT_EQ(seq.width(), 40);
  EXPECT_EQ(seq.height(), 20);
  EXPECT_FALSE(seq.holds(1)) << "the first picture is decoded when it is asked for";
  EXPECT_EQ(seq.frame(2)->width, 40);
  try {
    seq.frame(1);
    ADD_FAILURE() << "a damaged first frame was read";
  } catch (const CliError& e) {
    EXPECT_EQ(e.code(), kExitInputOutput);
    EXPECT_EQ(std::string(e.what()).rfind("cannot read image " + dir + "/s.0001.png: ", 0), 0u) << e.what();
  }
  // A frame of another size than the first file's header says fails with both sizes.
  try {
    seq.frame(3);
    ADD_FAILURE() << "a frame of another size was read";
  } catch (const CliError& e) {
    EXPECT_EQ(std::string(e.what()), "frame 3 of " + dir + "/s.%04d.png is 20x10, the sequence is 40x20");
  }
  // A first file that is no picture at all still fails at once.
  std::ofstream(dir + "/j.0001.png") << "not a picture";
  EXPECT_THROW(SequenceSource(dir + "/j.%04d.png"), CliError);
}
