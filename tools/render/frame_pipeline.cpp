#include "tools/render/frame_pipeline.h"

#include <algorithm>
#include <utility>

namespace sfx::cli {

FlightPlan planFlight(size_t budget, size_t frameBytes, int frames, unsigned cores, bool pooledDecode,
                      bool pooledEncode) {
  FlightPlan plan;
  plan.keptBudget = budget;
  if (frameBytes == 0 || frames < 2) return plan;
  const size_t capacity = budget / frameBytes;
  if (capacity < 4) return plan;
  const int half = static_cast<int>(std::min<size_t>(capacity / 2, 64));
  // Encoding is the slowest step around a render (an EXR's zip takes about three times its
  // decode, a PNG's deflate more): half the cores encode and a quarter decode. The plug-in's own
  // threads share the cores with them while it renders. A file coded on its coder's own pool
  // (EXR) already uses every core: a few at once keep that pool fed across the steps each does
  // alone (reading or writing the bytes, the colour conversion), and every coder more would hold
  // its own working memory for no speed.
  const int encoders = std::clamp(static_cast<int>(cores / 2), 1, pooledEncode ? 3 : 8);
  const int decoders = std::clamp(static_cast<int>(cores / 4), 1, pooledDecode ? 2 : 4);
  plan.ahead = std::min(decoders + 1, std::max(1, half / 3));
  plan.behind = std::min(encoders + 2, (half - plan.ahead) * 4 / 5);
  plan.decoders = std::min(decoders, plan.ahead);
  plan.encoders = std::min(encoders, plan.behind);
  if (plan.encoders == 0) plan.behind = 0;
  size_t inFlight = static_cast<size_t>(plan.ahead) * frameBytes + static_cast<size_t>(plan.behind) * (frameBytes + frameBytes / 4);
  // The copies into and out of the host's images off the render's thread (each decoder's, the
  // second output image and the frame being copied out of the first) come out of what keeps
  // source frames, where a quarter of the budget is left for those.
  const size_t copies = static_cast<size_t>(plan.decoders + 2) * frameBytes;
  plan.hostCopies = plan.behind > 0 && inFlight + copies <= budget - budget / 4;
  if (plan.hostCopies) inFlight += copies;
  plan.keptBudget = budget - std::min(budget, inFlight);
  return plan;
}

AheadSource::AheadSource(FrameSource& source, const std::vector<int>& order, int depth, int threads, HostForm form)
    : source_(source), form_(std::move(form)), depth_(static_cast<size_t>(std::max(depth, 0))) {
  for (int f : order) {
    const int shown = source.shownFrame(f);
    if (order_.empty() || order_.back() != shown) order_.push_back(shown);
    placeOf_.push_back(order_.size() - 1);
  }
  // The first picture is not made twice when the source holds it already (a sequence reads its
  // first frame to learn its size).
  if (!order_.empty() && source.holds(order_.front())) next_ = 1;
  if (depth_ == 0) return;
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

AheadSource::~AheadSource() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void AheadSource::advance(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (placeOf_.empty()) return;
  current_ = placeOf_[std::min(index, placeOf_.size() - 1)];
  for (auto it = slots_.begin(); it != slots_.end();)
    it = it->second.done && it->second.index < current_ ? slots_.erase(it) : std::next(it);
  changed_.notify_all();
}

std::map<int, AheadSource::Slot>::iterator AheadSource::madeSlot(std::unique_lock<std::mutex>& lock, int shown) {
  auto it = slots_.find(shown);
  if (it != slots_.end()) {
    changed_.wait(lock, [&] { return it->second.done || stop_; });  // std::map keeps `it` valid
  } else if (next_ < order_.size() && order_[next_] == shown) {
    ++next_;  // made by the caller: no worker makes it again
  }
  return it;
}

std::shared_ptr<const Image> AheadSource::frame(int frame) {
  const int shown = source_.shownFrame(frame);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = madeSlot(lock, shown);
    if (it != slots_.end()) {
      std::shared_ptr<const Image> image = std::move(it->second.image);
      std::exception_ptr error = it->second.error;
      slots_.erase(it);
      changed_.notify_all();
      if (error) std::rethrow_exception(error);
      if (image) return image;
    }
  }
  return source_.frame(frame);
}

std::shared_ptr<host::HostImage> AheadSource::hostFrame(int frame) {
  if (!form_) return nullptr;
  const int shown = source_.shownFrame(frame);
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = madeSlot(lock, shown);
  if (it == slots_.end()) return nullptr;
  std::shared_ptr<host::HostImage> image = std::move(it->second.host);
  std::exception_ptr error = it->second.error;
  slots_.erase(it);
  changed_.notify_all();
  if (error) std::rethrow_exception(error);
  return image;
}

void AheadSource::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] {
      if (stop_) return true;
      next_ = std::max(next_, current_);
      return next_ < order_.size() && slots_.size() < depth_;
    });
    if (stop_) return;
    const size_t index = next_++;
    const int shown = order_[index];
    if (slots_.count(shown)) continue;
    slots_[shown].index = index;
    lock.unlock();
    std::shared_ptr<const Image> image;
    std::shared_ptr<host::HostImage> host;
    std::exception_ptr error;
    try {
      image = source_.make(shown);
      if (form_ && image) {
        host = form_(*image);
        image.reset();
      }
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    auto it = slots_.find(shown);
    if (it != slots_.end()) {
      it->second.done = true;
      it->second.image = std::move(image);
      it->second.host = std::move(host);
      it->second.error = error;
      if (index < current_) slots_.erase(it);
    }
    changed_.notify_all();
  }
}

FrameWriter::FrameWriter(int depth, int threads, FileColour colour, std::function<void(int)> onWritten)
    : colour_(colour), onWritten_(std::move(onWritten)), depth_(static_cast<size_t>(std::max(depth, 0))) {
  if (depth_ == 0) return;
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

FrameWriter::~FrameWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void FrameWriter::rethrowFirst() {
  if (failure_) std::rethrow_exception(failure_);
}

void FrameWriter::check() {
  std::lock_guard<std::mutex> lock(mutex_);
  rethrowFirst();
}

void FrameWriter::write(int index, const std::string& path, Image image, const TargetState& expected) {
  std::promise<Image> ready;
  ready.set_value(std::move(image));
  write(index, path, ready.get_future(), expected);
}

void FrameWriter::write(int index, const std::string& path, std::future<Image> picture, const TargetState& expected) {
  if (threads_.empty()) {
    encodeImage(path, picture.get(), colour_)->commit(expected);
    std::lock_guard<std::mutex> lock(mutex_);
    committed_ = index + 1;
    if (onWritten_) onWritten_(committed_);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || static_cast<size_t>(inFlight_) < depth_; });
  rethrowFirst();
  queue_.push_back(Job{index, path, std::move(picture), expected});
  ++inFlight_;
  changed_.notify_all();
}

void FrameWriter::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return inFlight_ == 0; });
  rethrowFirst();
}

void FrameWriter::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    Job job = std::move(queue_.front());
    queue_.erase(queue_.begin());
    lock.unlock();
    std::unique_ptr<TempOutput> file;
    std::exception_ptr error;
    try {
      file = encodeImage(job.path, job.picture.get(), colour_);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    // Files go in place in frame order; after a failure, none.
    changed_.wait(lock, [&] { return stop_ || failure_ || committed_ == job.index; });
    if (!stop_ && !failure_) {
      if (!error) {
        lock.unlock();
        try {
          file->commit(job.expected);
        } catch (...) {
          error = std::current_exception();
        }
        file.reset();
        lock.lock();
      }
      if (error) {
        failure_ = error;
      } else {
        ++committed_;
        if (onWritten_) onWritten_(committed_);
      }
    }
    file.reset();  // a file not put in place is removed
    --inFlight_;
    changed_.notify_all();
  }
}

}  // namespace sfx::cli
