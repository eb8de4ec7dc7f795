// The driver layer: loading outcomes, failure texts, contexts pushed and popped, memory figures,
// diagnostics and the synchronous copies, on the fake driver, the toolkit's stub and no library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/host_memory.h"
#include "gpu/gpu_module.h"
#include "gpu_test_support.h"
#include "platform/os/os.h"
#include "tests/support/platform_names.h"

namespace {

using namespace sfxtest;

// Checks the driver layer from outside, reading results from the returned table or text, from the
// thread's record in cudaThread() and from the fake's counters and current context. The load tests
// keep a table of their own, while the later ones exercise the process's table, which
// useFakeDriver, useLibrary or a direct reload replaces. Fake, process table and thread record all
// outlive a single test, so tests put them back before relying on them. Entry points are hidden
// before the table is loaded; call failures are set once it is loaded, except for cuInit, which
// runs during loading.
sfx::DriverTable loadFake() { return sfx::loadDriverTable(fakeLoader()); }

TEST(CudaDriverLoad, PlatformLoaderOpensTheSystemDriverByName) {
  EXPECT_EQ(sfx::platformCudaDriverLoader().library, kCudaLibraryName);
  EXPECT_EQ(sfx::platformCudaDriverLoader().resolve, nullptr);
}

TEST(CudaDriverLoad, PlatformLoaderReachesADriverAlreadyLoadedUnderItsName) {
  // This process links the fake, whose SONAME is the driver's: the system name finds it, which
  // is how a bundle in a test host is put on the fake.
  fakeCudaReset();
  const sfx::DriverTable t = sfx::loadDriverTable(sfx::platformCudaDriverLoader());
  EXPECT_TRUE(t.ok) << t.error;
  void* fake = sfx::os::loadLibrary(SFX_FAKE_CUDA_PATH);
  ASSERT_NE(fake, nullptr);
  // Equal handles show that the system name led to the fake already in the process and not to some
  // other driver on the machine.
  EXPECT_EQ(t.library, fake);
  EXPECT_EQ(reinterpret_cast<void*>(t.cuInit), sfx::os::findSymbol(fake, "cuInit"));
  EXPECT_EQ(fakeCudaInitCalls(), 1);
}

TEST(CudaDriverLoad, MissingLibraryNamesTheDriverLibrary) {
  sfx::CudaDriverLoader l;
  // The path has a folder but the expected text has only the file name, so the message stays the
  // same wherever the library was looked for.
  l.library = std::string("/nonexistent/folder/") + kCudaLibraryName;
  const sfx::DriverTable t = sfx::loadDriverTable(l);
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.error, std::string(kCudaLibraryName) + " not found");
  EXPECT_EQ(t.cuInit, nullptr);
  EXPECT_EQ(t.cuLaunchKernel, nullptr);
}

TEST(CudaDriverLoad, EachRequiredEntryPointMissingMakesTheDriverIncomplete) {
  // These ten names are the ones a table cannot do without. Each is hidden alone, so one that
  // became optional by mistake would show up under its own name.
  const char* required[] = {"cuInit",         "cuCtxGetCurrent",      "cuModuleLoadDataEx",   "cuModuleGetFunction",
                            "cuLaunchKernel", "cuMemAlloc_v2",        "cuMemFree_v2",         "cuMemcpyHtoDAsync_v2",
                            "cuMemcpyDtoHAsync_v2", "cuStreamSynchronize"};
  for (const char* name : required) {
    fakeCudaReset();
    fakeCudaHide(name, 1);
    const sfx::DriverTable t = loadFake();
    EXPECT_FALSE(t.ok) << name;
    EXPECT_EQ(t.error, "CUDA driver API incomplete") << name;
    // The lookup has to be complete before cuInit is called: a driver that will be turned down
    // must not have been initialised first.
    EXPECT_EQ(fakeCudaInitCalls(), 0) << "cuInit ran although " << name << " is missing";
  }
}

TEST(CudaDriverLoad, OptionalEntryPointsMayBeMissing) {
  fakeCudaReset();
  // All seven are hidden at once and loading still succeeds. The price is paid later, by the
  // feature concerned: without cuGetErrorString a failure shows its number, without
  // cuMemGetInfo_v2 there is no memory figure, and without the context calls no context is pushed.
  for (const char* name : {"cuGetErrorString", "cuDeviceGet", "cuDevicePrimaryCtxRetain", "cuCtxPushCurrent_v2",
                           "cuCtxPopCurrent_v2", "cuMemGetInfo_v2", "cuMemFreeHost"})
    fakeCudaHide(name, 1);
  const sfx::DriverTable t = loadFake();
  EXPECT_TRUE(t.ok) << t.error;
  EXPECT_EQ(t.cuGetErrorString, nullptr);
  EXPECT_EQ(t.cuCtxPopCurrent_v2, nullptr);
  EXPECT_EQ(fakeCudaInitCalls(), 1);
}

TEST(CudaDriverLoad, LegacyNamesAreNeverLoadedWhereTheV2AbiIsRequired) {
  // The fake exports only the _v2 forms; a table that found everything found those.
  fakeCudaReset();
  const sfx::DriverTable t = loadFake();
  ASSERT_TRUE(t.ok) << t.error;
  void* lib = sfx::os::loadLibrary(SFX_FAKE_CUDA_PATH);
  // The unsuffixed cuMemAlloc and cuMemGetInfo use 32-bit sizes in the real driver, so calling
  // them through the _v2 signatures would corrupt arguments. Comparing addresses ties each field
  // to the suffixed symbol.
  EXPECT_EQ(reinterpret_cast<void*>(t.cuMemAlloc_v2), sfx::os::findSymbol(lib, "cuMemAlloc_v2"));
  EXPECT_EQ(reinterpret_cast<void*>(t.cuMemGetInfo_v2), sfx::os::findSymbol(lib, "cuMemGetInfo_v2"));
  EXPECT_EQ(reinterpret_cast<void*>(t.cuCtxPushCurrent_v2), sfx::os::findSymbol(lib, "cuCtxPushCurrent_v2"));
}

TEST(CudaDriverLoad, FailingCuInitIsFinal) {
  fakeCudaReset();
  // Set before loading because loadDriverTable itself calls cuInit. The entry points are all found
  // here, yet the table is not ok.
  fakeCudaFail("cuInit", sfx::cu::kErrorNoDevice);
  const sfx::DriverTable t = loadFake();
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.error, "cuInit failed");
}

TEST(CudaDriverLoad, ToolkitStubLoadsButCuInitFails) {
  if (std::string(SFX_CUDA_STUB_PATH).empty()) GTEST_SKIP() << "the CUDA toolkit's stub libcuda.so was not found";
  sfx::CudaDriverLoader l;
  l.library = SFX_CUDA_STUB_PATH;
  const sfx::DriverTable t = sfx::loadDriverTable(l);
  EXPECT_FALSE(t.ok);
  // This text, and not "CUDA driver API incomplete", shows that the stub exports every required
  // name and that loading got as far as cuInit.
  EXPECT_EQ(t.error, "cuInit failed");
}

// With no usable driver, every use fails soundly and the diagnostics still give a line.
class NoUsableDriver : public ::testing::TestWithParam<int> {};

// Parameter 0 is a path with no library, 1 the toolkit's stub. Both go through the same calls, and
// only the expected text differs. The error pointer may be null in cudaBackendFor.
TEST_P(NoUsableDriver, EveryUseFailsWithTheLoadingText) {
  const bool stub = GetParam() == 1;
  if (stub && std::string(SFX_CUDA_STUB_PATH).empty()) GTEST_SKIP() << "the CUDA toolkit's stub libcuda.so was not found";
  useLibrary(stub ? std::string(SFX_CUDA_STUB_PATH) : std::string("/nonexistent/") + kCudaLibraryName);
  const std::string expected = stub ? std::string("cuInit failed") : std::string(kCudaLibraryName) + " not found";
  std::string error;
  EXPECT_EQ(sfx::cudaBackendFor(nullptr, &error), nullptr);
  EXPECT_EQ(error, expected);
  EXPECT_EQ(sfx::cudaBackendFor(nullptr, nullptr), nullptr);
  error.clear();
  EXPECT_EQ(sfx::ensureCudaContext(&error), nullptr);
  EXPECT_EQ(error, expected);
  // With no figure to give, vramFreeMB answers -1, while the diagnostics line prints zeros for the
  // same state.
  EXPECT_EQ(sfx::vramFreeMB(), -1);
  EXPECT_EQ(sfx::cudaDiagnostics(),
            "ctx=" + pointerText(nullptr) + " pushed=0 stream=" + pointerText(nullptr) + " vram_free=0MB/0MB");
  std::vector<unsigned char> host(16, 7);
  // 0x1000 is no real device address, so the copies have to give up before touching it. The sevens
  // in the host buffer would reveal a partial write.
  EXPECT_FALSE(sfx::copyDtoHSync(host.data(), 0x1000, host.size(), nullptr));
  EXPECT_FALSE(sfx::copyHtoDSync(0x1000, host.data(), host.size(), nullptr));
  EXPECT_EQ(host, std::vector<unsigned char>(16, 7));
  EXPECT_EQ(sfx::cudaThread().pushedCount, 0);
  // A driver that cannot be used is reported through the returned text only; the thread's record
  // stays empty.
  EXPECT_TRUE(sfx::cudaThread().lastCudaError.empty());
}

INSTANTIATE_TEST_SUITE_P(NoLibraryAndStub, NoUsableDriver, ::testing::Values(0, 1));

TEST(CudaCheck, RecordsTagAndDriverTextAndTheLastFailureWins) {
  useFakeDriver();
  sfx::cuCheck(sfx::cu::kSuccess, "HtoD");
  EXPECT_FALSE(sfx::cudaThread().cudaErrorFlag);
  EXPECT_TRUE(sfx::cudaThread().lastCudaError.empty());

  sfx::cuCheck(sfx::cu::kErrorOutOfMemory, "HtoD");
  EXPECT_TRUE(sfx::cudaThread().cudaErrorFlag);
  EXPECT_EQ(sfx::cudaThread().lastCudaError, "HtoD: out of memory");
  sfx::cuCheck(sfx::cu::kErrorIllegalAddress, "sync");
  EXPECT_EQ(sfx::cudaThread().lastCudaError, "sync: an illegal memory access was encountered");
  // Success afterwards changes nothing.
  sfx::cuCheck(sfx::cu::kSuccess, "DtoH");
  EXPECT_EQ(sfx::cudaThread().lastCudaError, "sync: an illegal memory access was encountered");
  EXPECT_TRUE(sfx::cudaThread().cudaErrorFlag);
}

// The number stands in for the text in three situations: the entry point is absent, the call
// fails, or the driver does not know the code. Code 2 would read "HtoD: out of memory" with a
// working text call and becomes "HtoD: 2" here; -7 keeps its sign.
TEST(CudaCheck, FallsBackToTheCodeNumberWhenTheDriverGivesNoText) {
  struct Case {
    const char* setup;  // "hidden", "failing" or "unknown code"
    CUresult code;
    const char* expected;
  };
  const Case cases[] = {{"hidden", 2, "HtoD: 2"},
                        {"failing", 700, "HtoD: 700"},
                        {"unknown code", 12345, "HtoD: 12345"},
                        {"unknown code", -7, "HtoD: -7"}};
  for (const Case& c : cases) {
    fakeCudaReset();
    resetThread();
    // Hiding only matters while the table is being filled, so it comes before the reload. The
    // failing call is set up after it, on an entry point that was found.
    if (std::strcmp(c.setup, "hidden") == 0) fakeCudaHide("cuGetErrorString", 1);
    sfx::reloadCudaDriverForTesting(fakeLoader());
    // Like the toolkit's stub: the text call itself fails and leaves the text unset.
    if (std::strcmp(c.setup, "failing") == 0) fakeCudaFail("cuGetErrorString", sfx::cu::kErrorStubLibrary);
    sfx::cuCheck(c.code, "HtoD");
    EXPECT_EQ(sfx::cudaThread().lastCudaError, c.expected) << c.setup;
  }
}

TEST(CudaContext, CurrentContextIsUsedAndNothingIsPushed) {
  useFakeDriver();
  const CUcontext mine = fakeCudaContext(1);
  // The test pushes through the driver table directly, as a host would, so the engine's
  // pushedCount does not include it.
  ASSERT_EQ(sfx::cudaDriver().cuCtxPushCurrent_v2(mine), 0);
  std::string error = "untouched";
  EXPECT_EQ(sfx::ensureCudaContext(&error), mine);
  // The error string is written on failure only; success leaves the caller's text alone.
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(sfx::cudaThread().pushedCount, 0);
  EXPECT_EQ(fakeCudaCalls("cuCtxPushCurrent_v2"), 1);  // only the test's own push
  sfx::popPushedContexts();
  EXPECT_EQ(fakeCudaCurrent(), mine) << "a context the engine did not push must stay";
}

TEST(CudaContext, PrimaryContextIsPushedOnceAndPoppedAgain) {
  useFakeDriver();
  ASSERT_EQ(fakeCudaCurrent(), nullptr);
  EXPECT_EQ(sfx::ensureCudaContext(nullptr), fakeCudaContext(0));
  EXPECT_EQ(sfx::cudaThread().pushedCount, 1);
  // The second call finds the context pushed by the first one current and uses it. Otherwise each
  // call would deepen the stack and add another pop.
  EXPECT_EQ(sfx::ensureCudaContext(nullptr), fakeCudaContext(0));
  EXPECT_EQ(sfx::cudaThread().pushedCount, 1);
  sfx::popPushedContexts();
  EXPECT_EQ(sfx::cudaThread().pushedCount, 0);
  EXPECT_EQ(fakeCudaCurrent(), nullptr);
}

TEST(CudaContext, FailuresGiveTheirTextsAndPushNothing) {
  struct Case {
    const char* entry;
    bool hide;  // hidden entry point, else a failing call
    const char* expected;
  };
  // A hidden entry point gives the general text, since the push cannot even be tried; a failing
  // call gives the text of its own step.
  const Case cases[] = {
      {"cuDeviceGet", true, "no current CUDA context"},
      {"cuDevicePrimaryCtxRetain", true, "no current CUDA context"},
      {"cuCtxPushCurrent_v2", true, "no current CUDA context"},
      // Without the pop the push could never be undone: not pushed at all.
      {"cuCtxPopCurrent_v2", true, "no current CUDA context"},
      {"cuDeviceGet", false, "cuDeviceGet failed"},
      {"cuDevicePrimaryCtxRetain", false, "primary context unavailable"},
      {"cuCtxPushCurrent_v2", false, "cuCtxPushCurrent failed"},
  };
  for (const Case& c : cases) {
    fakeCudaReset();
    resetThread();
    if (c.hide) fakeCudaHide(c.entry, 1);
    sfx::reloadCudaDriverForTesting(fakeLoader());
    if (!c.hide) fakeCudaFail(c.entry, sfx::cu::kErrorInvalidDevice);
    // Starts non-empty to show that a failure replaces an older text and does not append to it.
    std::string error = "an older text";
    EXPECT_EQ(sfx::ensureCudaContext(&error), nullptr) << c.entry;
    EXPECT_EQ(error, c.expected) << c.entry;
    EXPECT_EQ(sfx::ensureCudaContext(nullptr), nullptr) << c.entry;
    EXPECT_EQ(sfx::cudaThread().pushedCount, 0) << c.entry;
    EXPECT_EQ(fakeCudaCurrent(), nullptr) << c.entry;
    EXPECT_TRUE(sfx::cudaThread().lastCudaError.empty()) << c.entry;
    // The backend passes the same text on (when there is a module to get to the context step).
    if (sfx::gpuModuleText()) {
      error.clear();
      EXPECT_EQ(sfx::cudaBackendFor(nullptr, &error), nullptr) << c.entry;
      EXPECT_EQ(error, c.expected) << c.entry;
    }
  }
}

TEST(CudaMemoryInfo, FreeMiBOfTheCurrentContext) {
  useFakeDriver();
  // One byte short of 3073 MiB: 3072 MiB plus 1048575 bytes. The expected 3072 shows that the
  // figure is rounded down.
  fakeCudaSetMemInfo((3ull << 30) + (1ull << 20) - 1, 8ull << 30);
  // Asking for free memory must not change the host's context stack, so without a current context
  // it gives -1 even though the fake has figures ready.
  EXPECT_EQ(sfx::vramFreeMB(), -1) << "no context is current and none may be pushed";
  EXPECT_EQ(fakeCudaCurrent(), nullptr);
  ASSERT_NE(sfx::ensureCudaContext(nullptr), nullptr);
  EXPECT_EQ(sfx::vramFreeMB(), 3072);
  fakeCudaFail("cuMemGetInfo_v2", sfx::cu::kErrorUnknown);
  EXPECT_EQ(sfx::vramFreeMB(), -1);
  sfx::popPushedContexts();
}

TEST(CudaMemoryInfo, MissingEntryPointGivesNoFigure) {
  fakeCudaReset();
  resetThread();
  fakeCudaHide("cuMemGetInfo_v2", 1);
  sfx::reloadCudaDriverForTesting(fakeLoader());
  // A context is current from here on, so the -1 below comes from the missing entry point alone.
  ASSERT_NE(sfx::ensureCudaContext(nullptr), nullptr);
  EXPECT_EQ(sfx::vramFreeMB(), -1);
  EXPECT_NE(sfx::cudaDiagnostics().find("vram_free=0MB/0MB"), std::string::npos);
  sfx::popPushedContexts();
}

TEST(CudaDiagnostics, ShowsContextPushCountStreamAndMemory) {
  useFakeDriver();
  fakeCudaSetMemInfo(3ull << 30, 8ull << 30);
  // Getting a backend pushes the primary context and notes the stream in the thread's state, which
  // is where the line takes pushed=1 and the stream from. The handle is an arbitrary value, only
  // printed here.
  ASSERT_NE(sfx::cudaBackendFor(streamHandle(0x1234), nullptr), nullptr);
  const std::string line = sfx::cudaDiagnostics();
  char ctx[32];
  std::snprintf(ctx, sizeof ctx, "%p", static_cast<void*>(fakeCudaContext(0)));
  const std::string stream = pointerText(streamHandle(0x1234));
  EXPECT_EQ(line, std::string("ctx=") + ctx + " pushed=1 stream=" + stream + " vram_free=3072MB/8192MB");
  sfx::popPushedContexts();
  // Popping drops the context and with it the memory figures, but the stream last used is still
  // shown.
  EXPECT_EQ(sfx::cudaDiagnostics(), "ctx=" + pointerText(nullptr) + " pushed=0 stream=" + stream + " vram_free=0MB/0MB");
}

TEST(CudaSyncCopies, CopyBothWaysPushingTheContextWhenNoneIsCurrent) {
  useFakeDriver();
  std::vector<unsigned char> device(64, 0), host(64);
  for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<unsigned char>(i * 3);
  // The fake's device addresses are plain host addresses, so an ordinary vector serves as device
  // memory and can be compared directly.
  const CUdeviceptr d = reinterpret_cast<uintptr_t>(device.data());
  EXPECT_TRUE(sfx::copyHtoDSync(d, host.data(), host.size(), streamHandle(0x77)));
  EXPECT_EQ(device, host);
  EXPECT_EQ(sfx::cudaThread().pushedCount, 1);
  std::vector<unsigned char> back(64, 0);
  EXPECT_TRUE(sfx::copyDtoHSync(back.data(), d, back.size(), streamHandle(0x77)));
  EXPECT_EQ(back, host);
  EXPECT_EQ(sfx::cudaThread().pushedCount, 1);
  // One wait for each copy: the driver calls are asynchronous, and the data is only there once the
  // stream has been synchronised.
  EXPECT_EQ(fakeCudaCalls("cuStreamSynchronize"), 2);
  sfx::popPushedContexts();
}

TEST(CudaSyncCopies, FailuresReturnFalseAndRecordNothing) {
  const char* failing[] = {"cuMemcpyHtoDAsync_v2", "cuMemcpyDtoHAsync_v2", "cuStreamSynchronize", "cuDeviceGet"};
  for (const char* entry : failing) {
    useFakeDriver();
    fakeCudaFail(entry, sfx::cu::kErrorIllegalAddress);
    std::vector<unsigned char> a(8, 1), b(8, 2);
    const CUdeviceptr d = reinterpret_cast<uintptr_t>(b.data());
    const bool up = sfx::copyHtoDSync(d, a.data(), a.size(), nullptr);
    const bool down = sfx::copyDtoHSync(a.data(), d, a.size(), nullptr);
    // Each direction is spared only by the other direction's failure. With cuMemcpyHtoDAsync_v2
    // failing, up is false and down true; cuStreamSynchronize and cuDeviceGet stop both, the
    // latter because no context is current and one has to be pushed.
    const bool upFails = std::strcmp(entry, "cuMemcpyDtoHAsync_v2") != 0;
    const bool downFails = std::strcmp(entry, "cuMemcpyHtoDAsync_v2") != 0;
    EXPECT_EQ(up, !upFails) << entry;
    EXPECT_EQ(down, !downFails) << entry;
    EXPECT_FALSE(sfx::cudaThread().cudaErrorFlag) << entry;
    EXPECT_TRUE(sfx::cudaThread().lastCudaError.empty()) << entry;
    sfx::popPushedContexts();
  }
}

TEST(CudaHostMemory, StagingIsNeverPinnedAndPinnedBlocksGoBackToTheDriver) {
  useFakeDriver();
  // Starts as true so that the false below must have been written by hostAlloc.
  bool pinned = true;
  void* p = sfx::hostAlloc(256, &pinned);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(pinned);
  sfx::hostFree(p, pinned);
  EXPECT_EQ(fakeCudaHostFrees(), 0);
  // A block the driver pinned goes back through cuMemFreeHost.
  void* q = std::malloc(64);
  sfx::hostFree(q, true);
  EXPECT_EQ(fakeCudaHostFrees(), 1);
  // A null block is not passed on to the driver, so the count stays at 1.
  sfx::hostFree(nullptr, true);
  EXPECT_EQ(fakeCudaHostFrees(), 1);
}

}  // namespace
