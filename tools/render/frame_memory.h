// Source frames kept between the plug-in's reads, within a budget in bytes: the least recently used
// go first, and a frame larger than the whole budget is not kept at all, so the memory a render
// holds in kept frames never depends on how many the look reads.
#pragma once
#include <cstddef>
#include <iterator>
#include <list>
#include <memory>

namespace sfx::cli {

template <class T>
class FrameMemory {
 public:
  explicit FrameMemory(size_t budget) : budget_(budget) {}

  void setBudget(size_t bytes) {
    budget_ = bytes;
    makeRoom(0);
  }
  size_t budget() const { return budget_; }
  size_t bytes() const { return bytes_; }
  size_t count() const { return kept_.size(); }
  // How many values of `bytes` each fit in the budget.
  size_t capacityFor(size_t bytes) const { return bytes == 0 ? kept_.max_size() : budget_ / bytes; }

  // The value kept for `key`, now the most recently used; null when it is not kept.
  std::shared_ptr<T> find(int key) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->key == key) {
        kept_.splice(kept_.begin(), kept_, it);
        return kept_.front().value;
      }
    return nullptr;
  }

  // Lets go of the least recently used values until one of `bytes` fits (before making it).
  void makeRoomFor(size_t bytes) {
    if (bytes <= budget_) makeRoom(bytes);
  }

  // Keeps `value` (of `bytes`) as the most recently used, first letting go of the least recently
  // used values until it fits. A value larger than the budget is not kept; one of the same key is
  // replaced.
  void keep(int key, std::shared_ptr<T> value, size_t bytes) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->key == key) {
        bytes_ -= it->bytes;
        kept_.erase(it);
        break;
      }
    if (bytes > budget_) return;
    makeRoom(bytes);
    kept_.push_front(Entry{key, std::move(value), bytes});
    bytes_ += bytes;
  }

 private:
  struct Entry {
    int key;
    std::shared_ptr<T> value;
    size_t bytes;
  };
  void makeRoom(size_t bytes) {
    while (!kept_.empty() && bytes_ + bytes > budget_) {
      bytes_ -= kept_.back().bytes;
      kept_.pop_back();
    }
  }

  size_t budget_;
  size_t bytes_ = 0;
  std::list<Entry> kept_;  // most recently used first
};

}  // namespace sfx::cli
