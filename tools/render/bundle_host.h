// The command's side of host/: loads the looks bundle, reads what its plug-ins describe, and runs
// one instance over a frame source the way an editing host would.
#pragma once
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tools/render/frame_source.h"
#include "tools/render/image.h"
#include "tools/render/plugin_info.h"

namespace sfx::host {
class HostImage;
class Instance;
}

namespace sfx::cli {

// Where a bundle ("TavelundFX", "TavelundFX_Transitions") is when --bundle is not given: beside
// this command, in its installed prefix, in the build tree, through OFX_PLUGIN_PATH or in the
// standard folder. Throws CliError (bundle) naming every place looked in when it is in none.
std::string defaultBundlePath(const std::string& name = "TavelundFX");

class LookSession;

// A source picture copied into the host's image that a plug-in is handed (first row at the
// bottom); safe on any thread. Throws std::bad_alloc when memory runs out.
std::shared_ptr<host::HostImage> hostSourceImage(const Image& picture);

class BundleHost {
 public:
  // Loads the bundle (its folder or its binary) and describes every plug-in in `context` (the
  // filter context; the transition context for the transitions bundle). Throws CliError (bundle)
  // when it cannot.
  explicit BundleHost(const std::string& path, const std::string& context = "OfxImageEffectContextFilter");
  ~BundleHost();
  const std::vector<PluginInfo>& plugins() const { return infos_; }
  // A new instance of one plug-in. Throws CliError when the plug-in refuses it.
  std::unique_ptr<LookSession> open(const PluginInfo& plugin);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<PluginInfo> infos_;
};

class LookSession {
 public:
  struct Impl;
  explicit LookSession(std::unique_ptr<Impl> impl);
  ~LookSession();

  // Chooses a preset by name (any case) as a user would in the "look" menu; usage error when unknown.
  void applyPreset(const std::string& name);
  // Sets a parameter by script name from the user's text; usage error when unknown or bad.
  void set(const std::string& name, const std::string& text);
  // The processing quality: a label of the plug-in's "quality" choice (or its start) or an index.
  void setQuality(const std::string& text);

  // Bytes of source frames kept between the plug-in's reads (default 1 GiB); beyond it a frame is
  // made again from the source when it is read again.
  void setFrameMemory(size_t bytes);
  // Whether rendered frames are copied out of the host's output image on another thread, the
  // plug-in rendering the next frame meanwhile into a second output image (two frames of memory
  // more; off by default).
  void setOutputAhead(bool ahead);
  // The last frame is rendered: the source frames kept and the output images are let go (their
  // memory goes back while the last frames are still being written).
  void releaseFrames();

  // Renders `frame`, reading the source clip (also at earlier times) from `source`; then prints
  // each fallback or refusal line the bundle logged meanwhile, once each, as a warning on stderr
  // ("tavelund-render: warning: <line>"). Throws CliError:
  // render failed (with the plug-in's reason when it gave one; "out of memory rendering frame N at
  // W×H" when memory ran out) or input/output.
  Image render(FrameSource& source, int frame, double rate);
  // The same, the picture coming when it is copied out (with outputs ahead, on another thread);
  // the future throws the CliError of memory running out there.
  std::future<Image> renderLater(FrameSource& source, int frame, double rate);

  // For renders that feed clips of their own (transitions): the host's instance behind the
  // session, the plug-in, and the error of a failed render of `frame` with its status, explained by
  // the host's messages or the bundle's log lines written after `logFrom` (logStamp()).
  host::Instance& instance();
  const PluginInfo& plugin() const;
  [[noreturn]] void renderFailed(int frame, int status, long long logFrom);
  // After a good render of such a session: each fallback or refusal line the bundle logged since
  // the last render, once each, as a warning on stderr (render does this itself).
  void warnLoggedFallbacks();
  static long long logStamp();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sfx::cli
