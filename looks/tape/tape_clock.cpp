// The camcorder clock: the stamp's date and time with the live clock running, its seven text
// styles, the blink and the viewfinder's counter and minutes. Numbers are written with
// std::to_chars, so no process locale changes them.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "looks/tape/tape_render.h"

namespace sfx {
namespace found {
namespace {

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char* kMonthNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kWeekdays[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
constexpr int kWeekdayOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
// Days in 400 Gregorian years: the calendar repeats after them.
constexpr long long kCycleDays = 146097;
// Seconds of footage beyond which the clock stops counting (far past any real clip).
constexpr double kMaxSeconds = 1.0e15;

long long floorDiv(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
long long floorMod(long long a, long long b) { return a - floorDiv(a, b) * b; }

bool leapYear(long long y) { return (floorMod(y, 4) == 0 && floorMod(y, 100) != 0) || floorMod(y, 400) == 0; }

int monthDays(int month, long long year) { return month == 2 && leapYear(year) ? 29 : kMonthDays[month - 1]; }

// Whole seconds of footage at `time` frames: floor(time / fps), held to a sane range.
long long footageSeconds(double time, double fps) {
  const double s = std::floor(time / clipRate(fps));
  if (!std::isfinite(s)) return 0;
  return static_cast<long long>(std::clamp(s, -kMaxSeconds, kMaxSeconds));
}

// v in decimal, zero-padded to `width` digits.
std::string num(long long v, int width = 0) {
  char buf[32];
  const bool negative = v < 0;
  const unsigned long long mag = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  const auto r = std::to_chars(buf, buf + sizeof buf, mag);
  std::string digits(buf, r.ptr);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

}  // namespace

double clipRate(double fps) { return std::isfinite(fps) && fps > 0.0 ? std::max(fps, 1.0) : 24.0; }

StampDate stampDate(int year, int month, int day, int hour, int minute, int second, bool live, double time,
                    double fps) {
  long long secs = static_cast<long long>(hour) * 3600 + static_cast<long long>(minute) * 60 + second;
  if (live) secs += footageSeconds(time, fps);
  StampDate d;
  long long y = year;
  int m = std::clamp(month, 1, 12);
  long long dd = std::clamp(day, 1, monthDays(m, y));
  dd += floorDiv(secs, 86400);
  secs = floorMod(secs, 86400);
  // Whole 400-year cycles first, so a far time takes few steps; then month by month, forwards
  // past a month's end and backwards (borrowing) before its first day.
  const long long cycles = floorDiv(dd - 1, kCycleDays);
  dd -= cycles * kCycleDays;
  y += cycles * 400;
  while (dd > monthDays(m, y)) {
    dd -= monthDays(m, y);
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  d.year = y;
  d.month = m;
  d.day = static_cast<int>(dd);
  d.hours = static_cast<int>(secs / 3600);
  d.minutes = static_cast<int>(secs / 60 % 60);
  d.seconds = static_cast<int>(secs % 60);
  const long long wy = m < 3 ? y - 1 : y;
  d.weekday = static_cast<int>(
      floorMod(wy + floorDiv(wy, 4) - floorDiv(wy, 100) + floorDiv(wy, 400) + kWeekdayOffsets[m - 1] + d.day, 7));
  return d;
}

StampLines stampLines(int style, const StampDate& d, double time, double fps) {
  const int h12 = d.hours % 12 == 0 ? 12 : d.hours % 12;
  const std::string half = d.hours >= 12 ? "PM" : "AM";
  const std::string month = kMonthNames[std::clamp(d.month, 1, 12) - 1];
  const std::string yy = num(floorMod(d.year, 100), 2);
  const std::string clock12 = num(h12) + ":" + num(d.minutes, 2) + ":" + num(d.seconds, 2) + half;
  const std::string longDate = month + "  " + num(d.day) + " " + num(d.year);
  StampLines s;
  switch (style) {
    case 1:
      s.first = num(h12) + ":" + num(d.minutes, 2) + " " + half;
      s.second = num(d.month) + "/" + num(d.day) + "/" + yy;
      break;
    case 2:
      s.first = month + "." + num(d.day) + " " + num(d.year);
      break;
    case 3:
      s.first = clock12;
      s.second = longDate;
      break;
    case 4:
      s.first = longDate;
      s.second = clock12;
      break;
    case 5:
      s.first = num(d.day) + ". " + num(d.month) + ". " + yy;
      break;
    case 6: {
      const double whole = std::floor(time);
      const long long frame =
          std::isfinite(whole)
              ? floorMod(static_cast<long long>(std::clamp(whole, -kMaxSeconds, kMaxSeconds)), std::llround(clipRate(fps)))
              : 0;
      s.first = num(d.month) + "/" + num(d.day) + "/" + yy + " " + kWeekdays[d.weekday];
      s.second = num(d.hours, 2) + ":" + num(d.minutes, 2) + ":" + num(d.seconds, 2) + ":" + num(frame, 2);
      break;
    }
    case 7:
      s.first = num(d.year, 4) + "/" + num(d.month, 2) + "/" + num(d.day, 2) + " " + num(d.hours, 2) + ":" +
                num(d.minutes, 2);
      break;
    default:
      break;
  }
  return s;
}

bool blinkShows(double time, double fps, double share) {
  const double rate = clipRate(fps);
  double r = std::fmod(time, rate);
  if (std::isnan(r)) return false;
  // Before the clip's start the blink keeps its rhythm.
  if (r < 0.0) r += rate;
  return r < share * rate;
}

std::string counterText(long long start, double time, double fps) {
  const long long c = std::max(0LL, start + footageSeconds(time, fps));
  return num(c / 3600) + ":" + num(c / 60 % 60, 2) + ":" + num(c % 60, 2);
}

std::string minutesText(long long minutes) { return num(minutes) + "min"; }

}  // namespace found
}  // namespace sfx
