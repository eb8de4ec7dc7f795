// Errors of the render command: a message for the user and the exit code scripts see.
#pragma once
#include <stdexcept>
#include <string>

namespace sfx::cli {

// Exit codes of tavelund-render (listed in --help).
enum ExitCode : int {
  kExitOk = 0,
  kExitRenderFailed = 1,  // the plug-in refused or failed a frame
  kExitUsage = 2,         // bad option, unknown look, preset or parameter, bad value
  kExitInputOutput = 3,   // missing or unreadable input, unwritable output
  kExitBundle = 4,        // the bundle cannot be found or loaded
};

class CliError : public std::runtime_error {
 public:
  CliError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

[[noreturn]] inline void usageError(const std::string& message) { throw CliError(kExitUsage, message); }
[[noreturn]] inline void ioError(const std::string& message) { throw CliError(kExitInputOutput, message); }

}  // namespace sfx::cli
