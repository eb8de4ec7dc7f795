// A pixel the plug-in leaves unwritten comes out as the host's canary, never as a value of the
// frame rendered before into the same output image (with frames in flight two output images take
// turns, so frame 3 renders into frame 1's).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "run_command.h"
#include "tools/render/image.h"

namespace {

uint32_t bitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

}  // namespace

TEST(UnwrittenPixels, ComeOutAsTheCanaryOnAReusedOutputImage) {
  const std::string dir = scratchFolder("unwritten_pixels");
  constexpr int kW = 64, kH = 36, kFrames = 5;
  for (const char* memory : {"", "0"}) {
    SCOPED_TRACE(*memory ? "one frame after another" : "frames in flight");
    const std::string stem = dir + (*memory ? "/one" : "/fly");
    std::vector<std::string> args{"--bundle", PART_WRITER_BUNDLE, "--look", "partwriter", "--size", "64x36",
                                  "-f", "1-5", "--colorspace", "raw", "-o", stem + ".%04d.exr"};
    if (*memory) args.insert(args.end(), {"--frame-memory", memory});
    const CommandResult r = runRender(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (int f = 1; f <= kFrames; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, ".%04d.exr", f);
      const sfx::cli::Image img = sfx::cli::readImage(stem + name, sfx::cli::FileColour::Raw);
      ASSERT_EQ(img.width, kW);
      ASSERT_EQ(img.height, kH);
      // Frames 1 and 2 are written whole; from frame 3 on only the left half.
      int wrong = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          for (int c = 0; c < 4; ++c) {
            const float v = img.at(x, y)[c];
            const bool written = f < 3 || x < kW / 2;
            if (written ? v != static_cast<float>(f) : bitsOf(v) != 0xA5A5A5A5u) ++wrong;
          }
      EXPECT_EQ(wrong, 0) << "frame " << f;
    }
  }
}
