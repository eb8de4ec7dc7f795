/*
 * Runs kernels on the processor: a launch looks its kernel up by name in the registry and calls
 * the entry with the parameter block. Beside that, it picks the instruction set for the kernels
 * from what the processor runs and which forms were noted at load, unless a test asked for a set.
 * Row work is split by parallelForPlan and run by parallelForWith on threads made for the one call
 * and joined before it returns. The registry, name lists, asked set and thread counters are shared
 * by the whole process.
 */
#include "engine/backend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace sfx {

void* CpuBackend::alloc(size_t bytes) { return std::malloc(bytes); }
void CpuBackend::release(void* p, size_t) { std::free(p); }
// memcpy must not be given null pointers even for zero bytes, hence the test.
void CpuBackend::upload(void* dst, const void* src, size_t bytes) {
  if (bytes) std::memcpy(dst, src, bytes);
}
void CpuBackend::download(void* dst, const void* src, size_t bytes) {
  if (bytes) std::memcpy(dst, src, bytes);
}

void CpuBackend::launch(const char* kernel, const void* params, size_t, int, int) {
  const KernelRegistry& reg = kernelRegistry();
  // A null name is caught before find, which would otherwise build a std::string from null.
  auto it = kernel ? reg.find(kernel) : reg.end();
  if (it == reg.end()) {
    std::fprintf(stderr, "TAVELUND FX: missing kernel %s\n", kernel ? kernel : "(null)");
    return;
  }
  it->second(params);
}

CpuBackend* cpuBackend() {
  static CpuBackend backend;
  return &backend;
}

// Built on first use, so a registration that runs during static initialisation finds a constructed
// map whatever the order of the source files.
KernelRegistry& kernelRegistry() {
  static KernelRegistry registry;
  return registry;
}

bool processorRunsAvx2() {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  // May run before the constructors that fill in the compiler's processor model.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool processorRunsAvx512() {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  // The compiler's check also asks the operating system whether it saves the 512-bit registers.
  __builtin_cpu_init();
  // The same five features that engine/avx512_rows.h demands at compile time; with one of them
  // absent, such code could hit an illegal instruction.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

namespace {
// Written only while the registrations run at load.
std::vector<std::string>& avx2Names() {
  static std::vector<std::string> names;
  return names;
}
std::vector<std::string>& avx512Names() {
  static std::vector<std::string> names;
  return names;
}

// The processor is asked once, but the name lists are looked at on each call, since they may still
// be growing during load.
bool setRunsHere(CpuKernelSet set) {
  static const bool avx2 = processorRunsAvx2(), avx512 = processorRunsAvx512();
  switch (set) {
    case CpuKernelSet::avx2: return kernelSetRuns(set, avx2, !avx2Names().empty());
    case CpuKernelSet::avx512: return kernelSetRuns(set, avx512, !avx512Names().empty());
    case CpuKernelSet::baseline: break;
  }
  return true;
}

// The set a test or benchmark asked for; -1 while none did. The processor's choice is worked out
// at each read rather than kept, so a read made while the registrations still run cannot fix it.
std::atomic<int>& askedKernelSet() {
  static std::atomic<int> asked{-1};
  return asked;
}
}  // namespace

const std::vector<std::string>& avx2KernelNames() { return avx2Names(); }
const std::vector<std::string>& avx512KernelNames() { return avx512Names(); }
void noteAvx2Kernel(const char* name) { avx2Names().emplace_back(name); }
void noteAvx512Kernel(const char* name) { avx512Names().emplace_back(name); }

CpuKernelSet cpuKernelSet() {
  const int asked = askedKernelSet().load(std::memory_order_relaxed);
  if (asked >= 0) return static_cast<CpuKernelSet>(asked);
  // Tried from widest to narrowest. On a processor with AVX2 but no AVX-512 the first test fails,
  // and avx2 is returned if at least one kernel noted that form.
  for (CpuKernelSet set : {CpuKernelSet::avx512, CpuKernelSet::avx2})
    if (setRunsHere(set)) return set;
  return CpuKernelSet::baseline;
}

const char* cpuKernelSetName(CpuKernelSet set) {
  switch (set) {
    case CpuKernelSet::avx2: return "avx2";
    case CpuKernelSet::avx512: return "avx512";
    case CpuKernelSet::baseline: break;
  }
  return "baseline";
}

// *set is written only on a match, so the caller's value survives an unknown or null name.
bool cpuKernelSetNamed(const char* name, CpuKernelSet* set) {
  for (CpuKernelSet s : {CpuKernelSet::baseline, CpuKernelSet::avx2, CpuKernelSet::avx512})
    if (name && std::strcmp(name, cpuKernelSetName(s)) == 0) {
      *set = s;
      return true;
    }
  return false;
}

bool kernelSetRuns(CpuKernelSet set, bool processorRunsIt, bool kernelsCarryIt) {
  return set == CpuKernelSet::baseline || (processorRunsIt && kernelsCarryIt);
}

// An accepted request stays in force, and asking for baseline pins baseline rather than restoring
// the automatic choice.
bool setCpuKernelSetForTesting(CpuKernelSet set) {
  if (!setRunsHere(set)) return false;
  askedKernelSet().store(static_cast<int>(set), std::memory_order_relaxed);
  return true;
}

std::vector<RowRange> parallelForPlan(int rows, unsigned hc) {
  if (rows <= 7) return {{0, rows}};
  const int q = rows / 4;
  // At most one worker per four rows, and at most four workers when hc is unknown. The comparison
  // is in long long because hc may exceed the range of int.
  const int t = hc == 0 ? std::min(q, 4) : static_cast<int>(std::min<long long>(q, hc));
  if (t <= 1) return {{0, rows}};
  const long long chunk = (static_cast<long long>(rows) + t - 1) / t;
  std::vector<RowRange> out;
  out.reserve(t);
  for (int k = 0; k < t; ++k) {
    const long long start = static_cast<long long>(k) * chunk;
    const long long end = std::min<long long>(rows, start + chunk);
    // Rounding chunk up can use up the rows early. With 30 rows and hc 8, t is 7 and chunk is 5,
    // so six ranges cover everything and the seventh, starting at 30, is dropped.
    if (start < end) out.push_back({static_cast<int>(start), static_cast<int>(end)});
  }
  return out;
}

namespace {
std::mutex& failureHookLock() {
  static std::mutex m;
  return m;
}
std::function<bool(int)>& failureHook() {
  static std::function<bool(int)> hook;
  return hook;
}
// The hook runs with the lock held, so it must not call setThreadStartFailureForTesting itself.
// With no hook set the answer is false.
bool threadStartShouldFail(int index) {
  std::lock_guard<std::mutex> lock(failureHookLock());
  return failureHook() && failureHook()(index);
}

std::atomic<unsigned long long> launchesWithThreads{0}, threadsStarted{0};

// An exception leaving a thread's function would end the process, so it stops here; the remaining
// rows of that range are then not run.
void runSafely(const std::function<void(int, int)>& body, int y0, int y1) noexcept {
  try {
    body(y0, y1);
  } catch (...) {
    // Kernel rows report no failure; nothing may escape to the launching code.
  }
}
}  // namespace

void setThreadStartFailureForTesting(std::function<bool(int)> fails) {
  std::lock_guard<std::mutex> lock(failureHookLock());
  failureHook() = std::move(fails);
}

void parallelForWith(int rows, unsigned hc, const std::function<void(int, int)>& body) {
  const std::vector<RowRange> plan = parallelForPlan(rows, hc);
  // A single range starts no thread, does not consult the failure hook and is not counted.
  if (plan.size() == 1) {
    runSafely(body, plan[0].y0, plan[0].y1);
    return;
  }
  std::vector<std::thread> workers;
  std::vector<RowRange> leftovers;
  workers.reserve(plan.size());
  leftovers.reserve(plan.size());  // nothing may fail to allocate once workers are running
  for (size_t i = 0; i < plan.size(); ++i) {
    const RowRange r = plan[i];
    bool started = false;
    if (!threadStartShouldFail(static_cast<int>(i))) {
      try {
        // Each worker gets its own copy of body and its range. If the start throws, the reserved
        // vector gains no element, and the range goes to leftovers.
        workers.emplace_back([body, r]() { runSafely(body, r.y0, r.y1); });
        started = true;
      } catch (...) {
        started = false;
      }
    }
    if (!started) leftovers.push_back(r);
  }
  if (!workers.empty()) {
    launchesWithThreads.fetch_add(1, std::memory_order_relaxed);
    threadsStarted.fetch_add(workers.size(), std::memory_order_relaxed);
  }
  // Leftovers run before the joins, so the calling thread works alongside the workers; body must
  // therefore allow calls on different ranges at once.
  for (const RowRange& r : leftovers) runSafely(body, r.y0, r.y1);
  for (std::thread& t : workers) t.join();
}

// Two separate loads, so a launch under way on another thread may show in one number and not yet
// in the other.
ThreadStarts threadStartsSoFar() {
  ThreadStarts s;
  s.launches = launchesWithThreads.load(std::memory_order_relaxed);
  s.threads = threadsStarted.load(std::memory_order_relaxed);
  return s;
}

// hardware_concurrency may return 0, which parallelForPlan takes as unknown.
void parallelFor(int rows, const std::function<void(int, int)>& body) {
  parallelForWith(rows, std::thread::hardware_concurrency(), body);
}

}  // namespace sfx
