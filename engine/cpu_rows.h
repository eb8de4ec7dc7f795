// The CPU form of a kernel loops its item function over x for each row. A kernel header may
// specialise CpuRows for its block with a row loop of its own for the common case (whole rows
// inside the images, no bounds test per sample, a body the compiler can vectorise); that loop
// must give exactly the words or floats the item loop gives. The GPU entry keeps the item.
#pragma once

namespace sfx {

template <class Block>
struct CpuRows {
  static constexpr bool custom = false;
};

}  // namespace sfx
