// Runs the built tavelund-render as a user would: a child process, its output and exit code.
#pragma once
#include <string>
#include <vector>

struct CommandResult {
  int exitCode = -1;
  std::string out, err;
};

// Runs the command with `args`; stdin is empty, stdout and stderr are captured.
CommandResult runRender(const std::vector<std::string>& args);

// A fresh empty folder under the test's temporary folder.
std::string scratchFolder(const std::string& name);
