/*
 * Loads a plug-in bundle into an in-process host, lists the plug-ins that describe themselves in
 * the chosen context, and opens sessions that render single frames through them. A session feeds
 * source frames to the plug-in through a callback, renders into a bottom-up float image and hands
 * back a top-down copy as a future. Failures leave as CliError with an exit code, worded from host
 * messages or, failing those, from the bundle's log. One log watcher is shared by the whole
 * process. A session refers to its host's plug-in list, so the BundleHost must outlive it.
 */
#include "tools/render/bundle_host.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <deque>
#include <future>
#include <limits>
#include <new>
#include <sstream>
#include <system_error>

#include "host/host.h"
#include "platform/os/os.h"
#include "tools/render/bundle_search.h"
#include "tools/render/cli_error.h"
#include "tools/render/frame_memory.h"
#include "tools/render/image.h"
#include "tools/render/log_follow.h"
#include "tools/render/spare_pixels.h"
#include "tools/render/values.h"

#ifndef SFX_RENDER_BUILD_RELPATH
#define SFX_RENDER_BUILD_RELPATH ""
#endif

namespace sfx::cli {
namespace {

// A missing property, an index past its dimension and a HostError all give the empty string, so a
// plug-in that leaves out an optional property can still be listed.
std::string tryString(const host::PropertySet& p, const char* name, int index = 0) {
  try {
    if (p.has(name) && p.dimension(name) > index) return p.getString(name, index);
  } catch (const host::HostError&) {
  }
  return {};
}

// On false, out keeps the value it had, so callers set their fallback first and may ignore the
// result.
bool tryInt(const host::PropertySet& p, const char* name, int& out, int index = 0) {
  try {
    if (p.has(name) && p.dimension(name) > index) {
      out = p.getInt(name, index);
      return true;
    }
  } catch (const host::HostError&) {
  }
  return false;
}

bool tryDouble(const host::PropertySet& p, const char* name, double& out, int index = 0) {
  try {
    if (p.has(name) && p.dimension(name) > index) {
      out = p.getDouble(name, index);
      return true;
    }
  } catch (const host::HostError&) {
  }
  return false;
}

// Turns a host parameter description into the tool's own record. Absent properties leave the
// ParamInfo defaults standing, and a type not named below keeps the default type.
ParamInfo paramInfo(const host::ParamDescription& d) {
  ParamInfo info;
  info.name = d.name;
  const host::PropertySet& p = *d.props;
  info.label = tryString(p, kOfxPropLabel);
  info.hint = tryString(p, kOfxParamPropHint);
  info.parent = tryString(p, kOfxParamPropParent);
  int i = 0;
  if (d.type == kOfxParamTypeDouble) {
    info.type = ParamType::Number;
    tryDouble(p, kOfxParamPropDefault, info.defaultValue);
    // Both ends must be present for hasRange. With only a minimum, minValue is already written but
    // hasRange stays false, so test hasRange before using either limit.
    info.hasRange = tryDouble(p, "OfxParamPropMin", info.minValue) && tryDouble(p, "OfxParamPropMax", info.maxValue);
  } else if (d.type == kOfxParamTypeInteger) {
    info.type = ParamType::Integer;
    if (tryInt(p, kOfxParamPropDefault, i)) info.defaultValue = i;
    // Read into ints first because tryInt needs an int. An end the plug-in does not give is stored
    // as 0, with hasRange false.
    int lo = 0, hi = 0;
    info.hasRange = tryInt(p, "OfxParamPropMin", lo) && tryInt(p, "OfxParamPropMax", hi);
    info.minValue = lo;
    info.maxValue = hi;
  } else if (d.type == kOfxParamTypeBoolean) {
    info.type = ParamType::Flag;
    if (tryInt(p, kOfxParamPropDefault, i)) info.defaultValue = i;
  } else if (d.type == kOfxParamTypeChoice) {
    info.type = ParamType::Choice;
    if (tryInt(p, kOfxParamPropDefault, i)) info.defaultValue = i;
    // strings() may throw like the other getters; the menu then stays without choices, and the
    // rest of the description is still used.
    try {
      if (p.has(kOfxParamPropChoiceOption)) info.choices = p.strings(kOfxParamPropChoiceOption);
    } catch (const host::HostError&) {
    }
  } else if (d.type == kOfxParamTypeString) {
    info.type = ParamType::Text;
    info.defaultText = tryString(p, kOfxParamPropDefault);
  } else if (d.type == kOfxParamTypePushButton) {
    info.type = ParamType::Button;
  } else if (d.type == kOfxParamTypeGroup) {
    info.type = ParamType::Group;
  } else if (d.type == kOfxParamTypePage) {
    info.type = ParamType::Page;
  }
  return info;
}

std::string exeFolder() {
  std::error_code ec;
  // On Linux this link names the running program. Where it cannot be read, the error code is set
  // instead of an exception thrown, and the platform layer supplies the folder.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path().string();
  return os::moduleFolder();
}

// The diagnostic log the bundle writes; its new lines explain a failed render.
std::string bundleLogPath() { return os::joinPath(os::logFolder(), "TavelundFX_log.txt"); }

// When the log was last written, in nanoseconds of the file clock (whose epoch may lie ahead, so
// stamps can be negative); the lowest value when there is no log.
long long logStamp() {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(bundleLogPath(), ec);
  if (ec) return std::numeric_limits<long long>::min();
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// The bundle's explanation of a failure: the last line it logged about the plug-in, when it logged
// after `since` (the first line a bundle logs in a process starts the file afresh, so offsets
// taken before a render do not hold).
std::string failureReason(long long since, const std::string& label) {
  // An unchanged stamp means nothing was logged since the caller took it, so an old line is not
  // offered as the reason for this failure.
  if (logStamp() <= since) return {};
  std::ifstream f(bundleLogPath(), std::ios::binary);
  std::string line, last, lastAny;
  while (std::getline(f, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    lastAny = line;
    // Later matches overwrite earlier ones, so the newest line with the label wins. When no line
    // has it, or the label is empty, the newest non-blank line of any kind is returned.
    if (!label.empty() && line.find(label) != std::string::npos) last = line;
  }
  return last.empty() ? lastAny : last;
}

// What the bundle logged about fallbacks and refusals, read as it grows. The bundle's first line
// in this process starts the file afresh, so it is read from its start once it has been written
// since this process loaded the bundle; a log left by an earlier process is never read.
struct LogWatch {
  // The lowest value stands for both "not marked yet" and "no log at load time". In either case a
  // log that appears later has a higher stamp and is read.
  long long loadedAt = std::numeric_limits<long long>::min();
  bool started = false;
  LogFollower follower;

  void markLoad() {
    // Once reading has begun the mark no longer matters, and a mark already taken is kept, so
    // opening a second bundle does not move it.
    if (!started && loadedAt == std::numeric_limits<long long>::min()) loadedAt = logStamp();
  }
  // Prints each new fallback or refusal line once as a warning, but for `except` (the failure a
  // caller reports itself).
  void warnNewLines(const std::string& except) {
    const long long stamp = logStamp();
    // Until the first read, the log must be newer than the load mark. After that the started flag
    // lets every call through to the follower, which finds the new lines itself.
    if (stamp == std::numeric_limits<long long>::min() || (!started && stamp <= loadedAt)) return;
    started = true;
    for (const std::string& line : follower.newWarnings(bundleLogPath(), except))
      printToConsole("tavelund-render: warning: " + line + "\n");
  }
};

// One watcher for the process, because the log is one file shared by all hosts and sessions;
// separate watchers would repeat warnings.
LogWatch& logWatch() {
  static LogWatch w;
  return w;
}

// Wording for error messages only: any status not listed, even a success, comes out as "error".
const char* statusName(OfxStatus st) {
  switch (st) {
    case kOfxStatFailed: return "failed";
    case kOfxStatErrFatal: return "fatal error";
    case kOfxStatErrUnsupported: return "unsupported";
    case kOfxStatErrMemory: return "out of memory";
    case kOfxStatErrBadHandle: return "bad handle";
    case kOfxStatErrValue: return "bad value";
    case kOfxStatErrImageFormat: return "image format refused";
    default: return "error";
  }
}

}  // namespace

// The host is owned here; bundle and plugins are plain pointers that do not keep their targets
// alive. The entry plugins[i] belongs to infos_[i], so the two lists must grow together.
struct BundleHost::Impl {
  std::unique_ptr<host::Host> host = std::make_unique<host::Host>();
  std::string context = kOfxImageEffectContextFilter;
  host::Bundle* bundle = nullptr;
  std::vector<host::Plugin*> plugins;
};

// The state of one open look. Members are destroyed in reverse order: outputs go first, and their
// futures wait for running helpers, then the kept source images, then the instance.
struct LookSession::Impl {
  Impl(const PluginInfo& i, std::unique_ptr<host::Instance> inst) : info(i), instance(std::move(inst)) {}
  std::shared_ptr<host::HostImage> sourceImage(FrameSource& source, int frame);
  const ParamInfo& param(const std::string& name) const;
  void applyPreset(const std::string& name);
  void set(const std::string& name, const std::string& text);
  void setQuality(const std::string& text);
  std::future<Image> render(FrameSource& source, int frame, double rate);

  std::future<Image> renderFrame(FrameSource& source, int frame, double rate);
  std::string outOfMemoryText(int frame, int w, int h, const std::string& reason = {}) const;
  [[noreturn]] void outOfMemory(int frame, int w, int h, const std::string& reason = {}) const;

  // A reference into the BundleHost's infos_, not a copy, which is why that host must stay alive
  // as long as the session.
  const PluginInfo& info;
  std::unique_ptr<host::Instance> instance;
  // Source frames handed to the plug-in, keyed by the picture they show.
  FrameMemory<host::HostImage> images{size_t{1} << 30};
  // With outputs ahead, two output images take turns: while the plug-in renders into one, the
  // other is copied out and filled with the canary again on a helper thread. Oldest first.
  bool outputAhead = false;
  // Set once and never cleared, so the starting pair is made at most once in a session.
  bool outputsStarted = false;
  std::deque<std::future<std::shared_ptr<host::HostImage>>> outputs;
  // The first read error met inside the plug-in's calls, held until the render returns. kExitOk in
  // fetchErrorCode means none so far; running out of memory has its own flag because its message
  // needs the frame and size.
  std::string fetchError;
  int fetchErrorCode = kExitOk;
  bool fetchOutOfMemory = false;
};

std::string defaultBundlePath(const std::string& name) {
  const BundleSearch s = findBundle(name, exeFolder(), SFX_RENDER_BUILD_RELPATH, os::envVar("OFX_PLUGIN_PATH"));
  if (s.found.empty()) throw CliError(kExitBundle, bundleNotFoundMessage(name, s));
  return s.found;
}

BundleHost::BundleHost(const std::string& path, const std::string& context) : impl_(std::make_unique<Impl>()) {
  impl_->context = context;
  // Marked before the bundle is loaded, since loading may already write to the log and those lines
  // should count as new.
  logWatch().markLoad();
  if (!os::pathExists(path)) throw CliError(kExitBundle, "bundle not found: " + path + " (build it, or give --bundle PATH)");
  try {
    impl_->bundle = &impl_->host->loadBundle(path);
  } catch (const std::exception& e) {
    throw CliError(kExitBundle, "cannot load bundle " + path + ": " + e.what());
  }
  for (size_t i = 0; i < impl_->bundle->pluginCount(); ++i) {
    host::Plugin& p = impl_->bundle->plugin(i);
    // A plug-in that fails to load, to describe itself or to support the context is skipped
    // without an error. Only a bundle where none is left is refused, further down.
    if (p.loadStatus() != kOfxStatOK || p.describeStatus() != kOfxStatOK) continue;
    if (p.describeInContext(impl_->context) != kOfxStatOK) continue;
    const host::ContextDescription* cd = p.contextDescription(impl_->context);
    if (!cd) continue;
    PluginInfo info;
    info.id = p.id();
    info.shortName = shortNameOf(p.id());
    info.versionMajor = static_cast<int>(p.versionMajor());
    info.versionMinor = static_cast<int>(p.versionMinor());
    const host::PropertySet& d = p.description();
    info.label = tryString(d, kOfxPropLabel);
    info.grouping = tryString(d, "OfxImageEffectPluginPropGrouping");
    info.description = tryString(d, "OfxPropPluginDescription");
    int temporal = 0;
    if (tryInt(d, "OfxImageEffectPropTemporalClipAccess", temporal)) info.temporal = temporal != 0;
    for (const host::ParamDescription& pd : cd->params) info.params.push_back(paramInfo(pd));
    // Both lists are extended in the same step, after every check that can skip a plug-in, which
    // keeps their indexes equal for open().
    infos_.push_back(std::move(info));
    impl_->plugins.push_back(&p);
  }
  if (infos_.empty()) throw CliError(kExitBundle, "bundle " + path + " offers no plug-in that describes itself");
  // Clears errors the host may have gathered while plug-ins were probed, so that they do not carry
  // over into the sessions.
  host::Host::clearErrors();
}

BundleHost::~BundleHost() = default;

// The plug-in is recognised by address, not by id: pass a reference to an element of this host's
// own list. A copy of it ends in the "unknown look" error.
std::unique_ptr<LookSession> BundleHost::open(const PluginInfo& plugin) {
  for (size_t i = 0; i < infos_.size(); ++i)
    if (&infos_[i] == &plugin) {
      OfxStatus st = kOfxStatOK;
      std::unique_ptr<host::Instance> inst = impl_->plugins[i]->createInstance(impl_->context, &st);
      if (!inst)
        throw CliError(kExitRenderFailed, plugin.label + ": the plug-in refused to create an instance (" +
                                              std::string(statusName(st)) + ")");
      return std::make_unique<LookSession>(std::make_unique<LookSession::Impl>(infos_[i], std::move(inst)));
    }
  throw CliError(kExitUsage, "unknown look " + plugin.id);
}

LookSession::LookSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LookSession::~LookSession() = default;
void LookSession::applyPreset(const std::string& name) { impl_->applyPreset(name); }
void LookSession::set(const std::string& name, const std::string& text) { impl_->set(name, text); }
void LookSession::setQuality(const std::string& text) { impl_->setQuality(text); }
void LookSession::setFrameMemory(size_t bytes) { impl_->images.setBudget(bytes); }
void LookSession::setOutputAhead(bool ahead) { impl_->outputAhead = ahead; }
// Rendering may go on afterwards. With outputs ahead, the next two renders each make a fresh
// output image and queue it after copying, so from the third on two images take turns again.
void LookSession::releaseFrames() {
  impl_->images.setBudget(0);
  impl_->outputs.clear();  // each waits for its copy out
}
Image LookSession::render(FrameSource& source, int frame, double rate) { return impl_->render(source, frame, rate).get(); }
// The plug-in has finished by the time this returns; only the copy of the picture can still be
// running. Render failures are therefore thrown from this call, while running out of memory in a
// helper's copy is thrown by the future's get().
std::future<Image> LookSession::renderLater(FrameSource& source, int frame, double rate) {
  return impl_->render(source, frame, rate);
}

// Finds a parameter that can hold a value. Groups, pages and buttons count as unknown. The code
// relies on usageError not returning, because p may be null before it.
const ParamInfo& LookSession::Impl::param(const std::string& name) const {
  const ParamInfo* p = info.param(name);
  if (!p || p->type == ParamType::Group || p->type == ParamType::Page || p->type == ParamType::Button) {
    // Point at likely names: those that contain what was typed.
    std::string near;
    const std::string n = lowerCase(name);
    for (const ParamInfo& q : info.params) {
      if (q.type == ParamType::Group || q.type == ParamType::Page || q.type == ParamType::Button) continue;
      if (!n.empty() && lowerCase(q.name).find(n) != std::string::npos) near += (near.empty() ? "" : ", ") + q.name;
    }
    usageError("unknown parameter \"" + name + "\" for " + info.shortName +
               (near.empty() ? std::string(" (see --describe ") + info.shortName + ")" : "; did you mean: " + near));
  }
  return *p;
}

void LookSession::Impl::applyPreset(const std::string& name) {
  const std::vector<std::string> presets = info.presets();
  const std::string n = lowerCase(name);
  int index = -1;
  // Case is ignored, and if two presets differ only in case the later one is taken.
  for (size_t i = 0; i < presets.size(); ++i)
    if (lowerCase(presets[i]) == n) index = static_cast<int>(i);
  if (index < 0) {
    std::string all;
    for (const std::string& p : presets) all += (all.empty() ? "\"" : ", \"") + p + "\"";
    usageError("unknown preset \"" + name + "\" for " + info.shortName + "; presets are: " +
               (all.empty() ? std::string("(none)") : all));
  }
  // Entry 0 of the menu is not a preset, hence the shift: the third preset has index 2 here and is
  // menu value 3. It goes in as a user's edit, not a plain setValue, because the plug-in applies a
  // preset only in answer to one.
  const OfxStatus st = instance->userEdit("look", index + 1);
  if (st != kOfxStatOK && st != kOfxStatReplyDefault)
    throw CliError(kExitRenderFailed, info.label + ": applying preset \"" + presets[static_cast<size_t>(index)] +
                                          "\" failed (" + statusName(st) + ")");
}

// Parses the text by the parameter's type, then stores it. The "look" menu is the exception: value
// 1 and up goes through applyPreset by name, and 0 is simply stored.
void LookSession::Impl::set(const std::string& name, const std::string& text) {
  const ParamInfo& p = param(name);
  const ParamValue v = parseParamValue(p, text);
  if (p.name == "look" && p.type == ParamType::Choice) {
    // The preset menu acts only when a user picks from it, as --preset does.
    if (v.number >= 1) applyPreset(p.choices[static_cast<size_t>(v.number)]);
    else instance->setValue(p.name, 0);
    return;
  }
  switch (p.type) {
    case ParamType::Number: instance->setValue(p.name, v.number); break;
    case ParamType::Text: instance->setValue(p.name, v.text); break;
    // Integers, flags and choices all travel as int. Groups, pages and buttons cannot get here,
    // since param() has refused them.
    default: instance->setValue(p.name, static_cast<int>(v.number)); break;
  }
}

void LookSession::Impl::setQuality(const std::string& text) {
  // The front end's own "quality" menu starts with "Auto"; a look may have a parameter of that name too.
  const ParamInfo* q = nullptr;
  // The name alone is not enough, so the menu must also open with "auto"; the check for empty
  // choices has to come before choices[0] is read.
  for (const ParamInfo& p : info.params)
    if (p.name == "quality" && p.type == ParamType::Choice && !p.choices.empty() && lowerCase(p.choices[0]) == "auto") q = &p;
  if (!q) usageError(info.shortName + " has no processing quality menu");
  const ParamValue v = parseParamValue(*q, text);
  instance->setValue(q->name, static_cast<int>(v.number));
}

// Copies a picture into a host image, turning the row order over: with a height of 1080, host row
// 0 receives picture row 1079. A pixel is four floats, 16 bytes.
std::shared_ptr<host::HostImage> hostSourceImage(const Image& img) {
  auto hi = host::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, img.width, img.height});
  // The host's images have their first row at the bottom.
  const int h = img.height;
  const size_t rowBytes = static_cast<size_t>(img.width) * 16;
  for (int y = 0; y < h; ++y) std::memcpy(hi->floatPixel(0, y), img.at(0, h - 1 - y), rowBytes);
  return hi;
}

// Frames that show the same picture share one key, so a held still is copied once. Room is made
// before the new image is allocated, so that old and new need not be in memory together.
std::shared_ptr<host::HostImage> LookSession::Impl::sourceImage(FrameSource& source, int frame) {
  const int shown = source.shownFrame(frame);
  if (auto kept = images.find(shown)) return kept;
  const size_t bytes = static_cast<size_t>(source.width()) * static_cast<size_t>(source.height()) * 16;
  images.makeRoomFor(bytes);
  // A source that makes its pictures ahead has them copied already.
  std::shared_ptr<host::HostImage> hi = source.hostFrame(frame);
  if (!hi) hi = hostSourceImage(*source.frame(frame));
  images.keep(shown, hi, bytes);
  return hi;
}

std::string LookSession::Impl::outOfMemoryText(int frame, int w, int h, const std::string& reason) const {
  std::string msg = info.shortName + ": out of memory rendering frame " + std::to_string(frame) + " at " +
                    std::to_string(w) + "\u00d7" + std::to_string(h);
  if (!reason.empty()) msg += ": " + reason;
  return msg;
}

void LookSession::Impl::outOfMemory(int frame, int w, int h, const std::string& reason) const {
  throw CliError(kExitRenderFailed, outOfMemoryText(frame, w, h, reason));
}

// Turns std::bad_alloc on the calling thread into an error that names frame and size. Helper
// threads are not covered by this catch and convert theirs in renderFrame.
std::future<Image> LookSession::Impl::render(FrameSource& source, int frame, double rate) {
  try {
    return renderFrame(source, frame, rate);
  } catch (const std::bad_alloc&) {
    outOfMemory(frame, source.width(), source.height());
  }
}

std::future<Image> LookSession::Impl::renderFrame(FrameSource& source, int frame, double rate) {
  const int w = source.width(), h = source.height();
  instance->setFrameRate(rate);
  // Cleared for each frame; otherwise one unreadable source frame would make all later renders
  // fail too.
  fetchErrorCode = kExitOk;
  fetchError.clear();
  fetchOutOfMemory = false;
  if (outputAhead && !outputsStarted) {
    // The two that take turns are made (filled with the canary) on helper threads, the first
    // while the plug-in's first source frame is still being read.
    outputsStarted = true;
    // If only the first thread can be started, one image stays queued. The size test before the
    // render copes with that by making an output on the spot.
    try {
      for (int i = 0; i < 2; ++i)
        outputs.push_back(std::async(std::launch::async, [w, h] {
          return host::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, w, h});
        }));
    } catch (const std::system_error&) {
      // No thread to spare: made here as they are needed.
    }
  }

  // The callback keeps a reference to source and this session's pointer, so both must live for as
  // long as the plug-in may ask for frames. Each render installs a new one. A null image tells the
  // plug-in there is no picture at that time.
  instance->setClipImages("Source", [this, &source](double time) -> std::shared_ptr<host::HostImage> {
    if (!std::isfinite(time)) return nullptr;
    // Rounds to the nearest frame, halves upwards: 11.4 gives 11, 11.5 gives 12 and -0.5 gives 0.
    // The limits that follow keep the cast to int defined, as 1e9 is below 2147483647.
    const double f = std::floor(time + 0.5);
    if (f < -1e9 || f > 1e9) return nullptr;
    // Never let an exception through the plug-in's call; report the first one after the render.
    try {
      return sourceImage(source, static_cast<int>(f));
    } catch (const std::bad_alloc&) {
      fetchOutOfMemory = true;
    } catch (const CliError& e) {
      if (fetchErrorCode == kExitOk) fetchErrorCode = e.code(), fetchError = e.what();
    } catch (const std::exception& e) {
      if (fetchErrorCode == kExitOk) fetchErrorCode = kExitInputOutput, fetchError = e.what();
    }
    return nullptr;
  });

  // Ask what the plug-in will read, and have those frames ready, as a host would: as many as the
  // frame memory keeps (more would only push out the first ones before they are read).
  const host::FramesNeededResult need = instance->framesNeeded(frame);
  if (need.status == kOfxStatOK) {
    auto ranges = need.ranges.find("Source");
    if (ranges != need.ranges.end()) {
      // One allowance for all ranges together, at most 64. Each frame visited uses one up, even if
      // it was already kept.
      size_t budget = std::min<size_t>(64, images.capacityFor(static_cast<size_t>(w) * static_cast<size_t>(h) * 16));
      for (const OfxRangeD& r : ranges->second) {
        if (!std::isfinite(r.min) || !std::isfinite(r.max)) continue;
        // Only whole frames inside the range are read: 9.5 to 12 gives 10, 11 and 12. These reads
        // happen outside the plug-in's call, so their exceptions go straight to the caller.
        for (double t = std::ceil(r.min); t <= r.max && budget > 0; t += 1.0, --budget) sourceImage(source, static_cast<int>(t));
      }
    }
  }

  // Outputs start as canary bytes, as make() leaves them (or as the helper fills them again).
  std::shared_ptr<host::HostImage> out;
  // Two must be queued before one is taken. A single one is normally the image of the previous
  // frame, still being copied out, and waiting for it would undo the overlap. The get() waits
  // until the older image has its canary back.
  if (outputs.size() >= 2) {
    out = outputs.front().get();
    outputs.pop_front();
    // The queued images may have been made for another frame size; such an image is dropped and a
    // fitting one made.
    if (out->width() != w || out->height() != h) out.reset();
  }
  if (!out) out = host::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, w, h});
  instance->setClipImage("Output", out);
  host::RenderRequest rq;
  rq.time = frame;
  rq.window = OfxRectI{0, 0, w, h};
  rq.sequential = true;
  // The stamp and the cleared messages must come before the render, so that whatever is found
  // afterwards belongs to this frame.
  const long long logFrom = logStamp();
  host::Host::clearMessages();
  const OfxStatus st = instance->render(rq);
  host::Host::clearErrors();
  // After a failure the warnings wait until the reason is known, so the line reported as the error
  // is not printed as a warning as well.
  if (st == kOfxStatOK) logWatch().warnNewLines({});
  // Read errors are checked before the plug-in's status. They are the likelier cause of a failure,
  // and a plug-in may report success although it was given no picture.
  if (fetchOutOfMemory) outOfMemory(frame, w, h);
  if (fetchErrorCode != kExitOk) throw CliError(fetchErrorCode, fetchError);
  if (st != kOfxStatOK) {
    std::string reason;
    // The last message with text wins; the log is searched only when the host received none.
    for (const host::Message& m : host::Host::messages())
      if (!m.text.empty()) reason = m.text;
    if (reason.empty()) reason = failureReason(logFrom, info.label);
    logWatch().warnNewLines(reason);
    if (st == kOfxStatErrMemory) outOfMemory(frame, w, h, reason);
    std::string msg = info.shortName + ": frame " + std::to_string(frame) + " failed";
    if (st != kOfxStatFailed) msg += std::string(" (") + statusName(st) + ")";
    if (!reason.empty()) msg += ": " + reason;
    else msg += " (the bundle's log may say more: " + bundleLogPath() + ")";
    throw CliError(kExitRenderFailed, msg);
  }
  // Row by row from the top, into memory not filled first.
  const auto copyOut = [w, h](const host::HostImage& img) {
    Image result;
    result.width = w;
    result.height = h;
    const size_t rowValues = static_cast<size_t>(w) * 4;
    result.pixels = takePixels(rowValues * static_cast<size_t>(h));
    for (int y = h - 1; y >= 0; --y)
      std::memcpy(result.at(0, h - 1 - y), img.floatPixel(0, y), rowValues * sizeof(float));
    return result;
  };
  if (outputAhead) {
    std::promise<Image> picture;
    // The future has to be taken before the promise is moved into the helper's lambda.
    std::future<Image> result = picture.get_future();
    const std::string oom = outOfMemoryText(frame, w, h);
    try {
      // The helper shares ownership of the output image. It delivers the picture first and refills
      // the canary afterwards, so the caller does not wait for the refill; the returned image
      // joins the back of the queue for a later frame.
      outputs.push_back(std::async(std::launch::async, [out, copyOut, oom, picture = std::move(picture)]() mutable {
        try {
          picture.set_value(copyOut(*out));
        } catch (const std::bad_alloc&) {
          picture.set_exception(std::make_exception_ptr(CliError(kExitRenderFailed, oom)));
        }
        out->fillCanary();
        return out;
      }));
      return result;
    } catch (const std::system_error&) {
      // No thread to spare: copied here.
    }
  }
  // A new promise, because the first may already have been moved into the lambda that could not be
  // started. Without outputs ahead this is the normal path, and the future is ready at once.
  std::promise<Image> ready;
  ready.set_value(copyOut(*out));
  return ready.get_future();
}

host::Instance& LookSession::instance() { return *impl_->instance; }
const PluginInfo& LookSession::plugin() const { return impl_->info; }
// The qualified name reaches the free function; a bare logStamp() here would call this method
// again without end.
long long LookSession::logStamp() { return sfx::cli::logStamp(); }

void LookSession::warnLoggedFallbacks() { logWatch().warnNewLines({}); }

// For callers that render through instance() themselves: take logStamp() and clear the host's
// messages before rendering, then pass the stamp here on failure. It builds the same kind of
// message as renderFrame and always ends by throwing.
void LookSession::renderFailed(int frame, int status, long long logFrom) {
  const OfxStatus st = status;
  std::string reason;
  for (const host::Message& m : host::Host::messages())
    if (!m.text.empty()) reason = m.text;
  if (reason.empty()) reason = failureReason(logFrom, impl_->info.label);
  logWatch().warnNewLines(reason);
  std::string msg = impl_->info.shortName + ": frame " + std::to_string(frame) + " failed";
  // A plain "failed" status adds nothing to the sentence, so only more specific ones are put in
  // brackets.
  if (st != kOfxStatFailed) msg += std::string(" (") + statusName(st) + ")";
  if (!reason.empty()) msg += ": " + reason;
  else msg += " (the bundle's log may say more: " + bundleLogPath() + ")";
  throw CliError(kExitRenderFailed, msg);
}

}  // namespace sfx::cli
