/*
 * Runs a shell that writes far more than the bound on both streams and checks that the first line
 * is still handed over while only recent output is kept.
 */
#include "tools/host_emulator/plugin_process.h"

#include <gtest/gtest.h>

namespace host_emulator {
namespace {

constexpr auto kWait = std::chrono::seconds(30);

TEST(PluginProcessTest, KeepsTheLastOutputOnly) {
  // Three times what is kept on each stream, ending with a mark.
  LaunchOptions options;
  options.path = "/bin/sh";
  const std::string bytes = std::to_string(3 * kKeptOutput);
  options.args = {"-c", "echo line; head -c " + bytes + " /dev/zero; echo last-out; head -c " +
                            bytes + " /dev/zero >&2; echo last-err >&2"};
  auto p = PluginProcess::Launch(options);
  ASSERT_TRUE(p.ok()) << p.error().text();
  auto line = (*p)->ReadHandshakeLine(kWait);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, "line");
  // The sizes and end marks are final only once both pipes have ended.
  ASSERT_TRUE((*p)->WaitForOutputEnd(kWait));
  for (const std::string& kept : {(*p)->Stdout(), (*p)->Stderr()}) {
    // A trim leaves exactly kKeptOutput bytes, and up to a quarter more may gather before the next
    // one.
    EXPECT_LE(kept.size(), kKeptOutput + kKeptOutput / 4);
    EXPECT_GE(kept.size(), kKeptOutput);
  }
  EXPECT_NE((*p)->Stdout().find("last-out"), std::string::npos);
  EXPECT_TRUE((*p)->WaitForStderr("last-err", 1, kWait));
  auto exit = (*p)->Wait(kWait);
  ASSERT_TRUE(exit.ok());
  EXPECT_TRUE(exit->exited);
}

}  // namespace
}  // namespace host_emulator
