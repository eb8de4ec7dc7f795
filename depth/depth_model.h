// The depth model runtime: ONNX Runtime and the model "depth_anything_v2_small.onnx", loaded once
// per process on the first request, then run on the working image of a frame. The library is
// looked for beside the plug-in binary, the model in the bundle's Resources folder and then in
// the machine-wide model folders; nowhere else.
#pragma once
#include <string>
#include <vector>

namespace sfx {

constexpr const char* kDepthModelFileName = "depth_anything_v2_small.onnx";

// Loads on the first call (once per process) and tells whether the model is ready; on failure
// copies the load's failure text into *error when error is not null.
bool depthModelReady(std::string* error);

// Runs the model on rgb (width x height x 3 floats, red, green, blue per pixel, row-major).
// On success out holds width x height raw model values picked by nearest neighbour from the
// model's output map.
bool runDepthModel(const std::vector<float>& rgb, int width, int height, std::vector<float>& out,
                   std::string* error);

// Gives back the runtime's session and environment and forgets the load, so the next request
// loads afresh; the runtime library itself stays loaded. For the bundle's unload, when no render
// runs any more.
void releaseDepthModel();

// Intra-operation threads for a machine reporting hc hardware threads (0 when unknown).
int depthThreadCount(unsigned hc);

// Tests: the folder taken as the plug-in binary's folder (empty: the real one), and forgetting
// the load so the next request loads again.
void setDepthModuleFolderForTesting(const std::string& folder);
void resetDepthModelForTesting();

}  // namespace sfx
