// Frames handed to the writer while their pictures are still being copied on another thread: the
// encoder waits for each, and a copy that fails is that frame's failure, with nothing after it put
// in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "run_command.h"
#include "tools/render/cli_error.h"
#include "tools/render/frame_pipeline.h"
#include "tools/render/output_file.h"

using namespace sfx::cli;
namespace fs = std::filesystem;

TEST(PendingPictures, AreWaitedForAndAFailedOneEndsTheFilesInOrder) {
  for (int threads : {0, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " encoder threads");
    const std::string dir = scratchFolder("pending_" + std::to_string(threads));
    std::vector<std::promise<Image>> pictures(6);
    std::string error;
    {
      FrameWriter writer(threads ? 6 : 0, threads, FileColour::Raw, nullptr);
      // The pictures come later, from another thread; frame 4's copy runs out of memory.
      std::thread copier;
      try {
        for (int i = 0; i < 6; ++i) {
          if (threads == 0) {
            // One frame after another: each picture is there before its frame is written.
            if (i == 4) pictures[i].set_exception(std::make_exception_ptr(CliError(kExitRenderFailed, "no memory for 4")));
            else pictures[i].set_value(Image(3, 2));
          }
          writer.write(i, dir + "/f" + std::to_string(i) + ".exr", pictures[i].get_future(), TargetState{});
        }
        if (threads) {
          copier = std::thread([&pictures] {
            for (int i = 5; i >= 0; --i) {
              if (i == 4) pictures[i].set_exception(std::make_exception_ptr(CliError(kExitRenderFailed, "no memory for 4")));
              else pictures[i].set_value(Image(3, 2));
            }
          });
        }
        writer.finish();
      } catch (const CliError& e) {
        error = e.what();
      }
      if (copier.joinable()) copier.join();
    }
    EXPECT_EQ(error, "no memory for 4");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(fs::exists(dir + "/f" + std::to_string(i) + ".exr"), i < 4) << i;
  }
}
