/*
 * Runs a plugin as a child process and lets callers wait for its output and its end. Launch forks,
 * then starts three threads: two drain the pipes into buffers and one sits in waitpid. They share
 * mu_ and cv_: a thread records what happened under the lock and signals, and the waiting methods
 * recheck their own condition until a deadline fixed on entry. The destructor joins all three
 * threads, so they may use the object through a plain pointer.
 */
#include "tools/host_emulator/plugin_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "base/format.h"

extern char** environ;

namespace host_emulator {

// A replaced variable keeps the place of its first appearance and takes the last value: A=1, B=2
// with an extra A=3 gives A=3, B=2.
std::vector<std::string> InheritedEnv(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> merged;
  std::vector<std::string> order;
  auto add = [&](const std::string& entry) {
    // For an entry without '=', find returns npos and the whole entry becomes the name.
    std::string name = entry.substr(0, entry.find('='));
    if (merged.find(name) == merged.end()) order.push_back(name);
    merged[name] = entry;
  };
  for (char** e = environ; *e != nullptr; ++e) add(*e);
  for (const std::string& e : extra) add(e);
  std::vector<std::string> out;
  for (const std::string& name : order) out.push_back(merged[name]);
  return out;
}

std::string ExitStatus::Text() const {
  return exited ? base::Format("exit status %d", code) : base::Format("signal %d", code);
}

// Counts without overlap, as each search resumes after the previous match: "aa" occurs twice in
// "aaaa". `needle` must not be empty, or the search would never advance.
int CountOccurrences(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

base::Result<std::unique_ptr<PluginProcess>> PluginProcess::Launch(const LaunchOptions& options) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of the executed program; a stray write end there
  // would hold back the end of input. The copies that dup2 makes on 1 and 2 lack the flag and
  // survive the exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return base::Errorf("pipe: %s", std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return base::Errorf("pipe: %s", std::strerror(errno));
  }
  // Built before the fork because the child must not allocate. Both arrays point into the strings
  // of `options`, and execve needs the closing null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.path.c_str()));
  for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return base::Errorf("fork: %s", std::strerror(errno));
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The signal mask and ignored signals outlive an exec, so without this reset the plugin would
    // inherit what the launching thread blocked and a SIGPIPE that the host ignores.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(options.path.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. Launch has no part in this: the caller sees the message in
    // Stderr() and exit status 127 from Wait.
    const char msg[] = "plugin-host: exec failed\n";
    (void)!::write(2, msg, sizeof msg - 1);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends had to be closed first; while it held them, the drains could not reach
  // end of input.
  std::unique_ptr<PluginProcess> p(new PluginProcess());
  p->pid_ = pid;
  p->on_stderr_ = options.on_stderr;
  PluginProcess* raw = p.get();
  p->stdout_thread_ = std::thread([raw, fd = out[0]] { raw->Drain(fd, false); });
  p->stderr_thread_ = std::thread([raw, fd = err[0]] { raw->Drain(fd, true); });
  p->wait_thread_ = std::thread([raw] {
    int status = 0;
    while (::waitpid(raw->pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ExitStatus e;
    e.exited = WIFEXITED(status);
    // A plugin that calls exit(3) gives {true, 3}; one ended by SIGKILL gives {false, 9}.
    e.code = e.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    base::MutexLock lock(&raw->mu_);
    raw->exit_ = e;
    raw->cv_.SignalAll();
  });
  return p;
}

PluginProcess::~PluginProcess() {
  // The lock covers only this look at exit_; holding it across the joins would deadlock, since the
  // threads need mu_ to finish.
  bool running;
  {
    base::MutexLock lock(&mu_);
    running = !exit_.has_value();
  }
  if (running) ::kill(pid_, SIGKILL);
  wait_thread_.join();
  // The plugin's descendants could keep a pipe open; the drains end with the last writer.
  stdout_thread_.join();
  stderr_thread_.join();
}

void PluginProcess::Trim(bool is_stderr) {
  std::string& kept = is_stderr ? stderr_ : stdout_;
  // A quarter over the bound before trimming, so that trimming costs little per byte.
  if (kept.size() <= kKeptOutput + kKeptOutput / 4) return;
  // With 4 MiB kept, trimming starts above 5242880 bytes: at 5242881 the oldest 1048577 go and
  // exactly 4194304 stay.
  const size_t drop = kept.size() - kKeptOutput;
  kept.erase(0, drop);
  // Keeps the read position on the same byte after the shift, or at the start when the cut went
  // past it.
  if (!is_stderr) stdout_taken_ = stdout_taken_ > drop ? stdout_taken_ - drop : 0;
}

void PluginProcess::Drain(int fd, bool is_stderr) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view block(buf, static_cast<size_t>(n));
    // Called without mu_, so the callback may use the locking methods; its block is not yet in
    // Stderr() at that point.
    if (is_stderr && on_stderr_) on_stderr_(block);
    base::MutexLock lock(&mu_);
    (is_stderr ? stderr_ : stdout_).append(block);
    Trim(is_stderr);
    cv_.SignalAll();
  }
  ::close(fd);
  base::MutexLock lock(&mu_);
  if (!is_stderr) stdout_closed_ = true;
  --open_pipes_;
  cv_.SignalAll();
}

// Each call consumes one line: from "a\nb\n" the first returns "a" and moves stdout_taken_ to 2,
// the next returns "b".
base::Result<std::string> PluginProcess::ReadHandshakeLine(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  base::MutexLock lock(&mu_);
  size_t eol = stdout_.find('\n', stdout_taken_);
  while (eol == std::string::npos && !stdout_closed_) {
    const bool woken = cv_.WaitUntil(&mu_, deadline);
    // Searched again after every wake, even a timed-out one, because Trim may have moved the
    // offsets and the line may have come at the last moment.
    eol = stdout_.find('\n', stdout_taken_);
    if (!woken) break;
  }
  if (eol == std::string::npos) {
    if (!stdout_closed_) {
      return base::Error::New("timed out waiting for the plugin's handshake line");
    }
    return base::Errorf("the plugin ended without a handshake line; its standard output: %q",
                        stdout_.substr(stdout_taken_));
  }
  std::string line = stdout_.substr(stdout_taken_, eol - stdout_taken_);
  stdout_taken_ = eol + 1;
  return line;
}

std::string PluginProcess::Stdout() const {
  base::MutexLock lock(&mu_);
  return stdout_;
}

std::string PluginProcess::Stderr() const {
  base::MutexLock lock(&mu_);
  return stderr_;
}

bool PluginProcess::WaitForStderr(const std::string& text, int count,
                                  std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  base::MutexLock lock(&mu_);
  // Recounts the kept text on each wake; trimming can remove earlier matches, so the count may
  // also fall.
  while (CountOccurrences(stderr_, text) < count) {
    if (!cv_.WaitUntil(&mu_, deadline)) return CountOccurrences(stderr_, text) >= count;
  }
  return true;
}

bool PluginProcess::WaitForOutputEnd(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  base::MutexLock lock(&mu_);
  while (open_pipes_ != 0) {
    if (!cv_.WaitUntil(&mu_, deadline)) return open_pipes_ == 0;
  }
  return true;
}

base::Status PluginProcess::Signal(int sig) {
  base::MutexLock lock(&mu_);
  // Once the exit is recorded the child has been reaped, and its pid may already belong to another
  // process.
  if (exit_.has_value()) return base::Error::New("the plugin has already ended");
  if (::kill(pid_, sig) != 0) return base::Errorf("kill: %s", std::strerror(errno));
  return base::OkStatus();
}

base::Result<ExitStatus> PluginProcess::Wait(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  base::MutexLock lock(&mu_);
  while (!exit_.has_value()) {
    // An exit recorded just as the wait times out still counts. exit_ is never cleared, so later
    // calls return the same status at once.
    if (!cv_.WaitUntil(&mu_, deadline) && !exit_.has_value()) {
      return base::Error::New("timed out waiting for the plugin to end");
    }
  }
  return *exit_;
}

}  // namespace host_emulator
