// tavelund-render over the built looks bundle, run as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include "run_command.h"
#include "tools/render/image.h"
#include "tools/render/test_clip.h"

using sfx::cli::Image;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Colours are compared as exact floats and alpha is left out, so the slightest rounding difference
// counts as another colour.
size_t distinctColours(const Image& img) {
  std::set<std::tuple<float, float, float>> colours;
  for (size_t i = 0; i < img.pixels.size(); i += 4) colours.emplace(img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]);
  return colours.size();
}

// Writes frames first..last of the built-in clip as a PNG sequence; returns its pattern.
std::string writeSequence(const std::string& dir, int first, int last) {
  for (int f = first; f <= last; ++f) {
    char name[64];
    std::snprintf(name, sizeof name, "/in.%04d.png", f);
    sfx::cli::writeImage(dir + name, sfx::cli::testClipFrame(f, 96, 54, 24));
  }
  // Both ends of the range were written. The result is the pattern and not a list of names,
  // because the command expands it itself.
  return dir + "/in.%04d.png";
}

}  // namespace

TEST(RenderBundle, ListsEveryLookWithParametersGroupsChoicesAndPresets) {
  const CommandResult r = runRender({"--list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each look's entry must begin a line of output: either a newline comes before it, or it is the
  // very first text, which rfind with position 0 tests as a prefix. A bare search could match the
  // name inside another line.
  for (const char* look : {"dither", "timeslip", "mosh", "type", "tape", "vision", "handheld", "lidar", "prism"})
    EXPECT_TRUE(has(r.out, std::string("\n") + look + "  com.tavelundfx." + look + "  \"TAVELUND FX ") ||
                r.out.rfind(std::string(look) + "  com.tavelundfx.", 0) == 0)
        << look;
  EXPECT_TRUE(has(r.out, "timeslip  com.tavelundfx.timeslip  \"TAVELUND FX TIMESLIP\"  version 5.0  temporal"));
  // The newline right after the version shows that dither has no temporal mark, which timeslip
  // carries.
  EXPECT_TRUE(has(r.out, "dither  com.tavelundfx.dither  \"TAVELUND FX DITHER\"  version 5.0\n"));
  EXPECT_TRUE(has(r.out, "presets (17): \"Lime Cartridge\", \"Single Bit\""));
  EXPECT_TRUE(has(r.out, "  group Colour Set:\n    palette  (choice)  default 0; choices: 0 \"Pocket LCD\", 1 \"Mac 1-bit\""));
  EXPECT_TRUE(has(r.out, "pixelSize  (number)  default 4, 1 to 32"));
  EXPECT_TRUE(has(r.out, "quality  (choice)  default 0; choices: 0 \"Auto\""));
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(RenderBundle, DescribesOneLookByAnyOfItsNames) {
  const CommandResult r = runRender({"--describe", "dither"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Squeezes the picture into a handful of colours"));
  EXPECT_TRUE(has(r.out, "    pixelSize  (number)  default 4, 1 to 32\n        label: Pixel Size\n"
                         "        hint: How big each block is, measured on a 1080p frame.\n"));
  EXPECT_FALSE(has(r.out, "timeslip"));
  // The name matches in another letter case, as the full identifier and as the label, and each
  // must print the very same text.
  for (const char* name : {"DITHER", "com.tavelundfx.dither", "TAVELUND FX DITHER"}) {
    const CommandResult same = runRender({"--describe", name});
    EXPECT_EQ(same.exitCode, 0) << name;
    EXPECT_EQ(same.out, r.out) << name;
  }
}

TEST(RenderBundle, RendersAPresetThenParameterOverrides) {
  const std::string dir = scratchFolder("bundle_preset");
  const std::vector<std::string> base{"--look", "dither", "--size", "160x90", "--preset", "single bit"};
  auto render = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    // Extra arguments follow the preset, and the output comes last, so the overrides are given
    // after what they override.
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-o", dir + "/" + name});
    const CommandResult r = runRender(args);
    EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
    EXPECT_TRUE(r.err.empty()) << "no progress line when stderr is not a terminal: " << r.err;
    EXPECT_TRUE(has(r.out, "dither: 1 frame of built-in test clip 160x90 -> " + dir + "/" + name)) << r.out;
    return sfx::cli::readImage(dir + "/" + name);
  };
  const Image preset = render("preset.exr", {});
  const Image byLabel = render("label.exr", {"palette=CGA 4"});
  // One run uses the choice's label as a bare name=value, the other its number through --set; both
  // must pick the same palette.
  const Image byIndex = render("index.exr", {"--set", "palette=2"});
  ASSERT_EQ(preset.width, 160);
  ASSERT_EQ(preset.height, 90);
  // One bit: two colours. The override swaps in a four-colour palette on top of the preset.
  EXPECT_LE(distinctColours(preset), 2u);
  // More than two colours proves the override took effect, and at most four that the palette was
  // applied; a small picture need not use all four.
  EXPECT_GE(distinctColours(byLabel), 3u);
  EXPECT_LE(distinctColours(byLabel), 4u);
  EXPECT_EQ(byLabel.pixels, byIndex.pixels);
  // The preset menu set by name=value is the same as --preset; later settings still override it.
  std::vector<std::string> menu{"--look", "dither", "--size", "160x90", "look=Single Bit", "palette=2", "-o", dir + "/menu.exr"};
  // In these arguments look=Single Bit sets a parameter of dither, the preset menu, and is not the
  // --look option; palette=2 after it must win as it does after --preset.
  ASSERT_EQ(runRender(menu).exitCode, 0);
  EXPECT_EQ(sfx::cli::readImage(dir + "/menu.exr").pixels, byLabel.pixels);
  // Quality and rate are accepted, and the output keeps the source size.
  const Image draft = render("draft.png", {"--quality", "draft", "--rate", "30"});
  EXPECT_EQ(draft.width, 160);
  EXPECT_EQ(draft.height, 90);
}

TEST(RenderBundle, RendersANumberedSequenceFromASequence) {
  const std::string dir = scratchFolder("bundle_sequence");
  const std::string in = writeSequence(dir, 1, 10);
  // The run of four # stands for the same padding as %04d, so frame 1 is written as o.0001.png.
  const CommandResult r = runRender({"--look", "dither", "-i", in, "-o", dir + "/out/o.####.png", "--contact-sheet",
                                     dir + "/sheet.png"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(has(r.out, "dither: 10 frames of " + in + " (frames 1-10, 10 on disk)")) << r.out;
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir + "/out")) files += e.path().extension() == ".png";
  EXPECT_EQ(files, 10);
  const Image first = sfx::cli::readImage(dir + "/out/o.0001.png"), last = sfx::cli::readImage(dir + "/out/o.0010.png");
  EXPECT_EQ(first.width, 96);
  EXPECT_EQ(first.height, 54);
  EXPECT_NE(first.pixels, last.pixels) << "the clip moves";
  EXPECT_TRUE(fs::exists(dir + "/sheet.png"));

  // A part of the range, and a frame that is not there.
  const CommandResult part = runRender({"--look", "dither", "-i", in, "-f", "3-5", "-o", dir + "/part.%02d.png"});
  ASSERT_EQ(part.exitCode, 0) << part.err;
  EXPECT_TRUE(fs::exists(dir + "/part.03.png") && fs::exists(dir + "/part.05.png"));
  // The frames just outside 3-5 are on disk as input, so their absence here shows that both ends
  // of the range hold.
  EXPECT_FALSE(fs::exists(dir + "/part.02.png") || fs::exists(dir + "/part.06.png"));
  // Frames 9 and 10 exist and 11 does not; one missing frame refuses the whole range.
  const CommandResult beyond = runRender({"--look", "dither", "-i", in, "-f", "9-11", "-o", dir + "/b.%02d.png"});
  EXPECT_EQ(beyond.exitCode, 3);
  EXPECT_TRUE(has(beyond.err, "input frame 11 not found: " + dir + "/in.0011.png")) << beyond.err;
  EXPECT_FALSE(fs::exists(dir + "/b.09.png")) << "nothing is rendered when the range is not all there";

  // An output over the input would destroy the frames still to be read.
  const auto before = fs::last_write_time(dir + "/in.0004.png");
  // The input is spelled with %04d and the output with ####, so the clash shows up when the names
  // are worked out and not by comparing the patterns.
  const CommandResult over = runRender({"--look", "dither", "-i", in, "-o", dir + "/in.####.png"});
  EXPECT_EQ(over.exitCode, 2);
  EXPECT_TRUE(has(over.err, "would overwrite an input file")) << over.err;
  EXPECT_EQ(fs::last_write_time(dir + "/in.0004.png"), before);
  const CommandResult overStill =
      runRender({"--look", "dither", "-i", dir + "/in.0004.png", "-o", dir + "/./in.0004.png"});
  // The /./ spells the same file another way; a plain comparison of the two strings would miss it.
  EXPECT_EQ(overStill.exitCode, 2);
  EXPECT_TRUE(has(overStill.err, "would overwrite an input file")) << overStill.err;
}

TEST(RenderBundle, ErrorsSayWhatIsWrongWithTheirExitCode) {
  const std::string dir = scratchFolder("bundle_errors");
  // Serves twice: as something that is no bundle, and as a file where an output folder is needed.
  std::ofstream(dir + "/file") << "x";
  // Exit code 2 stands for a wrong argument, 3 for a file that cannot be read or written, and 4
  // for a bundle that cannot be loaded. The says text is the start of the message, so long lists
  // of choices can be cut short.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  } cases[] = {
      {{"--look", "dither", "-i", dir + "/missing.png"}, 3, "input file not found: " + dir + "/missing.png"},
      {{"--look", "nosuch"}, 2, "unknown look \"nosuch\"; looks are: dither, timeslip, mosh, type, tape, vision, handheld, lidar, prism"},
      {{"--describe", "nosuch"}, 2, "unknown look \"nosuch\""},
      {{"--look", "dither", "--preset", "Nope"}, 2, "unknown preset \"Nope\" for dither; presets are: \"Lime Cartridge\", \"Single Bit\""},
      {{"--look", "dither", "bogus=1"}, 2, "unknown parameter \"bogus\" for dither (see --describe dither)"},
      {{"--look", "dither", "pixel=1"}, 2, "unknown parameter \"pixel\" for dither; did you mean: pixelSize, pixelAspect"},
      {{"--look", "dither", "grp_Basics=1"}, 2, "unknown parameter \"grp_Basics\""},
      {{"--look", "dither", "pixelSize=abc"}, 2, "bad value \"abc\" for parameter pixelSize: expects a number"},
      {{"--look", "dither", "pixelSize=99"}, 2, "bad value \"99\" for parameter pixelSize: outside its range 1 to 32"},
      {{"--look", "dither", "levels=2.5"}, 2, "bad value \"2.5\" for parameter levels: expects a whole number"},
      {{"--look", "dither", "clash=maybe"}, 2, "bad value \"maybe\" for parameter clash: expects on or off"},
      {{"--look", "dither", "palette=Teletext"}, 2, "bad value \"Teletext\" for parameter palette: choices are 0 \"Pocket LCD\""},
      {{"--look", "dither", "--quality", "superb"}, 2, "bad value \"superb\" for parameter quality: choices are 0 \"Auto\""},
      {{"--look", "dither", "--bundle", dir + "/nowhere.ofx.bundle"}, 4, "bundle not found: " + dir + "/nowhere.ofx.bundle"},
      {{"--list", "--bundle", dir + "/file"}, 4, "cannot load bundle " + dir + "/file"},
      {{"--look", "dither", "--frames", "1-3"}, 2, "3 frames need a numbered output such as out.%04d.png"},
      {{"--look", "dither", "--colorspace", "rec2020"}, 2, "--colorspace expects linear, srgb, raw or auto, got \"rec2020\""},
  };
  for (Case& c : cases) {
    std::vector<std::string> args = c.args;
    // --describe and --list print and render nothing, so they get no -o; the other cases do, and
    // the check below makes sure that file was not written.
    const bool needsOutput = std::find(args.begin(), args.end(), "--describe") == args.end() &&
                             std::find(args.begin(), args.end(), "--list") == args.end();
    if (needsOutput) args.insert(args.end(), {"-o", dir + "/out.png"});
    const CommandResult r = runRender(args);
    SCOPED_TRACE(c.says);
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_TRUE(has(r.err, "tavelund-render: error: " + c.says)) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/out.png"));
  }
  // An output that cannot be written.
  const CommandResult r = runRender({"--look", "dither", "--size", "32x18", "-o", dir + "/file/out.png"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(has(r.err, "cannot create folder " + dir + "/file")) << r.err;
}

namespace {

// Frame f of a flat grey clip whose level tells the frame: 0.09 * f.
float levelOf(int f) { return 0.09f * f; }

// Reads just the red channel, which is enough for grey pictures. Starting from 1e9 and -1e9 lets
// the first pixel set both ends; a picture without pixels gives the pair back as it started.
std::pair<float, float> greyRange(const Image& img) {
  float lo = 1e9f, hi = -1e9f;
  for (size_t i = 0; i < img.pixels.size(); i += 4) lo = std::min(lo, img.pixels[i]), hi = std::max(hi, img.pixels[i]);
  return {lo, hi};
}

}  // namespace

// With mix 0 the look hands back its source: what comes out is what went in, through the colour
// conversion on the way in and back.
TEST(RenderBundle, ColoursRoundTripThroughTheLooksWithMixZero) {
  const std::string dir = scratchFolder("bundle_colour");
  Image lin(12, 6);
  for (int y = 0; y < lin.height; ++y)
    for (int x = 0; x < lin.width; ++x) {
      float* p = lin.at(x, y);
      p[0] = x / 11.0f, p[1] = y / 5.0f, p[2] = 0.4f, p[3] = 1.0f;
    }
  lin.at(5, 2)[0] = 3.5f;  // brighter than white
  // Raw writing puts the numbers in the file as they are, and an EXR read by default is taken as
  // linear, so these act as scene-linear values.
  sfx::cli::writeImage(dir + "/lin.exr", lin, sfx::cli::FileColour::Raw);
  const Image png = sfx::cli::testClipFrame(3, 12, 6, 24);
  sfx::cli::writeImage(dir + "/in.png", png);

  for (const char* look : {"dither", "prism"}) {
    SCOPED_TRACE(look);
    CommandResult r = runRender({"--look", look, "mix=0", "-i", dir + "/lin.exr", "-o", dir + "/lin_out.exr"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Image back = sfx::cli::readImage(dir + "/lin_out.exr", sfx::cli::FileColour::Raw);
    ASSERT_EQ(back.pixels.size(), lin.pixels.size());
    // The allowance scales with values above 1, so the 3.5 pixel may differ by 3.5e-6.
    for (size_t i = 0; i < lin.pixels.size(); ++i)
      ASSERT_NEAR(back.pixels[i], lin.pixels[i], 1e-6f * std::max(1.0f, lin.pixels[i])) << "value " << i;

    // The PNG goes to EXR and back through two separate runs, so the display values are decoded on
    // the first write and encoded on the second read.
    r = runRender({"--look", look, "mix=0", "-i", dir + "/in.png", "-o", dir + "/mid.exr"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = runRender({"--look", look, "mix=0", "-i", dir + "/mid.exr", "-o", dir + "/out.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Equality can be exact because the PNG's 8-bit rounding absorbs the tiny float error of the
    // two conversions.
    EXPECT_EQ(sfx::cli::readImage(dir + "/out.png", sfx::cli::FileColour::Raw).pixels,
              sfx::cli::readImage(dir + "/in.png", sfx::cli::FileColour::Raw).pixels);
    // The EXR between them holds linear light, below the PNG's sRGB codes.
    const Image mid = sfx::cli::readImage(dir + "/mid.exr", sfx::cli::FileColour::Raw);
    const Image in = sfx::cli::readImage(dir + "/in.png", sfx::cli::FileColour::Raw);
    // Between 0 and 1 the sRGB curve lies at or above the linear value, and both are 0 at black;
    // the small allowance lets that case pass.
    EXPECT_LT(mid.at(6, 3)[1], in.at(6, 3)[1] + 1e-6f);
  }
  // A linear file read as sRGB-coded is handed over unconverted, and comes back decoded.
  const CommandResult r =
      runRender({"--look", "dither", "mix=0", "--colorspace", "srgb", "-i", dir + "/lin.exr", "-o", dir + "/as_srgb.png"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Blue is 0.4 in the file; unconverted it becomes 0.4 * 255 = 102, while encoding it first would
  // give about 170.
  EXPECT_NEAR(sfx::cli::readImage(dir + "/as_srgb.png").at(0, 0)[2], 102.0f / 255.0f, 1e-6f);
}

TEST(RenderBundle, ATemporalLookOnAStillSaysSoOnce) {
  const std::string dir = scratchFolder("bundle_still");
  sfx::cli::writeImage(dir + "/still.png", sfx::cli::testClipFrame(1, 32, 18, 24));
  const std::string note = "note: timeslip works across frames, so a single still shows little of it";
  // The first case renders three frames so that a note printed for each frame would be found
  // twice. The clip in the second moves, and the look in the third is not temporal, so neither
  // gets the note.
  struct Case {
    std::vector<std::string> args;
    bool says;
  } cases[] = {
      {{"--look", "timeslip", "-i", dir + "/still.png", "--frames", "1-3", "-o", dir + "/t.%04d.png"}, true},
      {{"--look", "timeslip", "--size", "32x18", "--frames", "1-2", "-o", dir + "/c.%04d.png"}, false},
      {{"--look", "dither", "-i", dir + "/still.png", "-o", dir + "/d.png"}, false},
  };
  for (const Case& c : cases) {
    const CommandResult r = runRender(c.args);
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const size_t at = r.err.find(note);
    EXPECT_EQ(at != std::string::npos, c.says) << r.err;
    if (at != std::string::npos) {
      EXPECT_EQ(r.err.find(note, at + 1), std::string::npos) << "said more than once";
    }
  }
}

TEST(RenderBundle, TemporalLookReadsEarlierFramesFromTheSequence) {
  const std::string dir = scratchFolder("bundle_temporal");
  // Each frame is one flat grey, 0.09 for frame 1 up to 0.9 for frame 10, so a level in an output
  // tells which input frame it came from.
  for (int f = 1; f <= 10; ++f) {
    Image img(64, 48);
    for (size_t i = 0; i < img.pixels.size(); i += 4)
      img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = levelOf(f), img.pixels[i + 3] = 1;
    char name[32];
    std::snprintf(name, sizeof name, "/in.%04d.exr", f);
    sfx::cli::writeImage(dir + name, img);
  }
  const std::string in = dir + "/in.%04d.exr";
  const CommandResult all = runRender({"--look", "timeslip", "-i", in, "-o", dir + "/all.%04d.exr"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  for (int f = 1; f <= 10; ++f) ASSERT_TRUE(fs::exists(dir + "/all." + std::string(f < 10 ? "000" : "00") + std::to_string(f) + ".exr"));

  // Frame 1 has no earlier frames on disk: they repeat the first, so the picture stays flat.
  const auto [lo1, hi1] = greyRange(sfx::cli::readImage(dir + "/all.0001.exr"));
  EXPECT_NEAR(lo1, levelOf(1), 2e-3);
  EXPECT_NEAR(hi1, levelOf(1), 2e-3);
  // By frame 10 the slit-scan shows the whole sequence, from frame 1 to frame 10.
  const Image tenth = sfx::cli::readImage(dir + "/all.0010.exr");
  const auto [lo10, hi10] = greyRange(tenth);
  // The lowest grey is frame 1's 0.09 and the highest frame 10's 0.9, each within 0.002, so the
  // oldest and newest frames both reach the picture.
  EXPECT_NEAR(lo10, levelOf(1), 2e-3);
  EXPECT_NEAR(hi10, levelOf(10), 2e-3);

  // Rendering frame 10 alone reads the same earlier frames from disk.
  const CommandResult one = runRender({"--look", "timeslip", "-i", in, "-f", "10", "-o", dir + "/one.%04d.exr"});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  // Exact equality shows that the result depends on the frames on disk and not on state left by
  // rendering frames 1 to 9.
  EXPECT_EQ(sfx::cli::readImage(dir + "/one.0010.exr").pixels, tenth.pixels);
  // A still image has no past: the same look leaves it flat.
  const CommandResult still = runRender({"--look", "timeslip", "-i", dir + "/in.0010.exr", "-f", "10", "-o", dir + "/still.exr"});
  // The input names one file without a number pattern, so frames 1 to 9 lie beside it unused
  // although frame 10 is asked for.
  ASSERT_EQ(still.exitCode, 0) << still.err;
  const auto [loS, hiS] = greyRange(sfx::cli::readImage(dir + "/still.exr"));
  EXPECT_NEAR(loS, levelOf(10), 2e-3);
  EXPECT_NEAR(hiS, levelOf(10), 2e-3);
}

#ifdef PROBE_BUNDLE
// Runs against another bundle, whose path the PROBE_BUNDLE macro supplies, with looks that fail
// here. A reason the plugin gives is quoted after the frame number, running out of memory has a
// message of its own, and the last case is checked just for the failed frame's number.
TEST(RenderBundle, AFailedRenderExitsOneWithThePluginsReason) {
  const std::string dir = scratchFolder("bundle_failed");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--look", "idle"}, "idle: frame 1 failed: TAVELUND FX PROBE IDLE: not available yet"},
      {{"--look", "fail", "how=Memory"}, "fail: out of memory rendering frame 1 at 32\u00d718"},
      {{"--look", "fail", "how=Other"}, "fail: frame 1 failed"},
  };
  for (Case& c : cases) {
    // %d adds no padding, so the first frame would be o.1.png, the name checked below.
    std::vector<std::string> args{"--bundle", PROBE_BUNDLE, "--size", "32x18", "-f", "1-3", "-o", dir + "/o.%d.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = runRender(args);
    SCOPED_TRACE(c.says);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(has(r.err, "tavelund-render: error: " + c.says)) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/o.1.png")) << "a failed frame writes no file";
  }
}
#endif
