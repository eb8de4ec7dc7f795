#include "depth/depth_cache.h"

#include <cmath>
#include <cstdio>

#include "platform/os/os.h"

namespace sfx {

uint16_t depthSample(float d) {
  if (!(d > 0.0f)) return 0;
  if (d >= 1.0f) return 65535;
  return static_cast<uint16_t>(std::lroundf(d * 65535.0f));
}

std::string depthCacheFileName(uint64_t key) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.d16", static_cast<unsigned long long>(key));
  return name;
}

DepthCache::DepthCache(size_t budget, std::function<std::string()> folder)
    : budget_(budget), folderSource_(std::move(folder)) {}

std::string DepthCache::folder() {
  std::lock_guard<std::mutex> hold(lock_);
  return folderLocked();
}

std::string DepthCache::folderLocked() {
  if (!folderKnown_) {
    folderKnown_ = true;
    std::string f = folderSource_ ? folderSource_() : std::string();
    if (!f.empty()) {
      // A folder that cannot be made is kept all the same: its opens fail and the cache works
      // from memory.
      os::makeDirectories(f);
      if (f.back() != os::kPathSeparator) f += os::kPathSeparator;
    }
    folder_ = f;
  }
  return folder_;
}

bool DepthCache::lookup(uint64_t key, size_t count, std::vector<float>& result) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    order_.splice(order_.begin(), order_, it->second.pos);
    if (it->second.samples.size() != count) return false;
    result.resize(count);
    const auto& s = it->second.samples;
    for (size_t i = 0; i < count; ++i) result[i] = depthFromSample(s[i]);
    return true;
  }
  std::vector<uint16_t> samples;
  if (!readFileLocked(key, count, samples)) return false;
  result.resize(count);
  for (size_t i = 0; i < count; ++i) result[i] = depthFromSample(samples[i]);
  insertLocked(key, std::move(samples));
  evictLocked();
  return true;
}

void DepthCache::store(uint64_t key, const std::vector<float>& values) {
  std::vector<uint16_t> samples(values.size());
  for (size_t i = 0; i < values.size(); ++i) samples[i] = depthSample(values[i]);
  std::lock_guard<std::mutex> hold(lock_);
  writeFileLocked(key, samples);
  if (entries_.count(key)) return;
  insertLocked(key, std::move(samples));
  evictLocked();
}

void DepthCache::insertLocked(uint64_t key, std::vector<uint16_t>&& samples) {
  const size_t bytes = samples.size() * 2;
  order_.push_front(key);
  try {
    Entry& e = entries_[key];
    e.samples = std::move(samples);
    e.pos = order_.begin();
  } catch (...) {
    order_.pop_front();
    entries_.erase(key);
    throw;
  }
  totalBytes_ += bytes;
}

void DepthCache::evictLocked() {
  while (totalBytes_ > budget_ && !order_.empty()) {
    const uint64_t key = order_.back();
    order_.pop_back();
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      totalBytes_ -= it->second.samples.size() * 2;
      entries_.erase(it);
    }
  }
}

bool DepthCache::readFileLocked(uint64_t key, size_t count, std::vector<uint16_t>& samples) {
  const std::string dir = folderLocked();
  if (dir.empty()) return false;
  std::vector<unsigned char> bytes(count * 2);
  if (os::readFileStart(dir + depthCacheFileName(key), bytes.data(), bytes.size()) != static_cast<long long>(bytes.size()))
    return false;
  samples.resize(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = static_cast<uint16_t>(bytes[2 * i] | (static_cast<unsigned>(bytes[2 * i + 1]) << 8));
  return true;
}

void DepthCache::writeFileLocked(uint64_t key, const std::vector<uint16_t>& samples) {
  const std::string dir = folderLocked();
  if (dir.empty()) return;
  std::vector<unsigned char> bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    bytes[2 * i] = static_cast<unsigned char>(samples[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(samples[i] >> 8);
  }
  // Written under a temporary name, then moved over, so a reader in another process or bundle
  // sees the old file or the whole new one.
  os::replaceFile(dir + depthCacheFileName(key), bytes.data(), bytes.size(), this);
}

size_t DepthCache::totalBytes() {
  std::lock_guard<std::mutex> hold(lock_);
  return totalBytes_;
}

size_t DepthCache::entryCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

std::vector<uint64_t> DepthCache::recency() {
  std::lock_guard<std::mutex> hold(lock_);
  return {order_.begin(), order_.end()};
}

void DepthCache::resetForTesting() {
  std::lock_guard<std::mutex> hold(lock_);
  order_.clear();
  entries_.clear();
  totalBytes_ = 0;
  folderKnown_ = false;
  folder_.clear();
  warned = false;
}

DepthCache& depthCache() {
  static DepthCache cache(DepthCache::kDefaultBudget, [] { return os::depthCacheFolder(); });
  return cache;
}

}  // namespace sfx
