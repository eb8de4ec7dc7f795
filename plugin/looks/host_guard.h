// What both bundles' front ends do to survive real hosts: every render failure leaves one log
// line and, where the host shows one, the instance's persistent error (cleared by the next good
// render); host parameters that cannot be read fall back to their defaults for that render, with
// one log line per instance.
#pragma once
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/param_read.h"
#include "platform/ofx/ofx_support.h"

namespace tavelund {

// One per effect instance. `label` begins every line ("TAVELUND FX DITHER").
class RenderReporter {
 public:
  explicit RenderReporter(std::string label) : label_(std::move(label)) {}

  // Runs `body` as the host's render action. On success a persistent error this reporter set
  // earlier is cleared. On failure: one log line "<label>: render failed: <reason>" unless the
  // failure was logged where it happened (RenderError), the reason (and where the log is) as the
  // instance's persistent error, and the failure leaves as the OpenFX status it stands for.
  void run(OFX::ImageEffect& effect, const std::function<void()>& body);
  // For a render the support library could not start (arguments the host did not give).
  void failedBeforeStart(OFX::ImageEffect& effect, const std::string& reason) noexcept;

  const std::string& label() const { return label_; }

 private:
  void show(OFX::ImageEffect& effect, const std::string& text) noexcept;
  std::string label_;
  std::atomic<bool> persistentShown_{false};
};

// Reads of host parameters for one instance, each with the parameter's default when the host
// cannot give a value (a getter that fails, a parameter the host did not create, a number that is
// not finite as a float). Each parameter's first fallback is noted and written by the next flush, one line
// naming every parameter noted since the last: "<label>: parameter <name> fell back to its
// default: <reason>", or "<label>: <n> parameters fell back to their defaults: <names>: <reason>"
// (names grouped by reason).
class ParamReader {
 public:
  explicit ParamReader(std::string label) : label_(std::move(label)) {}

  template <class P, class V>
  V read(const P* param, const std::string& name, double time, V fallback) {
    if (!param) {
      note(name, "the host did not create it");
      return fallback;
    }
    try {
      V v = param->getValueAtTime(time);
      if constexpr (std::is_floating_point_v<V>) {
        if (!sfx::finiteAsFloat(static_cast<double>(v))) {
          note(name, "the host gave a value that is not a finite number in float range");
          return fallback;
        }
      }
      return v;
    } catch (const std::exception& e) {
      note(name, e.what());
    } catch (...) {
      note(name, "unknown error");
    }
    return fallback;
  }

  // Fetches a parameter by name for binding; null (noted) when the host lacks it or holds it with
  // another type.
  template <class P>
  P* bind(const std::string& name, const std::function<P*()>& fetch) {
    try {
      return fetch();
    } catch (const std::exception& e) {
      note(name, e.what());
    } catch (...) {
      note(name, "unknown error");
    }
    return nullptr;
  }

  void note(const std::string& name, const std::string& reason) noexcept;
  // Logs the fallbacks noted since the last flush (nothing when there are none).
  void flush() noexcept;

 private:
  std::string label_;
  std::mutex lock_;
  std::set<std::string> noted_;                              // every parameter noted so far
  std::vector<std::pair<std::string, std::string>> pending_;  // name, reason; not yet logged
};

// Makes the bundle give back, when the host unloads it, the host memory it keeps between renders
// (the CPU pool's cached blocks). GPU pools keep theirs: their context may outlive the bundle's
// use. Call from the plug-in list hook; calling it again changes nothing.
void releaseMemoryAtUnload();

// A clip by name for an instance; null (one log line) when the host lacks it.
OFX::Clip* fetchClipOrNull(OFX::ImageEffect& effect, const std::string& name, const std::string& label);

}  // namespace tavelund
