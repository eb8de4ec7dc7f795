// TIMESLIP: time displacement inside the frame over earlier frames of the clip.
#pragma once
#include <stdint.h>

#include "engine/look.h"

namespace sfx {

struct Params;

namespace chrono {
// Positions of TIMESLIP's parameters in its description and in `Params::values`.
enum Param : int32_t {
  Mode = 0,
  Intensity,
  Depth,
  MaxFrames,
  Shape,
  Reverse,
  CenterX,
  CenterY,
  Wobble,
  WobbleFreq,
  WobbleSpeed,
  Repeats,
  MapWhite,
  Smooth,
  StripDir,
  ScanSpeed,
  SlitPos,
  SlitWidth,
  Echoes,
  EchoGap,
  Decay,
  Blend,
  EchoColor,
  RainSpread,
  RainOffset,
  KeepStill,
  MotionStyle,
  MotionGain,
  MotionDark,
  RepeatLen,
  RepeatChance,
  ReverseChance,
  FreezeChance,
  BlockLayout,
  BlockSize,
  BlockAspect,
  Cols,
  CellStep,
  CellGap,
  ScanAngle,
  ScanDrift,
  MotionDelay,
  MotionColor,
  MotionHue,
  HoldEvery,
  SegLen,
  Ghost,
  Flash,
  Reroll,
  Stagger,
  BlockGap,
  ChronoLayout,
  Exposures,
  ExposureGap,
  Strobe,
  FExposure,
  FContrast,
  FSaturation,
  TintHue,
  TintAmount,
  FVignette,
  FGrain,
  Mix,
  Count
};
}  // namespace chrono

// Builds the TIMESLIP description.
Look makeChrono();
// The TIMESLIP description, built once on first use.
const Look& chronoLook();

// How many frames before the render time one TIMESLIP render may reach (at least 1). A value
// missing from `params` or not finite counts as that parameter's default.
int chronoFramesNeeded(const Params& params);

}  // namespace sfx
