// VISION's own tables: parameter positions, search modes and the colour cycle size.
// Plain C++17 so kernel headers may include it.
#pragma once

namespace sfx {
namespace trace {

// Position of each VISION parameter in the description and in sfx::Params.
enum Param : int {
  intensity = 0,
  seed,
  track,
  flipMask,
  keyR,
  keyG,
  keyB,
  hueTol,
  threshold,
  adaptive,
  analysisDetail,  // 10
  mergeNearby,
  minBlob,
  maxBlob,
  largeBlobs,
  select,
  pickX,
  pickY,
  trackObjects,
  trackSmooth,
  viewMask,  // 20
  showBoxes,
  maxBoxes,
  boxStyle,
  boxLine,
  thickness,
  cornerRadius,
  padding,
  squareBoxes,
  fixedSize,
  fillAmt,  // 30
  inside,
  insideStr,
  insideCon,
  duo1r,
  duo1g,
  duo1b,
  duo2r,
  duo2g,
  duo2b,
  insideTex,  // 40
  texSize,
  texHi,
  outside,
  outsideStr,
  grade,
  contrast,
  grain,
  darken,
  boxLabels,
  boxText,  // 50
  pointLabels,
  pointText,
  word,
  labelSize,
  labelPos,
  labelBg,
  labelEcho,
  echoPath,
  scramble,
  showPoints,  // 60
  maxPoints,
  pointsOn,
  pointsInside,
  pointStyle,
  pointSize,
  connect,
  neighbours,
  connectWhat,
  linkLine,
  curvature,  // 70
  curveMode,
  linkShare,
  meshDist,
  linkThick,
  palette,
  pal1r,  // 76: five colours of three channels each, up to pal5b at 90
  pal1g,
  pal1b,
  pal2r,
  pal2g,  // 80
  pal2b,
  pal3r,
  pal3g,
  pal3b,
  pal4r,
  pal4g,
  pal4b,
  pal5r,
  pal5g,
  pal5b,  // 90
  colourBoxes,
  colourPoints,
  glow,
  glowSize,
  mix,  // 95
  paramCount
};

// What the score map is made from: the choices of "track", in order.
enum FindBy : int {
  byDetail = 0,
  byBright,
  byDark,
  byMotion,
  byColourKey,
  byHueKey,
  byAlphaMatte,
  byColourful,
  byHighlights,
  bySkinTones,
  byLocalContrast,
  findByCount
};

// Colours of the colour cycle (three channel parameters each, from pal1r on).
constexpr int kPaletteColours = 5;

}  // namespace trace
}  // namespace sfx
