// The database service server without the transport: lookups, handler checks, codes, texts and
// the instance table, called the way the gRPC services call it.
#include "dbplugin/database_server.h"

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "base/notification.h"
#include "base/thread_annotations.h"
#include "dbplugin/multiplexing.h"
#include "dbplugin/testing/fake_database.h"

namespace dbplugin {
namespace {

using grpc::StatusCode;

// Metadata as a host sends it for one multiplexing id. An empty `id` still sends the key, which is
// a different fault from sending no key.
base::Context CtxFor(const std::string& id) {
  return base::Context::WithMetadata(base::Context::Background(), {{"multiplex_id", id}});
}
// Has metadata but no multiplexing id, unlike Background(), which has no metadata at all. The
// server reports the two cases with different errors.
base::Context CtxWithout() {
  return base::Context::WithMetadata(base::Context::Background(), {{"user-agent", "test"}});
}

// The smallest request that passes the handler's checks: username_config must be present, and no
// expiration is given.
v5::NewUserRequest NewUser() {
  v5::NewUserRequest r;
  r.mutable_username_config()->set_display_name("d");
  r.mutable_username_config()->set_role_name("r");
  return r;
}

grpc::Status CloseOn(DatabaseServer& server, const base::Context& ctx) {
  v5::Empty reply;
  return server.Close(ctx, v5::Empty(), &reply);
}

// `st` is evaluated once, into s_, so a handler call passed to the macro runs a single time. The
// do-while wrapper makes the checks one statement that takes a semicolon.
#define EXPECT_STATUS(st, code, msg)    \
  do {                                  \
    grpc::Status s_ = (st);             \
    EXPECT_EQ(s_.error_code(), code);   \
    EXPECT_EQ(s_.error_message(), msg); \
  } while (0)

// A factory that hands out fakes and remembers them. Set `setup` and `fail` before the first
// call of the factory.
class Fakes {
 public:
  std::function<void(dbplugin::testing::FakeDatabase&)> setup =
      [](dbplugin::testing::FakeDatabase&) {};
  // While set, each factory call fails with a copy of this error.
  std::optional<base::Error> fail;

  // The returned function captures this object by pointer, so a Fakes must outlive the server that
  // uses it; the tests declare it first for that reason.
  Factory factory() {
    return [this]() -> base::Result<std::shared_ptr<Database>> {
      // Factory calls can come from server threads while the test reads count() or at(), so all
      // three take this lock.
      base::MutexLock lock(&mu_);
      // Returns before anything is recorded, so count() covers only instances that were really
      // made.
      if (fail) return *fail;
      auto db = std::make_shared<dbplugin::testing::FakeDatabase>();
      // Runs before the server sees the instance, so hooks set here are in place for its first
      // engine call.
      setup(*db);
      made_.push_back(db);
      return std::shared_ptr<Database>(db);
    };
  }
  size_t count() EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    return made_.size();
  }
  std::shared_ptr<dbplugin::testing::FakeDatabase> at(size_t i) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    return made_.at(i);
  }

 private:
  base::Mutex mu_;
  std::vector<std::shared_ptr<dbplugin::testing::FakeDatabase>> made_ GUARDED_BY(mu_);
};

// Calls without metadata and with an arbitrary id must reach the same object, and Close must not
// detach it, since in single mode there is no table to erase it from.
TEST(SingleInstanceTest, IgnoresMetadataAndKeepsTheInstanceAcrossClose) {
  auto db = std::make_shared<dbplugin::testing::FakeDatabase>();
  auto server = DatabaseServer::Single(db);
  v5::TypeResponse type;
  EXPECT_TRUE(server->Type(base::Context::Background(), v5::Empty(), &type).ok());
  EXPECT_EQ(type.type(), "fake");
  EXPECT_TRUE(CloseOn(*server, base::Context::Background()).ok());
  EXPECT_EQ(db->closes, 1);
  v5::NewUserResponse reply;
  // Comes after the successful Close: the server still passes the call on to the same instance.
  EXPECT_TRUE(server->NewUser(CtxFor("anything"), NewUser(), &reply).ok());
  EXPECT_EQ(reply.username(), "v_r");
  EXPECT_TRUE(db->last_new_user().has_value());
  logical::VersionReply version;
  EXPECT_TRUE(server->Version(CtxWithout(), logical::Empty(), &version).ok());
  EXPECT_EQ(version.plugin_version(), "");
}

// The first half sends the four operations that must not create an instance, the second half the
// three that may. Instances are numbered in order of creation, so at(0) belongs to "a", at(1) to
// "b" and at(2) to "c".
TEST(MultiplexedTest, OnlyInitializeTypeAndVersionCreate) {
  Fakes fakes;
  auto server = DatabaseServer::Multiplexed(fakes.factory());
  v5::NewUserResponse nu;
  EXPECT_STATUS(server->NewUser(CtxFor("a"), NewUser(), &nu), StatusCode::UNKNOWN,
                "no database instance found");
  v5::UpdateUserRequest uu;
  uu.set_username("u");
  // A real change is needed here: without one the handler would answer INVALID_ARGUMENT and never
  // get as far as the lookup.
  uu.mutable_password()->set_new_password("p");
  v5::UpdateUserResponse uur;
  EXPECT_STATUS(server->UpdateUser(CtxFor("a"), uu, &uur), StatusCode::UNKNOWN,
                "no database instance found");
  v5::DeleteUserRequest du;
  du.set_username("u");
  v5::DeleteUserResponse dur;
  EXPECT_STATUS(server->DeleteUser(CtxFor("a"), du, &dur), StatusCode::UNKNOWN,
                "no database instance found");
  EXPECT_STATUS(CloseOn(*server, CtxFor("a")), StatusCode::UNKNOWN, "no database instance found");
  EXPECT_EQ(fakes.count(), 0u);

  v5::TypeResponse type;
  EXPECT_TRUE(server->Type(CtxFor("a"), v5::Empty(), &type).ok());
  // The same request that failed above now succeeds, because Type has made the instance for "a".
  EXPECT_TRUE(server->NewUser(CtxFor("a"), NewUser(), &nu).ok());
  v5::InitializeResponse ir;
  EXPECT_TRUE(server->Initialize(CtxFor("b"), v5::InitializeRequest(), &ir).ok());
  logical::VersionReply vr;
  EXPECT_TRUE(server->Version(CtxFor("c"), logical::Empty(), &vr).ok());
  // Four successful calls but three instances, as NewUser reused the one Type had made.
  EXPECT_EQ(fakes.count(), 3u);
  EXPECT_EQ(server->InstanceCountForTesting(), 3u);
  // Each id keeps its own instance.
  EXPECT_TRUE(fakes.at(0)->last_new_user().has_value());
  EXPECT_FALSE(fakes.at(1)->last_new_user().has_value());
}

// Each metadata fault is sent through both lookup paths: Type and Initialize take the one that may
// create, NewUser and Close the one that only finds. The faults must read the same on both, and
// none may reach the factory.
TEST(MultiplexedTest, LookupFailuresAreUnknownWithTheirTexts) {
  Fakes fakes;
  auto server = DatabaseServer::Multiplexed(fakes.factory());
  // The two ids are equal, yet the call is refused: the number of values counts, not whether they
  // agree.
  base::Context two_ids = base::Context::WithMetadata(
      base::Context::Background(), {{"multiplex_id", "a"}, {"multiplex_id", "a"}});
  base::Context empty_id = CtxFor("");
  v5::TypeResponse type;
  v5::InitializeResponse init;
  v5::NewUserResponse nu;
  struct Case {
    const base::Context ctx;
    const char* text;
  } cases[] = {
      {CtxWithout(), "no multiplexing ID found"},
      {two_ids, "unexpected number of IDs in metadata: (2)"},
      {empty_id, "empty multiplex ID in metadata"},
      {base::Context::Background(), "missing plugin multiplexing metadata"},
  };
  for (const Case& c : cases) {
    EXPECT_STATUS(server->Type(c.ctx, v5::Empty(), &type), StatusCode::UNKNOWN, c.text);
    EXPECT_STATUS(server->Initialize(c.ctx, v5::InitializeRequest(), &init), StatusCode::UNKNOWN,
                  c.text);
    EXPECT_STATUS(server->NewUser(c.ctx, NewUser(), &nu), StatusCode::UNKNOWN, c.text);
    EXPECT_STATUS(CloseOn(*server, c.ctx), StatusCode::UNKNOWN, c.text);
  }
  EXPECT_EQ(fakes.count(), 0u);
}

// Three polls without an id make three instances, close each one once, and leave the table empty,
// so polling does not make the server grow.
TEST(MultiplexedTest, VersionWithoutIDUsesATransientInstance) {
  Fakes fakes;
  auto server = DatabaseServer::Multiplexed(fakes.factory());
  for (int i = 0; i < 3; i++) {
    logical::VersionReply vr;
    ASSERT_TRUE(server->Version(CtxWithout(), logical::Empty(), &vr).ok());
    EXPECT_EQ(vr.plugin_version(), "");
  }
  EXPECT_EQ(server->InstanceCountForTesting(), 0u);
  ASSERT_EQ(fakes.count(), 3u);
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(fakes.at(i)->closes, 1);
  // Other metadata faults are not forgiven.
  logical::VersionReply vr;
  // The key is there with an empty value, so the error is not the missing-id one, and Version
  // makes no transient instance for it.
  EXPECT_STATUS(server->Version(CtxFor(""), logical::Empty(), &vr), StatusCode::UNKNOWN,
                "empty multiplex ID in metadata");
}

TEST(MultiplexedTest, VersionReportsTheInstanceVersion) {
  // This factory keeps no record of its instances, so only the server's own table can be counted
  // below.
  auto server = DatabaseServer::Multiplexed([]() -> base::Result<std::shared_ptr<Database>> {
    return std::shared_ptr<Database>(
        std::make_shared<dbplugin::testing::FakeVersionedDatabase>("v1.0.0"));
  });
  logical::VersionReply with_id, without_id;
  ASSERT_TRUE(server->Version(CtxFor("a"), logical::Empty(), &with_id).ok());
  ASSERT_TRUE(server->Version(CtxWithout(), logical::Empty(), &without_id).ok());
  EXPECT_EQ(with_id.plugin_version(), "v1.0.0");
  EXPECT_EQ(without_id.plugin_version(), "v1.0.0");
  // Two calls, one entry: "a" was stored, while the instance for the call without an id was
  // transient.
  EXPECT_EQ(server->InstanceCountForTesting(), 1u);
}

// Factory failures must come back without the handlers' prefixes, since the engine was never
// called. Initialize thus reports "factory broke" and not "failed to initialize: factory broke".
TEST(MultiplexedTest, FactoryErrorsComeBackAsTheyAre) {
  Fakes fakes;
  auto server = DatabaseServer::Multiplexed(fakes.factory());
  fakes.fail = base::Error::New("factory broke");
  v5::TypeResponse type;
  v5::InitializeResponse init;
  logical::VersionReply vr;
  EXPECT_STATUS(server->Type(CtxFor("a"), v5::Empty(), &type), StatusCode::UNKNOWN,
                "factory broke");
  EXPECT_STATUS(server->Initialize(CtxFor("a"), v5::InitializeRequest(), &init),
                StatusCode::UNKNOWN, "factory broke");
  EXPECT_STATUS(server->Version(CtxFor("a"), logical::Empty(), &vr), StatusCode::UNKNOWN,
                "factory broke");
  // Takes the transient path: the missing id is forgiven, then the factory's own error is the one
  // reported.
  EXPECT_STATUS(server->Version(CtxWithout(), logical::Empty(), &vr), StatusCode::UNKNOWN,
                "factory broke");
  // Code 9 is FAILED_PRECONDITION in gRPC. A status error keeps its code, where the plain error
  // above became UNKNOWN. Changing `fail` between calls works here because the factory runs on
  // this same thread.
  fakes.fail = base::Error::Status(9, "not now");
  EXPECT_STATUS(server->Type(CtxFor("a"), v5::Empty(), &type), StatusCode::FAILED_PRECONDITION,
                "not now");
  // Failed creations store nothing, although five of the calls named an id or asked for a version.
  EXPECT_EQ(server->InstanceCountForTesting(), 0u);
}

// No instance exists for "none", so a handler that looked it up first would answer UNKNOWN.
// Getting INVALID_ARGUMENT each time shows that the request is checked before the lookup.
TEST(HandlerTest, RequestChecksComeBeforeTheLookup) {
  Fakes fakes;
  auto server = DatabaseServer::Multiplexed(fakes.factory());
  v5::NewUserResponse nu;
  EXPECT_STATUS(server->NewUser(CtxFor("none"), v5::NewUserRequest(), &nu),
                StatusCode::INVALID_ARGUMENT, "missing username config");
  v5::NewUserRequest early = NewUser();
  // One second before the zero instant, -62135596800, which is the earliest time accepted.
  early.mutable_expiration()->set_seconds(-62135596801);
  EXPECT_STATUS(server->NewUser(CtxFor("none"), early, &nu), StatusCode::INVALID_ARGUMENT,
                "unable to parse expiration date: timestamp: seconds:-62135596801 before "
                "0001-01-01");
  v5::NewUserRequest late = NewUser();
  // Exactly 10000-01-01T00:00:00Z: the upper limit itself is already refused.
  late.mutable_expiration()->set_seconds(253402300800);
  EXPECT_STATUS(server->NewUser(CtxFor("none"), late, &nu), StatusCode::INVALID_ARGUMENT,
                "unable to parse expiration date: timestamp: seconds:253402300800 after "
                "10000-01-01");

  v5::UpdateUserResponse uur;
  v5::UpdateUserRequest no_name;
  no_name.mutable_password()->set_new_password("p");
  EXPECT_STATUS(server->UpdateUser(CtxFor("none"), no_name, &uur), StatusCode::INVALID_ARGUMENT,
                "no username provided");
  v5::UpdateUserRequest zero_exp;
  zero_exp.set_username("u");
  // The expiration is present and valid but equals the zero instant, which means "not given", so
  // it does not count as a change.
  zero_exp.mutable_expiration()->mutable_new_expiration()->set_seconds(-62135596800);
  EXPECT_STATUS(server->UpdateUser(CtxFor("none"), zero_exp, &uur), StatusCode::INVALID_ARGUMENT,
                "update user request has no changes");
  v5::UpdateUserRequest empty_pw;
  empty_pw.set_username("u");
  // Only marks the password message as present; its new_password stays empty, which is no change
  // either.
  empty_pw.mutable_password();
  EXPECT_STATUS(server->UpdateUser(CtxFor("none"), empty_pw, &uur), StatusCode::INVALID_ARGUMENT,
                "update user request has no changes");
  v5::UpdateUserRequest bad_exp;
  bad_exp.set_username("u");
  // Seconds stay 0, which is in range, so the negative nanos alone cause the failure.
  bad_exp.mutable_expiration()->mutable_new_expiration()->set_nanos(-1);
  EXPECT_STATUS(server->UpdateUser(CtxFor("none"), bad_exp, &uur), StatusCode::INVALID_ARGUMENT,
                "unable to parse new expiration: timestamp: nanos:-1: nanos not in range [0, "
                "1e9)");

  v5::DeleteUserResponse dur;
  EXPECT_STATUS(server->DeleteUser(CtxFor("none"), v5::DeleteUserRequest(), &dur),
                StatusCode::INVALID_ARGUMENT, "no username provided");
  EXPECT_EQ(fakes.count(), 0u);
}

// Follows requests through conversion by looking at the record the fake engine last received.
// Single mode keeps instance lookup out of the picture.
TEST(HandlerTest, RecordsReachTheEngine) {
  auto db = std::make_shared<dbplugin::testing::FakeDatabase>();
  auto server = DatabaseServer::Single(db);
  base::Context ctx = CtxFor("x");

  v5::NewUserRequest nu = NewUser();
  // 77 names no credential kind; the server must hand it on unchanged and leave the judgement to
  // the engine.
  nu.set_credential_type(77);
  v5::NewUserResponse nur;
  ASSERT_TRUE(server->NewUser(ctx, nu, &nur).ok());
  // The request had no expiration, so the engine sees the zero instant, not the Unix epoch.
  EXPECT_TRUE(db->last_new_user()->expiration.IsZero());
  EXPECT_EQ(db->last_new_user()->credential_type.value(), 77);
  EXPECT_TRUE(db->last_new_user()->statements.commands.empty());

  v5::UpdateUserRequest uu;
  uu.set_username("u");
  uu.mutable_expiration()->mutable_new_expiration()->set_seconds(1700000000);
  uu.mutable_expiration()->mutable_new_expiration()->set_nanos(5);
  v5::UpdateUserResponse uur;
  ASSERT_TRUE(server->UpdateUser(ctx, uu, &uur).ok());
  ASSERT_TRUE(db->last_update_user()->expiration.has_value());
  EXPECT_EQ(db->last_update_user()->expiration->new_expiration, Instant::FromUnix(1700000000, 5));

  v5::DeleteUserRequest du;
  du.set_username("gone");
  du.mutable_statements()->add_commands("DROP USER {{username}}");
  v5::DeleteUserResponse dur;
  ASSERT_TRUE(server->DeleteUser(ctx, du, &dur).ok());
  EXPECT_EQ(db->last_delete_user()->username, "gone");
  EXPECT_EQ(db->last_delete_user()->statements.commands,
            std::vector<std::string>{"DROP USER {{username}}"});
}

// A protobuf Struct holds each number as a double, so integers have to be restored on the way in.
// Only top-level whole numbers are: 4 becomes an integer, while 2.5 and the nested 3 stay floats.
TEST(HandlerTest, InitializeConvertsNumbersAndTheReply) {
  auto db = std::make_shared<dbplugin::testing::FakeDatabase>();
  auto server = DatabaseServer::Single(db);
  v5::InitializeRequest req;
  auto& fields = *req.mutable_config_data()->mutable_fields();
  fields["four"].set_number_value(4);
  fields["half"].set_number_value(2.5);
  (*fields["nested"].mutable_struct_value()->mutable_fields())["three"].set_number_value(3);
  // Digits inside a string must stay a string and not be taken for a number.
  fields["password"].set_string_value("123456");
  req.set_verify_connection(true);
  v5::InitializeResponse reply;
  ASSERT_TRUE(server->Initialize(base::Context::Background(), req, &reply).ok());
  // Being const, `got` uses the operator[] that never inserts, so the checks cannot alter the map.
  const ConfigMap got = db->last_initialize()->config;
  EXPECT_TRUE(got["four"].is_number_integer());
  EXPECT_TRUE(got["half"].is_number_float());
  EXPECT_TRUE(got["nested"]["three"].is_number_float());
  EXPECT_TRUE(got["password"].is_string());
  EXPECT_TRUE(db->last_initialize()->verify_connection);
  // The integer 4 goes back to the host as a Struct number.
  EXPECT_EQ(reply.config_data().fields().at("four").number_value(), 4);
  EXPECT_EQ(reply.config_data().fields().at("password").string_value(), "123456");

  // No config_data: the engine gets an empty map; a null map back gives an empty Struct.
  db->on_initialize = [](const base::Context&, const InitializeRequest&) {
    InitializeResponse r;
    // Makes the config a JSON null instead of an object, which must still convert to a Struct that
    // is present and empty.
    r.config = nullptr;
    return base::Result<InitializeResponse>(r);
  };
  v5::InitializeResponse empty_reply;
  ASSERT_TRUE(
      server->Initialize(base::Context::Background(), v5::InitializeRequest(), &empty_reply).ok());
  EXPECT_TRUE(db->last_initialize()->config.is_object());
  EXPECT_TRUE(db->last_initialize()->config.empty());
  EXPECT_TRUE(empty_reply.has_config_data());
  EXPECT_TRUE(empty_reply.config_data().fields().empty());

  db->on_initialize = [](const base::Context&, const InitializeRequest&) {
    // The byte 0xff occurs in no valid UTF-8 text, so the reply cannot be put into a protobuf
    // string and the conversion fails after the engine has succeeded.
    return base::Result<InitializeResponse>(InitializeResponse{{{"k", std::string("\xff")}}});
  };
  v5::InitializeResponse bad;
  EXPECT_STATUS(server->Initialize(base::Context::Background(), req, &bad), StatusCode::INTERNAL,
                "failed to marshal new config to JSON: invalid UTF-8 in string: \"\\xff\"");
}

// Every engine hook fails with the same error, so the replies differ only in the prefix that each
// handler adds.
TEST(HandlerTest, EngineFailuresAreInternalWithPrefixes) {
  auto db = std::make_shared<dbplugin::testing::FakeDatabase>();
  // Code 3 is INVALID_ARGUMENT in gRPC, yet INTERNAL is expected throughout. Only lookup and
  // factory errors keep their code.
  base::Error boom = base::Error::Status(3, "boom");  // the engine's own code is not kept
  db->on_initialize = [&](auto&, auto&) { return base::Result<InitializeResponse>(boom); };
  db->on_new_user = [&](auto&, auto&) { return base::Result<NewUserResponse>(boom); };
  db->on_update_user = [&](auto&, auto&) { return base::Result<UpdateUserResponse>(boom); };
  db->on_delete_user = [&](auto&, auto&) { return base::Result<DeleteUserResponse>(boom); };
  db->on_type = [&] { return base::Result<std::string>(boom); };
  db->on_close = [&] { return base::Status(boom); };
  auto server = DatabaseServer::Single(db);
  base::Context ctx = base::Context::Background();
  v5::UpdateUserRequest uu;
  uu.set_username("u");
  // Gives the update a change, so that it passes the request checks and reaches the failing
  // engine.
  uu.mutable_password()->set_new_password("p");
  v5::DeleteUserRequest du;
  du.set_username("u");
  v5::InitializeResponse ir;
  v5::NewUserResponse nur;
  v5::UpdateUserResponse uur;
  v5::DeleteUserResponse dur;
  v5::TypeResponse tr;
  EXPECT_STATUS(server->Initialize(ctx, v5::InitializeRequest(), &ir), StatusCode::INTERNAL,
                "failed to initialize: boom");
  EXPECT_STATUS(server->NewUser(ctx, NewUser(), &nur), StatusCode::INTERNAL,
                "unable to create new user: boom");
  EXPECT_STATUS(server->UpdateUser(ctx, uu, &uur), StatusCode::INTERNAL,
                "unable to update user: boom");
  EXPECT_STATUS(server->DeleteUser(ctx, du, &dur), StatusCode::INTERNAL,
                "unable to delete user: boom");
  EXPECT_STATUS(server->Type(ctx, v5::Empty(), &tr), StatusCode::INTERNAL,
                "unable to retrieve type: boom");
  EXPECT_STATUS(CloseOn(*server, ctx), StatusCode::INTERNAL,
                "unable to close database plugin: boom");
}

// Single mode does not use the id itself, but the engine must still receive the caller's context
// with its metadata intact.
TEST(HandlerTest, EngineSeesTheCallContext) {
  auto db = std::make_shared<dbplugin::testing::FakeDatabase>();
  std::string seen;
  db->on_new_user = [&](const base::Context& ctx, const NewUserRequest&) {
    seen = *GetMultiplexIDFromContext(ctx);
    return base::Result<NewUserResponse>(NewUserResponse{"x"});
  };
  auto server = DatabaseServer::Single(db);
  v5::NewUserResponse nur;
  ASSERT_TRUE(server->NewUser(CtxFor("id-7"), NewUser(), &nur).ok());
  EXPECT_EQ(seen, "id-7");
}

TEST(CloseTest, SuccessDropsAFailurePutsBack) {
  Fakes fakes;
  auto server = DatabaseServer::Multiplexed(fakes.factory());
  v5::TypeResponse type;
  ASSERT_TRUE(server->Type(CtxFor("a"), v5::Empty(), &type).ok());
  // Replaces the hook on the instance the server already holds; at() returns the same object, not
  // a copy.
  fakes.at(0)->on_close = [] { return base::Status(base::Error::New("busy")); };
  EXPECT_STATUS(CloseOn(*server, CtxFor("a")), StatusCode::INTERNAL,
                "unable to close database plugin: busy");
  v5::NewUserResponse nu;
  // NewUser never creates, so its success shows that the failed Close put an instance back.
  ASSERT_TRUE(server->NewUser(CtxFor("a"), NewUser(), &nu).ok());
  EXPECT_TRUE(fakes.at(0)->last_new_user().has_value());  // the same instance

  // The retry finds the instance that was put back, and this time the entry is gone for good.
  fakes.at(0)->on_close = [] { return base::OkStatus(); };
  EXPECT_TRUE(CloseOn(*server, CtxFor("a")).ok());
  EXPECT_EQ(server->InstanceCountForTesting(), 0u);
  EXPECT_STATUS(server->NewUser(CtxFor("a"), NewUser(), &nu), StatusCode::UNKNOWN,
                "no database instance found");
}

// A Close that blocks inside the engine until released, failing then.
TEST(CloseTest, CallsDuringAClose) {
  Fakes fakes;
  // `closing` tells the test that the engine's Close has begun; `release` lets it end. Between the
  // two, the test can make calls at a known point of the close.
  base::Notification closing, release;
  fakes.setup = [&](dbplugin::testing::FakeDatabase& db) {
    db.on_close = [&] {
      closing.Notify();
      release.WaitForNotification();
      return base::Status(base::Error::New("stuck"));
    };
  };
  auto server = DatabaseServer::Multiplexed(fakes.factory());
  v5::TypeResponse type;
  ASSERT_TRUE(server->Type(CtxFor("a"), v5::Empty(), &type).ok());

  grpc::Status close_status;
  // On its own thread, because this call stays inside the engine until `release` is notified.
  std::thread closer([&] { close_status = CloseOn(*server, CtxFor("a")); });
  // The server erases the entry before it calls the engine, so after this wait the table is
  // certain to have no instance for "a".
  closing.WaitForNotification();
  v5::NewUserResponse nu;
  EXPECT_STATUS(server->NewUser(CtxFor("a"), NewUser(), &nu), StatusCode::UNKNOWN,
                "no database instance found");
  // Fails at the lookup and never enters the engine, so the blocking hook runs only once in this
  // test.
  EXPECT_STATUS(CloseOn(*server, CtxFor("a")), StatusCode::UNKNOWN, "no database instance found");
  // Needs the write lock to add its instance. It would hang here if the server held the lock
  // across the engine's Close.
  ASSERT_TRUE(server->Type(CtxFor("a"), v5::Empty(), &type).ok());  // makes a fresh instance
  EXPECT_EQ(fakes.count(), 2u);
  release.Notify();
  // The join must come before close_status is read, as the other thread writes it.
  closer.join();
  EXPECT_STATUS(close_status, StatusCode::INTERNAL, "unable to close database plugin: stuck");
  // The fresh instance blocked the put-back.
  ASSERT_TRUE(server->NewUser(CtxFor("a"), NewUser(), &nu).ok());
  // The first instance never saw a NewUser: the call went to the fresh one, which kept its place
  // in the table.
  EXPECT_FALSE(fakes.at(0)->last_new_user().has_value());
  EXPECT_TRUE(fakes.at(1)->last_new_user().has_value());
  EXPECT_EQ(server->InstanceCountForTesting(), 1u);
}

// Races the lookup that finds nothing. Several threads may miss under the read lock, but the
// second lookup under the write lock lets only the first of them call the factory.
TEST(ConcurrencyTest, ConcurrentFirstCallsMakeOneInstance) {
  Fakes fakes;
  auto server = DatabaseServer::Multiplexed(fakes.factory());
  constexpr int kThreads = 16;
  // Holds the threads until all 16 have started, so that their first calls overlap as much as
  // possible.
  std::barrier start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      grpc::Status st;
      // Even threads call Type and odd ones Initialize, eight of each, so both creating handlers
      // compete for the same id.
      if (i % 2 == 0) {
        v5::TypeResponse type;
        st = server->Type(CtxFor("shared"), v5::Empty(), &type);
      } else {
        v5::InitializeResponse init;
        st = server->Initialize(CtxFor("shared"), v5::InitializeRequest(), &init);
      }
      if (!st.ok()) failures++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(fakes.count(), 1u);
  // All 16 engine calls, one per thread, must have landed on the one instance.
  EXPECT_EQ(fakes.at(0)->calls, kThreads);
}

}  // namespace
}  // namespace dbplugin
