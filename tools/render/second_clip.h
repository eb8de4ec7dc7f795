// The second built-in clip, clip B of a transition when no inputs are given: a dusk city made in
// code, unlike the first clip in every colour and shape, so a transition between the two shows
// clearly which clip is where. Dusk sky, a rising moon, a skyline with lit windows, rings that
// pulse in the middle and stripes sliding along a road; every frame differs from the one before.
#pragma once
#include <memory>
#include <string>

#include "tools/render/frame_source.h"
#include "tools/render/image.h"

namespace sfx::cli {

// Frame `frame` of the clip at `rate` frames per second (the motion follows time).
Image secondClipFrame(int frame, int width, int height, double rate);

class SecondClipSource final : public FrameSource {
 public:
  SecondClipSource(int width, int height, double rate) : w_(width), h_(height), rate_(rate) {}
  int firstFrame() const override { return -1000000; }
  int lastFrame() const override { return 1000000; }
  int width() const override { return w_; }
  int height() const override { return h_; }
  std::shared_ptr<const Image> frame(int frame) override;
  int shownFrame(int frame) const override { return frame; }
  std::string describe() const override;

 private:
  int w_, h_;
  double rate_;
  int lastFrame_ = 0;
  std::shared_ptr<const Image> last_;
};

}  // namespace sfx::cli
