// PluginProcess: a plugin launched as a child process the way a host launches it, with a chosen
// environment and its standard output and error on pipes. Both pipes are drained all the time
// (trace-level JSON on standard error would otherwise fill its pipe and block the plugin's
// logger); the last kKeptOutput bytes of each are kept and can be waited for, so a plugin that
// logs for days costs a bounded amount of memory. All methods are thread-safe.
#ifndef TOOLS_HOST_EMULATOR_PLUGIN_PROCESS_H_
#define TOOLS_HOST_EMULATOR_PLUGIN_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"

namespace host_emulator {

// Bytes of each output stream that a PluginProcess keeps: the most recent ones.
inline constexpr size_t kKeptOutput = 4 << 20;

struct LaunchOptions {
  std::string path;
  std::vector<std::string> args;  // after the program name
  // The whole environment of the plugin, "NAME=value" each.
  std::vector<std::string> env;
  // Called with every block read from the plugin's standard error (on the drain thread).
  std::function<void(std::string_view)> on_stderr;
};

// The environment of this process plus `extra` ("NAME=value"; a later name replaces an earlier).
std::vector<std::string> InheritedEnv(const std::vector<std::string>& extra);

// How the process ended.
struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit status, or the signal number
  std::string Text() const;
};

class PluginProcess {
 public:
  // Starts the plugin.
  static base::Result<std::unique_ptr<PluginProcess>> Launch(const LaunchOptions& options);
  // Kills the plugin when it still runs and reaps it.
  ~PluginProcess();

  pid_t pid() const { return pid_; }

  // The first line on standard output without its line feed; an error when the output ends
  // first or `timeout` passes.
  base::Result<std::string> ReadHandshakeLine(std::chrono::milliseconds timeout) EXCLUDES(mu_);
  // What was read from standard output / standard error so far (the last kKeptOutput bytes).
  std::string Stdout() const EXCLUDES(mu_);
  std::string Stderr() const EXCLUDES(mu_);
  // Waits until what is kept of standard error contains `text` `count` times; false on timeout.
  bool WaitForStderr(const std::string& text, int count, std::chrono::milliseconds timeout)
      EXCLUDES(mu_);
  // Waits until both pipes have reached end of input; false on timeout.
  bool WaitForOutputEnd(std::chrono::milliseconds timeout) EXCLUDES(mu_);

  // Sends `sig` to the plugin.
  base::Status Signal(int sig) EXCLUDES(mu_);
  // The exit status, waiting up to `timeout`; an error on timeout.
  base::Result<ExitStatus> Wait(std::chrono::milliseconds timeout) EXCLUDES(mu_);

 private:
  using Clock = base::CondVar::Clock;

  PluginProcess() = default;
  // Reads `fd` to its end on a drain thread.
  void Drain(int fd, bool is_stderr) EXCLUDES(mu_);
  // Drops the oldest output beyond kKeptOutput.
  void Trim(bool is_stderr) REQUIRES(mu_);

  // Set before the threads start, never changed.
  pid_t pid_ = -1;
  std::function<void(std::string_view)> on_stderr_;

  mutable base::Mutex mu_;
  base::CondVar cv_;  // signalled on output, on the end of a pipe and on the exit
  std::string stdout_ GUARDED_BY(mu_);
  std::string stderr_ GUARDED_BY(mu_);
  size_t stdout_taken_ GUARDED_BY(mu_) = 0;  // bytes of stdout_ consumed by ReadHandshakeLine
  int open_pipes_ GUARDED_BY(mu_) = 2;
  bool stdout_closed_ GUARDED_BY(mu_) = false;
  std::optional<ExitStatus> exit_ GUARDED_BY(mu_);
  std::thread stdout_thread_;
  std::thread stderr_thread_;
  std::thread wait_thread_;
};

// Counts the occurrences of `needle` in `haystack`.
int CountOccurrences(const std::string& haystack, const std::string& needle);

}  // namespace host_emulator

#endif  // TOOLS_HOST_EMULATOR_PLUGIN_PROCESS_H_
