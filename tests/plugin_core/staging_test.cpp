// Host image views, the byte range of an image whatever its row order, and the staging copies.
#include "plugin/looks/staging.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/log.h"
#include "plugin/looks/gpu_road.h"
#include "plugin/looks/presets.h"
#include "plugin/looks/render_error.h"
#include "platform/os/os.h"
#include "tests/support/scratch.h"

namespace tavelund {
namespace {

// Device memory stands in as host memory; copies can be made to fail.
class CopyRoad : public GpuRoad {
 public:
  bool failDtoH = false, failHtoD = false;
  size_t lastBytes = 0;
  const void* lastFrom = nullptr;
  sfx::Backend* backendFor(void*, std::string* e) override {
    *e = "none";
    return nullptr;
  }
  bool copyDtoH(void* h, const void* d, size_t n, void*) override {
    lastBytes = n;
    lastFrom = d;
    if (failDtoH) return false;
    std::memcpy(h, d, n);
    return true;
  }
  bool copyHtoD(void* d, const void* h, size_t n, void*) override {
    if (failHtoD) return false;
    std::memcpy(d, h, n);
    return true;
  }
  int64_t vramFreeMB() override { return -1; }
  std::string diagnostics() override { return ""; }
  int pushedContexts() override { return 0; }
  void popPushedContextsTo(int) override {}
};

TEST(ImageView, ComponentsOfTheHostSets) {
  EXPECT_EQ(componentsOf("OfxImageComponentRGBA"), 4);
  EXPECT_EQ(componentsOf("OfxImageComponentRGB"), 3);
  EXPECT_EQ(componentsOf("OfxImageComponentAlpha"), 1);
}

TEST(ImageByteRange, CoversTheRowsWhicheverWayTheyRun) {
  std::vector<float> mem(4 * 3 * 8, 0.0f);  // 3 rows of 8 floats (2 RGBA pixels), stride 32 bytes
  HostImageInfo up{mem.data(), 32, 4, 0, 0, 2, 3, true};
  ByteRange r = imageByteRange(up);
  EXPECT_EQ(r.start, reinterpret_cast<char*>(mem.data()));
  EXPECT_EQ(r.bytes, 2u * 32 + 2 * 4 * 4);
  // Rows running downwards: data is the bottom row, stored last.
  HostImageInfo down{reinterpret_cast<char*>(mem.data()) + 64, -32, 4, 0, 0, 2, 3, true};
  r = imageByteRange(down);
  EXPECT_EQ(r.start, reinterpret_cast<char*>(mem.data()));
  EXPECT_EQ(r.bytes, 2u * 32 + 2 * 4 * 4);
  HostImageInfo empty{mem.data(), 32, 4, 0, 0, 0, 3, true};
  EXPECT_EQ(imageByteRange(empty).bytes, 0u);
}

TEST(StagingCopy, NegativeRowBytesRoundTripThroughHostMemory) {
  CopyRoad road;
  setGpuRoadForTesting(&road);
  // 2 by 3 RGBA with padded rows of 40 bytes, stored top row first (negative row bytes).
  std::vector<char> device(40 * 3, 0);
  for (size_t i = 0; i < device.size(); ++i) device[i] = static_cast<char>(i);
  HostImageInfo img{device.data() + 80, -40, 4, 5, 7, 7, 10, true};
  StagingValues sv{true, nullptr, "L"};
  StagedImage holder;
  sfx::HostImageView v = stagingCopy(sv, img, holder);
  EXPECT_EQ(road.lastFrom, device.data());
  EXPECT_EQ(road.lastBytes, 2u * 40 + 32);
  EXPECT_EQ(v.rowBytes, -40);
  EXPECT_EQ(v.x1, 5);
  // The view's first pixel is the host copy of the image's own first pixel.
  EXPECT_EQ(std::memcmp(v.data, device.data() + 80, 32), 0);
  // Writing the bottom row of the copy and staging back lands in the device's bottom row only.
  std::memset(holder.host.data() + holder.dataOffset, 0x7f, 32);
  stageBack(sv, holder);
  EXPECT_EQ(device[80], 0x7f);
  EXPECT_EQ(device[79], 79);  // row padding before it untouched
  EXPECT_EQ(device[112], 112);  // and the bytes after the last pixel never copied
  setGpuRoadForTesting(nullptr);
}

TEST(StagingCopy, WithoutStagingTheViewIsTheImageItself) {
  std::vector<float> mem(8, 1.0f);
  HostImageInfo img{mem.data(), 16, 4, 0, 0, 1, 2, true};
  StagedImage holder;
  sfx::HostImageView v = stagingCopy(StagingValues{}, img, holder);
  EXPECT_EQ(v.data, mem.data());
  EXPECT_TRUE(holder.host.empty());
}

std::string readLog() {
  std::ifstream in(sfx::logPath());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(StagingCopy, FailedCopiesEitherWayLogAndFail) {
  static const std::string& dir = *new std::string(sfxtest::makeScratchFolder("tavelund_staging"));
  ASSERT_FALSE(dir.empty());
  sfx::os::setEnvVar("TEMP", dir);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(sfxtest::pathOfUtf8(dir), ec);
  });
  CopyRoad road;
  setGpuRoadForTesting(&road);
  std::vector<float> mem(8, 1.0f);
  HostImageInfo img{mem.data(), 16, 4, 0, 0, 1, 2, true};
  StagingValues sv{true, nullptr, "TAVELUND FX PROBE"};
  for (int way = 0; way < 2; ++way) {
    sfx::resetLogForTesting();
    road.failDtoH = way == 0;
    road.failHtoD = way == 1;
    StagedImage holder;
    try {
      stagingCopy(sv, img, holder);
      stageBack(sv, holder);
      ADD_FAILURE() << "no failure for way " << way;
    } catch (const RenderError& e) {
      EXPECT_EQ(e.status, RenderStatus::Failed);
    }
    EXPECT_NE(readLog().find("TAVELUND FX PROBE: staging copy failed"), std::string::npos);
  }
  setGpuRoadForTesting(nullptr);
}

TEST(ProcessingScale, FactorsHalvedToKeep64By36) {
  struct Case {
    int q, W, H, f, pw, ph;
  } cases[] = {
      {4, 400, 300, 4, 100, 75}, {2, 100, 60, 1, 100, 60}, {0, 1920, 1080, 1, 1920, 1080},
      {1, 1920, 1080, 1, 1920, 1080}, {3, 1920, 1080, 4, 480, 270}, {9, 1920, 1080, 8, 240, 135},
      {-3, 1920, 1080, 1, 1920, 1080}, {4, 1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Scale s = processingScale(c.q, c.W, c.H);
    EXPECT_EQ(s.f, c.f) << c.q << " " << c.W;
    EXPECT_EQ(s.pw, c.pw) << c.q << " " << c.W;
    EXPECT_EQ(s.ph, c.ph) << c.q << " " << c.W;
  }
}

// Integer parameters' defaults and ranges as the host gets them.
TEST(TruncToInt, TowardsZeroWithinTheIntRange) {
  struct Case {
    double v;
    int want;
  } cases[] = {
      {2.9, 2},          {-2.9, -2},         {0.0, 0},         {std::nan(""), 0},         {2147483646.5, 2147483646},
      {2147483647.0, INT_MAX}, {1e12, INT_MAX}, {-2147483647.5, -2147483647}, {-2147483648.0, INT_MIN}, {-1e12, INT_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(truncToInt(c.v), c.want) << c.v;
}

// What a host may hand over that cannot be read as float pixels of its components.
TEST(ImageFault, RefusesWhatCannotHoldItsPixels) {
  std::vector<float> mem(64 * 4);
  struct Case {
    const char* what;
    HostImageInfo img;
    const char* fault;  // start of the expected text; empty: sound
  };
  const Case cases[] = {
      {"sound RGBA", {mem.data(), 4 * 16, 4, 10, 20, 14, 24, true}, ""},
      {"sound, rows running downwards", {mem.data(), -4 * 16, 4, 0, 0, 4, 4, true}, ""},
      {"RGB rows exactly long enough", {mem.data(), 4 * 12, 3, 0, 0, 4, 4, true}, ""},
      {"8-bit rows labelled float", {mem.data(), 4 * 4, 4, 0, 0, 4, 4, true}, "row bytes 16 cannot hold 4 float pixels of 4"},
      {"short rows running downwards", {mem.data(), -15, 1, 0, 0, 4, 4, true}, "row bytes -15 cannot hold"},
      {"no data", {nullptr, 64, 4, 0, 0, 4, 4, true}, "no pixel data"},
      {"inverted across", {mem.data(), 64, 4, 5, 0, 4, 4, true}, "bounds 5,0 to 4,4 are inverted"},
      {"inverted up and down", {mem.data(), 64, 4, 0, 3, 4, 2, true}, "bounds 0,3 to 4,2 are inverted"},
      {"no columns, no data", {nullptr, 0, 4, 7, 0, 7, 5, true}, ""},
      {"no rows, no data", {nullptr, 0, 4, 0, 7, 5, 7, true}, ""},
  };
  for (const Case& c : cases) {
    const std::string got = imageFault(c.img);
    if (*c.fault == 0) {
      EXPECT_EQ(got, "") << c.what;
    } else {
      EXPECT_EQ(got.rfind(c.fault, 0), 0u) << c.what << ": " << got;
    }
  }
}

}  // namespace
}  // namespace tavelund
