// The command's EXR files are coded on OpenEXR's own thread pool: the bytes of a file are the same
// whether one thread or many coded its line blocks, but for the capture date in its header.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "run_command.h"
#include "tools/render/image.h"

using namespace sfx::cli;

namespace {

std::vector<char> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file with the value of its "capDate" header attribute blanked (the time it was written);
// empty when the header cannot be walked. A header is the magic number and version, then
// attributes (name, type name, 32-bit size, value) up to an empty name.
std::vector<char> withoutCaptureDate(std::vector<char> file) {
  size_t at = 8;
  for (;;) {
    const size_t nameEnd = std::find(file.begin() + static_cast<std::ptrdiff_t>(std::min(at, file.size())), file.end(), '\0') - file.begin();
    if (nameEnd >= file.size()) return {};
    const std::string name(file.data() + at, nameEnd - at);
    if (name.empty()) return file;
    const size_t typeEnd = std::find(file.begin() + static_cast<std::ptrdiff_t>(nameEnd + 1), file.end(), '\0') - file.begin();
    if (typeEnd + 5 > file.size()) return {};
    int32_t size = 0;
    std::memcpy(&size, file.data() + typeEnd + 1, 4);
    const size_t value = typeEnd + 5;
    if (size < 0 || value + static_cast<size_t>(size) > file.size()) return {};
    if (name == "capDate") std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(value), size, '#');
    at = value + static_cast<size_t>(size);
  }
}

// Grain over every channel, partial and odd alpha, values out of range, NaN and infinities; an
// odd size, so the last line block is short.
Image picture() {
  Image img(301, 517);
  uint32_t seed = 987654321u;
  for (size_t i = 0; i < img.pixels.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const float u = static_cast<float>(seed >> 8) / 16777216.0f;
    img.pixels[i] = i % 4 == 3 ? (i / 4 % 5 == 0 ? u : 1.0f) : u * 1.2f - 0.1f;
  }
  img.at(0, 0)[0] = std::numeric_limits<float>::quiet_NaN();
  img.at(1, 0)[1] = std::numeric_limits<float>::infinity();
  img.at(2, 0)[2] = -std::numeric_limits<float>::infinity();
  img.at(3, 0)[3] = 0.0f;
  return img;
}

}  // namespace

TEST(ExrCoding, TheSameBytesFromOneThreadAsFromOpenExrsPool) {
  const std::string dir = scratchFolder("exr_coding");
  const Image img = picture();
  // The command's own setting first: its first file sets up OpenEXR's pool.
  writeImage(dir + "/pool.exr", img);
  writeImage(dir + "/pool-raw.exr", img, FileColour::Raw);
  int poolThreads = 0;
  ASSERT_TRUE(OIIO::getattribute("exr_threads", poolThreads));
  EXPECT_GE(poolThreads, 1);
  const std::vector<char> pool = withoutCaptureDate(bytesOf(dir + "/pool.exr"));
  const std::vector<char> poolRaw = withoutCaptureDate(bytesOf(dir + "/pool-raw.exr"));
  ASSERT_FALSE(pool.empty());
  ASSERT_FALSE(poolRaw.empty());
  ASSERT_NE(pool, poolRaw);  // the conversion ran

  // -1: no pool, every block coded on the calling thread; then pools of other sizes.
  for (int threads : {-1, 1, 3}) {
    SCOPED_TRACE(threads);
    ASSERT_TRUE(OIIO::attribute("exr_threads", threads));
    const std::string name = dir + "/t" + std::to_string(threads);
    writeImage(name + ".exr", img);
    writeImage(name + "-raw.exr", img, FileColour::Raw);
    EXPECT_EQ(withoutCaptureDate(bytesOf(name + ".exr")), pool);
    EXPECT_EQ(withoutCaptureDate(bytesOf(name + "-raw.exr")), poolRaw);
  }
  // And a file read through the pool gives what one thread reads.
  std::vector<float> readBy[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(OIIO::attribute("exr_threads", i == 0 ? -1 : poolThreads));
    const Image back = readImage(dir + "/pool-raw.exr", FileColour::Raw);
    readBy[i] = back.pixels;
  }
  ASSERT_EQ(readBy[0].size(), img.pixels.size());
  EXPECT_EQ(std::memcmp(readBy[0].data(), readBy[1].data(), readBy[0].size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(readBy[0].data(), img.pixels.data(), readBy[0].size() * sizeof(float)), 0);
  OIIO::attribute("exr_threads", poolThreads);
}
