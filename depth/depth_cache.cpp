/*
 * Keeps depth maps as 16-bit samples in memory and in files. A lookup tries the entries in memory,
 * then the file, and a file hit is inserted in memory before eviction runs; a store writes the
 * file first and then inserts. The key list and the hash map describe the same set of entries:
 * each entry holds its own place in the list, and the byte total follows both. Methods ending in
 * Locked expect the caller to hold the mutex, which is not recursive, so they must not call the
 * public ones.
 */
#include "depth/depth_cache.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/os/os.h"

namespace sfx {

uint16_t depthSample(float d) {
  // Written as a negated test so that NaN, which fails every comparison, gives 0 instead of
  // reaching lroundf.
  if (!(d > 0.0f)) return 0;
  if (d >= 1.0f) return 65535;
  // Halves round away from zero: 0.5 gives 32767.5 and so 32768.
  return static_cast<uint16_t>(std::lroundf(d * 65535.0f));
}

std::string depthCacheFileName(uint64_t key) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.d16", static_cast<unsigned long long>(key));
  return name;
}

namespace {
constexpr unsigned char kTrailerTag[8] = {'T', 'F', 'X', 'D', '1', '6', '\r', '\n'};

void putLe64(unsigned char* p, uint64_t v) {
  // Shifts give the low byte first on a host of either byte order: 0x0102 becomes 02 01 and six
  // zeros.
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t getLe64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
}  // namespace

uint64_t depthFileCheck(uint64_t key, const unsigned char* sampleBytes, size_t byteCount) {
  uint64_t h = 0xcbf29ce484222325ull;
  constexpr uint64_t kPrime = 0x100000001b3ull;
  unsigned char k[8];
  putLe64(k, key);
  // The key goes in before the samples, so an intact file moved to another key's name still fails
  // the check.
  for (unsigned char b : k) h = (h ^ b) * kPrime;
  for (size_t i = 0; i < byteCount; ++i) h = (h ^ sampleBytes[i]) * kPrime;
  return h;
}

DepthCache::DepthCache(size_t budget, std::function<std::string()> folder)
    : budget_(budget), folderSource_(std::move(folder)) {}

std::string DepthCache::folder() {
  std::lock_guard<std::mutex> hold(lock_);
  return folderLocked();
}

std::string DepthCache::folderLocked() {
  if (!folderKnown_) {
    // Set before the source is asked, so an empty answer is remembered too and the source is not
    // called again until a reset.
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
    // Splicing moves the list node without copying it, so the stored iterator stays valid. It
    // comes before the size test, so a lookup with another count also makes the entry the most
    // recent.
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
  // The key was found absent under this same lock, so the insert cannot meet a duplicate. The
  // result is already filled, so it survives even if eviction drops the new entry at once.
  insertLocked(key, std::move(samples));
  evictLocked();
  return true;
}

void DepthCache::store(uint64_t key, const std::vector<float>& values) {
  // Converted before the lock is taken, so other threads do not wait for it.
  std::vector<uint16_t> samples(values.size());
  for (size_t i = 0; i < values.size(); ++i) samples[i] = depthSample(values[i]);
  std::lock_guard<std::mutex> hold(lock_);
  writeFileLocked(key, samples);
  // A held key keeps its samples and its place in the order; only the file has been written anew.
  if (entries_.count(key)) return;
  insertLocked(key, std::move(samples));
  evictLocked();
}

void DepthCache::insertLocked(uint64_t key, std::vector<uint16_t>&& samples) {
  // Taken before the move below, which leaves the vector without its samples.
  const size_t bytes = samples.size() * 2;
  order_.push_front(key);
  try {
    Entry& e = entries_[key];
    e.samples = std::move(samples);
    e.pos = order_.begin();
  } catch (...) {
    // If the map cannot allocate, the list node is taken back so list and map still agree; the
    // byte total has not been touched yet.
    order_.pop_front();
    entries_.erase(key);
    throw;
  }
  totalBytes_ += bytes;
}

void DepthCache::evictLocked() {
  // Drops from the least recent end until the total fits: with a budget of 100 bytes and three
  // maps of 40, one goes and 80 remain. A single map over the budget is dropped as well.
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
  // Only a regular file, opened without following a link and without blocking: a FIFO, a device
  // or a link in the file's place is a miss, never a wait or another file's bytes.
  const size_t sampleBytes = count * 2;
  std::string bytes;
  if (!os::readRegularFile(dir + depthCacheFileName(key), sampleBytes + kDepthTrailerBytes, bytes, false))
    return false;
  // The exact length must hold before the trailer is read, since the offsets below count on it.
  if (bytes.size() != sampleBytes + kDepthTrailerBytes) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (std::memcmp(b + sampleBytes, kTrailerTag, sizeof kTrailerTag) != 0) return false;
  if (getLe64(b + sampleBytes + 8) != depthFileCheck(key, b, sampleBytes)) return false;
  // The output is touched only after every check has passed. Words are put together byte by byte,
  // so the host's byte order does not matter.
  samples.resize(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = static_cast<uint16_t>(b[2 * i] | (static_cast<unsigned>(b[2 * i + 1]) << 8));
  return true;
}

void DepthCache::writeFileLocked(uint64_t key, const std::vector<uint16_t>& samples) {
  const std::string dir = folderLocked();
  if (dir.empty()) return;
  const size_t sampleBytes = samples.size() * 2;
  std::vector<unsigned char> bytes(sampleBytes + kDepthTrailerBytes);
  for (size_t i = 0; i < samples.size(); ++i) {
    bytes[2 * i] = static_cast<unsigned char>(samples[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(samples[i] >> 8);
  }
  std::memcpy(bytes.data() + sampleBytes, kTrailerTag, sizeof kTrailerTag);
  // The check covers the sample bytes as laid out in the file, so they must be in place by now; it
  // follows the 8-byte tag.
  putLe64(bytes.data() + sampleBytes + 8, depthFileCheck(key, bytes.data(), sampleBytes));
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
  // The next use asks the folder source again, so a changed answer takes effect.
  folderKnown_ = false;
  folder_.clear();
  warned = false;
}

DepthCache& depthCache() {
  // Built on the first call, which C++ makes thread-safe; the folder is not asked for until a
  // lookup, a store or folder() needs it.
  static DepthCache cache(DepthCache::kDefaultBudget, [] { return os::depthCacheFolder(); });
  return cache;
}

}  // namespace sfx
