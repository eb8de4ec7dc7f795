// Hosts unload a bundle and load it again (closing a project, a rescan). Each cycle here loads the
// looks bundle, renders a full-size frame on a worker thread and unloads it; what the bundle kept
// between renders must go with it. This process keeps no other hold on the bundle, so every
// unload really unloads it.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/host.h"
#include "tests/plugin/reload/reload_rig.h"

namespace {

namespace h = sfx::host;

using reloadrig::inUseKiB;

// Resident memory after the allocator has given its free memory back to the system (it keeps
// freed blocks of a finished worker thread's arena otherwise, which is not the bundle's doing).
long residentKiB() {
  malloc_trim(0);
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return n == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

bool bundleMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("TavelundFX.ofx") != std::string::npos) return true;
  return false;
}

void oneCycle() {
  h::Host host;
  h::Bundle& b = host.loadBundle(TAVELUND_BUNDLE);
  h::Plugin* dither = b.findPlugin("com.tavelundfx.dither");
  ASSERT_NE(dither, nullptr);
  {
    auto inst = dither->createInstance(kOfxImageEffectContextFilter);
    ASSERT_TRUE(inst);
    EXPECT_EQ(reloadrig::renderGradientOnThread(*inst, 1920, 1080, 0.3f, 1), kOfxStatOK);
  }
  b.unload();
  EXPECT_FALSE(b.loaded());
  EXPECT_FALSE(bundleMapped()) << "the bundle stayed loaded: its memory would stay with it";
}

TEST(BundleReload, TwentyLoadRenderUnloadCyclesKeepMemoryFlat) {
  char tmpl[] = "/tmp/tavelund_reload_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  setenv("TEMP", tmpl, 1);
  oneCycle();
  const long afterFirst = residentKiB(), inUseFirst = inUseKiB();
  for (int i = 1; i < 20; ++i) oneCycle();
  const long afterLast = residentKiB(), inUseLast = inUseKiB();
  std::filesystem::remove_all(tmpl);
  EXPECT_TRUE(h::Host::errors().empty());
  if (std::string(SFX_SANITIZE).empty()) {
    // The sanitizer builds keep freed memory in quarantine; their leak checker judges them.
    // What the allocator has handed out is the measure; resident memory also counts what the
    // allocator keeps of finished threads' arenas, which varies from run to run, so it is only shown.
    EXPECT_LT(inUseLast - inUseFirst, 4 * 1024) << "allocated after the first cycle " << inUseFirst
                                              << " KiB, after 20 " << inUseLast << " KiB (resident "
                                              << afterFirst << " KiB, then " << afterLast << " KiB)";
  }
}

}  // namespace
