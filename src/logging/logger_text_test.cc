// Whole lines of the text form, one table of cases.
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "logging/logger.h"
#include "logging/testing/capture.h"

namespace logging {
namespace {

// One call and the text expected from it. `want` includes each newline, as an entry may span
// several lines.
struct Case {
  std::string what;
  std::string name;
  Level level;
  std::string msg;
  std::vector<Value> args;
  std::string want;  // after the timestamp and its space
};

// Tags are padded to one width, hence two spaces after [INFO] but one after [ERROR]. A colon
// follows the name only if there is a message. A stack trace is moved to the end and loses its
// key, even when given as a pair. Values with spaces, commas or quotes are quoted, and so is
// 1e+06, while 1.5 and -3 stay bare; keys are left as they are. A multi-line value becomes a block
// of "| " rows, after which the next pair continues on an indented line.
TEST(LoggerTextTest, Lines) {
  // clang-format off
  const Case cases[] = {
      {"name, empty message", "yamux", kLevelInfo, "", {}, "[INFO]  yamux\n"},
      {"name and message", "plugin", kLevelWarn, "hi", {}, "[WARN]  plugin: hi\n"},
      {"example line", "", kLevelDebug, "plugin address",
       {"network", "unix", "address", "/tmp/plugin-1.sock"},
       "[DEBUG] plugin address: network=unix address=/tmp/plugin-1.sock\n"},
      {"orphan argument", "", kLevelInfo, "m", {"lonely"}, "[INFO]  m: EXTRA_VALUE_AT_END=lonely\n"},
      {"only a stack trace", "", kLevelError, "m", {CapturedStacktrace("at f()\nat g()")},
       "[ERROR] m:\nat f()\nat g()\n"},
      {"pair stack trace", "", kLevelInfo, "m", {"k", "v", "st", CapturedStacktrace("T")},
       "[INFO]  m: k=v\nT\n"},
      {"space and comma quoted", "", kLevelInfo, "m", {"a", "b c", "d", "e,f"},
       "[INFO]  m: a=\"b c\" d=\"e,f\"\n"},
      {"bare path and number", "", kLevelInfo, "m", {"p", "/a/b-c.d", "n", 1.5, "i", -3},
       "[INFO]  m: p=/a/b-c.d n=1.5 i=-3\n"},
      {"empty text", "", kLevelInfo, "m", {"k", ""}, "[INFO]  m: k=\"\"\n"},
      {"multi-line value", "", kLevelInfo, "m", {"k", "one\ntwo", "z", 1},
       "[INFO]  m:\n  k=\n  | one\n  | two\n   z=1\n"},
      {"multi-line final newline", "", kLevelInfo, "m", {"k", "one\n\ttwo\n"},
       "[INFO]  m:\n  k=\n  | one\n  | \\ttwo\n  \n"},
      {"tab and quote escaped", "", kLevelInfo, "m", {"k", "a\tb\"c"},
       "[INFO]  m: k=\"a\\tb\\\"c\"\n"},
      {"non-ASCII quoted", "", kLevelInfo, "m", {"k", "caf\xc3\xa9"},
       "[INFO]  m: k=\"caf\xc3\xa9\"\n"},
      {"wrappers", "", kLevelInfo, "m", {"h", Hex(255), "o", Octal(8), "b", Binary(5)},
       "[INFO]  m: h=0xff o=010 b=0b101\n"},
      {"quote wrapper is raw", "", kLevelInfo, "m", {"q", Quote("a b")},
       "[INFO]  m: q=\"a b\"\n"},
      {"list", "", kLevelInfo, "m", {"l", std::vector<std::string>{"a b", "c"}},
       "[INFO]  m: l=[\"a b\", \"c\"]\n"},
      {"format", "", kLevelInfo, "m", {"f", Format("%s-%d", "x", 7)}, "[INFO]  m: f=x-7\n"},
      {"others", "", kLevelInfo, "m",
       {"b", true, "n", nullptr, "e", base::Error::New("it broke"), "g", 1e6,
        "d", std::chrono::milliseconds(1500)},
       "[INFO]  m: b=true n=<nil> e=\"it broke\" g=\"1e+06\" d=1.5s\n"},
      {"non-text key", "", kLevelInfo, "m", {7, "v"}, "[INFO]  m: 7=v\n"},
      {"key never quoted", "", kLevelInfo, "m", {"a key", "v"}, "[INFO]  m: a key=v\n"},
      {"trace tag", "", kLevelTrace, "m", {}, "[TRACE] m\n"},
      {"no tag for none", "", kLevelNone, "m", {}, "[?????] m\n"},
      {"no tag for off", "", kLevelOff, "m", {}, "[?????] m\n"},
      {"no tag for others", "", static_cast<Level>(42), "m", {}, "[?????] m\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    auto out = std::make_shared<logging::testing::Capture>();
    LoggerOptions o = TestOptions(out, false);
    o.name = c.name;
    auto log = New(o);
    log->SetLevel(kLevelNone);  // let every level through
    log->LogAt(c.level, c.msg, c.args, Caller{});
    // Even entries spanning several lines must arrive as one write.
    ASSERT_EQ(out->writes().size(), 1u) << c.what;
    EXPECT_EQ(out->writes()[0], std::string(logging::testing::kTextStamp) + " " + c.want) << c.what;
  }
}

// The position is shown only with include_location, and the time and position can be switched
// independently.
TEST(LoggerTextTest, LocationAndTime) {
  struct Opt {
    bool location;
    bool disable_time;
    std::string time_format;
    Caller caller;
    std::string want;
  };
  // The path is cut to its last two parts: "/src/log/x.cc" gives "log/x.cc". With fewer than two
  // separators, as in "x.cc" and "/x.cc", it is kept whole. An empty time_format selects the
  // default stamp, while "%H:%M" turns the fixed time into 17:05.
  const Opt cases[] = {
      {true,
       false,
       "",
       {"/src/log/x.cc", 12},
       std::string(logging::testing::kTextStamp) + " [INFO]  log/x.cc:12: m\n"},
      {true, true, "", {"x.cc", 3}, "[INFO]  x.cc:3: m\n"},
      {true, true, "", {"/x.cc", 3}, "[INFO]  /x.cc:3: m\n"},
      {true, true, "", {}, "[INFO]  m\n"},  // position unknown
      {false, true, "", {"/src/log/x.cc", 12}, "[INFO]  m\n"},
      {false, false, "%H:%M", {}, "17:05 [INFO]  m\n"},
  };
  for (const Opt& c : cases) {
    auto out = std::make_shared<logging::testing::Capture>();
    LoggerOptions o = TestOptions(out, false);
    o.include_location = c.location;
    o.disable_time = c.disable_time;
    o.time_format = c.time_format;
    New(o)->LogAt(kLevelInfo, "m", {}, c.caller);
    EXPECT_EQ(out->all(), c.want);
  }
}

// Info must report the line of its caller and not one inside the logging code. The expected text
// also contains this source file's directory and name, so moving or renaming it changes the
// result.
TEST(LoggerTextTest, ConvenienceCallsTakeTheirCallersPosition) {
  auto out = std::make_shared<logging::testing::Capture>();
  LoggerOptions o = TestOptions(out, false);
  o.include_location = true;
  o.disable_time = true;
  auto log = New(o);
  // The logging call has to stay on the line directly below, with nothing in between, or the
  // computed number will be wrong.
  const int line = __LINE__ + 1;
  log->Info("here");
  EXPECT_EQ(out->all(), "[INFO]  logging/logger_text_test.cc:" + std::to_string(line) + ": here\n");
}

// Three extents of colour: the whole entry, the header alone, or the header plus the key and
// equals sign of each pair.
TEST(LoggerTextTest, Colours) {
  struct Opt {
    ColorOption color;
    bool header_only;
    bool header_and_fields;
    std::string want;
  };
  // ESC[93m is bright yellow and ESC[0m resets. For a whole entry the reset comes after the
  // newline; for a header it follows the padded tag. With fields, the key is faint and bold (2;1),
  // the "=" faint, and the value plain. kColorOff wins over the request to colour fields.
  const Opt cases[] = {
      {kForceColor, false, false, "\x1b[93m[WARN]  m: k=v\n\x1b[0m"},
      {kForceColor, true, false, "\x1b[93m[WARN] \x1b[0m m: k=v\n"},
      {kForceColor, false, true, "\x1b[93m[WARN] \x1b[0m m: \x1b[2;1mk\x1b[0m\x1b[2m=\x1b[0mv\n"},
      // An output that offers no way to tell gets colour when it is asked for where supported.
      {kAutoColor, false, false, "\x1b[93m[WARN]  m: k=v\n\x1b[0m"},
      {kColorOff, false, true, "[WARN]  m: k=v\n"},
  };
  for (const Opt& c : cases) {
    auto out = std::make_shared<logging::testing::Capture>();
    LoggerOptions o = TestOptions(out, false);
    o.disable_time = true;
    o.color = c.color;
    o.color_header_only = c.header_only;
    o.color_header_and_fields = c.header_and_fields;
    New(o)->Warn("m", {"k", "v"});
    EXPECT_EQ(out->all(), c.want);
  }
}

// A capture that can be asked about colour and says no, unlike a plain Capture, which cannot be
// asked.
class NoColorOutput : public logging::testing::Capture, public ColorCapable {
 public:
  bool SupportsColor() const override { return false; }
};

// kAutoColor must yield to what the output reports, and that has to switch off the field colours
// along with the header's.
TEST(LoggerTextTest, AutoColourOffWhereUnsupported) {
  auto out = std::make_shared<NoColorOutput>();
  LoggerOptions o = TestOptions(out, false);
  o.disable_time = true;
  o.color = kAutoColor;
  o.color_header_and_fields = true;
  New(o)->Warn("m", {"k", "v"});
  // No escapes at all, keys included.
  EXPECT_EQ(out->all(), "[WARN]  m: k=v\n");

  // A descriptor that is not a terminal gets none either.
  int p[2];
  // A pipe gives a real descriptor that is certainly no terminal, wherever the test runs.
  ASSERT_EQ(pipe(p), 0);
  o.output = std::make_shared<FdOutput>(p[1], true);
  New(o)->Warn("m", {"k", "v"});
  o.output.reset();
  // Room enough for a failing result too: the expected line has 15 bytes, and the same line with
  // header and field colours would have 42, so the stray escapes would be visible in full.
  char buf[64];
  ssize_t n = read(p[0], buf, sizeof buf);
  close(p[0]);
  // read returns -1 on error; mapping that to length 0 makes the comparison fail cleanly instead
  // of converting a negative count to a huge size.
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "[WARN]  m: k=v\n");
}

}  // namespace
}  // namespace logging
