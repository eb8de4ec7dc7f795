#include "tools/render/frame_source.h"

#include <algorithm>

#include "tools/render/cli_error.h"
#include "tools/render/test_clip.h"

namespace sfx::cli {

std::shared_ptr<const Image> TestClipSource::frame(int frame) {
  auto it = recent_.find(frame);
  if (it != recent_.end()) return it->second;
  auto img = std::make_shared<const Image>(testClipFrame(frame, w_, h_, rate_));
  if (recent_.size() >= 16) recent_.erase(recent_.begin());
  recent_[frame] = img;
  return img;
}

std::string TestClipSource::describe() const {
  return "built-in test clip " + std::to_string(w_) + "x" + std::to_string(h_);
}

StillSource::StillSource(const std::string& path) : path_(path), image_(std::make_shared<const Image>(readImage(path))) {}

SequenceSource::SequenceSource(const std::string& pattern) : pattern_(parseFramePattern(pattern)), text_(pattern) {
  frames_ = pattern_.framesOnDisk();
  if (frames_.empty()) ioError("input sequence not found: no file matches " + pattern);
  auto first = frame(frames_.front());
  w_ = first->width;
  h_ = first->height;
}

bool SequenceSource::has(int frame) const { return std::binary_search(frames_.begin(), frames_.end(), frame); }

std::shared_ptr<const Image> SequenceSource::frame(int frame) {
  // Hold the ends; inside a gap, the nearest earlier frame.
  auto it = std::upper_bound(frames_.begin(), frames_.end(), frame);
  const int f = it == frames_.begin() ? frames_.front() : *(it - 1);
  for (auto c = cache_.begin(); c != cache_.end(); ++c) {
    if (c->first == f) {
      cache_.splice(cache_.begin(), cache_, c);
      return cache_.front().second;
    }
  }
  auto img = std::make_shared<const Image>(readImage(pattern_.pathFor(f)));
  if (w_ > 0 && (img->width != w_ || img->height != h_))
    ioError("frame " + std::to_string(f) + " of " + text_ + " is " + std::to_string(img->width) + "x" +
            std::to_string(img->height) + ", the sequence is " + std::to_string(w_) + "x" + std::to_string(h_));
  cache_.emplace_front(f, img);
  // Keep about 256 MiB of decoded frames.
  const size_t bytes = img->pixels.size() * sizeof(float);
  const size_t keep = std::max<size_t>(8, (size_t{256} << 20) / std::max<size_t>(bytes, 1));
  while (cache_.size() > keep) cache_.pop_back();
  return img;
}

std::string SequenceSource::describe() const {
  return text_ + " (frames " + std::to_string(frames_.front()) + "-" + std::to_string(frames_.back()) + ", " +
         std::to_string(frames_.size()) + " on disk)";
}

std::unique_ptr<FrameSource> openSource(const std::string& input, int width, int height, double rate) {
  if (input.empty()) return std::make_unique<TestClipSource>(width, height, rate);
  if (parseFramePattern(input).numbered) return std::make_unique<SequenceSource>(input);
  return std::make_unique<StillSource>(input);
}

}  // namespace sfx::cli
