// The diagnostic log: one line per event in TavelundFX_log.txt in the user's own log folder
// (TavelundFX-<uid>, mode 0700, under the temporary folder). The first line a bundle writes in a
// process starts the file afresh; at most 3001 lines per process. The file is opened only as a
// regular file of the user's, never through a link, so nobody else can point it elsewhere.
//
// Two kinds of line share the file. Routine lines (logLine: "render ok", PERF, "ready") stop after
// 3001 per process, so a host that renders for days does not grow the file. Lines about a failure
// or a fallback (logAlert) are not held by that cap, so a render that fails after thousands of good
// ones still leaves its line; they stop after 2000 of their own, so a failure that repeats on every
// frame cannot fill the disk either.
#pragma once
#include <string>

namespace sfx {

// A routine line (at most kRoutineLines per process).
void logLine(const std::string& line);
// A line about a failure or a fallback (at most kAlertLines per process, whatever the routine
// lines have used).
void logAlert(const std::string& line);
constexpr int kRoutineLines = 3001;
constexpr int kAlertLines = 2000;

// Path the next line goes to.
std::string logPath();

// Whether the last attempt to write a line reached the file, and when not, why. Lets a failure
// text point at the log only when there is one.
struct LogStatus {
  bool written = false;  // the last line attempted was written
  bool tried = false;    // a line has been attempted since load
  std::string path;      // the file of the last attempt
  std::string error;     // why it could not be written (empty when written)
};
LogStatus logStatus();
// " (details in <path>)" after a written line, " (the log could not be written: <why>)" after one
// that was lost, empty before any line.
std::string logReference();

// Tests: forget the count so the next line starts the file again.
void resetLogForTesting();

}  // namespace sfx
