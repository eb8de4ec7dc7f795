/*
 * Turns a described plug-in into indented text: an identity line, the presets, then the
 * parameters. describePlugin() first sorts the parameters into groups, members and ungrouped ones,
 * then prints the ungrouped ones ahead of the groups. writeParam() formats each entry, taking the
 * type word from typeName() and the default, range or choices from valueText().
 */
#include "tools/render/describe.h"

#include <map>
#include <sstream>

#include "tools/render/values.h"

namespace sfx::cli {
namespace {

// Groups and pages have no word of their own because describePlugin() turns groups into headings
// and skips pages before this is called.
const char* typeName(ParamType t) {
  switch (t) {
    case ParamType::Number: return "number";
    case ParamType::Integer: return "integer";
    case ParamType::Flag: return "flag";
    case ParamType::Choice: return "choice";
    case ParamType::Text: return "text";
    case ParamType::Button: return "button";
    default: return "other";
  }
}

// An empty result means there is no value to show, and writeParam() then ends the line after the
// type. Choices are numbered from 0, as in: choices: 0 "Low", 1 "High".
std::string valueText(const ParamInfo& p) {
  switch (p.type) {
    case ParamType::Number:
    case ParamType::Integer: {
      std::string s = "default " + formatNumber(p.defaultValue);
      if (p.hasRange) s += ", " + formatNumber(p.minValue) + " to " + formatNumber(p.maxValue);
      return s;
    }
    case ParamType::Flag: return std::string("default ") + (p.defaultValue > 0.5 ? "on" : "off");
    case ParamType::Choice: {
      std::string s = "default " + formatNumber(p.defaultValue) + "; choices:";
      for (size_t i = 0; i < p.choices.size(); ++i) {
        if (i) s += ',';
        s += ' ';
        s += std::to_string(i);
        s += " \"";
        s += p.choices[i];
        s += '"';
      }
      return s;
    }
    case ParamType::Text: return "default \"" + p.defaultText + "\"";
    default: return "";
  }
}

void writeParam(std::ostringstream& out, const ParamInfo& p, bool full, const char* indent) {
  out << indent << p.name << "  (" << typeName(p.type) << ")";
  // The preset menu's entries are the preset line above.
  const std::string v = p.name == "look" && p.type == ParamType::Choice ? std::string("preset menu: 0 \"Custom\", then the presets in order") : valueText(p);
  if (!v.empty()) out << "  " << v;
  out << "\n";
  if (full) {
    // A label equal to the name would only repeat the line above.
    if (!p.label.empty() && p.label != p.name) out << indent << "    label: " << p.label << "\n";
    if (!p.hint.empty()) out << indent << "    hint: " << p.hint << "\n";
  }
}

}  // namespace

std::string describePlugin(const PluginInfo& pl, bool full) {
  std::ostringstream out;
  out << pl.shortName << "  " << pl.id << "  \"" << pl.label << "\"  version " << pl.versionMajor << "." << pl.versionMinor
      << (pl.temporal ? "  temporal" : "") << "\n";
  if (full && !pl.description.empty()) out << "  " << pl.description << "\n";
  const std::vector<std::string> presets = pl.presets();
  out << "  presets (" << presets.size() << "):";
  for (size_t i = 0; i < presets.size(); ++i) out << (i ? "," : "") << " \"" << presets[i] << "\"";
  out << "\n";

  // Groups in the order they were described; parameters under their group.
  std::vector<const ParamInfo*> groups;
  // Keyed by the group's script name, which is what a parameter's parent holds, not by its label.
  // The pointers refer into pl.params, which stays unchanged during the call.
  std::map<std::string, std::vector<const ParamInfo*>> members;
  std::vector<const ParamInfo*> loose;
  for (const ParamInfo& p : pl.params) {
    if (p.type == ParamType::Page) continue;
    // A group's own parent is not looked at, so nested groups get headings at the same level as
    // the others.
    if (p.type == ParamType::Group) {
      groups.push_back(&p);
      continue;
    }
    // A parent name that is not among the plug-in's parameters has no heading to print under, so
    // its parameter is listed with the ungrouped ones.
    if (p.parent.empty() || !pl.param(p.parent)) loose.push_back(&p);
    else members[p.parent].push_back(&p);
  }
  for (const ParamInfo* p : loose) writeParam(out, *p, full, "  ");
  for (const ParamInfo* g : groups) {
    out << "  group " << (g->label.empty() ? g->name : g->label) << ":\n";
    // Indexing the map makes an empty list for a group without members, so such a group prints its
    // heading alone.
    for (const ParamInfo* p : members[g->name]) writeParam(out, *p, full, "    ");
  }
  return out.str();
}

}  // namespace sfx::cli
