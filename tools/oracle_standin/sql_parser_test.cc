// Tests of the statement parser: what each text becomes, and which Oracle error a bad one gets.
#include "tools/oracle_standin/sql_parser.h"

#include <gtest/gtest.h>

#include "tools/oracle_standin/oci_constants.h"

namespace oracle_standin {
namespace {

// The code must tell where a text breaks, not just that it is bad. CREATE USER shows the steps: a
// text that ends after the name gives 921, SOMEHOW in place of BY gives 922, and nothing after BY
// gives 988.
TEST(SqlParserTest, ErrorsOfBadTexts) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {
      {"", 900},
      {"   -- only a comment", 900},
      {"EXPLODE", 900},
      {"SELECT 1 FROM DUAL WHERE", 921},
      {"SELECT 1 FROM DUAL WHERE AND", 936},
      {"SELECT 1 DUAL", 923},
      {"SELECT 'open FROM DUAL", 1756},
      {"SELECT 1 FROM DUAL;", 911},
      {"SELECT 1 FROM DUAL junk junk", 933},
      {"SELECT * FROM t WHERE a = ?", 911},
      {"CREATE USER u", 921},
      {"CREATE USER u IDENTIFIED SOMEHOW", 922},
      {"CREATE USER u IDENTIFIED BY", 988},
      {"INSERT INTO t (a VALUES (1)", 907},
      {"CREATE TABLE t (a BLOBBY)", 902},
      {"CREATE TABLE t (a VARCHAR2(99999999999999))", 910},
      {"CREATE TABLE t (a NUMBER(39))", 1727},
      {"BEGIN NULL; END", 6550},
      {"BEGIN frobnicate(1); END;", 6550},
      {"BEGIN END;", 6550},
  };
  for (const auto& tc : cases) {
    ParseResult r = ParseStatement(tc.text);
    // A failed parse must leave the plan null, so callers can test the plan alone before they look
    // at the error.
    EXPECT_FALSE(r.plan) << tc.text;
    EXPECT_EQ(r.error.code, tc.code) << tc.text << ": " << r.error.Text();
  }
}

// These shapes (long sums, brackets, loops, signs, NOTs) nest deeper with every repeat, so a
// recursive parser without a limit would run out of stack. The test wants an ordinary error result
// instead of a crash.
TEST(SqlParserTest, AbsurdNestingIsRefusedNotFollowed) {
  std::string chain = "SELECT 1";
  for (int i = 0; i < 5000; ++i) chain += "+1";
  std::string parens = "SELECT " + std::string(100000, '(') + "1" + std::string(100000, ')');
  std::string loops = "BEGIN ";
  for (int i = 0; i < 200; ++i) loops += "FOR r IN (SELECT 1 FROM dual) LOOP ";
  std::string minus = "SELECT ";
  for (int i = 0; i < 50000; ++i) minus += "- ";  // "--" would start a comment
  minus += "1 FROM dual";
  std::string nots = "SELECT 1 FROM dual WHERE ";
  for (int i = 0; i < 50000; ++i) nots += "NOT ";
  nots += "1 = 1";
  for (const std::string& text :
       {chain + " FROM dual", parens + " FROM dual", loops, minus, nots}) {
    ParseResult r = ParseStatement(text);
    EXPECT_FALSE(r.plan);
    // Either code will do: 6550 is what errors inside a BEGIN block get, and the text of nested
    // loops is such a block.
    EXPECT_TRUE(r.error.code == 600 || r.error.code == 6550) << r.error.Text();
  }
  // The limit must still leave room for long but plausible sums: 501 terms pass here, while the
  // 5001 terms above are refused.
  std::string fine = "SELECT 1";
  for (int i = 0; i < 500; ++i) fine += "+1";
  EXPECT_TRUE(ParseStatement(fine + " FROM dual").plan);
}

// In SQL each placeholder takes a slot of its own even when its name repeats, so :1, :name, :1
// make 3. In a PL/SQL block a repeated name shares one slot, so :x used twice makes 1.
TEST(SqlParserTest, StatementTypesAndPlaceholders) {
  struct Case {
    const char* text;
    uint16_t type;
    int slots;
  } cases[] = {
      {"select * from t where a = :1 and b = :name and c = :1", kStmtSelect, 3},
      {"  /* lead */ INSERT INTO t VALUES (:a, :a)", kStmtInsert, 2},
      {"begin update t set a = :x where b = :x; end;", kStmtBegin, 1},
      {"CREATE USER u IDENTIFIED BY \"p w\"", kStmtCreate, 0},
      {"alter user u account lock", kStmtAlter, 0},
      {"DROP USER u CASCADE", kStmtDrop, 0},
      {"DELETE t WHERE a IN (1, 2) OR b LIKE 'x%'", kStmtDelete, 0},
  };
  for (const auto& tc : cases) {
    ParseResult r = ParseStatement(tc.text);
    ASSERT_TRUE(r.plan) << tc.text << ": " << r.error.Text();
    EXPECT_EQ(r.plan->stmt.oci_type, tc.type) << tc.text;
    // The quick look at the first keyword must agree with the full parse, also past a leading
    // comment and in lower case.
    EXPECT_EQ(ClassifyStatement(tc.text), tc.type) << tc.text;
    EXPECT_EQ(r.plan->slot_count, tc.slots) << tc.text;
  }
}

TEST(SqlParserTest, NamesAndPasswords) {
  ParseResult r = ParseStatement("create user app_1 identified by Secret#9 account lock");
  ASSERT_TRUE(r.plan);
  EXPECT_EQ(r.plan->stmt.name, "APP_1");
  EXPECT_EQ(r.plan->stmt.password, "Secret#9");  // passwords keep their case
  EXPECT_EQ(r.plan->stmt.lock, true);
  // Quotes keep the case of the name, and inside them a semicolon is plain text, though a bare one
  // at the end of SQL is error 911.
  r = ParseStatement("ALTER USER \"Mixed\" IDENTIFIED BY \"it's; fine\"");
  ASSERT_TRUE(r.plan);
  EXPECT_EQ(r.plan->stmt.name, "Mixed");
  EXPECT_EQ(r.plan->stmt.password, "it's; fine");
  r = ParseStatement("GRANT CREATE SESSION, connect TO a, b WITH ADMIN OPTION");
  ASSERT_TRUE(r.plan);
  EXPECT_EQ(r.plan->stmt.privileges, (std::vector<std::string>{"CREATE SESSION", "CONNECT"}));
  EXPECT_EQ(r.plan->stmt.grantees, (std::vector<std::string>{"A", "B"}));
  r = ParseStatement("ALTER SYSTEM KILL SESSION '12,34,@2' IMMEDIATE");
  ASSERT_TRUE(r.plan);
  EXPECT_EQ(r.plan->stmt.kill_target, "12,34,@2");
}

}  // namespace
}  // namespace oracle_standin
