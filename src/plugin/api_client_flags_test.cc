/*
 * Feeds argument lists to ParseAPIClientFlags and checks the returned status, the parsed fields
 * and the diagnostics text together. Every case starts with a fresh meta, so a field still at its
 * default shows that parsing did not get to it. Error messages are compared whole, so rewording
 * one in the parser means changing it here too.
 */
#include "plugin/api_client_flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plugin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Mixes one and two dashes with both ways of giving a value. The boolean flag stands last with
// nothing after it, so a parser that wanted a value for it would fail here.
TEST(APIClientFlagsTest, AcceptedForms) {
  PluginAPIClientMeta meta;
  std::string diagnostics;
  ASSERT_TRUE(
      ParseAPIClientFlags({"-ca-cert", "/a", "--ca-path=/b", "-client-cert=/c", "--client-key",
                           "/d", "-tls-server-name", "db", "-tls-skip-verify"},
                          &meta, &diagnostics)
          .ok());
  EXPECT_EQ(meta.flag_ca_cert, "/a");
  EXPECT_EQ(meta.flag_ca_path, "/b");
  EXPECT_EQ(meta.flag_client_cert, "/c");
  EXPECT_EQ(meta.flag_client_key, "/d");
  EXPECT_EQ(meta.flag_server_name, "db");
  EXPECT_TRUE(meta.flag_insecure);
  EXPECT_FALSE(meta.print_version);
  EXPECT_EQ(diagnostics, "");
}

TEST(APIClientFlagsTest, VersionIsAskedForAmongTheOtherFlags) {
  struct Case {
    std::vector<std::string> args;
    bool print_version;
  } cases[] = {
      {{"-version"}, true},           {{"-ca-cert", "/a", "--version"}, true},
      {{"-version=false"}, false},    {{"-ca-cert", "-version"}, false},  // the value of -ca-cert
      {{"extra", "-version"}, false},                                     // after the flags
  };
  for (const Case& c : cases) {
    PluginAPIClientMeta meta;
    std::string diagnostics;
    EXPECT_TRUE(ParseAPIClientFlags(c.args, &meta, &diagnostics).ok());
    EXPECT_EQ(meta.print_version, c.print_version) << c.args.back();
  }
}

TEST(APIClientFlagsTest, ParsingStopsAtNonFlagsAndDoubleDash) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"extra", "-ca-cert", "/a"}, {"--", "-ca-cert", "/a"}}) {
    PluginAPIClientMeta meta;
    std::string diagnostics;
    EXPECT_TRUE(ParseAPIClientFlags(args, &meta, &diagnostics).ok());
    // Stopping early is a success, so the status alone proves nothing; had parsing gone on past
    // "extra" or "--", this field would hold "/a".
    EXPECT_EQ(meta.flag_ca_cert, "");
  }
}

TEST(APIClientFlagsTest, ErrorsStopParsingAndPrintUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-nope", "-ca-cert", "/a"}, "flag provided but not defined: -nope"},
      {{"-tls-skip-verify=maybe"},
       "invalid boolean value \"maybe\" for -tls-skip-verify: parse error"},
      {{"-client-key"}, "flag needs an argument: -client-key"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const Case& c : cases) {
    PluginAPIClientMeta meta;
    std::string diagnostics;
    base::Status st = ParseAPIClientFlags(c.args, &meta, &diagnostics);
    // Asserted rather than expected, because the next lines read the error, which an ok status
    // does not have.
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), c.message);
    EXPECT_THAT(diagnostics, StartsWith(c.message + "\nUsage of quarn plugin settings:\n"));
    EXPECT_THAT(diagnostics, HasSubstr("-tls-skip-verify"));
    // Telling in the first case, where "-ca-cert" follows the undefined flag: a parser that
    // skipped "-nope" and went on would have stored "/a".
    EXPECT_EQ(meta.flag_ca_cert, "");
  }
}

TEST(APIClientFlagsTest, HelpPrintsUsage) {
  PluginAPIClientMeta meta;
  std::string diagnostics;
  // Help counts as an error to the caller, but the diagnostics begin with the usage text, with no
  // message line before it.
  EXPECT_FALSE(ParseAPIClientFlags({"-h"}, &meta, &diagnostics).ok());
  EXPECT_THAT(diagnostics, StartsWith("Usage of quarn plugin settings:\n"));
}

}  // namespace
}  // namespace plugin
