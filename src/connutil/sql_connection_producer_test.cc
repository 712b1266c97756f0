/*
 * Drives SQLConnectionProducer, and once CheckSettings alone, with a fake driver in place of a
 * database. A typical test builds a map with Config, calls Init, then takes mu() to read the
 * settings or call Connection. Init and Close take that lock themselves, so a test must let go of
 * it before calling them. Whether a pool was kept or replaced is judged by pointer identity and by
 * pinging the old pointer; the driver's counters, recorded connection strings and injected errors
 * show what reached the database side.
 */
#include "connutil/sql_connection_producer.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/context_mutex.h"
#include "base/notification.h"
#include "sql/testing/fake_driver.h"

namespace connutil {
namespace {

using nlohmann::json;

const base::Context kCtx = base::Context::Background();

// Each test gets a fresh driver under a name of its own, selected with the "type" key.
class ProducerTest : public ::testing::Test {
 protected:
  // The counter is static because each test has its own fixture object: the numbers keep rising
  // within the process, so no two tests register the same driver name.
  void SetUp() override {
    static int n = 0;
    name_ = "producer-test-" + std::to_string(++n);
    ASSERT_TRUE(sql::Register(name_, driver_).ok());
  }

  // Keys in extra replace those of the working map. With nothing extra the URL expands to
  // admin/pw@dbhost:1521/ORCL, and the type key switches the producer from oci8 to the fake
  // driver.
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

// Pins which error wins as well as its text. The third case has both an empty URL and a template
// variable in the password, and the empty URL must be reported. The cases set no type, so oci8
// stays in force and shows up in the cloud IAM message.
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
    // A new producer for each case, since Init builds on the settings in force and an earlier case
    // must not influence a later one.
    SQLConnectionProducer p("oci8");
    auto got = p.Init(kCtx, c.config, false);
    ASSERT_FALSE(got.ok()) << c.config.dump();
    EXPECT_EQ(got.error().text(), c.want) << c.config.dump();
    // Taken only after Init has returned, because Init acquires the same lock.
    base::ContextMutexLock hold(p.mu());
    EXPECT_FALSE(p.SettingsForTesting().initialized);
  }
}

// The table above checks the combined message; this checks that the inner error also survives as a
// separate cause, so callers can inspect it without parsing text.
TEST_F(ProducerTest, LifetimeErrorKeepsTheParseErrorAsCause) {
  auto got = p_.Init(kCtx, Config({{"max_connection_lifetime", "abc"}}), false);
  ASSERT_FALSE(got.ok());
  ASSERT_EQ(got.error().causes().size(), 1u);
  EXPECT_EQ(got.error().causes()[0].text(), "invalid duration \"abc\"");
}

// Escaping applies to the values put into the template, not to the template. In p@ss/w;rd the
// slash and semicolon become %2F and %3B while @ stays. A URL without template variables is used
// as it is, even with a username given, and a variable that occurs twice is replaced twice.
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
    base::ContextMutexLock hold(p.mu());
    EXPECT_EQ(p.SettingsForTesting().connection_url, c.want_url);
    EXPECT_EQ(p.SettingsForTesting().password, Config(c.extra)["password"]);  // kept unescaped
    EXPECT_TRUE(p.SettingsForTesting().initialized);
  }
}

// Covers defaults and derived values. Open connections default to 4, and the idle limit follows
// the open limit when not given; an idle limit of 5 above an open limit of 2 is cut to 2. Bare
// lifetimes count as seconds, as number or string, and 2d is 2 * 86400 = 172800 seconds.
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
    base::ContextMutexLock hold(p.mu());
    EXPECT_EQ(p.SettingsForTesting().max_open_connections, c.open) << c.extra.dump();
    EXPECT_EQ(p.SettingsForTesting().max_idle_connections, c.idle) << c.extra.dump();
    EXPECT_EQ(p.MaxConnectionLifetimeForTesting(), c.lifetime) << c.extra.dump();
    auto db = p.Connection(kCtx);
    ASSERT_TRUE(db.ok()) << db.error().text();
    // The setting keeps -1 as given, but the pool's statistics report a negative limit as 0.
    EXPECT_EQ((*db)->Stats().max_open_connections, c.open > 0 ? c.open : 0);
  }
}

TEST_F(ProducerTest, InitReturnsTheMapAsReceived) {
  // No setting takes the key extra, so this also shows that an unknown key neither fails Init nor
  // disappears from the returned map.
  const json config = Config({{"extra", {1, 2}}});
  auto got = p_.Init(kCtx, config, false);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, config);
}

// Follows one pool through its life: refused before Init, opened on first use, pinged on reuse,
// replaced after a failed ping, closed by Close and opened again.
TEST_F(ProducerTest, ConnectionPingsReopensAndCloses) {
  {
    base::ContextMutexLock hold(p_.mu());
    auto before = p_.Connection(kCtx);
    ASSERT_FALSE(before.ok());
    EXPECT_TRUE(before.error().Is(ErrNotInitialized()));
  }
  ASSERT_TRUE(p_.Init(kCtx, Config(), false).ok());
  EXPECT_EQ(driver_->counts().opened, 0);  // no connection until first use

  std::shared_ptr<sql::DB> replaced;
  {
    base::ContextMutexLock hold(p_.mu());
    auto first = p_.Connection(kCtx);
    ASSERT_TRUE(first.ok());
    auto again = p_.Connection(kCtx);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*first, *again);
    // Two calls but one ping: the first call opened the pool and returned it without pinging.
    EXPECT_EQ(driver_->counts().pings, 1);  // the second call pinged the held pool
    EXPECT_EQ(driver_->dsns().back(), "admin/pw@dbhost:1521/ORCL");

    driver_->SetPingError(base::Error::New("ORA-03113: end-of-file on communication channel"));
    // The held pool fails its ping and is replaced. The driver would still fail pings, yet the
    // call succeeds because Connection does not ping a pool it has just opened.
    auto fresh = p_.Connection(kCtx);  // the failed ping is not reported
    ASSERT_TRUE(fresh.ok());
    EXPECT_NE(*fresh, *first);
    // The error must be the closed-pool one, not the injected ORA-03113, which proves that the
    // replaced pool was closed and not merely let go.
    EXPECT_TRUE((*first)->PingContext(kCtx).error().Is(sql::ErrDBClosed()));
    // Cleared so that the ping of the reopened pool at the end of the test can succeed.
    driver_->SetPingError(std::nullopt);
    replaced = *fresh;
  }

  EXPECT_TRUE(p_.Close().ok());
  base::ContextMutexLock hold(p_.mu());
  EXPECT_TRUE(replaced->PingContext(kCtx).error().Is(sql::ErrDBClosed()));
  // Close drops the pool but not the settings, which is why Connection can reopen without another
  // Init.
  EXPECT_TRUE(p_.SettingsForTesting().initialized);
  auto reopened = p_.Connection(kCtx);
  ASSERT_TRUE(reopened.ok());
  EXPECT_TRUE((*reopened)->PingContext(kCtx).ok());
}

TEST_F(ProducerTest, NewConnectionStringClosesTheOldPool) {
  ASSERT_TRUE(p_.Init(kCtx, Config(), true).ok());
  std::shared_ptr<sql::DB> old;
  {
    base::ContextMutexLock hold(p_.mu());
    // Init verified the connection, so this is the pool it opened, pinged once more.
    old = *p_.Connection(kCtx);
  }
  // The same string again keeps the pool.
  ASSERT_TRUE(p_.Init(kCtx, Config(), false).ok());
  EXPECT_TRUE(old->PingContext(kCtx).ok());

  // Without verification Apply receives no pool to swap in, so this takes the branch that closes
  // the old pool and leaves none.
  ASSERT_TRUE(
      p_.Init(kCtx, Config({{"connection_url", "{{username}}/{{password}}@other/DB"}}), false)
          .ok());
  // Checked before the next Connection call, so it must be Init that closed the pool.
  EXPECT_TRUE(old->PingContext(kCtx).error().Is(sql::ErrDBClosed()));
  base::ContextMutexLock hold(p_.mu());
  auto fresh = p_.Connection(kCtx);
  ASSERT_TRUE(fresh.ok());
  // Opening a pool does not yet connect; the ping makes the driver record the new string.
  ASSERT_TRUE((*fresh)->PingContext(kCtx).ok());
  EXPECT_EQ(driver_->dsns().back(), "admin/pw@other/DB");
}

TEST_F(ProducerTest, VerificationFailureLeavesTheProducerAsItWas) {
  // The injected error hits the driver's connect, yet the message below says that the ping failed:
  // sql::Open makes no connection, so an unreachable database shows up only at the first ping.
  driver_->SetOpenError(base::Error::New("ORA-12541: TNS:no listener"));
  auto got = p_.Init(kCtx, Config(), true);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "error verifying connection: ping failed: ORA-12541: TNS:no listener");
  ASSERT_EQ(got.error().causes().size(), 1u);
  EXPECT_EQ(got.error().causes()[0].text(), "ORA-12541: TNS:no listener");
  base::ContextMutexLock hold(p_.mu());
  EXPECT_FALSE(p_.SettingsForTesting().initialized);
  EXPECT_TRUE(p_.Connection(kCtx).error().Is(ErrNotInitialized()));
}

TEST_F(ProducerTest, FailedInitChangesNothing) {
  // After a good Init and a pool in use, each of these fails at a different step; the
  // settings, the pool and its limits stay as they were, and a later Init that leaves the
  // failed keys out does not pick their values up.
  const json good = Config({{"max_open_connections", 3}, {"max_connection_lifetime", "1h"}});
  // Still a template: with the good credentials it expands to admin/pw@other:1521/DB, the string
  // counted at the end.
  const std::string other = "{{username}}/{{password}}@other:1521/DB";
  struct Case {
    json extra;
    bool verify;
    std::optional<base::Error> open_error;
  };
  // The cases fail in turn at the lifetime, at auth_type, while decoding the limit, and at the
  // verifying ping. Each also carries a valid change, such as another URL or username, which would
  // show if settings were stored before all checks had passed.
  const Case cases[] = {
      {{{"connection_url", other}, {"max_connection_lifetime", "abc"}}, false, std::nullopt},
      {{{"connection_url", other}, {"password", "new-pw"}, {"auth_type", "password"}},
       false,
       std::nullopt},
      {{{"max_open_connections", "many"}, {"username", "new-admin"}}, false, std::nullopt},
      {{{"connection_url", other}, {"max_open_connections", 9}},
       true,
       base::Error::New("ORA-12541: TNS:no listener")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    SQLConnectionProducer p("oci8");
    ASSERT_TRUE(p.Init(kCtx, good, true).ok());
    std::shared_ptr<sql::DB> before;
    ConnectionSettings settings_before;
    {
      base::ContextMutexLock hold(p.mu());
      before = *p.Connection(kCtx);
      settings_before = p.SettingsForTesting();
    }
    // Set only after the good Init, whose own verification has to connect.
    driver_->SetOpenError(c.open_error);
    json bad = good;
    bad.update(c.extra);
    ASSERT_FALSE(p.Init(kCtx, bad, c.verify).ok());
    // Cleared before the checks below, so that the kept pool is not judged under the injected
    // error.
    driver_->SetOpenError(std::nullopt);
    // The password has a copy under its own lock, so it is checked apart from the settings; the
    // second case tried to change it to new-pw.
    EXPECT_EQ(p.AdminPassword(), "pw");
    {
      base::ContextMutexLock hold(p.mu());
      EXPECT_EQ(p.SettingsForTesting().connection_url, settings_before.connection_url);
      EXPECT_EQ(p.SettingsForTesting().username, "admin");
      EXPECT_EQ(p.SettingsForTesting().max_open_connections, 3);
      EXPECT_EQ(p.SettingsForTesting().raw_config, good);
      EXPECT_EQ(p.MaxConnectionLifetimeForTesting(), std::chrono::hours(1));
      auto now = p.Connection(kCtx);
      ASSERT_TRUE(now.ok());
      // The same pointer means that the failed Init neither closed nor replaced the pool, and the
      // limit of 3 shows that it was not adjusted either.
      EXPECT_EQ(*now, before);
      EXPECT_EQ((*now)->Stats().max_open_connections, 3);
    }
    // This map names no lifetime, so the value in force carries over: it must still be one hour
    // from the good Init, not something left by the failed one.
    ASSERT_TRUE(p.Init(kCtx, Config({{"max_open_connections", 3}}), false).ok());
    base::ContextMutexLock hold(p.mu());
    EXPECT_EQ(p.MaxConnectionLifetimeForTesting(), std::chrono::hours(1));
  }
  // Only the failed verification ever tried the other database.
  const std::vector<std::string> dsns = driver_->dsns();
  // The first two cases name the other database too, but fail in the settings check, before a pool
  // is opened. The last one gets as far as connecting, and the driver records the attempt although
  // it fails.
  EXPECT_EQ(std::count(dsns.begin(), dsns.end(), "admin/pw@other:1521/DB"), 1);
}

TEST_F(ProducerTest, NewLimitsAndLifetimeReachTheLivePool) {
  ASSERT_TRUE(p_.Init(kCtx, Config(), false).ok());
  std::shared_ptr<sql::DB> pool;
  {
    base::ContextMutexLock hold(p_.mu());
    pool = *p_.Connection(kCtx);
  }
  EXPECT_EQ(pool->Stats().max_open_connections, 4);
  // Driver and connection string are unchanged, so Apply keeps the pool and passes it the new
  // limits.
  ASSERT_TRUE(
      p_.Init(kCtx, Config({{"max_open_connections", 2}, {"max_connection_lifetime", "1m"}}), false)
          .ok());
  base::ContextMutexLock hold(p_.mu());
  auto same = p_.Connection(kCtx);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, pool);
  EXPECT_EQ(pool->Stats().max_open_connections, 2);
  // The idle connection is retired once it is older than the new lifetime.
  const auto later = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  pool->SetNowFuncForTesting([later] { return later; });
  ASSERT_TRUE(pool->PingContext(kCtx).ok());
  EXPECT_EQ(pool->Stats().max_lifetime_closed, 1);
}

TEST_F(ProducerTest, InitGivesUpWaitingForTheLockWithItsContext) {
  // Another thread holds the lock until the Init has given up.
  base::Notification held, release;
  std::thread holder([&] {
    base::ContextMutexLock hold(p_.mu());
    held.Notify();
    release.WaitForNotification();
  });
  // Init must find the lock taken; without this wait it might run before the holder thread starts
  // and succeed.
  held.WaitForNotification();
  auto [ctx, cancel] = base::Context::WithCancel(kCtx);
  cancel();
  auto got = p_.Init(ctx, Config(), false);
  // Released and joined before the first ASSERT: a failing ASSERT returns at once, and destroying
  // a thread that is still joinable ends the process.
  release.Notify();
  holder.join();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(base::ErrCanceled()));
  base::ContextMutexLock hold(p_.mu());
  EXPECT_FALSE(p_.SettingsForTesting().initialized);
}

TEST(CheckSettingsTest, DecidesWithoutTouchingAnyPool) {
  // What a configuration checker calls: the settings in force, unchanged, and no driver.
  ConnectionSettings current;
  current.type = "oci8";
  current.username = "kept";
  const json config = {{"connection_url", "{{username}}/{{password}}@h/S"},
                       {"password", "p/w"},
                       {"max_open_connections", 2},
                       {"max_connection_lifetime", "90s"},
                       {"no_such_key", true}};
  auto got = CheckSettings(config, current);
  ASSERT_TRUE(got.ok()) << got.error().text();
  // The username comes from the current settings because the map has none, and the password p/w is
  // escaped to p%2Fw.
  EXPECT_EQ(got->settings.connection_url, "kept/p%2Fw@h/S");
  EXPECT_EQ(got->settings.max_idle_connections, 2);
  EXPECT_EQ(got->max_connection_lifetime, std::chrono::seconds(90));
  EXPECT_TRUE(got->settings.initialized);
  EXPECT_EQ(got->settings.raw_config, config);
  EXPECT_EQ(got->unused_keys, std::vector<std::string>{"no_such_key"});
  // The result is a separate value; the settings passed in keep their empty password and
  // uninitialised state.
  EXPECT_EQ(current.password, "");
  EXPECT_FALSE(current.initialized);
  EXPECT_EQ(CheckSettings({{"connection_url", ""}}, current).error().text(),
            "connection_url cannot be empty");
}

// Init without verification opens nothing, so an unregistered driver name passes it and fails only
// at the first Connection.
TEST_F(ProducerTest, UnknownDriverFailsToOpen) {
  ASSERT_TRUE(p_.Init(kCtx, Config({{"type", "no-such-driver"}}), false).ok());
  base::ContextMutexLock hold(p_.mu());
  auto got = p_.Connection(kCtx);
  ASSERT_FALSE(got.ok());
  // Compares only the prefix that OpenPool adds; the driver layer's wording after it is left open.
  EXPECT_EQ(got.error().text().rfind("failed to open connection: ", 0), 0u) << got.error().text();
}

TEST_F(ProducerTest, SecretsAndUnsupportedStaticAccounts) {
  // Works before Init as well: the map then has a single entry for the password not yet set.
  EXPECT_EQ(p_.SecretValues(), (std::map<std::string, std::string>{{"", "[password]"}}));
  ASSERT_TRUE(p_.Init(kCtx, Config({{"password", "s3cret"}}), false).ok());
  EXPECT_EQ(p_.SecretValues(), (std::map<std::string, std::string>{{"s3cret", "[password]"}}));
  // A failed Init leaves the password in force.
  ASSERT_FALSE(p_.Init(kCtx, {{"password", "other"}, {"auth_type", "password"}}, false).ok());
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

// Reads the password without the operation lock while another thread replaces it 200 times.
TEST_F(ProducerTest, SecretsReadSafelyWhileInitRuns) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      std::string pw = p_.AdminPassword();
      // Empty is valid until the first Init has finished. After that only the two complete
      // passwords may appear; a mixture would mean that a read overlapped a write.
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
