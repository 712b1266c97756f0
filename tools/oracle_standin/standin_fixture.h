// The fixture of the stand-in's tests: the library enabled, in memory, with a known
// administrator and accounts.
#ifndef TOOLS_ORACLE_STANDIN_STANDIN_FIXTURE_H_
#define TOOLS_ORACLE_STANDIN_STANDIN_FIXTURE_H_

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/oracle_standin/oci_constants.h"
#include "tools/oracle_standin/oci_standin.h"
#include "tools/oracle_standin/standin_client.h"

namespace oracle_standin {

inline constexpr char kTestState[] = R"({
  "admin": {"username": "SYSTEM", "password": "manager"},
  "accounts": [
    {"username": "ALICE", "password": "alice-pw", "grants": ["CONNECT"]},
    {"username": "LOCKED", "password": "pw", "locked": true, "grants": ["CREATE SESSION"]},
    {"username": "NOGRANT", "password": "pw"}
  ],
  "sleep_scale": 0
})";

// Base of the stand-in's tests: enabled, in memory, with a known administrator and accounts;
// every test must end with no misuse and no live handle.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORACLE_STANDIN_ENABLE", "1", 1);
    unsetenv("ORACLE_STANDIN_STATE");
    ASSERT_EQ(standin_reset(kTestState), 0);
  }
  void TearDown() override {
    EXPECT_EQ(standin_misuse_count(), 0) << Misuse();
    char report[256];
    standin_handle_report(report, sizeof(report));
    EXPECT_EQ(standin_live_handles(), 0) << report;
  }

  static std::string Misuse() {
    char buf[512];
    standin_last_misuse(buf, sizeof(buf));
    return buf;
  }

  void Admin(StandinClient* c) {
    ASSERT_EQ(c->Connect("system", "manager"), kSuccess) << c->ErrorText();
  }

  int32_t ExecAdmin(StandinClient& c, const std::string& sql) {
    int32_t rc = c.Exec(sql);
    EXPECT_EQ(rc, kSuccess) << sql << ": " << c.ErrorText();
    return rc;
  }
};

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_STANDIN_FIXTURE_H_
