// The camcorder clock of TAPE: every stamp style's text for known dates and times, the live clock
// across midnight, month ends and new year, leap years, times before the clip's start, the blink,
// and the viewfinder counter and minutes.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <string>

#include "looks/tape/tape_render.h"

namespace {

using sfx::found::StampDate;
using sfx::found::StampLines;

// One table row's input: the start date and time, then the position in the clip. The rows fill it
// with braces in declaration order, so reordering fields would silently change what they mean.
struct Clock {
  int year, month, day, hour, minute, second;
  // When false the clock is held: the "clock held" row is 2500 frames in, yet still reads
  // 3:42:07PM.
  bool live;
  // The time is counted in frames, not seconds, and may be negative or fractional: 250 at 25 fps
  // is ten seconds. An fps of 0 counts as 24, so 48 frames then add two seconds.
  double time, fps;
};

// Takes a clock through both steps, start to current date, then date to text. Both get the same
// time and fps, because style 6 ends in the frame within the second and must describe the same
// moment as the date.
StampLines lines(int style, const Clock& c) {
  const StampDate d =
      sfx::found::stampDate(c.year, c.month, c.day, c.hour, c.minute, c.second, c.live, c.time, c.fps);
  return sfx::found::stampLines(style, d, c.time, c.fps);
}

// Live but at time 0, so the stamp equals the start itself. The date is a Saturday, which style 6
// prints.
const Clock kDefault{1993, 6, 12, 15, 42, 7, true, 0.0, 25.0};

// Impossible dates are clamped, not carried over: February 31st 1997 becomes the 28th, and month
// 13 with day 0 becomes December 1st. Times before the start round down to the earlier second:
// frame -1 at 25 fps turns 15:42:07 into 15:42:06 with frame 24, not into 15:42:07 with a negative
// frame.
TEST(TapeClock, EveryStyleOfEveryCase) {
  struct Case {
    const char* what;
    Clock clock;
    int style;
    const char* first;
    // Empty for the styles that print a single line; style 0 leaves both lines empty.
    const char* second;
  } cases[] = {
      {"defaults", kDefault, 1, "3:42 PM", "6/12/93"},
      {"defaults", kDefault, 2, "JUN.12 1993", ""},
      {"defaults", kDefault, 3, "3:42:07PM", "JUN  12 1993"},
      {"defaults", kDefault, 4, "JUN  12 1993", "3:42:07PM"},
      {"defaults", kDefault, 5, "12. 6. 93", ""},
      {"defaults", kDefault, 6, "6/12/93 SAT", "15:42:07:00"},
      {"defaults", kDefault, 7, "1993/06/12 15:42", ""},
      {"no stamp", kDefault, 0, "", ""},
      {"living room preset", {1989, 12, 23, 17, 4, 0, true, 0.0, 24.0}, 1, "5:04 PM", "12/23/89"},
      {"live clock ten seconds in", {1993, 6, 12, 15, 42, 7, true, 250.0, 25.0}, 6, "6/12/93 SAT", "15:42:17:00"},
      {"frame within the second", {1993, 6, 12, 15, 42, 7, true, 263.0, 25.0}, 6, "6/12/93 SAT", "15:42:17:13"},
      {"clock held", {1993, 6, 12, 15, 42, 7, false, 2500.0, 25.0}, 3, "3:42:07PM", "JUN  12 1993"},
      {"midnight and new year", {1999, 12, 31, 23, 59, 59, true, 25.0, 25.0}, 3, "12:00:00AM", "JAN  1 2000"},
      {"midnight and new year", {1999, 12, 31, 23, 59, 59, true, 25.0, 25.0}, 4, "JAN  1 2000", "12:00:00AM"},
      {"midnight and new year", {1999, 12, 31, 23, 59, 59, true, 25.0, 25.0}, 6, "1/1/00 SAT", "00:00:00:00"},
      {"noon", {1995, 1, 1, 12, 0, 0, false, 0.0, 25.0}, 1, "12:00 PM", "1/1/95"},
      {"just before midnight", {1995, 1, 1, 23, 59, 0, false, 0.0, 25.0}, 1, "11:59 PM", "1/1/95"},
      {"february 31st, leap 1996", {1996, 2, 31, 10, 0, 0, false, 0.0, 25.0}, 7, "1996/02/29 10:00", ""},
      {"february 31st, leap 2000", {2000, 2, 31, 10, 0, 0, false, 0.0, 25.0}, 7, "2000/02/29 10:00", ""},
      {"february 31st, 1997", {1997, 2, 31, 10, 0, 0, false, 0.0, 25.0}, 7, "1997/02/28 10:00", ""},
      {"february 29th, 1900 is no leap year", {1900, 2, 29, 10, 0, 0, false, 0.0, 25.0}, 7, "1900/02/28 10:00", ""},
      {"april 31st", {1994, 4, 31, 10, 0, 0, false, 0.0, 25.0}, 7, "1994/04/30 10:00", ""},
      {"day 0 and month 13 held", {1994, 13, 0, 10, 0, 0, false, 0.0, 25.0}, 7, "1994/12/01 10:00", ""},
      {"leap day rolls into march", {1996, 2, 29, 23, 59, 59, true, 30.0, 30.0}, 7, "1996/03/01 00:00", ""},
      {"feb 28 rolls to 29 in a leap year", {2004, 2, 28, 23, 59, 59, true, 24.0, 24.0}, 2, "FEB.29 2004", ""},
      {"feb 28 rolls to march otherwise", {2003, 2, 28, 23, 59, 59, true, 24.0, 24.0}, 2, "MAR.1 2003", ""},
      {"a month end", {1998, 4, 30, 23, 59, 59, true, 24.0, 24.0}, 5, "1. 5. 98", ""},
      {"forty days of footage", {1998, 10, 4, 15, 31, 40, true, 40.0 * 86400 * 24, 24.0}, 4, "NOV  13 1998",
       "3:31:40PM"},
      {"two seconds before the start", {1993, 6, 12, 15, 42, 7, true, -50.0, 25.0}, 6, "6/12/93 SAT", "15:42:05:00"},
      {"a part second before the start", {1993, 6, 12, 15, 42, 7, true, -1.0, 25.0}, 6, "6/12/93 SAT", "15:42:06:24"},
      {"before the start across midnight", {1995, 1, 1, 0, 0, 0, true, -25.0, 25.0}, 3, "11:59:59PM", "DEC  31 1994"},
      {"before the start across march 1st", {1996, 3, 1, 0, 0, 1, true, -50.0, 25.0}, 7, "1996/02/29 23:59", ""},
      {"no frame rate: 24", {1993, 6, 12, 15, 42, 7, true, 48.0, 0.0}, 6, "6/12/93 SAT", "15:42:09:00"},
      {"a time that is not a number", {1993, 6, 12, 15, 42, 7, true, std::nan(""), 25.0}, 6, "6/12/93 SAT",
       "15:42:07:00"},
  };
  for (const Case& c : cases) {
    const StampLines s = lines(c.style, c.clock);
    // The style joins the label in the message because several rows share one label.
    EXPECT_EQ(s.first, c.first) << c.what << ", style " << c.style;
    EXPECT_EQ(s.second, c.second) << c.what << ", style " << c.style;
  }
}

// Checks the date arithmetic against the calendar of std::chrono, so the expected values don't
// come from the code under test. The asserts stop at the first wrong day, and the message gives
// its offset from the start.
TEST(TapeClock, WeekdaysAgreeWithTheStandardCalendar) {
  using namespace std::chrono;
  // Sunday comes first to match c_encoding, which numbers the days from Sunday as 0 to Saturday as
  // 6. StampDate's weekday has to use the same numbering.
  const char* names[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  // Every 13th day from 1975 to 2031, stepped through the live clock from one start date.
  for (int n = 0; n < 56 * 366; n += 13) {
    // The product has to be done in double: 20488 days at 25 fps is over 44 billion frames, too
    // many for a 32-bit int. As 13 and 7 share no factor, the steps also visit all the weekdays.
    const StampDate d = sfx::found::stampDate(1975, 1, 1, 0, 0, 0, true, n * 86400.0 * 25.0, 25.0);
    const year_month_day want{sys_days{year{1975} / January / 1} + days{n}};
    ASSERT_EQ(d.year, static_cast<int>(want.year())) << n;
    ASSERT_EQ(d.month, static_cast<int>(static_cast<unsigned>(want.month()))) << n;
    ASSERT_EQ(d.day, static_cast<int>(static_cast<unsigned>(want.day()))) << n;
    const unsigned wd = weekday{sys_days{want}}.c_encoding();
    ASSERT_EQ(d.weekday, static_cast<int>(wd)) << n;
    const StampLines s = sfx::found::stampLines(6, d, 0.0, 25.0);
    ASSERT_NE(s.first.find(names[wd]), std::string::npos) << s.first;
  }
  // Backwards from 1975 too: the borrowing keeps the calendar.
  for (int n = 1; n < 800; n += 7) {
    // Starting from Wednesday, January 1st 1975, offsets 1, 8, 15 and so on all land on a Tuesday,
    // while the date goes back to October 1972.
    const StampDate d = sfx::found::stampDate(1975, 1, 1, 0, 0, 0, true, -n * 86400.0 * 25.0, 25.0);
    const year_month_day want{sys_days{year{1975} / January / 1} - days{n}};
    ASSERT_EQ(d.year, static_cast<int>(want.year())) << n;
    ASSERT_EQ(d.month, static_cast<int>(static_cast<unsigned>(want.month()))) << n;
    ASSERT_EQ(d.day, static_cast<int>(static_cast<unsigned>(want.day()))) << n;
    ASSERT_EQ(d.weekday, static_cast<int>(weekday{sys_days{want}}.c_encoding())) << n;
  }
}

TEST(TapeClock, AFarTimeStaysAValidDate) {
  // At 25 fps, 1e13 frames is over twelve thousand years, and 1e300 is beyond any built-in integer
  // type. Only the ranges are checked, not a particular date.
  for (double t : {1e13, -1e13, 1e300, -1e300}) {
    const StampDate d = sfx::found::stampDate(1993, 6, 12, 15, 42, 7, true, t, 25.0);
    EXPECT_GE(d.month, 1);
    EXPECT_LE(d.month, 12);
    EXPECT_GE(d.day, 1);
    EXPECT_LE(d.day, 31);
    EXPECT_GE(d.hours, 0);
    EXPECT_LT(d.hours, 24);
    const StampLines s = sfx::found::stampLines(6, d, t, 25.0);
    // A minus sign here would mean that a negative hour, minute, second or frame reached the text.
    EXPECT_EQ(s.second.find('-'), std::string::npos) << s.second;
  }
}

TEST(TapeClock, ClipRateIsAtLeastOneFrameASecond) {
  EXPECT_EQ(sfx::found::clipRate(25.0), 25.0);
  EXPECT_EQ(sfx::found::clipRate(0.5), 1.0);
  // Zero, negative, not-a-number and infinite rates fall back to 24, whereas a small positive one
  // such as 0.5 is raised to 1.
  for (double bad : {0.0, -24.0, std::nan(""), HUGE_VAL}) EXPECT_EQ(sfx::found::clipRate(bad), 24.0) << bad;
}

TEST(TapeClock, BlinkShowsTheFirstPartOfEverySecond) {
  int shown = 0;
  for (int t = 0; t < 25; ++t) {
    const bool on = sfx::found::blinkShows(t, 25.0, 0.6);
    // The limit itself is hidden: frame 14 is at 0.56 of the second and shows, frame 15 is at
    // exactly 0.6 and doesn't.
    EXPECT_EQ(on, t <= 14) << t;
    shown += on;
  }
  EXPECT_EQ(shown, 15);
  // REC: 65 %, frames 0-16 of each second.
  EXPECT_TRUE(sfx::found::blinkShows(16.0, 25.0, 0.65));
  EXPECT_FALSE(sfx::found::blinkShows(17.0, 25.0, 0.65));
  EXPECT_TRUE(sfx::found::blinkShows(50.0 + 16.0, 25.0, 0.65));
  // Before the start the rhythm goes on: -10 is frame 15 of its second.
  EXPECT_FALSE(sfx::found::blinkShows(-10.0, 25.0, 0.6));
  // Frame -20 wraps to frame 5 of its second, 0.2 of the way in, so it shows.
  EXPECT_TRUE(sfx::found::blinkShows(-20.0, 25.0, 0.6));
  EXPECT_FALSE(sfx::found::blinkShows(std::nan(""), 25.0, 0.6));
}

TEST(TapeClock, CounterAndMinutes) {
  struct Case {
    // In seconds, while time is in frames: 35999 is 9:59:59, and 25 frames at 25 fps bring it to
    // 10:00:00. Part seconds are dropped, and a total below zero shows as 0:00:00.
    long long start;
    double time, fps;
    const char* text;
  } cases[] = {
      {0, 0.0, 25.0, "0:00:00"},          {35999, 0.0, 25.0, "9:59:59"},    {35999, 25.0, 25.0, "10:00:00"},
      {3072, 0.0, 24.0, "0:51:12"},       {59, 23.0, 24.0, "0:00:59"},      {59, 24.0, 24.0, "0:01:00"},
      {0, -24.0, 24.0, "0:00:00"},        {10, -48.0, 24.0, "0:00:08"},     {0, -1e300, 24.0, "0:00:00"},
      {0, std::nan(""), 24.0, "0:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(sfx::found::counterText(c.start, c.time, c.fps), c.text) << c.start << " " << c.time;
  EXPECT_EQ(sfx::found::minutesText(0), "0min");
  EXPECT_EQ(sfx::found::minutesText(60), "60min");
  EXPECT_EQ(sfx::found::minutesText(999), "999min");
}

TEST(TapeClock, TextsDoNotFollowTheProcessLocale) {
  // A locale with digit grouping, where one is installed; the texts stay the same either way.
  const std::string before = sfx::found::counterText(35999, 0.0, 25.0) + lines(7, kDefault).first;
  const char* set = nullptr;
  // setlocale returns null for a locale that isn't installed, so the loop stops at the first one
  // that takes effect. If none does, both texts are made under the same locale.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "en_IN.UTF-8", "C.UTF-8"})
    if ((set = std::setlocale(LC_ALL, name))) break;
  const std::string after = sfx::found::counterText(35999, 0.0, 25.0) + lines(7, kDefault).first;
  // The locale belongs to the whole process, so it is put back to "C", the one a program starts
  // with, before other tests run.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(before, after) << (set ? set : "no other locale");
}

}  // namespace
