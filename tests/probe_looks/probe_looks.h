// Probe looks: small looks for front-end tests. Each writes what it was given into its output
// so a test that only sees the host's output image can still read it back.
//
//   still     not temporal; output colour (gain, 0.5 + steps / 10, mode / 4), alpha 1; its
//             further parameters show how odd defaults are described.
//   temporal  temporal; reads the frames at t - 1 ... t - reach; output red = frames found / 10,
//             green = the current frame's green, blue = state entries before this render / 10;
//             keeps one entry "probe" in the state store; frames needed = reach.
//   idle      no render function.
//   fail      render throws: "how" 0 out of memory, 1 another exception.
#pragma once
#include <mutex>
#include <vector>

#include "engine/ctx.h"
#include "engine/look.h"

namespace probe {

const sfx::Look& stillLook();
const sfx::Look& temporalLook();
const sfx::Look& idleLook();
const sfx::Look& failLook();

// What the probes were given, for tests linked with them directly.
struct Record {
  int renders = 0;
  int width = 0, height = 0;
  float scale = 0.0f;
  double fps = 0.0;
  std::vector<double> values;
  std::vector<std::string> texts;
  std::vector<double> found;  // times the temporal probe got a frame for
};
Record lastRecord();
void resetRecord();

}  // namespace probe
