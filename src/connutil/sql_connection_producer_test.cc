#include "connutil/sql_connection_producer.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "sql/testing/fake_driver.h"

namespace connutil {
namespace {

using nlohmann::json;

const base::Context kCtx = base::Context::Background();

// Each test gets a fresh driver under a name of its own, selected with the "type" key.
class ProducerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    name_ = "producer-test-" + std::to_string(++n);
    ASSERT_TRUE(sql::Register(name_, driver_).ok());
  }

  json Config(json extra = json::object()) {
    json c = {{"connection_url", "{{username}}/{{password}}@dbhost:1521/ORCL"},
              {"username", "admin"},
              {"password", "pw"},
              {"type", name_}};
    c.update(extra);
    return c;
  }

  std::string name_;
  std::shared_ptr<sql::testing::FakeDriver> driver_ = std::make_shared<sql::testing::FakeDriver>();
  SQLConnectionProducer p_{"oci8"};
};

TEST_F(ProducerTest, InitChecksInOrder) {
  struct Case {
    json config;
    std::string want;
  };
  const Case cases[] = {
      {{{"connection_url", json::array()}},
       "'connection_url' expected type 'string', got unconvertible type '[]interface {}', "
       "value: '[]'"},
      {json::object(), "connection_url cannot be empty"},
      {{{"connection_url", ""}, {"password", "{{password}}"}}, "connection_url cannot be empty"},
      {{{"connection_url", "x"}, {"password", "a{{password}}"}},
       "username and/or password cannot contain the template variables"},
      {{{"connection_url", "x"}, {"username", "{{username}}"}},
       "username and/or password cannot contain the template variables"},
      {{{"connection_url", "{{username}}/{{password}}@h"}},
       "must either provide username/password or set self-managed to 'true'"},
      {{{"connection_url", "{{username}}/{{password}}@h"},
        {"self_managed", true},
        {"username", "a"}},
       "cannot use both self-managed and quarn-managed workflows"},
      {{{"connection_url", "a/b@h"}, {"self_managed", true}},
       "cannot use both self-managed and quarn-managed workflows"},
      {{{"connection_url", "a/b@h"}, {"max_connection_lifetime", "abc"}},
       "invalid max_connection_lifetime: invalid duration \"abc\""},
      {{{"connection_url", "a/b@h"}, {"max_connection_lifetime", json::array()}},
       "invalid max_connection_lifetime: could not parse duration from input"},
      {{{"connection_url", "a/b@h"}, {"auth_type", "password"}}, "invalid auth_type: password"},
      {{{"connection_url", "a/b@h"}, {"auth_type", "gcp_iam"}},
       "unsupported DB type for cloud IAM: oci8"},
      {{{"connection_url", "{{username}}/{{password}}@h"}, {"self_managed", true}},
       "error initializing static account cache: self-managed static roles only available in "
       "Quarn Enterprise"},
  };
  for (const Case& c : cases) {
    SQLConnectionProducer p("oci8");
    auto got = p.Init(kCtx, c.config, false);
    ASSERT_FALSE(got.ok()) << c.config.dump();
    EXPECT_EQ(got.error().text(), c.want) << c.config.dump();
    base::MutexLock hold(p.mu());
    EXPECT_FALSE(p.SettingsForTesting().initialized);
  }
}

TEST_F(ProducerTest, LifetimeErrorKeepsTheParseErrorAsCause) {
  auto got = p_.Init(kCtx, Config({{"max_connection_lifetime", "abc"}}), false);
  ASSERT_FALSE(got.ok());
  ASSERT_EQ(got.error().causes().size(), 1u);
  EXPECT_EQ(got.error().causes()[0].text(), "invalid duration \"abc\"");
}

TEST_F(ProducerTest, CredentialsAreEscapedIntoTheURL) {
  struct Case {
    json extra;
    std::string want_url;
  };
  const Case cases[] = {
      {{{"password", "p@ss/w;rd"}}, "admin/p@ss%2Fw%3Brd@dbhost:1521/ORCL"},
      {{{"password", "p@ss/w;rd"}, {"disable_escaping", true}}, "admin/p@ss/w;rd@dbhost:1521/ORCL"},
      {{{"username", "ad min"}, {"password", "%zz"}}, "ad%20min/%25zz@dbhost:1521/ORCL"},
      {{{"connection_url", "plain/secret@dbhost/XE"}, {"username", "u"}}, "plain/secret@dbhost/XE"},
      {{{"connection_url", "{{password}}:{{password}}@{{username}}"}}, "pw:pw@admin"},
  };
  for (const Case& c : cases) {
    SQLConnectionProducer p("oci8");
    auto got = p.Init(kCtx, Config(c.extra), false);
    ASSERT_TRUE(got.ok()) << got.error().text();
    base::MutexLock hold(p.mu());
    EXPECT_EQ(p.SettingsForTesting().connection_url, c.want_url);
    EXPECT_EQ(p.SettingsForTesting().password, Config(c.extra)["password"]);  // kept unescaped
    EXPECT_TRUE(p.SettingsForTesting().initialized);
  }
}

TEST_F(ProducerTest, PoolLimitsAndLifetime) {
  struct Case {
    json extra;
    int64_t open, idle;
    std::chrono::nanoseconds lifetime;
  };
  using std::chrono::seconds;
  const Case cases[] = {
      {json::object(), 4, 4, seconds(0)},
      {{{"max_open_connections", 10}}, 10, 10, seconds(0)},
      {{{"max_open_connections", 2}, {"max_idle_connections", 5}}, 2, 2, seconds(0)},
      {{{"max_open_connections", "3"}}, 3, 3, seconds(0)},
      {{{"max_open_connections", -1}}, -1, -1, seconds(0)},
      {{{"max_connection_lifetime", 30}}, 4, 4, seconds(30)},
      {{{"max_connection_lifetime", "30"}}, 4, 4, seconds(30)},
      {{{"max_connection_lifetime", "30s"}}, 4, 4, seconds(30)},
      {{{"max_connection_lifetime", "2d"}}, 4, 4, seconds(172800)},
  };
  for (const Case& c : cases) {
    SQLConnectionProducer p("oci8");
    ASSERT_TRUE(p.Init(kCtx, Config(c.extra), false).ok()) << c.extra.dump();
    base::MutexLock hold(p.mu());
    EXPECT_EQ(p.SettingsForTesting().max_open_connections, c.open) << c.extra.dump();
    EXPECT_EQ(p.SettingsForTesting().max_idle_connections, c.idle) << c.extra.dump();
    EXPECT_EQ(p.MaxConnectionLifetimeForTesting(), c.lifetime) << c.extra.dump();
    auto db = p.Connection(kCtx);
    ASSERT_TRUE(db.ok()) << db.error().text();
    EXPECT_EQ((*db)->Stats().max_open_connections, c.open > 0 ? c.open : 0);
  }
}

TEST_F(ProducerTest, InitReturnsTheMapAsReceived) {
  const json config = Config({{"extra", {1, 2}}});
  auto got = p_.Init(kCtx, config, false);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, config);
}

TEST_F(ProducerTest, ConnectionPingsReopensAndCloses) {
  {
    base::MutexLock hold(p_.mu());
    auto before = p_.Connection(kCtx);
    ASSERT_FALSE(before.ok());
    EXPECT_TRUE(before.error().Is(ErrNotInitialized()));
  }
  ASSERT_TRUE(p_.Init(kCtx, Config(), false).ok());
  EXPECT_EQ(driver_->counts().opened, 0);  // no connection until first use

  std::shared_ptr<sql::DB> replaced;
  {
    base::MutexLock hold(p_.mu());
    auto first = p_.Connection(kCtx);
    ASSERT_TRUE(first.ok());
    auto again = p_.Connection(kCtx);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*first, *again);
    EXPECT_EQ(driver_->counts().pings, 1);  // the second call pinged the held pool
    EXPECT_EQ(driver_->dsns().back(), "admin/pw@dbhost:1521/ORCL");

    driver_->SetPingError(base::Error::New("ORA-03113: end-of-file on communication channel"));
    auto fresh = p_.Connection(kCtx);  // the failed ping is not reported
    ASSERT_TRUE(fresh.ok());
    EXPECT_NE(*fresh, *first);
    EXPECT_TRUE((*first)->PingContext(kCtx).error().Is(sql::ErrDBClosed()));
    driver_->SetPingError(std::nullopt);
    replaced = *fresh;
  }

  EXPECT_TRUE(p_.Close().ok());
  base::MutexLock hold(p_.mu());
  EXPECT_TRUE(replaced->PingContext(kCtx).error().Is(sql::ErrDBClosed()));
  EXPECT_TRUE(p_.SettingsForTesting().initialized);
  auto reopened = p_.Connection(kCtx);
  ASSERT_TRUE(reopened.ok());
  EXPECT_TRUE((*reopened)->PingContext(kCtx).ok());
}

TEST_F(ProducerTest, NewConnectionStringClosesTheOldPool) {
  ASSERT_TRUE(p_.Init(kCtx, Config(), true).ok());
  std::shared_ptr<sql::DB> old;
  {
    base::MutexLock hold(p_.mu());
    old = *p_.Connection(kCtx);
  }
  // The same string again keeps the pool.
  ASSERT_TRUE(p_.Init(kCtx, Config(), false).ok());
  EXPECT_TRUE(old->PingContext(kCtx).ok());

  ASSERT_TRUE(
      p_.Init(kCtx, Config({{"connection_url", "{{username}}/{{password}}@other/DB"}}), false)
          .ok());
  EXPECT_TRUE(old->PingContext(kCtx).error().Is(sql::ErrDBClosed()));
  base::MutexLock hold(p_.mu());
  auto fresh = p_.Connection(kCtx);
  ASSERT_TRUE(fresh.ok());
  ASSERT_TRUE((*fresh)->PingContext(kCtx).ok());
  EXPECT_EQ(driver_->dsns().back(), "admin/pw@other/DB");
}

TEST_F(ProducerTest, VerificationFailuresLeaveTheProducerInitialized) {
  driver_->SetOpenError(base::Error::New("ORA-12541: TNS:no listener"));
  auto got = p_.Init(kCtx, Config(), true);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "error verifying connection: ping failed: ORA-12541: TNS:no listener");
  ASSERT_EQ(got.error().causes().size(), 1u);
  EXPECT_EQ(got.error().causes()[0].text(), "ORA-12541: TNS:no listener");
  base::MutexLock hold(p_.mu());
  EXPECT_TRUE(p_.SettingsForTesting().initialized);
}

TEST_F(ProducerTest, UnknownDriverFailsToOpen) {
  ASSERT_TRUE(p_.Init(kCtx, Config({{"type", "no-such-driver"}}), false).ok());
  base::MutexLock hold(p_.mu());
  auto got = p_.Connection(kCtx);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text().rfind("failed to open connection: ", 0), 0u) << got.error().text();
}

TEST_F(ProducerTest, SecretsAndUnsupportedStaticAccounts) {
  EXPECT_EQ(p_.SecretValues(), (std::map<std::string, std::string>{{"", "[password]"}}));
  // The password is taken as decoded, even when a later check fails.
  ASSERT_FALSE(p_.Init(kCtx, {{"password", "s3cret"}}, false).ok());
  EXPECT_EQ(p_.SecretValues(), (std::map<std::string, std::string>{{"s3cret", "[password]"}}));

  auto set = p_.SetCredentials(kCtx, {}, StaticUser{"u", "p"});
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().kind(), base::ErrorKind::kStatus);
  EXPECT_EQ(set.error().code(), 12);
  EXPECT_EQ(set.error().text(), "Not yet implemented");
  auto stat = p_.StaticConnection(kCtx, "u", "p");
  ASSERT_FALSE(stat.ok());
  EXPECT_EQ(stat.error().text(), kSelfManagedUnsupported);
  // None of the above left the operation lock held.
  if (p_.mu()->TryLock()) {
    p_.mu()->Unlock();
  } else {
    ADD_FAILURE() << "the operation lock is still held";
  }
}

TEST_F(ProducerTest, SecretsReadSafelyWhileInitRuns) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      std::string pw = p_.AdminPassword();
      EXPECT_TRUE(pw.empty() || pw == "first-password" || pw == "second-password") << pw;
    }
  });
  for (int i = 0; i < 200; i++) {
    ASSERT_TRUE(
        p_.Init(kCtx, Config({{"password", i % 2 ? "first-password" : "second-password"}}), false)
            .ok());
  }
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace connutil
