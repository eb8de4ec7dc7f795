// The diagnostic log: one line per event in TavelundFX_log.txt in the user's own log folder
// (TavelundFX-<uid>, mode 0700, under the temporary folder). The first line a bundle writes in a
// process starts the file afresh; at most 3001 lines per process. The file is opened only as a
// regular file of the user's, never through a link, so nobody else can point it elsewhere.
#pragma once
#include <string>

namespace sfx {

void logLine(const std::string& line);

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
