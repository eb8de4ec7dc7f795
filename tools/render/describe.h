// Text of --list and --describe.
#pragma once
#include <string>

#include "tools/render/plugin_info.h"

namespace sfx::cli {

// One plug-in: identity, presets, then its parameters under their groups. `full` adds labels,
// hints and the description.
std::string describePlugin(const PluginInfo& plugin, bool full);

}  // namespace sfx::cli
