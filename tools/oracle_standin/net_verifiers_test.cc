/*
 * Tests password verifiers through the state document and the state file, and connect strings
 * through the alias file. The first test reads a JSON document into a state, writes it back and
 * reads it again, which shows whether verifiers are derived once and then kept. The tests that
 * need files work in temporary directories that they remove at the end. The alias test also
 * changes TNS_ADMIN for the whole process, and unsets it before and after.
 */
#include "tools/oracle_standin/net_verifiers.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tools/oracle_standin/connect_string.h"
#include "tools/oracle_standin/database.h"
#include "tools/oracle_standin/state.h"

namespace oracle_standin {
namespace {

using nlohmann::json;

// A failed reading is recorded with its reason but does not stop the test, so callers assert the
// result before using it.
std::optional<State> Read(const json& doc) {
  std::string why;
  auto s = StateFromJson(doc, &why);
  EXPECT_TRUE(s) << why;
  return s;
}

TEST(NetVerifiersTest, ClearPasswordsGetTheChosenVerifiersAndNeverComeBack) {
  struct Case {
    json account_types;  // null: none given
    json state_types;
    bool v11g, v12c;
  } cases[] = {
      {nullptr, nullptr, false, false},  // the process default of the client library: none
      {nullptr, {"11G", "12C"}, true, true},
      {{"12c"}, {"11G"}, false, true},  // the account's choice wins
      {json::array(), {"11G", "12C"}, false, false},
  };
  for (const auto& c : cases) {
    json account = {{"username", "A"}, {"password", "pw"}};
    // A null in the table leaves the member out of the document, so the fallback to the next level
    // is what gets tested. An empty list is still written, and counts as a choice of none.
    if (!c.account_types.is_null()) account["verifier_types"] = c.account_types;
    json doc = {{"accounts", {account}}};
    if (!c.state_types.is_null()) doc["verifier_types"] = c.state_types;
    EXPECT_TRUE(HasClearPasswords(doc));
    auto state = Read(doc);
    ASSERT_TRUE(state);
    const Account& a = state->accounts.at("A");
    EXPECT_EQ(a.net.v11g.has_value(), c.v11g) << doc.dump();
    EXPECT_EQ(a.net.v12c.has_value(), c.v12c) << doc.dump();
    if (a.net.v12c) EXPECT_EQ(a.net.v12c->iterations, oranet::kDefaultPbkdf2Iterations);
    json back = StateToJson(*state);
    EXPECT_FALSE(HasClearPasswords(back));
    EXPECT_EQ(back.dump().find("\"pw\""), std::string::npos);
    // Written verifiers read back as they were.
    auto again = Read(back);
    ASSERT_TRUE(again);
    const Account& b = again->accounts.at("A");
    // A hash derived anew would come from a fresh random salt and differ, so equality shows the
    // stored one was read.
    if (a.net.v12c) EXPECT_EQ(b.net.v12c->hash, a.net.v12c->hash);
    if (a.net.v11g) EXPECT_EQ(b.net.v11g->salt, a.net.v11g->salt);
  }
}

TEST(NetVerifiersTest, MalformedVerifiersAreStateErrors) {
  for (const json& bad :
       {json{{"11G", {{"salt", "00"}, {"hash", "00"}}}},
        json{{"12C",
              {{"salt", std::string(32, '0')}, {"hash", std::string(128, '0')}}}},  // no iterations
        json{{"13X", json::object()}}, json("text")}) {
    // The 12C entry has a salt of 16 bytes and a hash of 64 in hexadecimal, so the missing
    // iterations are its one fault.
    std::string why;
    json doc = {{"accounts", {{{"username", "A"}, {"verifiers", bad}}}}};
    EXPECT_FALSE(StateFromJson(doc, &why)) << bad.dump();
    EXPECT_FALSE(why.empty());
  }
  std::string why;
  EXPECT_FALSE(StateFromJson({{"verifier_types", {"10G"}}}, &why));
  EXPECT_FALSE(StateFromJson({{"server_version", 20}}, &why));
}

// A state file that gives a password in clear is rewritten with verifiers at its first
// reading, so that every later reading (in any process) sees the same salts.
TEST(NetVerifiersTest, FileWithClearPasswordsIsRewrittenAtOnce) {
  char tmpl[] = "/tmp/standin_vfr_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/state.json";
  std::ofstream(path) << R"({"verifier_types": ["12C"],
      "accounts": [{"username": "A", "password": "pw", "grants": ["CONNECT"]}]})";
  auto db = Database::File(path);
  NetVerifiers first, second;
  // These calls return an error or nothing, so false is success.
  ASSERT_FALSE(db->NetVerifiersOf("A", &first));
  ASSERT_FALSE(db->NetVerifiersOf("A", &second));
  ASSERT_TRUE(first.v12c && second.v12c);
  EXPECT_EQ(first.v12c->salt, second.v12c->salt);
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str().find("\"password\""), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\"verifiers\""), std::string::npos);
  unlink(path.c_str());
  // rmdir removes only empty directories, so a lock file beside the state file has to go too.
  unlink((path + ".lock").c_str());
  rmdir(tmpl);
}

// The client library's attach reads connect strings through the shared parser, aliases
// through tnsnames.ora when TNS_ADMIN has one.
TEST(ConnectStringTest, AliasesResolveThroughTnsnames) {
  char tmpl[] = "/tmp/standin_tns_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ConnectTarget t;
  // A TNS_ADMIN inherited from the environment could resolve the name, so it is cleared first.
  unsetenv("TNS_ADMIN");
  ASSERT_FALSE(ParseConnectString("SALES", &t));
  EXPECT_EQ(t.service, "SALES");
  EXPECT_TRUE(t.alias) << "without tnsnames.ora a name stands for its service";
  std::ofstream(dir + "/tnsnames.ora")
      << "sales = (DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=db)(PORT=1521))\n"
         "          (CONNECT_DATA=(SERVICE_NAME=sales.example)))\n";
  setenv("TNS_ADMIN", dir.c_str(), 1);
  // The alias is written in lower case and asked for as "Sales", so the match has to ignore case.
  ASSERT_FALSE(ParseConnectString("Sales", &t));
  EXPECT_EQ(t.service, "sales.example");
  EXPECT_FALSE(t.alias);
  // With an alias file in place an unknown name is an error, not a service name as it was above.
  auto missing = ParseConnectString("nosuch", &t);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code, 12154);
  unsetenv("TNS_ADMIN");
  unlink((dir + "/tnsnames.ora").c_str());
  rmdir(tmpl);
}

}  // namespace
}  // namespace oracle_standin
