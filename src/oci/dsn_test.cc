/*
 * Checks ParseDSN from four sides. A table pairs strings with either the full expected settings or
 * the exact error text, and one loop compares them field by field. Separate tests check that a bad
 * escape doesn't leak the text around it, that escaped passwords come back unchanged, and that
 * random strings either parse or fail with a message. The time zone cases go through Zone::Load,
 * so the named zones must be loadable where the tests run.
 */
#include "oci/dsn.h"

#include <random>

#include <gtest/gtest.h>

#include "oci/oci_api.h"

namespace oci {
namespace {

// Expected settings; fields left at their defaults are expected to be the defaults.
struct Want {
  std::string connect;
  std::string username;
  std::string password;
  uint32_t prefetch_rows = 0;
  uint32_t prefetch_memory = 4096;
  // Compared with the name of the parsed zone; "*" turns that comparison off, as the loc=Local
  // case needs.
  std::string loc = "UTC";
  uint32_t transaction_mode = 0;
  bool questionph = false;
  uint32_t session_mode = 0;
  uint32_t stmt_cache_size = 0;
};

struct Case {
  const char* dsn;
  // Empty when the string must be rejected; the loop then looks at `error` alone.
  std::optional<Want> want;
  const char* error = "";  // the exact message when `want` is empty
};

// Expected result for a string that sets no parameters: the three text fields are given and the
// rest keep the defaults of Want.
Want W(std::string connect, std::string user = "", std::string password = "") {
  Want w;
  w.connect = std::move(connect);
  w.username = std::move(user);
  w.password = std::move(password);
  return w;
}

// Applies f to its own copy of w and returns it, so that a table row can state its parameters
// within a single expression.
template <typename F>
Want With(Want w, F f) {
  f(w);
  return w;
}

TEST(ParseDSNTest, Table) {
  const Case cases[] = {
      {"scott/tiger@dbhost:1521/ORCLPDB1", W("dbhost:1521/ORCLPDB1", "scott", "tiger")},
      {"scott:tiger@dbhost:1521/ORCLPDB1", W("dbhost:1521/ORCLPDB1", "scott", "tiger")},
      {"oracle://scott/tiger@dbhost:1521/ORCLPDB1?as=sysdba&prefetch_rows=100",
       With(W("dbhost:1521/ORCLPDB1", "scott", "tiger"),
            [](Want& w) {
              // Both parameters must arrive, which shows that the pairs are split at "&" and that
              // the prefix is gone before the user name is cut.
              w.session_mode = kOCI_SYSDBA;
              w.prefetch_rows = 100;
            })},
      {"scott/p@ss@word@dbhost/XE", W("dbhost/XE", "scott", "p@ss@word")},
      {"scott/pa:ss/wd@db", W("db", "scott", "pa:ss/wd")},
      {"dbhost/XE", W("dbhost/XE")},
      {"@dbhost/XE", W("dbhost/XE")},
      {"scott@db", W("db", "scott", "")},
      {"scott/tiger@", W("", "scott", "tiger")},
      {"oracle://", W("")},
      {"", std::nullopt, "empty dsn"},
      {"db?loc=UTC;isolation=READONLY",
       With(W("db"), [](Want& w) { w.transaction_mode = kOCI_TRANS_READONLY; })},
      {"db?loc=Europe/Paris&isolation=SERIALIZABLE", With(W("db"),
                                                          [](Want& w) {
                                                            // The "/" in the zone name needs no escape, since
                                                            // only "&", ";" and the first "=" divide parameters.
                                                            w.loc = "Europe/Paris";
                                                            w.transaction_mode =
                                                                kOCI_TRANS_SERIALIZABLE;
                                                          })},
      {"db?isolation=DEFAULT",
       With(W("db"), [](Want& w) { w.transaction_mode = kOCI_TRANS_READWRITE; })},
      {"db?isolation=readonly", std::nullopt, "Invalid isolation: readonly"},
      {"db?as=SysDba", std::nullopt, "Invalid as: SysDba"},
      {"db?as=SYSOPER", With(W("db"), [](Want& w) { w.session_mode = kOCI_SYSOPER; })},
      {"db?as=sysasm", With(W("db"), [](Want& w) { w.session_mode = kOCI_SYSASM; })},
      {"db?prefetch_rows=-1", std::nullopt, "invalid prefetch_rows: -1"},
      {"db?prefetch_rows=4294967296", std::nullopt, "invalid prefetch_rows: 4294967296"},
      {"db?prefetch_memory=x", std::nullopt, "invalid prefetch_memory: x"},
      {"db?prefetch_memory=0", With(W("db"), [](Want& w) { w.prefetch_memory = 0; })},
      {"db?stmt_cache_size=20", With(W("db"), [](Want& w) { w.stmt_cache_size = 20; })},
      {"db?stmt_cache_size=1.5", std::nullopt, "invalid stmt_cache_size: 1.5"},
      {"db?stmt_cache_size=+1", std::nullopt, "invalid stmt_cache_size:  1"},
      {"db?foo=bar", W("db")},
      {"db?questionph=true", With(W("db"), [](Want& w) { w.questionph = true; })},
      {"db?questionph=F", W("db")},
      {"db?questionph=yes", std::nullopt, "Invalid questionph: yes"},
      // Keys are exact; the first value of a repeated key counts; empty pairs are skipped.
      {"db?AS=junk&prefetch_rows=1&prefetch_rows=2&&;",
       With(W("db"), [](Want& w) { w.prefetch_rows = 1; })},
      // Parameter pairs that fail to decode are skipped; "+" there is a space.
      {"db?as=%zz&loc=%ZZ", W("db")},
      {"db?isolation=READ+ONLY", std::nullopt, "Invalid isolation: READ ONLY"},
      {"db?isolation", std::nullopt, "Invalid isolation: "},
      // Percent-decoding of credentials and descriptor; "+" stays there.
      {"sc%6Ftt/p%40%3A%2F%25%3F%20+@db%2Fx", W("db/x", "scott", "p@:/%? +")},
      {"scott/ab%zz@db", std::nullopt, "invalid URL escape \"%zz\""},
      {"scott/ab%4@db", std::nullopt, "invalid URL escape \"%4\""},
      {"scott/ab%4g1@db", std::nullopt, "invalid URL escape \"%4g\""},
      {"db%", std::nullopt, "invalid URL escape \"%\""},
      {"db?loc=Local", With(W("db"), [](Want& w) { w.loc = "*"; })},
      {"db?loc=", W("db")},
      {"db?loc=Mars/Olympus", std::nullopt,
       "Invalid loc: Mars/Olympus: unknown time zone Mars/Olympus"},
      {"db?loc=../../etc/passwd", std::nullopt,
       "Invalid loc: ../../etc/passwd: time: invalid location name"},
      {"db?loc=/etc/passwd", std::nullopt, "Invalid loc: /etc/passwd: time: invalid location name"},
      {"db?loc=Europe/../../../etc/passwd", std::nullopt,
       "Invalid loc: Europe/../../../etc/passwd: time: invalid location name"},
      {"db?loc=Europe", std::nullopt, "Invalid loc: Europe: unknown time zone Europe"},
      {"db?loc=zone.tab", std::nullopt, "Invalid loc: zone.tab: unknown time zone zone.tab"},
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1521)))",
       W("(DESCRIPTION=(ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1521)))")},
  };
  for (const Case& c : cases) {
    // Names the string in each failure message, as the rows share the same assertions.
    SCOPED_TRACE(c.dsn);
    base::Result<DSN> got = ParseDSN(c.dsn);
    if (!c.want) {
      // An ASSERT leaves the whole test, so the rows after a failing one are not run; the EXPECT
      // checks below let the loop go on.
      ASSERT_FALSE(got.ok());
      // The full text is compared, so rewording a message in the parser means changing the table
      // too.
      EXPECT_EQ(got.error().text(), c.error);
      continue;
    }
    // Must come before the field checks, which read the value through got.
    ASSERT_TRUE(got.ok()) << got.error().text();
    const Want& w = *c.want;
    EXPECT_EQ(got->connect, w.connect);
    EXPECT_EQ(got->username, w.username);
    EXPECT_EQ(got->password, w.password);
    EXPECT_EQ(got->prefetch_rows, w.prefetch_rows);
    EXPECT_EQ(got->prefetch_memory, w.prefetch_memory);
    if (w.loc != "*") {
      EXPECT_EQ(got->location->name(), w.loc);
    }
    EXPECT_EQ(got->transaction_mode, w.transaction_mode);
    EXPECT_EQ(got->question_placeholders, w.questionph);
    EXPECT_EQ(got->session_mode, w.session_mode);
    EXPECT_EQ(got->stmt_cache_size, w.stmt_cache_size);
  }
}

TEST(ParseDSNTest, BadEscapesAreURLErrorsThatNameOnlyTheEscape) {
  // The escape is bad in the middle of the password, so a message that quoted its surroundings
  // would show "s3cr".
  base::Result<DSN> got = ParseDSN("scott/s3cr%zzet@db");
  ASSERT_FALSE(got.ok());
  // The URL error is the wrapped one, so the search has to reach the inner error as well.
  EXPECT_NE(got.error().FindKind(base::ErrorKind::kURL), nullptr);
  EXPECT_EQ(got.error().text().find("s3cr"), std::string::npos);
  // Other parse errors are not URL errors.
  EXPECT_EQ(ParseDSN("db?as=x").error().FindKind(base::ErrorKind::kURL), nullptr);
}

// Escaping of the kind the connection producer applies to a user and password decodes back
// to the original through the parser.
std::string PathEscape(std::string_view s) {
  // Upper-case digits; HexValue accepts both cases.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: isalnum is undefined for negative values other than EOF, and a
  // negative c >> 4 would index before kHex.
  for (unsigned char c : s) {
    // ":" and "@" pass through unescaped, so the round trip also relies on the parser cutting at
    // the first "/" and the last "@". "/", "?", ";" and "%" are escaped.
    if (std::isalnum(c) ||
        std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      // High half first: a space, 0x20, becomes "%20", and "%", 0x25, becomes "%25".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

TEST(ParseDSNTest, PathEscapedPasswordsRoundTrip) {
  // "%41" is sent as "%2541" and must come back as "%41", not "A", which would show a second
  // decoding. "100%zz" is sent as "100%25zz" and so is no bad escape. The "+" in the fifth
  // password must not turn into a space.
  for (std::string pw : {"p@ss:w/rd", "100%zz", "a?b c;d", "é+ü", "/", "%41", "::@@//"}) {
    SCOPED_TRACE(pw);
    auto got = ParseDSN("admin/" + PathEscape(pw) + "@dbhost:1521/ORCL");
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->username, "admin");
    EXPECT_EQ(got->password, pw);
    EXPECT_EQ(got->connect, "dbhost:1521/ORCL");
  }
}

// Arbitrary text, built from the grammar's own characters, parses or fails cleanly.
TEST(ParseDSNTest, ArbitraryInputNeverCrashes) {
  static const char kChars[] = "@:/?&;=%+ab09xZ.()\x00\xff-";
  // The explicit length keeps the zero byte inside the array; built from the pointer alone, the
  // string would stop there. The 1 taken off is the terminator.
  const std::string alphabet(kChars, sizeof kChars - 1);
  // The fixed seed gives the same strings on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 23, so the empty string is tried too.
    std::string dsn(rng() % 24, ' ');
    for (char& c : dsn) c = alphabet[rng() % alphabet.size()];
    auto got = ParseDSN(dsn);
    if (!got.ok()) {
      // Success needs no check here, as random text can be a valid descriptor; a failure must at
      // least explain itself.
      EXPECT_FALSE(got.error().text().empty());
    }
  }
}

}  // namespace
}  // namespace oci
