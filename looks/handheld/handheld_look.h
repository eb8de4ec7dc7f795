// The HANDHELD look: a simulated camera operator moving a virtual camera over a locked-off shot.
#pragma once
#include "engine/look.h"

namespace sfx {

// The process-wide description, built on first use.
const Look& operatorLook();
// Builds a fresh description.
Look makeOperator();

}  // namespace sfx
