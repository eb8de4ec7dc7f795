// What the command knows of a plug-in: its identity and its parameters as the bundle described
// them to the host.
#pragma once
#include <string>
#include <vector>

namespace sfx::cli {

enum class ParamType { Number, Integer, Flag, Choice, Text, Button, Group, Page, Other };

struct ParamInfo {
  std::string name;  // script name
  std::string label;
  std::string hint;
  std::string parent;  // script name of the group it sits in, or empty
  ParamType type = ParamType::Other;
  double defaultValue = 0.0;
  double minValue = 0.0;
  double maxValue = 0.0;
  bool hasRange = false;
  std::vector<std::string> choices;
  std::string defaultText;
};

struct PluginInfo {
  std::string id;         // e.g. com.tavelundfx.dither
  std::string label;      // e.g. TAVELUND FX DITHER
  std::string shortName;  // the identifier's last part, e.g. dither
  std::string grouping;
  std::string description;
  bool temporal = false;
  int versionMajor = 0;
  int versionMinor = 0;
  std::vector<ParamInfo> params;  // in the order described

  const ParamInfo* param(const std::string& name) const;
  // Preset names: the options of the "look" menu after its first entry ("Custom").
  std::vector<std::string> presets() const;
};

// Short name of a plug-in identifier: the text after its last dot.
std::string shortNameOf(const std::string& id);

// The plug-in chosen by identifier, short name or label (case-insensitive); throws a usage error
// naming the plug-ins there are when none matches.
const PluginInfo& findPlugin(const std::vector<PluginInfo>& plugins, const std::string& name);

}  // namespace sfx::cli
