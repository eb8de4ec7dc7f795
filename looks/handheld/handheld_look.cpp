/*
 * Builds the description of one look as plain data: its texts, its parameter list, its presets and
 * a pointer to the render function; no pixel is touched here. operatorLook hands out a single
 * shared Look, which makeOperator assembles on the first request. Inside makeOperator the order
 * matters: the parameters are filled first, because makePreset passes the half-built look along so
 * that preset keys can be matched to them. Presets name parameters by key, while choice values are
 * zero-based positions in the option lists, so the order of those lists is part of what each
 * preset means.
 */
#include "looks/handheld/handheld_look.h"

#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "looks/handheld/handheld_render.h"
#include "looks/handheld/handheld_tables.h"

namespace sfx {
namespace {

// Must equal the highest index assigned in makeOperator plus one (p[41], so 42). The list is sized
// once from this and then written by index without bounds checks, so a new entry needs this raised
// first.
constexpr int kParamCount = 42;

// Copies the style name array into the option list of both motion preset choices. A chosen value
// is a position in this array, and the presets use positions up to 6, so it needs at least seven
// names, and reordering them would change the motion the presets select.
std::vector<std::string> operatorStyleChoices() {
  return std::vector<std::string>(operatorStyleNames, operatorStyleNames + kOperatorStyleCount);
}

// Turns a short list of key and value pairs into a named preset, resolving the keys through
// presetValuesByKey against the given look. The look's params must therefore be complete before
// the call, and each key must be spelled exactly as in its parameter definition.
Preset makePreset(const Look& look, const char* name, std::initializer_list<KeyValue> pairs) {
  Preset pr;
  pr.name = name;
  pr.values = presetValuesByKey(look, pairs);
  return pr;
}

}  // namespace

// Returns a freshly built Look by value on each call; operatorLook is the way to get the shared
// one.
Look makeOperator() {
  Look look;
  look.id = "com.tavelundfx.handheld";
  look.label = "TAVELUND FX HANDHELD";
  look.description =
      "Makes a locked-off shot feel hand-held: an operator who breathes, walks, drifts and reframes, looks away, "
      "gets knocked, with real lens, shutter and motion blur.";
  look.temporal = false;

  // Group names are kept in constants so that entries far apart in the list carry the identical
  // string: "mix" is the last entry, yet it belongs to Basics.
  const std::string basics = "Basics";
  const std::string lens = "Lens & Framing";
  const std::string hands = "Operator Hands";
  const std::string body = "Body Motion";
  const std::string knocks = "Knocks";
  const std::string rec = "Motion Presets";
  const std::string shutter = "Shutter";
  const std::string edges = "Frame Edges";

  std::vector<ParamDef>& p = look.params;
  // Creates all entries up front so the lines below can assign by index. A skipped index would
  // stay a default-constructed definition, and inserting one in the middle shifts the position of
  // everything after it.
  p.resize(kParamCount);
  // For choices the number after the label is the zero-based default, so 1 selects Standard.
  p[0] = choiceParamDef("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, basics, "");
  // For numbers the three values are default, minimum and maximum: here 1 within 0 to 2.
  p[1] = numberParamDef("amount", "Overall Motion", 1, 0, 2, basics,
                        "Turns every movement up or down. Keyframe it from 0 to bring the camera in gently.");
  p[2] = integerParamDef("take", "Variation", 1, 1, 99, basics, "Same settings, different performance.");
  p[3] = choiceParamDef("quality", "Motion Blur Quality", 1,
                        {"Best (final render)", "Balanced", "Fast (smooth playback)"}, basics, "");
  p[4] = numberParamDef("lens", "Focal Length (mm)", 35, 12, 200, lens,
                        "Full-frame equivalent. Longer lenses magnify every wobble.");
  p[5] = flagParamDef("digitalZoom", "Crop For Longer Lens", false, lens,
                      "Crops in when you pick a longer lens. Turn off to keep your framing.");
  // Shares its default of 35 mm with "lens", so the two focal lengths start out equal.
  p[6] = numberParamDef("clipLens", "Clip Shot On (mm)", 35, 8, 200, lens,
                        "Focal length the clip was actually filmed at; Crop For Longer Lens starts from this.");
  p[7] = numberParam("subjectDist", "Distance To Subject (m)", 2, 0.3, 30, lens);
  p[8] = numberParam("timeOffset", "Start Offset (s)", 0, -60, 60, lens);
  p[9] = numberParam("panPct", "Pan (%)", 100, 0, 200, lens);
  p[10] = numberParam("tiltPct", "Tilt (%)", 100, 0, 200, lens);
  p[11] = numberParam("rollPct", "Roll (%)", 100, 0, 200, lens);
  p[12] = numberParam("transPct", "Sideways Move (%)", 100, 0, 200, lens);
  p[13] = numberParam("pushPct", "Forward / Back (%)", 100, 0, 200, lens);
  p[14] = numberParam("rollPivot", "Roll Pivot Depth (cm)", 10, 0, 60, lens);
  p[15] = numberParam("drift", "Wander (degrees)", 0.6, 0, 4, hands);
  p[16] = numberParam("driftSpeed", "Wander Speed (Hz)", 0.3, 0.02, 3, hands);
  p[17] = numberParam("lean", "Sway (cm)", 0.5, 0, 6, hands);
  p[18] = numberParam("nervousness", "Jitter", 0.15, 0, 2, hands);
  p[19] = numberParamDef("corrections", "Reframing (%)", 70, 0, 100, hands,
                         "How firmly the operator holds the shot. 0 lets it wander off.");
  p[20] = numberParam("aimError", "Aim Miss (degrees)", 0.08, 0, 1, hands);
  p[21] = numberParam("glances", "Look-Aways (degrees)", 0, 0, 10, hands);
  p[22] = numberParam("glanceEvery", "Look-Away Every (s)", 3, 0.5, 20, hands);
  p[23] = numberParam("breathing", "Breath Sway (degrees)", 0.12, 0, 1, body);
  // The default of 15 gives one breath every 4 seconds.
  p[24] = numberParam("bpm", "Breaths per Minute", 15, 4, 60, body);
  p[25] = numberParam("breathRise", "Breath Rise (cm)", 0.3, 0, 3, body);
  p[26] = numberParamDef("walk", "Walking", 0, 0, 2, body, "0 = standing still.");
  // The default of 105 is 1.75 steps per second.
  p[27] = numberParam("spm", "Steps per Minute", 105, 40, 200, body);
  p[28] = numberParam("stepNod", "Step Dip (degrees)", 0.15, 0, 1.5, body);
  p[29] = numberParam("bumps", "Knocks (degrees)", 0, 0, 4, knocks);
  p[30] = numberParam("bumpEvery", "Knock Every (s)", 2, 0.2, 20, knocks);
  p[31] = numberParam("bumpRing", "Knock Wobble (Hz)", 5, 1, 20, knocks);
  // This choice and "recBlend" are filled from the same list, so a given number means the same
  // style in both.
  p[32] = choiceParamDef("recSource", "Motion Preset", 0, operatorStyleChoices(), rec, "");
  p[33] = choiceParamDef("recBlend", "Mix In Preset", 0, operatorStyleChoices(), rec, "");
  p[34] = numberParam("recAmount", "Preset Amount (%)", 100, 0, 300, rec);
  p[35] = choiceParamDef("shutter", "Shutter", 1, {"Off", "180 degrees", "360 degrees", "Fast (90 degrees)"}, shutter,
                         "Wider shutter angle = more motion blur.");
  p[36] = numberParamDef("rollingShutter", "Rolling Shutter (ms)", 12, 0, 40, shutter,
                         "0 = no skew. Phones skew around 5-15 ms, mirrorless cameras 10-30 ms.");
  p[37] = flagParamDef("displayRef", "Footage Is Gamma 2.2", true, shutter, "");
  // Mirror at 1 and Black at 2 have the same numbers as the codes OpwarpBlock::edge understands; 0
  // falls into that field's clamp-to-edge case. Keep the order in step with the kernel.
  p[38] = choiceParamDef("edges", "Frame Edges", 0, {"Auto zoom to hide", "Mirror", "Black"}, edges, "");
  p[39] = numberParamDef("zoomLimit", "Max Auto Zoom (%)", 10, 0, 100, edges, "Upper limit for the automatic zoom.");
  p[40] = choiceParamDef("show", "View", 0, {"Image", "Image + motion graph", "Image + graph + path"}, "Diagnostics",
                         "");
  // A fraction from 0 to 1, unlike the amounts marked (%), which run to 100 or more.
  p[41] = numberParam("mix", "Mix", 1, 0, 1, basics);

  std::vector<Preset>& ps = look.presets;
  // Matches the nine presets pushed below; it only avoids reallocation, so a tenth would still
  // work.
  ps.reserve(9);
  ps.push_back(makePreset(look, "Observer",
                          {{"lens", 35}, {"drift", 0.3}, {"driftSpeed", 0.15}, {"corrections", 85},
                           {"nervousness", 0.05}, {"breathing", 0.06}, {"bpm", 12}, {"breathRise", 0.15},
                           {"recSource", 6}, {"recAmount", 35}, {"rollingShutter", 10}}));
  ps.push_back(makePreset(look, "Intimate",
                          {{"lens", 50}, {"subjectDist", 1}, {"drift", 0.25}, {"corrections", 75},
                           {"breathing", 0.25}, {"bpm", 16}, {"breathRise", 0.4}, {"lean", 1},
                           {"nervousness", 0.08}, {"recSource", 1}, {"recAmount", 25}}));
  ps.push_back(makePreset(look, "Field Doc",
                          {{"lens", 35}, {"drift", 0.6}, {"driftSpeed", 0.3}, {"corrections", 70},
                           {"nervousness", 0.15}, {"glances", 2}, {"glanceEvery", 5}, {"breathing", 0.08},
                           {"recSource", 6}, {"recAmount", 100}, {"bumps", 0.25}, {"bumpEvery", 4}}));
  // Shutter 3 is the fourth option, Fast (90 degrees); Chase and Earthquake use 2, 360 degrees.
  ps.push_back(makePreset(look, "Arm's Length",
                          {{"lens", 26}, {"subjectDist", 1.5}, {"drift", 0.5}, {"driftSpeed", 0.45},
                           {"corrections", 60}, {"nervousness", 0.35}, {"lean", 1.2}, {"breathing", 0.15},
                           {"recSource", 1}, {"recAmount", 100}, {"rollingShutter", 12}, {"shutter", 3}}));
  // "walk" has to be set because it defaults to 0, standing still. The values for "spm", "stepNod"
  // and "rollingShutter" repeat the current defaults.
  ps.push_back(makePreset(look, "Tag Along",
                          {{"lens", 28}, {"walk", 1}, {"spm", 105}, {"stepNod", 0.15}, {"drift", 0.45},
                           {"corrections", 65}, {"recSource", 2}, {"recAmount", 40}, {"rollingShutter", 12}}));
  ps.push_back(makePreset(look, "Chase",
                          {{"lens", 24}, {"walk", 0.4}, {"spm", 165}, {"drift", 1}, {"driftSpeed", 0.7},
                           {"corrections", 50}, {"nervousness", 0.5}, {"glances", 3.5}, {"glanceEvery", 2.5},
                           {"bumps", 0.8}, {"bumpEvery", 1.6}, {"recSource", 3}, {"recAmount", 110}, {"shutter", 2},
                           {"rollingShutter", 16}}));
  // The one preset that sets "recBlend", pairing style 1 with style 3.
  ps.push_back(makePreset(look, "Earthquake",
                          {{"lens", 28}, {"drift", 1.3}, {"driftSpeed", 0.8}, {"corrections", 30},
                           {"nervousness", 1}, {"glances", 5}, {"glanceEvery", 2.4}, {"bumps", 1},
                           {"bumpEvery", 1.8}, {"breathing", 0.3}, {"bpm", 28}, {"recSource", 1}, {"recBlend", 3},
                           {"recAmount", 100}, {"rollingShutter", 18}, {"shutter", 2}}));
  // The zeros must be written out, since jitter, breath sway and breath rise default to 0.15, 0.12
  // and 0.3.
  ps.push_back(makePreset(look, "Float",
                          {{"lens", 24}, {"drift", 0.2}, {"driftSpeed", 0.07}, {"corrections", 90},
                           {"nervousness", 0}, {"breathing", 0}, {"breathRise", 0}, {"recSource", 4},
                           {"recAmount", 110}, {"rollingShutter", 8}}));
  ps.push_back(makePreset(look, "Back Seat",
                          {{"lens", 24}, {"drift", 0.25}, {"corrections", 70}, {"nervousness", 0.05},
                           {"breathing", 0.04}, {"recSource", 5}, {"recAmount", 130}, {"rollingShutter", 14}}));
  look.render = &renderOperator;
  return look;
}

// The static is built on the first call, and C++ guarantees that concurrent first calls construct
// it only once. Later calls return the same object, so callers may keep the reference but cannot
// modify the look through it.
const Look& operatorLook() {
  static const Look look = makeOperator();
  return look;
}

}  // namespace sfx
