// The state one effect instance keeps between host calls, and the render road that carries a
// host render from the source image to the output image through the instance's look. The
// OpenFX glue owns one of these per effect and hands the host's images and values in through
// RenderHost, so the road itself knows nothing of the OpenFX types.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "engine/look.h"
#include "plugin/looks/instance_core.h"
#include "plugin/looks/road_steps.h"

namespace tavelund {

// What a render asks of the host.
class RenderHost {
 public:
  virtual ~RenderHost() = default;
  virtual HostImagePtr fetchOutput(double t) = 0;
  virtual HostImagePtr fetchSource(double t) = 0;  // null when the host has none
  // The clip's frame rate, else the instance's; 0 or less when the host gives neither.
  virtual double sourceFrameRate() = 0;
  virtual int qualityIndex(double t) = 0;
  // Overwrites the values and texts (defaults on entry) with the host parameters at t.
  virtual void readParams(double t, sfx::Params& params) = 0;
  virtual bool abortRequested() = 0;
  // The host's name for itself (its label, else its name); empty when it gives neither.
  virtual std::string hostLabel() { return {}; }
};

class LookInstance {
 public:
  explicit LookInstance(const sfx::Look& look);
  ~LookInstance();
  LookInstance(const LookInstance&) = delete;
  LookInstance& operator=(const LookInstance&) = delete;

  const sfx::Look& lookDef() const { return *look; }
  int mixIndex() const { return mix; }

  void render(RenderHost& host, const RenderArgs& args);
  // The times to ask the host for at t: t itself first, then at most three more.
  std::vector<double> framesNeeded(double t);
  // Set by the clear button and the host's purge; taken by the next render.
  void requestClear() { core.requestClear(); }

  // Inspection for tests and diagnostics (the caller must not be rendering this instance).
  size_t cachedFrameCount();
  std::vector<long long> cachedKeys();
  size_t stateEntries();
  int64_t bytesCounted();

  // Process-wide values of the bundle.
  static int64_t totalCacheBytes();
  static size_t liveInstanceCount();
  static bool safeMode();
  static std::string safeModeReason();
  // Tests: the monotonic clock in seconds (null restores the steady clock); leaving safe mode.
  static void setClockForTesting(std::function<double()> clock);
  static void resetSafeModeForTesting();

 private:
  void renderLocked(RenderHost& host, const RenderArgs& args);

  const sfx::Look* look;
  int mix = -1;
  InstanceCore core;
  bool safeModeLogged = false;
};

}  // namespace tavelund
