// A child process for tests that drive a program through its standard input and read its
// standard output line by line (its standard error stays the test's). Every wait is bounded by
// the caller's timeout; the destructor kills the child if it is still running. Used by one
// thread.
#ifndef BASE_TESTING_CHILD_PROCESS_H_
#define BASE_TESTING_CHILD_PROCESS_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/fd_write.h"
#include "base/unique_fd.h"

namespace base::testing {

class ChildProcess {
 public:
  // Starts `args` (args[0] a path) with exactly the environment `env` ("NAME=value" each).
  ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    // A child that died must fail the test, not end it with SIGPIPE at the next write.
    ::signal(SIGPIPE, SIG_IGN);
    // The child's ends are closed here once it has its copies.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    const UniqueFd child_input(in[0]);
    input_.Reset(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const UniqueFd child_output(out[1]);
    output_.Reset(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_input.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, child_output.get(), 1);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0) pidfd_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  }
  ~ChildProcess() {
    CloseInput();
    output_.Reset();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0 && pidfd_.valid(); }

  bool WriteLine(const std::string& line) { return WriteAll(input_.get(), line + "\n"); }
  void CloseInput() { input_.Reset(); }

  // The next line of output that starts with `prefix` (any line for ""), skipping others;
  // nullopt when the output ends or `timeout` passes first.
  std::optional<std::string> LineStartingWith(const std::string& prefix,
                                              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      if (!Fill(deadline)) return std::nullopt;
    }
  }
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) {
    return LineStartingWith("", timeout);
  }

  // The exit status once the output has ended and the process has exited (128 + the signal
  // for one that a signal ended); nullopt on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Fill(deadline)) buffer_.clear();
    pollfd fd = {pidfd_.get(), POLLIN, 0};
    if (::poll(&fd, 1, Remaining(deadline)) != 1) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static int Remaining(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
  // Reads what output there is into the buffer; false at its end or at the deadline.
  bool Fill(std::chrono::steady_clock::time_point deadline) {
    pollfd fd = {output_.get(), POLLIN, 0};
    if (::poll(&fd, 1, Remaining(deadline)) != 1) return false;
    char block[4096];
    ssize_t n = ::read(output_.get(), block, sizeof block);
    if (n <= 0) return false;
    buffer_.append(block, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd input_;
  UniqueFd output_;
  std::string buffer_;
};

}  // namespace base::testing

#endif  // BASE_TESTING_CHILD_PROCESS_H_
