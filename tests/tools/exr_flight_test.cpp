// Frames in flight when the files are coded on their coder's own pool (EXR): fewer coders at once,
// within the same budget, and the rest of the plan as for other files.
#include <gtest/gtest.h>

#include "tools/render/frame_pipeline.h"
#include "tools/render/image.h"

using namespace sfx::cli;

namespace {
constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kFrame = size_t{1920} * 1080 * 16;
}  // namespace

TEST(ExrFlight, PooledCodersAreFewerAndTheBudgetHolds) {
  struct Case {
    size_t budget;
    unsigned cores;
  } cases[] = {{1024 * kMiB, 15}, {1024 * kMiB, 2}, {6 * kFrame, 64}, {64 * 1024 * kMiB, 64}};
  for (const Case& c : cases)
    for (bool decode : {false, true})
      for (bool encode : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.budget << " bytes, " << c.cores << " cores, pooled " << decode << encode);
        const FlightPlan plain = planFlight(c.budget, kFrame, 24, c.cores);
        const FlightPlan p = planFlight(c.budget, kFrame, 24, c.cores, decode, encode);
        EXPECT_GE(p.decoders, 1);
        EXPECT_GE(p.encoders, 1);
        EXPECT_LE(p.decoders, decode ? 2 : plain.decoders);
        EXPECT_LE(p.encoders, encode ? 3 : plain.encoders);
        if (!decode) {
          EXPECT_EQ(p.decoders, plain.decoders);
        }
        if (!encode && !decode) {
          EXPECT_EQ(p.encoders, plain.encoders);
        }
        const size_t flight = static_cast<size_t>(p.ahead) * kFrame + static_cast<size_t>(p.behind) * (kFrame + kFrame / 4);
        EXPECT_LE(flight, c.budget / 2);
        const size_t copies = p.hostCopies ? static_cast<size_t>(p.decoders + 2) * kFrame : 0;
        EXPECT_EQ(p.keptBudget + flight + copies, c.budget);
      }
  // A budget too small for frames in flight keeps none, whatever the coding.
  const FlightPlan none = planFlight(3 * kFrame, kFrame, 24, 15, true, true);
  EXPECT_EQ(none.ahead + none.behind + none.decoders + none.encoders, 0);
}

TEST(ExrFlight, OnlyExrIsCodedOnItsOwnPool) {
  for (const char* path : {"a.exr", "dir/b.EXR", "shot.%04d.exr"}) EXPECT_TRUE(codedOnOwnPool(path)) << path;
  for (const char* path : {"", "a.png", "a.exr.png", "exr", "a.tif"}) EXPECT_FALSE(codedOnOwnPool(path)) << path;
}
