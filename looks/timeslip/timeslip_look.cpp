/*
 * Describes the TIMESLIP look to the engine: its parameters, its presets, the render function and
 * how much history a render asks for. The description is built once, on the first call to
 * chronoLook, and shared from then on. Parameter definitions, preset entries and incoming values
 * all use the same Param positions, so that enum ties them together. For the history request,
 * values pass through a fallback to the defaults, are rounded, and then go into a sum that depends
 * on the mode. That fallback reads the finished description, so it must not run while the
 * description is being built.
 */
#include "looks/timeslip/timeslip_look.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/ctx.h"
#include "looks/timeslip/timeslip_render.h"
#include "looks/timeslip/timeslip_tables.h"

namespace sfx {
namespace {

using namespace chrono;

// The array size is deduced from the table, so adding a name needs no count to be changed here.
// The strings are copied into the vector.
template <size_t N>
std::vector<std::string> names(const char* const (&list)[N]) {
  return std::vector<std::string>(list, list + N);
}

// Builds a fractional parameter that carries a hint, which the numberParam calls below do not
// pass. Fields not set here keep whatever ParamDef starts with.
ParamDef hintedNumber(const char* key, const char* label, double def, double min, double max, const char* group,
                      const char* hint) {
  ParamDef p;
  p.key = key;
  p.label = label;
  p.kind = ParamKind::Number;
  p.defaultValue = def;
  p.minValue = min;
  p.maxValue = max;
  p.group = group;
  p.hint = hint;
  return p;
}

// Stores just the pairs it is given, so a parameter that is not listed has no entry in the preset.
// Taking Param rather than a plain int keeps the entries right when positions in the enum shift.
Preset preset(const char* name, std::initializer_list<std::pair<Param, double>> values) {
  Preset pr;
  pr.name = name;
  pr.values.reserve(values.size());
  for (const auto& v : values) pr.values.push_back(PresetValue{static_cast<int32_t>(v.first), v.second});
  return pr;
}

// The value of parameter i, or its default when the host handed fewer values or a non-finite one.
double valueAt(const Params& params, int i) {
  // The order of the tests matters: a negative index has to be caught before the cast turns it
  // into a huge one, and the size has to be checked before the element is read. NaN and infinity
  // fall through to the default.
  if (i >= 0 && static_cast<size_t>(i) < params.values.size() && std::isfinite(params.values[i]))
    return params.values[i];
  // This index is not checked, so i must be a real parameter position even when the host hands
  // over no values at all.
  return chronoLook().params[static_cast<size_t>(i)].defaultValue;
}

// Rounded half away from zero, kept far inside the 64-bit range so no sum below overflows.
long long roundOf(double v) { return std::llround(std::clamp(v, -1e9, 1e9)); }
// Choices and whole numbers arrive as doubles like everything else, and this turns them back into
// integers.
long long roundedAt(const Params& params, int i) { return roundOf(valueAt(params, i)); }
// A length or spacing of zero or less counts as one frame, so the sums below stay positive
// whatever the host sends.
long long atLeastOne(const Params& params, int i) { return std::max(1LL, roundedAt(params, i)); }

// Estimates how many frames of history the selected mode can reach for. The case numbers are
// positions in the mode list, so reordering that list means changing them too. The frame budget
// plays no part here, since it limits how many frames are read and not how far back they lie.
long long framesForMode(const Params& p) {
  switch (roundedAt(p, Mode)) {
    case 0: {
      const double f = static_cast<double>(chronoIntensityFactor(static_cast<long>(roundedAt(p, Intensity))));
      // The intensity factor scales the depth before rounding. With depth 30, a factor of 1 and a
      // beat of 6 this asks for 30 + 12 = 42 frames.
      return std::max(1LL, roundOf(valueAt(p, Depth) * f)) + 2 * atLeastOne(p, RepeatLen);
    }
    case 1:
      // Echoes and EchoGap hold positions in their lists, not amounts, so both go through lookups
      // first. Widening the first factor makes the product 64-bit.
      return static_cast<long long>(chronoEchoFrames(static_cast<long>(roundedAt(p, Echoes)))) *
             chronoEchoGapFrames(static_cast<long>(roundedAt(p, EchoGap)));
    case 2:
      // The split kernel takes blue from two gaps back, so four gaps leave two to spare.
      return 4LL * chronoEchoGapFrames(static_cast<long>(roundedAt(p, EchoGap)));
    case 4:
      return atLeastOne(p, MotionDelay);
    case 5:
      // Room for two whole segments plus one hold: a segment of 8 with no extra hold asks for 17
      // frames.
      return 2 * atLeastOne(p, SegLen) + atLeastOne(p, HoldEvery);
    case 6:
      return atLeastOne(p, Depth) + 2 * atLeastOne(p, Reroll);
    case 7:
      return atLeastOne(p, Depth) + 1;
    case 8: {
      // The column count is squared because the request assumes as many rows as columns. Four
      // columns with a spacing of 6 ask for 96 frames, and the limit of 8 gives at most the 64
      // cells that the contact kernel can hold.
      const long long c = std::clamp(roundedAt(p, Cols), 1LL, 8LL);
      return c * c * atLeastOne(p, CellStep);
    }
    case 9: {
      // Uses the same 2 to 32 range as the parameter, so a value outside it cannot inflate the
      // request. Six exposures 4 frames apart ask for 28, one spacing more than their product.
      const long long x = std::clamp(roundedAt(p, Exposures), 2LL, 32LL);
      const long long gap = atLeastOne(p, ExposureGap);
      return x * gap + gap;
    }
    // Unlike mode 0, the depth counts here without the intensity factor.
    default:  // mode 3 and anything outside the list
      return atLeastOne(p, Depth) + 2 * atLeastOne(p, RepeatLen);
  }
}

}  // namespace

// Single inputs are held to a billion, but products can go beyond int: 64 cells at that spacing
// make 64 billion. The sum is therefore kept in 64 bits and clamped before it is narrowed.
int chronoFramesNeeded(const Params& params) {
  return static_cast<int>(std::clamp(framesForMode(params), 1LL, static_cast<long long>(INT_MAX)));
}

// Builds a complete new description on each call; chronoLook keeps the one that is shared. Nothing
// in here may call valueAt, because that would enter chronoLook again while its static is still
// being initialised.
Look makeChrono() {
  Look look;
  look.id = "com.tavelundfx.timeslip";
  look.label = "TAVELUND FX TIMESLIP";
  look.description =
      "Bends time inside the frame: slit-scan, trails, colour channels out of step, long exposures, motion-only "
      "views, stutters, time tiles, strip and multi-exposure photography.";
  look.temporal = true;

  std::vector<ParamDef>& p = look.params;
  // Sized first so that the entries can be assigned by position in any order. A Param without a
  // line below would remain an empty definition, so a new enum entry needs one here as well.
  p.resize(Count);
  p[Mode] = choiceParam("mode", "Mode", names(kChronoModeNames), "Basics");
  p[Intensity] = choiceParamDef("intensity", "Intensity", 1, names(kChronoIntensityNames), "Basics", "");
  p[Depth] = integerParamDef("depth", "Reach Back (frames)", 30, 2, 110, "Basics",
                             "The oldest frame the effect may pull from.");
  // The maximum equals kSlitFrames, the size of the slit kernel's frame table. Raising it here
  // alone would gain nothing there, because that kernel clamps its count to the table.
  p[MaxFrames] = integerParamDef("maxFrames", "Frame Budget", 24, 2, 64, "Basics",
                                 "Upper limit of frames read for one output frame. Lower = less memory, faster.");
  p[Shape] = choiceParam("shape", "Time Shape", names(kChronoShapeNames), "Time Shape");
  p[Reverse] = flagParamDef("reverse", "Flip Time Shape", false, "Time Shape", "");
  p[CenterX] = numberParam("centerX", "Ring Centre X", 0.5, 0, 1, "Time Shape");
  p[CenterY] = numberParam("centerY", "Ring Centre Y", 0.5, 0, 1, "Time Shape");
  p[Wobble] = numberParam("wobble", "Wobble", 0, 0, 1, "Time Shape");
  p[WobbleFreq] = numberParam("wobbleFreq", "Wobble Frequency", 3, 0.1, 20, "Time Shape");
  p[WobbleSpeed] = numberParam("wobbleSpeed", "Wobble Speed", 1, -10, 10, "Time Shape");
  // One means no folding: the slit kernel folds the time range only for counts above 1.
  p[Repeats] = integerParamDef("repeats", "Mirror Count", 1, 1, 12, "Time Shape", "");
  // The minimum matches the lower limit that the slit kernel applies to its ceiling.
  p[MapWhite] = numberParam("mapWhite", "Shape Ceiling", 1, 0.05, 2, "Time Shape");
  p[Smooth] = hintedNumber("smooth", "Frame Smoothing", 1, 0, 1, "Time Shape",
                           "0 = visible steps between moments, 1 = melted together.");
  p[StripDir] = choiceParam("stripDir", "Strip Direction", names(kChronoStripDirNames), "Strip Scan");
  // The minimum matches the limit in the strip kernel, which keeps its division by the speed
  // valid.
  p[ScanSpeed] = numberParam("scanSpeed", "Scan Speed (px per frame)", 12, 0.25, 96, "Strip Scan");
  p[SlitPos] = numberParam("slitPos", "Slit Position", 0.5, 0, 1, "Strip Scan");
  p[SlitWidth] = numberParam("slitWidth", "Slit Width (px)", 1, 1, 96, "Strip Scan");
  // The default of 2 is a position in the list of names and not a number of trails; framesForMode
  // translates it through chronoEchoFrames.
  p[Echoes] = choiceParamDef("echoes", "Trail Count", 2, names(kChronoEchoNames), "Trails", "");
  p[EchoGap] = choiceParamDef("echoGap", "Trail Spacing (frames)", 1, names(kChronoEchoGapNames), "Trails", "");
  p[Decay] = numberParam("decay", "Trail Fade", 0.75, 0.05, 1, "Trails");
  p[Blend] = choiceParam("blend", "Blend", names(kChronoBlendNames), "Trails");
  p[EchoColor] = choiceParam("echoColor", "Trail Colour", names(kChronoEchoColorNames), "Trails");
  p[RainSpread] = numberParam("rainSpread", "Colour Spread", 0.12, 0.02, 1, "Trails");
  p[RainOffset] = numberParam("rainOffset", "Colour Offset / Tint Hue", 0, 0, 1, "Trails");
  p[KeepStill] = flagParamDef("keepStill", "Static Areas Stay Clean", true, "Trails", "");
  p[MotionStyle] = choiceParam("motionStyle", "Motion View Style", names(kChronoMotionStyleNames), "Motion View");
  p[MotionGain] = numberParam("motionGain", "Motion Boost", 2, 0.1, 10, "Motion View");
  p[MotionDark] = numberParam("motionDark", "Dim Static Areas", 0.85, 0, 1, "Motion View");
  // No range is passed for this kind of parameter, which is one reason why framesForMode raises
  // such lengths to at least 1.
  p[RepeatLen] = intParam("repeatLen", "Beat Length (frames)", 6, "Time Glitch");
  p[RepeatChance] = numberParam("repeatChance", "Repeat Chance", 0.3, 0, 1, "Time Glitch");
  p[ReverseChance] = numberParam("reverseChance", "Reverse Chance", 0.1, 0, 1, "Time Glitch");
  p[FreezeChance] = numberParam("freezeChance", "Freeze Chance", 0.2, 0, 1, "Time Glitch");
  p[BlockLayout] = choiceParam("blockLayout", "Block Layout", names(kChronoBlockLayoutNames), "Time Glitch");
  p[BlockSize] = numberParam("blockSize", "Block Size (px)", 120, 8, 540, "Time Glitch");
  p[BlockAspect] = numberParam("blockAspect", "Block Height / Width", 1, 0.1, 4, "Time Glitch");
  // The maximum of 8 has to agree with the clamp in framesForMode and with the contact kernel's 64
  // cells.
  p[Cols] = integerParamDef("cols", "Grid Columns", 4, 1, 8, "Frame Grid", "");
  p[CellStep] = intParam("cellStep", "Cell Spacing (frames)", 6, "Frame Grid");
  p[CellGap] = numberParam("cellGap", "Gutter (px)", 12, 0, 80, "Frame Grid");
  p[ScanAngle] = numberParam("scanAngle", "Scan Angle", 0, -180, 180, "Time Shape");
  // Measured in shares of the whole time range: at 0.02 the shape comes round again after 50
  // frames.
  p[ScanDrift] = hintedNumber("scanDrift", "Shape Drift (per frame)", 0, -0.2, 0.2, "Time Shape",
                              "Slides the time shape a little every frame, so the scan travels.");
  p[MotionDelay] = integerParamDef("motionDelay", "Delay (frames)", 2, 1, 30, "Motion View",
                                   "Compare against an older frame to pick up slow movement.");
  p[MotionColor] = choiceParam("motionColor", "Motion Color", names(kChronoMotionColorNames), "Motion View");
  p[MotionHue] = numberParam("motionHue", "Motion Colour Hue", 0.08, 0, 1, "Motion View");
  p[HoldEvery] = integerParamDef("holdEvery", "Hold Frames", 1, 1, 8, "Time Glitch",
                                 "Repeats every frame this many times for a choppy, step-printed feel.");
  p[SegLen] = intParam("segLen", "Segment Length", 8, "Time Glitch");
  p[Ghost] = numberParam("ghost", "Live Underlay", 0, 0, 1, "Time Glitch");
  p[Flash] = numberParam("flash", "Flash On Jumps", 0, 0, 1, "Time Glitch");
  p[Reroll] = intParam("reroll", "New Pattern Every (frames)", 6, "Time Glitch");
  p[Stagger] = flagParamDef("stagger", "Offset New Patterns", false, "Time Glitch", "");
  p[BlockGap] = numberParam("blockGap", "Tile Border (px)", 0, 0, 30, "Time Glitch");
  p[ChronoLayout] = choiceParamDef("chronoLayout", "Layout", 1, names(kChronoLayoutNames), "Multi-Exposure", "");
  // The range is repeated in framesForMode, and its upper end equals kEchoFrames, the number of
  // layers that the echo kernel can blend.
  p[Exposures] = integerParamDef("exposures", "Exposure Count", 6, 2, 32, "Multi-Exposure", "");
  p[ExposureGap] = integerParamDef("exposureGap", "Exposure Spacing (frames)", 4, 1, 30, "Multi-Exposure", "");
  p[Strobe] = flagParamDef("strobe", "Strobe Timing", false, "Multi-Exposure", "");
  p[FExposure] = numberParam("fExposure", "Exposure", 0, -3, 3, "Output");
  p[FContrast] = numberParam("fContrast", "Contrast", 1, 0.3, 2.5, "Output");
  p[FSaturation] = numberParam("fSaturation", "Saturation", 1, 0, 2, "Output");
  p[TintHue] = numberParam("tintHue", "Tint Hue", 0.08, 0, 1, "Output");
  p[TintAmount] = numberParam("tintAmount", "Tint", 0, 0, 1, "Output");
  p[FVignette] = numberParam("fVignette", "Vignette", 0, 0, 1, "Output");
  p[FGrain] = numberParam("fGrain", "Grain", 0, 0, 1, "Output");
  p[Mix] = numberParam("mix", "Mix", 1, 0, 1, "Basics");

  // For a choice parameter the number is a position in its list of names, so reordering a list
  // changes what these presets select. New names are best added at the end.
  look.presets = {
      preset("Tidal Line", {{Mode, 0}, {Shape, 8}, {Depth, 60}, {MaxFrames, 32}}),
      preset("Ripple Clock", {{Mode, 0}, {Shape, 2}, {Depth, 30}}),
      preset("Slow Glow", {{Mode, 0}, {Shape, 3}, {Depth, 20}, {Smooth, 0.6}}),
      preset("Phantom Steps", {{Mode, 1}, {Echoes, 1}, {EchoGap, 1}, {Decay, 0.7}, {Blend, 0}}),
      preset("Candy Echo",
             {{Mode, 1}, {Echoes, 2}, {EchoGap, 2}, {Decay, 0.85}, {Blend, 2}, {EchoColor, 1}, {RainSpread, 0.85}}),
      preset("Channel Shift", {{Mode, 1}, {Echoes, 0}, {EchoGap, 2}, {Decay, 1}, {Blend, 0}, {EchoColor, 4}}),
      preset("Late Colours", {{Mode, 2}, {EchoGap, 2}}),
      preset("Night Bulb", {{Mode, 3}, {Depth, 16}, {Blend, 0}}),
      preset("Taillights", {{Mode, 3}, {Depth, 24}, {Blend, 1}}),
      preset("Movement Halo",
             {{Mode, 4}, {MotionStyle, 3}, {MotionColor, 0}, {MotionGain, 6}, {MotionDelay, 2}, {MotionDark, 1}}),
      preset("Warm Wake",
             {{Mode, 4}, {MotionStyle, 3}, {MotionColor, 2}, {MotionGain, 5}, {MotionDelay, 3}, {MotionDark, 1}}),
      preset("Relief Motion", {{Mode, 4}, {MotionStyle, 0}, {MotionDelay, 1}, {MotionGain, 3}}),
      preset("Choppy Reel", {{Mode, 5}, {HoldEvery, 3}, {RepeatChance, 0}, {ReverseChance, 0}, {FreezeChance, 0}}),
      preset("Hiccup", {{Mode, 5},
                        {HoldEvery, 4},
                        {SegLen, 8},
                        {RepeatLen, 2},
                        {RepeatChance, 1},
                        {ReverseChance, 0.2},
                        {FreezeChance, 0.1},
                        {Ghost, 1},
                        {Flash, 0.4}}),
      preset("Polaroid Mosaic", {{Mode, 6},
                                 {BlockLayout, 0},
                                 {BlockSize, 300},
                                 {BlockAspect, 0.78},
                                 {RepeatChance, 0.85},
                                 {Reroll, 12},
                                 {Stagger, 1},
                                 {BlockGap, 4},
                                 {Depth, 40}}),
      preset("Cut Timeline", {{Mode, 6}, {BlockLayout, 1}, {BlockSize, 120}, {RepeatChance, 0.5}, {Reroll, 6}}),
      preset("Puzzle Clock",
             {{Mode, 6}, {BlockLayout, 0}, {BlockSize, 70}, {RepeatChance, 0.3}, {Reroll, 3}, {Stagger, 1}, {Depth, 12}}),
      preset("Lab Plates", {{Mode, 9},
                            {ChronoLayout, 0},
                            {Exposures, 12},
                            {ExposureGap, 4},
                            {CellGap, 6},
                            {FSaturation, 0},
                            {TintHue, 0.07},
                            {TintAmount, 0.55}}),
      preset("Negative Strip", {{Mode, 9},
                                {ChronoLayout, 0},
                                {Exposures, 20},
                                {ExposureGap, 2},
                                {CellGap, 8},
                                {FSaturation, 0},
                                {FContrast, 1.2}}),
      preset("Study In Motion",
             {{Mode, 9}, {ChronoLayout, 1}, {Exposures, 6}, {ExposureGap, 4}, {Blend, 1}, {Strobe, 1}}),
      preset("Race Camera", {{Mode, 7}, {StripDir, 3}, {ScanSpeed, 8}, {SlitPos, 0.5}, {Depth, 110}}),
      preset("Silk Scroll", {{Mode, 7}, {StripDir, 0}, {ScanSpeed, 2}, {SlitWidth, 2}, {Depth, 110}}),
      preset("Waterfall Scan",
             {{Mode, 0}, {Shape, 0}, {Depth, 40}, {ScanDrift, 0.02}, {Wobble, 0.3}, {MaxFrames, 32}}),
      preset("Panorama Strip", {{Mode, 7},
                                {StripDir, 3},
                                {ScanSpeed, 12},
                                {SlitWidth, 6},
                                {Depth, 110},
                                {TintHue, 0.93},
                                {TintAmount, 0.7},
                                {FContrast, 1.2}}),
      preset("Taffy Rows", {{Mode, 0}, {Shape, 0}, {Repeats, 5}, {Wobble, 0.4}, {Depth, 24}}),
      preset("Taffy Columns", {{Mode, 0}, {Shape, 1}, {Repeats, 5}, {Wobble, 0.4}, {Depth, 24}}),
      preset("Whirlpool", {{Mode, 0}, {Shape, 7}, {Depth, 40}, {Wobble, 0.2}, {MaxFrames, 32}}),
      preset("Press Check", {{Mode, 8}, {Cols, 4}, {CellStep, 6}}),
  };

  // The engine reaches the look's code through these two pointers. Both work from the same
  // parameter values, so a mode that starts reading further back needs its case in framesForMode
  // raised to match.
  look.render = &renderChrono;
  look.framesNeeded = &chronoFramesNeeded;
  return look;
}

// The local static is built on the first call, and the language guarantees that this happens once
// even when several threads arrive together. The reference stays valid until the program shuts
// down.
const Look& chronoLook() {
  static const Look look = makeChrono();
  return look;
}

}  // namespace sfx
