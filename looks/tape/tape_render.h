// The TAPE render: camera sensor at the camera's working size, date burn-in, colour bandwidth,
// tape wear, codec blocks, the monitor back at the output size, the night glow and the
// viewfinder graphics on top. Nothing is kept between renders but the text engine's atlas.
#pragma once
#include <cstdint>
#include <string>

#include "engine/ctx.h"
#include "looks/tape/tape_kernels.h"

namespace sfx {
namespace found {

// The timing and geometry of one render.
struct FramePlan {
  double held = 0.0;       // render time held to the limited frame rate
  double fetchAt = 0.0;    // time the current frame is fetched at (whole when the rate is limited)
  uint32_t seed = 3;       // floor(held) * 7 + 3, wrapping
  float xOff = 0.0f;       // active area between side bars, output pixels
  float activeW = 0.0f;
  int32_t workW = 8;       // working size
  int32_t workH = 72;
  float lineScale = 0.15f;  // workH / 480
};

// The frame rate of a clip as the look uses it: 24 when the clip gives none (or nonsense).
double clipRate(double fps);

// Plans a render of a W x H frame at `time`; `fpsChoice` the rounded "fpsLimit", `format` the
// rounded "format", `lines` the rounded "lines", `codec` whether a codec runs.
FramePlan planFrame(int W, int H, double time, double fps, int fpsChoice, int format, int lines, bool codec);

// The date and time after the live clock has run, normalised (month 1..12, day within it).
struct StampDate {
  long long year = 1993;
  int month = 6, day = 12;
  int hours = 15, minutes = 42, seconds = 7;
  int weekday = 0;  // 0 Sunday
};
StampDate stampDate(int year, int month, int day, int hour, int minute, int second, bool live, double time,
                    double fps);

// The one or two lines of stamp style 1..7 (anything else: none) at `time` frames.
struct StampLines {
  std::string first, second;
};
StampLines stampLines(int style, const StampDate& date, double time, double fps);

// True while a blinking element shows: the first `share` of every second of footage.
bool blinkShows(double time, double fps, double share);

// The viewfinder's tape counter: `start` seconds plus the footage's whole seconds, never below 0.
std::string counterText(long long start, double time, double fps);
// The battery's minutes left.
std::string minutesText(long long minutes);

}  // namespace found

void renderFound(Ctx& ctx, const Params& params);

}  // namespace sfx
