// A look's static description and the builders of its parameters.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace sfx {

struct Ctx;
struct Params;

enum class ParamKind : int32_t { Number = 0, Integer = 1, Flag = 2, Choice = 3, Text = 4 };

struct ParamDef {
  std::string key;
  std::string label;
  ParamKind kind = ParamKind::Number;
  double defaultValue = 0.0;
  double minValue = 0.0;
  double maxValue = 0.0;
  std::string group;
  std::vector<std::string> choices;
  std::string hint;
  std::string defaultText;
};

struct PresetValue {
  int32_t index = 0;
  double value = 0.0;
};

struct PresetText {
  int32_t index = 0;
  std::string text;
};

struct Preset {
  std::string name;
  std::vector<PresetValue> values;
  std::vector<PresetText> texts;
};

using RenderFn = std::function<void(Ctx&, const Params&)>;
using FramesNeededFn = std::function<int(const Params&)>;

struct Look {
  std::string id;
  std::string label;
  std::string description;
  bool temporal = false;
  std::vector<ParamDef> params;
  std::vector<Preset> presets;
  RenderFn render;
  FramesNeededFn framesNeeded;

  // Index of the parameter with this key, or -1.
  int indexOf(const std::string& key) const;
};

ParamDef numberParamDef(const std::string& key, const std::string& label, double def, double min, double max,
                        const std::string& group, const std::string& hint);
ParamDef integerParamDef(const std::string& key, const std::string& label, int def, int min, int max,
                         const std::string& group, const std::string& hint);
ParamDef flagParamDef(const std::string& key, const std::string& label, bool def, const std::string& group,
                      const std::string& hint);
ParamDef choiceParamDef(const std::string& key, const std::string& label, int def, std::vector<std::string>&& choices,
                        const std::string& group, const std::string& hint);
ParamDef numberParam(const std::string& key, const std::string& label, double def, double min, double max,
                     const std::string& group);
ParamDef choiceParam(const std::string& key, const std::string& label, std::vector<std::string>&& choices,
                     const std::string& group);
ParamDef intParam(const std::string& key, const std::string& label, int def, const std::string& group);
ParamDef amountParam(const std::string& key, const std::string& label, double def, double max,
                     const std::string& group, const std::string& hint);
// Preset values named by parameter key, turned into indices of `look`'s parameters; a key the
// look does not have throws std::logic_error (a fault of the describing code).
struct KeyValue {
  const char* key;
  double value;
};
std::vector<PresetValue> presetValuesByKey(const Look& look, std::initializer_list<KeyValue> pairs);

// A text parameter (no builder of its own elsewhere: filled field by field).
ParamDef textParamDef(const std::string& key, const std::string& label, const std::string& defaultText,
                      const std::string& group, const std::string& hint);

}  // namespace sfx
