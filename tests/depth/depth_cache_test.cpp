/*
 * Tests the depth cache from the coding of one sample up to two threads sharing a cache. Maps are
 * held in memory under a byte budget and also written to one file per key. Most tests build a
 * cache with cacheIn and compare against decoded(), because a map comes back in 16-bit steps. A
 * second cache on the same folder plays the part of a restart: its memory is empty, so a hit can
 * only come from the file.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "depth/depth_cache.h"
#include "depth_test_support.h"
#include "platform/os/os.h"

namespace {

namespace fs = std::filesystem;

// A rising map that wraps below 1: seed 0.7 climbs in steps of 0.01 to about 0.99 at index 29, and
// by index 31 it is back near 0.01.
std::vector<float> mapOf(size_t n, float seed) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::fmod(seed + static_cast<float>(i) * 0.01f, 1.0f);
  return v;
}

// What a map looks like after one trip through the cache. A depth of 0.5 becomes sample 32768 and
// returns as about 0.500008, so comparing with the raw input would fail.
std::vector<float> decoded(const std::vector<float>& v) {
  std::vector<float> out;
  for (float f : v) out.push_back(sfx::depthFromSample(sfx::depthSample(f)));
  return out;
}

// The folder is captured by value, so the cache can ask for it after the argument is gone. An
// empty folder gives a cache that lives in memory only.
sfx::DepthCache cacheIn(const std::string& folder, size_t budget = sfx::DepthCache::kDefaultBudget) {
  return sfx::DepthCache(budget, [folder] { return folder; });
}

// Sorted, because the order in which a directory is listed is not specified.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DepthSampleCoding, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Samples are rounded, not cut off: 0.5 x 65535 = 32767.5 gives 32768, and 0.25 x 65535 =
  // 16383.75 gives 16384. Values outside the range are held to its ends, and NaN counts as 0.
  const std::pair<float, uint16_t> cases[] = {{-0.2f, 0},     {0.0f, 0},     {0.5f, 32768}, {1.0f, 65535},
                                              {1.7f, 65535}, {nan, 0},       {0.25f, 16384}, {1e-6f, 0},
                                              {-INFINITY, 0}, {INFINITY, 65535}};
  for (auto [d, s] : cases) EXPECT_EQ(sfx::depthSample(d), s) << d;
  EXPECT_EQ(sfx::depthFromSample(65535), 1.0f);
  EXPECT_EQ(sfx::depthFromSample(0), 0.0f);
  EXPECT_FLOAT_EQ(sfx::depthFromSample(32768), 32768.0f / 65535.0f);
}

TEST(DepthCacheFile, NameAndLittleEndianLayout) {
  // The key as 16 lower-case hex digits, padded with zeros, so every name has the same length.
  EXPECT_EQ(sfx::depthCacheFileName(0x1f), "000000000000001f.d16");
  EXPECT_EQ(sfx::depthCacheFileName(0xFEDCBA9876543210ull), "fedcba9876543210.d16");
  const std::string dir = depthtest::freshFolder("layout");
  auto cache = cacheIn(dir);
  // These become 0x0000, 0xffff, 0x8000 and 0x4000, each with its low byte first in the file. The
  // expected string needs its explicit length of 8 because it holds zero bytes.
  cache.store(0xabc, {0.0f, 1.0f, 0.5f, 0.25f});
  // The samples, then the trailer: the tag and the check of key and samples.
  const std::string samples("\x00\x00\xff\xff\x00\x80\x00\x40", 8);
  const std::string file = depthtest::readFile(dir + "/0000000000000abc.d16");
  ASSERT_EQ(file.size(), 8u + sfx::kDepthTrailerBytes);
  EXPECT_EQ(file.substr(0, 8), samples);
  EXPECT_EQ(file.substr(8, 8), std::string("TFXD16\r\n"));
  const uint64_t check = sfx::depthFileCheck(0xabc, reinterpret_cast<const unsigned char*>(samples.data()), 8);
  // The check follows 8 bytes of samples and 8 of tag, so it starts at byte 16, again with the low
  // byte first.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<unsigned char>(file[16 + i]), (check >> (8 * i)) & 0xFF) << i;
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"0000000000000abc.d16"}) << "no temporary file is left";
}

TEST(DepthCacheFolder, MadeWhenFirstNeededWithAClosingSeparator) {
  // Two levels are missing, so the whole chain has to be made and not just the last folder.
  const std::string dir = depthtest::freshFolder("made") + "/a/b";
  auto cache = cacheIn(dir);
  EXPECT_EQ(cache.folder(), dir + sfx::os::kPathSeparator);
  EXPECT_TRUE(sfx::os::isDirectory(dir));
}

TEST(DepthCacheFolder, FollowsTheEnvironmentAndIsNeverTheCurrentFolder) {
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  } saved[] = {{"LOCALAPPDATA", false, ""}, {"XDG_CACHE_HOME", false, ""}, {"HOME", false, ""}};
  // Remembers whether each variable was set at all, since an empty one and an unset one must be
  // restored differently.
  for (auto& s : saved) s.value = sfx::os::envVar(s.name, &s.set);
  auto put = [](const char* name, const char* v) { v ? sfx::os::setEnvVar(name, v) : sfx::os::unsetEnvVar(name); };
  struct Case {
    const char *local, *xdg, *home, *folder;
  } cases[] = {
      {"/l", "/x", "/h", "/l/TavelundFX/depth"},
      {nullptr, "/x", "/h", "/x/TavelundFX/depth"},
      {nullptr, nullptr, "/h", "/h/.cache/TavelundFX/depth"},
      {"", "", "/h", "/h/.cache/TavelundFX/depth"},
      {nullptr, nullptr, nullptr, ""},
  };
  // The first variable with a value wins, in the order of the columns; an empty one counts as
  // unset, as the fourth row shows. With none left the result is empty and not a relative path,
  // which would land in the current folder.
  for (const Case& c : cases) {
    put("LOCALAPPDATA", c.local);
    put("XDG_CACHE_HOME", c.xdg);
    put("HOME", c.home);
    EXPECT_EQ(sfx::os::depthCacheFolder(), c.folder);
  }
  // The loop above uses EXPECT and not ASSERT, so a failed case still reaches this restore and
  // later tests see the old environment.
  for (auto& s : saved) put(s.name, s.set ? s.value.c_str() : nullptr);
}

TEST(DepthCacheMemory, HitReturnsTheStoredSamples) {
  auto cache = cacheIn("");  // memory only
  const auto v = mapOf(50, 0.3f);
  cache.store(1, v);
  std::vector<float> out;
  ASSERT_TRUE(cache.lookup(1, 50, out));
  EXPECT_EQ(out, decoded(v));
  // 50 samples of two bytes each.
  EXPECT_EQ(cache.totalBytes(), 100u);
  EXPECT_FALSE(cache.lookup(2, 50, out));
  EXPECT_EQ(cache.folder(), "");
}

TEST(DepthCacheMemory, AWrongLengthIsAMissThatStillCountsAsUse) {
  auto cache = cacheIn("");
  cache.store(1, mapOf(10, 0.1f));
  cache.store(2, mapOf(10, 0.2f));
  // A marker value: it must still be there after the miss, which shows that a failed lookup leaves
  // the output alone.
  std::vector<float> out = {42.0f};
  EXPECT_FALSE(cache.lookup(1, 11, out));
  EXPECT_EQ(out, std::vector<float>{42.0f});
  // Newest first. Key 1 was stored before key 2 and stands ahead of it only because of the failed
  // lookup.
  EXPECT_EQ(cache.recency(), (std::vector<uint64_t>{1, 2}));
}

TEST(DepthCacheMemory, LeastRecentlyUsedGoesFirstUnderTheBudget) {
  // Room for two maps of 10 samples (20 bytes each).
  const std::string dir = depthtest::freshFolder("lru");
  auto cache = cacheIn(dir, 40);
  cache.store(1, mapOf(10, 0.1f));
  cache.store(2, mapOf(10, 0.2f));
  std::vector<float> out;
  ASSERT_TRUE(cache.lookup(1, 10, out));  // 1 is used again, so 2 is the oldest
  cache.store(3, mapOf(10, 0.3f));
  // Storing 3 would bring the total to 60 bytes, so the oldest entry, 2, leaves memory. Its file
  // stays.
  EXPECT_EQ(cache.recency(), (std::vector<uint64_t>{3, 1}));
  EXPECT_EQ(cache.totalBytes(), 40u);
  // A file hit counts as use too and is kept: 2 comes back from its file, evicting 1.
  ASSERT_TRUE(cache.lookup(2, 10, out));
  EXPECT_EQ(cache.recency(), (std::vector<uint64_t>{2, 3}));
  // A map larger than the whole budget does not stay.
  cache.store(4, mapOf(30, 0.4f));
  // 30 samples take 60 bytes against a budget of 40, so eviction runs until nothing is left: the
  // older entries go as well as the new one.
  EXPECT_EQ(cache.entryCount(), 0u);
  EXPECT_EQ(cache.totalBytes(), 0u);
}

TEST(DepthCacheMemory, StoringAHeldKeyKeepsTheEntryButWritesTheFile) {
  const std::string dir = depthtest::freshFolder("held");
  auto cache = cacheIn(dir);
  const auto first = mapOf(8, 0.1f), second = mapOf(8, 0.6f);
  cache.store(7, first);
  cache.store(9, first);
  cache.store(7, second);
  std::vector<float> out;
  // Storing 7 again did not move it ahead of 9. This is tested before the lookup below, which
  // counts as use and would change the order.
  EXPECT_EQ(cache.recency(), (std::vector<uint64_t>{9, 7}));
  ASSERT_TRUE(cache.lookup(7, 8, out));
  EXPECT_EQ(out, decoded(first));
  // The first cache still answers with the first map, while a new cache reads the second one from
  // the file.
  auto restarted = cacheIn(dir);
  ASSERT_TRUE(restarted.lookup(7, 8, out));
  EXPECT_EQ(out, decoded(second));
}

TEST(DepthCacheFile, HitAfterARestart) {
  const std::string dir = depthtest::freshFolder("restart");
  const auto v = mapOf(64, 0.7f);
  // This cache is gone at the end of the statement, so only the file remains.
  cacheIn(dir).store(0x55, v);
  auto restarted = cacheIn(dir);
  std::vector<float> out;
  ASSERT_TRUE(restarted.lookup(0x55, 64, out));
  EXPECT_EQ(out, decoded(v));
  EXPECT_EQ(restarted.entryCount(), 1u);  // now held in memory
  // With the file removed, the next hit can only come from memory.
  fs::remove(dir + "/" + sfx::depthCacheFileName(0x55));
  ASSERT_TRUE(restarted.lookup(0x55, 64, out));
}

TEST(DepthCacheFile, ShortFilesMissAndTheNextStoreRewritesThem) {
  const std::string dir = depthtest::freshFolder("short");
  const std::string path = dir + "/" + sfx::depthCacheFileName(3);
  std::string bytes;
  for (int i = 0; i < 10; ++i) bytes += std::string("\x01\x02", 2);
  std::vector<float> out;

  // Ten samples need 20 bytes; this file is one sample short. Each lookup uses a new cache, so no
  // earlier result can answer from memory.
  depthtest::writeFile(path, bytes.substr(0, 18));  // 2 x count - 2
  EXPECT_FALSE(cacheIn(dir).lookup(3, 10, out));
  depthtest::writeFile(path, "");
  EXPECT_FALSE(cacheIn(dir).lookup(3, 10, out));

  // The next store of that key rewrites it whole.
  auto cache = cacheIn(dir);
  EXPECT_FALSE(cache.lookup(3, 10, out));
  cache.store(3, std::vector<float>(10, 1.0f));
  // The exact size shows that the new content replaced the old and was not added to it.
  EXPECT_EQ(fs::file_size(path), 20u + sfx::kDepthTrailerBytes);
  EXPECT_TRUE(cacheIn(dir).lookup(3, 10, out));

  // A longer file is used only when our trailer follows the samples: bytes of another kind
  // after them make it a miss.
  depthtest::writeFile(path, bytes + std::string(10, '\x7f'));  // 2 x count + 10
  EXPECT_FALSE(cacheIn(dir).lookup(3, 10, out));
}

TEST(DepthCacheFile, AFolderThatCannotBeMadeLeavesTheMemoryCache) {
  // A plain file stands where a parent folder would have to be, so making the folder fails
  // whatever rights the test runs with.
  const std::string blocker = depthtest::freshFolder("blocked") + "/file";
  depthtest::writeFile(blocker, "not a folder");
  auto cache = cacheIn(blocker + "/depth");
  const auto v = mapOf(16, 0.2f);
  EXPECT_NO_THROW(cache.store(11, v));
  std::vector<float> out;
  ASSERT_TRUE(cache.lookup(11, 16, out));
  EXPECT_EQ(out, decoded(v));
  EXPECT_FALSE(cache.lookup(12, 16, out));
  EXPECT_EQ(depthtest::readFile(blocker), "not a folder");
}

TEST(DepthCacheFile, AStaleTemporaryFileDoesNotStopAWrite) {
  const std::string dir = depthtest::freshFolder("stale");
  auto cache = cacheIn(dir);
  const std::string name = sfx::depthCacheFileName(2);
  // A file left under the temporary name this cache writes key 2 to (a crash halfway).
  char tag[64];
  // The temporary name is made of the process id and the address of the cache object, so the junk
  // file must be named after this very cache and written before the store.
  std::snprintf(tag, sizeof tag, ".%ld-%p.tmp", static_cast<long>(getpid()), static_cast<void*>(&cache));
  depthtest::writeFile(dir + "/" + name + tag, "junk");
  cache.store(2, {1.0f});
  EXPECT_EQ(depthtest::readFile(dir + "/" + name).substr(0, 2), std::string("\xff\xff", 2));
  EXPECT_EQ(fs::file_size(dir + "/" + name), 2u + sfx::kDepthTrailerBytes);
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{name});
}

TEST(DepthCacheThreads, TwoThreadsStoringOneKey) {
  const std::string dir = depthtest::freshFolder("threads");
  auto cache = cacheIn(dir);
  const auto v = mapOf(1000, 0.5f);
  // Both threads store the same map under one key, at least 50 times each. They share one cache
  // and so one temporary name, which means that overlapping writes would spoil the file.
  auto worker = [&] {
    for (int i = 0; i < 50; ++i) {
      std::vector<float> out;
      if (!cache.lookup(77, 1000, out)) cache.store(77, v);
      cache.store(77, v);
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(cache.entryCount(), 1u);
  // 1000 samples of two bytes, counted once however often the key was stored.
  EXPECT_EQ(cache.totalBytes(), 2000u);
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{sfx::depthCacheFileName(77)});
  std::vector<float> out;
  // A new cache has to accept the file, so the last write must have left it whole.
  ASSERT_TRUE(cacheIn(dir).lookup(77, 1000, out));
  EXPECT_EQ(out, decoded(v));
}

}  // namespace
