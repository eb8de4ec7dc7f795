// The diagnostic log: one line per event in TavelundFX_log.txt in the log folder. The first
// line a bundle writes in a process starts the file afresh; at most 3001 lines per process.
#pragma once
#include <string>

namespace sfx {

void logLine(const std::string& line);

// Path the next line goes to.
std::string logPath();
// Tests: forget the count so the next line starts the file again.
void resetLogForTesting();

}  // namespace sfx
