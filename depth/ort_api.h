// Our declaration of the part of the ONNX Runtime C API that depth estimation uses: the API base
// that the exported OrtGetApiBase returns and the function table by slot number. Handles are
// opaque; a status is null on success and is released with ReleaseStatus.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/os/os.h"

#if defined(_WIN32)
// ONNX Runtime's export and its table entries use this convention on Windows, so each function
// pointer type below has to carry it. On 32-bit x86 a call through a pointer without it would
// leave the stack unbalanced.
#define SFX_ORT_CALL __stdcall
#else
#define SFX_ORT_CALL
#endif

namespace sfx::ort {

// These types stay incomplete here, so code can only pass pointers to them, and mixing up two
// kinds of handle is a compile error.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtTensorTypeAndShapeInfo;
struct OrtRunOptions;
struct OrtAllocator;

// The version to ask GetApi for; a library that does not support it answers null. The slot numbers
// used below must all exist in the table of this version.
constexpr uint32_t kApiVersion = 20;
// The C API's enum parameters are declared as int in this header, so these values must equal the
// library's own enumerators. The compiler cannot check that.
constexpr int kLoggingLevelError = 3;
constexpr int kGraphOptimizationAll = 99;
constexpr int kArenaAllocator = 1;
constexpr int kMemTypeDefault = 0;
constexpr int kElementFloat = 1;

using AnyFn = void (*)();

struct OrtApi;  // the table: pointer-sized slots
// The member order is the library's binary layout, so GetApi must stay first.
struct OrtApiBase {
  const OrtApi*(SFX_ORT_CALL* GetApi)(uint32_t version);
  const char*(SFX_ORT_CALL* GetVersionString)();
};
static_assert(sizeof(OrtApiBase) == 2 * sizeof(void*), "OrtApiBase is two pointers");
using GetApiBaseFn = const OrtApiBase*(SFX_ORT_CALL*)();

// Typed calls through the table.
class Api {
 public:
  // Keeps the pointer without owning the table. A default-built Api holds null and tests false;
  // at() does not check for that, so test the object before the first call.
  explicit Api(const OrtApi* table = nullptr) : t_(reinterpret_cast<const AnyFn*>(table)) {}
  explicit operator bool() const { return t_ != nullptr; }

  // The text belongs to the status, so copy it before ReleaseStatus.
  const char* GetErrorMessage(const OrtStatus* s) const { return at<const char*(SFX_ORT_CALL*)(const OrtStatus*)>(2)(s); }
  OrtStatus* CreateEnv(int level, const char* id, OrtEnv** out) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(int, const char*, OrtEnv**)>(3)(level, id, out);
  }
  // The model path is in the system's own path characters (wide on Windows).
  OrtStatus* CreateSession(const OrtEnv* env, const os::PathChar* path, const OrtSessionOptions* opts,
                           OrtSession** out) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(const OrtEnv*, const os::PathChar*, const OrtSessionOptions*, OrtSession**)>(7)(
        env, path, opts, out);
  }
  OrtStatus* CreateSessionFromArray(const OrtEnv* env, const void* data, size_t bytes, const OrtSessionOptions* opts,
                                    OrtSession** out) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(const OrtEnv*, const void*, size_t, const OrtSessionOptions*, OrtSession**)>(
        8)(env, data, bytes, opts, out);
  }
  // inNames and in are parallel arrays of inLen entries, outNames and out of outLen entries. An
  // out entry that is null on entry receives a value allocated by the runtime, which the caller
  // gives back through ReleaseValue.
  OrtStatus* Run(OrtSession* s, const OrtRunOptions* ro, const char* const* inNames, const OrtValue* const* in,
                 size_t inLen, const char* const* outNames, size_t outLen, OrtValue** out) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*,
                                        size_t, const char* const*, size_t, OrtValue**)>(9)(s, ro, inNames, in, inLen,
                                                                                           outNames, outLen, out);
  }
  OrtStatus* CreateSessionOptions(OrtSessionOptions** out) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(OrtSessionOptions**)>(10)(out);
  }
  OrtStatus* SetSessionGraphOptimizationLevel(OrtSessionOptions* o, int level) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(OrtSessionOptions*, int)>(23)(o, level);
  }
  OrtStatus* SetIntraOpNumThreads(OrtSessionOptions* o, int n) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(OrtSessionOptions*, int)>(24)(o, n);
  }
  // The name is allocated from a, so it must go back through AllocatorFree with the same
  // allocator, not through free or delete.
  OrtStatus* SessionGetInputName(const OrtSession* s, size_t i, OrtAllocator* a, char** out) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(const OrtSession*, size_t, OrtAllocator*, char**)>(36)(s, i, a, out);
  }
  OrtStatus* SessionGetOutputName(const OrtSession* s, size_t i, OrtAllocator* a, char** out) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(const OrtSession*, size_t, OrtAllocator*, char**)>(37)(s, i, a, out);
  }
  // Wraps data without copying it, so the buffer must outlive the value. The size is in bytes, not
  // elements: a float tensor of shape 1 x 3 x 2 x 2 has 12 elements and needs 48.
  OrtStatus* CreateTensorWithDataAsOrtValue(const OrtMemoryInfo* info, void* data, size_t bytes, const int64_t* shape,
                                            size_t shapeLen, int type, OrtValue** out) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(const OrtMemoryInfo*, void*, size_t, const int64_t*, size_t, int, OrtValue**)>(
        49)(info, data, bytes, shape, shapeLen, type, out);
  }
  // Hands out a pointer into the value's own storage, which ends with ReleaseValue.
  OrtStatus* GetTensorMutableData(OrtValue* v, void** out) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(OrtValue*, void**)>(51)(v, out);
  }
  OrtStatus* GetTensorElementType(const OrtTensorTypeAndShapeInfo* i, int* out) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(const OrtTensorTypeAndShapeInfo*, int*)>(60)(i, out);
  }
  OrtStatus* GetDimensionsCount(const OrtTensorTypeAndShapeInfo* i, size_t* out) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(const OrtTensorTypeAndShapeInfo*, size_t*)>(61)(i, out);
  }
  // n is the room in dims, counted in entries; GetDimensionsCount gives the number needed.
  OrtStatus* GetDimensions(const OrtTensorTypeAndShapeInfo* i, int64_t* dims, size_t n) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(const OrtTensorTypeAndShapeInfo*, int64_t*, size_t)>(62)(i, dims, n);
  }
  // The caller owns the object returned here and frees it with ReleaseTensorTypeAndShapeInfo.
  OrtStatus* GetTensorTypeAndShape(const OrtValue* v, OrtTensorTypeAndShapeInfo** out) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(const OrtValue*, OrtTensorTypeAndShapeInfo**)>(65)(v, out);
  }
  OrtStatus* CreateCpuMemoryInfo(int type, int memType, OrtMemoryInfo** out) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(int, int, OrtMemoryInfo**)>(69)(type, memType, out);
  }
  OrtStatus* AllocatorFree(OrtAllocator* a, void* p) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(OrtAllocator*, void*)>(76)(a, p);
  }
  // The default allocator belongs to the runtime and must not be released by the caller.
  OrtStatus* GetAllocatorWithDefaultOptions(OrtAllocator** out) const {
    return at<OrtStatus*(SFX_ORT_CALL*)(OrtAllocator**)>(78)(out);
  }
  // The release entries return nothing, so there is no status to look at. Release a session before
  // the environment it was created in.
  void ReleaseEnv(OrtEnv* p) const { at<void(SFX_ORT_CALL*)(OrtEnv*)>(92)(p); }
  void ReleaseStatus(OrtStatus* p) const { at<void(SFX_ORT_CALL*)(OrtStatus*)>(93)(p); }
  void ReleaseMemoryInfo(OrtMemoryInfo* p) const { at<void(SFX_ORT_CALL*)(OrtMemoryInfo*)>(94)(p); }
  void ReleaseSession(OrtSession* p) const { at<void(SFX_ORT_CALL*)(OrtSession*)>(95)(p); }
  void ReleaseValue(OrtValue* p) const { at<void(SFX_ORT_CALL*)(OrtValue*)>(96)(p); }
  void ReleaseTensorTypeAndShapeInfo(OrtTensorTypeAndShapeInfo* p) const {
    at<void(SFX_ORT_CALL*)(OrtTensorTypeAndShapeInfo*)>(99)(p);
  }
  void ReleaseSessionOptions(OrtSessionOptions* p) const { at<void(SFX_ORT_CALL*)(OrtSessionOptions*)>(100)(p); }

 private:
  // F must match the C signature of that slot exactly: a wrong number or type still compiles and
  // then calls the wrong function. The index counts pointers, so with 8-byte pointers slot 9 lies
  // 72 bytes into the table.
  template <class F>
  F at(int slot) const {
    return reinterpret_cast<F>(t_[slot]);
  }
  const AnyFn* t_;
};

}  // namespace sfx::ort
