// Where the command looks for a bundle when it is not given one.
#pragma once
#include <string>
#include <vector>

namespace sfx::cli {

// The standard OpenFX plug-in folder of Linux hosts.
inline constexpr const char* kStandardPluginFolder = "/usr/OFX/Plugins";

struct BundleSearch {
  std::string found;               // the bundle folder, empty when none was found
  std::vector<std::string> tried;  // every bundle folder looked at, in order
};

// Looks for `<name>.ofx.bundle` holding its Linux binary, in this order: beside the command
// (`commandFolder`, then the plug-in folder of the prefix it is installed in, ../OFX/Plugins),
// the build tree (`buildFolder`, relative to the command's folder; empty for none), each folder
// of `pluginPath` (OFX_PLUGIN_PATH, ':'-separated), and the standard folder.
BundleSearch findBundle(const std::string& name, const std::string& commandFolder, const std::string& buildFolder,
                        const std::string& pluginPath);

// The error text when a search found nothing: what was looked for, where, and what to do.
std::string bundleNotFoundMessage(const std::string& name, const BundleSearch& search);

}  // namespace sfx::cli
