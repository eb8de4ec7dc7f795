// A backend for render tests that runs every launch on the CPU and keeps a copy of each launch's
// name, size and parameter block, so a test can read what a render asked a kernel to do (and, on
// request, each sync in the same list).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/backend.h"

namespace testrec {

class Recorder final : public sfx::Backend {
 public:
  struct Launch {
    std::string name;
    int w, h;
    std::vector<unsigned char> block;
  };
  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override { return cpu()->alloc(bytes); }
  void release(void* p, size_t bytes) override { cpu()->release(p, bytes); }
  void upload(void* dst, const void* src, size_t bytes) override { cpu()->upload(dst, src, bytes); }
  void download(void* dst, const void* src, size_t bytes) override { cpu()->download(dst, src, bytes); }
  void launch(const char* kernel, const void* params, size_t bytes, int width, int height) override {
    const auto* p = static_cast<const unsigned char*>(params);
    launches.push_back({kernel, width, height, std::vector<unsigned char>(p, p + bytes)});
    cpu()->launch(kernel, params, bytes, width, height);
  }
  void sync() override {
    if (keepSyncs) launches.push_back({"sync", 0, 0, {}});
  }
  std::string lastError() const override { return {}; }

  // Every block launched under `name`, in launch order.
  template <class Block>
  std::vector<Block> all(const std::string& name) const {
    std::vector<Block> v;
    for (const Launch& l : launches)
      if (l.name == name) {
        Block b;
        EXPECT_EQ(l.block.size(), sizeof b) << name;
        std::memcpy(&b, l.block.data(), sizeof b);
        v.push_back(b);
      }
    return v;
  }
  // The first block launched under `name`.
  template <class Block>
  Block first(const std::string& name) const {
    for (const Launch& l : launches)
      if (l.name == name) {
        Block b;
        EXPECT_EQ(l.block.size(), sizeof b) << name;
        std::memcpy(&b, l.block.data(), sizeof b);
        return b;
      }
    ADD_FAILURE() << "no launch of " << name;
    return Block{};
  }
  // Every launch's name, in launch order.
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const Launch& l : launches) v.push_back(l.name);
    return v;
  }
  std::vector<Launch> launches;
  bool keepSyncs = false;  // also record each sync, as a launch named "sync"

 private:
  static sfx::Backend* cpu() { return sfx::cpuBackend(); }
};

// One for the whole process: a backend's buffer pool lives as long as the process.
inline Recorder& recorder() {
  static Recorder* r = new Recorder();
  return *r;
}

}  // namespace testrec
