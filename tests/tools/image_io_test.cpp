/*
 * Exercises image reading and writing through real files, then the built-in test clip and contact
 * sheet as Image values in memory. Where a conversion could hide behind its own inverse, writeGrey
 * and colourTag go straight to OpenImageIO, so readImage and writeImage are checked apart.
 * FileColour::Raw shows the stored numbers, while Auto gives the converted ones. Each test that
 * touches the disk works in its own scratch folder, and codeOf turns a thrown CliError into an
 * exit code to compare.
 */
#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <OpenImageIO/imageio.h>

#include "run_command.h"
#include "tools/render/cli_error.h"
#include "tools/render/contact_sheet.h"
#include "tools/render/image.h"
#include "tools/render/test_clip.h"

using namespace sfx::cli;

namespace {

// Red rises across and green rises down, so a swapped axis or flipped row order changes the
// values. Both sides must be at least 2, since the divisors are w - 1 and h - 1. In ramp(7, 5) the
// pixel at (3, 1) is 0.5 red and 0.25 green.
Image ramp(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = img.at(x, y);
      p[0] = x / float(w - 1);
      p[1] = y / float(h - 1);
      p[2] = 0.5f;
      p[3] = 1.0f;
    }
  return img;
}

// Runs fn and gives the exit code its CliError carries, or kExitOk when it returns normally.
// Another kind of exception passes through and fails the test.
int codeOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CliError& e) {
    return e.code();
  }
  return kExitOk;
}

}  // namespace

// Equality is exact because a float EXR written Raw has no rounding to excuse a difference. The
// two out-of-range values would be lost to a clamp.
TEST(ImageIo, ExrKeepsFloatsAndRowOrder) {
  const std::string dir = scratchFolder("io_exr");
  Image img = ramp(7, 5);
  img.at(3, 1)[0] = 4.75f;    // above 1
  img.at(0, 4)[1] = -0.125f;  // below 0
  writeImage(dir + "/a.exr", img, FileColour::Raw);
  const Image back = readImage(dir + "/a.exr", FileColour::Raw);
  ASSERT_EQ(back.width, 7);
  ASSERT_EQ(back.height, 5);
  EXPECT_EQ(back.pixels, img.pixels);
}

namespace {

std::string colourTag(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) return "<unreadable>";
  return in->spec().get_string_attribute("oiio:ColorSpace", "<none>");
}

// A grey RGB file of one value written straight through OpenImageIO, with a colour tag or none.
void writeGrey(const std::string& path, OIIO::TypeDesc type, float value, const char* tag = nullptr) {
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << path;
  OIIO::ImageSpec spec(2, 2, 3, type);
  // The tag goes into the spec before open, which is when the writer takes the header information.
  if (tag) spec.attribute("oiio:ColorSpace", tag);
  std::vector<float> rgb(12, value);
  ASSERT_TRUE(out->open(path, spec));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
  ASSERT_TRUE(out->close());
}

// Holds just the power part of the sRGB curve, so it suits values above about 0.0031. srgbOf(0.4)
// is about 0.665, which is code 170 in 8 bits.
float srgbOf(float linear) { return 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f; }

}  // namespace

TEST(ImageColour, FilesAreReadAsDisplayValuesByTagOrFormatOrOverride) {
  const std::string dir = scratchFolder("colour_read");
  const float enc = srgbOf(0.4f);  // 0.4 linear, sRGB-coded
  writeGrey(dir + "/lin.exr", OIIO::TypeDesc::FLOAT, 0.4f);
  writeGrey(dir + "/lin_tagged.png", OIIO::TypeDesc::UINT16, 0.4f, "Linear");
  writeGrey(dir + "/a8.png", OIIO::TypeDesc::UINT8, 0.4f);
  writeGrey(dir + "/a16.png", OIIO::TypeDesc::UINT16, 0.4f);
  writeGrey(dir + "/a.tif", OIIO::TypeDesc::UINT16, 0.4f);
  writeGrey(dir + "/a.jpg", OIIO::TypeDesc::UINT8, 0.4f);
  // 0.4 falls on a whole code at both depths, 0.4 * 255 = 102 and 0.4 * 65535 = 26214, so the
  // expected values carry no rounding error from the file.
  const float q8 = 102.0f / 255.0f, q16 = 26214.0f / 65535.0f;
  struct Case {
    const char* file;
    FileColour colour;
    float expected;
    float tolerance;
  } cases[] = {
      {"lin.exr", FileColour::Auto, enc, 1e-6f},           // EXR: scene-linear
      {"lin_tagged.png", FileColour::Auto, srgbOf(q16), 1e-5f},  // its own tag wins over the format
      {"a8.png", FileColour::Auto, q8, 1e-6f},             // 8- and 16-bit PNG, TIFF, JPEG: sRGB-coded
      {"a16.png", FileColour::Auto, q16, 1e-6f},
      {"a.tif", FileColour::Auto, q16, 1e-6f},
      {"a.jpg", FileColour::Auto, q8, 0.02f},
      {"lin.exr", FileColour::Srgb, 0.4f, 1e-6f},          // overrides
      {"lin.exr", FileColour::Raw, 0.4f, 0.0f},
      {"a8.png", FileColour::Linear, srgbOf(q8), 1e-6f},
      {"a16.png", FileColour::Raw, q16, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as " + std::to_string(static_cast<int>(c.colour)));
    // With lin.exr the same stored 0.4 comes out as 0.665 under Auto and as 0.4 under Srgb or Raw,
    // so the choice changes how the number is interpreted, not the file.
    const Image img = readImage(dir + "/" + c.file, c.colour);
    ASSERT_EQ(img.width, 2);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(img.at(1, 1)[ch], c.expected, c.tolerance);
    EXPECT_EQ(img.at(1, 1)[3], 1.0f) << "alpha is not a colour";
  }
}

TEST(ImageColour, FilesWrittenAreCodedAndTaggedForTheirFormat) {
  const std::string dir = scratchFolder("colour_write");
  Image grey(2, 2);
  for (size_t i = 0; i < grey.pixels.size(); i += 4) {
    // Image values are display-coded, so 0.4 linear is held as about 0.665, and a file tagged
    // Linear must store 0.4 again.
    grey.pixels[i] = grey.pixels[i + 1] = grey.pixels[i + 2] = srgbOf(0.4f);
    grey.pixels[i + 3] = 1.0f;
  }
  struct Case {
    const char* file;
    FileColour colour;
    const char* tag;  // null: none asked for
    float stored;     // the value in the file, read without conversion
  } cases[] = {
      {"auto.exr", FileColour::Auto, "Linear", 0.4f},
      {"auto.png", FileColour::Auto, "sRGB", 170.0f / 255.0f},
      {"srgb.exr", FileColour::Srgb, "Linear", 0.4f},  // the choice is how inputs are read
      {"linear.png", FileColour::Linear, "sRGB", 170.0f / 255.0f},
      {"raw.exr", FileColour::Raw, nullptr, srgbOf(0.4f)},
      {"raw.png", FileColour::Raw, nullptr, 170.0f / 255.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir + "/" + c.file;
    writeImage(path, grey, c.colour);
    // Raw files are left out of the tag and round-trip checks: an Auto read would take raw.exr as
    // linear and encode its 0.665 a second time.
    if (c.tag) {
      EXPECT_EQ(colourTag(path), c.tag);
      // Read back by its tag or format, the file gives the picture that was written.
      EXPECT_NEAR(readImage(path).at(0, 0)[0], grey.at(0, 0)[0], 2.5e-3f);
    }
    // For the PNGs the display value 0.665 becomes 0.665 * 255 = 169.6, stored as 170; the wider
    // tolerance of the check above covers that rounding.
    EXPECT_NEAR(readImage(path, FileColour::Raw).at(0, 0)[0], c.stored, 1e-6f);
  }
  // The PNG's sRGB chunk is the tag: written normally, left out when raw.
  auto hasSrgbChunk = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return bytes.find("sRGB") != std::string::npos;
  };
  EXPECT_TRUE(hasSrgbChunk(dir + "/auto.png"));
  EXPECT_FALSE(hasSrgbChunk(dir + "/raw.png"));
}

// The linear numbers go in Raw, are encoded by the Auto read, decoded by the Auto write and
// compared Raw again, so both conversions run and must undo each other over the whole range.
TEST(ImageColour, LinearValuesSurviveReadingAndWritingAgain) {
  const std::string dir = scratchFolder("colour_trip");
  Image img = ramp(9, 4);
  img.at(1, 1)[0] = 12.5f;       // above 1
  img.at(2, 1)[1] = -0.03f;      // below 0
  img.at(3, 2)[2] = 1e-5f;       // in the linear toe
  img.at(4, 2)[3] = 0.5f;        // partly transparent
  // The colour under zero alpha is compared too, so a conversion that multiplied by alpha would
  // lose it.
  img.at(5, 3)[3] = 0.0f;        // transparent
  writeImage(dir + "/in.exr", img, FileColour::Raw);  // the linear values as they stand
  const Image display = readImage(dir + "/in.exr");
  // Without this, two conversions that both did nothing would pass the comparison below. The red
  // here is 4 / 8 = 0.5, which encodes to about 0.735.
  EXPECT_GT(display.at(4, 1)[0], img.at(4, 1)[0]) << "linear was not encoded to sRGB";
  writeImage(dir + "/out.exr", display);
  const Image back = readImage(dir + "/out.exr", FileColour::Raw);
  ASSERT_EQ(back.pixels.size(), img.pixels.size());
  // The tolerance grows with values above 1: 12.5 may be off by 1.25e-5, while the 1e-5 toe value
  // keeps 1e-6.
  for (size_t i = 0; i < img.pixels.size(); ++i)
    ASSERT_NEAR(back.pixels[i], img.pixels[i], 1e-6f * std::max(1.0f, std::fabs(img.pixels[i]))) << "value " << i;
}

TEST(ImageIo, PngIsClampedRoundedAndNanSafe) {
  const std::string dir = scratchFolder("io_png");
  Image img(4, 1);
  // NaN must become 0, and 0.5 lands between two codes: 0.5 * 255 = 127.5, expected to round up to
  // 128.
  const float values[4] = {std::numeric_limits<float>::quiet_NaN(), 2.0f, -1.0f, 0.5f};
  for (int x = 0; x < 4; ++x) {
    float* p = img.at(x, 0);
    p[0] = p[1] = p[2] = values[x];
    p[3] = 1.0f;
  }
  // The upper-case extension must still select PNG.
  writeImage(dir + "/a.PNG", img);
  const Image back = readImage(dir + "/a.PNG");
  ASSERT_EQ(back.width, 4);
  EXPECT_EQ(back.at(0, 0)[0], 0.0f);
  EXPECT_EQ(back.at(1, 0)[0], 1.0f);
  EXPECT_EQ(back.at(2, 0)[0], 0.0f);
  EXPECT_NEAR(back.at(3, 0)[0], 128.0f / 255.0f, 1e-6);
  EXPECT_EQ(back.at(3, 0)[3], 1.0f);
  EXPECT_FALSE(std::filesystem::exists(dir + "/a.PNG.part.png"));
}

TEST(ImageIo, GreyAndRgbFilesBecomeOpaqueRgba) {
  const std::string dir = scratchFolder("io_grey");
  // Write a one-channel and a three-channel TIFF through the command's own writer path is not
  // possible (it writes RGBA), so make them with a tiny PGM/PPM, which the reader also takes.
  std::ofstream(dir + "/g.pgm", std::ios::binary) << "P5\n2 1\n255\n" << char(0) << char(255);
  std::ofstream(dir + "/c.ppm", std::ios::binary) << "P6\n1 1\n255\n" << char(255) << char(0) << char(51);
  const Image g = readImage(dir + "/g.pgm");
  ASSERT_EQ(g.width, 2);
  EXPECT_EQ(g.at(1, 0)[0], 1.0f);
  EXPECT_EQ(g.at(1, 0)[1], 1.0f);
  EXPECT_EQ(g.at(1, 0)[2], 1.0f);
  EXPECT_EQ(g.at(0, 0)[3], 1.0f);
  const Image c = readImage(dir + "/c.ppm");
  EXPECT_EQ(c.at(0, 0)[0], 1.0f);
  EXPECT_NEAR(c.at(0, 0)[2], 0.2f, 1e-6);
  EXPECT_EQ(c.at(0, 0)[3], 1.0f);
  // Grey with alpha keeps its alpha.
  const float ga[] = {0.2f, 0.4f};
  auto out = OIIO::ImageOutput::create(dir + "/ga.png");
  ASSERT_TRUE(out && out->open(dir + "/ga.png", OIIO::ImageSpec(1, 1, 2, OIIO::TypeDesc::UINT8)));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, ga));
  ASSERT_TRUE(out->close());
  // Blue must repeat the grey and alpha take the second channel, so a reader that treated the two
  // channels as red and green fails here.
  const Image a = readImage(dir + "/ga.png");
  EXPECT_NEAR(a.at(0, 0)[0], 0.2f, 0.01f);
  EXPECT_NEAR(a.at(0, 0)[2], 0.2f, 0.01f);
  EXPECT_NEAR(a.at(0, 0)[3], 0.4f, 0.01f);
}

TEST(ImageIo, ReadsTiffAndJpeg) {
  const std::string dir = scratchFolder("io_formats");
  // 16-bit RGB TIFF and 8-bit JPEG, written straight through OpenImageIO.
  struct Case {
    const char* name;
    OIIO::TypeDesc type;
    float tolerance;
  } cases[] = {{"a.tif", OIIO::TypeDesc::UINT16, 1e-4f}, {"a.jpg", OIIO::TypeDesc::UINT8, 0.03f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = 16, h = 8;
    std::vector<float> rgb(static_cast<size_t>(w) * h * 3, 0.25f);
    // w * h / 2 is 64 pixels, which in row order is rows 0 to 3; the factor 3 steps to each
    // pixel's red.
    for (int i = 0; i < w * h / 2; ++i) rgb[static_cast<size_t>(i) * 3] = 0.75f;  // top half red-ish
    auto out = OIIO::ImageOutput::create(dir + "/" + c.name);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(dir + "/" + c.name, OIIO::ImageSpec(w, h, 3, c.type)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
    ASSERT_TRUE(out->close());
    const Image img = readImage(dir + "/" + c.name);
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    EXPECT_NEAR(img.at(0, h - 1)[0], 0.25f, c.tolerance);
    EXPECT_NEAR(img.at(w / 2, 0)[0], 0.75f, c.tolerance) << "row 0 is the file's first row";
    EXPECT_NEAR(img.at(w / 2, 0)[1], 0.25f, c.tolerance);
    EXPECT_EQ(img.at(3, 3)[3], 1.0f);
  }
}

TEST(ImageIo, BadFilesAndPlacesAreInputOutputErrors) {
  const std::string dir = scratchFolder("io_bad");
  std::ofstream(dir + "/junk.png") << "this is not a png";
  std::ofstream(dir + "/empty.exr");
  std::ofstream(dir + "/file") << "x";
  const Image img = ramp(3, 3);
  EXPECT_EQ(codeOf([&] { readImage(dir + "/missing.png"); }), kExitInputOutput);
  EXPECT_EQ(codeOf([&] { readImage(dir + "/junk.png"); }), kExitInputOutput);
  EXPECT_EQ(codeOf([&] { readImage(dir + "/empty.exr"); }), kExitInputOutput);
  EXPECT_EQ(codeOf([&] { readImage(dir); }), kExitInputOutput);
  EXPECT_EQ(codeOf([&] { writeImage(dir + "/file/under_a_file.png", img); }), kExitInputOutput);
  // JPEG is accepted for reading but refused for writing.
  EXPECT_EQ(codeOf([&] { writeImage(dir + "/a.jpg", img); }), kExitInputOutput);
  EXPECT_EQ(codeOf([&] { writeImage(dir + "/b.png", Image()); }), kExitInputOutput);
  // Missing folders are made on the way, here two levels of them.
  EXPECT_EQ(codeOf([&] { writeImage(dir + "/new/level/c.png", img); }), kExitOk);
}

TEST(TestClip, MovesDeterministicallyAndStaysInRange) {
  const Image a = testClipFrame(1, 160, 90, 24), a2 = testClipFrame(1, 160, 90, 24), b = testClipFrame(2, 160, 90, 24);
  EXPECT_EQ(a.pixels, a2.pixels);
  EXPECT_NE(a.pixels, b.pixels);
  for (float v : a.pixels) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
  // Motion follows time: frame 2 at 24 fps is frame 4 at 48 fps.
  EXPECT_EQ(testClipFrame(4, 160, 90, 48).pixels, b.pixels);
  // One-pixel sides would expose a division by w - 1, and frame -50 is a negative time. The first
  // pair fixes the list's type, which lets the others be bare braces.
  for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {2, 1000}}) {
    const Image t = testClipFrame(-50, w, h, 24);
    EXPECT_EQ(t.width, w);
    EXPECT_EQ(t.height, h);
    for (float v : t.pixels) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(ContactSheet, TilesInRowsWithTheirPictures) {
  Image red(40, 20), blue(40, 20);
  for (size_t i = 0; i < red.pixels.size(); i += 4) {
    red.pixels[i] = 1, red.pixels[i + 3] = 1;
    blue.pixels[i + 2] = 1, blue.pixels[i + 3] = 1;
  }
  const Image sheet = makeContactSheet({red, blue, red}, 2, 20);
  // Two columns of 20x10 tiles with 4-pixel gaps; two rows.
  EXPECT_EQ(sheet.width, 4 + 2 * 24);
  EXPECT_EQ(sheet.height, 4 + 2 * 14);
  // The samples are tile centres. Tiles start every 24 pixels across and every 14 down, so the
  // second column begins at 28 and the second row at 18.
  EXPECT_EQ(sheet.at(4 + 10, 4 + 5)[0], 1.0f);        // first tile red
  EXPECT_EQ(sheet.at(28 + 10, 4 + 5)[2], 1.0f);       // second tile blue
  EXPECT_EQ(sheet.at(4 + 10, 18 + 5)[0], 1.0f);       // third tile, second row
  EXPECT_NEAR(sheet.at(28 + 10, 18 + 5)[0], 0.08f, 1e-6);  // no fourth picture: background
  EXPECT_THROW(makeContactSheet({}, 2, 20), CliError);
  EXPECT_THROW(makeContactSheet({Image()}, 2, 20), CliError);
}

TEST(ContactSheet, RowLabelsGetABandWithTheirTextAboveEachRow) {
  Image blue(40, 20);
  for (size_t i = 0; i < blue.pixels.size(); i += 4) blue.pixels[i + 2] = 1, blue.pixels[i + 3] = 1;
  const Image plain = makeContactSheet({blue, blue, blue}, 2, 40);
  const Image labelled = makeContactSheet({blue, blue, blue}, 2, 40, {"DITHER", ""});
  ASSERT_EQ(labelled.width, plain.width);
  // The band height is measured, not assumed, by splitting the added height between the two rows.
  const int band = (labelled.height - plain.height) / 2;
  ASSERT_GT(band, 10) << "two rows, two bands";
  EXPECT_EQ(labelled.height, plain.height + 2 * band);
  // Bright ink in the first band only; the tiles sit below their bands.
  auto inkIn = [&](int y0, int y1) {
    int ink = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < labelled.width; ++x) ink += labelled.at(x, y)[0] > 0.5f;
    return ink;
  };
  // A row is its label band, a 40x20 picture at its own size, 20 high, and the 4-pixel gap.
  const int rowPitch = band + 20 + 4;
  EXPECT_GT(inkIn(4, 4 + band), 20);
  EXPECT_EQ(inkIn(4 + rowPitch, 4 + rowPitch + band), 0) << "an empty label draws nothing";
  EXPECT_EQ(labelled.at(4 + 20, 4 + band + 10)[2], 1.0f);
  EXPECT_EQ(labelled.at(4 + 20, 4 + rowPitch + band + 10)[2], 1.0f);
  // One picture fills one row, so a second label has no row to belong to.
  EXPECT_THROW(makeContactSheet({blue}, 2, 40, {"one", "two"}), CliError);
}
