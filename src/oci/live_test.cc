// Against a real Oracle database: runs when ORACLE_TEST_DSN names one (in the driver's
// connection-string form, e.g. "user/password@host:1521/SERVICE") and a real client library
// can be loaded; reported as skipped otherwise.
#include <dlfcn.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "oci/client_library.h"
#include "oci/driver.h"
#include "oci/dsn.h"
#include "sql/db.h"

namespace oci {
namespace {

const base::Context kBg = base::Context::Background();

class LiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dsn = std::getenv("ORACLE_TEST_DSN");
    if (dsn == nullptr || *dsn == '\0') GTEST_SKIP() << "ORACLE_TEST_DSN is not set";
    auto lib = Client();
    if (!lib.ok()) GTEST_SKIP() << lib.error().text();
    // The stand-in has helpers no real client has; it is not what this test is for.
    void* h = ::dlopen((*lib)->path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    const bool standin = h != nullptr && ::dlsym(h, "standin_live_handles") != nullptr;
    if (h != nullptr) ::dlclose(h);
    if (standin) GTEST_SKIP() << "the loaded client library is the stand-in";
    dsn_ = dsn;
    ASSERT_TRUE(RegisterDriver().ok());
    db_ = sql::Open(kDriverName, dsn_).value();
  }
  void TearDown() override {
    if (db_) {
      EXPECT_TRUE(db_->Close().ok());
    }
  }
  std::string dsn_;
  std::shared_ptr<sql::DB> db_;
};

TEST_F(LiveTest, PingQueryAndTransaction) {
  ASSERT_TRUE(db_->PingContext(kBg).ok());
  auto rows = db_->QueryContext(kBg, "SELECT :1, 42, CAST(NULL AS VARCHAR2(10)) FROM DUAL",
                                {sql::Value("bound")});
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  ASSERT_TRUE((*rows)->Next()) << (*rows)->Err().error().text();
  std::string text;
  int64_t n = 0;
  std::optional<std::string> null_text = "x";
  ASSERT_TRUE((*rows)->Scan(&text, &n, &null_text).ok());
  EXPECT_EQ(text, "bound");
  EXPECT_EQ(n, 42);
  EXPECT_FALSE(null_text.has_value());
  EXPECT_FALSE((*rows)->Next());
  EXPECT_TRUE((*rows)->Err().ok());

  auto tx = db_->BeginTx(kBg);
  ASSERT_TRUE(tx.ok()) << tx.error().text();
  ASSERT_TRUE((*tx)->ExecContext(kBg, "SELECT 1 FROM DUAL").ok());
  EXPECT_TRUE((*tx)->Rollback().ok());
}

TEST_F(LiveTest, WrongPasswordIsORA01017) {
  auto parsed = ParseDSN(dsn_);
  ASSERT_TRUE(parsed.ok());
  auto bad = sql::Open(kDriverName, "no_such_user_x/wrong@" + parsed->connect).value();
  base::Status s = bad->PingContext(kBg);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text().rfind("ORA-01017:", 0), 0u) << s.error().text();
  EXPECT_TRUE(bad->Close().ok());
}

}  // namespace
}  // namespace oci
