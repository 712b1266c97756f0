// Outputs: where a logger hands each finished line, in one call per line, and the optional
// capabilities an output may offer. A logger calls its output under the logger tree's lock, so an
// output used by one tree needs no locking of its own; FdOutput is safe from any thread anyway.
#ifndef LOGGING_OUTPUT_H_
#define LOGGING_OUTPUT_H_

#include <memory>
#include <string_view>

#include "base/result.h"
#include "logging/level.h"

namespace logging {

// A byte writer that takes whole blocks.
class Output {
 public:
  virtual ~Output() = default;
  // Writes all of `block`, or returns why it could not.
  virtual base::Status Write(std::string_view block) = 0;
};

// An output that wants the level of each line with it; the logger then calls LevelWrite
// instead of Write. No output in the plugin offers it.
class LevelWriter {
 public:
  virtual ~LevelWriter() = default;
  virtual base::Status LevelWrite(Level level, std::string_view block) = 0;
};

// An output that knows whether colour escapes make sense on it. No output in the plugin offers
// it.
class ColorCapable {
 public:
  virtual ~ColorCapable() = default;
  virtual bool SupportsColor() const = 0;
};

// An output over a file descriptor (used to ask whether it is a terminal).
class HasFd {
 public:
  virtual ~HasFd() = default;
  virtual int Fd() const = 0;
};

// Something with buffered data to push out before an output is replaced
// (OutputResettable::ResetOutputWithFlush). Nothing in the plugin uses it.
class Flushable {
 public:
  virtual ~Flushable() = default;
  virtual base::Status Flush() = 0;
};

// Writes each block to a file descriptor with write(2), retrying interrupted and partial
// writes. A closed pipe gives EPIPE, not a signal, as long as the process ignores SIGPIPE.
class FdOutput final : public Output, public HasFd {
 public:
  // Writes to `fd`; closes it on destruction only when `owned`.
  explicit FdOutput(int fd, bool owned = false) : fd_(fd), owned_(owned) {}
  ~FdOutput() override;
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  // An output over a private duplicate of `fd` (close-on-exec), so that later redirection of
  // `fd` does not change where the lines go.
  static base::Result<std::shared_ptr<FdOutput>> Duplicate(int fd);

  base::Status Write(std::string_view block) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
  bool owned_;
};

// The process's standard error descriptor (2), shared; the output of loggers given none.
std::shared_ptr<Output> DefaultOutput();

}  // namespace logging

#endif  // LOGGING_OUTPUT_H_
