// The depth cache: finished depth maps (before smoothing and inversion) as 16-bit samples, in a
// least-recently-used memory set under a byte budget and in one file per map in a per-user
// folder. Every operation runs under the cache's one lock, file access included.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace sfx {

// Sample coding: 0 for d <= 0 or NaN, 65535 for d >= 1, else lroundf(d x 65535).
uint16_t depthSample(float d);
inline float depthFromSample(uint16_t s) { return static_cast<float>(s) / 65535.0f; }
// "%016llx.d16".
std::string depthCacheFileName(uint64_t key);

// A cache file holds the samples as 16-bit little-endian words, row-major, and after them a
// trailer of 16 bytes: the tag "TFXD16\r\n" and a 64-bit little-endian check of the key and the
// samples (FNV-1a over the key's 8 little-endian bytes and the sample bytes). A reader that knows
// only the samples reads them and ignores the rest; ours takes a file only when its trailer
// checks, so a damaged or foreign file is a miss and is rewritten by the next store.
constexpr size_t kDepthTrailerBytes = 16;
uint64_t depthFileCheck(uint64_t key, const unsigned char* sampleBytes, size_t byteCount);

class DepthCache {
 public:
  static constexpr size_t kDefaultBudget = 209715200;  // 200 MiB

  // `folder` gives the cache folder when first needed (created there, every level); an empty
  // answer keeps the cache in memory only.
  explicit DepthCache(size_t budget = kDefaultBudget, std::function<std::string()> folder = {});

  // Memory first, then the file; on a hit `result` holds `count` values. A file is read only when
  // it is a regular file (never through a link) and used only when its trailer checks.
  bool lookup(uint64_t key, size_t count, std::vector<float>& result);
  // Writes the file (under a temporary name, then renamed over whatever held the name) and keeps
  // the map in memory unless the key is held already.
  void store(uint64_t key, const std::vector<float>& values);

  // The cache folder with a closing "/", or empty when the cache is memory-only.
  std::string folder();

  // Inspection, for tests and diagnostics.
  size_t totalBytes();
  size_t entryCount();
  std::vector<uint64_t> recency();  // most recently used first

  // Tests: forget every entry in memory, the folder and the warned flag (files stay).
  void resetForTesting();

  // Set once the first AI failure of the process has been logged.
  std::atomic<bool> warned{false};

 private:
  struct Entry {
    std::vector<uint16_t> samples;
    std::list<uint64_t>::iterator pos;
  };
  std::string folderLocked();
  void insertLocked(uint64_t key, std::vector<uint16_t>&& samples);
  void evictLocked();
  bool readFileLocked(uint64_t key, size_t count, std::vector<uint16_t>& samples);
  void writeFileLocked(uint64_t key, const std::vector<uint16_t>& samples);

  std::mutex lock_;
  std::list<uint64_t> order_;
  std::unordered_map<uint64_t, Entry> entries_;
  size_t totalBytes_ = 0;
  size_t budget_;
  std::function<std::string()> folderSource_;
  bool folderKnown_ = false;
  std::string folder_;
};

// The process-wide cache, in the per-user depth cache folder.
DepthCache& depthCache();

}  // namespace sfx
