// tavelund-render never loses or corrupts a file: full disks, concurrent writers, interruptions,
// damaged inputs, read-only outputs and sequences with gaps, run as a user would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "run_command.h"
#include "tools/render/image.h"
#include "tools/render/test_clip.h"

using sfx::cli::Image;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A file that cannot be opened gives an empty string, the same as an empty file, so comparing two
// reads proves nothing unless one is known to have contents.
std::string bytesOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every name in the folder but those given.
std::vector<std::string> othersIn(const std::string& dir, const std::vector<std::string>& expected) {
  // Reports extra names and not absent ones, so a test that needs a file to exist must check it
  // separately.
  std::vector<std::string> others;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
  }
  return others;
}

std::vector<std::string> renderArgs(const std::string& size, const std::string& out, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"--look", "dither", "--size", size, "-o", out};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

}  // namespace

TEST(RenderFiles, AFileSizeLimitFailsTheWriteAndKeepsTheOldFile) {
  for (const std::string ext : {".png", ".exr"}) {
    SCOPED_TRACE(ext);
    const std::string dir = scratchFolder("files_fsize" + ext.substr(1));
    const std::string out = dir + "/out" + ext;
    ASSERT_EQ(runRender(renderArgs("64x36", out)).exitCode, 0);
    const std::string old = bytesOf(out);
    ASSERT_FALSE(old.empty());

    ChildLimits limits;
    limits.fileSize = 4096;  // the new picture needs more
    // Going past the size limit raises SIGXFSZ, which ends a process by default. With it ignored
    // the write fails with EFBIG, whose text is the "File too large" in the message.
    limits.ignoreFileSizeSignal = true;
    const CommandResult r = runRender(renderArgs("640x360", out, {"--preset", "single bit"}), limits);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_TRUE(has(r.err, "tavelund-render: error: cannot write " + out + ": File too large")) << r.err;
    EXPECT_FALSE(has(r.err, ".part")) << "the temporary file's name is not shown: " << r.err;
    EXPECT_EQ(bytesOf(out), old) << "the old file stays byte for byte";
    EXPECT_EQ(othersIn(dir, {"out" + ext}), std::vector<std::string>{}) << "no temporary file is left";

    // A sequence stops at the first frame that cannot be written; no empty frames appear.
    const CommandResult seq = runRender(renderArgs("640x360", dir + "/s.%04d" + ext, {"-f", "1-3"}), limits);
    // The message names frame 1, and the folder check after it would find frames 2 and 3 if the
    // run had gone on and left files.
    EXPECT_EQ(seq.exitCode, 3) << seq.err;
    EXPECT_TRUE(has(seq.err, "cannot write " + dir + "/s.0001" + ext)) << seq.err;
    EXPECT_EQ(othersIn(dir, {"out" + ext}), std::vector<std::string>{});
  }
}

TEST(RenderFiles, TwoRendersOfOneOutputAtOnceLeaveOneWholeFile) {
  const std::string dir = scratchFolder("files_race");
  const std::string a = dir + "/a.png", b = dir + "/b.png", out = dir + "/out.png";
  // The two pictures, each rendered alone.
  ASSERT_EQ(runRender(renderArgs("320x180", a)).exitCode, 0);
  ASSERT_EQ(runRender(renderArgs("320x180", b, {"--preset", "single bit"})).exitCode, 0);
  const Image pa = sfx::cli::readImage(a), pb = sfx::cli::readImage(b);
  // The pictures must differ, or matching one of them below would say nothing about which render
  // won.
  ASSERT_NE(pa.pixels, pb.pixels);

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Each round starts without an output, so both renders set out to create it; on the first
    // round there is nothing to remove, which remove accepts.
    fs::remove(out);
    RunningCommand first(renderArgs("320x180", out), {});
    // Both processes are started before either is waited for, so that they can overlap.
    RunningCommand second(renderArgs("320x180", out, {"--preset", "single bit"}), {});
    const CommandResult r1 = first.wait(), r2 = second.wait();
    int ok = 0;
    for (const CommandResult* r : {&r1, &r2}) {
      if (r->exitCode == 0) {
        ++ok;
        continue;
      }
      // The one that lost says so, and why.
      EXPECT_EQ(r->exitCode, 3) << r->err;
      EXPECT_TRUE(has(r->err, "another process wrote " + out + " while this one rendered; its file was kept")) << r->err;
    }
    // How the two overlap is up to the scheduler, so both may succeed; at least one must.
    EXPECT_GE(ok, 1);
    const Image result = sfx::cli::readImage(out);
    EXPECT_TRUE(result.pixels == pa.pixels || result.pixels == pb.pixels) << "one whole picture";
    EXPECT_EQ(othersIn(dir, {"a.png", "b.png", "out.png"}), std::vector<std::string>{});
  }
}

TEST(RenderFiles, AnInterruptedWriteLeavesNoTemporaryFile) {
  struct Case {
    // A process ended by signal n is reported as 128 + n: SIGTERM is 15 and gives 143, SIGINT is 2
    // and gives 130.
    int sig, code;
  } cases[] = {{SIGTERM, 143}, {SIGINT, 130}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    const std::string dir = scratchFolder("files_signal" + std::to_string(c.sig));
    const std::string old = dir + "/out.0001.png";
    // These bytes are no PNG, so a frame that still holds them can later be told from a new
    // picture.
    std::ofstream(old, std::ios::binary) << "earlier render";
    // The large size makes each write last longer, which helps the polling below to catch it, and
    // three frames leave work to interrupt.
    RunningCommand run(renderArgs("2048x2048", dir + "/out.%04d.png", {"-f", "1-3"}), {});
    // Wait for the temporary file of a frame, then interrupt the write.
    bool seen = false;
    // Polls about every 200 microseconds, since the temporary file is short-lived; its name starts
    // with a dot, unlike the frames' names. The two-minute limit turns a render that makes no such
    // file into a failure instead of a hang.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !seen && std::chrono::steady_clock::now() < until;) {
      for (const auto& e : fs::directory_iterator(dir)) seen = seen || e.path().filename().string()[0] == '.';
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(seen) << "the render wrote no temporary file";
    run.signal(c.sig);
    const CommandResult r = run.wait();
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    // Frames are either the earlier file or a whole new picture.
    for (int f = 1; f <= 3; ++f) {
      const std::string path = dir + "/out.000" + std::to_string(f) + ".png";
      // Where the signal lands varies, so a frame may be absent, untouched or new, and just a new
      // one has to decode.
      if (!fs::exists(path) || bytesOf(path) == "earlier render") continue;
      EXPECT_EQ(sfx::cli::readImage(path).width, 2048) << path;
    }
  }
}

TEST(RenderFiles, ATruncatedInputFailsWithItsName) {
  const std::string dir = scratchFolder("files_truncated");
  const Image clip = sfx::cli::testClipFrame(5, 320, 180, 24);
  // A JPEG through OpenImageIO, a PNG through the command's own writer.
  {
    auto out = OIIO::ImageOutput::create(dir + "/whole.jpg");
    ASSERT_TRUE(out);
    // Four channels match the layout of clip.pixels, so write_image can take the buffer as it is.
    const OIIO::ImageSpec spec(clip.width, clip.height, 4, OIIO::TypeDesc::UINT8);
    ASSERT_TRUE(out->open(dir + "/whole.jpg", spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, clip.pixels.data()));
    ASSERT_TRUE(out->close());
  }
  sfx::cli::writeImage(dir + "/whole.png", clip);
  for (const char* name : {"whole.jpg", "whole.png"}) {
    const std::string whole = bytesOf(dir + "/" + name);
    // Cutting at half the bytes leaves the header that identifies the format and loses pixel data,
    // so the failure comes from decoding, not from an unknown file type. The extension is kept for
    // the same reason.
    const std::string cut = dir + "/cut" + fs::path(name).extension().string();
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
    SCOPED_TRACE(name);
    // The whole file must render, or the failure of its cut copy would prove nothing about the
    // cut.
    EXPECT_EQ(runRender({"--look", "dither", "-i", dir + "/" + name, "-o", dir + "/ok.png"}).exitCode, 0);
    const CommandResult r = runRender({"--look", "dither", "-i", cut, "-o", dir + "/o.png"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_TRUE(has(r.err, "tavelund-render: error: cannot read image " + cut + ": ")) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/o.png"));
  }
}

TEST(RenderFiles, AReadOnlyOutputIsKeptUnlessForced) {
  const std::string dir = scratchFolder("files_readonly");
  const std::string out = dir + "/out.png", sheet = dir + "/sheet.png";
  std::ofstream(out, std::ios::binary) << "keep me";
  fs::permissions(out, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const CommandResult r = runRender(renderArgs("64x36", out));
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_TRUE(has(r.err, "tavelund-render: error: the output " + out + " is read-only; it was kept (--force replaces it)")) << r.err;
  EXPECT_EQ(bytesOf(out), "keep me");
  // The contact sheet too, before any frame is rendered.
  std::ofstream(sheet, std::ios::binary) << "keep me";
  fs::permissions(sheet, fs::perms::owner_read);
  const CommandResult s = runRender(renderArgs("64x36", dir + "/f.png", {"--contact-sheet", sheet}));
  EXPECT_EQ(s.exitCode, 3) << s.err;
  EXPECT_TRUE(has(s.err, "the output " + sheet + " is read-only")) << s.err;
  EXPECT_FALSE(fs::exists(dir + "/f.png"));

  // The output is still read-only here, so success means the file was replaced in spite of its
  // mode.
  const CommandResult forced = runRender(renderArgs("64x36", out, {"--force"}));
  ASSERT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(sfx::cli::readImage(out).width, 64);
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read)
      << "the replaced file keeps its permissions";
}

TEST(RenderFiles, ASequenceWithGapsRendersTheFramesOnDisk) {
  const std::string dir = scratchFolder("files_gaps");
  // Frames 3, 6 and 7 are missing: one gap of a single frame and one of two, which the message
  // prints as 3 and 6-7.
  for (int f : {1, 2, 4, 5, 8}) {
    char name[32];
    std::snprintf(name, sizeof name, "/in.%04d.png", f);
    sfx::cli::writeImage(dir + name, sfx::cli::testClipFrame(f, 64, 36, 24));
  }
  const std::string in = dir + "/in.%04d.png";
  // No frame range is given, so the numbers come from the files found, and a gap is reported
  // without being an error.
  const CommandResult r = runRender({"--look", "timeslip", "-i", in, "-o", dir + "/out/o.%04d.png", "--contact-sheet",
                                     dir + "/sheet.png", "--columns", "8", "--tile-width", "32"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(has(r.err, "tavelund-render: input frames not on disk, not rendered: 3, 6-7")) << r.err;
  EXPECT_TRUE(has(r.out, "timeslip: 5 frames of " + in)) << r.out;
  for (int f = 1; f <= 8; ++f) {
    const bool onDisk = f != 3 && f != 6 && f != 7;
    EXPECT_EQ(fs::exists(dir + "/out/o.000" + std::to_string(f) + ".png"), onDisk) << f;
  }
  // The contact sheet holds the five rendered frames, as a sheet of their files does.
  std::vector<std::string> sheetArgs{"--sheet", dir + "/files.png", "--columns", "8", "--tile-width", "32"};
  for (int f : {1, 2, 4, 5, 8}) sheetArgs.push_back(dir + "/out/o.000" + std::to_string(f) + ".png");
  ASSERT_EQ(runRender(sheetArgs).exitCode, 0);
  EXPECT_EQ(sfx::cli::readImage(dir + "/sheet.png").width, sfx::cli::readImage(dir + "/files.png").width);
  // Frames asked for by number must all be there, before anything is written.
  const CommandResult asked = runRender({"--look", "timeslip", "-i", in, "-f", "1-5", "-o", dir + "/f.%04d.png"});
  EXPECT_EQ(asked.exitCode, 3);
  EXPECT_TRUE(has(asked.err, "input frame 3 not found: " + dir + "/in.0003.png")) << asked.err;
  // Frame 1 does exist, so no output for it shows the whole range was checked first.
  EXPECT_FALSE(fs::exists(dir + "/f.0001.png"));
}

TEST(RenderFiles, FrameMemoryChangesNoPicture) {
  const std::string dir = scratchFolder("files_memory");
  for (int f = 1; f <= 12; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "/in.%04d.png", f);
    sfx::cli::writeImage(dir + name, sfx::cli::testClipFrame(f, 96, 54, 24));
  }
  const std::string in = dir + "/in.%04d.png";
  // Frames 10 to 12 are asked for out of 12 on disk, which leaves earlier ones for the temporal
  // look to read.
  const std::vector<std::string> base{"--look", "timeslip", "-i", in, "-f", "10-12", "mode=Trails"};
  auto render = [&](const std::string& name, const std::string& memory) {
    std::vector<std::string> args = base;
    // An empty string leaves the option out, so that run uses the default budget.
    if (!memory.empty()) args.insert(args.end(), {"--frame-memory", memory});
    // EXR keeps the float results, so a difference too small for an 8-bit PNG would still show.
    args.insert(args.end(), {"-o", dir + "/" + name + ".%04d.exr"});
    const CommandResult r = runRender(args);
    // This check must be an EXPECT: an ASSERT returns without a value, which a lambda that returns
    // pixels cannot do.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return sfx::cli::readImage(dir + "/" + name + ".0012.exr").pixels;
  };
  const auto plenty = render("plenty", "");
  EXPECT_EQ(render("none", "0"), plenty) << "with no frame kept, frames are read again";
  // A 96x54 frame of four floats is 82,944 bytes. 170K is 174,080 bytes, room for two frames
  // (165,888) and not for three.
  EXPECT_EQ(render("two", "170K"), plenty) << "two frames kept";
}

// Address-space limits cannot hold under the sanitizers, which reserve vast shadow memory.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(RenderFiles, RunningOutOfMemoryIsARenderFailure) {
  const std::string dir = scratchFolder("files_oom");
  ChildLimits limits;
  // The LL suffix is needed because 3 << 30 does not fit in an int.
  limits.addressSpace = 3LL << 30;  // one 16384x16384 float frame alone needs 4 GiB
  const CommandResult r = runRender(renderArgs("16384x16384", dir + "/o.png"), limits);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(has(r.err, "tavelund-render: error: dither: out of memory rendering frame 1 at 16384\u00d716384")) << r.err;
  EXPECT_FALSE(fs::exists(dir + "/o.png"));
}
#endif
