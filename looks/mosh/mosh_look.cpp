/*
 * Builds the description of the MOSH look: its parameter list, its presets and the two functions
 * the engine calls through pointers. Parameters are placed by enumerator, so the position in the
 * list is also the position in `Params::values` and the index stored in a preset. The finished
 * description lives in one static object, and the frame count falls back on the default stored
 * there, so the number is written in one place. Building the description only takes the address of
 * the frame count function; calling it, or `meltLook`, during the build would re-enter the
 * static's initialisation.
 */
#include "looks/mosh/mosh_look.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/ctx.h"
#include "looks/mosh/mosh_render.h"
#include "looks/mosh/mosh_tables.h"

namespace sfx {
namespace {

using namespace melt;

// N is deduced from the array, so a label added to a table reaches the parameter without a
// separate length to update. Passing a plain pointer does not compile.
template <size_t N>
std::vector<std::string> names(const char* const (&list)[N]) {
  return std::vector<std::string>(list, list + N);
}

// Keeps just the listed values, as pairs of parameter position and number. Nothing here checks a
// value against the parameter's range, so each entry has to be kept inside it by hand.
Preset preset(const char* name, std::initializer_list<std::pair<Param, double>> values) {
  Preset pr;
  pr.name = name;
  pr.values.reserve(values.size());
  for (const auto& v : values) pr.values.push_back(PresetValue{static_cast<int32_t>(v.first), v.second});
  return pr;
}

}  // namespace

int meltFramesNeeded(const Params& params) {
  // The default is the starting point, and a stored value replaces it only if the list is long
  // enough and the number is finite. A stored 12.5 gives 13, while 0.2 rounds to 0 and is raised
  // to 1. The clamp comes before the rounding so that the result fits even a 32-bit long.
  double memory = meltLook().params[Memory].defaultValue;
  if (static_cast<size_t>(Memory) < params.values.size() && std::isfinite(params.values[Memory]))
    memory = params.values[Memory];
  // Kept inside int: the look never reads more than a few hundred frames back.
  return static_cast<int>(std::max(1L, std::lround(std::clamp(memory, -1e9, 1e9))));
}

Look makeMelt() {
  Look look;
  look.id = "com.tavelundfx.mosh";
  look.label = "TAVELUND FX MOSH";
  look.description =
      "Datamosh without exports: motion found in your clip pushes the previous picture around, as if the video "
      "stream lost its keyframe.";
  look.temporal = true;

  std::vector<ParamDef>& p = look.params;
  // Sized up front because the lines below assign by enumerator. Their order is free, but an
  // enumerator with no assignment would leave a blank definition in the list.
  p.resize(Count);
  p[Intensity] = choiceParamDef("intensity", "Intensity", 1, names(kMeltIntensityNames), "Basics", "");
  p[MotionStrength] = amountParam("motionStrength", "Push", 1, 3, "Flow",
                                  "Multiplies the motion found in the clip. Above 1 pushes further than the shot moved.");
  p[BlockSize] = choiceParamDef("blockSize", "Block Size", 2, names(kMeltBlockSizeNames), "Compression", "");
  // Pixel lengths such as this one are multiplied by the render scale, so a setting covers the
  // same share of the picture at a reduced processing size.
  p[SearchRange] = numberParamDef("searchRange", "Motion Search (px)", 24, 2, 96, "Compression", "");
  p[Coherence] = amountParam("coherence", "Flow Unity", 0.4, 1, "Compression", "");
  p[Blocky] = amountParam("blocky", "Block Hardness", 0.7, 1, "Compression",
                          "0 = soft painterly smear, 1 = crisp square blocks.");
  p[Drift] = amountParam("drift", "Self Flow", 0, 2, "Flow",
                         "Adds its own slow circular motion, useful on shots that hardly move.");
  p[DriftSize] = numberParamDef("driftSize", "Flow Scale (px)", 240, 20, 1000, "Flow", "");
  p[DriftLean] = numberParamDef("driftLean", "Flow Tilt (down/up)", 0, -1, 1, "Flow", "");
  p[Memory] = integerParamDef("memory", "Hold Old Image (frames)", 12, 1, 60, "Timing",
                              "Frames the old image is kept around. Higher costs render time.");
  // The render divides this by the square root of the intensity factor, so a stronger intensity
  // also slows the return of the live picture.
  p[Returns] = amountParam("returns", "Recovery", 0.03, 0.5, "Timing", "");
  p[Heal] = amountParam("heal", "Patch Repair", 0, 1, "Timing", "Lets the live picture return piece by piece.");
  p[Shards] = amountParam("shards", "Crack", 0, 1, "Damage", "");
  p[Drip] = amountParam("drip", "Run Down", 0, 1, "Damage", "");
  p[DripWidth] = numberParamDef("dripWidth", "Run Width (px)", 8, 1, 96, "Damage", "");
  p[Holes] = amountParam("holes", "Punch-Through", 0, 1, "Damage", "");
  p[HoleGrowth] = amountParam("holeGrowth", "Punch Spread", 0.3, 1, "Damage", "");
  p[HoleFill] = choiceParamDef("holeFill", "Punch Shows", 0, names(kMeltHoleFillNames), "Damage", "");
  p[BitErrors] = amountParam("bitErrors", "Stream Faults", 0, 1, "Compression", "");
  p[ColErrors] = amountParam("colErrors", "Chroma Faults", 0, 1, "Compression", "");
  p[Where] = choiceParamDef("where", "Affect", 0, names(kMeltWhereNames), "Area", "");
  p[ZoneThreshold] = amountParam("zoneThreshold", "Area Threshold", 0.5, 1, "Area", "");
  p[ZoneSoftness] = amountParam("zoneSoftness", "Area Softness", 0.15, 0.5, "Area", "");
  p[ZoneInvert] = flagParamDef("zoneInvert", "Invert Area", false, "Area", "");
  p[Blend] = choiceParamDef("blend", "Composite Mode", 0, names(kMeltBlendNames), "Composite", "");
  p[Mirror] = choiceParamDef("mirror", "Mirror", 0, names(kMeltMirrorNames), "Output", "");
  p[ColourSplit] = amountParam("colourSplit", "RGB Offset (px)", 0, 60, "Output", "");
  p[SplitDir] = numberParamDef("splitDir", "RGB Offset Angle", 0, -180, 180, "Output", "");
  p[Posterize] = integerParamDef("posterize", "Posterise (0 = off)", 0, 0, 32, "Output", "");
  p[Mix] = amountParam("mix", "Mix", 1, 1, "Output", "");

  // Choices are stored as positions in their name tables, so reordering a table changes what a
  // preset such as one with `{BlockSize, 3}` selects.
  look.presets = {
      preset("Oil Slick", {{Blocky, 0.1}, {Coherence, 0.8}, {Memory, 16}, {MotionStrength, 1.2}}),
      preset("Watercolour Run",
             {{Blocky, 0}, {Coherence, 0.9}, {Drift, 0.6}, {Memory, 20}, {Returns, 0.02}, {Mirror, 1}}),
      preset("Tile Trade", {{Blocky, 1}, {BlockSize, 3}, {Coherence, 0.1}, {Memory, 10}}),
      preset("Afterimage", {{Blocky, 0.8}, {Memory, 30}, {Returns, 0}, {MotionStrength, 1}}),
      preset("Sherbet", {{ColErrors, 0.9}, {Memory, 14}, {Blocky, 0.8}, {Posterize, 10}}),
      preset("Crumble", {{Shards, 0.9}, {BlockSize, 4}, {Memory, 14}, {Blocky, 1}}),
      preset("Candle Wax", {{Drip, 0.6}, {DripWidth, 6}, {Memory, 20}, {Blocky, 0.4}}),
      preset("Buffering", {{BlockSize, 3}, {Blocky, 1}, {Posterize, 12}, {Memory, 8}, {Heal, 0.3}}),
      preset("Static Monsoon", {{BitErrors, 0.8}, {ColErrors, 0.4}, {Memory, 12}}),
      preset("X-Ray Wake", {{Blend, 3}, {Memory, 16}, {Blocky, 0.5}}),
      preset("Seep", {{Holes, 0.8}, {HoleGrowth, 0.6}, {HoleFill, 2}, {Memory, 14}}),
      preset("Ice Slide", {{Drift, 1}, {DriftLean, 0.5}, {Memory, 24}, {Blocky, 0.3}}),
  };

  // The two functions must agree on the memory setting: the render steps back that many frames
  // from its own time, and the count announces how many it will read.
  look.render = &renderMelt;
  look.framesNeeded = &meltFramesNeeded;
  return look;
}

// The static is initialised once even when several threads arrive together, and the returned
// reference stays valid until the program's static objects are destroyed.
const Look& meltLook() {
  static const Look look = makeMelt();
  return look;
}

}  // namespace sfx
