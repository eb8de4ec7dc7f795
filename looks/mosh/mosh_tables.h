// MOSH's fixed tables: entry texts of its choices, the block sizes behind "blockSize" and the
// intensity factor. The description and the render both read them.
#pragma once
#include <stdint.h>

namespace sfx {

inline constexpr const char* kMeltIntensityNames[] = {"Light", "Standard", "Heavy"};

// "blockSize": the entry texts and the block edge in pixels on a 1080-line frame.
inline constexpr const char* kMeltBlockSizeNames[] = {"4 px", "8 px", "16 px", "32 px", "64 px"};
inline constexpr int32_t kMeltBlockSizes[5] = {4, 8, 16, 32, 64};

inline constexpr const char* kMeltHoleFillNames[] = {"Live picture", "Black", "Inverted"};
inline constexpr const char* kMeltWhereNames[] = {"Everywhere", "Bright areas", "Dark areas", "Wandering patches",
                                                  "Moving areas"};
inline constexpr const char* kMeltBlendNames[] = {"Normal", "Screen", "Difference", "Negative"};
inline constexpr const char* kMeltMirrorNames[] = {"Off", "Left-Right", "Top-Bottom", "Quad"};

// The intensity factor of a rounded "intensity": "Light" 0.55, "Heavy" 1.6, anything else 1.
inline constexpr float meltIntensityFactor(long rounded) {
  return rounded == 0 ? 0.55f : (rounded == 2 ? 1.6f : 1.0f);
}

// Block edge of a rounded "blockSize", clamped into the table.
inline constexpr int32_t meltBlockSize(long rounded) {
  return kMeltBlockSizes[rounded < 0 ? 0 : (rounded > 4 ? 4 : rounded)];
}

}  // namespace sfx
