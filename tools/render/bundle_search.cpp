/*
 * Gathers candidate folders in order of preference, then probes each one and stops at the first
 * that holds the plug-in binary. Each distinct path probed goes into the result's tried list,
 * which both filters out repeats and supplies the lines of the error message. Filesystem errors
 * are taken through error codes, so an unreadable folder counts as a miss and the search goes on.
 */
#include "tools/render/bundle_search.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace sfx::cli {
namespace {

namespace fs = std::filesystem;

// Resolves links and ".." so that one folder reached by two routes gives the same text, which the
// duplicate check in findBundle() compares. The path need not exist; if resolving fails, it is
// only normalised as text.
std::string tidy(const fs::path& p) {
  std::error_code ec;
  const fs::path c = fs::weakly_canonical(p, ec);
  return (ec ? p.lexically_normal() : c).string();
}

// A bundle counts only when its binary is there: a folder left by a failed build does not.
bool holdsBinary(const fs::path& bundle, const std::string& name) {
  std::error_code ec;
  return fs::is_regular_file(bundle / "Contents" / "Linux-x86-64" / (name + ".ofx"), ec);
}

}  // namespace

BundleSearch findBundle(const std::string& name, const std::string& commandFolder, const std::string& buildFolder,
                        const std::string& pluginPath) {
  const std::string folderName = name + ".ofx.bundle";
  std::vector<fs::path> folders;
  if (!commandFolder.empty()) {
    const fs::path here(commandFolder);
    folders.push_back(here);
    folders.push_back(here / ".." / "OFX" / "Plugins");
    if (!buildFolder.empty()) folders.push_back(here / buildFolder);
  }
  size_t start = 0;
  // Empty entries are skipped, and a last entry without a colon ends at the string's end. For
  // "/a::/b" the steps are 0-2 "/a", 3-3 skipped, 4-6 "/b"; start then becomes 7, past the size of
  // 6, and the loop ends.
  while (start <= pluginPath.size()) {
    const size_t end = std::min(pluginPath.find(':', start), pluginPath.size());
    if (end > start) folders.emplace_back(pluginPath.substr(start, end - start));
    start = end + 1;
  }
  folders.emplace_back(kStandardPluginFolder);

  BundleSearch s;
  for (const fs::path& f : folders) {
    const std::string candidate = tidy(f / folderName);
    bool seen = false;
    // Without this, a folder that is also listed in the plug-in path would be probed and reported
    // twice.
    for (const std::string& t : s.tried) seen = seen || t == candidate;
    if (seen) continue;
    s.tried.push_back(candidate);
    if (holdsBinary(candidate, name)) {
      s.found = candidate;
      break;
    }
  }
  return s;
}

std::string bundleNotFoundMessage(const std::string& name, const BundleSearch& search) {
  std::string msg = name + ".ofx.bundle not found; looked in:";
  for (const std::string& t : search.tried) msg += "\n  " + t;
  msg += "\n(build it, install it with cmake --install, add its folder to OFX_PLUGIN_PATH, or give --bundle PATH)";
  return msg;
}

}  // namespace sfx::cli
