/*
 * Builds the parameter descriptions of a look and resolves preset keys to positions in its
 * parameter list. The numeric builders all end in numberParamDef, and the integer, flag and choice
 * ones then overwrite the kind, so their defaults and bounds are held as doubles. Preset rows
 * store indices, so look.params must be filled before they are resolved and keep its order
 * afterwards.
 */
#include "engine/look.h"

#include <stdexcept>

namespace sfx {

// Exact match by linear scan; with duplicate keys the first one wins.
int Look::indexOf(const std::string& key) const {
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i].key == key) return static_cast<int>(i);
  return -1;
}

ParamDef numberParamDef(const std::string& key, const std::string& label, double def, double min, double max,
                        const std::string& group, const std::string& hint) {
  ParamDef p;
  p.key = key;
  p.label = label;
  p.kind = ParamKind::Number;
  p.defaultValue = def;
  p.minValue = min;
  p.maxValue = max;
  p.group = group;
  p.hint = hint;
  return p;
}

ParamDef integerParamDef(const std::string& key, const std::string& label, int def, int min, int max,
                         const std::string& group, const std::string& hint) {
  ParamDef p = numberParamDef(key, label, def, min, max, group, hint);
  p.kind = ParamKind::Integer;
  return p;
}

// The flag is stored as 0.0 or 1.0, so it fits the same numeric fields.
ParamDef flagParamDef(const std::string& key, const std::string& label, bool def, const std::string& group,
                      const std::string& hint) {
  ParamDef p = numberParamDef(key, label, def ? 1.0 : 0.0, 0.0, 1.0, group, hint);
  p.kind = ParamKind::Flag;
  return p;
}

ParamDef choiceParamDef(const std::string& key, const std::string& label, int def, std::vector<std::string>&& choices,
                        const std::string& group, const std::string& hint) {
  // Must be taken before the list is moved away below. Converting to double before subtracting
  // gives -1 for an empty list instead of wrapping the unsigned size; three choices give 2.
  const double maxIndex = static_cast<double>(choices.size()) - 1.0;
  ParamDef p = numberParamDef(key, label, def, 0.0, maxIndex, group, hint);
  p.kind = ParamKind::Choice;
  p.choices = std::move(choices);
  choices.clear();
  return p;
}

ParamDef numberParam(const std::string& key, const std::string& label, double def, double min, double max,
                     const std::string& group) {
  return numberParamDef(key, label, def, min, max, group, std::string());
}

ParamDef choiceParam(const std::string& key, const std::string& label, std::vector<std::string>&& choices,
                     const std::string& group) {
  return choiceParamDef(key, label, 0, std::move(choices), group, std::string());
}

// The range is fixed at 1 to 48, and def is not checked against it.
ParamDef intParam(const std::string& key, const std::string& label, int def, const std::string& group) {
  return integerParamDef(key, label, def, 1, 48, group, std::string());
}

ParamDef amountParam(const std::string& key, const std::string& label, double def, double max,
                     const std::string& group, const std::string& hint) {
  return numberParamDef(key, label, def, 0.0, max, group, hint);
}

// Rows keep the order of the pairs, a repeated key gives repeated rows, and values are not checked
// against the parameter's range.
std::vector<PresetValue> presetValuesByKey(const Look& look, std::initializer_list<KeyValue> pairs) {
  std::vector<PresetValue> rows;
  rows.reserve(pairs.size());
  for (const KeyValue& kv : pairs) {
    const int index = look.indexOf(kv.key);
    if (index < 0) throw std::logic_error(look.label + " preset names an unknown parameter: " + kv.key);
    rows.push_back({index, kv.value});
  }
  return rows;
}

// The numeric default and bounds stay at the struct's zeros.
ParamDef textParamDef(const std::string& key, const std::string& label, const std::string& defaultText,
                      const std::string& group, const std::string& hint) {
  ParamDef p;
  p.key = key;
  p.label = label;
  p.kind = ParamKind::Text;
  p.group = group;
  p.hint = hint;
  p.defaultText = defaultText;
  return p;
}

}  // namespace sfx
