// Tables of the PRISM look shared by its description and its render.
#pragma once

namespace sfx {

// The optics of "Optic", by optic number.
inline constexpr int kOpticCount = 18;
inline constexpr const char* opticNames[kOpticCount] = {
    "Prism · Triangle",   "Prism · Wedge",        "Facets · Line",       "Facets · Ring",
    "Facets · Shards",    "Facets · Fan",         "Plate · Reeded",      "Plate · Fluted",
    "Plate · Frosted",    "Texture · Water",      "Texture · Hammered",  "Texture · Ripple",
    "Texture · Rain",     "Mirror · Front Mirror", "Mirror · Book Match", "Glass Ball",
    "Smear · One Side",   "Smear · Ring",
};

// The footage colour spaces of "Input Colour Space", by colour space number.
inline constexpr int kColourSpaceCount = 13;
inline constexpr const char* colourSpaceNames[kColourSpaceCount] = {
    "Rec.709 (Gamma 2.4)",
    "sRGB (Gamma 2.2)",
    "Linear",
    "DaVinci Intermediate",
    "ARRI LogC3",
    "Sony S-Log3",
    "Canon C-Log3",
    "RED Log3G10",
    "Panasonic V-Log",
    "Fujifilm F-Log",
    "Apple Log (approx)",
    "Blackmagic Film Gen5 (approx)",
    "ACEScct",
};

// The ways of holding the glass of "Holding Style", by style number.
inline constexpr int kHoldingStyleCount = 13;
inline constexpr const char* holdingStyleNames[kHoldingStyleCount] = {
    "Locked",   "Clamped",      "Breathing", "Floating", "Handheld",    "Nervous",   "Frenzy",
    "Sweep In", "Sweep Across", "Sweep Out", "Twist",    "On the beat", "Push Pull",
};

}  // namespace sfx
