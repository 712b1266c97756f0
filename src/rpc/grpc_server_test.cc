/*
 * Checks that Init refuses bad plugin entries, then runs a whole server on a unix socket and calls
 * it through generated client stubs. The served fixture keeps the order the server needs: fields
 * filled in, Init, Serve on a thread of its own, and at the end Stop before the join. Tests also
 * reach the broker inside the server directly, so one test can play both plugin and host.
 */
#include "rpc/grpc_server.h"

#include <sys/stat.h>

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include "internal/plugin/grpc_broker.grpc.pb.h"
#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "net/testing/temp_dir.h"
#include "net/unix_socket.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;

class NotGRPC final : public Plugin {};

// Passes the AsGRPC check and fails one step later, so Init has to wrap the plugin's own error
// text.
class FailingEntry final : public Plugin, public GRPCPlugin {
 public:
  GRPCPlugin* AsGRPC() override { return this; }
  base::Status RegisterServices(GRPCBroker*, grpc::ServerBuilder*) override {
    return base::Error::New("no database today");
  }
};

std::shared_ptr<logging::Logger> QuietLogger() {
  logging::LoggerOptions opts;
  opts.level = logging::kLevelOff;
  return logging::New(opts);
}

std::unique_ptr<GRPCServer> NewServer(PluginSet plugins) {
  auto s = std::make_unique<GRPCServer>();
  s->plugins = std::move(plugins);
  s->logger = QuietLogger();
  s->done = std::make_shared<base::Notification>();
  return s;
}

TEST(GRPCServerTest, InitRejectsBadEntries) {
  struct Case {
    std::shared_ptr<Plugin> entry;
    std::string text;
  } cases[] = {
      {std::make_shared<NotGRPC>(), "\"db\" is not a GRPC-compatible plugin"},
      {std::make_shared<FailingEntry>(), "error registering \"db\": no database today"},
  };
  for (const Case& c : cases) {
    // Init has already started the broker thread when it refuses the entry; the destructor's Stop
    // closes the broker so that this thread can be joined.
    auto server = NewServer({{"db", c.entry}});
    base::Status st = server->Init();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), c.text);
  }
}

// A served GRPCServer on a unix socket in a test directory, with a client channel.
class ServedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PLUGIN_UNIX_SOCKET_DIR", dir_.path().c_str(), 1);
    server_ = NewServer({});
    server_->broker_timeout = 30s;
    ASSERT_TRUE(server_->Init().ok());
    net::UnixSocketConfig config;
    config.socket_dir = dir_.path();
    auto made = net::ServerListenerUnix(config);
    ASSERT_TRUE(made.ok());
    listener_ = std::move(made).value();
    serving_ = std::thread([this] { server_->Serve(listener_.get()); });
    channel_ =
        grpc::CreateChannel("unix:" + listener_->Address(), grpc::InsecureChannelCredentials());
  }
  void TearDown() override {
    // Serve returns once the listener is closed, so Stop precedes the join. After
    // ShutdownStopsAtOnce this is a second Stop, which returns at once.
    server_->Stop();
    serving_.join();
    ::unsetenv("PLUGIN_UNIX_SOCKET_DIR");
  }

  net::testing::TempDir dir_;
  std::unique_ptr<GRPCServer> server_;
  // Destroyed before server_, whose destructor calls Stop again; that call returns before it uses
  // its pointer to the listener, since TearDown has already stopped the server.
  std::unique_ptr<net::Listener> listener_;
  std::thread serving_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(ServedTest, ShutdownStopsAtOnce) {
  auto stub = plugin::GRPCController::NewStub(channel_);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 30s);
  plugin::Empty request, response;
  grpc::Status status = stub->Shutdown(&context, request, &response);
  // OK and a broken connection both pass, since stopping may cut off the reply; waiting out the 30
  // seconds is the failure.
  EXPECT_NE(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  server_->done->WaitForNotification();
  struct stat st;
  EXPECT_NE(::stat(listener_->Address().c_str(), &st), 0);
  // Stop takes the broker out under the same lock that marks the server stopped, before it closes
  // the listener, so it is null once done is notified.
  EXPECT_EQ(server_->BrokerForTesting(), nullptr);
}

TEST_F(ServedTest, BrokerStreamCarriesAnnouncementsBothWays) {
  auto stub = plugin::GRPCBroker::NewStub(channel_);
  grpc::ClientContext context;
  // The first call on a fresh channel waits for its connection instead of failing fast.
  context.set_wait_for_ready(true);
  auto stream = stub->StartStream(&context);
  std::shared_ptr<GRPCBroker> broker = server_->BrokerForTesting();
  ASSERT_NE(broker, nullptr);

  // Plugin side accepts id 7: the host reads the announcement. Should the stream fail, closing
  // the broker ends the waiting Accept, so the test fails instead of hanging.
  auto accepted = std::async(std::launch::async, [&] { return broker->Accept(7); });
  // Declared after accepted and so destroyed before it: the broker closes first, which lets the
  // future's destructor finish waiting for Accept.
  struct CloseOnExit {
    GRPCBroker* broker;
    ~CloseOnExit() { (void)broker->Close(); }
  } close_on_exit{broker.get()};
  plugin::ConnInfo got;
  ASSERT_TRUE(stream->Read(&got));
  auto listener = accepted.get();
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  EXPECT_EQ(got.service_id(), 7u);
  EXPECT_EQ(got.network(), "unix");
  EXPECT_EQ(got.address(), (*listener)->Address());

  // The host announces id 9: the plugin side dials it.
  plugin::ConnInfo announce;
  announce.set_service_id(9);
  announce.set_network("unix");
  announce.set_address((*listener)->Address());
  ASSERT_TRUE(stream->Write(announce));
  auto dialled = broker->Dial(9);
  ASSERT_TRUE(dialled.ok()) << dialled.error().text();

  // Once the host ends the stream, the endpoint is closed for good.
  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());
  // The broker itself was not closed here; Accept fails because its announcement has no endpoint
  // left to go through.
  auto after = broker->Accept(10);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().text(), "broker closed");
  (void)(*listener)->Close();
}

}  // namespace
}  // namespace rpc
