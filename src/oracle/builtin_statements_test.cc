/*
 * Pins the built-in statement texts and the rule for which failed revocation steps may be passed
 * over. The revocation lists and the rotation statement are compared as text, the PL/SQL block by
 * total size and then line by line, and the username template by its length. An intended change to
 * a pinned text therefore needs a matching change here.
 */
#include "oracle/builtin_statements.h"

#include <numeric>

#include <gtest/gtest.h>

namespace oracle {
namespace {

TEST(BuiltinStatementsTest, RevocationListsAreByteExact) {
  EXPECT_EQ(DefaultRevocationStatements(),
            (std::vector<std::string>{"REVOKE CONNECT FROM {{username}}",
                                      "REVOKE CREATE SESSION FROM {{username}}",
                                      "DROP USER {{username}}"}));
  const auto& session = DefaultSessionRevocationStatements();
  // Stops the test before the indexing below could run past a shorter list.
  ASSERT_EQ(session.size(), 3u);
  EXPECT_EQ(session[0], "ALTER USER {{username}} ACCOUNT LOCK");
  EXPECT_EQ(session[2], "DROP USER {{username}}");

  // The block: seven lines joined by line feeds, all but the first indented by two tabs.
  const std::string& block = session[1];
  // The seven lines hold 270 bytes, tabs included, and six line feeds join them.
  EXPECT_EQ(block.size(), 276u);
  EXPECT_NE(block.back(), '\n');
  std::vector<std::string> lines;
  // Running while `start` equals the size keeps an empty last piece: "a\n" would give "a" and "",
  // so a stray final line feed shows up in the line count.
  for (size_t start = 0, end; start <= block.size(); start = end + 1) {
    end = block.find('\n', start);
    if (end == std::string::npos) end = block.size();
    lines.push_back(block.substr(start, end - start));
  }
  const std::vector<std::string> want = {
      "begin",
      "  for x in ( select inst_id, sid, serial# from gv$session where username='{{username}}' )",
      "  loop",
      "   execute immediate ( 'alter system kill session '''|| x.Sid || ',' || x.Serial# || '@' || "
      "x.inst_id || ''' immediate' );",
      "  end loop;",
      "  dbms_lock.sleep(1);",
      "end;",
  };
  ASSERT_EQ(lines.size(), want.size());
  EXPECT_EQ(lines[0], want[0]);
  for (size_t i = 1; i < want.size(); i++) EXPECT_EQ(lines[i], "\t\t" + want[i]) << i;
}

TEST(BuiltinStatementsTest, OnlyNotGrantedFailuresOfRevokeStepsAreGoneOnPast) {
  struct Case {
    std::string statement;
    std::string error;
    bool want;
  };
  // Both conditions are needed. The third and fourth rows are REVOKE steps failing for other
  // reasons, and the last two carry a not-granted code on a statement that is no REVOKE.
  const Case cases[] = {
      {"REVOKE CONNECT FROM {{username}}", "ORA-01951: ROLE 'CONNECT' not granted to 'U1'", true},
      {"REVOKE CREATE SESSION FROM {{username}}",
       "ORA-01952: system privileges not granted to 'U1'", true},
      {"REVOKE CONNECT FROM {{username}}", "ORA-01917: user or role 'U1' does not exist", false},
      {"REVOKE CONNECT FROM {{username}}", "ORA-03113: end-of-file on communication channel",
       false},
      {"DROP USER {{username}}", "ORA-01952: system privileges not granted to 'U1'", false},
      {"ALTER USER {{username}} ACCOUNT LOCK", "ORA-01951: ROLE 'X' not granted to 'U1'", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NothingToRevoke(c.statement, base::Error::New(c.error)), c.want)
        << c.statement << " / " << c.error;
  }
}

TEST(BuiltinStatementsTest, RotationAndTemplateTexts) {
  // 24 bytes up to IDENTIFIED, 14 up to the opening quote and 14 for the quoted placeholder.
  EXPECT_EQ(std::string(kDefaultRotationStatement).size(), 52u);
  EXPECT_EQ(std::string(kDefaultRotationStatement),
            "ALTER USER {{username}} IDENTIFIED BY \"{{password}}\"");
  EXPECT_EQ(std::string(kDefaultUsernameTemplate).size(), 167u);
}

}  // namespace
}  // namespace oracle
