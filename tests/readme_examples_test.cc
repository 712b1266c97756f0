// The README's example requests, run as the README says: each request of its "Example requests"
// section is fed to `plugin-host --calls` driving the real plugin binary on the Oracle stand-in,
// and the line printed for it must be the one the README shows after it. The generated username
// differs from run to run: once this run's has the README's form, it replaces the README's in
// the requests and lines that follow.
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

#include "base/testing/child_process.h"
#include "tools/host_emulator/database_client.h"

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
  // plugin-host as a child process fed one line at a time, its output read line by line.
  base::testing::ChildProcess emulator(
      {PLUGIN_HOST_BINARY, "--calls", PLUGIN_BINARY},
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
