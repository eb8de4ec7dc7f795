// TYPE: the picture turned into characters. Its static description.
#pragma once
#include "engine/look.h"

namespace sfx {

const Look& typeLook();
Look makeType();

}  // namespace sfx
