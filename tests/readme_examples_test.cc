// The README's example requests, run as the README says: each request of its "Example requests"
// section is fed to `plugin-host --calls` driving the real plugin binary on the Oracle stand-in,
// and the line printed for it must be the one the README shows after it. The generated username
// differs from run to run: once this run's has the README's form, it replaces the README's in
// the requests and lines that follow.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/host_emulator/database_client.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 60s;  // a generous bound for events on a loaded machine
constexpr char kExpectedPrefix[] = "# \u2192 ";

struct Example {
  std::string request;
  std::string line;  // what the emulator prints for it
};

// The request lines of the README's "Example requests" section, each with the line shown
// after it.
std::vector<Example> ReadExamples(const std::string& path) {
  std::ifstream in(path);
  std::vector<Example> examples;
  bool in_section = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) {
      in_section = line == "## Example requests";
      continue;
    }
    if (!in_section || line.rfind("    ", 0) != 0) continue;
    const std::string text = line.substr(4);
    if (text.rfind(kExpectedPrefix, 0) == 0) {
      if (!examples.empty()) examples.back().line = text.substr(sizeof(kExpectedPrefix) - 1);
    } else if (text.rfind('#', 0) != 0) {
      examples.push_back({text, ""});
    }
  }
  return examples;
}

std::string ReplaceAll(std::string text, const std::map<std::string, std::string>& with) {
  for (const auto& [from, to] : with) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// The username of a NewUser line "... OK {"username":"..."}", or "" for another line.
std::string UsernameOf(const std::string& line) {
  const size_t at = line.find(": OK {");
  if (at == std::string::npos) return "";
  auto reply = nlohmann::json::parse(line.substr(at + 5), nullptr, /*allow_exceptions=*/false);
  return reply.is_object() && reply.contains("username") ? reply["username"].get<std::string>()
                                                         : "";
}

// plugin-host as a child process fed one line at a time, its output read line by line.
class Emulator {
 public:
  Emulator(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    pidfd_ = pid_ > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)) : -1;
  }
  ~Emulator() {
    CloseInput();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  bool started() const { return pid_ > 0 && pidfd_ >= 0; }

  bool WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    return ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // The next line of output that starts with `prefix`, skipping others; nullopt when the
  // output ends or `timeout` passes first.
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

  // The exit status once the output has ended and the process has exited; nullopt on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Fill(deadline)) buffer_.clear();
    pollfd fd = {pidfd_, POLLIN, 0};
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
    pollfd fd = {output_, POLLIN, 0};
    if (::poll(&fd, 1, Remaining(deadline)) != 1) return false;
    char block[4096];
    ssize_t n = ::read(output_, block, sizeof block);
    if (n <= 0) return false;
    buffer_.append(block, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

TEST(ReadmeExamplesTest, EveryExampleRequestGivesTheLineTheReadmeShows) {
  const std::vector<Example> examples = ReadExamples(README_FILE);
  ASSERT_FALSE(examples.empty()) << "no example requests in " << README_FILE;
  // One example at least for every call the emulator can make.
  for (const std::string& method : host_emulator::MethodNames()) {
    EXPECT_TRUE(
        std::any_of(examples.begin(), examples.end(),
                    [&](const Example& e) { return e.request.find(method) != std::string::npos; }))
        << "no example of " << method;
  }

  char dir[] = "/tmp/readme-examples-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  Emulator emulator({PLUGIN_HOST_BINARY, "--calls", PLUGIN_BINARY},
                    {"PATH=/usr/bin:/bin", std::string("TMPDIR=") + dir, "ORACLE_STANDIN_ENABLE=1",
                     "ORACLE_CLIENT_LIBRARY=" STANDIN_LIBRARY, "ORACLE_STANDIN_ADMIN_USER=system",
                     "ORACLE_STANDIN_ADMIN_PASSWORD=ADMIN-PASSWORD"});
  ASSERT_TRUE(emulator.started());

  std::map<std::string, std::string> this_run;  // the README's names to this run's
  for (const Example& example : examples) {
    SCOPED_TRACE(example.request);
    ASSERT_NE(example.line, "") << "the README shows no line for this request";
    ASSERT_TRUE(emulator.WriteLine(ReplaceAll(example.request, this_run)));
    const std::string label = example.line.substr(0, example.line.find(": ") + 2);
    std::optional<std::string> line = emulator.LineStartingWith(label, kWait);
    ASSERT_TRUE(line.has_value()) << "no line starting with " << label;
    if (const std::string shown = UsernameOf(example.line); !shown.empty()) {
      const std::string got = UsernameOf(*line);
      // Same length, and the same text up to the random part after the last "_".
      const size_t random_part = shown.rfind('_') + 1;
      EXPECT_EQ(got.size(), shown.size()) << got;
      EXPECT_EQ(got.substr(0, random_part), shown.substr(0, random_part)) << got;
      EXPECT_THAT(got.substr(random_part), ::testing::MatchesRegex("[A-Z0-9]+")) << got;
      this_run[shown] = got;
    }
    EXPECT_EQ(*line, ReplaceAll(example.line, this_run));
  }
  // End of input shuts the plugin down; the emulator's status says whether every call succeeded.
  emulator.CloseInput();
  EXPECT_EQ(emulator.LineStartingWith("exit: ", kWait), "exit: exit status 0");
  const bool all_ok = std::all_of(examples.begin(), examples.end(), [](const Example& e) {
    return e.line.find(": OK ") != std::string::npos;
  });
  EXPECT_EQ(emulator.Wait(kWait), all_ok ? 0 : 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
