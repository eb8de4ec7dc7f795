// The VISION look: computer-vision overlays over any clip.
#pragma once

#include "engine/look.h"

namespace sfx {

// The VISION description, built once on first use.
const Look& traceLook();
// Builds the VISION description: identity, parameters, presets and frames needed.
Look makeTrace();

}  // namespace sfx
