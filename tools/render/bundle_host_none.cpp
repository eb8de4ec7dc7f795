// Built when the host library is not part of the build: every bundle operation says so.
#include "tools/render/bundle_host.h"

#include "tools/render/cli_error.h"
#include "tools/render/transition_command.h"

namespace sfx::cli {

// Defined, though empty, because the defaulted destructors below destroy a unique_ptr to each
// Impl, which needs a complete type.
struct BundleHost::Impl {};
struct LookSession::Impl {};

// Looks nowhere and does not throw: "TavelundFX" gives the relative name "TavelundFX.ofx.bundle",
// and the failure comes when a BundleHost is built from it.
std::string defaultBundlePath(const std::string& name) { return name + ".ofx.bundle"; }

// Throws whatever the arguments, so no BundleHost ever exists and open() has no object to be
// called on. The definitions after it are there to satisfy the linker.
BundleHost::BundleHost(const std::string&, const std::string&) {
  throw CliError(kExitBundle, "this build of tavelund-render has no OpenFX host library; bundles cannot be loaded");
}
BundleHost::~BundleHost() = default;
std::unique_ptr<LookSession> BundleHost::open(const PluginInfo&) { return nullptr; }
LookSession::LookSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LookSession::~LookSession() = default;
void LookSession::applyPreset(const std::string&) {}
void LookSession::set(const std::string&, const std::string&) {}
void LookSession::setQuality(const std::string&) {}
void LookSession::setOutputAhead(bool) {}
void LookSession::releaseFrames() {}
std::shared_ptr<host::HostImage> hostSourceImage(const Image&) { return nullptr; }
Image LookSession::render(FrameSource&, int, double) { return {}; }
std::future<Image> LookSession::renderLater(FrameSource&, int, double) { return {}; }
// A reference has no empty value to return, so this and plugin() throw where the other stubs
// return null or nothing.
host::Instance& LookSession::instance() { throw CliError(kExitBundle, "no OpenFX host library"); }
const PluginInfo& LookSession::plugin() const { throw CliError(kExitBundle, "no OpenFX host library"); }
void LookSession::renderFailed(int, int, long long) { throw CliError(kExitRenderFailed, "no OpenFX host library"); }
void LookSession::warnLoggedFallbacks() {}
long long LookSession::logStamp() { return 0; }

std::string transitionsBundlePath(const Options&) { return "TavelundFX_Transitions.ofx.bundle"; }
// Building the host throws CliError with kExitBundle (4), so the return is not reached; the caller
// gets the code from the exception.
int renderTransition(const Options& o) { BundleHost host(transitionsBundlePath(o)); return kExitBundle; }
int listTransitions(const Options& o) { BundleHost host(transitionsBundlePath(o)); return kExitBundle; }
int describeTransition(const Options& o, const std::string&) { BundleHost host(transitionsBundlePath(o)); return kExitBundle; }

}  // namespace sfx::cli
