/*
 * Runs Warnings against a real JSON logger whose output is captured in memory, then parses the
 * captured lines and compares their fields. The fixture owns the capture, Slot wraps a logger
 * around it, and Lines reads back what was written so far. Testing the finished line, not the
 * arguments, shows what a reader of the log would see.
 */
#include "oracle/warnings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/testing/capture.h"

namespace oracle {
namespace {

using nlohmann::json;

class WarningsTest : public ::testing::Test {
 protected:
  std::shared_ptr<logging::LoggerSlot> Slot() {
    return std::make_shared<logging::LoggerSlot>(
        logging::New(logging::testing::TestOptions(log_, /*json=*/true)));
  }
  std::vector<json> Lines() const {
    std::vector<json> lines;
    // Each write has to be one complete JSON document; a partial one makes parse throw and the
    // test fail.
    for (const std::string& w : log_->writes()) lines.push_back(json::parse(w));
    return lines;
  }

  std::shared_ptr<logging::testing::Capture> log_ = std::make_shared<logging::testing::Capture>();
};

TEST_F(WarningsTest, EveryTextAndErrorIsScrubbed) {
  const Warnings w(Slot(), [] {
    return std::map<std::string, std::string>{{"adminpw", "[password]"}, {"", "[password]"}};
  });
  // The password sits inside the URL of a wrapped error, so the expected line below is a fixed
  // sentence with neither the URL nor the outer "failed".
  const base::Error url_error = base::Error::Wrap(
      "failed", base::Error::URL("parse", "oracle://u:adminpw@h", base::Error::New("bad")));
  // One field for each kind of value, with "adminpw" known from the callback and "userpw" only
  // from this call.
  w.Warn("something happened",
         {{"text", "adminpw and userpw"},
          {"error", base::Error::New("ORA-01017: userpw, adminpw")},
          {"url", url_error},
          {"list", std::vector<std::string>{"userpw", "plain"}},
          {"count", 3}},
         {"userpw"});
  const std::vector<json> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["@level"], "warn");
  EXPECT_EQ(lines[0]["@message"], "something happened");
  EXPECT_EQ(lines[0]["text"], "[password] and [password]");
  EXPECT_EQ(lines[0]["error"], "ORA-01017: [password], [password]");
  EXPECT_EQ(lines[0]["url"], "unable to parse connection url");
  EXPECT_EQ(lines[0]["list"], json({"[password]", "plain"}));
  // Values that are neither text nor error keep their JSON type: 3 stays a number.
  EXPECT_EQ(lines[0]["count"], 3);
}

TEST_F(WarningsTest, StatementLineNamesOperationPositionAndText) {
  // A null secrets callback is allowed; the texts then come out unchanged.
  const Warnings w(Slot(), nullptr);
  w.StatementFailed("DeleteUser", 3, "DROP USER {{username}}", base::Error::New("ORA-01940"));
  const std::vector<json> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["@message"], "statement failed");
  EXPECT_EQ(lines[0]["operation"], "DeleteUser");
  EXPECT_EQ(lines[0]["position"], 3);
  EXPECT_EQ(lines[0]["statement"], "DROP USER {{username}}");
  EXPECT_EQ(lines[0]["error"], "ORA-01940");
}

TEST_F(WarningsTest, NothingIsWrittenWithoutALogger) {
  // Covers both ways of having no logger: no slot at all, and a slot that is still empty.
  const Warnings none(nullptr, nullptr);
  none.Warn("dropped", {{"k", "v"}});
  auto slot = std::make_shared<logging::LoggerSlot>();
  const Warnings later(slot, nullptr);
  later.Warn("dropped too", {});
  slot->Set(logging::New(logging::testing::TestOptions(log_, /*json=*/true)));
  later.Warn("written", {});
  // A single line proves that the earlier warning was dropped and not queued until the logger
  // arrived.
  const std::vector<json> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["@message"], "written");
}

}  // namespace
}  // namespace oracle
