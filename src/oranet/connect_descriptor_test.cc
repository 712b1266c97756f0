/*
 * Runs connect strings through the parsers and compares the outcome in a compact host notation,
 * then resolves aliases against real files in a temporary directory. The parsing tests touch no
 * files; the alias tests use a fixture that creates and removes the directory for each test. Easy
 * Connect results are also printed and parsed again, which ties the descriptor's fields to its
 * text.
 */
#include "oranet/connect_descriptor.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "oranet/tnsnames.h"

namespace oranet {
namespace {

// Uses the separators of Easy Connect, ";" between lists and "," within one, so grouping and order
// are checked too. IPv6 hosts appear without brackets: "TCP:::1:1600" is TCP, host ::1, port 1600.
std::string Hosts(const ConnectDescriptor& d) {
  std::string out;
  for (size_t l = 0; l < d.address_lists.size(); ++l) {
    if (l) out += ";";
    for (size_t i = 0; i < d.address_lists[l].addresses.size(); ++i) {
      const auto& a = d.address_lists[l].addresses[i];
      if (i) out += ",";
      out += a.protocol + ":" + a.host + ":" + std::to_string(a.port);
    }
  }
  return out;
}

TEST(ConnectDescriptorTest, EasyConnectForms) {
  struct Case {
    const char* text;
    const char* hosts;
    const char* service;
    const char* server;
    const char* instance;
  } cases[] = {
      {"db:1521/ORCLPDB1", "TCP:db:1521", "ORCLPDB1", "", ""},
      {"//db/XE", "TCP:db:1521", "XE", "", ""},
      {"db.example.com:1522", "TCP:db.example.com:1522", "", "", ""},
      {"tcps://db:2484/sales.example:dedicated", "TCPS:db:2484", "sales.example", "DEDICATED", ""},
      {"db/svc:POOLED/inst1", "TCP:db:1521", "svc", "POOLED", "inst1"},
      {"[::1]:1600/svc", "TCP:::1:1600", "svc", "", ""},
      {"[fe80::1]/svc", "TCP:fe80::1:1521", "svc", "", ""},
      {"h1,h2:1530,h3/svc", "TCP:h1:1530,TCP:h2:1530,TCP:h3:1521", "svc", "", ""},
      {"h1:1;h2:2/svc", "TCP:h1:1;TCP:h2:2", "svc", "", ""},
      {" db : 1521 / svc ", "TCP:db:1521", "svc", "", ""},
      {"db:1521/svc?connect_timeout=5&sdu=16384", "TCP:db:1521", "svc", "", ""},
  };
  // ASSERT stops at the first string that fails to parse, since its descriptor could not be read,
  // while EXPECT lets the remaining checks and cases run.
  for (const auto& c : cases) {
    auto cs = ParseConnectString(c.text);
    ASSERT_TRUE(cs.ok()) << c.text << ": " << cs.error().text();
    EXPECT_EQ(cs->kind, ConnectString::Kind::kEasyConnect) << c.text;
    EXPECT_EQ(Hosts(cs->descriptor), c.hosts) << c.text;
    EXPECT_EQ(cs->descriptor.service_name, c.service) << c.text;
    EXPECT_EQ(cs->descriptor.server, c.server) << c.text;
    EXPECT_EQ(cs->descriptor.instance_name, c.instance) << c.text;
    // The text a connect packet carries reads back as the same descriptor.
    auto again = ParseDescriptor(cs->descriptor.Text());
    ASSERT_TRUE(again.ok()) << cs->descriptor.Text();
    EXPECT_EQ(Hosts(*again), c.hosts);
    EXPECT_EQ(again->service_name, c.service);
  }
  auto params = ParseConnectString("db/svc?connect_timeout=5&sdu=16384");
  // The parameters were written in lower case and are found under upper-case names, directly below
  // DESCRIPTION.
  EXPECT_EQ(params->descriptor.tree.ValueAt({"DESCRIPTION", "SDU"}), "16384");
  EXPECT_EQ(params->descriptor.tree.ValueAt({"DESCRIPTION", "CONNECT_TIMEOUT"}), "5");
}

TEST(ConnectDescriptorTest, DescriptorsAddressListsAndKinds) {
  auto cs = ParseConnectString(
      "(DESCRIPTION=(FAILOVER=on)(ADDRESS_LIST=(LOAD_BALANCE=yes)"
      "(ADDRESS=(PROTOCOL=tcp)(HOST=a)(PORT=1))(ADDRESS=(PROTOCOL=TCPS)(HOST=b)(PORT=2)))"
      "(ADDRESS=(PROTOCOL=TCP)(HOST=c))(CONNECT_DATA=(SID=ORCL)))");
  ASSERT_TRUE(cs.ok()) << cs.error().text();
  EXPECT_EQ(cs->kind, ConnectString::Kind::kDescriptor);
  // Host c is written after the address list but comes first, because direct addresses form the
  // leading list. It has no PORT and gets 1521.
  EXPECT_EQ(Hosts(cs->descriptor), "TCP:c:1521;TCP:a:1,TCPS:b:2");
  // Index 1 is the nested ADDRESS_LIST, whose own LOAD_BALANCE is "yes".
  EXPECT_TRUE(cs->descriptor.address_lists[1].load_balance);
  EXPECT_EQ(cs->descriptor.sid, "ORCL");
  EXPECT_EQ(cs->descriptor.Addresses().size(), 3u);

  auto bare = ParseDescriptor("(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=4000))");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(Hosts(*bare), "TCP:127.0.0.1:4000");

  EXPECT_EQ(ParseConnectString("")->kind, ConnectString::Kind::kDefault);
  auto alias = ParseConnectString("  sales_db ");
  ASSERT_TRUE(alias.ok());
  EXPECT_EQ(alias->kind, ConnectString::Kind::kAlias);
  EXPECT_EQ(alias->alias, "sales_db");

  auto extra = ParseConnectString("db/svc")->descriptor.TextWithConnectData(
      {NvPair::Atom("CONNECTION_ID", "abc")});
  // The added pair follows the existing SERVICE_NAME instead of replacing the CONNECT_DATA.
  EXPECT_NE(extra.find("(CONNECT_DATA=(SERVICE_NAME=svc)(CONNECTION_ID=abc))"), std::string::npos)
      << extra;
}

TEST(ConnectDescriptorTest, MalformedStringsSayWhy) {
  for (const char* bad : {"db:port/svc", "db:99999/svc", "db/svc:bogus", "ftp://db/svc",
                          "(DESCRIPTION=(ADDRESS=", "(DESCRIPTION=(ADDRESS=(PORT=1)))",
                          "(FOO=(BAR=1))", "db!x/svc", "[::1/svc", "na me",
                          "(DESCRIPTION_LIST=(DESCRIPTION=(ADDRESS=(HOST=a))))", "db/sv c/x/y"}) {
    // Each string breaks a different rule. "db:99999/svc" has five valid digits but is out of
    // range; "db/sv c/x/y" fails for the slash in its instance name, not for the space, which Easy
    // Connect drops.
    auto cs = ParseConnectString(bad);
    EXPECT_FALSE(cs.ok()) << bad;
  }
}

// Gives each test an empty directory of its own, so entries from one test cannot answer lookups in
// another.
class TnsNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/oranet_tns_XXXXXX";
    // mkdtemp writes the generated name over the X characters, so the template must be a writable
    // array and is copied to `dir_` afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // rmdir removes only an empty directory, so the files go first. A test that writes another file
  // name has to have it removed here too; unlinking one that was never written does no harm.
  void TearDown() override {
    unlink((dir_ + "/tnsnames.ora").c_str());
    unlink((dir_ + "/more.ora").c_str());
    rmdir(dir_.c_str());
  }
  void Write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before a lookup opens it.
    std::ofstream(dir_ + "/" + name) << text;
  }
  std::string dir_;
};

TEST_F(TnsNamesTest, EntriesSpanLinesShareValuesAndIncludeFiles) {
  Write("tnsnames.ora",
        "# the sales databases\n"
        "SALES, sales_alias =\n"
        "  (DESCRIPTION =\n"
        "    (ADDRESS = (PROTOCOL = TCP)(HOST = sales-db)(PORT = 1530))  # primary\n"
        "    (CONNECT_DATA = (SERVICE_NAME = sales.example))\n"
        "  )\n"
        "ezname = hr-db:1600/hr\n"
        "IFILE = more.ora\n");
  Write("more.ora", "extra=(DESCRIPTION=(ADDRESS=(HOST=x))(CONNECT_DATA=(SID=X1)))\n");
  // Two names share one value, and each is looked up in a different case from the one written.
  for (const char* name : {"sales", "SALES_ALIAS"}) {
    auto d = ResolveAlias(name, dir_);
    ASSERT_TRUE(d.ok()) << d.error().text();
    EXPECT_EQ(Hosts(*d), "TCP:sales-db:1530");
    EXPECT_EQ(d->service_name, "sales.example");
  }
  // This entry is Easy Connect text without parentheses, so it takes the other branch of
  // ResolveAlias.
  auto ez = ResolveConnectString("EZNAME", dir_);
  ASSERT_TRUE(ez.ok()) << ez.error().text();
  EXPECT_EQ(Hosts(*ez), "TCP:hr-db:1600");
  // Found only if the IFILE line was followed to more.ora in the same directory.
  auto extra = ResolveAlias("extra", dir_);
  ASSERT_TRUE(extra.ok()) << extra.error().text();
  EXPECT_EQ(extra->sid, "X1");

  auto missing = ResolveAlias("nobody", dir_);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("nobody"), std::string::npos);
}

TEST_F(TnsNamesTest, TnsAdminNamesTheDirectory) {
  Write("tnsnames.ora",
        "viaenv=(DESCRIPTION=(ADDRESS=(HOST=env-db)(PORT=2))(CONNECT_DATA=(SERVICE_NAME=e)))\n");
  setenv("TNS_ADMIN", dir_.c_str(), 1);
  auto d = ResolveConnectString("viaenv");
  // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
  // variable set for later tests in this process.
  unsetenv("TNS_ADMIN");
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_EQ(Hosts(*d), "TCP:env-db:2");
  EXPECT_FALSE(ResolveConnectString("viaenv").ok()) << "without TNS_ADMIN there is no file";
}

TEST_F(TnsNamesTest, BrokenEntriesAreErrors) {
  // Two parentheses are left open. The test asks only for an error, whether it comes from loading
  // the file or from reading the entry.
  Write("tnsnames.ora", "bad = (DESCRIPTION=(ADDRESS=(HOST=x)\n");
  EXPECT_FALSE(ResolveAlias("bad", dir_).ok());
}

}  // namespace
}  // namespace oranet
