/*
 * Checks handshake parsing and version matching with literal strings, so no plugin process is
 * needed. Rejected lines are matched by a fragment of the error text, which shows which check
 * stopped them.
 */
#include "tools/host_emulator/handshake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace host_emulator {
namespace {

TEST(ParseHandshakeLineTest, AcceptsSixOrSevenFields) {
  // The closing bar matters: it makes the empty certificate a sixth field. Without it the line has
  // five and is refused.
  auto six = ParseHandshakeLine("1|5|unix|/tmp/plugin1|grpc|");
  ASSERT_TRUE(six.ok()) << six.error().text();
  EXPECT_EQ(six->app_version, 5);
  EXPECT_EQ(six->Target(), "unix:/tmp/plugin1");
  EXPECT_EQ(six->server_cert, "");
  EXPECT_FALSE(six->multiplex.has_value());

  auto seven = ParseHandshakeLine("1|6|unix|/s|grpc|MIIBcert|true");
  ASSERT_TRUE(seven.ok());
  EXPECT_EQ(seven->server_cert, "MIIBcert");
  EXPECT_EQ(seven->multiplex, "true");
}

TEST(ParseHandshakeLineTest, RejectsWhatAHostCannotUse) {
  // Each line breaks one rule and keeps the fields before it valid, because parsing stops at the
  // first failure.
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"1|5|unix|/s|grpc", "has 5 fields"},
      {"1|5|unix|/s|grpc|||", "has 8 fields"},
      {"2|5|unix|/s|grpc|", "core protocol version"},
      {"1|v|unix|/s|grpc|", "application protocol version"},
      {"1|5|tcp|127.0.0.1:1|grpc|", "network"},
      {"1|5|unix|relative|grpc|", "absolute path"},
      {"1|5|unix|/s|netrpc|", "plugin protocol"},
      {"", "has 1 fields"},
  };
  for (const Case& c : cases) {
    auto h = ParseHandshakeLine(c.line);
    // Ends the test if a line is accepted, before error() is read from a success.
    ASSERT_FALSE(h.ok()) << c.line;
    EXPECT_THAT(h.error().text(), ::testing::HasSubstr(c.error)) << c.line;
  }
}

TEST(VersionOfferedTest, OnlyTheListedVersions) {
  // Entries compare as numbers, so "05" matches 5, but a space is no digit, so " 5" does not.
  struct Case {
    const char* offered;
    int version;
    bool want;
  } cases[] = {
      {"5,6", 6, true}, {"5,6", 5, true},   {"6", 5, false}, {"4", 5, false},
      {"", 5, false},   {"4,x,6", 6, true}, {"05", 5, true}, {" 5", 5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionOffered(c.offered, c.version), c.want) << c.offered << " " << c.version;
  }
}

}  // namespace
}  // namespace host_emulator
