// The frame cache of one effect instance: imported packed frames keyed by time, with the
// signature that tells a changed or blank picture, the window and budget rules of the upkeep,
// and the ordering of frames the host is asked for ahead of a render.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/pool.h"

namespace tavelund {

struct FrameRecord {
  std::shared_ptr<sfx::DBuf> frame;         // CPU backend: the packed frame itself
  std::shared_ptr<sfx::HostBlob> hostCopy;  // GPU backend: a host copy of the packed frame
  uint64_t signature = 0;
  uint64_t lastUse = 0;
  float sourceWeight = 0.0f;  // a transition's blended frame: the weight of clip B in it
  bool holdsPicture() const { return frame || hostCopy; }
};

using FrameCache = std::map<long long, FrameRecord>;

// Shared budget of packed frames for every instance of the bundle.
constexpr int64_t kFrameBudgetBytes = 1200ll * 1024 * 1024;

// The budget in force: kFrameBudgetBytes unless a test set another.
int64_t frameBudgetBytes();
// Tests: a smaller budget (0 restores the shared one).
void setFrameBudgetForTesting(int64_t bytes);

// Hash of the 256 signature samples (1024 floats, RGBA in order); alpha does not enter.
uint64_t signatureOfSamples(const float* samples1024);
// True when every sample float equals 0 (a NaN is not 0).
bool samplesAllZero(const float* samples1024);

// How many frames of frameBytes an instance may keep when the others hold otherBytes: the share
// of the budget left to it, and never fewer than four.
int64_t frameCapacity(int64_t otherBytes, int64_t frameBytes);

// Drops entries outside [t - n - 4, t + 2] (by key / 1000), then the least recently used ones
// (smallest key among equals) until at most capacity remain.
void trimToWindow(FrameCache& cache, double t, int n, int64_t capacity);

// Times to ask the host for beyond [t, t]: the last render's offsets shifted to t, skipping 0
// and times already cached, nearest first (earlier first among equals), at most three.
std::vector<double> framesToRequest(double t, const std::vector<double>& offsets, const std::set<long long>& cachedTimes);

}  // namespace tavelund
