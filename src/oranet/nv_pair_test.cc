/*
 * Checks the name-value parser and printer together: nested text is parsed, queried by path,
 * printed and parsed again, and malformed texts must be refused.
 */
#include "oranet/nv_pair.h"

#include <gtest/gtest.h>

namespace oranet {
namespace {

TEST(NvPairTest, ParsesNestedListsAndPrintsThemBack) {
  auto p = ParseNvPair(
      " (DESCRIPTION = (ADDRESS=(PROTOCOL=tcp)(HOST = db.example)(PORT=1521))\n"
      "   (CONNECT_DATA=(SERVICE_NAME=orclpdb1)(SSL_SERVER_CERT_DN=\"CN=db, O=x\"))) ");
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_EQ(p->ValueAt({"description", "address", "host"}), "db.example");
  EXPECT_EQ(p->ValueAt({"DESCRIPTION", "CONNECT_DATA", "SSL_SERVER_CERT_DN"}), "CN=db, O=x");
  EXPECT_EQ(p->ValueAt({"DESCRIPTION", "CONNECT_DATA", "SID"}), "");
  // Printing drops the white space between tokens but keeps the quotes, because the atom holds "="
  // and ",".
  EXPECT_EQ(p->ToString(),
            "(DESCRIPTION=(ADDRESS=(PROTOCOL=tcp)(HOST=db.example)(PORT=1521))"
            "(CONNECT_DATA=(SERVICE_NAME=orclpdb1)(SSL_SERVER_CERT_DN=\"CN=db, O=x\")))");
  // Printed text must be a fixed point: parsing and printing it again changes nothing.
  auto again = ParseNvPair(p->ToString());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->ToString(), p->ToString());
}

TEST(NvPairTest, RejectsBrokenSyntax) {
  std::string deep;
  // Forty levels exceed the parser's limit, so this text fails on depth although its parentheses
  // balance.
  for (int i = 0; i < 40; ++i) deep += "(A=";
  deep += "x";
  for (int i = 0; i < 40; ++i) deep += ")";
  for (const std::string& bad :
       {std::string("(A=(B=1)"), std::string("A=1"), std::string("(=1)"), std::string("(A=1))"),
        std::string("(A=\"open)"), std::string("(A=x(y))"), deep}) {
    EXPECT_FALSE(ParseNvPair(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace oranet
