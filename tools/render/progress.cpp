/*
 * Rewrites one console line as frames complete, timing the rate from construction, and wipes it at
 * the end or on destruction; does nothing when stderr is not a terminal.
 */
#include "tools/render/progress.h"

#include <unistd.h>

#include <cstdio>

#include "tools/render/image.h"

namespace sfx::cli {

Progress::Progress(std::string label, int total)
    : label_(std::move(label)), total_(total), enabled_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { finish(); }

void Progress::update(int done) {
  if (!enabled_) return;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double fps = secs > 0 && done > 0 ? done / secs : 0.0;
  const int pct = total_ > 0 ? done * 100 / total_ : 100;
  char eta[32] = "";
  // 10 of 40 frames in 5 s is 2.0 fps, so 30 / 2 gives "eta 15s"; without a rate it stays blank.
  if (fps > 0 && done < total_) std::snprintf(eta, sizeof eta, "  eta %.0fs", (total_ - done) / fps);
  char line[160];
  std::snprintf(line, sizeof line, "\r\033[K%s  frame %d/%d  %3d%%  %.1f fps%s", label_.c_str(), done, total_, pct, fps, eta);
  // Also while a decoder ahead of the render has stderr silenced.
  printToConsole(line);
  shown_ = true;
}

void Progress::finish() {
  if (!enabled_ || !shown_) return;
  printToConsole("\r\033[K");
  shown_ = false;
}

}  // namespace sfx::cli
