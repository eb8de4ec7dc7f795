// Runs the built tavelund-render as a user would: a child process, its output and exit code.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

struct CommandResult {
  int exitCode = -1;  // 128 + the signal when a signal ended it, as a shell shows it
  std::string out, err;
};

// What the child's world is like beyond its arguments.
struct ChildLimits {
  long long fileSize = -1;     // bytes a file may grow to (ulimit -f); -1: unlimited
  long long addressSpace = -1; // bytes of address space (ulimit -v); -1: unlimited
  bool ignoreFileSizeSignal = false;  // SIGXFSZ ignored, so a write past the limit fails instead
};

// The command started and not yet waited for.
class RunningCommand {
 public:
  RunningCommand(const std::vector<std::string>& args, const ChildLimits& limits);
  ~RunningCommand();
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;
  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  CommandResult wait();

 private:
  pid_t pid_ = -1;
  std::string dir_;
  bool waited_ = false;
  CommandResult result_;
};

// Runs the command with `args`; stdin is empty, stdout and stderr are captured.
CommandResult runRender(const std::vector<std::string>& args, const ChildLimits& limits = {});

// A fresh empty folder under the test's temporary folder.
std::string scratchFolder(const std::string& name);
