// The TAPE look: home video and early digital camera footage.
#pragma once
#include <string>
#include <vector>

#include "engine/look.h"

namespace sfx {

// The TAPE description, built once on first use.
const Look& foundLook();
// Builds the TAPE description: identity, parameters, presets and frames needed.
Look makeFound();
// A preset named `name` holding every pair of `values`, then every pair of `extra`; no texts.
Preset makeFoundPreset(const std::string& name, const std::vector<PresetValue>& values,
                       const std::vector<PresetValue>& extra);

}  // namespace sfx
