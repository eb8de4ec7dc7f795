// Frames in flight around the render of a sequence: source pictures decoded ahead on worker
// threads, and rendered frames encoded behind on others, while the plug-in renders the current
// frame. The plug-in's side does not change: one render at a time, frames asked in the same
// order. Files still appear whole, in frame order, each only where its target is as it was when
// its frame started; after a failure no later frame is put in place.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/render/frame_source.h"
#include "tools/render/image.h"
#include "tools/render/output_file.h"

namespace sfx::cli {

// How many frames may be in flight within a frame-memory budget, and what is left of it for the
// source frames a render keeps. Each frame in flight counts as a full float frame; an encoded one
// also holds its working copy until it is written, counted at a quarter frame more. With host
// copies, each decoder holds one frame more while it copies its picture into the host's image,
// and a rendered frame is copied out of the host's output image on another thread while the
// plug-in renders the next into a second one: two frames more.
struct FlightPlan {
  int ahead = 0;          // source pictures decoded ahead
  int behind = 0;         // rendered frames waiting for or in their encoder
  int decoders = 0, encoders = 0;
  bool hostCopies = false;  // the copies into the host's images made off the render's thread
  size_t keptBudget = 0;  // for the render's kept source frames
};
// Half the budget at most goes to frames in flight; the host copies, where they fit, come out of
// the rest, which keeps a quarter of the budget at least. A budget of under four frames keeps none in
// flight (every step then runs on the calling thread, as one frame after another). `frames` is the
// number of frames to render, `cores` the processors to share; `pooledDecode` and `pooledEncode`
// say that the source and output files are coded on their coder's own pool (codedOnOwnPool).
FlightPlan planFlight(size_t budget, size_t frameBytes, int frames, unsigned cores, bool pooledDecode = false,
                      bool pooledEncode = false);

// A source whose pictures for the frames of a render, in render order, are made ahead on worker
// threads: frame() hands over the picture made for it, waits for one being made, or makes it
// itself. A picture that failed reports its error when it is asked for, as the source would.
// With a host form, the workers also copy each picture into the host's image, which hostFrame()
// hands over (frame() then makes that picture afresh).
class AheadSource final : public FrameSource {
 public:
  // The host's image of a picture; called on the worker that made the picture.
  using HostForm = std::function<std::shared_ptr<host::HostImage>(const Image&)>;
  // `order`: the frames to render, in order. Nothing is made ahead when `depth` or `threads` is 0
  // or the source cannot make pictures off its own thread.
  AheadSource(FrameSource& source, const std::vector<int>& order, int depth, int threads, HostForm form = {});
  ~AheadSource() override;
  // The render has reached order[index]: pictures for earlier frames are let go.
  void advance(size_t index);

  int firstFrame() const override { return source_.firstFrame(); }
  int lastFrame() const override { return source_.lastFrame(); }
  int width() const override { return source_.width(); }
  int height() const override { return source_.height(); }
  std::shared_ptr<const Image> frame(int frame) override;
  int shownFrame(int frame) const override { return source_.shownFrame(frame); }
  std::shared_ptr<const Image> make(int shown) const override { return source_.make(shown); }
  std::shared_ptr<host::HostImage> hostFrame(int frame) override;
  bool holds(int shown) const override { return source_.holds(shown); }
  std::string describe() const override { return source_.describe(); }

 private:
  struct Slot {
    size_t index = 0;  // in order_
    bool done = false;
    std::shared_ptr<const Image> image;       // without a host form
    std::shared_ptr<host::HostImage> host;    // with one
    std::exception_ptr error;
  };
  void work();
  // With the lock held: the slot of `shown` once its picture is made (end() when there is none,
  // the caller then making the picture itself).
  std::map<int, Slot>::iterator madeSlot(std::unique_lock<std::mutex>& lock, int shown);

  FrameSource& source_;
  HostForm form_;
  std::vector<int> order_;       // shown pictures, one per change of picture
  std::vector<size_t> placeOf_;  // for each frame of the render, its picture's place in order_
  size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, Slot> slots_;  // by shown picture: being made or made, not yet handed over
  size_t next_ = 0;            // the next of order_ to make
  size_t current_ = 0;         // the render's place in order_
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Encodes rendered frames behind the render and puts their files in place in frame order.
class FrameWriter {
 public:
  // `onWritten(n)` runs once n frames are in place, one call at a time. With no encoder thread
  // every frame is written within write().
  FrameWriter(int depth, int threads, FileColour colour, std::function<void(int)> onWritten);
  ~FrameWriter();  // frames not yet in place are dropped, their temporary files removed

  // Queues the frame at `index` (0, 1, 2, ... in order) for `path`, replacing only what `expected`
  // describes; waits while `depth` frames are in flight. Throws the error of an earlier frame that
  // failed (the first in order), or, written here, this frame's own.
  void write(int index, const std::string& path, Image image, const TargetState& expected);
  // The same for a picture still being made (copied out of the host's image on another thread):
  // the encoder waits for it, and what it throws is this frame's failure.
  void write(int index, const std::string& path, std::future<Image> picture, const TargetState& expected);
  // Throws the first failure so far, in frame order, without waiting.
  void check();
  // Waits until every queued frame is in place or failed; throws the first failure in frame order.
  void finish();

 private:
  struct Job {
    int index;
    std::string path;
    std::future<Image> picture;
    TargetState expected;
  };
  void work();
  void rethrowFirst();  // with the lock held

  FileColour colour_;
  std::function<void(int)> onWritten_;
  size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job> queue_;  // oldest first
  int inFlight_ = 0;        // queued or encoding
  int committed_ = 0;       // frames in place: the next to commit is this index
  std::exception_ptr failure_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace sfx::cli
