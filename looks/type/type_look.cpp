/*
 * Builds the descriptor of a picture-to-type effect: its identity, an ordered parameter list, a
 * set of ready-made presets and the render callback. Parameters are known to the presets by
 * position alone, so the enum of indices and the order of the push_back calls in makeType have to
 * agree. Small helpers turn an alphabet name into a menu index and a colour into three consecutive
 * parameter values, and the presets are assembled from those pieces. typeLook builds the
 * descriptor once and hands out that same object from then on.
 */
#include "looks/type/type_look.h"

#include <string>
#include <vector>

#include "looks/type/text.h"
#include "looks/type/type_render.h"

namespace sfx {

namespace {

// Menu entries follow the order of kAlphabets, so a menu index is also an index into that table,
// and reordering the table changes which alphabet a stored number selects.
std::vector<std::string> alphabetChoices() {
  std::vector<std::string> v;
  for (const Alphabet& a : kAlphabets) v.push_back(a.name);
  // Goes after the loop so that its index equals the number of alphabets. With 23 alphabets at 0
  // to 22 it is 23, the literal that "Lyric Sheet" and "Woodblock" use; growing or shrinking the
  // table moves this entry and those two literals must follow.
  v.push_back("Custom (below)");
  return v;
}

// Parameter indices the presets set.
enum : int32_t {
  // Each value is the zero-based position of a push_back in makeType: intensity is 0, charSize 1,
  // mix 72. Gaps are parameters that no preset sets by name, such as seed at 4 or gamma at 18. For
  // colours only the red channel is listed, because green and blue are reached by adding 1 and 2.
  // Being an unscoped int32_t enum, the names go into a PresetValue without a cast.
  P_charSize = 1, P_cellAspect = 2, P_glyphScale = 3, P_charSet = 6, P_customText = 7, P_mapping = 8,
  P_textFade = 9, P_bitmapGlyphs = 10, P_glyphWeight = 11, P_invert = 12, P_blankBelow = 13,
  P_localContrast = 15, P_posterize = 17, P_brightness = 19, P_contrast = 20, P_place = 21, P_subjectIs = 22,
  P_subjectThr = 23, P_growSubject = 25, P_smoothSubject = 26, P_elsewhere = 28, P_elsewhereSat = 29,
  P_elsewhereBright = 30, P_background = 31, P_dotSpacing = 32, P_dotSize = 33, P_motion = 34, P_speed = 35,
  P_decodeLen = 36, P_rainTrail = 38, P_rainAfterglow = 39, P_imageInRain = 40, P_edges = 41, P_edgeSens = 42,
  P_edgeCov = 43, P_ownEdgeColour = 44, P_colorMode = 45, P_c1r = 46, P_c2r = 49, P_bgr = 55, P_inkr = 58,
  P_glow = 61, P_glowSize = 62, P_scanlines = 63, P_flicker = 65, P_glitchRows = 66, P_vignette = 69,
};

// Relies on the red, green and blue parameters being declared next to each other in that order.
// For example rgb(P_c1r, 0.1, 0.52, 0.92) gives {46, 0.1}, {47, 0.52}, {48, 0.92}. Putting another
// parameter between the channels would send green or blue to the wrong control.
std::vector<PresetValue> rgb(int32_t first, double r, double g, double b) {
  return {{first, r}, {first + 1, g}, {first + 2, b}};
}
// Covers indices 46 to 48. The outline colour at 52 to 54 has no such helper, and no preset sets
// it.
std::vector<PresetValue> typeColour(double r, double g, double b) { return rgb(P_c1r, r, g, b); }
// Covers indices 49 to 51. The presets that use it also set P_colorMode to 2, the two-tone
// gradient, which needs a second colour.
std::vector<PresetValue> highlight(double r, double g, double b) { return rgb(P_c2r, r, g, b); }
// Covers indices 55 to 57, the colour behind the letters.
std::vector<PresetValue> backdrop(double r, double g, double b) { return rgb(P_bgr, r, g, b); }
// Covers indices 58 to 60. It is used by the presets whose empty area is drawn as 1-bit pixels or
// a dot grid.
std::vector<PresetValue> fillInk(double r, double g, double b) { return rgb(P_inkr, r, g, b); }

// Looks an alphabet up by name, so presets using it don't depend on table order. Returning double
// lets the call sit inside a braced PresetValue, where an integer variable would be rejected as a
// narrowing conversion. The name must match a table entry; nothing is checked here.
double cs(const char* name) { return charSetIndex(name); }

}  // namespace

// Returns a new, independent Look on each call. Parameters are filled in first and presets second,
// and the presets refer back to the parameters by number, so an edit to the first half has to be
// checked against the second.
Look makeType() {
  Look l;
  l.id = "com.tavelundfx.type";
  l.label = "TAVELUND FX TYPE";
  // The pieces are joined by the compiler, so the space before each closing quote keeps words
  // apart. The alphabet count is plain text and does not follow kAlphabets.
  l.description =
      "Turns the picture into type: 23 alphabets, your own words, subject-aware placement, tone controls, fills, "
      "rain, decode and shimmer motion, glow and screen finishes.";
  l.temporal = false;

  // Section titles shared by the definitions below. A parameter's section is independent of its
  // index: mix is the last entry yet belongs to Basics.
  const std::string basics = "Basics", alphabet = "Alphabet", levels = "Levels", placement = "Placement",
                    fill = "Fill & Backdrop", animation = "Animation", outlines = "Outlines", ink = "Ink",
                    screen = "Screen FX", caption = "Caption";
  std::vector<ParamDef>& p = l.params;
  // One slot per parameter, indices 0 to 72, so the vector never reallocates while it is filled.
  // It is a capacity, not a limit: an extra push_back would still work.
  p.reserve(73);
  // From here on, order is what counts. Inserting a parameter before gamma, say, would move gamma
  // from 18 to 19, and presets that set P_brightness (19) would change gamma instead. Appending
  // after mix leaves the existing numbers alone.
  p.push_back(choiceParamDef("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, basics, ""));
  // The three numbers are default, minimum and maximum: 16 within 4 to 80. Preset values are
  // written in the same units and should stay inside the range.
  p.push_back(numberParamDef("charSize", "Character Size", 16, 4, 80, basics,
                             "Character width on a 1080p frame; 4K scales to match."));
  p.push_back(numberParamDef("cellAspect", "Cell Aspect", 1.6, 0.8, 2.5, basics,
                             "1.6 reads like a terminal, 1 gives square cells."));
  p.push_back(numberParamDef("glyphScale", "Glyph Scale", 1, 0.3, 2, basics, ""));
  p.push_back(integerParamDef("seed", "Variation", 0, 0, 999, basics, ""));
  p.push_back(flagParamDef("showMatte", "Show Placement Mask", false, basics, ""));
  p.push_back(choiceParamDef("charSet", "Character Set", 0, alphabetChoices(), alphabet, ""));
  // The trailing space separates one repetition from the next; without it the phrase would run
  // together as "CHANGESEVERYTHING". The preset phrases end the same way.
  p.push_back(textParamDef("customText", "Custom Characters", "EVERYTHING CHANGES ", alphabet,
                           "Type any phrase in any language; finish it with a space."));
  p.push_back(choiceParamDef("mapping", "Fill Rule", 0, {"By brightness", "Repeat my text", "Random", "English words"},
                             alphabet, ""));
  p.push_back(flagParamDef("textFade", "Dim Text In Shadows", true, alphabet, ""));
  p.push_back(numberParamDef("bitmapGlyphs", "Pixel Glyphs", 0, 0, 5, alphabet, "Raise it for blocky, low-res letters."));
  p.push_back(numberParamDef("glyphWeight", "Glyph Weight", 0, -1, 1, alphabet, ""));
  p.push_back(flagParamDef("invert", "Invert", false, levels, ""));
  p.push_back(numberParamDef("blankBelow", "Empty Below", 0.05, 0, 0.6, levels, "Leave dark cells empty below this level."));
  p.push_back(numberParamDef("autoLevels", "Auto Levels", 1, 0, 1, levels, ""));
  p.push_back(numberParamDef("localContrast", "Local Contrast", 0.35, 0, 1, levels, ""));
  p.push_back(numberParamDef("localArea", "Local Size (cells)", 24, 2, 64, levels, ""));
  p.push_back(integerParamDef("posterize", "Flat Tones", 0, 0, 6, levels,
                              "0 keeps every tone; 2 to 6 gives poster-like steps."));
  p.push_back(numberParamDef("gamma", "Gamma", 1, 0.3, 3, levels, ""));
  p.push_back(numberParamDef("brightness", "Brightness", 0, -0.5, 0.5, levels, ""));
  p.push_back(numberParamDef("contrast", "Contrast", 1, 0.3, 3, levels, ""));
  // For a choice the number is the zero-based default entry, so 2 means "Everywhere". Presets
  // store the same positions, which makes the order of the labels part of their meaning.
  p.push_back(choiceParamDef("place", "Type Goes", 2, {"On the subject", "Around the subject", "Everywhere"},
                             placement, ""));
  p.push_back(choiceParamDef("subjectIs", "Detect Subject By", 3,
                             {"Dark areas", "Bright areas", "Colourful areas", "Person / object (auto)"}, placement,
                             ""));
  p.push_back(numberParamDef("subjectThr", "Detection Level", 0.55, 0.05, 0.95, placement, ""));
  p.push_back(numberParamDef("subjectSoft", "Detection Softness", 0.05, 0, 0.3, placement, ""));
  p.push_back(integerParamDef("growSubject", "Expand Area (cells)", 0, -3, 3, placement, ""));
  p.push_back(integerParamDef("smoothSubject", "Smooth Area (cells)", 0, 0, 4, placement, ""));
  p.push_back(numberParamDef("favourCentre", "Centre Weight", 0, 0, 1, placement, ""));
  // Shares several labels with the backdrop list below but not their numbers: a dot grid is 4 here
  // and 3 there, 1-bit pixels are 2 here and 5 there, and a solid colour is 1 here and 0 there.
  // Copying a value from one to the other picks a different fill.
  p.push_back(choiceParamDef("elsewhere", "Empty Area Shows", 0,
                             {"Image", "Solid colour", "1-bit pixels", "Tone blocks", "Dot grid"}, fill,
                             "What fills the parts of the frame without type."));
  p.push_back(numberParamDef("elsewhereSat", "Empty Area Saturation", 1, 0, 1.5, fill, ""));
  p.push_back(numberParamDef("elsewhereBright", "Empty Area Brightness", 1, 0.2, 1.5, fill, ""));
  p.push_back(choiceParamDef("background", "Backdrop", 0,
                             {"Solid colour", "Dimmed image", "Transparent", "Dot grid", "Tone blocks", "1-bit pixels"},
                             fill, "What sits behind each letter."));
  p.push_back(integerParamDef("dotSpacing", "Dot Grid Spacing (cells)", 2, 1, 6, fill, ""));
  p.push_back(numberParamDef("dotSize", "Dot Size", 0.25, 0.05, 1, fill, ""));
  // Presets pick these by position: "Unlock" uses 2, "Teletext" 3 and "Tokyo Rain" 4. New modes
  // belong at the end of the list.
  p.push_back(choiceParamDef("motion", "Animation", 0, {"None", "Scrolling lines", "Unlock", "Shimmer", "Falling rain"},
                             animation, ""));
  p.push_back(numberParamDef("speed", "Speed", 1, 0, 6, animation, ""));
  p.push_back(numberParamDef("decodeLen", "Unlock Time (frames)", 36, 4, 240, animation, ""));
  p.push_back(numberParamDef("rainAmount", "Rain Density", 1, 0, 1, animation, ""));
  p.push_back(numberParamDef("rainTrail", "Rain Tail (cells)", 14, 4, 30, animation, ""));
  p.push_back(numberParamDef("rainAfterglow", "Rain Glow", 0.5, 0, 1, animation, ""));
  p.push_back(numberParamDef("imageInRain", "Picture In Rain", 0.5, 0, 1, animation, ""));
  // The doubled backslash is an escape, so the label ends in a single one.
  p.push_back(flagParamDef("edges", "Draw Edges  | / - \\", false, outlines, ""));
  p.push_back(numberParamDef("edgeSens", "Outline Sensitivity", 0.12, 0.02, 0.5, outlines, ""));
  p.push_back(numberParamDef("edgeCov", "Outline Coverage", 0.6, 0, 1, outlines, ""));
  p.push_back(flagParamDef("ownEdgeColour", "Separate Outline Colour", false, outlines, ""));
  p.push_back(choiceParamDef("colorMode", "Type Colour", 0,
                             {"Single colour", "Original colours", "Two-tone gradient", "Original per pixel"}, ink, ""));
  // First of five colour triples, each in red, green, blue order with channels from 0 to 1. The
  // rgb helper depends on this layout.
  p.push_back(numberParamDef("c1r", "Colour R", 0.92, 0, 1, ink, ""));
  p.push_back(numberParamDef("c1g", "Colour G", 0.92, 0, 1, ink, ""));
  p.push_back(numberParamDef("c1b", "Colour B", 0.9, 0, 1, ink, ""));
  p.push_back(numberParamDef("c2r", "Highlight Colour R", 1, 0, 1, ink, ""));
  p.push_back(numberParamDef("c2g", "Highlight Colour G", 1, 0, 1, ink, ""));
  p.push_back(numberParamDef("c2b", "Highlight Colour B", 1, 0, 1, ink, ""));
  p.push_back(numberParamDef("er", "Outline Colour R", 1, 0, 1, ink, ""));
  p.push_back(numberParamDef("eg", "Outline Colour G", 1, 0, 1, ink, ""));
  p.push_back(numberParamDef("eb", "Outline Colour B", 1, 0, 1, ink, ""));
  p.push_back(numberParamDef("bgr", "Backdrop R", 0.11, 0, 1, ink, ""));
  p.push_back(numberParamDef("bgg", "Backdrop G", 0.11, 0, 1, ink, ""));
  p.push_back(numberParamDef("bgb", "Backdrop B", 0.11, 0, 1, ink, ""));
  p.push_back(numberParamDef("inkr", "Fill Ink R", 0.75, 0, 1, ink, ""));
  p.push_back(numberParamDef("inkg", "Fill Ink G", 0.75, 0, 1, ink, ""));
  p.push_back(numberParamDef("inkb", "Fill Ink B", 0.75, 0, 1, ink, ""));
  p.push_back(numberParamDef("glow", "Glow", 0, 0, 1.5, screen, ""));
  p.push_back(numberParamDef("glowSize", "Glow Size", 8, 1, 40, screen, ""));
  p.push_back(numberParamDef("scanlines", "Scanlines", 0, 0, 1, screen, ""));
  p.push_back(numberParamDef("scanSize", "Scanline Size", 2, 1, 8, screen, ""));
  p.push_back(numberParamDef("flicker", "Flicker", 0, 0, 1, screen, ""));
  p.push_back(numberParamDef("glitchRows", "Row Jumps", 0, 0, 0.4, screen, "How often a row slips sideways."));
  p.push_back(numberParamDef("glitchShift", "Jump Size (cells)", 6, 0, 40, screen, ""));
  p.push_back(numberParamDef("grain", "Grain", 0, 0, 1, screen, ""));
  p.push_back(numberParamDef("vignette", "Vignette", 0, 0, 1, screen, ""));
  p.push_back(textParamDef("caption", "Caption", "", caption, "A line of text set along the bottom edge."));
  p.push_back(numberParamDef("captionSize", "Caption Size", 48, 8, 200, caption, ""));
  // Kept last although it is a Basics control; moving it up beside the others would shift the
  // index of everything after it.
  p.push_back(numberParamDef("mix", "Mix", 1, 0, 1, basics, ""));

  std::vector<Preset>& ps = l.presets;
  // The arguments are the name, single values, colour triples and text values. Text has its own
  // list because the other entries hold numbers. Here the three colour helpers contribute nine
  // channel values, and P_posterize 3 falls in the 2 to 6 range that gives stepped tones.
  ps.push_back(makePreset("Club Night",
                          {{P_charSet, cs("Quadrant Blocks")}, {P_charSize, 14}, {P_cellAspect, 1.25}, {P_posterize, 3},
                           {P_blankBelow, 0.4}, {P_colorMode, 2}, {P_place, 2}, {P_elsewhere, 1}, {P_background, 0},
                           {P_localContrast, 0.4}, {P_glyphWeight, 0.6}},
                          {typeColour(0.1, 0.52, 0.92), highlight(0.8, 0.96, 0.15), backdrop(0.02, 0.02, 0.03)}, {}));
  // Sets type on the bright areas (P_place 0, P_subjectIs 1), grown by one cell. The rest shows
  // the image (P_elsewhere 0) with saturation 0 and brightness 0.55, a darkened grey picture.
  // Flags such as P_textFade are written as 1 or 0.
  ps.push_back(makePreset("Lyric Sheet",
                          {{P_charSet, 23}, {P_charSize, 13}, {P_place, 0}, {P_subjectIs, 1}, {P_subjectThr, 0.5},
                           {P_growSubject, 1}, {P_textFade, 1}, {P_elsewhere, 0}, {P_elsewhereSat, 0},
                           {P_elsewhereBright, 0.55}, {P_background, 0}},
                          {typeColour(0.97, 0.97, 0.95), backdrop(0.42, 0.42, 0.42)},
                          {{P_customText, "NOTHING EVER STAYS THE SAME "}}));
  // Selects dark areas as the subject (P_subjectIs 0) and fills the rest with 1-bit pixels, hence
  // the fill ink next to the type and backdrop colours.
  ps.push_back(makePreset("Woodblock",
                          {{P_charSet, 23}, {P_charSize, 11}, {P_place, 0}, {P_subjectIs, 0}, {P_subjectThr, 0.6},
                           {P_textFade, 0}, {P_invert, 1}, {P_blankBelow, 0}, {P_elsewhere, 2}, {P_background, 0}},
                          {typeColour(0.95, 0.95, 0.95), backdrop(0.02, 0.02, 0.02), fillInk(0.92, 0.92, 0.92)},
                          {{P_customText, "THE LIGHT STAYS WITH US "}}));
  ps.push_back(makePreset("Starfield Script",
                          {{P_charSet, cs("Dots")}, {P_charSize, 10}, {P_cellAspect, 1}, {P_blankBelow, 0.55},
                           {P_localContrast, 0.6}, {P_edges, 1}, {P_edgeSens, 0.1}, {P_edgeCov, 0.5}, {P_place, 2},
                           {P_elsewhere, 1}, {P_background, 0}, {P_glow, 0.5}, {P_glowSize, 6}},
                          {typeColour(0.95, 0.95, 1), backdrop(0, 0, 0)}, {}));
  ps.push_back(makePreset("Banknote",
                          {{P_charSet, cs("Hatch")}, {P_charSize, 9}, {P_edges, 1}, {P_edgeSens, 0.08}, {P_edgeCov, 0.8},
                           {P_blankBelow, 0.1}, {P_localContrast, 0.5}, {P_contrast, 1.3}, {P_place, 2},
                           {P_elsewhere, 1}, {P_background, 0}},
                          {typeColour(0.85, 0.84, 0.8), backdrop(0.01, 0.01, 0.01)}, {}));
  // P_motion 4 is falling rain, which the trail, afterglow and picture values go with. The trail
  // of 18 cells lies within 4 to 30.
  ps.push_back(makePreset("Tokyo Rain",
                          {{P_charSet, cs("Katakana")}, {P_charSize, 14}, {P_cellAspect, 1.3}, {P_motion, 4},
                           {P_speed, 1.2}, {P_rainTrail, 18}, {P_rainAfterglow, 0.6}, {P_imageInRain, 0.85},
                           {P_place, 2}, {P_background, 0}, {P_elsewhere, 1}, {P_glow, 0.6}, {P_blankBelow, 0.02}},
                          {typeColour(0.35, 1, 0.5), backdrop(0.01, 0.05, 0.02)}, {}));
  // P_mapping 3 chooses the English words rule. P_invert accompanies dark type on a nearly white
  // backdrop, as it does in "Calligraphy".
  ps.push_back(makePreset("Made Of Words",
                          {{P_charSet, cs("Classic Ramp")}, {P_mapping, 3}, {P_charSize, 8}, {P_invert, 1},
                           {P_textFade, 1}, {P_blankBelow, 0.08}, {P_place, 2}, {P_background, 0}, {P_elsewhere, 1}},
                          {typeColour(0.08, 0.08, 0.1), backdrop(0.96, 0.96, 0.95)}, {}));
  // P_motion 2 is the unlock animation, and P_decodeLen stretches it to 48 frames from the default
  // 36.
  ps.push_back(makePreset("Unlock",
                          {{P_charSet, cs("Hex")}, {P_charSize, 12}, {P_motion, 2}, {P_decodeLen, 48}, {P_colorMode, 2},
                           {P_place, 2}, {P_blankBelow, 0.04}, {P_brightness, 0.1}, {P_background, 0},
                           {P_elsewhere, 1}},
                          {typeColour(0.32, 0.08, 0.38), highlight(0.98, 0.28, 0.6), backdrop(0.09, 0.05, 0.11)}, {}));
  ps.push_back(makePreset("Calligraphy",
                          {{P_charSet, cs("Kanji")}, {P_charSize, 13}, {P_cellAspect, 1.2}, {P_mapping, 2},
                           {P_invert, 1}, {P_textFade, 1}, {P_blankBelow, 0.15}, {P_place, 2}, {P_background, 0},
                           {P_elsewhere, 1}},
                          {typeColour(0.12, 0.28, 0.72), backdrop(0.95, 0.96, 0.98)}, {}));
  ps.push_back(makePreset("Old Terminal",
                          {{P_charSet, cs("ASCII Detailed")}, {P_charSize, 9}, {P_place, 2}, {P_blankBelow, 0.06},
                           {P_background, 0}, {P_elsewhere, 1}, {P_glow, 1}, {P_glowSize, 6}, {P_scanlines, 0.25},
                           {P_flicker, 0.1}, {P_vignette, 0.5}},
                          {typeColour(0.45, 1, 0.55), backdrop(0.02, 0.07, 0.03)}, {}));
  ps.push_back(makePreset("Signboard",
                          {{P_charSet, cs("Bars")}, {P_charSize, 10}, {P_colorMode, 2}, {P_place, 2}, {P_blankBelow, 0},
                           {P_background, 0}, {P_elsewhere, 1}, {P_glow, 0.5}},
                          {typeColour(0.62, 0.12, 0.48), highlight(1, 0.75, 0.95), backdrop(0.78, 0.32, 0.66)}, {}));
  // Turns the separate outline colour on without listing one; the outline channels are declared
  // with a default of 1 each, which is white.
  ps.push_back(makePreset("Architect",
                          {{P_charSet, cs("Classic Ramp")}, {P_charSize, 11}, {P_edges, 1}, {P_edgeSens, 0.1},
                           {P_edgeCov, 0.7}, {P_blankBelow, 0.1}, {P_ownEdgeColour, 1}, {P_place, 2},
                           {P_background, 0}, {P_elsewhere, 1}},
                          {typeColour(0.78, 0.87, 1), backdrop(0.06, 0.17, 0.44)}, {}));
  ps.push_back(makePreset("Teletext",
                          {{P_charSet, cs("Binary")}, {P_charSize, 9}, {P_mapping, 2}, {P_motion, 3}, {P_speed, 3},
                           {P_invert, 1}, {P_textFade, 1}, {P_place, 2}, {P_background, 0}, {P_elsewhere, 1},
                           {P_glitchRows, 0.12}, {P_scanlines, 0.35}},
                          {typeColour(0.78, 0.78, 0.78), backdrop(0.2, 0.2, 0.2)}, {}));
  // Type goes on the automatically detected subject and the rest becomes a dot grid (P_elsewhere
  // 4), so the spacing, dot size and fill ink all belong to that choice.
  ps.push_back(makePreset("Fax Machine",
                          {{P_charSet, cs("Bold ASCII")}, {P_charSize, 22}, {P_bitmapGlyphs, 2.2}, {P_glyphWeight, 1},
                           {P_glyphScale, 1.15}, {P_place, 0}, {P_subjectIs, 3}, {P_subjectThr, 0.45},
                           {P_growSubject, 1}, {P_smoothSubject, 1}, {P_edges, 1}, {P_edgeCov, 0.3},
                           {P_blankBelow, 0.15}, {P_background, 0}, {P_elsewhere, 4}, {P_dotSpacing, 2},
                           {P_dotSize, 0.2}},
                          {typeColour(0.97, 0.97, 0.95), backdrop(0.12, 0.12, 0.12), fillInk(0.8, 0.8, 0.8)}, {}));
  ps.push_back(makePreset("Command Line",
                          {{P_charSet, cs("ASCII Detailed")}, {P_charSize, 9}, {P_glyphWeight, 0.4}, {P_place, 2},
                           {P_background, 0}, {P_elsewhere, 1}},
                          {typeColour(0.85, 0.95, 0.85), backdrop(0.02, 0.02, 0.02)}, {}));
  // P_colorMode 1 takes colours from the original picture, which is why this preset gives a
  // backdrop but no type colour.
  ps.push_back(makePreset("Bead Mosaic",
                          {{P_charSet, cs("Braille")}, {P_charSize, 8}, {P_colorMode, 1}, {P_place, 2},
                           {P_background, 0}, {P_elsewhere, 1}, {P_glyphWeight, 0.5}},
                          {backdrop(0.02, 0.02, 0.02)}, {}));

  // Only stores the renderer; no drawing happens while the descriptor is built.
  l.render = renderType;
  return l;
}

// The local static is built on the first call, and the language guarantees one initialisation even
// if several threads arrive together. Callers get a reference to a const object that lives until
// the program shuts down, so they must not free it.
const Look& typeLook() {
  static const Look look = makeType();
  return look;
}

}  // namespace sfx
