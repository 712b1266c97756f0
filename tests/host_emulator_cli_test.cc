// The host emulator's command line as an operator uses it against the real plugin binary:
// mutual TLS, the report on a plugin that does not start, the warning for a protocol version
// that was not offered, one line per call whatever the error says, and the configuration
// checker with and without a connection to the Oracle stand-in.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/host_emulator/check_config_command.h"
#include "tools/host_emulator/plugin_process.h"

namespace host_emulator {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
constexpr auto kWait = 60s;  // a generous bound for events on a loaded machine

struct HostRun {
  ExitStatus exit;
  std::string out;

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The output line that starts with `prefix`, or "" when none does.
  std::string LineStartingWith(const std::string& prefix) const {
    for (const std::string& line : Lines()) {
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
  }
};

class HostEmulatorCLITest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/host-cli-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs plugin-host with `args` (the plugin binary appended) to its end.
  HostRun Host(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.push_back(PLUGIN_BINARY);
    return Run(std::move(args), std::move(env));
  }

  // Runs plugin-host with `args` to its end.
  HostRun Run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    LaunchOptions launch;
    launch.path = PLUGIN_HOST_BINARY;
    launch.args = std::move(args);
    launch.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + dir_};
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    auto host = PluginProcess::Launch(launch);
    EXPECT_TRUE(host.ok());
    if (!host.ok()) return {};
    auto exit = (*host)->Wait(kWait);
    EXPECT_TRUE(exit.ok()) << "plugin-host did not end";
    EXPECT_TRUE((*host)->WaitForOutputEnd(kWait));
    return {exit.ok() ? *exit : ExitStatus{}, (*host)->Stdout()};
  }

  // Writes `text` to a file of the test's folder; returns its path.
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  std::string dir_;
};

TEST_F(HostEmulatorCLITest, MutualTLSRunsTheUsualStepsAndCalls) {
  HostRun probe = Host({"--tls"});
  EXPECT_TRUE(probe.exit.exited && probe.exit.code == 0) << probe.out;
  // The plugin announced a certificate, so it runs mutual TLS: it was given one.
  EXPECT_THAT(probe.LineStartingWith("handshake line: "),
              ::testing::MatchesRegex(".*\\|grpc\\|.+"));
  for (const char* step : {"connect: ok", "tls: mutual, trusting only the certificate the plugin",
                           "health check \"plugin\": SERVING", "stdio: streaming",
                           "exit: exit status 0", "socket file removed: yes"}) {
    EXPECT_NE(probe.LineStartingWith(step), "") << step << "\n" << probe.out;
  }
  EXPECT_THAT(probe.LineStartingWith("services: "), HasSubstr("dbplugin.v5.Database"));

  HostRun muxed = Host({"--tls", "--multiplex", "--call", "Type", ""});
  EXPECT_TRUE(muxed.exit.exited && muxed.exit.code == 0) << muxed.out;
  EXPECT_NE(muxed.LineStartingWith("multiplexing: on"), "") << muxed.out;
  EXPECT_EQ(muxed.LineStartingWith("Type @default: "), "Type @default: OK {\"Type\":\"oci8\"}");
}

TEST_F(HostEmulatorCLITest, AFailedStartShowsHowThePluginEndedAndWhy) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string stderr_line;  // a line the report must show
  } cases[] = {
      {{"--no-cookie"},
       {},
       "plugin stderr: This binary is a plugin. These are not meant to be executed directly."},
      {{}, {"ORACLE_CLIENT_LIBRARY=" STANDIN_LIBRARY}, "plugin stderr: OCIEnvCreate error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderr_line);
    HostRun run = Host(c.args, c.env);
    EXPECT_TRUE(run.exit.exited && run.exit.code == 1) << run.out;
    EXPECT_THAT(run.LineStartingWith("handshake: FAILED: "),
                ::testing::AllOf(HasSubstr("the plugin ended without a handshake line"),
                                 ::testing::EndsWith("(the plugin: exit status 1)")))
        << run.out;
    EXPECT_NE(run.LineStartingWith(c.stderr_line), "") << run.out;
  }
  // With --show-stderr the lines went to standard error as they came; they are not repeated.
  HostRun shown = Host({"--no-cookie", "--show-stderr"});
  EXPECT_NE(shown.LineStartingWith("handshake: FAILED: "), "") << shown.out;
  EXPECT_EQ(shown.LineStartingWith("plugin stderr: "), "") << shown.out;
}

TEST_F(HostEmulatorCLITest, AVersionThatWasNotOfferedIsPointedOut) {
  HostRun unoffered = Host({"--versions", "4"});
  EXPECT_EQ(unoffered.LineStartingWith("warning: "),
            "warning: the plugin chose protocol version 5, which this host did not offer "
            "(PLUGIN_PROTOCOL_VERSIONS=4)")
      << unoffered.out;
  for (const std::string offer : {"5", "5,6"}) {
    HostRun offered = Host({"--versions", offer});
    EXPECT_TRUE(offered.exit.exited && offered.exit.code == 0) << offered.out;
    EXPECT_EQ(offered.LineStartingWith("warning: "), "") << offered.out;
  }
}

TEST_F(HostEmulatorCLITest, EveryCallPrintsOneLine) {
  struct Case {
    std::string method;
    std::string request;
    std::string line;       // how the call's line starts
    std::string and_holds;  // what else it holds ("" for nothing more)
  } cases[] = {
      {"Type", "{bad",
       "Type @default: INVALID_ARGUMENT (3): request is not JSON: parse error at line 1, column "
       "2: syntax error while parsing object key",
       ""},
      // The wire field is "Commands"; protobuf's message names the one it could not find.
      {"NewUser", "{\"username_config\": {},\n \"statements\": {\"commands\": [\"x\"]}}",
       "NewUser @default: INVALID_ARGUMENT (3): request does not parse: ",
       "commands: Cannot find field"},
      // The plugin's own message holds a line break; it is shown escaped.
      {"Initialize", R"({"config_data": {"connection_url": "u", "auth_type": "bad\nkind"}})",
       "Initialize @default: INTERNAL (13): failed to initialize: invalid auth_type: bad\\nkind",
       ""},
  };
  std::vector<std::string> args;
  for (const Case& c : cases) args.insert(args.end(), {"--call", c.method, c.request});
  HostRun run = Host(args);
  std::vector<std::string> lines = run.Lines();
  auto line = std::find(lines.begin(), lines.end(), "multiplex id: default");
  ASSERT_NE(line, lines.end()) << run.out;
  ASSERT_GE(lines.end() - line, 2 + std::ssize(cases)) << run.out;
  for (const Case& c : cases) {
    ++line;
    EXPECT_THAT(*line, ::testing::StartsWith(c.line));
    EXPECT_THAT(*line, HasSubstr(c.and_holds));
  }
  EXPECT_EQ(*++line, "shutdown: sent") << run.out;
}

// A stand-in database whose administrator is SYSTEM with this password.
constexpr char kAdminPassword[] = "cli-Admin-7pw";
const std::vector<std::string> kStandIn = {
    "ORACLE_STANDIN_ENABLE=1", "ORACLE_CLIENT_LIBRARY=" STANDIN_LIBRARY,
    "ORACLE_STANDIN_ADMIN_USER=system",
    std::string("ORACLE_STANDIN_ADMIN_PASSWORD=") + kAdminPassword};

std::string ConfigJSON(const std::string& password, const std::string& more = "") {
  return R"({"connection_url": "{{username}}/{{password}}@localhost:1521/XEPDB1",)"
         R"( "username": "system", "password": ")" +
         password + "\"" + more + "}";
}

TEST_F(HostEmulatorCLITest, CheckConfigSaysWhatIsWrongAndExitsByIt) {
  struct Case {
    std::string text;
    int code;
    std::vector<std::string> texts;  // what the output must hold
  } cases[] = {
      {ConfigJSON(kAdminPassword),
       0,
       {"sample username: Q_JOHN_DOE_READONLY_", "check-config: no problems"}},
      {ConfigJSON(kAdminPassword, R"(, "max_open_conections": 2, "max_connection_lifetime": "1x")"),
       1,
       {"problem: unknown key \"max_open_conections\"",
        "problem: invalid max_connection_lifetime: ", "check-config: 2 problems"}},
      {"{\"connection_url\": ", 1, {"config.json: not JSON: parse error at line 1, column 20: "}},
      {std::string(kMaxConfigFileBytes + 1, ' '), 1, {"config.json is larger than 4194304 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 100));
    HostRun run = Run({"--check-config", File("config.json", c.text)});
    EXPECT_TRUE(run.exit.exited && run.exit.code == c.code) << run.exit.Text() << "\n" << run.out;
    for (const std::string& text : c.texts) EXPECT_THAT(run.out, HasSubstr(text));
    EXPECT_THAT(run.out, Not(HasSubstr(kAdminPassword)));
  }
  HostRun missing = Run({"--check-config", dir_ + "/none.json"});
  EXPECT_TRUE(missing.exit.exited && missing.exit.code == 1) << missing.out;
  EXPECT_NE(missing.LineStartingWith("check-config: FAILED: cannot read "), "") << missing.out;
  for (std::vector<std::string> args : {std::vector<std::string>{"--check-config"},
                                        {"--check-config", "a.json", "b.json"},
                                        {"--check-config", "a.json", "--tls"}}) {
    HostRun usage = Run(args);
    EXPECT_TRUE(usage.exit.exited && usage.exit.code == 2) << usage.out;
  }
}

TEST_F(HostEmulatorCLITest, CheckConfigConnectsAsInitializeDoes) {
  struct Case {
    std::string text;
    int code;
    std::string line;  // a line the output must hold, from its start
  } cases[] = {
      {ConfigJSON(kAdminPassword), 0, "connect: ok"},
      {ConfigJSON("not-the-password"), 1,
       "problem: connect: failed to initialize: error verifying connection: ping failed: "
       "ORA-01017: "},
      // Initialize would fail before it connects.
      {ConfigJSON(kAdminPassword, R"(, "auth_type": "x")"), 1,
       "connect: skipped: Initialize fails before it connects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HostRun run = Run({"--check-config", File("config.json", c.text), "--connect"}, kStandIn);
    EXPECT_TRUE(run.exit.exited && run.exit.code == c.code) << run.exit.Text() << "\n" << run.out;
    EXPECT_NE(run.LineStartingWith(c.line), "") << run.out;
    EXPECT_THAT(run.out, Not(HasSubstr(kAdminPassword)));
  }
}

}  // namespace
}  // namespace host_emulator
