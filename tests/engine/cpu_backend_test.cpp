/*
 * Drives the CPU backend by launching kernels by name and by moving bytes through its memory
 * calls. Launches find their kernels in a registry that outlives a single test, so each test that
 * adds a name erases it again before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/backend.h"
#include "engine/kernel_entry.h"

namespace {

TEST(CpuBackend, UnknownKernelPrintsItsNameAndDoesNothing) {
  sfx::CpuBackend* cpu = sfx::cpuBackend();
  int block[2] = {4, 4};
  ::testing::internal::CaptureStderr();
  cpu->launch("k_nosuch", block, sizeof block, 4, 4);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "TAVELUND FX: missing kernel k_nosuch\n");
  EXPECT_EQ(cpu->lastError(), "");
  // A near name is not a match: lookups take the whole name.
  ::testing::internal::CaptureStderr();
  cpu->launch("k_impor", block, sizeof block, 4, 4);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("k_impor\n"), std::string::npos);
}

TEST(CpuBackend, MemoryIsPlainHostMemory) {
  sfx::CpuBackend* cpu = sfx::cpuBackend();
  EXPECT_FALSE(cpu->isGpu());
  EXPECT_EQ(cpu, sfx::cpuBackend());
  void* p = cpu->alloc(64);
  ASSERT_NE(p, nullptr);
  const char text[] = "tavelund";
  cpu->upload(p, text, sizeof text);
  // The copy takes in the terminator (8 letters plus 1, so 9 bytes), which lets the string
  // comparison below work.
  char back[sizeof text] = {};
  cpu->download(back, p, sizeof text);
  EXPECT_STREQ(back, text);
  cpu->release(p, 64);
}

struct CountBlock {
  int32_t width, height;
  int* cells;
};
// Cells are stored row by row: at width 37, item (2, 1) lands in cell 39.
void countItem(const CountBlock& b, int x, int y) { b.cells[y * b.width + x] += 1; }

TEST(KernelRegistry, LaterEntryReplacesEarlier) {
  auto& reg = sfx::kernelRegistry();
  const size_t before = reg.size();
  int first = 0, second = 0;
  sfx::KernelRegistration a("k_testonly", [&](const void*) { ++first; });
  sfx::KernelRegistration b("k_testonly", [&](const void*) { ++second; });
  EXPECT_EQ(reg.size(), before + 1);
  int block[2] = {1, 1};
  sfx::cpuBackend()->launch("k_testonly", block, sizeof block, 1, 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  // The registered lambdas hold references to this test's counters, so the entry must go before
  // they do.
  reg.erase("k_testonly");
}

TEST(KernelEntry, VisitsEveryItemOnce) {
  std::vector<int> cells(37 * 23, 0);
  CountBlock b{37, 23, cells.data()};
  sfx::kernelRegistry()["k_testcount"] = &sfx::cpuEntry<CountBlock, countItem>;
  sfx::cpuBackend()->launch("k_testcount", &b, sizeof b, 37, 23);
  sfx::kernelRegistry().erase("k_testcount");
  // Only cells equal to 1 count, so a skipped item (0) and a repeated one (2) both fail.
  EXPECT_EQ(std::count(cells.begin(), cells.end(), 1), 37 * 23);
}

}  // namespace
