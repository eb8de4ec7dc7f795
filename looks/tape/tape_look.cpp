/*
 * Describes a video look to the engine: its parameters, its presets, the render function and how
 * many earlier frames a render may read. Parameters are addressed by Param index in the presets,
 * the frame count and the renderer, so the order in which foundParams adds its definitions has to
 * match that enumeration. foundLook builds the description on first call through makeFound and
 * hands out the same object afterwards; the renderer reads its values against that object's
 * declared defaults and ranges. Presets are lists of index and value pairs, with a second list
 * that can carry date or viewfinder settings.
 */
#include "looks/tape/tape_look.h"

#include <algorithm>
#include <cmath>

#include "engine/ctx.h"
#include "looks/tape/tape_render.h"
#include "looks/tape/tape_tables.h"

namespace sfx {
namespace {

using namespace found;

// The value at `index`, or `fallback` when the list is too short.
double valueAt(const Params& p, int index, double fallback) {
  // A negative index also gives the fallback. The sign is tested first, so the cast to an unsigned
  // size sees indexes from 0 up.
  return index >= 0 && static_cast<size_t>(index) < p.values.size() ? p.values[static_cast<size_t>(index)] : fallback;
}

// Nearest whole number, halves away from zero; a value that is not a number counts as 0.
int nearestIndex(double v) {
  // NaN has to leave before the clamp, which would pass it through to lround, whose result for NaN
  // is unspecified.
  if (std::isnan(v)) return 0;
  // The clamp keeps the rounded value well inside int, so an infinite input ends as 1000000 or
  // -1000000 instead of overflowing the cast. 2.5 gives 3 and -2.5 gives -3.
  return static_cast<int>(std::lround(std::clamp(v, -1.0e6, 1.0e6)));
}

// Frames before the render time one render may read: the hold of a limited frame rate, the
// previous field when interlaced, and one frame of margin.
int foundFramesNeeded(const Params& p) {
  // This reads the raw list without applying the declared ranges, so the choice is guarded below:
  // zero or less means no hold, and a choice past the end of the rate table takes its last entry.
  const int a = nearestIndex(valueAt(p, fpsLimit, 0.0));
  // A table rate of 8 gives 30 / 8 + 1, stored as 4; with interlacing on, the total is then 4 + 1
  // + 1 = 6.
  const int held = a <= 0 ? 0 : 30 / kFrameRates[std::min(a, kFrameRateCount - 1)] + 1;
  const int fields = valueAt(p, interlace, 0.0) > 0.5 ? 1 : 0;
  return held + fields + 1;
}

// Builds the definitions in Param order. Inserting, removing or moving a line without the same
// change to Param shifts the meaning of the entries after it, for the presets as well as the
// renderer.
std::vector<ParamDef> foundParams() {
  const std::string none;
  std::vector<ParamDef> v;
  v.reserve(paramCount);
  // The renderer turns this into a strength factor: 0.55 for choice 0, 1 for choice 1 and 1.6 for
  // choice 2. It scales tape wear and both noise amounts directly, and codec damage by its square
  // root.
  v.push_back(choiceParamDef("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, "Basics", none));

  v.push_back(choiceParam("format", "Frame Shape", {"Native", "4:3 with side bars"}, "Camera Body"));
  // Sets the height of the working image. The renderer caps it at the frame height, though not
  // below 72, so 480 lines on a frame of 360 rows work at 360.
  v.push_back(integerParamDef("lines", "Vertical Lines", 480, 72, 1080, "Camera Body",
                              "Lines of picture the old camera could record: about 240 for VHS, 480 for DV, "
                              "144 for an early phone."));
  // The position of a label doubles as the index into kFrameRates, so the two lists must keep the
  // same order; 0 means no limit.
  v.push_back(choiceParam("fpsLimit", "Frame Rate", {"Original", "30", "25", "15", "12", "8", "5", "2 (timelapse)"},
                          "Camera Body"));
  v.push_back(flagParamDef("interlace", "Interlaced", false, "Camera Body", none));

  v.push_back(numberParamDef("softness", "Soft Lens", 0.5, 0.0, 2.0, "Optics", none));
  v.push_back(numberParamDef("chromAb", "Chromatic Aberration", 0.25, 0.0, 3.0, "Optics", none));
  v.push_back(amountParam("vignette", "Lens Vignette", 0.2, 1.0, "Optics", none));
  // Raises noise faster than brightness: 24 dB gives a noise gain of 3.4 but a picture gain of
  // 1.4.
  v.push_back(numberParamDef("gainDb", "Low-Light Gain (dB)", 3.0, 0.0, 24.0, "Optics",
                             "The camera turning itself up in the dark: brighter but noisier."));
  v.push_back(numberParamDef("exposure", "Exposure", 0.0, -2.0, 2.0, "Optics", none));

  v.push_back(numberParamDef("blackLift", "Lifted Blacks", 0.03, 0.0, 0.2, "Signal Chain",
                             "Greyish blacks typical of analogue video."));
  v.push_back(numberParamDef("saturation", "Saturation", 0.85, 0.0, 2.0, "Signal Chain", none));
  v.push_back(numberParamDef("temperature", "White Balance", 0.0, -1.0, 1.0, "Signal Chain", none));
  v.push_back(numberParamDef("tint", "Tint", 0.0, -1.0, 1.0, "Signal Chain", none));
  v.push_back(numberParamDef("bloom", "Hot Highlights", 0.25, 0.0, 2.0, "Signal Chain", none));
  v.push_back(numberParamDef("knee", "Highlight Clip", 0.85, 0.5, 1.0, "Signal Chain", none));
  v.push_back(numberParamDef("sharpen", "Sharpening Halo", 0.4, 0.0, 3.0, "Signal Chain", none));
  v.push_back(numberParamDef("noise", "Noise", 0.4, 0.0, 3.0, "Signal Chain", none));
  v.push_back(numberParamDef("chromaNoise", "Chroma Noise", 0.4, 0.0, 3.0, "Signal Chain", none));
  v.push_back(amountParam("mono", "Monochrome", 0.0, 1.0, "Signal Chain", none));

  // The renderer tests this for zero or not. The Hi8 and Betacam presets get their character from
  // the other settings, such as damage, jitter and chromaBleed.
  v.push_back(choiceParamDef("tape", "Tape Format", 1, {"None", "VHS", "Hi8", "Betacam"}, "Tape Wear", none));
  // Multiplied by the intensity factor and grown by 60 percent per dub. At 0 the dropouts, streaks
  // and tracking drift vanish, while jitter and wobble keep a 0.4 share of their own settings.
  v.push_back(numberParamDef("damage", "Wear", 0.3, 0.0, 2.0, "Tape Wear", "One dial for every kind of tape wear."));
  v.push_back(numberParamDef("jitter", "Row Jitter", 0.5, 0.0, 4.0, "Tape Wear", none));
  v.push_back(numberParamDef("wobble", "Wobble", 0.4, 0.0, 4.0, "Tape Wear", none));
  v.push_back(numberParamDef("chromaBleed", "Colour Smear", 1.0, 0.0, 4.0, "Tape Wear", none));
  v.push_back(numberParamDef("chromaShift", "Colour Offset (px)", 1.5, 0.0, 12.0, "Tape Wear", none));
  v.push_back(numberParamDef("headSwitch", "Bottom Tear", 1.0, 0.0, 3.0, "Tape Wear", none));
  v.push_back(numberParamDef("tracking", "Tracking Drift", 0.0, 0.0, 2.0, "Tape Wear", none));
  v.push_back(numberParamDef("dropouts", "Tape Dropouts", 0.3, 0.0, 4.0, "Tape Wear", none));
  v.push_back(numberParamDef("tapeNoise", "Streak Noise", 0.3, 0.0, 4.0, "Tape Wear", none));
  v.push_back(numberParamDef("generation", "Dub Count", 0.0, 0.0, 3.0, "Tape Wear",
                             "Each dub loses sharpness and colour and gains noise."));

  // Choices other than 0 also round the working size up to multiples of 8. The renderer picks a
  // damage scale by this index and treats 2, 3 and 4 specially, so the order is fixed.
  v.push_back(choiceParam("codec", "Codec Type",
                          {"None", "MiniDV (DCT)", "Digicam MJPEG", "Pocket HD H.264", "Phone 3GP"}, "Digital Codec"));
  v.push_back(numberParamDef("compression", "Codec Damage", 1.0, 0.1, 6.0, "Digital Codec", none));

  v.push_back(choiceParam("display", "Monitor Type", {"None", "CRT TV", "LCD Viewfinder", "B&W Monitor"}, "Monitor"));
  v.push_back(amountParam("displayAmt", "Monitor Amount", 0.6, 1.0, "Monitor", none));
  v.push_back(amountParam("scanlines", "Scanlines", 0.3, 1.0, "Monitor", none));
  v.push_back(amountParam("nightVision", "Night Mode", 0.0, 1.0, "Monitor", none));

  const std::string burnIn = "Date Burn-In";
  v.push_back(choiceParam("stamp", "Date Overlay",
                          {"None", "5:04 PM / 12/23/89", "FEB.20 1993", "12:00:03AM / JAN 1 1995",
                           "OCT 4 1998 / 3:31:40PM", "14. 12. 02", "CCTV 3/27/97 THU / 17:02:43:24",
                           "Digicam 2003/05/14 15:42"},
                          burnIn));
  // The renderer tests these positions as numbers: 0 and 2 align to the right, 2 and 3 to the top.
  v.push_back(choiceParam("stampPos", "Position", {"Bottom right", "Bottom left", "Top right", "Top left"}, burnIn));
  v.push_back(numberParamDef("stampMarginX", "Margin X", 0.08, 0.0, 0.45, burnIn, none));
  v.push_back(numberParamDef("stampMarginY", "Margin Y", 0.09, 0.0, 0.45, burnIn, none));
  v.push_back(numberParamDef("stampSize", "Text Size (% of height)", 5.0, 1.5, 15.0, burnIn, none));
  v.push_back(flagParamDef("stampBold", "Bold", false, burnIn, none));
  v.push_back(numberParamDef("stampWidth", "Width", 1.0, 0.6, 1.6, burnIn, none));
  v.push_back(choiceParam("stampCol", "Colour", {"White", "Orange LCD", "Yellow", "Green"}, burnIn));
  v.push_back(numberParamDef("stampEdge", "Text Shadow", 1.0, 0.0, 3.0, burnIn, none));
  v.push_back(numberParamDef("stampGlow", "Glow", 0.2, 0.0, 1.5, burnIn, none));
  v.push_back(flagParamDef("stampBlink", "Blink", false, burnIn, none));
  v.push_back(integerParamDef("year", "Year", 1993, 1975, 2030, burnIn, none));
  v.push_back(integerParamDef("month", "Month", 6, 1, 12, burnIn, none));
  v.push_back(integerParamDef("day", "Day", 12, 1, 31, burnIn, none));
  v.push_back(integerParamDef("hour", "Hour", 15, 0, 23, burnIn, none));
  v.push_back(integerParamDef("minute", "Minute", 42, 0, 59, burnIn, none));
  v.push_back(integerParamDef("second", "Second", 7, 0, 59, burnIn, none));
  v.push_back(flagParamDef("advance", "Live Clock", true, burnIn, none));

  const std::string osdGroup = "Viewfinder Graphics";
  v.push_back(choiceParam("osd", "Viewfinder Graphics", {"None", "MiniDV", "Hi8"}, osdGroup));
  v.push_back(numberParamDef("osdSize", "Graphics Size (% of height)", 3.6, 1.5, 10.0, osdGroup, none));
  v.push_back(integerParamDef("battMin", "Battery Left (min)", 60, 0, 999, osdGroup, none));
  // The upper bound of 35999 seconds is 9 hours, 59 minutes and 59 seconds.
  v.push_back(integerParamDef("counter", "Counter Start (s)", 0, 0, 35999, osdGroup, none));
  v.push_back(flagParamDef("recBlink", "Blinking REC", false, osdGroup, none));

  v.push_back(amountParam("mix", "Mix", 1.0, 1.0, "Basics", none));
  return v;
}

// The twelve date burn-in values a preset may end with, always in this order.
std::vector<PresetValue> dateRow(int stampChoice, int pos, double marginX, double marginY, double size, int bold,
                                 int y, int mo, int d, int h, int mi, int s) {
  // The integer arguments are converted by hand because a braced list does not accept an int
  // variable where a double is expected.
  return {{stamp, double(stampChoice)}, {stampPos, double(pos)}, {stampMarginX, marginX}, {stampMarginY, marginY},
          {stampSize, size},           {stampBold, double(bold)}, {year, double(y)},        {month, double(mo)},
          {day, double(d)},            {hour, double(h)},         {minute, double(mi)},     {second, double(s)}};
}

// A choice is stored as its position in the list of labels, so reordering labels in foundParams
// changes what these presets select.
std::vector<Preset> foundPresets() {
  std::vector<Preset> v;
  v.reserve(16);
  // Tape 1 is VHS. The date row picks style 1, bottom right, at 17:04 on 23 December 1989, the
  // moment shown in that style's label.
  v.push_back(makeFoundPreset("Living Room '88",
                              {{lines, 240}, {tape, 1}, {damage, 0.35}, {saturation, 0.8}, {blackLift, 0.05},
                               {temperature, 0.06}, {interlace, 1}, {softness, 0.7}},
                              dateRow(1, 0, 0.08, 0.1, 3.6, 0, 1989, 12, 23, 17, 4, 0)));
  v.push_back(makeFoundPreset("Cake & Candles '92",
                              {{lines, 240}, {tape, 1}, {damage, 0.3}, {saturation, 0.85}, {blackLift, 0.04},
                               {temperature, 0.12}, {bloom, 0.5}},
                              dateRow(2, 1, 0.16, 0.12, 5, 1, 1993, 2, 20, 18, 30, 0)));
  v.push_back(makeFoundPreset("Midnight Default",
                              {{lines, 240}, {tape, 1}, {damage, 0.35}, {saturation, 0.8}, {blackLift, 0.05},
                               {stampBlink, 0}},
                              dateRow(3, 1, 0.09, 0.12, 5.2, 0, 1995, 1, 1, 0, 0, 0)));
  v.push_back(makeFoundPreset("Road Trip '97",
                              {{lines, 400}, {tape, 2}, {damage, 0.2}, {jitter, 0.3}, {chromaBleed, 0.6},
                               {saturation, 0.95}, {stampWidth, 1.08}, {stampEdge, 1.6}},
                              dateRow(4, 0, 0.08, 0.1, 6.4, 1, 1998, 10, 4, 15, 31, 40)));
  v.push_back(makeFoundPreset("Front Row '01",
                              {{format, 1}, {lines, 480}, {tape, 0}, {codec, 1}, {compression, 1}, {interlace, 1},
                               {gainDb, 12}, {noise, 0.6}, {saturation, 0.9}},
                              dateRow(5, 1, 0.13, 0.1, 4.6, 0, 2002, 12, 14, 19, 5, 0)));
  // At standard intensity, 1.4 dubs raise the wear from 0.35 to 0.35 * (1 + 0.6 * 1.4) = 0.644,
  // which then scales the low streak and dropout settings given here.
  v.push_back(makeFoundPreset("Rental Copy",
                              {{format, 1}, {lines, 240}, {tape, 1}, {generation, 1.4}, {damage, 0.35},
                               {tapeNoise, 0.2}, {dropouts, 0.15}, {saturation, 0.5}, {blackLift, 0.08},
                               {softness, 0.9}, {sharpen, 0.7}},
                              {}));
  v.push_back(makeFoundPreset("On The Scene '90",
                              {{format, 1}, {lines, 480}, {tape, 3}, {damage, 0.08}, {jitter, 0.15},
                               {chromaBleed, 0.4}, {saturation, 0.95}, {sharpen, 0.7}, {interlace, 1},
                               {blackLift, 0.02}},
                              {}));
  v.push_back(makeFoundPreset("Skate Tape '04",
                              {{format, 1}, {lines, 480}, {tape, 0}, {codec, 1}, {compression, 0.9}, {interlace, 1},
                               {saturation, 0.95}, {chromAb, 0.4}, {blackLift, 0.02}},
                              {}));
  v.push_back(makeFoundPreset("Side Screen",
                              {{format, 1}, {lines, 480}, {tape, 0}, {codec, 1}, {compression, 0.9}, {interlace, 1},
                               {saturation, 0.95}, {blackLift, 0.02}, {osd, 1}, {battMin, 60}, {counter, 0}},
                              {}));
  v.push_back(makeFoundPreset("Pocket Digital '02",
                              {{format, 1}, {lines, 240}, {tape, 0}, {codec, 2}, {compression, 1}, {fpsLimit, 3},
                               {softness, 0.9}, {noise, 0.7}, {chromaNoise, 0.6}, {saturation, 0.9},
                               {temperature, 0.08}, {blackLift, 0.03}},
                              {}));
  // A gain of 15 dB makes the noise gain 2.5, and with exposure 0.2 the picture gain is 1.25 *
  // 2^0.2, about 1.44.
  v.push_back(makeFoundPreset("Chatroom '05",
                              {{lines, 240}, {tape, 0}, {codec, 2}, {compression, 1.6}, {fpsLimit, 3}, {gainDb, 15},
                               {noise, 1}, {chromaNoise, 0.8}, {saturation, 0.7}, {blackLift, 0.06}, {softness, 1},
                               {exposure, 0.2}, {temperature, -0.1}},
                              {}));
  v.push_back(makeFoundPreset("Pocket HD '10",
                              {{lines, 720}, {tape, 0}, {codec, 3}, {compression, 1.4}, {sharpen, 0.9},
                               {saturation, 1}, {noise, 0.5}, {chromAb, 0.5}, {blackLift, 0.01}},
                              {}));
  // Codec choice 4 has the largest scale in the renderer, 4.0, so compression 1 already gives a
  // step of 4 at standard intensity. 144 lines are a multiple of 8 and need no rounding.
  v.push_back(makeFoundPreset("Flip Phone",
                              {{lines, 144}, {tape, 0}, {codec, 4}, {compression, 1}, {fpsLimit, 4}, {noise, 0.9},
                               {saturation, 0.85}, {softness, 0.8}},
                              {}));
  // Frame rate choice 6 is the label 5, display 3 is the B&W monitor and stamp position 2 is the
  // top right corner.
  v.push_back(makeFoundPreset("Lobby Camera '96",
                              {{format, 1}, {lines, 360}, {stampEdge, 0.5}, {sharpen, 0.2}, {tape, 1}, {damage, 0.3},
                               {mono, 1}, {fpsLimit, 6}, {gainDb, 9}, {noise, 0.8}, {blackLift, 0.05}, {display, 3},
                               {scanlines, 0.15}},
                              dateRow(6, 2, 0.05, 0.07, 3.8, 0, 1997, 3, 27, 17, 2, 43)));

  // Two presets share this list. Night mode and bloom are both above zero, which is what makes the
  // renderer run its extra glow pass.
  const std::vector<PresetValue> night = {{lines, 400},      {tape, 2},      {damage, 0.15},   {nightVision, 1},
                                          {gainDb, 6},       {noise, 0.45},  {chromaNoise, 0}, {bloom, 1},
                                          {vignette, 0.45},  {exposure, 0.25}, {softness, 0.8}, {sharpen, 0.3},
                                          {blackLift, 0}};
  v.push_back(makeFoundPreset("Night Mode '00", night, {}));
  std::vector<PresetValue> lcd = night;
  // Changes the entry in place; adding another vignette through the extra list would leave two
  // pairs for one parameter.
  for (PresetValue& pv : lcd)
    if (pv.index == vignette) pv.value = 0.35;
  // The counter starts at 3072 seconds, which is 51 minutes and 12 seconds.
  v.push_back(makeFoundPreset("Night Mode LCD", lcd, {{osd, 2}, {battMin, 42}, {counter, 3072}}));
  return v;
}

}  // namespace

// Joins the lists in order without looking for repeated indexes, so the caller must keep them free
// of overlap if a parameter is to have one value. Either list may be empty.
Preset makeFoundPreset(const std::string& name, const std::vector<PresetValue>& values,
                       const std::vector<PresetValue>& extra) {
  Preset p;
  p.name = name;
  p.values.reserve(values.size() + extra.size());
  p.values.insert(p.values.end(), values.begin(), values.end());
  p.values.insert(p.values.end(), extra.begin(), extra.end());
  return p;
}

// Must not call foundLook, directly or through the builders: it runs while that function's static
// is being initialised, and entering it again is undefined behaviour. Storing renderFound is fine
// because it is not called here.
Look makeFound() {
  Look look;
  look.id = "com.tavelundfx.tape";
  look.label = "TAVELUND FX TAPE";
  look.description =
      "Home video and early digital, rebuilt: camera body, optics, signal chain, tape wear, digital codecs, "
      "monitors, date burn-in and viewfinder graphics.";
  // A render depends on the time and may read earlier source frames, for the held frame rate and
  // the interlaced field.
  look.temporal = true;
  look.params = foundParams();
  look.presets = foundPresets();
  look.render = renderFound;
  // Has to stay in step with renderFound, which fetches the held frame and, when interlaced, the
  // one before it. A longer reach there needs a larger count here.
  look.framesNeeded = foundFramesNeeded;
  return look;
}

// A local static is initialised once, even when several threads arrive together, and later calls
// return the same reference. The renderer asks for it on each run, so building the lists afresh
// would cost work per frame.
const Look& foundLook() {
  static const Look look = makeFound();
  return look;
}

}  // namespace sfx
