// The CPU kernel sets: which one runs, that every built kernel carries the AVX2 form and the listed
// ones the AVX-512 form where the build makes those sets, and that their units' objects share no
// code with the baseline objects and hold no fused multiply-add.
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
#include <utility>
#include <vector>

#include "engine/backend.h"
#include "engine/kernel_entry.h"
#include "kernels/kernel_list_avx512.h"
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
  EXPECT_EQ(sfx::processorRunsAvx512(), cpuinfoHasFlags({"avx2", "avx512f", "avx512dq", "avx512bw", "avx512vl"}));
#else
  EXPECT_FALSE(sfx::processorRunsAvx2());
  EXPECT_FALSE(sfx::processorRunsAvx512());
#endif
}

TEST(CpuKernelSet, ChosenByTheProcessorUnlessATestAsked) {
  const char* asked = std::getenv("SFX_TEST_CPU_KERNELS");
  if (asked && *asked) GTEST_SKIP() << "this run asked for " << asked;
  // The widest set the processor runs and some kernel carries.
  const CpuKernelSet want = sfx::processorRunsAvx512() && !sfx::avx512KernelNames().empty() ? CpuKernelSet::avx512
                            : sfx::processorRunsAvx2() && !sfx::avx2KernelNames().empty() ? CpuKernelSet::avx2
                                                                                          : CpuKernelSet::baseline;
  EXPECT_EQ(sfx::cpuKernelSet(), want);
}

TEST(CpuKernelSet, NamesReadBackAsTheirSets) {
  for (CpuKernelSet set : {CpuKernelSet::baseline, CpuKernelSet::avx2, CpuKernelSet::avx512}) {
    CpuKernelSet read = set == CpuKernelSet::baseline ? CpuKernelSet::avx512 : CpuKernelSet::baseline;
    EXPECT_TRUE(sfx::cpuKernelSetNamed(sfx::cpuKernelSetName(set), &read)) << sfx::cpuKernelSetName(set);
    EXPECT_EQ(read, set);
  }
  EXPECT_STREQ(sfx::cpuKernelSetName(CpuKernelSet::avx512), "avx512");
  CpuKernelSet untouched = CpuKernelSet::avx2;
  for (const char* name : {"", "AVX2", "avx", "avx5120", "sse"})
    EXPECT_FALSE(sfx::cpuKernelSetNamed(name, &untouched)) << name;
  EXPECT_FALSE(sfx::cpuKernelSetNamed(nullptr, &untouched));
  EXPECT_EQ(untouched, CpuKernelSet::avx2);
}

TEST(CpuKernelSet, AWiderSetRunsOnlyWithTheProcessorAndTheKernelsForIt) {
  struct Case {
    CpuKernelSet set;
    bool processor, kernels, runs;
  };
  const Case cases[] = {
      {CpuKernelSet::baseline, false, false, true}, {CpuKernelSet::baseline, true, true, true},
      {CpuKernelSet::avx2, true, true, true},       {CpuKernelSet::avx2, false, true, false},
      {CpuKernelSet::avx2, true, false, false},     {CpuKernelSet::avx2, false, false, false},
      {CpuKernelSet::avx512, true, true, true},     {CpuKernelSet::avx512, false, true, false},
      {CpuKernelSet::avx512, true, false, false},   {CpuKernelSet::avx512, false, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sfx::kernelSetRuns(c.set, c.processor, c.kernels), c.runs)
        << sfx::cpuKernelSetName(c.set) << " processor " << c.processor << " kernels "
        << c.kernels;
}

TEST(CpuKernelSet, EveryBuiltKernelCarriesTheAvx2FormWhereItIsBuilt) {
#if SFX_AVX2_KERNELS
  EXPECT_EQ(sfx::avx2KernelNames(), sfx::builtKernelNames());
#else
  EXPECT_TRUE(sfx::avx2KernelNames().empty());
#endif
}

TEST(CpuKernelSet, TheListedKernelsCarryTheAvx512FormWhereItIsBuilt) {
#if SFX_AVX512_KERNELS
#define SFX_LISTED_NAME(name, Block, item) #name,
  const std::vector<std::string> listed = {SFX_KERNELS_AVX512(SFX_LISTED_NAME)};
#undef SFX_LISTED_NAME
  EXPECT_EQ(sfx::avx512KernelNames(), listed);
  for (const std::string& name : listed) {
    EXPECT_NE(std::find(sfx::builtKernelNames().begin(), sfx::builtKernelNames().end(), name),
              sfx::builtKernelNames().end())
        << name;
    EXPECT_EQ(std::count(sfx::avx2KernelNames().begin(), sfx::avx2KernelNames().end(), name), 1) << name;
  }
  for (const char* name : {"k_opwarp", "k_shard"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
#else
  EXPECT_TRUE(sfx::avx512KernelNames().empty());
#endif
}

struct MarkBlock {
  int32_t width, height;
  int* cells;
};
void markItem(const MarkBlock& b, int x, int y) { b.cells[y * b.width + x] += 1; }
std::atomic<int> avx2RowCalls{0}, avx512RowCalls{0};
void addToCells(const void* params, int y0, int y1, int add) {
  const MarkBlock& b = *static_cast<const MarkBlock*>(params);
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < b.width; ++x) b.cells[y * b.width + x] += add;
}
void markRowsAvx2(const void* params, int y0, int y1) {
  ++avx2RowCalls;
  addToCells(params, y0, y1, 100);
}
void markRowsAvx512(const void* params, int y0, int y1) {
  ++avx512RowCalls;
  addToCells(params, y0, y1, 10000);
}

// A kernel with all three forms and one with the baseline and AVX2 forms, launched on each set
// that runs here: each cell gets what the rows of the set in use add (the AVX2 rows in the
// AVX-512 set for the kernel without an AVX-512 form).
TEST(CpuKernelSet, LaunchesRunTheRowsOfTheSetInUse) {
  KeepKernelSet keep;
  sfx::kernelRegistry()["k_testmark"] = sfx::cpuEntryWithAvx2<MarkBlock, markItem>(&markRowsAvx2);
  sfx::kernelRegistry()["k_testmark3"] = sfx::cpuEntryWithAvx512<MarkBlock, markItem>(&markRowsAvx2, &markRowsAvx512);
  struct Case {
    CpuKernelSet set;
    bool runsHere;
    int twoForms, threeForms;
  };
  const Case cases[] = {
      {CpuKernelSet::baseline, true, 1, 1},
      {CpuKernelSet::avx2, sfx::processorRunsAvx2() && !sfx::avx2KernelNames().empty(), 100, 100},
      {CpuKernelSet::avx512, sfx::processorRunsAvx512() && !sfx::avx512KernelNames().empty(), 100, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sfx::cpuKernelSetName(c.set));
    const bool runs = sfx::setCpuKernelSetForTesting(c.set);
    EXPECT_EQ(runs, c.runsHere);
    if (!runs) continue;
    EXPECT_EQ(sfx::cpuKernelSet(), c.set);
    const std::pair<const char*, int> kernels[] = {{"k_testmark", c.twoForms}, {"k_testmark3", c.threeForms}};
    for (const auto& [kernel, want] : kernels) {
      std::vector<int> cells(13 * 11, 0);
      MarkBlock b{13, 11, cells.data()};
      sfx::cpuBackend()->launch(kernel, &b, sizeof b, 13, 11);
      EXPECT_EQ(std::count(cells.begin(), cells.end(), want), 13 * 11) << kernel;
      // A launch without width or height runs no rows.
      const int calls = avx2RowCalls + avx512RowCalls;
      for (MarkBlock empty : {MarkBlock{0, 11, cells.data()}, MarkBlock{13, 0, cells.data()}})
        sfx::cpuBackend()->launch(kernel, &empty, sizeof empty, empty.width, empty.height);
      EXPECT_EQ(avx2RowCalls + avx512RowCalls, calls);
      EXPECT_EQ(std::count(cells.begin(), cells.end(), want), 13 * 11) << kernel;
    }
  }
  sfx::kernelRegistry().erase("k_testmark");
  sfx::kernelRegistry().erase("k_testmark3");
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

// An inline function or template that a unit of a wider set emitted under a name the baseline
// objects also use would be merged by the linker, and the baseline could then run that set's
// code. So every global or weak name such an object defines must be its own: a row function in
// sfx::<set> (mangled prefix rowPrefix) or a name inside its namespace (mangled part ownSpace).
// Returns the number of row functions.
size_t checkOwnNames(const std::string& object, const std::string& rowPrefix, const std::string& ownSpace) {
  const std::string listing = run(std::string(SFX_NM) + " --defined-only --extern-only '" + object + "'");
  EXPECT_FALSE(listing.empty()) << "nm gave nothing";
  std::istringstream lines(listing);
  size_t rowFunctions = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string address, type, name;
    if (!(words >> address >> type >> name)) continue;
    if (name.rfind(rowPrefix, 0) == 0) {
      EXPECT_EQ(type, "T") << name;
      ++rowFunctions;
    } else if (name.find(ownSpace) == std::string::npos && name != "DW.ref.__gxx_personality_v0") {
      ADD_FAILURE() << "the object defines " << type << " " << name;
    }
  }
  return rowFunctions;
}

TEST(CpuKernelSet, Avx2ObjectDefinesNoNameTheBaselineShares) {
  const std::vector<std::string> objects = avx2Objects();
  ASSERT_FALSE(objects[0].empty());
  for (size_t k = 0; k < objects.size(); ++k) {
    SCOPED_TRACE(objects[k]);
    const size_t rowFunctions = checkOwnNames(objects[k], "_ZN3sfx4avx2", "8sfx_avx2");
    if (k == 0) EXPECT_EQ(rowFunctions, sfx::builtKernelNames().size());
    else EXPECT_GT(rowFunctions, 0u);
  }
}

// Counts an object's instructions with a VEX or EVEX prefix and those on 512-bit registers. A
// fused multiply-add rounds once where the baseline rounds twice. The compiler may form one even
// with contraction off (from a multiply feeding an add-subtract pair), so the units are built to
// hold none.
struct VectorCode {
  int vex = 0, zmm = 0;
};
VectorCode checkNoFusedMultiplyAdd(const std::string& object) {
  const std::string listing = run(std::string(SFX_OBJDUMP) + " -d --no-show-raw-insn '" + object + "'");
  std::istringstream lines(listing);
  VectorCode code;
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string op = line.substr(tab + 1, 6);
    if (op[0] == 'v') ++code.vex;
    if (line.find("%zmm", tab) != std::string::npos) ++code.zmm;
    EXPECT_TRUE(op.rfind("vfm", 0) != 0 && op.rfind("vfnm", 0) != 0) << line;
  }
  return code;
}

TEST(CpuKernelSet, Avx2ObjectHoldsNoFusedMultiplyAdd) {
  for (const std::string& object : avx2Objects()) {
    SCOPED_TRACE(object);
    const VectorCode code = checkNoFusedMultiplyAdd(object);
    EXPECT_GT(code.vex, 0) << "no AVX instruction in the AVX2 object";
    EXPECT_EQ(code.zmm, 0) << "512-bit registers in the AVX2 object";
  }
}
#endif

#if SFX_AVX512_KERNELS
TEST(CpuKernelSet, Avx512ObjectDefinesNoNameTheBaselineShares) {
  const std::string object = SFX_AVX512_OBJECT;
  ASSERT_FALSE(object.empty());
  SCOPED_TRACE(object);
  EXPECT_EQ(checkOwnNames(object, "_ZN3sfx6avx512", "10sfx_avx512"), sfx::avx512KernelNames().size());
}

// AVX-512F carries fused multiply-adds of its own, so leaving out FMA does not keep them out of
// this object: its options and sources must.
TEST(CpuKernelSet, Avx512ObjectHoldsNoFusedMultiplyAddAndWorksIn512BitVectors) {
  const std::string object = SFX_AVX512_OBJECT;
  ASSERT_FALSE(object.empty());
  SCOPED_TRACE(object);
  const VectorCode code = checkNoFusedMultiplyAdd(object);
#if !defined(__SANITIZE_THREAD__)  // the thread sanitizer's checks of every access keep the loops scalar
  EXPECT_GT(code.zmm, 0) << "no instruction on 512-bit registers in the AVX-512 object";
#endif
  EXPECT_GT(code.vex, 0) << "no AVX instruction in the AVX-512 object";
}
#endif

}  // namespace
