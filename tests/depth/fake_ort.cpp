// Stand-ins for the ONNX Runtime library, built twice: one without the entry point (an unrelated
// export only), one whose entry point offers no table for the API version asked for.
#include <cstdint>

extern "C" {
#if defined(SFX_FAKE_ORT_OLD)
struct FakeApiBase {
  const void* (*GetApi)(uint32_t);
  const char* (*GetVersionString)();
};
static const void* fakeGetApi(uint32_t version) {
  static const void* table[128] = {};
  return version <= 16 ? table : nullptr;
}
static const char* fakeVersion() { return "1.16.0"; }
__attribute__((visibility("default"))) const FakeApiBase* OrtGetApiBase() {
  static const FakeApiBase base = {fakeGetApi, fakeVersion};
  return &base;
}
#else
__attribute__((visibility("default"))) int OrtSomethingElse() { return 0; }
#endif
}
