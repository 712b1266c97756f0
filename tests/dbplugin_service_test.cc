// The database services over a real gRPC server on a unix socket, driven through the host-side
// client: both modes, cancellation and deadlines reaching the engine, and bad input.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include "base/mutex.h"
#include "base/notification.h"
#include "base/thread_annotations.h"
#include "dbplugin/grpc_database_plugin.h"
#include "dbplugin/multiplexing.h"
#include "dbplugin/testing/fake_database.h"
#include "tools/host_emulator/database_client.h"

namespace dbplugin {
namespace {

using grpc::StatusCode;
using host_emulator::CallOptions;
using host_emulator::DatabaseClient;

// How long a test waits for an event that a working plugin makes happen at once.
constexpr std::chrono::seconds kEventBound(30);

CallOptions Id(const std::string& v) {
  CallOptions o;
  o.multiplex_id = v;
  return o;
}

v5::NewUserRequest NewUser() {
  v5::NewUserRequest r;
  r.mutable_username_config()->set_role_name("r");
  return r;
}

class ServiceTest : public ::testing::Test {
 protected:
  // Keeps the library initialised across tests: its full shutdown when the last channel goes
  // can wait out a poller timeout of several seconds.
  static void SetUpTestSuite() { grpc_init(); }

  void SetUp() override {
    char dir[] = "/tmp/dbplugin-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  void Start() {
    grpc::ServerBuilder builder;
    std::string target = "unix:" + dir_ + "/db.sock";
    builder.AddListeningPort(target, grpc::InsecureServerCredentials());
    ASSERT_TRUE(plugin_.GRPCServer(nullptr, &builder).ok());
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    channel_ = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
    client_ = std::make_unique<DatabaseClient>(channel_);
  }
  void StartSingle() {
    plugin_.impl = single_;
    Start();
  }
  void StartMultiplexed() {
    plugin_.factory_func = [this]() -> base::Result<std::shared_ptr<Database>> {
      auto db = std::make_shared<dbplugin::testing::FakeDatabase>();
      if (setup_) setup_(*db);
      base::MutexLock lock(&mu_);
      made_.push_back(db);
      return std::shared_ptr<Database>(db);
    };
    Start();
  }
  size_t made() EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    return made_.size();
  }

  std::string dir_;
  GRPCDatabasePlugin plugin_;  // outlives the server: declared first, destroyed last
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;

  // A channel to the server on a connection of its own. Channels to one target otherwise share
  // the library's connection, and a call that makes the server drop it fails the others too.
  std::shared_ptr<grpc::Channel> OwnConnection() const {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return grpc::CreateCustomChannel("unix:" + dir_ + "/db.sock",
                                     grpc::InsecureChannelCredentials(), args);
  }
  std::unique_ptr<DatabaseClient> client_;
  std::shared_ptr<dbplugin::testing::FakeDatabase> single_ =
      std::make_shared<dbplugin::testing::FakeDatabase>();
  std::function<void(dbplugin::testing::FakeDatabase&)> setup_;
  base::Mutex mu_;
  std::vector<std::shared_ptr<dbplugin::testing::FakeDatabase>> made_ GUARDED_BY(mu_);
};

TEST_F(ServiceTest, SingleInstanceServesWithoutMetadataAndHasNoProbe) {
  StartSingle();
  EXPECT_TRUE(client_->Initialize(v5::InitializeRequest()).ok());
  auto nu = client_->NewUser(NewUser());
  ASSERT_TRUE(nu.ok()) << host_emulator::FormatStatus(nu.status);
  EXPECT_EQ(nu.reply.username(), "v_r");
  auto type = client_->Type();
  ASSERT_TRUE(type.ok());
  EXPECT_EQ(type.reply.type(), "fake");
  EXPECT_TRUE(client_->Close().ok());
  EXPECT_TRUE(client_->NewUser(NewUser()).ok());  // still the same instance after Close
  EXPECT_EQ(single_->closes, 1);
  auto version = client_->Version();
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version.reply.plugin_version(), "");
  EXPECT_EQ(client_->MultiplexingSupport().status.error_code(), StatusCode::UNIMPLEMENTED);
}

TEST_F(ServiceTest, MultiplexedModeOverTheWire) {
  StartMultiplexed();
  auto probe = client_->MultiplexingSupport();
  ASSERT_TRUE(probe.ok());
  EXPECT_TRUE(probe.reply.supported());

  auto nu = client_->NewUser(NewUser(), Id("a"));
  EXPECT_EQ(nu.status.error_code(), StatusCode::UNKNOWN);
  EXPECT_EQ(nu.status.error_message(), "no database instance found");
  EXPECT_TRUE(client_->Type(Id("a")).ok());
  EXPECT_TRUE(client_->NewUser(NewUser(), Id("a")).ok());

  auto missing = client_->Type();
  EXPECT_EQ(missing.status.error_code(), StatusCode::UNKNOWN);
  EXPECT_EQ(missing.status.error_message(), "no multiplexing ID found");
  EXPECT_TRUE(client_->Version().ok());
  EXPECT_EQ(made(), 2u);  // one for "a", one transient for the Version without id

  CallOptions many;
  for (int i = 0; i < 100; i++) many.metadata.emplace_back("multiplex_id", "x");
  auto dup = client_->Type(many);
  EXPECT_EQ(dup.status.error_code(), StatusCode::UNKNOWN);
  EXPECT_EQ(dup.status.error_message(), "unexpected number of IDs in metadata: (100)");

  auto bad_time = NewUser();
  bad_time.mutable_expiration()->set_seconds(253402300800);
  auto late = client_->NewUser(bad_time, Id("a"));
  EXPECT_EQ(late.status.error_code(), StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(late.status.error_message(),
            "unable to parse expiration date: timestamp: seconds:253402300800 after 10000-01-01");
}

TEST_F(ServiceTest, ConcurrentFirstCallsOverTheWireMakeOneInstance) {
  StartMultiplexed();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 24; i++) {
    threads.emplace_back([&] {
      if (!client_->Type(Id("shared")).ok()) failures++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(made(), 1u);
}

TEST_F(ServiceTest, DeadlineReachesTheEngine) {
  base::Notification entered, finished;
  std::optional<base::Error> seen;
  std::optional<base::Context::Clock::time_point> deadline;
  single_->on_new_user = [&](const base::Context& ctx, const NewUserRequest&) {
    entered.Notify();
    deadline = ctx.Deadline();
    ctx.WaitUntil(base::Context::Clock::now() + std::chrono::seconds(30));
    seen = ctx.Err();
    finished.Notify();
    if (seen) return base::Result<NewUserResponse>(*seen);
    return base::Result<NewUserResponse>(NewUserResponse{"late"});
  };
  StartSingle();
  CallOptions quick;
  quick.timeout = std::chrono::milliseconds(50);
  auto nu = client_->NewUser(NewUser(), quick);
  // Both ends time out at the same instant: the client may see its own deadline or the
  // engine's failure, which it reports as soon as its context ends.
  EXPECT_TRUE(nu.status.error_code() == StatusCode::DEADLINE_EXCEEDED ||
              nu.status.error_code() == StatusCode::INTERNAL)
      << host_emulator::FormatStatus(nu.status);
  ASSERT_TRUE(entered.WaitForNotificationWithTimeout(kEventBound));
  ASSERT_TRUE(finished.WaitForNotificationWithTimeout(kEventBound));
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(deadline.has_value());
  EXPECT_TRUE(client_->Type().ok());
}

TEST_F(ServiceTest, ClientCancellationReachesTheEngine) {
  base::Notification entered, finished;
  std::optional<base::Error> seen;
  single_->on_delete_user = [&](const base::Context& ctx, const DeleteUserRequest&) {
    entered.Notify();
    ctx.WaitUntil(base::Context::Clock::now() + std::chrono::seconds(30));
    seen = ctx.Err();
    finished.Notify();
    return base::Result<DeleteUserResponse>(DeleteUserResponse{});
  };
  StartSingle();
  auto stub = v5::Database::NewStub(channel_);
  grpc::ClientContext call;
  v5::DeleteUserRequest req;
  req.set_username("u");
  v5::DeleteUserResponse reply;
  std::thread canceller([&] {
    EXPECT_TRUE(entered.WaitForNotificationWithTimeout(kEventBound));
    call.TryCancel();
  });
  grpc::Status st = stub->DeleteUser(&call, req, &reply);
  canceller.join();
  EXPECT_EQ(st.error_code(), StatusCode::CANCELLED);
  ASSERT_TRUE(finished.WaitForNotificationWithTimeout(kEventBound));
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->SameAs(base::ErrCanceled()));
}

TEST_F(ServiceTest, BlockedEngineCallsDoNotStallOthers) {
  base::Notification release;
  std::atomic<int> inside{0};
  base::Notification all_inside;
  constexpr int kBlocked = 12;
  single_->on_new_user = [&](const base::Context&, const NewUserRequest&) {
    if (++inside == kBlocked) all_inside.Notify();
    EXPECT_TRUE(release.WaitForNotificationWithTimeout(kEventBound));
    return base::Result<NewUserResponse>(NewUserResponse{"x"});
  };
  StartSingle();
  std::vector<std::thread> blocked;
  for (int i = 0; i < kBlocked; i++) {
    blocked.emplace_back([&] { EXPECT_TRUE(client_->NewUser(NewUser()).ok()); });
  }
  ASSERT_TRUE(all_inside.WaitForNotificationWithTimeout(kEventBound));
  EXPECT_TRUE(client_->Type().ok());
  EXPECT_TRUE(client_->MultiplexingSupport().status.error_code() == StatusCode::UNIMPLEMENTED);
  release.Notify();
  for (auto& t : blocked) t.join();
}

// Sends raw bytes as the request of `method`.
grpc::Status RawCall(const std::shared_ptr<grpc::Channel>& channel, const std::string& method,
                     const std::string& bytes, const std::string& multiplex_id = "") {
  grpc::GenericStub stub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  if (!multiplex_id.empty()) ctx.AddMetadata("multiplex_id", multiplex_id);
  grpc::Slice slice(bytes);
  grpc::ByteBuffer request(&slice, 1), reply;
  grpc::Status result;
  base::Notification done;
  stub.UnaryCall(&ctx, method, grpc::StubOptions(), &request, &reply, [&](grpc::Status st) {
    result = st;
    done.Notify();
  });
  // The call's own deadline bounds the wait: the callback comes by then at the latest.
  done.WaitForNotification();
  return result;
}

TEST_F(ServiceTest, BadInputGetsClearStatusesAndDisturbsNothing) {
  StartMultiplexed();
  ASSERT_TRUE(client_->Type(Id("a")).ok());

  // Malformed protobuf: a truncated length-delimited field.
  grpc::Status malformed = RawCall(channel_, "/dbplugin.v5.Database/NewUser", "\x0a\x7f\x01", "a");
  EXPECT_EQ(malformed.error_code(), StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(malformed.error_message(),
            "unable to parse the dbplugin.v5.NewUserRequest message: malformed, truncated or "
            "nested too deeply");

  // Beyond the 4 MiB receive limit. The framework refuses the call and may also drop the
  // connection while the rest of the message is still being written, so it goes over a
  // channel of its own.
  v5::NewUserRequest big = NewUser();
  big.set_password(std::string(5 << 20, 'p'));
  DatabaseClient oversized(OwnConnection());
  auto too_big = oversized.NewUser(big, Id("a"));
  EXPECT_EQ(too_big.status.error_code(), StatusCode::RESOURCE_EXHAUSTED);

  // A Struct nested beyond the parser's recursion limit.
  v5::InitializeRequest deep;
  google::protobuf::Struct* at = deep.mutable_config_data();
  for (int i = 0; i < 200; i++) at = (*at->mutable_fields())["d"].mutable_struct_value();
  auto too_deep = client_->Initialize(deep, Id("a"));
  EXPECT_EQ(too_deep.status.error_code(), StatusCode::INVALID_ARGUMENT);

  // Timestamps just beyond both ends.
  for (int64_t seconds : {int64_t{-62135596801}, int64_t{253402300800}}) {
    v5::NewUserRequest r = NewUser();
    r.mutable_expiration()->set_seconds(seconds);
    EXPECT_EQ(client_->NewUser(r, Id("a")).status.error_code(), StatusCode::INVALID_ARGUMENT);
  }
  // ...and exactly at both ends.
  for (int64_t seconds : {int64_t{-62135596800}, int64_t{253402300799}}) {
    v5::NewUserRequest r = NewUser();
    r.mutable_expiration()->set_seconds(seconds);
    EXPECT_TRUE(client_->NewUser(r, Id("a")).ok()) << seconds;
  }

  // More "multiplex_id" values than the metadata limit admits.
  CallOptions flood;
  for (int i = 0; i < 5000; i++) flood.metadata.emplace_back("multiplex_id", "id");
  // The framework may refuse the call or drop the connection; use a connection of its own so
  // the main one need not reconnect.
  DatabaseClient flooding(OwnConnection());
  EXPECT_FALSE(flooding.Type(flood).ok());

  // Nothing above disturbed the instance or the server.
  EXPECT_EQ(made(), 1u);
  auto after = client_->NewUser(NewUser(), Id("a"));
  EXPECT_TRUE(after.ok()) << host_emulator::FormatStatus(after.status);
}

TEST_F(ServiceTest, CallByNameAndPrinting) {
  StartMultiplexed();
  auto init = client_->CallByName("Database/Initialize",
                                  R"({"config_data": {"max_open_connections": 4}})", Id("a"));
  ASSERT_TRUE(init.ok()) << host_emulator::FormatStatus(init.status);
  EXPECT_EQ(init.reply, R"({"config_data":{"max_open_connections":4}})");
  auto type = client_->CallByName("Database/Type", "", Id("a"));
  ASSERT_TRUE(type.ok());
  EXPECT_EQ(type.reply, R"({"Type":"fake"})");
  auto probe = client_->CallByName("PluginMultiplexing/MultiplexingSupport", "{}");
  EXPECT_EQ(probe.reply, R"({"supported":true})");

  auto bad_json = client_->CallByName("Database/NewUser", "{not json", Id("a"));
  EXPECT_EQ(bad_json.status.error_code(), StatusCode::INVALID_ARGUMENT);
  auto unknown = client_->CallByName("Database/Nope", "");
  EXPECT_EQ(host_emulator::FormatStatus(unknown.status),
            "INVALID_ARGUMENT (3): unknown method: Database/Nope");
  for (const std::string& name : host_emulator::MethodNames()) {
    auto got = client_->CallByName(name, "", Id("b"));
    EXPECT_NE(got.status.error_code(), StatusCode::UNIMPLEMENTED) << name;
  }

  auto nu = client_->NewUser(v5::NewUserRequest(), Id("a"));
  EXPECT_EQ(host_emulator::FormatResult(nu), "INVALID_ARGUMENT (3): missing username config");
  auto ok = client_->NewUser(NewUser(), Id("a"));
  EXPECT_EQ(host_emulator::FormatResult(ok), "OK\n{\"username\":\"v_r\"}");
}

TEST(GRPCDatabasePluginTest, RefusesWithoutInstanceOrFactoryAndRefusesNetRPC) {
  GRPCDatabasePlugin plugin;
  grpc::ServerBuilder builder;
  EXPECT_FALSE(plugin.GRPCServer(nullptr, &builder).ok());
  base::Status server = plugin.NetRPCServer(), client = plugin.NetRPCClient();
  ASSERT_FALSE(server.ok());
  ASSERT_FALSE(client.ok());
  EXPECT_TRUE(server.error().SameAs(ErrNetRPCNotSupported()));
  EXPECT_EQ(client.error().text(),
            "the database plugin does not support the netrpc protocol, only gRPC");
}

}  // namespace
}  // namespace dbplugin
