/*
 * Pins down which configurations are accepted, the exact refusal texts, the default values and the
 * two ways a log line is delivered. The verification cases each start from a valid configuration
 * and apply one change function, so a refusal can be traced to that change. The logger tests
 * capture output in local strings instead of writing to a descriptor.
 */
#include "yamux/config.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace yamux {
namespace {

struct VerifyCase {
  const char* name;
  void (*change)(Config&);
  // Compared with the whole error text, so rewording a message in VerifyConfig breaks the matching
  // case.
  const char* want;  // null: accepted
};

TEST(ConfigTest, VerifyConfigRefusesInOrder) {
  auto logger = [](std::string_view) {};
  auto writer = [](std::string_view) {};
  // The case with backlog -1 and a zero interval has two faults and expects the backlog message,
  // which fixes the order of those checks.
  const VerifyCase cases[] = {
      {"defaults", [](Config&) {}, nullptr},
      {"zero backlog", [](Config& c) { c.accept_backlog = 0; }, "backlog must be positive"},
      {"negative backlog before interval",
       [](Config& c) {
         c.accept_backlog = -1;
         c.keep_alive_interval = {};
       },
       "backlog must be positive"},
      {"zero interval", [](Config& c) { c.keep_alive_interval = {}; },
       "keep-alive interval must be positive"},
      {"window too small", [](Config& c) { c.max_stream_window_size = 262143; },
       "MaxStreamWindowSize must be larger than 262144"},
      {"window exactly initial", [](Config& c) { c.max_stream_window_size = 262144; }, nullptr},
      {"both loggers", [](Config& c) { c.log_output = [](std::string_view) {}; },
       "both Logger and LogOutput may not be set, select one"},
      {"no logger", [](Config& c) { c.logger = nullptr; },
       "one of Logger or LogOutput must be set, select one"},
  };
  for (const VerifyCase& tc : cases) {
    Config c;
    // Gives the bare Config its one log destination. The "both loggers" case then adds a second,
    // and "no logger" removes this one.
    c.logger = logger;
    tc.change(c);
    base::Status st = VerifyConfig(c);
    if (tc.want == nullptr) {
      EXPECT_TRUE(st.ok()) << tc.name << ": " << st.error().text();
    } else {
      // ASSERT rather than EXPECT, because the next line reads an error that an OK status does not
      // have.
      ASSERT_FALSE(st.ok()) << tc.name;
      EXPECT_EQ(tc.want, st.error().text()) << tc.name;
    }
  }
  // The table only accepts configurations with a logger, so this covers the other valid choice, a
  // writer alone.
  Config only_output;
  only_output.log_output = writer;
  EXPECT_TRUE(VerifyConfig(only_output).ok());
}

TEST(ConfigTest, DefaultConfigWritesToStandardError) {
  Config c = DefaultConfig();
  EXPECT_TRUE(VerifyConfig(c).ok());
  EXPECT_TRUE(c.log_output);
  EXPECT_FALSE(c.logger);
  EXPECT_EQ(256, c.accept_backlog);
  EXPECT_EQ(std::chrono::seconds(30), c.keep_alive_interval);
  EXPECT_EQ(std::chrono::seconds(10), c.connection_write_timeout);
  EXPECT_EQ(262144u, c.max_stream_window_size);
  EXPECT_EQ(std::chrono::seconds(75), c.stream_open_timeout);
  EXPECT_EQ(std::chrono::seconds(300), c.stream_close_timeout);
}

TEST(ConfigTest, LineLoggerOnOutputPrefixesDateAndTime) {
  std::string written;
  Config c;
  c.log_output = [&](std::string_view b) { written.append(b); };
  MakeLineLogger(c)("[WARN] yamux: x");
  // regex_match must cover the entire string, so extra text or a second newline would fail too.
  EXPECT_TRUE(std::regex_match(written,
                               std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[WARN\] yamux: x\n)")))
      << written;
}

TEST(ConfigTest, LineLoggerIsUsedAsItIs) {
  std::string got;
  Config c;
  c.logger = [&](std::string_view line) { got = line; };
  MakeLineLogger(c)("[ERR] yamux: y");
  // Exact equality shows that neither a time stamp nor a newline was added.
  EXPECT_EQ("[ERR] yamux: y", got);
}

}  // namespace
}  // namespace yamux
