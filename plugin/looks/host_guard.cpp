/*
 * Stands between the engine and the host so that failures end as a log line, a message on the
 * effect and an OFX status. RenderReporter wraps a render and remembers whether a message is
 * showing, so that the next successful render removes it. ParamReader logs a fallback, and the
 * free functions cover clip lookup and memory release at unload.
 */
#include "plugin/looks/host_guard.h"

#include <new>

#include "engine/backend.h"
#include "engine/log.h"
#include "engine/pool.h"
#include "plugin/looks/render_error.h"

namespace tavelund {

namespace {

OfxStatus statusOf(RenderStatus s) {
  switch (s) {
    case RenderStatus::ImageFormat: return kOfxStatErrImageFormat;
    case RenderStatus::Unsupported: return kOfxStatErrUnsupported;
    case RenderStatus::Failed: break;
  }
  return kOfxStatFailed;
}

}  // namespace

void RenderReporter::show(OFX::ImageEffect& effect, const std::string& text) noexcept {
  try {
    // The flag is set only when the host accepted the message, so run clears nothing that was not
    // shown.
    if (effect.setPersistentMessage(kOfxMessageError, "", text)) persistentShown_.store(true);
  } catch (...) {
  }
}

void RenderReporter::run(OFX::ImageEffect& effect, const std::function<void()>& body) {
  OfxStatus status = kOfxStatFailed;
  std::string reason;
  bool logged = false;
  try {
    body();
    // exchange reads and resets the flag in one step, so a success with no message showing makes
    // no host call.
    if (persistentShown_.exchange(false)) {
      try {
        effect.clearPersistentMessage();
      } catch (...) {
      }
    }
    return;
  } catch (const RenderError& e) {
    status = statusOf(e.status);
    reason = e.what();
    // A RenderError counts as already logged; it is still shown and rethrown below.
    logged = true;
  } catch (const OFX::StatusException& e) {
    // A thrown OK or default reply would tell the host that the render succeeded, so both become a
    // failure.
    status = e.status() == kOfxStatOK || e.status() == kOfxStatReplyDefault ? kOfxStatFailed : e.status();
    reason = e.what();
  } catch (const std::bad_alloc&) {
    status = kOfxStatErrMemory;
    reason = "out of memory";
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown error";
  }
  // rfind at position 0 tests for a prefix. With label "TAPE", "out of memory" becomes "TAPE:
  // render failed: out of memory", while "TAPE: no image" stays as it is.
  std::string line = reason.rfind(label_, 0) == 0 ? reason : label_ + ": render failed: " + reason;
  if (!logged) sfx::logLine(line);
  const std::string text = line + sfx::logReference();
  show(effect, text);
  throw OFX::StatusException(status, text);
}

void RenderReporter::failedBeforeStart(OFX::ImageEffect& effect, const std::string& reason) noexcept {
  try {
    const std::string line = label_ + ": render failed: " + reason;
    sfx::logLine(line);
    show(effect, line + sfx::logReference());
  } catch (...) {
  }
}

void ParamReader::note(const std::string& name, const std::string& reason) noexcept {
  // One line per reader: after the first fallback the rest stay silent, so repeated renders do not
  // flood the log.
  if (logged_.exchange(true)) return;
  try {
    sfx::logLine(label_ + ": parameter " + name + " fell back to its default: " + reason);
  } catch (...) {
  }
}

namespace {
void releaseCpuPool() { sfx::releasePoolAtUnload(*sfx::cpuBackend()); }
}  // namespace

void releaseMemoryAtUnload() { OFX::addBundleUnloadHandler(&releaseCpuPool); }

// Null stands for a clip that could not be fetched, which FrontEffect::fetch accepts as no image.
// Only exceptions derived from std::exception are turned into null.
OFX::Clip* fetchClipOrNull(OFX::ImageEffect& effect, const std::string& name, const std::string& label) {
  try {
    return effect.fetchClip(name);
  } catch (const std::exception& e) {
    try {
      sfx::logLine(label + ": clip " + name + " unavailable: " + e.what());
    } catch (...) {
    }
  }
  return nullptr;
}

}  // namespace tavelund
