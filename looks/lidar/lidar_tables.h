// Tables of the LIDAR look shared by its description and its render.
#pragma once

namespace sfx {

// The render styles of "Render As", by style number.
inline constexpr int kScanStyleCount = 13;
inline constexpr const char* scanStyleNames[kScanStyleCount] = {
    "Hard Dot", "Soft Dot", "Square",   "Streak", "Dot chains", "Rows",    "Contour",
    "Mesh",     "Wireframe", "Voxel",   "Chrome", "Crosses",    "Sparkle",
};

}  // namespace sfx
