// The compute backend interface, the CPU backend, the kernel registry and parallelFor.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sfx {

struct BufferPool;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool isGpu() const = 0;
  // A new block of backend memory; null when none can be had (nothing recorded, no exception).
  virtual void* alloc(size_t bytes) = 0;
  virtual void release(void* p, size_t bytes) = 0;
  virtual void upload(void* dst, const void* src, size_t bytes) = 0;
  // Returns with the data in dst and all work this thread queued earlier finished.
  virtual void download(void* dst, const void* src, size_t bytes) = 0;
  virtual void launch(const char* kernel, const void* params, size_t paramBytes, int width, int height) = 0;
  virtual void sync() = 0;
  // Last failure recorded for the calling thread; empty when none.
  virtual std::string lastError() const = 0;

  // Set once by the first render on this backend; the backend's own operations never read it.
  BufferPool* pool = nullptr;
};

class CpuBackend final : public Backend {
 public:
  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override;
  void release(void* p, size_t bytes) override;
  void upload(void* dst, const void* src, size_t bytes) override;
  void download(void* dst, const void* src, size_t bytes) override;
  void launch(const char* kernel, const void* params, size_t paramBytes, int width, int height) override;
  void sync() override {}
  std::string lastError() const override { return {}; }
};

CpuBackend* cpuBackend();

using KernelEntry = std::function<void(const void*)>;
using KernelRegistry = std::map<std::string, KernelEntry>;
KernelRegistry& kernelRegistry();

// The CPU kernels are built for the baseline processor and, on x86-64 with GCC, once more for
// AVX2 and, for the kernels that gain from it, for AVX-512 (F, DQ, BW and VL). The set is chosen
// on first use by the processor: the widest one it (and the operating system) runs and some
// kernel carries. A kernel without a form of the set in use runs the next narrower form it has:
// the AVX2 form in the AVX-512 set, the baseline form in either. Every set gives the same bits.
enum class CpuKernelSet { baseline, avx2, avx512 };
CpuKernelSet cpuKernelSet();
// "baseline", "avx2", "avx512".
const char* cpuKernelSetName(CpuKernelSet set);
// The set of that name; false when the name is none of them.
bool cpuKernelSetNamed(const char* name, CpuKernelSet* set);
// True when this processor (and the operating system) runs AVX2 code.
bool processorRunsAvx2();
// True when this processor (and the operating system) runs AVX2 and AVX-512 F, DQ, BW and VL code.
bool processorRunsAvx512();
// Names of the registered kernels that carry an AVX2 form, and an AVX-512 form.
const std::vector<std::string>& avx2KernelNames();
const std::vector<std::string>& avx512KernelNames();
void noteAvx2Kernel(const char* name);
void noteAvx512Kernel(const char* name);
// Whether `set` can run: the baseline always, another set on a processor that runs it when some
// kernel carries that form.
bool kernelSetRuns(CpuKernelSet set, bool processorRunsIt, bool kernelsCarryIt);
// Tests and benchmarks: later launches use `set`. False, and nothing changed, when a set is
// asked for that this processor cannot run or no kernel carries.
bool setCpuKernelSetForTesting(CpuKernelSet set);

// Row ranges [y0, y1) for a launch of `rows` rows, given the hardware thread count hc
// (0 when unknown). One range means the calling thread runs it.
struct RowRange {
  int y0, y1;
};
std::vector<RowRange> parallelForPlan(int rows, unsigned hc);

// Calls body on contiguous row ranges covering 0..rows-1, on worker threads made for this call;
// returns when every range is done. A worker that cannot be started has its range run on the
// calling thread; every started worker is joined; no exception leaves it.
void parallelFor(int rows, const std::function<void(int, int)>& body);
// Same, with an explicit hardware thread count (tests and benchmarks).
void parallelForWith(int rows, unsigned hc, const std::function<void(int, int)>& body);

// Worker threads started by parallelFor since the process began, and the launches that started
// them. Benchmarks read the difference across a render to price its thread starts.
struct ThreadStarts {
  unsigned long long launches = 0, threads = 0;
};
ThreadStarts threadStartsSoFar();

// Test seam: when set, starting a worker thread fails for the ranges this returns true for.
void setThreadStartFailureForTesting(std::function<bool(int index)> fails);

}  // namespace sfx
