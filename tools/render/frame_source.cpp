/*
 * Supplies source pictures from a generated clip, a single still or a numbered sequence, chosen by
 * openSource from the input text. For the clip and the sequence, frame() keeps the last picture
 * handed out and calls make() for a different one. make() leaves that kept picture alone, so
 * AheadSource's workers can call it while the render goes on.
 */
#include "tools/render/frame_source.h"

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>

#include "tools/render/cli_error.h"
#include "tools/render/spare_pixels.h"
#include "tools/render/test_clip.h"

namespace sfx::cli {

std::shared_ptr<const Image> TestClipSource::frame(int frame) {
  // Both tests are needed: after a make() that threw, the number is still the old one but the
  // picture is null.
  if (last_.second && last_.first == frame) return last_.second;
  last_.second.reset();  // not two full frames at once
  last_ = {frame, make(frame)};
  return last_.second;
}

std::shared_ptr<const Image> TestClipSource::make(int shown) const {
  return std::make_shared<const Image>(testClipFrame(shown, w_, h_, rate_));
}

std::string TestClipSource::describe() const {
  return "built-in test clip " + std::to_string(w_) + "x" + std::to_string(h_);
}

StillSource::StillSource(const std::string& path, FileColour colour)
    : path_(path), image_(std::make_shared<const Image>(readImage(path, colour))) {}

SequenceSource::SequenceSource(const std::string& pattern, FileColour colour)
    : pattern_(parseFramePattern(pattern)), text_(pattern), colour_(colour) {
  frames_ = pattern_.framesOnDisk();
  // Later code takes front() and back() of this list without checking, so an empty one must stop
  // here.
  if (frames_.empty()) ioError("input sequence not found: no file matches " + pattern);
  // The size from the first file's header: its pixels are decoded with the others, ahead of the render.
  std::tie(w_, h_) = readImageSize(pattern_.pathFor(frames_.front()));
}

bool SequenceSource::has(int frame) const { return std::binary_search(frames_.begin(), frames_.end(), frame); }

int SequenceSource::shownFrame(int frame) const {
  // Hold the ends; inside a gap, the nearest earlier frame.
  auto it = std::upper_bound(frames_.begin(), frames_.end(), frame);
  // With frames 10, 11 and 15 on disk, 13 finds 15 and steps back to 11, 99 steps back from the
  // end to 15, and 5 gives 10. The search needs the list ascending.
  return it == frames_.begin() ? frames_.front() : *(it - 1);
}

std::shared_ptr<const Image> SequenceSource::frame(int frame) {
  // Keyed by the picture shown, so frames inside a gap reuse one decode.
  const int f = shownFrame(frame);
  if (last_.second && last_.first == f) return last_.second;
  last_.second.reset();  // not two full frames at once
  auto img = make(f);
  last_ = {f, img};
  return img;
}

std::shared_ptr<const Image> SequenceSource::make(int shown) const {
  // Its pixels go on to the next picture decoded or copied once it is let go.
  auto decoded = std::make_unique<Image>(readImage(pattern_.pathFor(shown), colour_));
  // The deleter runs on whichever thread drops the last reference. The cast is allowed because the
  // Image was created non-const.
  std::shared_ptr<const Image> img(decoded.release(), [](const Image* p) {
    givePixels(std::move(const_cast<Image*>(p)->pixels));
    delete p;
  });
  if (img->width != w_ || img->height != h_)
    ioError("frame " + std::to_string(shown) + " of " + text_ + " is " + std::to_string(img->width) + "x" +
            std::to_string(img->height) + ", the sequence is " + std::to_string(w_) + "x" + std::to_string(h_));
  return img;
}

std::string SequenceSource::describe() const {
  return text_ + " (frames " + std::to_string(frames_.front()) + "-" + std::to_string(frames_.back()) + ", " +
         std::to_string(frames_.size()) + " on disk)";
}

std::unique_ptr<FrameSource> openSource(const std::string& input, int width, int height, double rate,
                                        FileColour colour) {
  if (input.empty()) return std::make_unique<TestClipSource>(width, height, rate);
  if (parseFramePattern(input).numbered) return std::make_unique<SequenceSource>(input, colour);
  return std::make_unique<StillSource>(input, colour);
}

}  // namespace sfx::cli
