// Files the command writes appear whole or not at all. Each is written to a temporary file of its
// own beside the target (unique per process and file), every write checked, flushed to the disk and
// only then renamed over the target; any failure removes the temporary file and keeps the old one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace sfx::cli {

// What the target was when the command decided to write it: a later rename replaces only that.
struct TargetState {
  bool exists = false;
  uint64_t device = 0, inode = 0;
  int64_t size = 0, modified = 0;  // bytes; nanoseconds
  unsigned mode = 0;               // permission bits
  bool operator==(const TargetState&) const = default;
};
TargetState targetState(const std::string& path);

// Refuses (I/O error) an existing target that is a folder, or read-only unless `force`.
void checkReplaceable(const std::string& path, bool force);

// SIGINT and SIGTERM remove the temporary files being written (every one in flight) before the
// command ends by the signal (exit status 130 and 143 in a shell).
void removeTempFileOnSignals();

// One object per file; different objects may be used from different threads.
class TempOutput {
 public:
  // Creates the temporary file beside `target`. Throws CliError (I/O) with the reason when it cannot.
  explicit TempOutput(const std::string& target);
  ~TempOutput();  // removes the temporary file unless it was committed
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;

  const std::string& target() const { return target_; }
  const std::string& tempPath() const { return temp_; }
  // Writes bytes at an offset; a short or failed write is remembered with its reason (the first one).
  size_t writeAt(const void* data, size_t bytes, int64_t offset);
  bool failed() const { return !failure_.empty(); }
  int64_t size() const { return size_; }

  // Checks that every byte reached the file, flushes it to the disk and renames it over the target,
  // provided the target is still as `expected` (another process may have written it meanwhile).
  // Throws CliError (I/O) with the reason, leaving the target as it was.
  void commit(const TargetState& expected);
  // Removes the temporary file and throws CliError (I/O): "cannot write TARGET: reason".
  [[noreturn]] void fail(const std::string& reason);

 private:
  std::string target_, temp_;
  int fd_ = -1;
  int64_t size_ = 0;
  std::string failure_;
  bool done_ = false;
  int slot_ = -1;  // where the signal handler finds the temporary file
  void discard();
};

}  // namespace sfx::cli
