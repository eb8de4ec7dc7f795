// Where the source clip's frames come from: the built-in test clip, one still image, or a numbered
// sequence on disk (read on demand). A source keeps only the picture it made last: the frames a
// render keeps between reads are held by the caller, within its memory budget.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/render/image.h"
#include "tools/render/sequence.h"

namespace sfx::host {
class HostImage;
}

namespace sfx::cli {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The clip's frame range: the frames it really has (a still and the built-in clip have all).
  virtual int firstFrame() const = 0;
  virtual int lastFrame() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // The picture shown at `frame`: outside the range, the nearest end. Throws CliError (I/O).
  virtual std::shared_ptr<const Image> frame(int frame) = 0;
  // Which picture is shown at `frame`: times that show the same picture (a still, the held ends and
  // gaps of a sequence) give the same number.
  virtual int shownFrame(int frame) const = 0;
  // The picture numbered `shown` (a value of shownFrame), made afresh and kept nowhere: safe to
  // call from several threads at once. Throws CliError (I/O) as frame() does. Null from a source
  // that makes its pictures only through frame().
  virtual std::shared_ptr<const Image> make(int /*shown*/) const { return nullptr; }
  // The picture at `frame` already copied into the host's image for the plug-in, when the source
  // made that copy itself (off the render's thread); else null, and the caller copies frame().
  // Throws as frame() does.
  virtual std::shared_ptr<host::HostImage> hostFrame(int /*frame*/) { return nullptr; }
  // True when frame() would hand over the picture numbered `shown` without making it again.
  virtual bool holds(int /*shown*/) const { return false; }
  virtual std::string describe() const = 0;
};

class TestClipSource final : public FrameSource {
 public:
  TestClipSource(int width, int height, double rate) : w_(width), h_(height), rate_(rate) {}
  int firstFrame() const override { return -1000000; }
  int lastFrame() const override { return 1000000; }
  int width() const override { return w_; }
  int height() const override { return h_; }
  std::shared_ptr<const Image> frame(int frame) override;
  int shownFrame(int frame) const override { return frame; }
  std::shared_ptr<const Image> make(int shown) const override;
  bool holds(int shown) const override { return last_.second && last_.first == shown; }
  std::string describe() const override;

 private:
  int w_, h_;
  double rate_;
  std::pair<int, std::shared_ptr<const Image>> last_;
};

class StillSource final : public FrameSource {
 public:
  explicit StillSource(const std::string& path, FileColour colour = FileColour::Auto);
  int firstFrame() const override { return -1000000; }
  int lastFrame() const override { return 1000000; }
  int width() const override { return image_->width; }
  int height() const override { return image_->height; }
  std::shared_ptr<const Image> frame(int) override { return image_; }
  int shownFrame(int) const override { return 0; }
  std::shared_ptr<const Image> make(int) const override { return image_; }
  bool holds(int) const override { return true; }
  std::string describe() const override { return path_; }

 private:
  std::string path_;
  std::shared_ptr<const Image> image_;
};

class SequenceSource final : public FrameSource {
 public:
  // Throws an I/O error when no frame of the pattern is on disk.
  explicit SequenceSource(const std::string& pattern, FileColour colour = FileColour::Auto);
  int firstFrame() const override { return frames_.front(); }
  int lastFrame() const override { return frames_.back(); }
  int width() const override { return w_; }
  int height() const override { return h_; }
  std::shared_ptr<const Image> frame(int frame) override;
  int shownFrame(int frame) const override;
  std::shared_ptr<const Image> make(int shown) const override;
  bool holds(int shown) const override { return last_.second && last_.first == shown; }
  std::string describe() const override;
  // True when the file of `frame` is on disk.
  bool has(int frame) const;
  // The frames on disk, ascending.
  const std::vector<int>& framesOnDisk() const { return frames_; }

 private:
  FramePattern pattern_;
  std::string text_;
  FileColour colour_;
  std::vector<int> frames_;
  int w_ = 0, h_ = 0;
  std::pair<int, std::shared_ptr<const Image>> last_;
};

// The source for an input path: empty gives the built-in clip.
std::unique_ptr<FrameSource> openSource(const std::string& input, int width, int height, double rate,
                                        FileColour colour = FileColour::Auto);

}  // namespace sfx::cli
