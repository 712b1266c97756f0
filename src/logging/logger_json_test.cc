// Whole lines of the JSON form, one table of cases; each line is also read back by a JSON parser.
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/logger.h"
#include "logging/testing/capture.h"

namespace logging {
namespace {

// The members each line of the Lines table opens with, in key order. Keys sort by byte, and '@'
// (0x40) comes before the letters, so pairs such as "Mid" or "alpha" land after these and a case
// spells only the tail.
const std::string kBase = std::string("\"@level\":\"info\",\"@message\":\"m\",\"@timestamp\":\"") +
                          logging::testing::kJSONStamp + "\"";

struct Case {
  std::string what;
  std::vector<Value> args;
  std::string want;  // the members after the base ones, with their leading comma
};

// Each case gets a fresh logger and a single call. The exact comparison pins key order, number
// form and escaping; the parser check guards against a `want` that was itself mistyped into broken
// JSON.
TEST(LoggerJSONTest, Lines) {
  const Case cases[] = {
      {"no arguments", {}, ""},
      {"keys sorted",
       {"zeta", 1, "alpha", "a", "Mid", true},
       ",\"Mid\":true,\"alpha\":\"a\",\"zeta\":1"},
      {"orphan argument", {"lonely"}, ",\"EXTRA_VALUE_AT_END\":\"lonely\""},
      {"trailing stack trace", {CapturedStacktrace("at f()\n")}, ",\"stacktrace\":\"at f()\\n\""},
      {"pair stack trace is a text", {"st", CapturedStacktrace("T")}, ",\"st\":\"T\""},
      {"later pair wins", {"k", 1, "k", 2}, ",\"k\":2"},
      {"wrappers are plain",
       {"b", Binary(5), "h", Hex(255), "o", Octal(8), "q", Quote("x y")},
       ",\"b\":5,\"h\":255,\"o\":8,\"q\":\"x y\""},
      {"format", {"f", Format("%s=%d", "n", 4)}, ",\"f\":\"n=4\""},
      {"error and nil",
       {"error", base::Error::New("boom"), "n", nullptr},
       ",\"error\":\"boom\",\"n\":null"},
      {"floats",
       {"a", 1.5, "b", 1e21, "c", 1e-7, "d", 0.000001},
       ",\"a\":1.5,\"b\":1e+21,\"c\":1e-7,\"d\":0.000001"},
      {"html escaped", {"h", "<a&b>"}, ",\"h\":\"\\u003ca\\u0026b\\u003e\""},
      {"invalid UTF-8 and separators", {"u", "x\xff\xe2\x80\xa8"}, ",\"u\":\"x\\ufffd\\u2028\""},
      {"list and object",
       {"l", List({1, "a"}), "o", Object({{"Name", "/tmp/p"}, {"Net", "unix"}})},
       ",\"l\":[1,\"a\"],\"o\":{\"Name\":\"/tmp/p\",\"Net\":\"unix\"}"},
  };
  for (const Case& c : cases) {
    auto out = std::make_shared<logging::testing::Capture>();
    // TestOptions needs no qualifier: Capture lives in logging::testing, so argument-dependent
    // lookup finds it there.
    New(TestOptions(out, true))->LogAt(kLevelInfo, "m", c.args, Caller{});
    // A fatal check, since the next line indexes the first write.
    ASSERT_EQ(out->writes().size(), 1u) << c.what;
    const std::string line = out->writes()[0];
    EXPECT_EQ(line, "{" + kBase + c.want + "}\n") << c.what;
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  }
}

// Options and levels that change the base members themselves. These compare the complete line,
// because a pair may replace "@level" or, like the key 5 (byte 0x35, below '@'), sort ahead of it.
TEST(LoggerJSONTest, BaseMembers) {
  struct Opt {
    std::string what;
    std::string name;
    bool location;
    bool disable_time;
    bool escape_disabled;
    Level level;
    std::vector<Value> args;
    std::string want;
  };
  // clang-format off
  const Opt cases[] = {
      {"example", "", false, false, false, kLevelDebug, {"network", "unix", "address", "/tmp/p1"},
       std::string("{\"@level\":\"debug\",\"@message\":\"m\",\"@timestamp\":\"") + logging::testing::kJSONStamp +
           "\",\"address\":\"/tmp/p1\",\"network\":\"unix\"}\n"},
      {"module and caller", "a.b", true, true, false, kLevelWarn, {},
       "{\"@caller\":\"/src/x.cc:9\",\"@level\":\"warn\",\"@message\":\"m\",\"@module\":\"a.b\"}\n"},
      {"a pair replaces a base member", "", false, true, false, kLevelInfo, {"@level", "mine"},
       "{\"@level\":\"mine\",\"@message\":\"m\"}\n"},
      {"level without a name", "", false, true, false, kLevelNone, {},
       "{\"@level\":\"all\",\"@message\":\"m\"}\n"},
      {"non-text key sorts by its text", "", false, true, false, kLevelInfo, {5, "five"},
       "{\"5\":\"five\",\"@level\":\"info\",\"@message\":\"m\"}\n"},
      {"escaping disabled", "", false, true, true, kLevelInfo, {"h", "<&>"},
       "{\"@level\":\"info\",\"@message\":\"m\",\"h\":\"<&>\"}\n"},
  };
  // clang-format on
  for (const Opt& c : cases) {
    auto out = std::make_shared<logging::testing::Capture>();
    LoggerOptions o = TestOptions(out, true);
    o.name = c.name;
    o.include_location = c.location;
    o.disable_time = c.disable_time;
    o.json_escape_disabled = c.escape_disabled;
    auto log = New(o);
    // Opens the threshold so that the debug case and the one logged at kLevelNone are written too.
    log->SetLevel(kLevelNone);
    // The same position is passed in each case; "@caller" shows up only where include_location is
    // set.
    log->LogAt(c.level, "m", c.args, Caller{"/src/x.cc", 9});
    EXPECT_EQ(out->all(), c.want) << c.what;
  }
}

// Two kinds of failure with different results: a non-finite number loses the whole line, the valid
// pair "y" included, while a type without a JSON form loses the call's pairs but keeps the base
// members.
TEST(LoggerJSONTest, EncodingFailures) {
  auto out = std::make_shared<logging::testing::Capture>();
  LoggerOptions o = TestOptions(out, true);
  o.name = "n";
  auto log = New(o);
  // A value the encoder rejects: nothing at all for that call.
  log->Info("m", {"x", std::nan(""), "y", 1});
  // The infinity sits inside a list, so a rejected nested value must also sink the line.
  log->Info("m", {"x", List({HUGE_VAL})});
  EXPECT_TRUE(out->writes().empty());
  // A value with no JSON form: the base members and a warning.
  log->Info("m", {"c", std::complex<double>(1, 2), "k", "v"});
  // Exactly one write after three calls: the first two left no partial text behind for this line
  // to pick up.
  ASSERT_EQ(out->writes().size(), 1u);
  EXPECT_EQ(
      out->writes()[0],
      std::string("{\"@level\":\"info\",\"@message\":\"m\",\"@module\":\"n\",\"@timestamp\":\"") +
          logging::testing::kJSONStamp +
          "\",\"@warn\":\"logging contained values that don't serialize to json\"}\n");
}

}  // namespace
}  // namespace logging
