// The Oracle engine end to end: the real plugin binary on the Oracle stand-in (a state file in a
// temporary folder, shared with this process), driven through the host emulator and the
// database client. Users are created, logged in as, rotated and dropped under protocol versions
// 5 and 6; errors reach the host scrubbed; malformed usernames never reach SQL.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/random.h"
#include "dbplugin/worker_pool.h"
#include "plugin/handshake_cookie.h"
#include "tools/host_emulator/database_client.h"
#include "tools/host_emulator/handshake.h"
#include "tools/host_emulator/host_client.h"
#include "tools/host_emulator/plugin_process.h"
#include "tools/host_emulator/process_status.h"
#include "tools/oracle_standin/standin_client.h"

namespace {

using namespace std::chrono_literals;
using host_emulator::CallOptions;
namespace v5 = host_emulator::v5;
constexpr auto kWait = 30s;  // a generous bound for events on a loaded machine
constexpr int kLogonDenied = 1017;
constexpr int kSessionKilled = 28;

std::string Secret() {
  auto s = base::RandomString(24, base::kAlphanumeric);
  return s.ok() ? *s : std::string("fallback-") + std::to_string(::getpid());
}

// The statements that create a user who can log in and whom the default revocation drops.
v5::NewUserRequest NewUserRequest(const std::string& password) {
  v5::NewUserRequest r;
  r.mutable_username_config()->set_display_name("e2e");
  r.mutable_username_config()->set_role_name("reader");
  r.set_password(password);
  r.mutable_statements()->add_commands("CREATE USER {{name}} IDENTIFIED BY \"{{password}}\"");
  r.mutable_statements()->add_commands("GRANT CONNECT, CREATE SESSION TO {{name}}");
  return r;
}

class EngineE2ETest : public ::testing::Test {
 protected:
  // One stand-in database for the suite: this process's stand-in reads the state file named
  // when it first starts.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/engine-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    state_path = dir + "/state.json";
    admin_password = Secret();
    std::ofstream(state_path) << nlohmann::json{
        {"admin", {{"username", "SYSTEM"}, {"password", admin_password}}},
        {"sleep_scale", 0}}.dump();
    ::setenv("ORACLE_STANDIN_ENABLE", "1", 1);
    ::setenv("ORACLE_STANDIN_STATE", state_path.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }

  void TearDown() override {
    if (!plugin_) return;
    EXPECT_TRUE(host_->Shutdown().ok());
    auto exit = plugin_->Wait(kWait);
    ASSERT_TRUE(exit.ok());
    EXPECT_TRUE(exit->exited && exit->code == 0) << exit->Text() << "\n" << plugin_->Stderr();
  }

  // Launches the plugin offering `versions` and connects to it.
  void Start(const std::string& versions) {
    host_emulator::LaunchOptions launch;
    launch.path = PLUGIN_BINARY;
    launch.env = {
        "PATH=/usr/bin:/bin",
        "TMPDIR=" + dir,
        "PLUGIN_PROTOCOL_VERSIONS=" + versions,
        std::string(plugin::kDatabaseMagicCookieKey) + "=" + plugin::kDatabaseMagicCookieValue,
        "ORACLE_STANDIN_ENABLE=1",
        "ORACLE_CLIENT_LIBRARY=" STANDIN_LIBRARY,
        "ORACLE_STANDIN_STATE=" + state_path};
    auto p = host_emulator::PluginProcess::Launch(launch);
    ASSERT_TRUE(p.ok()) << p.error().text();
    plugin_ = std::move(p).value();
    auto line = plugin_->ReadHandshakeLine(kWait);
    ASSERT_TRUE(line.ok()) << plugin_->Stderr();
    auto h = host_emulator::ParseHandshakeLine(*line);
    ASSERT_TRUE(h.ok()) << *line;
    host_ = std::make_unique<host_emulator::HostClient>(h->Target());
    ASSERT_TRUE(host_->WaitConnected(kWait).ok());
    db_ = std::make_unique<host_emulator::DatabaseClient>(host_->channel());
  }

  v5::InitializeRequest InitializeRequest(const std::string& password,
                                          const std::string& username_template = "") {
    v5::InitializeRequest r;
    auto& f = *r.mutable_config_data()->mutable_fields();
    f["connection_url"].set_string_value("{{username}}/{{password}}@localhost:1521/XEPDB1");
    f["username"].set_string_value("system");
    f["password"].set_string_value(password);
    if (!username_template.empty()) f["username_template"].set_string_value(username_template);
    r.set_verify_connection(true);
    return r;
  }

  static nlohmann::json State() {
    std::ifstream in(state_path);
    return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  }
  static nlohmann::json Account(const std::string& name) {
    const nlohmann::json state = State();
    for (const auto& a : state["accounts"]) {
      if (a.value("username", "") == name) return a;
    }
    return nullptr;
  }
  static int Sessions(const std::string& name) {
    const nlohmann::json state = State();
    int n = 0;
    for (const auto& s : state["sessions"]) n += s.value("username", "") == name;
    return n;
  }
  // 0 when `user` logs in with `password`, else the Oracle error number.
  static int Login(const std::string& user, const std::string& password) {
    oracle_standin::StandinClient c;
    return c.Connect(user, password, "localhost:1521/XEPDB1") == oracle_standin::kSuccess
               ? 0
               : c.ErrorCode();
  }

  // Creates a user, logs in as it, rotates its password and drops it under `options`; the
  // generated name must match `shape`.
  void Lifecycle(const CallOptions& options, const std::string& shape) {
    const std::string first = Secret(), second = Secret();
    auto created = db_->NewUser(NewUserRequest(first), options);
    ASSERT_TRUE(created.ok()) << host_emulator::FormatStatus(created.status);
    const std::string user = created.reply.username();
    EXPECT_TRUE(std::regex_match(user, std::regex(shape))) << user;
    nlohmann::json account = Account(user);
    ASSERT_TRUE(account.is_object()) << State().dump();
    EXPECT_EQ(account["grants"], nlohmann::json({"CONNECT", "CREATE SESSION"}));
    EXPECT_FALSE(account.contains("password")) << "the stand-in keeps only verifiers";

    oracle_standin::StandinClient session;
    ASSERT_EQ(session.Connect(user, first, "localhost:1521/XEPDB1"), oracle_standin::kSuccess)
        << session.ErrorText();
    EXPECT_EQ(Sessions(user), 1);

    v5::UpdateUserRequest update;
    update.set_username(user);
    update.mutable_password()->set_new_password(second);
    auto updated = db_->UpdateUser(update, options);
    ASSERT_TRUE(updated.ok()) << host_emulator::FormatStatus(updated.status);
    EXPECT_EQ(Login(user, first), kLogonDenied);
    EXPECT_EQ(Login(user, second), 0);

    v5::DeleteUserRequest drop;
    drop.set_username(user);
    auto deleted = db_->DeleteUser(drop, options);
    ASSERT_TRUE(deleted.ok()) << host_emulator::FormatStatus(deleted.status);
    EXPECT_NE(OCIPing(session.svc, session.err, 0), oracle_standin::kSuccess);
    EXPECT_EQ(session.ErrorCode(), kSessionKilled);
    EXPECT_TRUE(Account(user).is_null());
    EXPECT_EQ(Sessions(user), 0);
    EXPECT_EQ(Login(user, second), kLogonDenied);
  }

  static std::string dir;
  static std::string state_path;
  static std::string admin_password;
  std::unique_ptr<host_emulator::PluginProcess> plugin_;
  std::unique_ptr<host_emulator::HostClient> host_;
  std::unique_ptr<host_emulator::DatabaseClient> db_;
};

std::string EngineE2ETest::dir;
std::string EngineE2ETest::state_path;
std::string EngineE2ETest::admin_password;

// The default template: "Q_", display name and role cut to 8, random characters, 30 in all.
constexpr char kDefaultShape[] = "Q_E2E_READER_[A-Z0-9]{17}";

TEST_F(EngineE2ETest, CreateRotateDropUnderVersion5) {
  Start("5");
  auto init = db_->Initialize(InitializeRequest(admin_password));
  ASSERT_TRUE(init.ok()) << host_emulator::FormatStatus(init.status) << plugin_->Stderr();
  EXPECT_EQ(init.reply.config_data().fields().at("username").string_value(), "system");
  Lifecycle({}, kDefaultShape);
}

TEST_F(EngineE2ETest, TwoMultiplexingIdsKeepTheirConfigurationsUnderVersion6) {
  Start("5,6");
  CallOptions a, b;
  a.multiplex_id = "a";
  b.multiplex_id = "b";
  auto init_a = db_->Initialize(InitializeRequest(admin_password), a);
  ASSERT_TRUE(init_a.ok()) << host_emulator::FormatStatus(init_a.status);
  auto init_b = db_->Initialize(
      InitializeRequest(admin_password, R"(B_{{ .DisplayName | uppercase }}_{{ unix_time }})"), b);
  ASSERT_TRUE(init_b.ok()) << host_emulator::FormatStatus(init_b.status);
  // Each id keeps its own template, whichever was initialised last.
  Lifecycle(a, kDefaultShape);
  Lifecycle(b, "B_E2E_[0-9]+");
  Lifecycle(a, kDefaultShape);
  // A call without an id has no database under version 6.
  EXPECT_FALSE(db_->NewUser(NewUserRequest(Secret())).ok());
}

TEST_F(EngineE2ETest, InitializeErrorsReachTheHostWithoutThePassword) {
  Start("5");
  const std::string wrong = "Wrong" + Secret();
  // The driver's messages quote bad parameter values, so a password placed there reaches the
  // error text, where the scrubber must replace it.
  struct Case {
    const char* name;
    std::string url;
    const char* expected;
  } cases[] = {
      {"templated url, wrong password", "{{username}}/{{password}}@localhost:1521/XEPDB1",
       "ORA-01017"},
      {"password as a parameter value",
       "{{username}}/{{password}}@localhost:1521/XEPDB1?prefetch_rows={{password}}",
       "invalid prefetch_rows: [password]"},
      {"password as a zone name", "{{username}}/{{password}}@localhost:1521/XEPDB1?loc=" + wrong,
       "unknown time zone [password]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v5::InitializeRequest r = InitializeRequest(wrong);
    (*r.mutable_config_data()->mutable_fields())["connection_url"].set_string_value(c.url);
    auto got = db_->Initialize(r);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(got.status.error_message().rfind("failed to initialize: ", 0), 0u)
        << got.status.error_message();
    EXPECT_NE(got.status.error_message().find(c.expected), std::string::npos)
        << got.status.error_message();
    EXPECT_EQ(got.status.error_message().find(wrong), std::string::npos)
        << got.status.error_message();
  }
}

TEST_F(EngineE2ETest, MalformedUsernamesNeverReachSQL) {
  Start("5");
  ASSERT_TRUE(db_->Initialize(InitializeRequest(admin_password)).ok());
  // An account named X: "DROP USER X CASCADE" would drop it, "X CASCADE" must not.
  const std::string x_password = Secret();
  {
    oracle_standin::StandinClient admin;
    ASSERT_EQ(admin.Connect("system", admin_password, "localhost:1521/XEPDB1"),
              oracle_standin::kSuccess);
    ASSERT_EQ(admin.Exec("CREATE USER X IDENTIFIED BY \"" + x_password + "\""),
              oracle_standin::kSuccess)
        << admin.ErrorText();
    ASSERT_EQ(admin.Exec("GRANT CREATE SESSION TO X"), oracle_standin::kSuccess);
  }
  const std::string bad[] = {"X CASCADE", "X IDENTIFIED BY x",  "X,SYSTEM", "\"X\"", "X--",
                             "1X",        std::string(129, 'X')};
  for (const std::string& name : bad) {
    SCOPED_TRACE(name);
    v5::UpdateUserRequest update;
    update.set_username(name);
    update.mutable_password()->set_new_password("changed");
    auto updated = db_->UpdateUser(update);
    EXPECT_FALSE(updated.ok());
    EXPECT_NE(updated.status.error_message().find("invalid username"), std::string::npos)
        << updated.status.error_message();
    v5::DeleteUserRequest drop;
    drop.set_username(name);
    auto deleted = db_->DeleteUser(drop);
    EXPECT_FALSE(deleted.ok());
    EXPECT_NE(deleted.status.error_message().find("invalid username"), std::string::npos)
        << deleted.status.error_message();
  }
  EXPECT_EQ(Login("X", x_password), 0) << "X's password and account are untouched";
  EXPECT_EQ(Login("system", admin_password), 0);
}

// The host emulator's one-shot calls: one line per call, passwords hidden, failures in the
// exit status.
TEST_F(EngineE2ETest, HostEmulatorPrintsOneLinePerCallWithoutPasswords) {
  const std::string password = Secret();
  const std::string init = nlohmann::json{
      {"config_data",
       {{"connection_url", "{{username}}/{{password}}@localhost:1521/XEPDB1"},
        {"username", "system"},
        {"password", admin_password}}},
      {"verify_connection",
       true}}.dump();
  const std::string create =
      nlohmann::json{
          {"username_config", {{"display_name", "e2e"}, {"role_name", "reader"}}},
          {"password", password},
          {"statements", {{"Commands", {"CREATE USER {{name}} IDENTIFIED BY \"{{password}}\""}}}}}
          .dump();
  host_emulator::LaunchOptions launch;
  launch.path = PLUGIN_HOST_BINARY;
  launch.args = {"--multiplex-id",
                 "cli",
                 "--call",
                 "Database/Initialize",
                 init,
                 "--call",
                 "NewUser",
                 create,
                 "--call",
                 "DeleteUser",
                 R"({"username": "X CASCADE"})",
                 PLUGIN_BINARY};
  launch.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + dir, "ORACLE_STANDIN_ENABLE=1",
                "ORACLE_CLIENT_LIBRARY=" STANDIN_LIBRARY, "ORACLE_STANDIN_STATE=" + state_path};
  auto cli = host_emulator::PluginProcess::Launch(launch);
  ASSERT_TRUE(cli.ok());
  auto exit = (*cli)->Wait(kWait);
  ASSERT_TRUE(exit.ok());
  ASSERT_TRUE((*cli)->WaitForOutputEnd(kWait));
  const std::string out = (*cli)->Stdout();
  EXPECT_TRUE(exit->exited && exit->code == 1) << exit->Text() << "\n" << out;
  EXPECT_NE(out.find("Database/Initialize @cli: OK {\"config_data\":"), std::string::npos) << out;
  EXPECT_NE(out.find("\"password\":\"[hidden]\""), std::string::npos) << out;
  EXPECT_EQ(out.find(admin_password), std::string::npos) << out;
  EXPECT_EQ(out.find(password), std::string::npos) << out;
  std::smatch created;
  ASSERT_TRUE(std::regex_search(
      out, created, std::regex("NewUser @cli: OK \\{\"username\":\"(Q_[A-Z0-9_]+)\"\\}")))
      << out;
  EXPECT_TRUE(Account(created[1]).is_object());
  EXPECT_NE(out.find("DeleteUser @cli: INTERNAL (13): "), std::string::npos) << out;
  EXPECT_NE(out.find("exit: exit status 0"), std::string::npos) << out;
}

// Sets the stand-in's faults in the state file, keeping everything else: under the stand-in's
// own file lock, so that no process's change is lost, and replaced whole, as the stand-in
// writes it.
void SetFaults(const std::string& path, const nlohmann::json& faults) {
  const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  nlohmann::json state;
  {
    std::ifstream in(path);
    state = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  }
  state["faults"] = faults;
  const std::string temp = path + ".faults";
  std::ofstream(temp) << state.dump();
  std::filesystem::rename(temp, path);
  ::close(lock);
}

TEST_F(EngineE2ETest, AStuckIdDelaysNoOtherUnderVersion6) {
  // Two ids on two services; every statement of one hangs. Its host keeps retrying with a
  // short deadline; the other id's calls complete meanwhile, and the stuck calls do not pile
  // up on worker threads.
  Start("6");
  SetFaults(state_path, {{"stuck_services", {"STUCK"}}});
  CallOptions healthy, stuck;
  healthy.multiplex_id = "healthy";
  stuck.multiplex_id = "stuck";
  stuck.timeout = 300ms;
  ASSERT_TRUE(db_->Initialize(InitializeRequest(admin_password), healthy).ok());
  v5::InitializeRequest stuck_init = InitializeRequest(admin_password);
  (*stuck_init.mutable_config_data()->mutable_fields())["connection_url"].set_string_value(
      "{{username}}/{{password}}@localhost:1521/STUCK");
  CallOptions init_stuck = stuck;
  init_stuck.timeout = kWait;
  auto initialized = db_->Initialize(stuck_init, init_stuck);  // pings answer; statements hang
  ASSERT_TRUE(initialized.ok()) << host_emulator::FormatStatus(initialized.status);

  std::atomic<bool> stop{false};
  std::atomic<int> stuck_calls{0}, stuck_successes{0};
  std::vector<std::thread> retries;
  for (int i = 0; i < 4; i++) {
    retries.emplace_back([&] {
      while (!stop) {
        stuck_successes += db_->NewUser(NewUserRequest(Secret()), stuck).ok();
        stuck_calls++;
      }
    });
  }
  for (int i = 0; i < 20; i++) {
    auto created = db_->NewUser(NewUserRequest(Secret()), healthy);
    ASSERT_TRUE(created.ok()) << host_emulator::FormatStatus(created.status);
  }
  for (int i = 0; i < 60000 && stuck_calls.load() < 60; i++) std::this_thread::sleep_for(1ms);
  const int workers =
      host_emulator::ThreadsNamed(plugin_->pid(), dbplugin::WorkerPool::kThreadName);
  stop = true;
  for (auto& t : retries) t.join();
  SetFaults(state_path, nlohmann::json::object());
  EXPECT_GE(stuck_calls.load(), 60);
  EXPECT_EQ(stuck_successes.load(), 0);
  // A retry that piled up would hold a worker each; the four callers have at most two calls
  // each in flight (one ending as the next begins), beside the healthy id's and the pool's two
  // that always stay.
  EXPECT_LE(workers, 16);
}

TEST_F(EngineE2ETest, EngineWarningsReachTheLog) {
  Start("5");
  v5::InitializeRequest r = InitializeRequest(admin_password);
  (*r.mutable_config_data()->mutable_fields())["no_such_setting"].set_string_value("x");
  ASSERT_TRUE(db_->Initialize(r).ok());
  ASSERT_TRUE(plugin_->WaitForStderr("\"@message\":\"unknown configuration keys\"", 1, kWait))
      << plugin_->Stderr();
  EXPECT_NE(plugin_->Stderr().find("\"keys\":[\"no_such_setting\"]"), std::string::npos)
      << plugin_->Stderr();
  EXPECT_EQ(plugin_->Stderr().find(admin_password), std::string::npos);
}

}  // namespace
