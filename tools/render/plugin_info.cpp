/*
 * Looks up plug-ins by a name the user typed and reads parameters and presets out of their
 * descriptions. The results of findPlugin and param point into the vectors they search, so those
 * vectors must stay alive and unchanged while the results are used.
 */
#include "tools/render/plugin_info.h"

#include "tools/render/cli_error.h"
#include "tools/render/values.h"

namespace sfx::cli {

const ParamInfo* PluginInfo::param(const std::string& name) const {
  for (const ParamInfo& p : params)
    if (p.name == name) return &p;
  return nullptr;
}

std::vector<std::string> PluginInfo::presets() const {
  const ParamInfo* menu = param("look");
  // A menu with one entry holds no preset, so fewer than two choices give an empty list.
  if (!menu || menu->type != ParamType::Choice || menu->choices.size() < 2) return {};
  return std::vector<std::string>(menu->choices.begin() + 1, menu->choices.end());
}

std::string shortNameOf(const std::string& id) {
  const size_t dot = id.rfind('.');
  return dot == std::string::npos ? id : id.substr(dot + 1);
}

const PluginInfo& findPlugin(const std::vector<PluginInfo>& plugins, const std::string& name) {
  const std::string n = lowerCase(name);
  // The first match in list order wins.
  for (const PluginInfo& p : plugins)
    if (lowerCase(p.id) == n || lowerCase(p.shortName) == n || lowerCase(p.label) == n) return p;
  std::string names;
  for (const PluginInfo& p : plugins) names += (names.empty() ? "" : ", ") + p.shortName;
  usageError("unknown look \"" + name + "\"; looks are: " + (names.empty() ? std::string("(none)") : names));
}

}  // namespace sfx::cli
