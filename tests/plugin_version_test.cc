// The build's version as an operator meets it in the plugin binary: the "-version" flag, which
// answers before any check a start makes, and the first line of the start-up log.
#include <signal.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/build_version.h"
#include "plugin/handshake_cookie.h"
#include "tools/host_emulator/plugin_process.h"

namespace host_emulator {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 30s;  // a generous bound for events on a loaded machine

std::unique_ptr<PluginProcess> Launch(std::vector<std::string> env,
                                      std::vector<std::string> args = {}) {
  LaunchOptions options;
  options.path = PLUGIN_BINARY;
  options.env = std::move(env);
  options.args = std::move(args);
  auto p = PluginProcess::Launch(options);
  EXPECT_TRUE(p.ok()) << p.error().text();
  return p.ok() ? std::move(p).value() : nullptr;
}

TEST(PluginVersionTest, TheBuildVersionHasADocumentedForm) {
  const std::string version(plugin::BuildVersion());
  EXPECT_TRUE(std::regex_match(
      version, std::regex(R"([0-9]+\.[0-9]+\.[0-9]+(\+([0-9]+\.)?g[0-9a-f]+)?(\.dirty)?)")))
      << version;
}

TEST(PluginVersionTest, VersionFlagAnswersBeforeAnyStartCheck) {
  // No cookie, and a client library that refuses to make its environment: a start would end
  // with status 1 on either, the question is still answered.
  for (const std::string flag : {"-version", "--version", "-version=true"}) {
    SCOPED_TRACE(flag);
    auto p = Launch({"PATH=/usr/bin:/bin", "ORACLE_CLIENT_LIBRARY=" STANDIN_LIBRARY}, {flag});
    ASSERT_NE(p, nullptr);
    auto exit = p->Wait(kWait);
    ASSERT_TRUE(exit.ok());
    ASSERT_TRUE(p->WaitForOutputEnd(kWait));
    EXPECT_TRUE(exit->exited && exit->code == 0) << exit->Text() << "\n" << p->Stderr();
    EXPECT_EQ(p->Stdout(), std::string(plugin::BuildVersion()) + "\n");
    EXPECT_EQ(p->Stderr(), "");
  }
}

TEST(PluginVersionTest, TheFirstLogLineNamesTheVersion) {
  auto p = Launch(
      {"PATH=/usr/bin:/bin", "PLUGIN_PROTOCOL_VERSIONS=5",
       std::string(plugin::kDatabaseMagicCookieKey) + "=" + plugin::kDatabaseMagicCookieValue});
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->ReadHandshakeLine(kWait).ok()) << p->Stderr();
  ASSERT_TRUE(p->WaitForStderr("\n", 1, kWait));
  std::istringstream lines(p->Stderr());
  std::string first;
  std::getline(lines, first);
  auto line = nlohmann::json::parse(first, nullptr, false);
  ASSERT_TRUE(line.is_object()) << first;
  EXPECT_EQ(line["@message"], "plugin starting");
  EXPECT_EQ(line["@level"], "info");
  EXPECT_EQ(line["version"], std::string(plugin::BuildVersion()));
  ASSERT_TRUE(p->Signal(SIGKILL).ok());
}

}  // namespace
}  // namespace host_emulator
