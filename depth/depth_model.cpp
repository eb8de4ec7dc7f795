#include "depth/depth_model.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "depth/ort_api.h"
#include "engine/log.h"
#include "platform/os/os.h"

namespace sfx {

namespace {

using namespace sfx::ort;

// ready is set only after every load step has succeeded; tried with ready still false means the
// load failed and error says why.
struct DepthModel {
  std::mutex lock;
  bool tried = false;
  bool ready = false;
  std::string error;
  Api api;
  OrtEnv* env = nullptr;
  OrtSession* session = nullptr;
  std::string inputName, outputName;
  std::string moduleFolderOverride;
};

DepthModel& model() {
  static DepthModel m;
  return m;
}

// Copies the status's message into target and releases the status.
void takeOrtStatus(const Api& api, OrtStatus* status, std::string& target) {
  // The message belongs to the status, so it is copied before the status is released.
  const char* msg = api.GetErrorMessage(status);
  target = msg ? msg : "";
  if (target.empty()) target = "onnxruntime call failed";
  api.ReleaseStatus(status);
}

std::string moduleDir(const DepthModel& m) {
  if (!m.moduleFolderOverride.empty()) return m.moduleFolderOverride;
  // The address of a function in this binary lets the system tell which module it was loaded from,
  // which for a plug-in is not the host program.
  std::string dir = os::moduleFolder(reinterpret_cast<const void*>(&depthModelReady));
  return dir.empty() ? std::string(".") : dir;
}

// The model in the bundle's Resources folder, else in the first machine-wide folder holding it.
std::string findModel(const std::string& moduleFolder) {
  // A binary in Contents/MacOS leads to Contents/Resources.
  const std::string bundled =
      os::joinPath(os::joinPath(os::joinPath(moduleFolder, ".."), "Resources"), kDepthModelFileName);
  if (os::pathExists(bundled)) return bundled;
  for (const std::string& folder : os::machineModelFolders()) {
    const std::string path = os::joinPath(folder, kDepthModelFileName);
    if (os::pathExists(path)) return path;
  }
  return {};
}

// Takes a name through the allocator; false (with the message) when it cannot be had.
template <class Get>
bool takeName(const Api& api, OrtAllocator* alloc, Get get, std::string& out, std::string& error) {
  char* name = nullptr;
  if (OrtStatus* s = get(&name)) {
    takeOrtStatus(api, s, error);
    return false;
  }
  out = name ? name : "";
  // The runtime allocated the name, so its allocator has to free it, after the copy above. A
  // failed free leaves a message in error but does not fail the load.
  if (name)
    if (OrtStatus* s = api.AllocatorFree(alloc, name)) takeOrtStatus(api, s, error);
  return true;
}

// The first environment of a process also builds the runtime's process-wide state, a little of
// which the runtime keeps to the end of the process; the leak check of the sanitizer builds is
// told so by this function's name (tests/lsan.supp), so it is never inlined.
[[gnu::noinline]] bool createRuntimeEnvironment(DepthModel& m) {
  if (OrtStatus* s = m.api.CreateEnv(kLoggingLevelError, "tavelundfx", &m.env)) {
    takeOrtStatus(m.api, s, m.error);
    return false;
  }
  return true;
}

// A model file is a protocol buffer, which cannot be larger than 2 GiB.
constexpr size_t kModelBytesLimit = size_t{2} << 30;

bool loadDepthModel(DepthModel& m) {
  if (m.tried) return m.ready;
  m.tried = true;
  const std::string folder = moduleDir(m);
  const std::string modelPath = findModel(folder);
  if (modelPath.empty()) {
    m.error = "depth model not installed";
    return false;
  }
  void* lib = os::loadLibrary(os::joinPath(folder, os::onnxRuntimeLibraryName()));
  if (!lib) {
    m.error = std::string(os::onnxRuntimeLibraryName()) + " not found";
    return false;
  }
  auto getBase = reinterpret_cast<GetApiBaseFn>(os::findSymbol(lib, "OrtGetApiBase"));
  if (!getBase) {
    m.error = "OrtGetApiBase missing";
    return false;
  }
  const OrtApiBase* base = getBase();
  const OrtApi* table = base && base->GetApi ? base->GetApi(kApiVersion) : nullptr;
  if (!table) {
    m.error = "onnxruntime too old";
    return false;
  }
  m.api = Api(table);
  const Api& api = m.api;
  if (!createRuntimeEnvironment(m)) return false;
  OrtSessionOptions* options = nullptr;
  if (OrtStatus* s = api.CreateSessionOptions(&options)) {
    takeOrtStatus(api, s, m.error);
    return false;
  }
  const int threads = depthThreadCount(std::thread::hardware_concurrency());
  if (OrtStatus* s = api.SetIntraOpNumThreads(options, threads)) takeOrtStatus(api, s, m.error);
  if (OrtStatus* s = api.SetSessionGraphOptimizationLevel(options, kGraphOptimizationAll))
    takeOrtStatus(api, s, m.error);
  // The model is read here, from a regular file opened without blocking, and handed to the
  // runtime as bytes: a FIFO or a device in the model's place fails at once instead of holding
  // the model lock, and every render waiting on it, forever.
  std::string modelBytes;
  if (!os::readRegularFile(modelPath, kModelBytesLimit + 1, modelBytes, true) || modelBytes.size() > kModelBytesLimit) {
    api.ReleaseSessionOptions(options);
    m.error = "depth model " + modelPath + " is not a readable file";
    return false;
  }
  OrtStatus* created = api.CreateSessionFromArray(m.env, modelBytes.data(), modelBytes.size(), options, &m.session);
  api.ReleaseSessionOptions(options);
  std::string().swap(modelBytes);  // the session keeps what it needs
  if (created) {
    takeOrtStatus(api, created, m.error);
    m.session = nullptr;
    return false;
  }
  OrtAllocator* alloc = nullptr;
  if (OrtStatus* s = api.GetAllocatorWithDefaultOptions(&alloc)) {
    takeOrtStatus(api, s, m.error);
    return false;
  }
  if (!takeName(api, alloc, [&](char** n) { return api.SessionGetInputName(m.session, 0, alloc, n); }, m.inputName,
                m.error) ||
      !takeName(api, alloc, [&](char** n) { return api.SessionGetOutputName(m.session, 0, alloc, n); }, m.outputName,
                m.error))
    return false;
  m.ready = true;
  logLine("LIDAR: AI depth ready (" + m.inputName + " -> " + m.outputName + ", " + std::to_string(threads) +
          " threads)");
  return true;
}

constexpr const char* kUnexpectedOutput = "unexpected depth output";

// Output values of one run, released on every way out.
struct RunValues {
  const Api& api;
  OrtValue* input = nullptr;
  OrtValue* output = nullptr;
  OrtTensorTypeAndShapeInfo* info = nullptr;
  // Members still null were never created or were released earlier, so an early return at any step
  // frees just what exists.
  ~RunValues() {
    if (info) api.ReleaseTensorTypeAndShapeInfo(info);
    if (output) api.ReleaseValue(output);
    if (input) api.ReleaseValue(input);
  }
};

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

bool failStatus(const Api& api, OrtStatus* s, std::string* error) {
  std::string text;
  takeOrtStatus(api, s, text);
  return fail(error, text);
}

}  // namespace

// Half the hardware threads, but at least 2: 8 gives 4, while 0, 1 and 3 give 2. The count is
// capped at 4096 before the cast to int.
int depthThreadCount(unsigned hc) {
  const int m = std::max(2, static_cast<int>(std::min(hc, 4096u)));
  return std::max(2, m / 2);
}

bool depthModelReady(std::string* error) {
  DepthModel& m = model();
  // Callers arriving during the first load wait here and then get its result.
  std::lock_guard<std::mutex> hold(m.lock);
  const bool ok = loadDepthModel(m);
  if (!ok && error) *error = m.error;
  return ok;
}

bool runDepthModel(const std::vector<float>& rgb, int width, int height, std::vector<float>& out, std::string* error) {
  if (!depthModelReady(error)) return false;
  DepthModel& m = model();  // only read from here on: the load is done
  const Api& api = m.api;
  if (width < 1 || height < 1) return fail(error, "bad depth working size");
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (rgb.size() < 3 * plane) return fail(error, "bad depth working image");

  static constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
  static constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
  // The tensor made below uses this memory without copying it, so the vector must outlive it.
  // Being declared before v, it is destroyed after it.
  std::vector<float> input(3 * plane);
  // Reorders interleaved pixels into one plane per channel while normalising. On a 924x518 grid
  // the green of pixel 0 moves from index 1 to index 478632, and a red of 1.0 becomes (1 - 0.485)
  // / 0.229, about 2.25.
  for (size_t c = 0; c < 3; ++c)
    for (size_t i = 0; i < plane; ++i) input[c * plane + i] = (rgb[3 * i + c] - kMean[c]) / kStd[c];

  RunValues v{api};
  OrtMemoryInfo* mem = nullptr;
  if (OrtStatus* s = api.CreateCpuMemoryInfo(kArenaAllocator, kMemTypeDefault, &mem)) return failStatus(api, s, error);
  // Batch, channels, height, width, matching the plane order of input.
  const int64_t shape[4] = {1, 3, height, width};
  OrtStatus* made = api.CreateTensorWithDataAsOrtValue(mem, input.data(), input.size() * sizeof(float), shape, 4,
                                                       kElementFloat, &v.input);
  api.ReleaseMemoryInfo(mem);
  if (made) return failStatus(api, made, error);

  const char* inName = m.inputName.c_str();
  const char* outName = m.outputName.c_str();
  const OrtValue* inputs[1] = {v.input};
  // v.output is null here, which makes the runtime allocate the output; RunValues releases it.
  if (OrtStatus* s = api.Run(m.session, nullptr, &inName, inputs, 1, &outName, 1, &v.output))
    return failStatus(api, s, error);
  api.ReleaseValue(v.input);
  // Cleared so that the destructor does not release the input a second time.
  v.input = nullptr;
  if (!v.output) return fail(error, kUnexpectedOutput);

  // The output is checked before it is read: float, 2 to 8 dimensions, a map of at least one
  // value, and as many values as the map needs.
  if (OrtStatus* s = api.GetTensorTypeAndShape(v.output, &v.info)) return failStatus(api, s, error);
  int type = 0;
  if (OrtStatus* s = api.GetTensorElementType(v.info, &type)) return failStatus(api, s, error);
  size_t n = 0;
  if (OrtStatus* s = api.GetDimensionsCount(v.info, &n)) return failStatus(api, s, error);
  // The upper bound on n also protects dims, which has room for 8 entries.
  if (type != kElementFloat || n < 2 || n > 8) return fail(error, kUnexpectedOutput);
  int64_t dims[8] = {};
  if (OrtStatus* s = api.GetDimensions(v.info, dims, n)) return failStatus(api, s, error);
  // The last two dimensions are taken as rows and columns, so a 1x518x924 output gives oh 518 and
  // ow 924. With larger leading dimensions only the first map is read.
  const int64_t oh = dims[n - 2], ow = dims[n - 1];
  int64_t elements = 1;
  for (size_t i = 0; i < n; ++i)
    if (dims[i] < 1 || __builtin_mul_overflow(elements, dims[i], &elements)) return fail(error, kUnexpectedOutput);
  // Dividing avoids forming oh * ow, and the test ensures the highest index read below lies within
  // the output.
  if (oh < 1 || ow < 1 || elements / oh < ow) return fail(error, kUnexpectedOutput);
  void* raw = nullptr;
  if (OrtStatus* s = api.GetTensorMutableData(v.output, &raw)) return failStatus(api, s, error);
  if (!raw) return fail(error, kUnexpectedOutput);
  const float* data = static_cast<const float*>(raw);

  out.resize(plane);
  for (int64_t y = 0; y < height; ++y) {
    // Integer division picks the source row: with 259 output rows for a height of 518, row 517
    // reads row 258. The 64-bit operands keep the product from overflowing int.
    const int64_t sy = std::min(oh - 1, y * oh / height);
    for (int64_t x = 0; x < width; ++x) {
      const int64_t sx = std::min(ow - 1, x * ow / width);
      out[static_cast<size_t>(y * width + x)] = data[sy * ow + sx];
    }
  }
  return true;
}

// Has an effect only on the next load, so after a load has been tried it needs
// resetDepthModelForTesting as well.
void setDepthModuleFolderForTesting(const std::string& folder) {
  DepthModel& m = model();
  std::lock_guard<std::mutex> hold(m.lock);
  m.moduleFolderOverride = folder;
}

void releaseDepthModel() {
  DepthModel& m = model();
  std::lock_guard<std::mutex> hold(m.lock);
  if (m.api) {
    if (m.session) m.api.ReleaseSession(m.session);
    if (m.env) m.api.ReleaseEnv(m.env);
  }
  m.session = nullptr;
  m.env = nullptr;
  m.api = Api();
  m.tried = m.ready = false;
  m.error.clear();
  m.inputName.clear();
  m.outputName.clear();
}

void resetDepthModelForTesting() { releaseDepthModel(); }

}  // namespace sfx
