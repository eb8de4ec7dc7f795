// Source pictures copied into the host's images on the workers that make them ahead: the copies
// come in order with the picture's rows bottom-up, a failed picture reports its error when asked,
// and without a host form or frames ahead the caller copies each picture itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "host/host.h"
#include "tools/render/cli_error.h"
#include "tools/render/frame_pipeline.h"

using namespace sfx::cli;

namespace {

// Two-row pictures whose top row holds their number and bottom row its negative; one number fails.
class NumberedSource final : public FrameSource {
 public:
  int firstFrame() const override { return 1; }
  int lastFrame() const override { return 12; }
  int width() const override { return 3; }
  int height() const override { return 2; }
  std::shared_ptr<const Image> frame(int f) override { return make(shownFrame(f)); }
  int shownFrame(int f) const override { return std::clamp(f, 1, 12); }
  std::shared_ptr<const Image> make(int shown) const override {
    if (std::this_thread::get_id() != testThread) {
      std::lock_guard<std::mutex> lock(m);
      startedAhead.insert(shown);
      started.notify_all();
    }
    if (shown == failing) ioError("cannot read image " + std::to_string(shown));
    auto img = std::make_shared<Image>(3, 2);
    for (int x = 0; x < 3; ++x) {
      img->at(x, 0)[0] = static_cast<float>(shown);
      img->at(x, 1)[0] = -static_cast<float>(shown);
    }
    return img;
  }
  bool holds(int shown) const override { return shown == held; }
  std::string describe() const override { return "numbered"; }
  // Until a worker has started on `shown` (a frame asked for before that is made by the caller).
  bool waitStarted(int shown) const {
    std::unique_lock<std::mutex> lock(m);
    return started.wait_for(lock, std::chrono::seconds(20), [&] { return startedAhead.count(shown) > 0; });
  }

  int failing = -1;
  int held = -1;  // the picture frame() hands over without making it
  std::thread::id testThread = std::this_thread::get_id();
  mutable std::mutex m;
  mutable std::condition_variable started;
  mutable std::set<int> startedAhead;
};

// The host's image of a picture, first row at the bottom; notes the threads it ran on.
struct CountingForm {
  std::mutex m;
  std::set<std::thread::id> threads;
  std::shared_ptr<sfx::host::HostImage> operator()(const Image& img) {
    {
      std::lock_guard<std::mutex> lock(m);
      threads.insert(std::this_thread::get_id());
    }
    auto hi = sfx::host::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, img.width, img.height});
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        std::copy(img.at(x, img.height - 1 - y), img.at(x, img.height - 1 - y) + 4, hi->floatPixel(x, y));
    return hi;
  }
};

}  // namespace

TEST(HostCopies, AreMadeOnTheWorkersAndHandedOverInOrder) {
  NumberedSource source;
  source.failing = 5;
  CountingForm form;
  const std::vector<int> order{1, 2, 3, 4, 5, 6, 7, 12, 13};
  {
    AheadSource ahead(source, order, 3, 2, [&form](const Image& img) { return form(img); });
    for (size_t i = 0; i < order.size(); ++i) {
      ahead.advance(i);
      const int f = order[i];
      if (f != 13) {
        ASSERT_TRUE(source.waitStarted(f)) << f;
      }
      if (f == 5) {
        try {
          ahead.hostFrame(f);
          ADD_FAILURE() << "no error";
        } catch (const CliError& e) {
          EXPECT_EQ(e.code(), kExitInputOutput);
          EXPECT_STREQ(e.what(), "cannot read image 5");
        }
        continue;
      }
      if (f == 13) {
        // 13 shows the picture of 12, already handed over: the caller makes it itself.
        EXPECT_EQ(ahead.hostFrame(f), nullptr);
        EXPECT_EQ(ahead.frame(f)->pixels[0], 12.0f);
        continue;
      }
      const std::shared_ptr<sfx::host::HostImage> hi = ahead.hostFrame(f);
      ASSERT_NE(hi, nullptr) << f;
      // The host's row 0 is the picture's bottom row.
      EXPECT_EQ(hi->floatPixel(2, 0)[0], -static_cast<float>(f));
      EXPECT_EQ(hi->floatPixel(2, 1)[0], static_cast<float>(f));
      // Asked again (the plug-in reads a time twice), the picture comes from the source.
      EXPECT_EQ(ahead.hostFrame(f), nullptr);
      EXPECT_EQ(ahead.frame(f)->pixels[0], static_cast<float>(f));
    }
  }
  std::lock_guard<std::mutex> lock(form.m);
  EXPECT_FALSE(form.threads.empty());
  EXPECT_EQ(form.threads.count(std::this_thread::get_id()), 0u) << "copied on the render's thread";
}

TEST(HostCopies, NoneWithoutAFormOrFramesAhead) {
  NumberedSource source;
  CountingForm form;
  const std::vector<int> order{1, 2, 3};
  AheadSource plain(source, order, 2, 1);
  AheadSource none(source, order, 0, 0, [&form](const Image& img) { return form(img); });
  for (size_t i = 0; i < order.size(); ++i) {
    for (AheadSource* a : {&plain, &none}) {
      a->advance(i);
      EXPECT_EQ(a->hostFrame(order[i]), nullptr);
      EXPECT_EQ(a->frame(order[i])->pixels[0], static_cast<float>(order[i]));
    }
  }
  std::lock_guard<std::mutex> lock(form.m);
  EXPECT_TRUE(form.threads.empty());
}

TEST(HostCopies, AFirstPictureTheSourceHoldsIsNotMadeAgain) {
  NumberedSource source;
  source.held = 1;
  CountingForm form;
  const std::vector<int> order{1, 2, 3};
  {
    AheadSource ahead(source, order, 3, 2, [&form](const Image& img) { return form(img); });
    ASSERT_TRUE(source.waitStarted(3));
    EXPECT_EQ(ahead.hostFrame(1), nullptr);
    EXPECT_EQ(ahead.frame(1)->pixels[0], 1.0f);
    ahead.advance(1);
    EXPECT_NE(ahead.hostFrame(2), nullptr);
  }
  std::lock_guard<std::mutex> lock(source.m);
  EXPECT_EQ(source.startedAhead, (std::set<int>{2, 3}));
}
