/*
 * Builds the full description of one look, a parameter list, twenty presets and two callbacks, and
 * hands it out as a single shared object. Parameters are addressed by position: the index
 * constants from namespace trace are used to read values, to find choice lists and to key preset
 * entries, so the order of the pushes in traceParams is a contract with those constants. The first
 * call to traceLook runs makeTrace, which must fill the parameters before the presets, because
 * presets turn choice names into numbers by searching the parameter list. Drawing is left to
 * renderTrace, which is attached here as a pointer, while traceFramesNeeded answers from the
 * current values how much history a render needs.
 */
#include "looks/vision/vision_look.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "engine/ctx.h"
#include "looks/vision/vision_render.h"
#include "looks/vision/vision_tables.h"

namespace sfx {
namespace {

using namespace trace;

// Nearest whole number, halves away from zero; a value that is not a number counts as 0.
int nearestIndex(double v) {
  // This test has to come first: clamping a NaN gives back NaN, and rounding that to an integer
  // has no defined result.
  if (std::isnan(v)) return 0;
  // Clamping before rounding keeps the result inside the range of int, so even an infinite value
  // ends at 1000000 or -1000000. Ordinary values follow the halves rule: 2.5 gives 3 and -0.5
  // gives -1.
  return static_cast<int>(std::lround(std::clamp(v, -1.0e6, 1.0e6)));
}

// Motion search compares with the previous frame: one frame before the render time.
int traceFramesNeeded(const Params& p) {
  // A value list too short to reach track is read as 0, the first entry of the Find By list,
  // instead of reading past the end. The cast makes the comparison unsigned on both sides.
  const double v = static_cast<size_t>(track) < p.values.size() ? p.values[track] : 0.0;
  // Choices are stored as doubles, so the value is rounded before it is compared; 2.6 would count
  // as 3, which is the place of Motion in the Find By list. Moving entries in that list therefore
  // means checking byMotion too. The result is a count of earlier frames, not a flag.
  return nearestIndex(v) == byMotion ? 1 : 0;
}

// The small makers of this look: a Number without hint, a Flag starting off or on.
ParamDef num(const std::string& key, const std::string& label, double def, double min, double max,
             const std::string& group) {
  // The three numbers are default, minimum, maximum, in that order. They share one type, so
  // swapping them at a call still compiles and only shows up as a wrong range or default.
  return numberParamDef(key, label, def, min, max, group, std::string());
}
// The two flag makers differ only in the default they pass on. A flag that needs a hint calls
// flagParamDef directly, as adaptive does.
ParamDef flagOff(const std::string& key, const std::string& label, const std::string& group) {
  return flagParamDef(key, label, false, group, std::string());
}
ParamDef flagOn(const std::string& key, const std::string& label, const std::string& group) {
  return flagParamDef(key, label, true, group, std::string());
}
// Takes whole numbers for default and limits, for counts and sizes where a fraction makes no
// sense, such as the frame limit or the trail length. It has the same default, minimum, maximum
// order as num.
ParamDef integer(const std::string& key, const std::string& label, int def, int min, int max,
                 const std::string& group) {
  return integerParamDef(key, label, def, min, max, group, std::string());
}

// Pushes the parameters in index order. A new entry put in the middle shifts the position of
// everything after it, so the index constants must move with it, or presets and value lookups will
// land on the wrong parameter. The group string is given per parameter and is independent of
// position, which is how Basics can hold both the first and the last entries.
std::vector<ParamDef> traceParams() {
  const std::string none;
  std::vector<ParamDef> v;
  // Only saves reallocations. It does not check that the number of pushes agrees with paramCount.
  v.reserve(paramCount);
  // The number before the choices is the default as a zero-based index, so 1 selects Standard.
  // choiceParamDef is called where a default index is stated; the shorter choiceParam takes none.
  v.push_back(choiceParamDef("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, "Basics", none));
  v.push_back(integer("seed", "Variation", 0, 0, 999, "Basics"));

  const std::string find = "Find";
  // The position of a text in this list is the number stored for it. Presets look the text up, so
  // they follow a reordering, but code that compares against a fixed index, such as the byMotion
  // test, does not.
  v.push_back(choiceParam("track", "Find By",
                          {"Detail / edges", "Bright areas", "Dark areas", "Motion", "Colour key", "Hue key",
                           "Alpha matte", "Colourful areas", "Highlights", "Skin tones", "Local contrast"},
                          find));
  v.push_back(flagOff("flipMask", "Invert Search", find));
  // Red, green and blue of a colour sit next to each other in this order. The rgb helper depends
  // on that layout for the colours it is used with.
  v.push_back(num("keyR", "Key Colour R", 1.0, 0.0, 1.0, find));
  v.push_back(num("keyG", "Key Colour G", 0.2, 0.0, 1.0, find));
  v.push_back(num("keyB", "Key Colour B", 0.1, 0.0, 1.0, find));
  v.push_back(num("hueTol", "Hue Tolerance", 0.08, 0.02, 0.3, find));
  v.push_back(num("threshold", "Threshold", 0.45, 0.05, 0.95, find));
  v.push_back(flagParamDef("adaptive", "Auto Level", true, find,
                           "Adjusts itself per shot so dark and bright clips find a similar number of shapes."));
  v.push_back(integer("analysisDetail", "Search Detail", 320, 64, 640, find));
  v.push_back(integer("mergeNearby", "Join Close Shapes", 1, 0, 8, find));
  // The unit is a fraction of the frame width: the default 0.006 is about 11.5 pixels on a frame
  // 1920 wide, and the upper limit 0.1 is 192 pixels.
  v.push_back(numberParamDef("minBlob", "Smallest Shape", 0.006, 0.0, 0.1, find, "As a share of the frame width."));
  v.push_back(num("maxBlob", "Largest Shape", 0.15, 0.02, 1.0, find));
  // Default index 1 is Break into tiles, so a shape over the size limit is neither dropped nor
  // kept whole unless the user asks for it.
  v.push_back(choiceParamDef("largeBlobs", "Oversized Shapes", 1, {"Drop", "Break into tiles", "Keep"}, find, none));
  v.push_back(choiceParam("select", "Follow", {"All", "One target"}, find));
  v.push_back(num("pickX", "Target X", 0.5, 0.0, 1.0, find));
  v.push_back(num("pickY", "Target Y", 0.5, 0.0, 1.0, find));
  v.push_back(flagOn("trackObjects", "Keep IDs Between Frames", find));
  v.push_back(num("trackSmooth", "Steadiness", 0.5, 0.0, 1.0, find));
  v.push_back(flagOff("viewMask", "Show Search Mask", find));

  const std::string frames = "Frames";
  v.push_back(flagOn("showBoxes", "Show Frames", frames));
  // The lower limit is 1, so this cannot be used to hide the frames; showBoxes does that. The
  // marker limit further down does go to 0.
  v.push_back(integer("maxBoxes", "Frame Limit", 12, 1, 64, frames));
  v.push_back(choiceParam("boxStyle", "Frame Style",
                          {"Outline", "Corners", "Brackets", "Outline + fill", "Target", "Circle"}, frames));
  v.push_back(choiceParam("boxLine", "Frame Line", {"Solid", "Dashed"}, frames));
  v.push_back(num("thickness", "Thickness", 1.5, 0.5, 6.0, frames));
  v.push_back(num("cornerRadius", "Corner Radius", 0.0, 0.0, 1.0, frames));
  // The range reaches below zero, so code that reads this must cope with a negative padding as
  // well as a positive one.
  v.push_back(num("padding", "Padding", 4.0, -10.0, 40.0, frames));
  v.push_back(flagOff("squareBoxes", "Square Frames", frames));
  v.push_back(num("fixedSize", "Fixed Frame Size", 0.0, 0.0, 0.3, frames));
  v.push_back(num("fillAmt", "Frame Fill", 0.18, 0.0, 1.0, frames));

  const std::string io = "Inside & Outside";
  v.push_back(choiceParam("inside", "Inside Frames",
                          {"None", "Thermal", "Invert", "Sepia negative", "Duotone", "Negative duotone", "Mono",
                           "Clean"},
                          io));
  v.push_back(num("insideStr", "Inside Amount", 1.0, 0.0, 1.0, io));
  v.push_back(num("insideCon", "Inside Punch", 1.0, 0.3, 3.0, io));
  // The two tones take six consecutive places, dark then light. Presets fill each tone with one
  // rgb call on duo1r or duo2r, so nothing may be inserted between the three channels of a tone.
  v.push_back(num("duo1r", "Two-Tone Dark R", 0.05, 0.0, 1.0, io));
  v.push_back(num("duo1g", "Two-Tone Dark G", 0.05, 0.0, 1.0, io));
  v.push_back(num("duo1b", "Two-Tone Dark B", 0.25, 0.0, 1.0, io));
  v.push_back(num("duo2r", "Two-Tone Light R", 1.0, 0.0, 1.0, io));
  v.push_back(num("duo2g", "Two-Tone Light G", 0.45, 0.0, 1.0, io));
  v.push_back(num("duo2b", "Two-Tone Light B", 0.3, 0.0, 1.0, io));
  v.push_back(choiceParam("insideTex", "Inside Pattern", {"None", "Halftone", "Lines"}, io));
  v.push_back(num("texSize", "Pattern Size", 6.0, 2.0, 30.0, io));
  v.push_back(flagOff("texHi", "Keep Highlights", io));
  v.push_back(choiceParam("outside", "Outside Frames", {"None", "Darken", "Dot matrix"}, io));
  v.push_back(num("outsideStr", "Outside Amount", 0.6, 0.0, 1.0, io));

  const std::string gradeGroup = "Base Grade";
  v.push_back(choiceParam("grade", "Base Grade",
                          {"None", "Mono", "Thermal", "Blueprint", "Soft negative", "Red print", "Hue loop",
                           "Night vision", "Sepia", "Deep water", "Glow paint", "Gilded", "Concrete", "Red room"},
                          gradeGroup));
  v.push_back(num("contrast", "Contrast", 1.1, 0.3, 3.0, gradeGroup));
  v.push_back(num("grain", "Grain", 0.1, 0.0, 1.0, gradeGroup));
  v.push_back(num("darken", "Dim Picture", 0.05, 0.0, 0.9, gradeGroup));

  const std::string tags = "Text Tags";
  v.push_back(flagOn("boxLabels", "Frame Tags", tags));
  // The default is a template, not finished text: the names in braces are the tokens listed in the
  // hint, and the rest is literal. Presets replace the whole template through their text
  // overrides.
  v.push_back(textParamDef("boxText", "Frame Tag Text", "x: {x}  y: {y}", tags,
                           "Tokens: {x} {y} {w} {h} {id} {n} {num} {conf} {pct} {frame} {count} {word}"));
  v.push_back(flagOff("pointLabels", "Marker Tags", tags));
  v.push_back(textParamDef("pointText", "Marker Tag Text", "{x},{y}", tags, none));
  v.push_back(textParamDef("word", "Tag Word", "SUBJECT", tags, none));
  v.push_back(num("labelSize", "Tag Size", 22.0, 8.0, 80.0, tags));
  v.push_back(choiceParam("labelPos", "Tag Position", {"Above", "Inside", "Below", "Right"}, tags));
  v.push_back(num("labelBg", "Tag Backing", 0.0, 0.0, 1.0, tags));

  const std::string anim = "Animation";
  v.push_back(numberParamDef("labelEcho", "Label Echo", 0.0, 0.0, 1.0, anim,
                             "Fading copies follow each tag and the numbers keep changing."));
  v.push_back(integer("echoPath", "Trail (frames)", 0, 0, 24, anim));
  v.push_back(num("scramble", "Text Shuffle", 0.0, 0.0, 1.0, anim));

  const std::string markers = "Markers";
  v.push_back(flagOff("showPoints", "Show Markers", markers));
  v.push_back(integer("maxPoints", "Marker Limit", 20, 0, 200, markers));
  v.push_back(choiceParam("pointsOn", "Markers Follow", {"Same as frames", "Detail / corners"}, markers));
  v.push_back(flagOff("pointsInside", "Only Inside Frames", markers));
  // Default index 2 is Plus, counting from Dot at 0.
  v.push_back(choiceParamDef("pointStyle", "Marker Style", 2,
                             {"Dot", "Ring", "Plus", "Cross", "Square", "Filled square", "Diamond", "Triangle",
                              "Crosshair", "Brackets", "Star", "Target", "Tick", "Bar"},
                             markers, none));
  v.push_back(num("pointSize", "Marker Size", 5.0, 1.0, 30.0, markers));

  const std::string links = "Connections";
  v.push_back(choiceParam("connect", "Connection Pattern",
                          {"None", "Chain", "Nearest neighbours", "Hub", "Mesh", "Far pairs"}, links));
  v.push_back(integer("neighbours", "Links Per Item", 2, 1, 6, links));
  v.push_back(choiceParam("connectWhat", "Connection Pattern", {"Frames", "Markers", "Frames + markers"}, links));
  v.push_back(choiceParam("linkLine", "Connection Line", {"Solid", "Dashed"}, links));
  // Runs from -1 to 1 around a default of 0, so the sign carries meaning and must survive any
  // rescaling.
  v.push_back(num("curvature", "Bend", 0.0, -1.0, 1.0, links));
  v.push_back(choiceParam("curveMode", "Bend Mode", {"One way", "Both ways"}, links));
  v.push_back(num("linkShare", "Link Share", 1.0, 0.0, 1.0, links));
  v.push_back(num("meshDist", "Web Reach", 0.2, 0.02, 1.0, links));
  v.push_back(num("linkThick", "Connection Thickness", 1.2, 0.5, 6.0, links));

  v.push_back(choiceParam("palette", "Colour Cycle",
                          {"Off", "By size", "By id", "Change over time", "Random per frame", "By x position"},
                          "Colour Cycle"));
  // The colour cycle's five colours, red, green and blue each: "pal1r" / "Colour 1 R" ... "pal5b".
  static constexpr double kPaletteDefaults[kPaletteColours][3] = {
      {0.95, 0.95, 0.95}, {1.0, 0.3, 0.25}, {0.25, 0.85, 1.0}, {1.0, 0.8, 0.2}, {0.6, 1.0, 0.4}};
  // Adds fifteen parameters if there are five colours, in the order red, green, blue for each
  // colour, so pal1r is directly followed by its green and blue. Raising kPaletteColours without
  // adding rows above still compiles, and the extra colours default to black.
  for (int c = 0; c < kPaletteColours; ++c) {
    // Builds the digit as a character: c = 0 gives "1" and c = 4 gives "5". This works for at most
    // nine colours, since the character after '9' is not a digit.
    const std::string digit(1, static_cast<char>('1' + c));
    for (int ch = 0; ch < 3; ++ch) {
      // Indexing the literals picks one letter per channel, so c = 1 and ch = 2 give the key
      // "pal2b", the label "Colour 2 B" and the default 1.0. The keys are built here, so searching
      // the source for "pal2b" will not find them.
      v.push_back(num("pal" + digit + "rgb"[ch], "Colour " + digit + " " + "RGB"[ch], kPaletteDefaults[c][ch], 0.0,
                      1.0, "Palette"));
    }
  }
  v.push_back(flagOn("colourBoxes", "Colour Frames", "Colour Cycle"));
  v.push_back(flagOn("colourPoints", "Colour Markers", "Colour Cycle"));

  v.push_back(num("glow", "Glow", 0.0, 0.0, 1.0, "Basics"));
  v.push_back(num("glowSize", "Glow Size", 8.0, 1.0, 40.0, "Basics"));
  v.push_back(num("mix", "Mix", 1.0, 0.0, 1.0, "Basics"));
  return v;
}

// A preset: its values, then each further list in order, then its text overrides.
Preset tracePreset(const std::string& name, std::vector<PresetValue> values,
                   std::initializer_list<std::vector<PresetValue>> then, std::vector<PresetText> texts) {
  // The further lists exist so that rgb results can be joined to the plain values, since each call
  // returns three entries at once. Entries are appended without looking for duplicates, so an
  // index given twice stays in the list twice.
  Preset p;
  p.name = name;
  p.values = std::move(values);
  // Elements of an initializer list are const, so these entries are copied, whereas values and
  // texts are moved.
  for (const std::vector<PresetValue>& more : then) p.values.insert(p.values.end(), more.begin(), more.end());
  p.texts = std::move(texts);
  return p;
}

// Three channel values starting at `first` (a colour's red parameter).
std::vector<PresetValue> rgb(int first, double r, double g, double b) {
  // Covers the index given and the two after it: rgb(duo2r, 1, 0, 0.2) sets duo2r to 1, duo2g to 0
  // and duo2b to 0.2. Passing a green or blue index would spill into the next parameter without
  // any error.
  return {{first, r}, {first + 1, g}, {first + 2, b}};
}

// Needs the finished parameter list, because choice names are searched in it. Numeric entries are
// written as they are, with no check against the limits set in traceParams, so a new preset must
// be compared with those by hand.
std::vector<Preset> tracePresets(const std::vector<ParamDef>& params) {
  // A choice value named by its text; a name the choice does not offer is a fault of this table.
  auto c = [&params](int index, std::string_view choice) {
    // An index beyond the list throws here through at(), which also makes the unchecked access in
    // the error message below valid.
    const std::vector<std::string>& list = params.at(static_cast<size_t>(index)).choices;
    const auto it = std::find(list.begin(), list.end(), choice);
    // The match is exact, including case: "Deep water" is found in the grade list, "Deep Water" is
    // not. A parameter without choices has an empty list and ends here too.
    if (it == list.end())
      throw std::logic_error("VISION preset names an unknown choice of " + params[static_cast<size_t>(index)].key);
    // The distance from the start of the list is the stored number, so c(grade, "Deep water")
    // becomes the value 9.
    return PresetValue{index, static_cast<double>(it - list.begin())};
  };
  // Flags share the numeric value list with everything else, so on and off are simply 1 and 0
  // under readable names.
  constexpr double on = 1.0;
  constexpr double off = 0.0;

  std::vector<Preset> v;
  v.reserve(20);
  v.push_back(tracePreset("Deep Water",
                          {c(track, "Detail / edges"), c(grade, "Deep water"), {contrast, 1.2}, {maxBoxes, 18},
                           {thickness, 1.2}, c(connect, "Far pairs"), c(linkLine, "Dashed"), {curvature, 0.7},
                           c(curveMode, "Both ways"), {linkShare, 0.6}, {labelSize, 22}, {darken, 0.1}},
                          {}, {{boxText, "x: {x}  y: {y}"}}));
  // Motion makes this preset, like Control Room, one for which traceFramesNeeded asks for the
  // previous frame; the other presets search in ways that need none.
  v.push_back(tracePreset("Telemetry",
                          {c(track, "Motion"), c(grade, "Concrete"), {maxBoxes, 20}, c(boxStyle, "Outline + fill"),
                           {fillAmt, 0.12}, {labelEcho, 1}, {echoPath, 8}, {scramble, 0.15}, {labelSize, 18}},
                          {}, {{boxText, "ID {id}  {w}x{h}"}}));
  v.push_back(tracePreset("Flight Paths",
                          {c(track, "Bright areas"), c(grade, "Mono"), {contrast, 1.3}, {maxBoxes, 14},
                           c(boxStyle, "Circle"), {squareBoxes, on}, c(connect, "Far pairs"), c(linkLine, "Dashed"),
                           {curvature, 1}, c(curveMode, "Both ways"), {boxLabels, off}, {glow, 0.4}},
                          {}, {}));
  v.push_back(tracePreset("Soft Focus Lock",
                          {c(track, "Highlights"), c(grade, "None"), {darken, 0.2}, c(boxStyle, "Circle"),
                           {squareBoxes, on}, {padding, 10}, {maxBoxes, 16}, {labelSize, 16}, {glow, 0.6},
                           c(palette, "By id")},
                          {}, {{boxText, "{pct}"}}));
  v.push_back(tracePreset("Shape Hunter",
                          {c(track, "Detail / edges"), c(grade, "None"), {maxBoxes, 12}, {thickness, 2},
                           c(boxStyle, "Outline"), {labelBg, 0.85}, c(labelPos, "Above")},
                          {rgb(pal1r, 1, 1, 1)}, {{boxText, "TRK-{n}:{num}"}}));
  v.push_back(tracePreset("Red Alert",
                          {c(track, "Detail / edges"), c(grade, "Mono"), c(inside, "Duotone"), {maxBoxes, 14},
                           {padding, 10}, {thickness, 1}, {boxLabels, off}},
                          {rgb(duo1r, 0, 0, 0), rgb(duo2r, 1, 0, 0.2), rgb(pal1r, 1, 0, 0)}, {}));
  // Overrides two texts that belong together: the tag template contains {word}, and the word
  // parameter itself changes from SUBJECT to object.
  v.push_back(tracePreset("Classifier",
                          {c(track, "Local contrast"), c(grade, "None"), {maxBoxes, 8}, {thickness, 3},
                           c(boxStyle, "Outline"), c(palette, "By id"), {labelBg, 1}, {labelSize, 20},
                           {mergeNearby, 3}, {minBlob, 0.03}, {maxBlob, 0.6}},
                          {}, {{boxText, "{word} {conf}"}, {word, "object"}}));
  v.push_back(tracePreset("Control Room",
                          {c(track, "Motion"), c(grade, "Mono"), {contrast, 1.25}, {grain, 0.35},
                           c(boxStyle, "Corners"), {maxBoxes, 10}, {labelSize, 18}, {trackSmooth, 0.7}},
                          {rgb(pal1r, 0, 1, 0.55)}, {{boxText, "ID {id}  {frame}"}}));
  // Turns frames off and markers on, so connectWhat has to be switched to Markers as well to have
  // the links follow what is shown. Navigator uses the same combination.
  v.push_back(tracePreset("Point Map",
                          {c(track, "Detail / edges"), c(grade, "None"), {darken, 0.25}, {showBoxes, off},
                           {showPoints, on}, {maxPoints, 120}, c(pointsOn, "Detail / corners"),
                           c(pointStyle, "Plus"), {pointSize, 4}, c(connect, "Nearest neighbours"),
                           c(connectWhat, "Markers"), {neighbours, 2}, {linkThick, 0.8}},
                          {rgb(pal1r, 0.6, 1, 0.9)}, {}));
  v.push_back(tracePreset("Heat Seeker",
                          {c(track, "Bright areas"), c(grade, "Thermal"), c(boxStyle, "Brackets"), {maxBoxes, 8},
                           {labelSize, 20}},
                          {rgb(pal1r, 1, 1, 1)}, {{boxText, "{pct}"}}));
  v.push_back(tracePreset("Hairline",
                          {c(track, "Detail / edges"), c(grade, "None"), {maxBoxes, 5}, {thickness, 1},
                           {boxLabels, off}, {grain, 0}},
                          {}, {}));
  v.push_back(tracePreset("Sketchbook",
                          {c(track, "Detail / edges"), c(grade, "Blueprint"), {maxBoxes, 16}, {thickness, 1},
                           c(boxLine, "Dashed"), c(connect, "Mesh"), {meshDist, 0.25}, {linkThick, 0.8},
                           {labelSize, 16}},
                          {rgb(pal1r, 0.85, 0.92, 1)}, {{boxText, "{w} x {h}"}}));
  v.push_back(tracePreset("Concrete Net",
                          {c(track, "Local contrast"), c(grade, "Concrete"), c(inside, "Sepia negative"),
                           c(insideTex, "Lines"), {texSize, 5}, {maxBoxes, 16}, c(connect, "Chain"),
                           {boxLabels, off}},
                          {rgb(pal1r, 0.85, 0.85, 0.85)}, {}));
  v.push_back(tracePreset("Navigator",
                          {c(track, "Bright areas"), c(grade, "Mono"), {darken, 0.55}, {showBoxes, off},
                           {showPoints, on}, {maxPoints, 60}, c(pointStyle, "Star"), {pointSize, 5},
                           c(connect, "Nearest neighbours"), c(connectWhat, "Markers"), {neighbours, 1},
                           {linkThick, 0.7}, {pointLabels, on}, {labelSize, 13}, {glow, 0.5}},
                          {}, {{pointText, "{x}.{y}"}}));
  v.push_back(tracePreset("Amber Lock",
                          {c(track, "Detail / edges"), c(grade, "Sepia"), c(boxStyle, "Brackets"), {maxBoxes, 10},
                           {thickness, 2}, {labelSize, 20}},
                          {rgb(pal1r, 1, 0.8, 0.45)}, {{boxText, "[{id}]"}}));
  // Break into tiles is already the default but is stated so that the preset does not depend on
  // it. The largest size drops from 0.15 to 0.08, so more shapes count as oversized, and the frame
  // limit rises to 40 to leave room for the tiles.
  v.push_back(tracePreset("Gilded Web",
                          {c(track, "Local contrast"), c(grade, "Gilded"), c(boxStyle, "Outline"),
                           c(largeBlobs, "Break into tiles"), {maxBlob, 0.08}, {maxBoxes, 40}, {thickness, 1},
                           {boxLabels, off}, c(outside, "Dot matrix"), {outsideStr, 0.8}},
                          {rgb(pal1r, 1, 0.85, 0.4)}, {}));
  v.push_back(tracePreset("Hot Spot",
                          {c(track, "Bright areas"), c(grade, "Mono"), {darken, 0.3}, c(inside, "Thermal"),
                           c(boxStyle, "Circle"), {padding, 14}, {maxBoxes, 8}, {glow, 0.8}, {labelSize, 18}},
                          {rgb(pal1r, 1, 0.55, 0.15)}, {{boxText, "{pct}"}}));
  v.push_back(tracePreset("Red Room",
                          {c(track, "Detail / edges"), c(grade, "Red room"), c(inside, "Sepia negative"),
                           {maxBoxes, 10}, {thickness, 1}, {labelSize, 18}},
                          {rgb(pal1r, 1, 0.35, 0)}, {{boxText, "{id}"}}));
  v.push_back(tracePreset("Spyglass",
                          {c(track, "Detail / edges"), c(grade, "Mono"), c(inside, "Clean"), c(outside, "Darken"),
                           {outsideStr, 0.9}, {maxBoxes, 6}, c(boxStyle, "Circle"), {squareBoxes, on},
                           {boxLabels, off}},
                          {}, {}));
  v.push_back(tracePreset("Glow Paint",
                          {c(track, "Detail / edges"), c(grade, "Glow paint"), c(inside, "Invert"), {maxBoxes, 12},
                           {glow, 0.6}, {labelSize, 18}},
                          {rgb(pal1r, 0.85, 0.6, 1)}, {{boxText, "x{x} y{y}"}}));
  return v;
}

}  // namespace

// Assembles the look by value. A wrong choice name in the preset table throws out of here, so the
// mistake appears the first time the look is requested, not when the preset is picked.
Look makeTrace() {
  Look look;
  look.id = "com.tavelundfx.vision";
  look.label = "TAVELUND FX VISION";
  look.description =
      "Computer-vision overlays for any clip: finds shapes, frames them with ids and coordinates, adds markers, "
      "connection lines, inside/outside treatments and base grades.";
  look.temporal = true;
  look.params = traceParams();
  // Must follow the line above: with params still empty, the first choice lookup would throw.
  look.presets = tracePresets(look.params);
  look.render = &renderTrace;
  look.framesNeeded = traceFramesNeeded;
  return look;
}

// The static local is built on the first call and then shared; the language guarantees that
// threads arriving together wait for one construction. If makeTrace throws, nothing is kept and
// the next call tries again. The reference stays valid until static objects are destroyed at
// program exit.
const Look& traceLook() {
  static const Look look = makeTrace();
  return look;
}

}  // namespace sfx
