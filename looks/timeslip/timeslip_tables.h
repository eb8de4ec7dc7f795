// TIMESLIP's fixed tables: entry texts of its choices, the frame counts behind the trail
// choices and the intensity factor. The description and the render both read them.
#pragma once
#include <stdint.h>

namespace sfx {

inline constexpr const char* kChronoModeNames[] = {
    "Slit-Scan / Displace", "Trails",      "Colour Out Of Step", "Long Exposure", "Motion Only",
    "Stutter",              "Time Blocks", "Strip Scan",         "Frame Grid",    "Multi-Exposure"};
inline constexpr int kChronoModeCount = 10;

inline constexpr const char* kChronoIntensityNames[] = {"Light", "Standard", "Heavy"};

inline constexpr const char* kChronoShapeNames[] = {
    "Rows (top to bottom)",   "Columns (left to right)", "Radial (rings)",
    "Displace By Luminance",  "Displace By Saturation",  "Displace By Hue",
    "Angle",                  "Swirl",                   "Centre line (now in the middle)"};

inline constexpr const char* kChronoStripDirNames[] = {"Newest on right", "Newest on left", "Newest at bottom",
                                                       "Newest at top"};

// "echoes": the entry texts and the number of frames each stands for ("32" reads 31 frames).
inline constexpr const char* kChronoEchoNames[] = {"2", "4", "8", "16", "32"};
inline constexpr int32_t kChronoEchoFrames[5] = {2, 4, 8, 16, 31};

// "echoGap": the entry texts and the spacing in frames each stands for.
inline constexpr const char* kChronoEchoGapNames[] = {"1", "2", "4", "8"};
inline constexpr int32_t kChronoEchoGapFrames[4] = {1, 2, 4, 8};

inline constexpr const char* kChronoBlendNames[] = {"Average", "Lighten", "Screen", "Darken", "Add"};
inline constexpr const char* kChronoEchoColorNames[] = {"Original", "Rainbow", "Single Tint", "Two Colours",
                                                        "RGB Split"};
inline constexpr const char* kChronoMotionStyleNames[] = {"Grey Emboss", "Glow Over Original", "Coloured Motion",
                                                          "Motion On Black"};
inline constexpr const char* kChronoBlockLayoutNames[] = {"Grid", "Horizontal strips", "Vertical strips"};
inline constexpr const char* kChronoMotionColorNames[] = {"Original", "Single Colour", "Heat"};
inline constexpr const char* kChronoLayoutNames[] = {"Grid", "Layered"};

// The intensity factor of a rounded "intensity": "Light" 0.55, "Heavy" 1.6, anything else 1.
inline constexpr float chronoIntensityFactor(long rounded) {
  return rounded == 0 ? 0.55f : (rounded == 2 ? 1.6f : 1.0f);
}

// Trail frame count and spacing of rounded "echoes" / "echoGap", clamped into their tables.
inline constexpr int32_t chronoEchoFrames(long rounded) {
  return kChronoEchoFrames[rounded < 0 ? 0 : (rounded > 4 ? 4 : rounded)];
}
inline constexpr int32_t chronoEchoGapFrames(long rounded) {
  return kChronoEchoGapFrames[rounded < 0 ? 0 : (rounded > 3 ? 3 : rounded)];
}

}  // namespace sfx
