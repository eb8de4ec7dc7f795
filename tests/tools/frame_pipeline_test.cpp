// Frames in flight: how many the frame memory allows, source pictures made ahead on other threads,
// files put in place in frame order with nothing after a failure, and every temporary file in
// flight removed by a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "run_command.h"
#include "tools/render/cli_error.h"
#include "tools/render/frame_pipeline.h"
#include "tools/render/output_file.h"

using namespace sfx::cli;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Pictures whose first value is their number; one number fails; holds the ends like a sequence.
class CountingSource final : public FrameSource {
 public:
  int firstFrame() const override { return 1; }
  int lastFrame() const override { return 20; }
  int width() const override { return 2; }
  int height() const override { return 1; }
  std::shared_ptr<const Image> frame(int f) override { return make(shownFrame(f)); }
  int shownFrame(int f) const override { return std::clamp(f, 1, 20); }
  std::shared_ptr<const Image> make(int shown) const override {
    if (std::this_thread::get_id() != renderThread) {
      std::lock_guard<std::mutex> lock(m);
      madeAhead.insert(shown);
    }
    if (shown == failing) ioError("cannot read image " + std::to_string(shown));
    auto img = std::make_shared<Image>(2, 1);
    img->pixels[0] = static_cast<float>(shown);
    return img;
  }
  std::string describe() const override { return "counting"; }

  int failing = -1;
  std::thread::id renderThread = std::this_thread::get_id();
  mutable std::mutex m;
  mutable std::multiset<int> madeAhead;  // by other threads than the render's
};

Image picture(float v) {
  Image img(3, 2);
  for (float& p : img.pixels) p = v;
  return img;
}

std::string name(const std::string& dir, int i) { return dir + "/f" + std::to_string(i) + ".exr"; }

}  // namespace

TEST(FlightPlan, StaysWithinTheBudgetAndKeepsNoneInFlightWhenItIsSmall) {
  const size_t frame = size_t{1920} * 1080 * 16;
  struct Case {
    size_t budget;
    int frames;
    unsigned cores;
    bool inFlight;
    bool hostCopies = false;  // the copies into the host's images off the render's thread
  } cases[] = {
      {0, 24, 15, false},          // --frame-memory 0: one frame after another
      {3 * frame, 24, 15, false},  // under four frames
      {1024 * kMiB, 1, 15, false}, // one frame has nothing to overlap
      {1024 * kMiB, 24, 15, true, true}, {1024 * kMiB, 24, 1, true, true},
      {6 * frame, 24, 64, true, false},  // room for frames in flight, not for the copies too
      {64 * 1024 * kMiB, 24, 64, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.budget << " bytes, " << c.frames << " frames, " << c.cores << " cores");
    const FlightPlan p = planFlight(c.budget, frame, c.frames, c.cores);
    EXPECT_EQ(p.ahead > 0 && p.behind > 0, c.inFlight);
    EXPECT_EQ(p.hostCopies, c.hostCopies);
    if (!c.inFlight) {
      EXPECT_EQ(p.ahead + p.behind + p.decoders + p.encoders, 0);
      EXPECT_EQ(p.keptBudget, c.budget);
      continue;
    }
    EXPECT_GE(p.decoders, 1);
    EXPECT_LE(p.decoders, p.ahead);
    EXPECT_GE(p.encoders, 1);
    EXPECT_LE(p.encoders, p.behind);
    const size_t flight = static_cast<size_t>(p.ahead) * frame + static_cast<size_t>(p.behind) * (frame + frame / 4);
    EXPECT_LE(flight, c.budget / 2);
    // Host copies: each decoder's copy into the host's image and two output images' worth, with a
    // quarter of the budget left for kept frames.
    const size_t copies = p.hostCopies ? static_cast<size_t>(p.decoders + 2) * frame : 0;
    EXPECT_EQ(p.keptBudget + flight + copies, c.budget);
    if (p.hostCopies) {
      EXPECT_GE(p.keptBudget, c.budget / 4);
    }
  }
}

TEST(AheadSource, HandsOverThePicturesOfTheSourceInOrderAndErrorsWhenAsked) {
  for (int depth : {0, 1, 3}) {
    SCOPED_TRACE(depth);
    CountingSource source;
    source.failing = 6;
    // Frames past the end show the last picture.
    const std::vector<int> order{1, 2, 3, 4, 5, 6, 7, 20, 21, 22};
    AheadSource ahead(source, order, depth, 2);
    for (size_t i = 0; i < order.size(); ++i) {
      ahead.advance(i);
      const int f = order[i];
      if (f == 6) {
        // The error of a picture made ahead comes when its frame is asked, with the source's text.
        try {
          ahead.frame(f);
          ADD_FAILURE() << "no error";
        } catch (const CliError& e) {
          EXPECT_EQ(e.code(), kExitInputOutput);
          EXPECT_STREQ(e.what(), "cannot read image 6");
        }
        continue;
      }
      ASSERT_EQ(ahead.frame(f)->pixels[0], static_cast<float>(std::min(f, 20)));
      // A frame read again (the plug-in reads earlier times too) still comes from the source.
      const int earlier = std::max(f - 1, 1);
      if (earlier != source.failing) {
        ASSERT_EQ(ahead.frame(earlier)->pixels[0], static_cast<float>(std::min(earlier, 20)));
      }
    }
    std::lock_guard<std::mutex> lock(source.m);
    // Each picture is made ahead once at most (20, shown by three frames, too), and none without depth.
    for (int shown : source.madeAhead) {
      EXPECT_EQ(source.madeAhead.count(shown), 1u) << shown;
    }
    if (depth == 0) {
      EXPECT_TRUE(source.madeAhead.empty());
    }
  }
}

TEST(FrameWriter, PutsFilesInPlaceInOrderAndNoneAfterAFailure) {
  // Encoding fails (a format not written) or putting in place does (another process wrote the
  // target meanwhile) at frame 3 of 8; with frames in flight and without.
  for (bool atCommit : {false, true}) {
    for (int threads : {0, 3}) {
      SCOPED_TRACE(testing::Message() << (atCommit ? "commit" : "encode") << " failure, " << threads << " threads");
      const std::string dir = scratchFolder("writer_" + std::to_string(atCommit) + std::to_string(threads));
      const std::string other = dir + "/f3.exr";
      if (atCommit) std::ofstream(other) << "another process";
      std::vector<int> written;
      bool ordered = true;
      std::string error;
      {
        FrameWriter writer(threads ? 6 : 0, threads, FileColour::Raw, [&](int n) {
          written.push_back(n);
          // n frames are in place, the next not yet.
          for (int i = 0; i < n; ++i) ordered = ordered && fs::exists(name(dir, i));
          ordered = ordered && (n == 3 || !fs::exists(name(dir, n)));
        });
        try {
          for (int i = 0; i < 8; ++i) {
            const std::string path = i == 3 && !atCommit ? dir + "/f3.tif" : name(dir, i);
            writer.write(i, path, picture(static_cast<float>(i)), TargetState{});
          }
          writer.finish();
        } catch (const CliError& e) {
          error = e.what();
        }
      }
      EXPECT_TRUE(ordered);
      EXPECT_EQ(written, (std::vector<int>{1, 2, 3}));
      EXPECT_NE(error.find(atCommit ? "another process wrote " + other : "cannot write " + dir + "/f3.tif"),
                std::string::npos)
          << error;
      for (int i = 0; i < 8; ++i) EXPECT_EQ(fs::exists(name(dir, i)), i < 3 || (atCommit && i == 3)) << i;
      if (atCommit) {
        std::ifstream in(other);
        std::string kept;
        std::getline(in, kept);
        EXPECT_EQ(kept, "another process");
      }
      for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    }
  }
}

// The thread sanitizer holds a signal to a forked child of its process until a point the child
// never reaches; under it the command's own signal test (RenderFiles) covers files in flight.
#if !defined(__SANITIZE_THREAD__)
TEST(FrameWriter, ASignalRemovesEveryTemporaryFileInFlight) {
  const std::string dir = scratchFolder("writer_signal");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    ::signal(SIGINT, SIG_DFL);
    removeTempFileOnSignals();
    std::vector<std::unique_ptr<TempOutput>> files;
    for (int i = 0; i < 5; ++i) {
      files.push_back(std::make_unique<TempOutput>(name(dir, i)));
      files.back()->writeAt("bytes", 5, 0);
    }
    files[2].reset();  // one finished before the signal: its slot is free again
    files.push_back(std::make_unique<TempOutput>(name(dir, 5)));
    alarm(30);  // a signal that ends nothing fails the test rather than hanging it
    if (write(ready[1], "r", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 5) << "five files in flight";
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_TRUE(fs::is_empty(dir)) << "temporary files left behind";
}
#endif
