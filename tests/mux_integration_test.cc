// Multiplexed gRPC end to end: the test plugin launched with PLUGIN_MULTIPLEX_GRPC and driven
// through the host emulator's client session over the one connection it opens.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <gtest/gtest.h>

#include "handshake.h"
#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "mux_client.h"
#include "plugin_process.h"
#include "pluginhost/handshake_cookie.h"

namespace plugin_host {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 30s;  // generous bound for events on a loaded machine

const std::string kCookie =
    std::string(pluginhost::kDatabaseMagicCookieKey) + "=" + pluginhost::kDatabaseMagicCookieValue;

// A generic unary call; the reply's bytes, or the status text.
base::Result<std::string> call(const std::shared_ptr<grpc::Channel>& channel,
                               const std::string& method, const std::string& body = "") {
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kWait);
  grpc::Slice slice(body);
  grpc::ByteBuffer request(&slice, 1), response;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, method, grpc::StubOptions(), &request, &response,
                 [&](grpc::Status s) { done.set_value(s); });
  grpc::Status s = done.get_future().get();
  if (!s.ok()) return base::Errorf("%s: %s", method, s.error_message());
  std::vector<grpc::Slice> slices;
  std::string out;
  (void)response.Dump(&slices);
  for (const grpc::Slice& sl : slices) out.append(reinterpret_cast<const char*>(sl.begin()), sl.size());
  return out;
}

std::string who(const std::shared_ptr<grpc::Channel>& channel) {
  base::Result<std::string> r = call(channel, "/test.Mux/Who");
  return r.ok() ? *r : r.error().text();
}

void shutdownPlugin(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = plugin::GRPCController::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kWait);
  plugin::Empty request, response;
  (void)stub->Shutdown(&context, request, &response);
}

class MuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mux-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Launches the test plugin; `multiplex` is the variable's value (none: unset).
  std::unique_ptr<PluginProcess> launch(std::optional<std::string> multiplex) {
    LaunchOptions options;
    options.path = MUX_TEST_PLUGIN_BINARY;
    options.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + dir_, "PLUGIN_PROTOCOL_VERSIONS=5,6",
                   kCookie};
    if (multiplex) options.env.push_back("PLUGIN_MULTIPLEX_GRPC=" + *multiplex);
    auto p = PluginProcess::Launch(options);
    EXPECT_TRUE(p.ok()) << p.error().text();
    return p.ok() ? std::move(p).value() : nullptr;
  }

  Handshake handshake(PluginProcess* p) {
    auto line = p->ReadHandshakeLine(kWait);
    EXPECT_TRUE(line.ok()) << line.error().text();
    auto h = ParseHandshakeLine(line.ok() ? *line : "");
    EXPECT_TRUE(h.ok()) << (line.ok() ? *line : "") << ": " << h.error().text();
    return h.ok() ? *h : Handshake{};
  }

  std::unique_ptr<MuxClient> connect(const Handshake& h) {
    auto c = MuxClient::Connect(h.address, MuxClient::Options{});
    EXPECT_TRUE(c.ok()) << c.error().text();
    return c.ok() ? std::move(c).value() : nullptr;
  }

  // Exit status once the plugin has ended and its output is all read.
  int exitCode(PluginProcess* p) {
    auto st = p->Wait(kWait);
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(p->WaitForOutputEnd(kWait));
    return st.ok() && st->exited ? st->code : -1;
  }

  std::string dir_;
};

TEST_F(MuxTest, TheVariableTurnsTheMuxerOnAndTheSeventhFieldFollowsItsPresence) {
  struct Case {
    std::optional<std::string> value;
    bool field;  // the handshake line ends in "|true"
    bool muxed;
  };
  const Case cases[] = {
      {std::nullopt, false, false}, {"", false, false},    {"false", true, false},
      {"yes", true, false},         {"FALSE", true, false}, {"1", true, true},
      {"True", true, true},         {"t", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : "unset");
    auto p = launch(c.value);
    ASSERT_NE(p, nullptr);
    Handshake h = handshake(p.get());
    EXPECT_EQ(h.multiplex.has_value(), c.field);
    if (h.multiplex) EXPECT_EQ(*h.multiplex, "true");
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<MuxClient> mux;
    if (c.muxed) {
      mux = connect(h);
      ASSERT_NE(mux, nullptr);
      auto made = mux->NewChannel();
      ASSERT_TRUE(made.ok()) << made.error().text();
      channel = *made;
    } else {
      channel = grpc::CreateChannel(h.Target(), grpc::InsecureChannelCredentials());
    }
    EXPECT_EQ(who(channel), "main");
    shutdownPlugin(channel);
    EXPECT_EQ(exitCode(p.get()), 0);
    EXPECT_EQ(p->Stderr().find("accepting initial connection") != std::string::npos, c.muxed);
    EXPECT_FALSE(std::filesystem::exists(h.address));
  }
}

TEST_F(MuxTest, ManyChannelsShareTheOneConnection) {
  auto p = launch("1");
  ASSERT_NE(p, nullptr);
  Handshake h = handshake(p.get());
  auto mux = connect(h);
  ASSERT_NE(mux, nullptr);
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; i++) {
    callers.emplace_back([&] {
      auto channel = mux->NewChannel();
      ASSERT_TRUE(channel.ok());
      for (int j = 0; j < 10; j++) {
        if (who(*channel) == "main") answered++;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), 40);

  // A second connection to the socket is left alone: the plugin keeps serving the first and
  // never speaks on the second.
  int second = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, h.address.c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(::connect(second, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  auto channel = mux->NewChannel();
  ASSERT_TRUE(channel.ok());
  EXPECT_EQ(who(*channel), "main");
  pollfd pf{second, POLLIN, 0};
  EXPECT_EQ(::poll(&pf, 1, 0), 0);
  shutdownPlugin(*channel);
  EXPECT_EQ(exitCode(p.get()), 0);
  ::close(second);
}

TEST_F(MuxTest, APluginWhoseHostNeverConnectsStopsServingAndExitsZero) {
  auto p = launch("1");
  ASSERT_NE(p, nullptr);
  Handshake h = handshake(p.get());
  EXPECT_EQ(exitCode(p.get()), 0);
  EXPECT_NE(p->Stderr().find("error establishing yamux session: timed out waiting for connection "
                             "to be established"),
            std::string::npos)
      << p->Stderr();
  EXPECT_FALSE(std::filesystem::exists(h.address));
}

}  // namespace
}  // namespace plugin_host
