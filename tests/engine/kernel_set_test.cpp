// The two CPU kernel sets: which one runs, that every built kernel carries both where the build
// makes the AVX2 set, and that the AVX2 unit's object shares no code with the baseline objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/kernel_entry.h"
#include "kernels/kernel_names.h"

namespace {

using sfx::CpuKernelSet;

// Restores the set a test found.
struct KeepKernelSet {
  CpuKernelSet was = sfx::cpuKernelSet();
  ~KeepKernelSet() { sfx::setCpuKernelSetForTesting(was); }
};

// Linux lists a vector extension only when it also saves its registers.
[[maybe_unused]] bool cpuinfoHasFlags(const std::vector<std::string>& flags) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::vector<std::string> have;
    for (std::string w; words >> w;) have.push_back(w);
    for (const std::string& f : flags)
      if (std::find(have.begin(), have.end(), f) == have.end()) return false;
    return true;
  }
  return false;
}

TEST(CpuKernelSet, ProcessorCheckAgreesWithTheSystem) {
#if defined(__x86_64__) && defined(__linux__)
  EXPECT_EQ(sfx::processorRunsAvx2(), cpuinfoHasFlags({"avx2"}));
#else
  EXPECT_FALSE(sfx::processorRunsAvx2());
#endif
}

TEST(CpuKernelSet, ChosenByTheProcessorUnlessATestAsked) {
  const char* asked = std::getenv("SFX_TEST_CPU_KERNELS");
  if (asked && *asked) GTEST_SKIP() << "this run asked for " << asked;
  EXPECT_EQ(sfx::cpuKernelSet(), sfx::processorRunsAvx2() ? CpuKernelSet::avx2 : CpuKernelSet::baseline);
}

TEST(CpuKernelSet, Avx2RunsOnlyWithTheProcessorAndTheKernelsForIt) {
  struct Case {
    CpuKernelSet set;
    bool processor, kernels, runs;
  };
  const Case cases[] = {
      {CpuKernelSet::baseline, false, false, true}, {CpuKernelSet::baseline, true, true, true},
      {CpuKernelSet::avx2, true, true, true},       {CpuKernelSet::avx2, false, true, false},
      {CpuKernelSet::avx2, true, false, false},     {CpuKernelSet::avx2, false, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sfx::kernelSetRuns(c.set, c.processor, c.kernels), c.runs)
        << (c.set == CpuKernelSet::avx2 ? "avx2" : "baseline") << " processor " << c.processor << " kernels "
        << c.kernels;
}

TEST(CpuKernelSet, EveryBuiltKernelCarriesTheAvx2FormWhereItIsBuilt) {
#if SFX_AVX2_KERNELS
  EXPECT_EQ(sfx::avx2KernelNames(), sfx::builtKernelNames());
#else
  EXPECT_TRUE(sfx::avx2KernelNames().empty());
#endif
}

struct MarkBlock {
  int32_t width, height;
  int* cells;
};
void markItem(const MarkBlock& b, int x, int y) { b.cells[y * b.width + x] += 1; }
std::atomic<int> avx2RowCalls{0};
void markRowsAvx2(const void* params, int y0, int y1) {
  ++avx2RowCalls;
  const MarkBlock& b = *static_cast<const MarkBlock*>(params);
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < b.width; ++x) b.cells[y * b.width + x] += 100;
}

TEST(CpuKernelSet, LaunchesRunTheRowsOfTheSetInUse) {
  KeepKernelSet keep;
  sfx::kernelRegistry()["k_testmark"] = sfx::cpuEntryWithAvx2<MarkBlock, markItem>(&markRowsAvx2);
  std::vector<int> cells(13 * 11, 0);
  MarkBlock b{13, 11, cells.data()};
  ASSERT_TRUE(sfx::setCpuKernelSetForTesting(CpuKernelSet::baseline));
  EXPECT_EQ(sfx::cpuKernelSet(), CpuKernelSet::baseline);
  sfx::cpuBackend()->launch("k_testmark", &b, sizeof b, 13, 11);
  EXPECT_EQ(std::count(cells.begin(), cells.end(), 1), 13 * 11);
  const bool avx2 = sfx::setCpuKernelSetForTesting(CpuKernelSet::avx2);
  EXPECT_EQ(avx2, sfx::processorRunsAvx2() && !sfx::avx2KernelNames().empty());
  EXPECT_EQ(sfx::cpuKernelSet(), avx2 ? CpuKernelSet::avx2 : CpuKernelSet::baseline);
  sfx::cpuBackend()->launch("k_testmark", &b, sizeof b, 13, 11);
  EXPECT_EQ(std::count(cells.begin(), cells.end(), avx2 ? 101 : 2), 13 * 11);
  // A launch without width or height runs no rows.
  const int calls = avx2RowCalls;
  EXPECT_EQ(calls > 0, avx2);
  for (MarkBlock empty : {MarkBlock{0, 11, cells.data()}, MarkBlock{13, 0, cells.data()}})
    sfx::cpuBackend()->launch("k_testmark", &empty, sizeof empty, empty.width, empty.height);
  EXPECT_EQ(avx2RowCalls, calls);
  EXPECT_EQ(std::count(cells.begin(), cells.end(), avx2 ? 101 : 2), 13 * 11);
  sfx::kernelRegistry().erase("k_testmark");
}

#if SFX_AVX2_KERNELS
std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
  return out;
}

#ifndef SFX_AVX2_EXTRA_OBJECT
#define SFX_AVX2_EXTRA_OBJECT ""
#endif

// The AVX2 units' objects: the shared kernels' first, then the transitions bundle's own.
std::vector<std::string> avx2Objects() {
  std::vector<std::string> out = {SFX_AVX2_OBJECT};
  if (*SFX_AVX2_EXTRA_OBJECT) out.push_back(SFX_AVX2_EXTRA_OBJECT);
  return out;
}

// An inline function or template that an AVX2 unit emitted under a name the baseline objects
// also use would be merged by the linker, and the baseline could then run AVX2 code. So every
// global or weak name such an object defines must be its own: a row function in sfx::avx2 or a
// name inside its namespace sfx_avx2.
TEST(CpuKernelSet, Avx2ObjectDefinesNoNameTheBaselineShares) {
  const std::vector<std::string> objects = avx2Objects();
  ASSERT_FALSE(objects[0].empty());
  for (size_t k = 0; k < objects.size(); ++k) {
    SCOPED_TRACE(objects[k]);
    const std::string listing = run(std::string(SFX_NM) + " --defined-only --extern-only '" + objects[k] + "'");
    ASSERT_FALSE(listing.empty()) << "nm gave nothing";
    std::istringstream lines(listing);
    std::vector<std::string> rowFunctions;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string address, type, name;
      if (!(words >> address >> type >> name)) continue;
      if (name.rfind("_ZN3sfx4avx2", 0) == 0) {
        EXPECT_EQ(type, "T") << name;
        rowFunctions.push_back(name);
      } else if (name.find("8sfx_avx2") == std::string::npos && name != "DW.ref.__gxx_personality_v0") {
        ADD_FAILURE() << "the AVX2 object defines " << type << " " << name;
      }
    }
    if (k == 0) EXPECT_EQ(rowFunctions.size(), sfx::builtKernelNames().size());
    else EXPECT_FALSE(rowFunctions.empty());
  }
}

// A fused multiply-add rounds once where the baseline rounds twice. The compiler may form one
// even with contraction off (from a multiply feeding an add-subtract pair), so the units are
// built without FMA and hold none.
TEST(CpuKernelSet, Avx2ObjectHoldsNoFusedMultiplyAdd) {
  for (const std::string& object : avx2Objects()) {
    SCOPED_TRACE(object);
    const std::string listing = run(std::string(SFX_OBJDUMP) + " -d --no-show-raw-insn '" + object + "'");
    std::istringstream lines(listing);
    int vex = 0;
    for (std::string line; std::getline(lines, line);) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::string op = line.substr(tab + 1, 6);
      if (op[0] == 'v') ++vex;
      EXPECT_TRUE(op.rfind("vfm", 0) != 0 && op.rfind("vfnm", 0) != 0) << line;
    }
    EXPECT_GT(vex, 0) << "no AVX instruction in the AVX2 object";
  }
}
#endif

}  // namespace
