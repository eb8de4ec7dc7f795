// TAPE's own tables: parameter positions and the frame-rate limits.
// Plain C++17 so kernel headers may include it.
#pragma once

namespace sfx {
namespace found {

// Position of each TAPE parameter in the description and in sfx::Params.
enum Param : int {
  intensity = 0,
  format,
  lines,
  fpsLimit,
  interlace,
  softness,
  chromAb,
  vignette,
  gainDb,
  exposure,
  blackLift,  // 10
  saturation,
  temperature,
  tint,
  bloom,
  knee,
  sharpen,
  noise,
  chromaNoise,
  mono,
  tape,  // 20
  damage,
  jitter,
  wobble,
  chromaBleed,
  chromaShift,
  headSwitch,
  tracking,
  dropouts,
  tapeNoise,
  generation,  // 30
  codec,
  compression,
  display,
  displayAmt,
  scanlines,
  nightVision,
  stamp,
  stampPos,
  stampMarginX,
  stampMarginY,  // 40
  stampSize,
  stampBold,
  stampWidth,
  stampCol,
  stampEdge,
  stampGlow,
  stampBlink,
  year,
  month,
  day,  // 50
  hour,
  minute,
  second,
  advance,
  osd,
  osdSize,
  battMin,
  counter,
  recBlink,
  mix,  // 60
  paramCount
};

// Frame rates of the "fpsLimit" choices; entry 0 ("Original") keeps the clip's own rate.
constexpr int kFrameRateCount = 8;
constexpr int kFrameRates[kFrameRateCount] = {0, 30, 25, 15, 12, 8, 5, 2};

}  // namespace found
}  // namespace sfx
