// Built when the host library is not part of the build: every bundle operation says so.
#include "tools/render/bundle_host.h"

#include "tools/render/cli_error.h"

namespace sfx::cli {

struct BundleHost::Impl {};
struct LookSession::Impl {};

std::string defaultBundlePath(const std::string& name) { return name + ".ofx.bundle"; }

BundleHost::BundleHost(const std::string&) {
  throw CliError(kExitBundle, "this build of tavelund-render has no OpenFX host library; bundles cannot be loaded");
}
BundleHost::~BundleHost() = default;
std::unique_ptr<LookSession> BundleHost::open(const PluginInfo&) { return nullptr; }
LookSession::LookSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LookSession::~LookSession() = default;
void LookSession::applyPreset(const std::string&) {}
void LookSession::set(const std::string&, const std::string&) {}
void LookSession::setQuality(const std::string&) {}
Image LookSession::render(FrameSource&, int, double) { return {}; }

}  // namespace sfx::cli
