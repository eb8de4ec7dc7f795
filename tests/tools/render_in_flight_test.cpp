// With frames in flight the command writes the same files as one frame after another
// (--frame-memory 0), for a look that reads earlier frames, from a sequence and from the built-in
// clip: PNG byte for byte, EXR (whose header carries the time it was written) value for value.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "run_command.h"
#include "tools/render/image.h"
#include "tools/render/test_clip.h"

namespace {

std::string bytesOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string numbered(const std::string& dir, const std::string& stem, int f, const std::string& ext) {
  char name[64];
  std::snprintf(name, sizeof name, "/%s.%04d", stem.c_str(), f);
  return dir + name + ext;
}

}  // namespace

TEST(RenderInFlight, WritesTheSameFilesAsOneFrameAfterAnother) {
  const std::string dir = scratchFolder("in_flight");
  for (int f = 1; f <= 10; ++f) sfx::cli::writeImage(numbered(dir, "in", f, ".png"), sfx::cli::testClipFrame(f, 160, 90, 24));
  for (const std::string ext : {".png", ".exr"}) {
    for (const bool builtIn : {false, true}) {
      SCOPED_TRACE(ext + (builtIn ? " from the built-in clip" : " from a sequence"));
      std::vector<std::string> base{"--look", "timeslip", "mode=Trails"};
      if (builtIn) base.insert(base.end(), {"--size", "160x90", "-f", "1-10"});
      else base.insert(base.end(), {"-i", dir + "/in.%04d.png"});
      std::vector<std::string> flying = base, serial = base;
      flying.insert(flying.end(), {"-o", dir + "/fly.%04d" + ext});
      serial.insert(serial.end(), {"--frame-memory", "0", "-o", dir + "/one.%04d" + ext});
      const CommandResult a = runRender(flying), b = runRender(serial);
      ASSERT_EQ(a.exitCode, 0) << a.err;
      ASSERT_EQ(b.exitCode, 0) << b.err;
      for (int f = 1; f <= 10; ++f) {
        const std::string one = numbered(dir, "one", f, ext), fly = numbered(dir, "fly", f, ext);
        ASSERT_FALSE(bytesOf(one).empty()) << f;
        if (ext == ".png") {
          EXPECT_TRUE(bytesOf(fly) == bytesOf(one)) << "frame " << f;
        } else {
          using sfx::cli::FileColour;
          EXPECT_TRUE(sfx::cli::readImage(fly, FileColour::Raw).pixels == sfx::cli::readImage(one, FileColour::Raw).pixels)
              << "frame " << f;
        }
      }
    }
  }
}
