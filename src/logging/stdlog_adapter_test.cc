/*
 * Feeds blocks through the standard-log adapter into a capturing output and checks the level and
 * message that come out. The first test builds a new logger for each case and parses its JSON
 * line; the second uses the text form to check caller location, name and a level change made after
 * the adapter was created.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/logger.h"
#include "logging/testing/capture.h"

namespace logging {
namespace {

struct Case {
  StandardLoggerOptions opts;
  std::string block;
  std::string level;
  std::string message;
};

TEST(StdlogAdapterTest, LevelInference) {
  const StandardLoggerOptions infer{true, false, kLevelNone};
  const StandardLoggerOptions stamp{true, true, kLevelNone};
  const StandardLoggerOptions plain{};
  const StandardLoggerOptions forced{false, false, kLevelError};
  // In the stamp cases the cut removes any leading run of the timestamp class, not just real
  // dates: "ABORT now" loses "ABORT " because A to T and the space belong to it, while "Zebra"
  // loses only its Z. In the last case kLevelOff counts as a forced level, so the tag is removed,
  // but it lies outside trace to error and falls back to info.
  const Case cases[] = {
      {infer, "[WARN] some text\n", "warn", "some text"},
      {infer, "[ERR]boom", "error", "boom"},
      {infer, "[ERROR]  e \t\n", "error", "e"},
      {infer, "[DEBUG] d", "debug", "d"},
      {infer, "[TRACE] t", "trace", "t"},
      {infer, "[INFO] i", "info", "i"},
      {infer, "[warn] lower case", "info", "[warn] lower case"},
      {infer, "no tag  \n\n", "info", "no tag"},
      {infer, "2024/03/09 17:05:42 [DEBUG] not cut", "info", "2024/03/09 17:05:42 [DEBUG] not cut"},
      {stamp, "2024/03/09 17:05:42 [DEBUG] text", "debug", "text"},
      {stamp, "2024-03-09T17:05:42.031Z [WARN] w", "warn", "w"},
      {stamp, "ABORT now", "info", "now"},
      {stamp, "Zebra", "info", "ebra"},
      {plain, "[WARN] x\n", "info", "[WARN] x"},
      {forced, "[DEBUG] x", "error", "x"},
      {forced, "2024/03/09 [DEBUG] x", "error", "2024/03/09 [DEBUG] x"},
      {{false, false, kLevelOff}, "[WARN] x", "info", "x"},
  };
  for (const Case& c : cases) {
    auto out = std::make_shared<logging::testing::Capture>();
    auto adapter = New(TestOptions(out, true))->StandardWriter(c.opts);
    EXPECT_TRUE(adapter->Write(c.block).ok());
    ASSERT_EQ(out->writes().size(), 1u) << c.block;
    auto line = nlohmann::json::parse(out->writes()[0]);
    EXPECT_EQ(line["@level"], c.level) << c.block;
    EXPECT_EQ(line["@message"], c.message) << c.block;
  }
}

TEST(StdlogAdapterTest, LineLoggerAndSharedLevel) {
  auto out = std::make_shared<logging::testing::Capture>();
  LoggerOptions o = TestOptions(out, false);
  o.disable_time = true;
  o.include_location = true;
  o.name = "yamux";
  auto log = New(o);
  auto std_log = log->StandardLogger({true, false, kLevelNone});
  // Holds the number of the Print line just below, so the two lines must stay adjacent.
  const int line = __LINE__ + 1;
  std_log->Print("[ERR] failed to read");
  std_log->Printf("[DEBUG] stream %d closed", 3);
  log->SetLevel(kLevelInfo);  // reaches the adapter's copy through the shared level cell
  std_log->Print("[DEBUG] dropped");
  // Only the Print line is expected to carry a file and line; the Printf line shows none.
  EXPECT_EQ(out->all(), "[ERROR] logging/stdlog_adapter_test.cc:" + std::to_string(line) +
                            ": yamux: failed to read\n"
                            "[DEBUG] yamux: stream 3 closed\n");
}

}  // namespace
}  // namespace logging
