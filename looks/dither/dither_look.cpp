/*
 * Builds the static description of the dither effect: its controls, its presets and the render
 * function. A value is known by its position in the parameter list, so the pushes must follow the
 * ParamIndex enum exactly, and presets name their values by the same indices. Choice values are
 * positions in their name lists, and the render code switches on those numbers. ditherLook() holds
 * the single finished description that the parameter readers consult on each read.
 */
#include "looks/dither/dither_look.h"

#include <utility>

namespace sfx {

namespace {

// Takes the list by value and moves it into the preset, so a braced list at the call is built once
// and not copied again here.
Preset preset(const char* name, std::vector<PresetValue> values) {
  Preset p;
  p.name = name;
  p.values = std::move(values);
  return p;
}

}  // namespace

// Fills a fresh Look by value. It must not call ditherLook(), directly or through the parameter
// readers, because that function's static is still being initialised while this runs.
Look makeDither() {
  using namespace dither;
  Look look;
  look.id = "com.tavelundfx.dither";
  look.label = "TAVELUND FX DITHER";
  look.description =
      "Squeezes the picture into a handful of colours like old screens and cheap print: ordered or diffused dots, "
      "two colours per cell, line art, LCD / CRT / two-drum print finish.";
  // renderDither fetches one source frame, the one at ctx.time, and keeps nothing from earlier
  // frames.
  look.temporal = false;

  // Group names shared by the definitions below. The default-constructed none goes in the last
  // argument, where pixelSize, clash and tiles pass a sentence of help.
  const std::string basics = "Basics", colourSet = "Colour Set", pattern = "Pattern", lineArt = "Line Art",
                    screen = "Screen & Paper", tiles = "Tiles", none;
  std::vector<ParamDef>& p = look.params;
  // Push order is the contract here: the n-th push must be the parameter whose enum value is n. A
  // new parameter needs its enum entry at the same position and a higher kParamCount, or later
  // reads get a neighbour's value.
  p.reserve(kParamCount);
  // The choice scales the pattern strength in ditherCore: 0 gives 0.55, 2 gives 1.5 and other
  // values give 1.
  p.push_back(choiceParamDef("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, basics, none));
  // The order must match the switch in ditherPalette: 0 is Pocket LCD, 12 is Newsprint. Index 10
  // has no case of its own and reaches the default branch.
  p.push_back(choiceParamDef("palette", "Palette", 0,
                             {"Pocket LCD", "Mac 1-bit", "CGA 4", "EGA 16", "C64", "ZX Spectrum", "PICO-8",
                              "Green Phosphor", "Amber Phosphor", "Two-Tone (custom)", "From The Clip", "RGB Levels",
                              "Newsprint"},
                             colourSet, none));
  p.push_back(integerParamDef("foundCount", "Colours Taken From Clip", 6, 2, 16, colourSet, none));
  // Entries 8 and 9 run on the host and the rest in a kernel. ditherTileSettings wraps its pick at
  // 10, so a change in the number of patterns has to be made there too.
  p.push_back(choiceParamDef("method", "Pattern", 2,
                             {"None", "Bayer 2x2", "Bayer 4x4", "Bayer 8x8", "Lines", "Crosshatch", "Blue Noise",
                              "White Noise", "Floyd-Steinberg", "Atkinson"},
                             pattern, none));
  p.push_back(numberParamDef("pixelSize", "Pixel Size", 4, 1, 32, basics,
                             "How big each block is, measured on a 1080p frame."));
  // Cell height is this times cell width, so 0.5 gives cells twice as wide as they are tall.
  p.push_back(numberParamDef("pixelAspect", "Pixel Aspect", 1, 0.5, 2, basics, none));
  p.push_back(numberParamDef("ditherStrength", "Pattern Strength", 1, 0, 2, pattern, none));
  // Sets the number of entries in the two phosphor ramps and the two-tone ramp, and is also handed
  // to the quantiser as its level count.
  p.push_back(integerParamDef("levels", "Tone Steps", 4, 2, 16, colourSet, none));
  p.push_back(numberParamDef("exposure", "Exposure", 0, -2, 2, basics, none));
  p.push_back(numberParamDef("contrast", "Contrast", 1, 0.5, 2.5, basics, none));
  p.push_back(numberParamDef("duoDarkR", "Two-Tone Dark R", 0.1, 0, 1, colourSet, none));
  p.push_back(numberParamDef("duoDarkG", "Two-Tone Dark G", 0.08, 0, 1, colourSet, none));
  p.push_back(numberParamDef("duoDarkB", "Two-Tone Dark B", 0.3, 0, 1, colourSet, none));
  p.push_back(numberParamDef("duoLightR", "Two-Tone Light R", 1, 0, 1, colourSet, none));
  p.push_back(numberParamDef("duoLightG", "Two-Tone Light G", 0.45, 0, 1, colourSet, none));
  p.push_back(numberParamDef("duoLightB", "Two-Tone Light B", 0.55, 0, 1, colourSet, none));
  p.push_back(flagParamDef("clash", "Two Colours Per Cell", false, colourSet,
                           "Every small cell gets just two colours, so colours bump into each other at the cell "
                           "edges."));
  // Counted in dither cells, not frame pixels: 8 with a pixel size of 4 covers 32 pixels at 1080
  // lines.
  p.push_back(integerParamDef("clashCell", "Cell Size (px)", 8, 2, 16, colourSet, none));
  p.push_back(flagParamDef("edges", "Line Art", false, lineArt, none));
  p.push_back(numberParamDef("edgeThreshold", "Line Sensitivity", 0.25, 0.02, 1, lineArt, none));
  p.push_back(choiceParamDef("edgeColour", "Line Colour", 0, {"Darkest colour", "Lightest colour"}, lineArt, none));
  p.push_back(choiceParamDef("display", "Screen", 0, {"None", "LCD", "CRT monitor", "Two-drum print"}, screen, none));
  p.push_back(numberParamDef("displayAmount", "Grid & Scanlines", 0.5, 0, 1, screen, none));
  p.push_back(numberParamDef("crtMask", "Phosphor Pattern", 0.3, 0, 1, screen, none));
  p.push_back(numberParamDef("crtCurve", "Tube Bulge", 0, 0, 0.5, screen, none));
  // Multiplied by the render scale, so 2.5 becomes 5 pixels on a 2160-line frame.
  p.push_back(numberParamDef("misreg", "Ink Offset", 2.5, 0, 12, screen, none));
  p.push_back(numberParamDef("paper", "Paper Grain", 0.5, 0, 1, screen, none));
  p.push_back(numberParamDef("vignette", "Vignette", 0, 0, 1, screen, none));
  // Gives the columns only. The rows follow from the frame shape in ditherTileGrid.
  p.push_back(integerParamDef("tiles", "Tiles Across", 1, 1, 4, tiles,
                              "Splits the frame into a grid; every tile gets its own pattern."));
  p.push_back(numberParamDef("mix", "Mix", 1, 0, 1, basics, none));

  // Each pair is a parameter index and its value. Choices are stored by position, so reordering a
  // name list above silently changes the presets that use it.
  std::vector<Preset>& s = look.presets;
  s.push_back(preset("Lime Cartridge",
                     {{kPalette, 0}, {kMethod, 2}, {kPixelSize, 4}, {kDisplay, 1}, {kDisplayAmount, 0.4}}));
  s.push_back(preset("Single Bit", {{kPalette, 1}, {kMethod, 9}, {kPixelSize, 2}}));
  s.push_back(preset("Pointillist", {{kPalette, 12}, {kMethod, 6}, {kPixelSize, 2}, {kDisplay, 3}, {kMisreg, 0}}));
  s.push_back(preset("Cyan Magenta Four", {{kPalette, 2}, {kMethod, 2}, {kPixelSize, 4}}));
  s.push_back(preset("Sixteen Crayons", {{kPalette, 3}, {kMethod, 3}, {kPixelSize, 3}}));
  // The aspect of 0.5 makes cells 4 wide and 2 high at 1080 lines.
  s.push_back(preset("Cassette Computer", {{kPalette, 4}, {kMethod, 2}, {kPixelSize, 4}, {kPixelAspect, 0.5}}));
  s.push_back(preset("Colour Cells", {{kPalette, 5}, {kMethod, 2}, {kPixelSize, 4}, {kClash, 1}}));
  s.push_back(preset("Fantasy Console", {{kPalette, 6}, {kMethod, 2}, {kPixelSize, 5}}));
  // Three tone steps on the two-tone palette give the dark colour, the light colour and their
  // midpoint.
  s.push_back(preset("Two-Drum Print",
                     {{kPalette, 9}, {kLevels, 3}, {kMethod, 3}, {kPixelSize, 3}, {kDisplay, 3}, {kMisreg, 4}}));
  s.push_back(preset("Sunday Edition",
                     {{kPalette, 12}, {kMethod, 4}, {kPixelSize, 2}, {kDisplay, 3}, {kMisreg, 0}, {kPaper, 0.8}}));
  s.push_back(
      preset("Engraver", {{kPalette, 12}, {kMethod, 5}, {kPixelSize, 2}, {kEdges, 1}, {kEdgeThreshold, 0.3}}));
  // Method 8 is error diffusion, so both the palette search and the dithering of this preset run
  // on the host.
  s.push_back(preset("Clip Palette", {{kPalette, 10}, {kFoundCount, 6}, {kMethod, 8}, {kPixelSize, 3}}));
  s.push_back(preset("Mainframe", {{kPalette, 7}, {kLevels, 6}, {kMethod, 2}, {kPixelSize, 3}, {kDisplay, 2}}));
  s.push_back(preset("Honey Terminal",
                     {{kPalette, 8}, {kLevels, 4}, {kMethod, 2}, {kPixelSize, 3}, {kDisplay, 2}, {kCrtCurve, 0.08}}));
  s.push_back(preset("Saturday Cartoons", {{kPalette, 11},
                                           {kLevels, 6},
                                           {kMethod, 2},
                                           {kPixelSize, 3},
                                           {kDisplay, 2},
                                           {kCrtMask, 0.6},
                                           {kCrtCurve, 0.12},
                                           {kVignette, 0.4}}));
  s.push_back(preset("Insert Coin", {{kPalette, 6},
                                     {kMethod, 1},
                                     {kPixelSize, 4},
                                     {kDisplay, 2},
                                     {kCrtMask, 0.5},
                                     {kCrtCurve, 0.1},
                                     {kDisplayAmount, 0.7}}));
  // Three tiles across on a 1920 by 1080 frame make a 3 by 2 grid. The first tile keeps these
  // settings and the other five vary them.
  s.push_back(preset("Photocopy Flyer", {{kPalette, 9}, {kMethod, 2}, {kPixelSize, 4}, {kTiles, 3}}));

  look.render = &renderDither;
  return look;
}

// The function-local static makes simultaneous first calls wait for one build, and the returned
// reference stays valid for later callers.
const Look& ditherLook() {
  static const Look look = makeDither();
  return look;
}

}  // namespace sfx
