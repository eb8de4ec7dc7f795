// The DITHER look: a handful of colours through ordered or diffused dots, two colours per
// cell block, line art, and an LCD / CRT / two-drum print finish.
#pragma once
#include "engine/look.h"

namespace sfx {

// The DITHER description, built once on first use and kept until the library is unloaded.
const Look& ditherLook();
// Builds the description (the accessor's builder).
Look makeDither();

// The render stored in the description: fills ctx.output at the processing size.
void renderDither(Ctx& ctx, const Params& params);

// Positions of the parameters in the description (and in Params::values).
namespace dither {
enum ParamIndex : int {
  kIntensity = 0,
  kPalette = 1,
  kFoundCount = 2,
  kMethod = 3,
  kPixelSize = 4,
  kPixelAspect = 5,
  kDitherStrength = 6,
  kLevels = 7,
  kExposure = 8,
  kContrast = 9,
  kDuoDarkR = 10,
  kDuoDarkG = 11,
  kDuoDarkB = 12,
  kDuoLightR = 13,
  kDuoLightG = 14,
  kDuoLightB = 15,
  kClash = 16,
  kClashCell = 17,
  kEdges = 18,
  kEdgeThreshold = 19,
  kEdgeColour = 20,
  kDisplay = 21,
  kDisplayAmount = 22,
  kCrtMask = 23,
  kCrtCurve = 24,
  kMisreg = 25,
  kPaper = 26,
  kVignette = 27,
  kTiles = 28,
  kMix = 29,
  kParamCount = 30
};
}  // namespace dither

}  // namespace sfx
