/*
 * Describes the PRISM look to the engine: its parameters, its presets, and the functions that
 * render it and say how many earlier frames it reads. makeShard builds the whole description,
 * filling the parameters first because presets are resolved against them by key, and shardLook
 * keeps one shared copy. A parameter's position is its contract with the render, which reads
 * values by index, so an entry can't move without changing the indices there too.
 * shardFramesNeeded works on the raw values with its own fallbacks and never touches the shared
 * description.
 */
#include "looks/prism/prism_look.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "engine/ctx.h"
#include "looks/prism/prism_render.h"
#include "looks/prism/prism_tables.h"

namespace sfx {
namespace {

// An Integer filled field by field: no hint, no choices, no default text.
ParamDef integerRecord(const char* key, const char* label, int def, int min, int max, const char* group) {
  ParamDef p;
  p.key = key;
  p.label = label;
  p.kind = ParamKind::Integer;
  p.defaultValue = def;
  p.minValue = min;
  p.maxValue = max;
  p.group = group;
  return p;
}

// Copies the first `count` entries, so the table must hold at least that many non-null strings.
std::vector<std::string> namesOf(const char* const* names, int count) {
  return std::vector<std::string>(names, names + count);
}

// Takes its values by key rather than position, so `look` must already have its parameters filled
// in.
Preset makePreset(const Look& look, const char* name, std::initializer_list<KeyValue> pairs) {
  Preset pr;
  pr.name = name;
  pr.values = presetValuesByKey(look, pairs);
  return pr;
}

// The value at `index` rounded to the nearest whole number, halves away from zero; `fallback`
// when the value is missing or not a finite number. Kept inside the int range.
long long roundedValue(const Params& params, int index, long long fallback) {
  // A list shorter than the look's parameter count is accepted: the absent entry reads as the
  // fallback.
  if (index < 0 || static_cast<size_t>(index) >= params.values.size()) return fallback;
  const double v = params.values[static_cast<size_t>(index)];
  if (!std::isfinite(v)) return fallback;
  // The clamp precedes the cast because converting a double outside the integer's range is
  // undefined. 2.5 gives 3, -2.5 gives -3 and 1e12 gives 2147483647.
  return static_cast<long long>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

}  // namespace

int shardFramesNeeded(const Params& params) {
  // A missing source counts as 0, the mirrored picture, which needs no earlier frame; 1.4 rounds
  // to 1 and does need one.
  if (roundedValue(params, kShardOffSource, 0) != 1) return 0;
  // The fallback 4 repeats the default of "earlierBy" in makeShard, so the two must change
  // together. Zero or a negative value gives 1.
  return static_cast<int>(std::max<long long>(1, roundedValue(params, kShardEarlierBy, 4)));
}

Look makeShard() {
  Look look;
  look.id = "com.tavelundfx.prism";
  look.label = "TAVELUND FX PRISM";
  look.description =
      "Real glass in front of the lens: prisms, faceted filters, reeded and frosted plates, textured panes, mirrors, "
      "a glass ball and smears, traced through 400-700 nm light.";
  // The picture depends on the clock as well as the current frame: the holding motion follows
  // time, and the outside of the frame may come from an earlier frame.
  look.temporal = true;

  const std::string basics = "Basics";
  const std::string optic = "Optic";
  const std::string lens = "Camera Lens";
  const std::string light = "Light & Material";
  const std::string holding = "Holding";

  std::vector<ParamDef>& p = look.params;
  // Sized once up front so the entries can be assigned by index, 0 to 28; each index must equal
  // the matching Param value in prism_render.cpp.
  p.resize(kShardParamCount);
  p[0] = choiceParamDef("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, basics, "");
  p[1] = choiceParamDef("quality", "Light Quality", 1, {"Best (final render)", "Balanced", "Fast"}, basics,
                        "Number of light colours traced; higher is smoother and slower.");
  // Presets and the render store the optic as a position in this list, so reordering the names
  // changes what saved numbers mean.
  p[2] = choiceParamDef("glass", "Optic", 0, namesOf(opticNames, kOpticCount), optic, "");
  p[3] = choiceParamDef("placement", "Position Mode", 0, {"Edge strip", "Band", "Clear middle", "Whole Frame"}, optic,
                        "");
  // The range reaches half a frame past either side, so the optic's centre can sit outside the
  // picture.
  p[4] = numberParamDef("posX", "Position X", 0.5, -0.5, 1.5, optic, "");
  p[5] = numberParamDef("posY", "Position Y", 0.5, -0.5, 1.5, optic, "");
  p[6] = numberParamDef("angle", "Rotation (°)", 0, -360, 360, optic, "Rotates the optic in place.");
  p[7] = numberParamDef("coverage", "Size (%)", 30, 2, 100, optic,
                        "Width of the strip, size of the clear middle, or ball size.");
  p[8] = numberParamDef("strength", "Bend", 1, 0, 2, optic, "1 matches ordinary glass; higher bends light further.");
  // integerRecord takes a plain string, so the group is spelled out here and must match `optic`
  // exactly to land in the same group.
  p[9] = integerRecord("copies", "Copy Count", 3, 2, 16, "Optic");
  p[10] = choiceParamDef("layout", "Copy Layout", 0, {"Side by Side", "Stepped"}, optic, "");
  p[11] = numberParamDef("focal", "Focal Length (mm)", 35, 12, 200, lens,
                         "Longer lenses push copies apart and blur the glass edges.");
  p[12] = numberParamDef("aperture", "Aperture (f/)", 2.8, 1.2, 16, lens,
                         "Open aperture softens the glass edge into a ribbon; closing it down sharpens it.");
  p[13] = numberParamDef("distance", "Gap To Lens (cm)", 3, 0, 10, lens, "");
  p[14] = numberParamDef("chromAb", "Chromatic Aberration", 1, 0, 2, light, "");
  p[15] = numberParamDef("glow", "Glow", 0.5, 0, 2, light, "");
  p[16] = numberParamDef("haze", "Smudge", 0.25, 0, 2, light, "0 = perfectly clean.");
  p[17] = numberParamDef("texSize", "Pattern Size (%)", 20, 2, 60, optic, "");
  p[18] = choiceParamDef("material", "Material", 0,
                         {"Crown Glass", "Flint Glass", "Dense Flint", "Acrylic", "Lead Glass"}, light,
                         "Heavier glass bends light more and spreads wider rainbows.");
  p[19] = numberParamDef("hiRecovery", "Highlight Range (stops)", 2, 0, 5, light, "");
  // "Earlier frame" must stay at position 1: shardFramesNeeded and renderShard both compare with
  // that number.
  p[20] = choiceParamDef("offSource", "Outside Frame Uses", 0, {"Mirrored picture", "Earlier frame"}, light, "");
  p[21] = integerRecord("earlierBy", "Frames Back", 4, 1, 8, "Light & Material");
  p[22] = choiceParamDef("footage", "Input Colour Space", 0, namesOf(colourSpaceNames, kColourSpaceCount), basics,
                         "Set this to your timeline colour space so bright lights split correctly.");
  // The position is the style number given to holdingMotion; 0 has no case there and leaves the
  // glass still.
  p[23] = choiceParamDef("hand", "Holding Style", 0, namesOf(holdingStyleNames, kHoldingStyleCount), holding, "");
  p[24] = numberParamDef("handAmount", "Holding Amount", 1, 0, 2, holding, "");
  // Scales the pace of the motion: the six-second sweeps take 1.5 seconds at 4. The beat style
  // ignores it and follows "bpm".
  p[25] = numberParamDef("speed", "Speed", 1, 0.1, 4, holding, "");
  // Seeds both the motion noise and the optic's own seed, so the same number repeats the same
  // result.
  p[26] = integerRecord("take", "Variation", 1, 1, 99, "Holding");
  p[27] = numberParamDef("bpm", "Beat (BPM)", 120, 40, 200, holding, "");
  p[28] = numberParamDef("mix", "Mix", 1, 0, 1, basics, "");

  std::vector<Preset>& ps = look.presets;
  ps.reserve(20);
  // Holding style 2 sways on a sine with a four-second cycle at speed 1.
  ps.push_back(makePreset(look, "Rainbow Floor",
                          {{"glass", 0}, {"placement", 0}, {"coverage", 18}, {"strength", 0.8}, {"aperture", 1.8},
                           {"distance", 1}, {"glow", 0.6}, {"hand", 2}}));
  ps.push_back(makePreset(look, "Lamp Spectrum",
                          {{"glass", 0}, {"placement", 0}, {"angle", 180}, {"coverage", 30}, {"chromAb", 1.6},
                           {"material", 2}, {"glow", 1}, {"hiRecovery", 3}, {"hand", 4}}));
  ps.push_back(makePreset(look, "Crystal Rim",
                          {{"glass", 0}, {"placement", 0}, {"coverage", 25}, {"focal", 50}, {"aperture", 4},
                           {"strength", 1.2}, {"glow", 0.5}}));
  ps.push_back(makePreset(look, "Trinity",
                          {{"glass", 2}, {"placement", 3}, {"copies", 3}, {"focal", 85}, {"aperture", 5.6},
                           {"strength", 1}, {"haze", 0.2}}));
  // Layout 1 is "Stepped"; the optic, copy count, focal length and aperture are those of
  // "Trinity".
  ps.push_back(makePreset(look, "Staircase",
                          {{"glass", 2}, {"placement", 3}, {"copies", 3}, {"layout", 1}, {"focal", 85},
                           {"aperture", 5.6}}));
  ps.push_back(makePreset(look, "Peacock",
                          {{"glass", 5}, {"placement", 3}, {"copies", 5}, {"focal", 50}, {"aperture", 4},
                           {"strength", 1.2}}));
  ps.push_back(makePreset(look, "Wing",
                          {{"glass", 5}, {"placement", 0}, {"angle", 90}, {"coverage", 45}, {"copies", 4},
                           {"aperture", 2.8}}));
  ps.push_back(makePreset(look, "Crown",
                          {{"glass", 3}, {"placement", 2}, {"coverage", 35}, {"copies", 6}, {"aperture", 4},
                           {"glow", 0.4}}));
  ps.push_back(makePreset(look, "Insect Eye",
                          {{"glass", 10}, {"placement", 2}, {"coverage", 40}, {"texSize", 12}, {"haze", 1.2},
                           {"glow", 0.8}}));
  ps.push_back(makePreset(look, "Ice Crack",
                          {{"glass", 4}, {"placement", 2}, {"coverage", 60}, {"copies", 8}, {"focal", 35},
                           {"aperture", 5.6}, {"haze", 0.6}, {"hand", 4}}));
  ps.push_back(makePreset(look, "Twin",
                          {{"glass", 13}, {"placement", 0}, {"coverage", 40}, {"aperture", 2}, {"chromAb", 0.3}}));
  ps.push_back(makePreset(look, "Origami",
                          {{"glass", 14}, {"placement", 3}, {"angle", 0}, {"chromAb", 0.2}, {"aperture", 4}}));
  ps.push_back(makePreset(look, "Porthole",
                          {{"glass", 8}, {"placement", 2}, {"coverage", 50}, {"haze", 1}, {"aperture", 1.6}}));
  // The one preset that reads an earlier frame: with these two values shardFramesNeeded returns 6.
  ps.push_back(makePreset(look, "Corridor",
                          {{"glass", 1}, {"placement", 1}, {"coverage", 35}, {"strength", 1.4}, {"offSource", 1},
                           {"earlierBy", 6}, {"aperture", 2.8}}));
  ps.push_back(makePreset(look, "Anamorphic Streak",
                          {{"glass", 16}, {"placement", 0}, {"angle", 90}, {"coverage", 40}, {"glow", 1.4},
                           {"hiRecovery", 3}, {"chromAb", 1.4}}));
  ps.push_back(makePreset(look, "Shower Door",
                          {{"glass", 9}, {"placement", 3}, {"texSize", 50}, {"aperture", 11}, {"strength", 1},
                           {"chromAb", 0.8}}));
  // Material 4 is the last table entry, with the highest index of the five, 1.8052.
  ps.push_back(makePreset(look, "Snow Globe",
                          {{"glass", 15}, {"posY", 0.5}, {"coverage", 75}, {"focal", 24}, {"aperture", 8},
                           {"distance", 10}, {"material", 4}, {"glow", 0.6}, {"haze", 0.25}}));
  ps.push_back(makePreset(look, "Monsoon Window",
                          {{"glass", 6}, {"placement", 3}, {"texSize", 14}, {"strength", 0.9}, {"hand", 3}}));
  // Style 8 carries the glass from +0.9 to -0.9 frame heights in six seconds. At 1920x1080, from a
  // centre of 960, that runs from about x = 1932 to x = -12, just past both sides.
  ps.push_back(makePreset(look, "Drive-By Glass",
                          {{"glass", 0}, {"placement", 1}, {"coverage", 30}, {"angle", 90}, {"hand", 8}, {"speed", 1},
                           {"glow", 0.6}}));
  // Style 11 jumps on the beat: 96 BPM is 0.625 seconds a beat, and each move is finished in the
  // first 12 percent of it, 0.075 seconds.
  ps.push_back(makePreset(look, "Blink Blink",
                          {{"glass", 1}, {"placement", 0}, {"coverage", 30}, {"hand", 11}, {"bpm", 96},
                           {"chromAb", 1.3}, {"glow", 0.8}}));

  look.render = &renderShard;
  // Must agree with renderShard on when an earlier frame is wanted, since that is where the frame
  // is fetched.
  look.framesNeeded = &shardFramesNeeded;
  return look;
}

// The static local is built once, even when several threads arrive together. makeShard must not
// call back into this function, because re-entering the initialisation is undefined.
const Look& shardLook() {
  static const Look look = makeShard();
  return look;
}

}  // namespace sfx
