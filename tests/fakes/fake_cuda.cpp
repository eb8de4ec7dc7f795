// A CUDA driver over host memory for tests. Device memory is heap memory, copies are memcpy,
// streams are only recorded, and a launch copies the entry's declared parameter bytes out of the
// block (as the driver does) and runs the kernel's CPU form from the registry on that copy.
// Calls that need a context fail with "invalid context" when none is current, as the driver's do.
#include "tests/fakes/fake_cuda.h"


#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "platform/os/os.h"

namespace {

using namespace sfx::cu;

constexpr int kDevices = 2;

// The address of one of these records is the context handle itself, so two live records can never
// share a handle.
struct FakeContextRec {
  int device;
};
struct FakeEntry {
  std::string name;
  unsigned paramBytes = 0;
};
struct FakeModuleRec {
  CUcontext ctx = nullptr;
  std::vector<FakeEntry> entries;
};
// Holds a bare pointer to its module record. That pointer stays good because State::modules is
// only ever added to.
struct FakeFunctionRec {
  FakeModuleRec* module = nullptr;
  FakeEntry entry;
};

// Everything the threads share, guarded by m. The helper methods take no lock themselves, so a
// caller that may race with other threads must already hold m.
struct State {
  std::mutex m;
  std::map<std::string, int> failures;
  std::set<std::string> hidden;
  std::map<std::string, int> calls;
  std::vector<FakeCudaLaunch> launches;
  std::map<CUcontext, int> moduleLoads;
  std::vector<std::unique_ptr<FakeContextRec>> contexts;  // every generation, so handles stay unique
  CUcontext primary[kDevices] = {};
  std::vector<std::unique_ptr<FakeModuleRec>> modules;
  std::vector<std::unique_ptr<FakeFunctionRec>> functions;
  // Maps each live block to the context that was current when it was allocated; cuMemFree_v2
  // accepts the block only in that context. fakeCudaReset leaves the map alone, so tests compare
  // live counts with one taken earlier rather than with zero.
  std::map<CUdeviceptr, CUcontext> allocations;
  int rejectedFrees = 0;
  int hostFrees = 0;
  int initCalls = 0;
  size_t memFree = 3ull << 30, memTotal = 8ull << 30;

  // Adds new records and keeps the old ones alive, so the new addresses cannot repeat an old
  // handle. After one reset there are four records, and primary points at the last two.
  void freshContexts() {
    for (int d = 0; d < kDevices; ++d) {
      contexts.push_back(std::make_unique<FakeContextRec>(FakeContextRec{d}));
      primary[d] = reinterpret_cast<CUcontext>(contexts.back().get());
    }
  }
  // Compares addresses without dereferencing c, so a garbage handle is simply refused. Handles
  // from before a reset still count as known.
  bool knownContext(CUcontext c) {
    for (auto& rec : contexts)
      if (reinterpret_cast<CUcontext>(rec.get()) == c) return true;
    return false;
  }
};

State& st() {
  // Built on first use, which the language makes thread-safe, and never deleted, so it can still
  // be reached while other static objects are being destroyed.
  static State* s = [] {
    auto* n = new State();
    n->freshContexts();
    return n;
  }();
  return *s;
}

// Each thread has its own stack of current contexts, so it is used without the lock, and a new
// thread starts with no context current.
thread_local std::vector<CUcontext> tStack;

CUcontext current() { return tStack.empty() ? nullptr : tStack.back(); }

// Counts the call and gives the failure set for this entry point (0 when none).
int enter(const char* entry) {
  State& s = st();
  // The lock ends with this function. Entry points lock m again afterwards, and since std::mutex
  // is not recursive, calling enter with m held would deadlock. The count goes up before the
  // failure is looked up, so calls made to fail are counted too.
  std::lock_guard<std::mutex> lock(s.m);
  s.calls[entry] += 1;
  auto it = s.failures.find(entry);
  return it == s.failures.end() ? 0 : it->second;
}

// Entries of a PTX text: ".visible .entry name(" with its parameter list.
std::vector<FakeEntry> parseEntries(const char* text) {
  std::vector<FakeEntry> out;
  const std::string t(text);
  const std::string marker = ".visible .entry ";
  // For ".visible .entry k_x(.param .align 8 .b8 p[32])" the name runs from the end of the marker
  // to the parenthesis, giving "k_x", and the number after the bracket gives 32 bytes.
  for (size_t at = t.find(marker); at != std::string::npos; at = t.find(marker, at + 1)) {
    const size_t nameStart = at + marker.size();
    const size_t open = t.find('(', nameStart);
    // A missing "(" carries npos over into close, so one test below covers both cut-off forms.
    // Entries found before the cut are kept.
    const size_t close = open == std::string::npos ? open : t.find(')', open);
    if (close == std::string::npos) break;
    FakeEntry e;
    e.name = t.substr(nameStart, open - nameStart);
    const size_t lb = t.find('[', open);
    // The bracket must come before the closing parenthesis; otherwise it belongs to the body or to
    // a later entry, and the size stays 0. Only the first bracket is read, so an entry is taken to
    // have a single block parameter.
    if (lb != std::string::npos && lb < close) e.paramBytes = static_cast<unsigned>(std::strtoul(t.c_str() + lb + 1, nullptr, 10));
    out.push_back(e);
  }
  return out;
}

const char* errorText(CUresult code) {
  switch (code) {
    case kSuccess: return "no error";
    case kErrorInvalidValue: return "invalid argument";
    case kErrorOutOfMemory: return "out of memory";
    case kErrorNotInitialized: return "initialization error";
    case kErrorStubLibrary: return "stub library";
    case kErrorNoDevice: return "no CUDA-capable device is detected";
    case kErrorInvalidDevice: return "invalid device ordinal";
    case kErrorInvalidImage: return "device kernel image is invalid";
    case kErrorInvalidContext: return "invalid device context";
    case kErrorInvalidPtx: return "a PTX JIT compilation failed";
    case kErrorUnsupportedPtxVersion: return "the provided PTX was compiled with an unsupported toolchain.";
    case kErrorInvalidHandle: return "invalid resource handle";
    case kErrorNotFound: return "named symbol not found";
    case kErrorIllegalAddress: return "an illegal memory access was encountered";
    case kErrorLaunchOutOfResources: return "too many resources requested for launch";
    case kErrorLaunchFailed: return "unspecified launch failure";
    default: return nullptr;
  }
}

}  // namespace

extern "C" {

// ---- driver entry points -------------------------------------------------------------------

CUresult cuInit(unsigned int flags) {
  {
    // This inner scope releases the mutex before enter takes it again. It also means initCalls
    // counts a cuInit that is set to fail.
    std::lock_guard<std::mutex> lock(st().m);
    st().initCalls += 1;
  }
  if (int f = enter("cuInit")) return f;
  return flags == 0 ? kSuccess : kErrorInvalidValue;
}

CUresult cuGetErrorString(CUresult error, const char** pStr) {
  if (int f = enter("cuGetErrorString")) return f;
  if (!pStr) return kErrorInvalidValue;
  *pStr = errorText(error);
  // An unknown code leaves null in the caller's pointer as well as returning an error.
  return *pStr ? kSuccess : kErrorInvalidValue;
}

CUresult cuDeviceGet(CUdevice* device, int ordinal) {
  if (int f = enter("cuDeviceGet")) return f;
  if (!device) return kErrorInvalidValue;
  if (ordinal < 0 || ordinal >= kDevices) return kErrorInvalidDevice;
  *device = ordinal;
  return kSuccess;
}

CUresult cuDevicePrimaryCtxRetain(CUcontext* pctx, CUdevice dev) {
  if (int f = enter("cuDevicePrimaryCtxRetain")) return f;
  if (!pctx) return kErrorInvalidValue;
  if (dev < 0 || dev >= kDevices) return kErrorInvalidDevice;
  std::lock_guard<std::mutex> lock(st().m);
  *pctx = st().primary[dev];
  return kSuccess;
}

CUresult cuCtxGetCurrent(CUcontext* pctx) {
  if (int f = enter("cuCtxGetCurrent")) return f;
  if (!pctx) return kErrorInvalidValue;
  *pctx = current();
  return kSuccess;
}

CUresult cuCtxPushCurrent_v2(CUcontext ctx) {
  if (int f = enter("cuCtxPushCurrent_v2")) return f;
  {
    // Only the shared context list needs the lock; the push below touches this thread's own stack.
    std::lock_guard<std::mutex> lock(st().m);
    if (!ctx || !st().knownContext(ctx)) return kErrorInvalidContext;
  }
  tStack.push_back(ctx);
  return kSuccess;
}

CUresult cuCtxPopCurrent_v2(CUcontext* pctx) {
  if (int f = enter("cuCtxPopCurrent_v2")) return f;
  if (tStack.empty()) return kErrorInvalidContext;
  if (pctx) *pctx = tStack.back();
  tStack.pop_back();
  return kSuccess;
}

CUresult cuModuleLoadDataEx(CUmodule* module, const void* image, unsigned int, CUjit_option*, void**) {
  if (int f = enter("cuModuleLoadDataEx")) return f;
  if (!module || !image) return kErrorInvalidValue;
  const CUcontext ctx = current();
  if (!ctx) return kErrorInvalidContext;
  const char* text = static_cast<const char*>(image);
  // The image is read as null-terminated text. It has to name this target and carry a version
  // line, and further down at least one entry must be found, or the load fails as bad PTX.
  if (!std::strstr(text, ".target sm_75") || !std::strstr(text, ".version ")) return kErrorInvalidPtx;
  auto rec = std::make_unique<FakeModuleRec>();
  rec->ctx = ctx;
  rec->entries = parseEntries(text);
  if (rec->entries.empty()) return kErrorInvalidPtx;
  // The handle is read from rec before the move, since rec is null afterwards. The load is counted
  // only here, so moduleLoads holds successes while the calls map also holds failed attempts.
  std::lock_guard<std::mutex> lock(st().m);
  *module = reinterpret_cast<CUmodule>(rec.get());
  st().modules.push_back(std::move(rec));
  st().moduleLoads[ctx] += 1;
  return kSuccess;
}

CUresult cuModuleGetFunction(CUfunction* hfunc, CUmodule hmod, const char* name) {
  if (int f = enter("cuModuleGetFunction")) return f;
  if (!hfunc || !hmod || !name) return kErrorInvalidValue;
  auto* mod = reinterpret_cast<FakeModuleRec*>(hmod);
  for (const FakeEntry& e : mod->entries) {
    if (e.name != name) continue;
    // Each successful lookup makes a new record, so asking twice for one name gives two different
    // handles, both valid for the rest of the process.
    auto fn = std::make_unique<FakeFunctionRec>(FakeFunctionRec{mod, e});
    std::lock_guard<std::mutex> lock(st().m);
    *hfunc = reinterpret_cast<CUfunction>(fn.get());
    st().functions.push_back(std::move(fn));
    return kSuccess;
  }
  return kErrorNotFound;
}

CUresult cuLaunchKernel(CUfunction f, unsigned int gridX, unsigned int gridY, unsigned int gridZ, unsigned int blockX,
                        unsigned int blockY, unsigned int blockZ, unsigned int sharedBytes, CUstream stream,
                        void** kernelParams, void** extra) {
  if (int fail = enter("cuLaunchKernel")) return fail;
  if (!f) return kErrorInvalidHandle;
  auto* fn = reinterpret_cast<FakeFunctionRec*>(f);
  // A module's context is never null, so this one comparison also refuses a launch with no context
  // current.
  if (current() != fn->module->ctx) return kErrorInvalidContext;
  // The block may hold at most 1024 threads in all: 16 x 16 x 1 is 256 and passes, 32 x 33 x 1 is
  // 1056 and fails.
  if (!gridX || !gridY || !gridZ || !blockX || !blockY || !blockZ || blockX * blockY * blockZ > 1024)
    return kErrorInvalidValue;
  if (extra || !kernelParams || !kernelParams[0]) return kErrorInvalidValue;
  // The driver takes a copy of the declared parameter bytes during the call.
  const size_t n = fn->entry.paramBytes;
  // Allocating in max_align_t units aligns the copy for any ordinary block type. The extra unit
  // covers the remainder and keeps the array non-empty: with 16-byte units, 40 bytes take 40 / 16
  // + 1 = 3 units.
  std::unique_ptr<std::max_align_t[]> copy(new std::max_align_t[n / sizeof(std::max_align_t) + 1]);
  std::memcpy(copy.get(), kernelParams[0], n);
  FakeCudaLaunch rec{};
  // rec starts zeroed and the last byte is never written, so a name longer than 47 characters is
  // cut but still terminated.
  std::strncpy(rec.kernel, fn->entry.name.c_str(), sizeof rec.kernel - 1);
  rec.grid[0] = gridX, rec.grid[1] = gridY, rec.grid[2] = gridZ;
  rec.block[0] = blockX, rec.block[1] = blockY, rec.block[2] = blockZ;
  rec.sharedBytes = sharedBytes;
  rec.stream = stream;
  rec.context = fn->module->ctx;
  rec.paramBytes = static_cast<unsigned>(n);
  const auto& reg = sfx::kernelRegistry();
  auto it = reg.find(fn->entry.name);
  // An entry that the PTX declares but the registry lacks fails here, before anything is recorded.
  if (it == reg.end()) return kErrorLaunchFailed;
  // The kernel's CPU form is called without holding m, and the launch is recorded only after it
  // returns.
  it->second(copy.get());
  std::lock_guard<std::mutex> lock(st().m);
  st().launches.push_back(rec);
  return kSuccess;
}

CUresult cuMemAlloc_v2(CUdeviceptr* dptr, size_t bytes) {
  if (int f = enter("cuMemAlloc_v2")) return f;
  if (!dptr || bytes == 0) return kErrorInvalidValue;
  // The context is checked before malloc, so a refused call has no memory to give back.
  const CUcontext ctx = current();
  if (!ctx) return kErrorInvalidContext;
  void* p = std::malloc(bytes);
  if (!p) return kErrorOutOfMemory;
  *dptr = reinterpret_cast<uintptr_t>(p);
  std::lock_guard<std::mutex> lock(st().m);
  st().allocations[*dptr] = ctx;
  return kSuccess;
}

CUresult cuMemFree_v2(CUdeviceptr dptr) {
  if (int f = enter("cuMemFree_v2")) return f;
  if (!dptr) return kSuccess;
  std::lock_guard<std::mutex> lock(st().m);
  // An address that is unknown or already freed is an invalid value and does not count as a
  // rejected free; only a live block in the wrong context does.
  auto it = st().allocations.find(dptr);
  if (it == st().allocations.end()) return kErrorInvalidValue;
  // A rejected block stays allocated and listed, so a later free in the right context still
  // succeeds. Having no context current is rejected too.
  if (current() != it->second) {
    st().rejectedFrees += 1;
    return kErrorInvalidContext;
  }
  std::free(reinterpret_cast<void*>(static_cast<uintptr_t>(dptr)));
  st().allocations.erase(it);
  return kSuccess;
}

// Needs no current context. The pointer goes to std::free, so it must come from malloc or be null,
// and a null call is counted as well.
CUresult cuMemFreeHost(void* p) {
  if (int f = enter("cuMemFreeHost")) return f;
  std::free(p);
  std::lock_guard<std::mutex> lock(st().m);
  st().hostFrees += 1;
  return kSuccess;
}

CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr dst, const void* src, size_t bytes, CUstream) {
  if (int f = enter("cuMemcpyHtoDAsync_v2")) return f;
  if (!current()) return kErrorInvalidContext;
  // Null addresses are accepted for a zero-byte copy. Addresses are not looked up in the
  // allocation map, so ordinary host memory works as a device address.
  if (bytes && (!dst || !src)) return kErrorInvalidValue;
  if (bytes) std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(dst)), src, bytes);
  return kSuccess;
}

CUresult cuMemcpyDtoHAsync_v2(void* dst, CUdeviceptr src, size_t bytes, CUstream) {
  if (int f = enter("cuMemcpyDtoHAsync_v2")) return f;
  if (!current()) return kErrorInvalidContext;
  if (bytes && (!dst || !src)) return kErrorInvalidValue;
  if (bytes) std::memcpy(dst, reinterpret_cast<const void*>(static_cast<uintptr_t>(src)), bytes);
  return kSuccess;
}

// The copies have already finished when their calls return, so there is nothing to wait for; tests
// use the call count and the failure set for it.
CUresult cuStreamSynchronize(CUstream) {
  if (int f = enter("cuStreamSynchronize")) return f;
  return current() ? kSuccess : kErrorInvalidContext;
}

CUresult cuMemGetInfo_v2(size_t* freeBytes, size_t* totalBytes) {
  if (int f = enter("cuMemGetInfo_v2")) return f;
  if (!current()) return kErrorInvalidContext;
  std::lock_guard<std::mutex> lock(st().m);
  if (freeBytes) *freeBytes = st().memFree;
  if (totalBytes) *totalBytes = st().memTotal;
  return kSuccess;
}

// ---- test control --------------------------------------------------------------------------

void fakeCudaReset() {
  State& s = st();
  std::lock_guard<std::mutex> lock(s.m);
  s.failures.clear();
  s.hidden.clear();
  s.calls.clear();
  s.launches.clear();
  s.moduleLoads.clear();
  s.rejectedFrees = 0;
  s.hostFrees = 0;
  s.initCalls = 0;
  s.memFree = 3ull << 30;
  s.memTotal = 8ull << 30;
  // New handles have no module loads on record, so load counts start from zero. Modules, functions
  // and allocations are kept.
  s.freshContexts();
  // Clears the calling thread's stack only; other threads keep whatever they had pushed.
  tStack.clear();
}

// The name must match the string the entry point passes to enter, suffix included: "cuMemFree_v2",
// not "cuMemFree".
void fakeCudaFail(const char* entry, int code) {
  std::lock_guard<std::mutex> lock(st().m);
  if (code)
    st().failures[entry] = code;
  else
    st().failures.erase(entry);
}

void fakeCudaHide(const char* entry, int hidden) {
  std::lock_guard<std::mutex> lock(st().m);
  if (hidden)
    st().hidden.insert(entry);
  else
    st().hidden.erase(entry);
}

// Hiding affects lookups made from then on. A pointer resolved earlier keeps working.
void* fakeCudaResolve(void* library, const char* name) {
  {
    std::lock_guard<std::mutex> lock(st().m);
    if (st().hidden.count(name)) return nullptr;
  }
  return sfx::os::findSymbol(library, name);
}

int fakeCudaLaunchCount() {
  std::lock_guard<std::mutex> lock(st().m);
  return static_cast<int>(st().launches.size());
}

int fakeCudaLaunchAt(int index, FakeCudaLaunch* out) {
  std::lock_guard<std::mutex> lock(st().m);
  if (index < 0 || index >= static_cast<int>(st().launches.size()) || !out) return 0;
  *out = st().launches[index];
  return 1;
}

int fakeCudaModuleLoads(CUcontext ctx) {
  std::lock_guard<std::mutex> lock(st().m);
  auto it = st().moduleLoads.find(ctx);
  return it == st().moduleLoads.end() ? 0 : it->second;
}

int fakeCudaInitCalls() {
  std::lock_guard<std::mutex> lock(st().m);
  return st().initCalls;
}

int fakeCudaCalls(const char* entry) {
  std::lock_guard<std::mutex> lock(st().m);
  auto it = st().calls.find(entry);
  return it == st().calls.end() ? 0 : it->second;
}

CUcontext fakeCudaContext(int device) {
  std::lock_guard<std::mutex> lock(st().m);
  return device >= 0 && device < kDevices ? st().primary[device] : nullptr;
}

int fakeCudaLiveAllocations() {
  std::lock_guard<std::mutex> lock(st().m);
  return static_cast<int>(st().allocations.size());
}

int fakeCudaRejectedFrees() {
  std::lock_guard<std::mutex> lock(st().m);
  return st().rejectedFrees;
}

int fakeCudaHostFrees() {
  std::lock_guard<std::mutex> lock(st().m);
  return st().hostFrees;
}

CUcontext fakeCudaCurrent() { return current(); }

void fakeCudaSetMemInfo(unsigned long long freeBytes, unsigned long long totalBytes) {
  std::lock_guard<std::mutex> lock(st().m);
  st().memFree = freeBytes;
  st().memTotal = totalBytes;
}

}  // extern "C"
