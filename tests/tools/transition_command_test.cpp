// tavelund-render over the built transitions bundle: listing and describing transitions, renders
// between two sequences, two stills and the two built-in clips, and the errors of bad inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "run_command.h"
#include "tools/render/image.h"
#include "tools/render/second_clip.h"
#include "tools/render/test_clip.h"

using sfx::cli::Image;
namespace fs = std::filesystem;

namespace {

// Plain, case-sensitive substring search, so spaces and quotes in the expected text must match the
// output exactly.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Largest difference of any channel between two pictures of one size; 1e9 when sizes differ.
double maxDifference(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) return 1e9;
  double d = 0;
  // Walks the raw channel array, so alpha is compared along with the colours.
  for (size_t i = 0; i < a.pixels.size(); ++i) d = std::max(d, std::fabs(double(a.pixels[i]) - b.pixels[i]));
  return d;
}

// Pixels are four interleaved floats, hence the step of 4. Alpha is 1, so the picture is opaque.
Image solid(int w, int h, float r, float g, float b) {
  Image img(w, h);
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
    img.pixels[i + 3] = 1.0f;
  }
  return img;
}

// Writes frames first to last, both included, taken from one of the two built-in clips as `second`
// selects. Returns the pattern with its %04d unexpanded, so the same string serves as a command
// argument and as input to framePath.
std::string writeSequence(const std::string& dir, const std::string& stem, int first, int last, bool second,
                          int w = 96, int h = 54) {
  for (int f = first; f <= last; ++f) {
    char name[64];
    std::snprintf(name, sizeof name, "/%s.%04d.png", stem.c_str(), f);
    sfx::cli::writeImage(dir + name, second ? sfx::cli::secondClipFrame(f, w, h, 24) : sfx::cli::testClipFrame(f, w, h, 24));
  }
  return dir + "/" + stem + ".%04d.png";
}

std::string framePath(const std::string& pattern, int f) {
  char name[512];
  // The pattern is used as the format itself, so it must hold exactly one integer conversion and
  // no other percent sign. Paths are cut at 511 characters.
  std::snprintf(name, sizeof name, pattern.c_str(), f);
  return name;
}

// About 0.0098 on the 0 to 1 scale.
constexpr double kPngStep = 2.5 / 255.0;  // one 8-bit step, with room for the file's transfer curve

}  // namespace

TEST(TransitionCommand, ListsTheTransitionsAfterTheLooksAndDescribesOne) {
  const CommandResult r = runRender({"--list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(has(r.out, "dither  com.tavelundfx.dither  \"TAVELUND FX DITHER\""));
  // Looks and transitions share short names, so the id with "transition." in it is what tells the
  // two entries apart.
  for (const char* look : {"dither", "timeslip", "mosh", "type", "tape", "vision", "lidar", "prism"})
    EXPECT_TRUE(has(r.out, std::string(look) + "  com.tavelundfx.transition." + look + "  \"TAVELUND ")) << look;
  EXPECT_FALSE(has(r.out, "com.tavelundfx.transition.handheld"));
  // The trailing space ends the look's id. If the look were missing, find would give npos and this
  // check would fail; a missing transition would pass here, but the loop above already demands it.
  EXPECT_LT(r.out.find("com.tavelundfx.prism "), r.out.find("com.tavelundfx.transition.dither"));
  EXPECT_TRUE(has(r.out, "tr_cut  (number)  default 0.5, 0.1 to 0.9"));
  EXPECT_TRUE(r.err.empty()) << r.err;

  // The short id, the full id and the display label must all reach the same transition. The short
  // form needs its "transition." prefix because the bare name belongs to the look, as the last
  // check of this test shows.
  for (const char* name : {"transition.mosh", "com.tavelundfx.transition.mosh", "TAVELUND MOSH Transition"}) {
    const CommandResult d = runRender({"--describe", name});
    ASSERT_EQ(d.exitCode, 0) << name << ": " << d.err;
    EXPECT_TRUE(has(d.out, "Clip A turns into clip B through MOSH")) << name;
    EXPECT_TRUE(has(d.out, "tr_dissolve")) << name;
    EXPECT_TRUE(has(d.out, "label: Effect Strength")) << name;
  }
  // A plain look name still describes the look.
  EXPECT_TRUE(has(runRender({"--describe", "mosh"}).out, "com.tavelundfx.mosh "));
}

TEST(TransitionCommand, RendersBetweenTwoSequencesFromClipAToClipB) {
  const std::string dir = scratchFolder("transition_sequences");
  // Both clips have the same size and the same seven frames, so output frame f can be compared
  // directly with frame f of either input.
  const std::string a = writeSequence(dir, "a", 1, 7, false), b = writeSequence(dir, "b", 1, 7, true);
  const CommandResult r = runRender({"--transition", "dither", "--input", a, "--input-b", b, "--output",
                                     dir + "/out/t.%04d.png", "--contact-sheet", dir + "/sheet.png"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(has(r.out, "dither transition: 7 frames from " + a));
  // The position runs from 0 to 1: clip A's first frame, then clip B's last frame.
  EXPECT_LE(maxDifference(sfx::cli::readImage(dir + "/out/t.0001.png"), sfx::cli::readImage(framePath(a, 1))), kPngStep);
  // The output and the clip are both 8-bit PNG files, so equality holds only to within kPngStep.
  EXPECT_LE(maxDifference(sfx::cli::readImage(dir + "/out/t.0007.png"), sfx::cli::readImage(framePath(b, 7))), kPngStep);
  // In the middle the look shows: neither clip.
  const Image mid = sfx::cli::readImage(dir + "/out/t.0004.png");
  // Frame 4 is the midpoint of 1 to 7. The 0.1 threshold is about ten times kPngStep, so file
  // rounding alone cannot satisfy it.
  EXPECT_GT(maxDifference(mid, sfx::cli::readImage(framePath(a, 4))), 0.1);
  EXPECT_GT(maxDifference(mid, sfx::cli::readImage(framePath(b, 4))), 0.1);
  EXPECT_TRUE(fs::exists(dir + "/sheet.png"));
}

TEST(TransitionCommand, RendersBetweenTwoStillsAndHoldsASetPosition) {
  const std::string dir = scratchFolder("transition_stills");
  sfx::cli::writeImage(dir + "/a.png", solid(64, 36, 0.8f, 0.2f, 0.1f));
  sfx::cli::writeImage(dir + "/b.png", solid(64, 36, 0.1f, 0.3f, 0.9f));
  // Held at 0.45 with the look mixed away: every frame is the same blend of the two colours.
  const CommandResult r = runRender({"--transition", "prism", "-i", dir + "/a.png", "--input-b", dir + "/b.png",
                                     "--frames", "1-3", "Transition=0.45", "mix=0", "-o", dir + "/o.%d.exr"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The stills are read back instead of reusing the colours given to solid(), so the expected
  // blend already includes the rounding of the PNG files.
  const Image a = sfx::cli::readImage(dir + "/a.png"), b = sfx::cli::readImage(dir + "/b.png");
  for (int f = 1; f <= 3; ++f) {
    const Image o = sfx::cli::readImage(dir + "/o." + std::to_string(f) + ".exr");
    // Stops the test before pixels are read from a picture of the wrong width.
    ASSERT_EQ(o.width, 64);
    // The weight equals 3 × 0.25² − 2 × 0.25³, a smoothstep a quarter of the way along. For red,
    // before PNG rounding, that gives 0.8 + (0.1 − 0.8) × 0.15625, about 0.691.
    for (int c = 0; c < 3; ++c)  // u = 0.15625 at 0.45 with the default switch point and dissolve
      EXPECT_NEAR(o.at(10, 10)[c], a.at(10, 10)[c] + (b.at(10, 10)[c] - a.at(10, 10)[c]) * 0.15625, 1.5 / 1023)
          << "frame " << f << " channel " << c;
  }
}

TEST(TransitionCommand, TurnsTheBuiltInClipIntoASecondBuiltInClip) {
  const std::string dir = scratchFolder("transition_builtin");
  // With neither --input nor --input-b given, both clips come from the built-in generators, and
  // --size sets their dimensions.
  const CommandResult r = runRender({"--transition", "type", "--size", "96x54", "--frames", "1-3", "-o", dir + "/o.%d.exr"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(has(r.out, "from built-in test clip 96x54 to built-in second clip 96x54"));
  // Frames 1 and 3 are the ends of the range, where the look must leave no trace. The reference is
  // generated in memory and the output is EXR, so the tolerance, about 0.0006, is far tighter than
  // kPngStep.
  EXPECT_LE(maxDifference(sfx::cli::readImage(dir + "/o.1.exr"), sfx::cli::testClipFrame(1, 96, 54, 24)), 0.6 / 1023);
  EXPECT_LE(maxDifference(sfx::cli::readImage(dir + "/o.3.exr"), sfx::cli::secondClipFrame(3, 96, 54, 24)), 0.6 / 1023);
}

TEST(TransitionCommand, BadInputsSayWhatIsWrongWithTheirExitCode) {
  const std::string dir = scratchFolder("transition_errors");
  sfx::cli::writeImage(dir + "/a.png", solid(64, 36, 0.5f, 0.5f, 0.5f));
  sfx::cli::writeImage(dir + "/wide.png", solid(80, 36, 0.5f, 0.5f, 0.5f));
  const std::string seqA = writeSequence(dir, "sa", 1, 5, false), seqB = writeSequence(dir, "sb", 1, 5, true);
  // Leaves a gap inside clip B only: frames 1, 2, 4 and 5 remain while clip A is complete, so the
  // error must name both the clip and the frame.
  fs::remove(framePath(seqB, 3));
  const std::string out = dir + "/o.%04d.png";
  // The expected codes fall into groups: 2 for arguments that are wrong or do not fit together, 3
  // for input pictures that are missing or differ in size, and 4 for a transitions bundle that
  // cannot be found.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  } cases[] = {
      {{"--transition", "dither", "-i", dir + "/a.png", "-o", out}, 2, "a transition needs two inputs"},
      {{"--transition", "dither", "--input-b", dir + "/a.png", "-o", out}, 2, "a transition needs two inputs"},
      {{"--look", "dither", "--input-b", dir + "/a.png", "-o", out}, 2, "--input-b is clip B of a transition"},
      {{"--look", "dither", "--transition", "dither", "-o", out}, 2, "--look and --transition cannot be combined"},
      {{"--transition", "dither", "-i", dir + "/a.png", "--input-b", dir + "/wide.png", "-o", out}, 3,
       "is 64x36 but clip B"},
      {{"--transition", "dither", "-i", seqA, "--input-b", seqB, "-o", out}, 3, "clip B frame 3 not found"},
      {{"--transition", "dither", "-i", dir + "/a.png", "--input-b", dir + "/nosuch.png", "-o", out}, 3, "nosuch.png"},
      {{"--transition", "handheld", "-o", out}, 2, "unknown look \"handheld\""},
      {{"--transition", "dither", "-o", dir + "/a.png", "-i", dir + "/a.png", "--input-b", dir + "/a.png"}, 2,
       "would overwrite an input file"},
      {{"--transition", "dither", "--transitions-bundle", dir + "/nowhere", "-o", out}, 4, "nowhere"},
  };
  for (const Case& c : cases) {
    std::string line;
    // Rebuilds the argument list as text, so a failure shows which command line caused it.
    for (const std::string& a : c.args) line += a + " ";
    const CommandResult r = runRender(c.args);
    EXPECT_EQ(r.exitCode, c.code) << line << "\n" << r.err;
    EXPECT_TRUE(has(r.err, c.says)) << line << "\n" << r.err;
  }
  // Checked once after the loop because every case except the overwrite one writes to this
  // pattern. A refused run must not leave even its first frame behind.
  EXPECT_FALSE(fs::exists(framePath(out, 1)));
}
