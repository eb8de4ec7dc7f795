/*
 * Turns whatever a render body throws into an OpenFX status, a persistent message and at most one
 * log line, and gathers parameter fallbacks into one line per flush. The catch clauses in run only
 * fill in a status and a reason; a shared tail then logs, shows and rethrows. ParamReader collects
 * its notes under a lock and logs them after letting it go.
 */
#include "plugin/looks/host_guard.h"

#include <algorithm>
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
    // The flag goes up only when the host accepted the message, so a good render asks for no
    // clearing when nothing was shown.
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
    // The exchange lets one of several finishing renders do the clearing. A failure to clear is
    // swallowed, because the body has already succeeded.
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
    logged = true;
  } catch (const OFX::StatusException& e) {
    // An exception carrying OK or ReplyDefault would tell the host that the render went well, so
    // both become Failed.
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
  // A reason that already begins with the label stays as it is; "out of memory" becomes "<label>:
  // render failed: out of memory".
  std::string line = reason.rfind(label_, 0) == 0 ? reason : label_ + ": render failed: " + reason;
  if (!logged) sfx::logAlert(line);
  const std::string text = line + sfx::logReference();
  show(effect, text);
  throw OFX::StatusException(status, text);
}

void RenderReporter::failedBeforeStart(OFX::ImageEffect& effect, const std::string& reason) noexcept {
  try {
    const std::string line = label_ + ": render failed: " + reason;
    sfx::logAlert(line);
    show(effect, line + sfx::logReference());
  } catch (...) {
  }
}

void ParamReader::note(const std::string& name, const std::string& reason) noexcept {
  try {
    std::lock_guard<std::mutex> lock(lock_);
    // Names stay in noted_ after a flush, so a parameter that fails in a hundred renders is queued
    // once.
    if (noted_.insert(name).second) pending_.emplace_back(name, reason);
  } catch (...) {
  }
}

void ParamReader::flush() noexcept {
  try {
    std::vector<std::pair<std::string, std::string>> notes;
    {
      std::lock_guard<std::mutex> lock(lock_);
      // The swap empties the queue under the lock, and threads noting other parameters need not
      // wait for the log.
      notes.swap(pending_);
    }
    if (notes.empty()) return;
    if (notes.size() == 1) {
      sfx::logAlert(label_ + ": parameter " + notes[0].first + " fell back to its default: " + notes[0].second);
      return;
    }
    // Names grouped by reason, in the order the reasons first came.
    std::vector<std::pair<std::string, std::string>> groups;  // reason, names
    // Notes (a, r1), (b, r2), (c, r1) become the groups "a, c" and "b", written as "a, c (r1); b
    // (r2)".
    for (const auto& [name, reason] : notes) {
      auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == reason; });
      if (g == groups.end()) groups.emplace_back(reason, name);
      else g->second += ", " + name;
    }
    std::string line = label_ + ": " + std::to_string(notes.size()) + " parameters fell back to their defaults: ";
    if (groups.size() == 1) {
      line += groups[0].second + ": " + groups[0].first;
    } else {
      for (size_t i = 0; i < groups.size(); ++i)
        line += (i ? "; " : "") + groups[i].second + " (" + groups[i].first + ")";
    }
    sfx::logAlert(line);
  } catch (...) {
  }
}

namespace {
void releaseCpuPool() { sfx::releasePoolAtUnload(*sfx::cpuBackend()); }
}  // namespace

void releaseMemoryAtUnload() { OFX::addBundleUnloadHandler(&releaseCpuPool); }

OFX::Clip* fetchClipOrNull(OFX::ImageEffect& effect, const std::string& name, const std::string& label) {
  try {
    return effect.fetchClip(name);
  } catch (const std::exception& e) {
    // A failure while logging must not replace the null result the caller expects.
    try {
      sfx::logAlert(label + ": clip " + name + " unavailable: " + e.what());
    } catch (...) {
    }
  }
  return nullptr;
}

}  // namespace tavelund
