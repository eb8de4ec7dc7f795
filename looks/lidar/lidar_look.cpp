/*
 * Builds the Look record of the LIDAR effect: its identity, its render callback, 82 parameters and
 * 16 presets. makeScan pushes the parameters in an order that is itself an interface, because the
 * header constants and the gradient indices address them by position. The presets come after that:
 * rowsOf turns keys into values with the finished list at hand, stop works out its indices by
 * arithmetic, and makeScanPreset joins the pieces. scanLook keeps one shared copy, against which
 * scanPlan also reads the parameter values.
 */
#include "looks/lidar/lidar_look.h"

#include <initializer_list>
#include <stdexcept>
#include <string>

#include "looks/lidar/lidar_render.h"
#include "looks/lidar/lidar_tables.h"

namespace sfx {
namespace {

// A flat run of five colours with three channels each; the line breaks fall in the middle of
// colours. Colour s starts at element 3 * s, so the second stop is elements 3 to 5: 0.3, 0.55,
// 0.9.
constexpr double kStopDefaults[kScanStopCount * 3] = {0.02, 0.02, 0.04, 0.3, 0.55, 0.9,  0.95, 0.95,
                                                      0.95, 1,    0.6,  0.2, 1,    1,    0.8};
// The order has to stay r, g, b: it fixes the order in which the stop parameters are pushed, and
// stop() as well as scanPlan count on red, green, blue at consecutive indices.
constexpr char kChannels[3] = {'r', 'g', 'b'};

// A Flag filled field by field: 0..1, no choices, no default text.
ParamDef flagRecord(const char* key, const char* label, double def, const char* group, const char* hint) {
  ParamDef p;
  p.key = key;
  p.label = label;
  p.kind = ParamKind::Flag;
  p.defaultValue = def;
  p.minValue = 0.0;
  p.maxValue = 1.0;
  p.group = group;
  p.hint = hint;
  return p;
}

// The look goes along so that keys can be matched with its parameters, which means it may be
// called only after the parameter list has been filled.
std::vector<PresetValue> rowsOf(const Look& look, std::initializer_list<KeyValue> pairs) {
  return presetValuesByKey(look, pairs);
}

// Gradient stop `n` (1 to 5) set to (r, g, b).
std::vector<PresetValue> stop(int n, double r, double g, double b) {
  // Pure index arithmetic with no look-up: n = 2 gives 62 + 3 = 65, so the rows cover 65, 66 and
  // 67, the parameters keyed map2r, map2g and map2b. n is not range-checked; 0 or 6 would land on
  // neighbouring parameters.
  const int first = kScanFirstStop + 3 * (n - 1);
  return {{first, r}, {first + 1, g}, {first + 2, b}};
}

// The background colour set to (r, g, b).
std::vector<PresetValue> backgroundColour(const Look& look, double r, double g, double b) {
  return rowsOf(look, {{"bgr", r}, {"bgg", g}, {"bgb", b}});
}

}  // namespace

ParamDef styleParam(const char* key, const char* label, double def, double min, double max, const char* hint) {
  // The group name repeats the `style` string of makeScan, which the choice, integer and flag
  // parameters of the same group use. Change both together or the group splits in two.
  return numberParamDef(key, label, def, min, max, "Render Style", hint);
}

// Rows are joined as they come, without removing duplicates: an index named in both `rows` and
// `extraRows` ends up in the preset twice, the one from `extraRows` later.
Preset makeScanPreset(const char* name, const std::vector<PresetValue>& rows,
                      const std::vector<std::vector<PresetValue>>& extraRows) {
  Preset pr;
  pr.name = name;
  // The sizes are added up first so that the values are allocated once. Range Finder, for
  // instance, has 11 rows and one stop of 3, which makes 14.
  size_t total = rows.size();
  for (const auto& extra : extraRows) total += extra.size();
  pr.values.reserve(total);
  pr.values.insert(pr.values.end(), rows.begin(), rows.end());
  for (const auto& extra : extraRows) pr.values.insert(pr.values.end(), extra.begin(), extra.end());
  return pr;
}

// Works in two stages, parameters first and presets second, because the presets are expressed
// through the parameter list. Throws std::logic_error between the two when the number of
// parameters is off, so no preset is built on a list of the wrong length.
Look makeScan() {
  Look look;
  look.id = "com.tavelundfx.lidar";
  look.label = "TAVELUND FX LIDAR";
  look.description =
      "Depth-sensor looks from any clip: AI depth per pixel, rebuilt as points, lines, contours, meshes, voxels or "
      "chrome, with virtual camera moves, scan bands and dispersal.";
  look.temporal = false;
  look.render = &renderScan;

  const std::string basics = "Basics";
  const std::string depthMap = "Depth Map";
  const std::string camera = "Virtual Camera";
  const std::string style = "Render Style";
  const std::string colouring = "Colouring";
  const std::string disperse = "Disperse";

  // The push order decides each parameter's index: "quality" must come out at 1, "depthFrom" at
  // 14, "map1r" at 62 and "mix" at 81. Inserting or moving an entry shifts everything behind it,
  // and the header constants have to move with it.
  std::vector<ParamDef>& p = look.params;
  p.reserve(kScanParamCount);
  p.push_back(choiceParamDef("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, basics, ""));
  // Choice defaults and values are zero-based positions in the list. scanPlan tests for 2, "Fast",
  // to thin out the grid, so reordering these texts changes what they do.
  p.push_back(choiceParamDef("quality", "Quality", 1, {"Best (final render)", "Balanced", "Fast"}, basics,
                             "More detail and more points. Depth is computed once per frame and reused."));
  p.push_back(numberParamDef("reveal", "Blend To 3D", 1, 0, 1, basics, ""));
  p.push_back(numberParamDef("breathe", "Depth Pulse", 0, 0, 1, basics, "Depth gently rises and falls."));
  p.push_back(choiceParamDef("applyTo", "Affect", 0, {"All", "Subject", "Background"}, basics, ""));
  p.push_back(numberParamDef("subjectThr", "Subject Level", 0.55, 0.05, 0.95, basics, ""));
  p.push_back(choiceParamDef("background", "Background", 0, {"Colour", "Original clip", "Black"}, basics, ""));
  p.push_back(numberParamDef("bgr", "Background R", 0, 0, 1, basics, ""));
  p.push_back(numberParamDef("bgg", "Background G", 0, 0, 1, basics, ""));
  p.push_back(numberParamDef("bgb", "Background B", 0, 0, 1, basics, ""));
  p.push_back(integerParamDef("seed", "Variation", 0, 0, 999, basics, ""));
  p.push_back(numberParamDef("glow", "Glow", 0.3, 0, 2, basics, ""));
  p.push_back(numberParamDef("glowSize", "Glow Size", 10, 1, 40, basics, ""));
  // flagRecord takes plain C strings, so the group is written out here instead of passing
  // `basics`; the two spellings must be kept equal by hand.
  p.push_back(flagRecord("showDepth", "View Depth", 0, "Basics", "Bright = close, dark = far away."));

  p.push_back(choiceParamDef("depthFrom", "Depth Source", 0, {"AI depth", "Luma (bright = near)", "Luma (dark = near)"},
                             depthMap, ""));
  p.push_back(numberParamDef("depth", "Depth Amount", 1.5, 0, 4, depthMap, "0 flattens everything onto one plane."));
  p.push_back(numberParamDef("depthCurve", "Depth Curve", 1, 0.3, 3, depthMap, ""));
  p.push_back(numberParamDef("depthSmooth", "Depth Smoothing", 0.4, 0, 2, depthMap, ""));
  p.push_back(numberParamDef("edgeCut", "Depth Edge Cut", 0.6, 0, 1, depthMap,
                             "Drops points that would stretch across a sudden depth change."));
  p.push_back(flagRecord("invertDepth", "Invert Depth", 0, "Depth Map", ""));

  // The presets refer to these moves by number, for example 1 for Orbit and 3 for Drift. A new
  // move belongs at the end, otherwise the presets silently change their camera.
  p.push_back(choiceParamDef("cameraMove", "Move", 3, {"Static", "Orbit", "Push", "Drift", "Dolly Zoom", "Fly-through"},
                             camera, ""));
  p.push_back(numberParamDef("moveAmount", "Move Size", 1, -2, 2, camera, ""));
  p.push_back(numberParamDef("moveTime", "Move Time (s)", 12, 1, 60, camera, ""));
  p.push_back(numberParamDef("yaw", "Yaw (°)", 0, -90, 90, camera, ""));
  p.push_back(numberParamDef("pitch", "Pitch (°)", 0, -60, 60, camera, ""));
  p.push_back(numberParamDef("roll", "Roll (°)", 0, -180, 180, camera, ""));
  p.push_back(numberParamDef("rollSpeed", "Roll Speed (°/s)", 0, -90, 90, camera, ""));
  p.push_back(numberParamDef("distance", "Camera Distance", 0.3, -0.6, 3, camera, ""));
  p.push_back(numberParamDef("fov", "Field of View (±°)", 0, -30, 50, camera,
                             "Wide angles stretch depth, narrow angles compress it."));
  p.push_back(numberParamDef("orbitX", "Pivot X", 0.5, 0, 1, camera, ""));
  p.push_back(numberParamDef("orbitY", "Pivot Y", 0.5, 0, 1, camera, ""));
  p.push_back(numberParamDef("orbitDepth", "Pivot Depth", 1, 0, 2, camera, ""));

  // The choices come from the shared name table, so their count follows kScanStyleCount. The
  // position in that table is the style number that gridSize, scanPlan and the presets compare
  // against.
  p.push_back(choiceParamDef("style", "Render As", 1,
                             std::vector<std::string>(scanStyleNames, scanStyleNames + kScanStyleCount), style, ""));
  // Read as a share of 1920 columns by the styles without a grid rule of their own: 0.2 gives 384
  // columns and 0.5 gives 960, before the reduction for "Fast".
  p.push_back(styleParam("density", "Density", 0.2, 0.02, 0.5, ""));
  p.push_back(styleParam("pointSize", "Point Size (px)", 3, 0.5, 12, ""));
  p.push_back(styleParam("sizeVar", "Size Spread", 0, 0, 1, ""));
  p.push_back(styleParam("sizeByDepth", "Size With Distance", 0.6, 0, 1, ""));
  p.push_back(styleParam("opacity", "Opacity", 0.75, 0, 2, ""));
  p.push_back(styleParam("flyingPixels", "Edge Streaks", 0.3, 0, 1,
                         "Thin streaks trailing from close objects into the background."));
  p.push_back(choiceParamDef("scanBands", "Scan Lines", 0, {"Off", "Rows", "Depth"}, style, ""));
  p.push_back(styleParam("bandCount", "Line Count", 40, 2, 300, ""));
  p.push_back(styleParam("bandWidth", "Line Thickness", 0.3, 0.02, 1, ""));
  // Multiplied by the elapsed seconds to get the band phase: 0.4 has reached 0.8 after two
  // seconds. 0 holds the bands still and a negative value runs the phase backwards.
  p.push_back(styleParam("scanSpeed", "Scan Speed", 0.4, -4, 4, ""));
  p.push_back(styleParam("lightAngle", "Light Direction (°)", -135, -180, 180, ""));
  // Sets the number of grid rows directly, but just for style 5. gridSize holds it to 10 to 600,
  // which leaves this whole range untouched.
  p.push_back(integerParamDef("lines", "Row Count", 160, 10, 500, style, ""));
  p.push_back(styleParam("lineWidth", "Line Width (px)", 1, 0.5, 6, ""));
  p.push_back(styleParam("lumaHeight", "Brightness Lift", 0, 0, 2, "Bright areas push the lines upward."));
  p.push_back(styleParam("wobble", "Signal Wobble", 0, 0, 2, ""));
  p.push_back(flagParamDef("hideHidden", "Hide Back Lines", true, style, ""));
  p.push_back(styleParam("contourSpacing", "Contour Gap", 0.04, 0.005, 0.2, ""));
  p.push_back(integerParamDef("indexEvery", "Bold Line Every", 5, 0, 20, style, ""));
  p.push_back(styleParam("imageUnder", "Picture Under Lines", 0, 0, 1, ""));
  // A larger number means a coarser mesh, since it divides the column count: in styles 7 and 10 a
  // value of 4 gives 240 columns and 12 gives 80 at full quality.
  p.push_back(styleParam("meshDetail", "Mesh Detail (px)", 4, 1, 12, ""));
  p.push_back(integerParamDef("voxels", "Cubes Across", 96, 8, 400, style, ""));
  p.push_back(styleParam("voxelGap", "Cube Gap", 0.12, 0, 0.8, ""));
  p.push_back(flagParamDef("extrude", "Extrude Cubes", true, style, ""));
  p.push_back(styleParam("surfaceLight", "Shape Shading", 0.6, 0, 1,
                         "Shades the result by its 3D shape, like a sculpted surface."));
  p.push_back(styleParam("rolloff", "Highlight Softness", 0.6, 0, 2, ""));
  p.push_back(styleParam("rim", "Rim Light", 0.3, 0, 2, ""));

  p.push_back(choiceParamDef("colour", "Colour", 1, {"Solid", "Source", "Gradient Map"}, colouring, ""));
  p.push_back(choiceParamDef("mapBy", "Colour By", 0, {"Luma", "Distance", "Heat"}, colouring, ""));
  // Also picks the colour for "Solid": scanPlan takes the last active stop, so 2 selects stop 2
  // and the default 3 selects stop 3.
  p.push_back(integerParamDef("mapStops", "Gradient Steps", 3, 2, 5, colouring, ""));
  // Adds 15 entries, map1r to map5b, at indices 62 to 76. All five stops are present whatever
  // "mapStops" says, which keeps the indices behind them fixed.
  for (int s = 0; s < kScanStopCount; ++s) {
    for (int c = 0; c < 3; ++c) {
      // Numbers the stops from 1 with a single character, which works for up to nine stops.
      const std::string digit(1, static_cast<char>('1' + s));
      ParamDef d;
      d.key = "map" + digit + kChannels[c];
      // Upper-cases the channel letter, so map2g is labelled "Map Colour 2 G". The subtraction
      // yields an int, and the cast back to char is what lets it be appended to the string.
      d.label = "Map Colour " + digit + ' ' + static_cast<char>(kChannels[c] - 'a' + 'A');
      d.kind = ParamKind::Number;
      d.defaultValue = kStopDefaults[3 * s + c];
      d.minValue = 0.0;
      d.maxValue = 1.0;
      d.group = "Colour";
      p.push_back(std::move(d));
    }
  }
  p.push_back(numberParamDef("saturation", "Saturation", 1, 0, 2, colouring, ""));

  p.push_back(numberParamDef("blowAway", "Scatter", 0, 0, 1, disperse,
                             "Animate 0 to 1 to blow the picture apart, 1 to 0 to pull it together."));
  p.push_back(
      choiceParamDef("scatterMode", "Scatter Force", 0, {"Wind", "Swirl", "Gravity", "Assemble"}, disperse, ""));
  p.push_back(numberParamDef("floorGrid", "Ground Grid", 0, 0, 1, disperse, ""));
  // Belongs to the basics group but is pushed last, because kScanMix fixes it at index 81. The
  // group affects only the label it carries, not its place in the list.
  p.push_back(numberParamDef("mix", "Mix", 1, 0, 1, basics, ""));
  // Catches a parameter added or removed without updating kScanParamCount. Two entries that
  // swapped places keep the length right and pass unnoticed.
  if (static_cast<int>(p.size()) != kScanParamCount)
    throw std::logic_error("LIDAR parameter list has the wrong length");

  std::vector<Preset>& ps = look.presets;
  ps.reserve(16);
  // Shows the pattern of the single-colour presets: "colour" 0 is Solid and "mapStops" 2 makes
  // stop 2 the last active one, so the colour given by stop(2, ...) becomes the drawing colour.
  // Raising "mapStops" alone would switch it to another stop.
  ps.push_back(makeScanPreset("Range Finder",
                              rowsOf(look, {{"style", 0}, {"density", 0.3}, {"pointSize", 2.2}, {"colour", 0},
                                            {"mapStops", 2}, {"surfaceLight", 1}, {"rim", 0.4}, {"cameraMove", 3},
                                            {"flyingPixels", 0.5}, {"glow", 0.2}, {"floorGrid", 0.35}}),
                              {stop(2, 0.92, 0.92, 0.9)}));
  ps.push_back(makeScanPreset("Infrared Dots",
                              rowsOf(look, {{"style", 1}, {"density", 0.28}, {"pointSize", 2.5}, {"colour", 0},
                                            {"mapStops", 2}, {"scanBands", 1}, {"bandCount", 120}, {"bandWidth", 0.25},
                                            {"cameraMove", 1}, {"glow", 0.4}}),
                              {stop(2, 0.55, 0.85, 1)}));
  ps.push_back(makeScanPreset("Prototype",
                              rowsOf(look, {{"style", 1}, {"density", 0.22}, {"colour", 0}, {"mapStops", 2},
                                            {"scanBands", 2}, {"bandCount", 20}, {"bandWidth", 0.15},
                                            {"scanSpeed", 0.6}, {"opacity", 0.5}, {"glow", 0.8}, {"cameraMove", 0}}),
                              {stop(2, 0.4, 1, 0.75)}));
  // Uses the full gradient, so all five stops are set along with "mapStops" 5; a stop left out
  // would not be part of this preset's values.
  ps.push_back(makeScanPreset("Thermal Cloud",
                              rowsOf(look, {{"style", 1}, {"density", 0.26}, {"pointSize", 3}, {"colour", 2},
                                            {"mapBy", 2}, {"mapStops", 5}, {"cameraMove", 3}, {"glow", 0.5}}),
                              {stop(1, 0.02, 0, 0.12), stop(2, 0.35, 0, 0.6), stop(3, 0.9, 0.1, 0.35),
                               stop(4, 1, 0.6, 0.05), stop(5, 1, 1, 0.75)}));
  // Style 5 together with "hideHidden" 1 is the combination that makes scanPlan ask for the extra
  // surface pass. Flags are written as 0 and 1 because preset values are plain numbers.
  ps.push_back(makeScanPreset("Vector Monitor",
                              rowsOf(look, {{"style", 5}, {"lines", 160}, {"lumaHeight", 1}, {"hideHidden", 1},
                                            {"colour", 0}, {"mapStops", 2}, {"cameraMove", 1}, {"moveAmount", 0.6},
                                            {"glow", 0.5}, {"opacity", 1}}),
                              {stop(2, 0.95, 0.95, 0.95)}));
  ps.push_back(makeScanPreset("Pulse Lines",
                              rowsOf(look, {{"style", 5}, {"lines", 70}, {"lumaHeight", 1.6}, {"hideHidden", 1},
                                            {"colour", 0}, {"mapStops", 2}, {"pitch", 18}, {"cameraMove", 0},
                                            {"wobble", 0.4}, {"lineWidth", 1.6}}),
                              {stop(2, 1, 1, 1)}));
  ps.push_back(makeScanPreset("Rave Scan",
                              rowsOf(look, {{"style", 1}, {"density", 0.25}, {"colour", 2}, {"mapBy", 1},
                                            {"mapStops", 3}, {"scanBands", 1}, {"bandCount", 60}, {"bandWidth", 0.4},
                                            {"scanSpeed", 1.2}, {"cameraMove", 1}, {"glow", 0.6}}),
                              {stop(1, 0.05, 0, 0.2), stop(2, 0, 0.9, 0.6), stop(3, 0.85, 1, 0.1)}));
  ps.push_back(makeScanPreset("Topography",
                              rowsOf(look, {{"style", 6}, {"contourSpacing", 0.06}, {"indexEvery", 5}, {"colour", 0},
                                            {"mapStops", 2}, {"imageUnder", 0.15}, {"cameraMove", 3},
                                            {"moveAmount", 0.5}}),
                              {stop(2, 0.95, 0.85, 0.6), backgroundColour(look, 0.05, 0.06, 0.05)}));
  ps.push_back(makeScanPreset("Cardboard Diorama",
                              rowsOf(look, {{"style", 7}, {"meshDetail", 3}, {"colour", 0}, {"mapStops", 2},
                                            {"surfaceLight", 1}, {"rim", 0.2}, {"background", 0}, {"cameraMove", 1},
                                            {"moveAmount", 0.5}, {"glow", 0}}),
                              {stop(2, 0.93, 0.91, 0.86), backgroundColour(look, 0.85, 0.83, 0.79)}));
  ps.push_back(makeScanPreset("Black Light Slice",
                              rowsOf(look, {{"style", 1}, {"density", 0.25}, {"colour", 2}, {"mapBy", 1},
                                            {"mapStops", 3}, {"scanBands", 2}, {"bandCount", 30}, {"bandWidth", 0.1},
                                            {"cameraMove", 2}, {"glow", 0.7}}),
                              {stop(1, 0.05, 0, 0.15), stop(2, 0.45, 0.1, 0.9), stop(3, 0.9, 0.7, 1)}));
  // "colour" 1 takes the colours from the source clip, so there are no stops to set and the list
  // of extra rows is empty.
  ps.push_back(makeScanPreset("Sound Field",
                              rowsOf(look, {{"style", 4}, {"density", 0.12}, {"colour", 1}, {"saturation", 0.5},
                                            {"wobble", 0.8}, {"cameraMove", 1}, {"glow", 0.4}}),
                              {}));
  ps.push_back(makeScanPreset("Sonar Mist",
                              rowsOf(look, {{"style", 3}, {"density", 0.2}, {"colour", 1}, {"cameraMove", 3},
                                            {"flyingPixels", 0.8}, {"glow", 0.5}, {"opacity", 0.6}}),
                              {}));
  ps.push_back(makeScanPreset("Dandelion",
                              rowsOf(look, {{"style", 1}, {"density", 0.28}, {"colour", 1}, {"blowAway", 0.45},
                                            {"scatterMode", 0}, {"cameraMove", 0}, {"background", 0}}),
                              {}));
  ps.push_back(makeScanPreset("Three-Colour Print",
                              rowsOf(look, {{"style", 2}, {"density", 0.22}, {"pointSize", 2.5}, {"colour", 2},
                                            {"mapBy", 0}, {"mapStops", 3}, {"background", 0}, {"cameraMove", 3},
                                            {"surfaceLight", 0}}),
                              {stop(1, 0.1, 0.12, 0.35), stop(2, 0.9, 0.25, 0.3), stop(3, 0.98, 0.92, 0.82),
                               backgroundColour(look, 0.98, 0.95, 0.88)}));
  // Style 10 shares the mesh grid rule with style 7: a detail of 3 gives 1920 / 3 * 0.5 = 320
  // columns at full quality.
  ps.push_back(makeScanPreset("Mercury",
                              rowsOf(look, {{"style", 10}, {"meshDetail", 3}, {"cameraMove", 1}, {"moveAmount", 0.6},
                                            {"glow", 0.4}}),
                              {}));
  // 110 cubes across become 61 rows on a 16:9 frame. "Fast" does not reduce this, as the cube grid
  // ignores the quality setting.
  ps.push_back(makeScanPreset("Hologrid",
                              rowsOf(look, {{"style", 9}, {"voxels", 110}, {"colour", 1}, {"extrude", 1},
                                            {"cameraMove", 1}, {"floorGrid", 0.5}, {"glow", 0.3}}),
                              {}));
  return look;
}

const Look& scanLook() {
  // A function-local static is initialised once even when several threads arrive together. If
  // makeScan throws, nothing is kept and the next call tries again.
  static const Look look = makeScan();
  return look;
}

}  // namespace sfx
