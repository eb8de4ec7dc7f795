// The state one transition instance keeps between host calls, and the render road that turns
// clip A and clip B at one time into one output image through the instance's look. The OpenFX
// glue owns one of these per effect and hands the host's images and values in through
// TransitionHost, so the road itself knows nothing of the OpenFX types.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "engine/look.h"
#include "plugin/looks/instance_core.h"
#include "plugin/looks/road_steps.h"

namespace tavelund {

// The transition controls at one time.
struct EnvelopeValues {
  double transition = 0.5;  // "Transition"
  float cut = 0.5f;         // "tr_cut"
  float dissolve = 0.2f;    // "tr_dissolve"
  double hold = 0.2;        // "tr_hold"
  double peak = 1.5;        // "tr_peak"
  int ease = 0;             // "tr_ease"
};

// What a render asks of the host.
class TransitionHost {
 public:
  virtual ~TransitionHost() = default;
  virtual HostImagePtr fetchOutput(double t) = 0;
  virtual HostImagePtr fetchFrom(double t) = 0;  // clip A; null when the host has none
  virtual HostImagePtr fetchTo(double t) = 0;    // clip B; null when the host has none
  // The frame rate of clip A (or of clip B), else the instance's; 0 or less when the host gives
  // neither.
  virtual double frameRate(bool clipB) = 0;
  virtual int qualityIndex(double t) = 0;
  virtual EnvelopeValues envelope(double t) = 0;
  // Overwrites the values and texts (defaults on entry) with the host parameters at t.
  virtual void readParams(double t, sfx::Params& params) = 0;
  virtual bool abortRequested() = 0;
  // The host's name for itself (its label, else its name); empty when it gives neither.
  virtual std::string hostLabel() { return {}; }
};

// One frame the host is asked for, from one or both clips.
struct FrameRequest {
  double time = 0.0;
  bool from = false, to = false;
};

class TransitionInstance {
 public:
  TransitionInstance(const sfx::Look& look, int lookIndex);
  ~TransitionInstance();
  TransitionInstance(const TransitionInstance&) = delete;
  TransitionInstance& operator=(const TransitionInstance&) = delete;

  const sfx::Look& lookDef() const { return *look; }
  int lookIndex() const { return index; }
  int mixIndex() const { return mix; }
  // "DITHER Transition" ...: the prefix of the instance's log lines.
  const std::string& effectName() const { return name; }

  void render(TransitionHost& host, const RenderArgs& args);
  // The frames to ask the host for at t: t from both clips first, then for a temporal look at
  // most three more, each from the clips the blend needs at its time.
  std::vector<FrameRequest> framesNeeded(TransitionHost& host, double t);
  // Set by the clear button and the host's purge; taken by the next render.
  void requestClear() { core.requestClear(); }

  // Process-wide values of the bundle.
  static int64_t totalCacheBytes();
  static size_t liveInstanceCount();
  static bool safeMode();
  static std::string safeModeReason();

 private:
  void renderLocked(TransitionHost& host, const RenderArgs& args);

  const sfx::Look* look;
  int index;
  std::string name;
  int mix = -1;
  InstanceCore core;
};

}  // namespace tavelund
