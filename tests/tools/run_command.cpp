/*
 * Forks a child that runs the built command with stdout and stderr sent to files in a per-run
 * folder, then turns its exit status and those files into a CommandResult. The constructor returns
 * without waiting for the child, so a caller can signal it before wait() collects the result;
 * runRender does both in one step. wait() deletes the run's folder and keeps the result, so later
 * calls return the same one.
 */
#include "run_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef TAVELUND_RENDER
#error "TAVELUND_RENDER must name the built command"
#endif

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs in the forked child, so a failure ends that child with 125 instead of returning into a copy
// of the test. A negative value leaves the inherited limit alone.
void limit(int resource, long long bytes) {
  if (bytes < 0) return;
  const rlimit r{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  if (setrlimit(resource, &r) != 0) _exit(125);
}

// This test process's own folder under the temporary folder, removed when the process ends.
struct ScratchRoot {
  std::filesystem::path path;
  ScratchRoot() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("tavelund_tools_" + std::to_string(getpid()));
  }
  ~ScratchRoot() {
    // The error_code overload reports failure without throwing a filesystem error out of a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

std::string scratchFolder(const std::string& name) {
  // Built on the first call and destroyed at process exit. Asking for the same name again wipes
  // what the earlier call left.
  static ScratchRoot root;
  std::filesystem::path p = root.path / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

RunningCommand::RunningCommand(const std::vector<std::string>& args, const ChildLimits& limits) {
  static std::atomic<int> runs{0};
  dir_ = scratchFolder("io_" + std::to_string(++runs));
  const std::string outPath = dir_ + "/stdout", errPath = dir_ + "/stderr";
  std::vector<std::string> argv{TAVELUND_RENDER};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers reach into argv's strings, so argv must not change between here and execv.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The bundle's diagnostic log goes to this run's own folder, not a file shared by parallel tests.
    setenv("TEMP", dir_.c_str(), 1);
    // Also caps the captured stdout and stderr, which are regular files.
    limit(RLIMIT_FSIZE, limits.fileSize);
    limit(RLIMIT_AS, limits.addressSpace);
    // An ignored signal stays ignored across execv, so this reaches the command itself.
    if (limits.ignoreFileSizeSignal) ::signal(SIGXFSZ, SIG_IGN);
    // The test runner's own signal settings are not the user's.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
}

RunningCommand::~RunningCommand() {
  if (!waited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    wait();
  }
}

void RunningCommand::signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

CommandResult RunningCommand::wait() {
  if (waited_) return result_;
  waited_ = true;
  int status = 0;
  // If fork or waitpid failed, exitCode keeps its -1. A child killed by signal 9 gives 128 + 9 =
  // 137.
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_)
    result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result_.out = slurp(dir_ + "/stdout");
  result_.err = slurp(dir_ + "/stderr");
  std::filesystem::remove_all(dir_);
  return result_;
}

CommandResult runRender(const std::vector<std::string>& args, const ChildLimits& limits) {
  return RunningCommand(args, limits).wait();
}
