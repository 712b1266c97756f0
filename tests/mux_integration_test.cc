// Multiplexed gRPC end to end: the test plugin launched with PLUGIN_MULTIPLEX_GRPC and driven
// through the host emulator's client session over the one connection it opens.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/stress.h"
#include "net/unix_socket.h"
#include "tests/mux_test_util.h"
#include "tools/host_emulator/host_client.h"
#include "tools/host_emulator/host_tls.h"
#include "yamux/errors.h"

namespace host_emulator {
namespace mux_test {
namespace {

using namespace std::chrono_literals;

// Launches plugin binaries with multiplexing on or off and checks what a host can observe: the
// handshake line, the log, the streams and the exit code. The usual path is to launch, read the
// handshake line for the socket address, connect a mux client, open channels as streams of that
// one connection, make calls, then request shutdown and expect exit code 0. The shutdown request
// travels over a channel, so one that still works has to be kept until then.
TEST_F(MuxTest, TheVariableTurnsTheMuxerOnAndTheSeventhFieldFollowsItsPresence) {
  struct Case {
    std::optional<std::string> value;
    bool field;  // the handshake line ends in "|true"
    bool muxed;
  };
  // Unset and empty both count as absent. Of the values that are present, "1", "True" and "t" turn
  // the muxer on, while "false", "FALSE" and "yes" leave it off, so an unrecognised word is not an
  // error.
  const Case cases[] = {
      {std::nullopt, false, false}, {"", false, false},     {"false", true, false},
      {"yes", true, false},         {"FALSE", true, false}, {"1", true, true},
      {"True", true, true},         {"t", true, true},
  };
  // The plugin binary itself, and the test plugin made from the same entry code.
  for (const std::string binary : {PLUGIN_BINARY, MUX_TEST_PLUGIN_BINARY}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(binary + (c.value ? " \"" + *c.value + "\"" : " unset"));
      auto p = Launch(c.value, {}, binary);
      ASSERT_NE(p, nullptr);
      Handshake h = ReadHandshake(p.get());
      EXPECT_EQ(h.multiplex.has_value(), c.field);
      // The field's text does not repeat the setting: with the variable at "false" the line still
      // says "true", yet the socket speaks plain gRPC.
      if (h.multiplex) EXPECT_EQ(*h.multiplex, "true");
      std::shared_ptr<grpc::Channel> channel;
      std::unique_ptr<MuxClient> mux;
      if (c.muxed) {
        mux = Connect(h);
        ASSERT_NE(mux, nullptr);
        auto made = mux->NewChannel();
        ASSERT_TRUE(made.ok()) << made.error().text();
        channel = *made;
      } else {
        // Without the muxer the socket speaks gRPC directly.
        channel = grpc::CreateChannel(h.Target(), grpc::InsecureChannelCredentials());
      }
      auto health = HostClient(channel).HealthCheck("plugin");
      ASSERT_TRUE(health.ok()) << health.error().text();
      EXPECT_EQ(*health, "SERVING");
      ShutdownPlugin(channel);
      EXPECT_EQ(ExitCode(p.get()), 0);
      EXPECT_EQ(p->Stderr().find("accepting initial connection") != std::string::npos, c.muxed);
      if (c.muxed) {
        // The socket's address is logged as a record.
        std::istringstream lines(p->Stderr());
        std::string line;
        int seen = 0;
        while (std::getline(lines, line)) {
          // With exceptions off, a line that is not JSON parses to a discarded value. The
          // is_object test must come first, because value() throws on anything but an object.
          auto j = nlohmann::json::parse(line, nullptr, false);
          if (!j.is_object() || j.value("@message", "") != "accepting initial connection") continue;
          EXPECT_EQ(j["addr"], (nlohmann::json{{"Name", h.address}, {"Net", "unix"}}));
          seen++;
        }
        EXPECT_EQ(seen, 1);
      }
      EXPECT_FALSE(std::filesystem::exists(h.address));
    }
  }
}

TEST_F(MuxTest, StreamsBeyondTheDescriptorLimitAreResetAndTheOthersServeOn) {
  // The plugin may hold 128 descriptors; every stream costs it two.
  LaunchOptions options;
  options.path = "/bin/sh";
  // The shell lowers its own limit and then exec replaces it with the plugin, passed as $0, so the
  // limit carries over and the exit code read later is the plugin's.
  options.args = {"-c", "ulimit -n 128 && exec \"$0\"", MUX_TEST_PLUGIN_BINARY};
  options.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + dir_, "PLUGIN_PROTOCOL_VERSIONS=5,6", kCookie,
                 "PLUGIN_MULTIPLEX_GRPC=1"};
  auto launched = PluginProcess::Launch(options);
  ASSERT_TRUE(launched.ok()) << launched.error().text();
  std::unique_ptr<PluginProcess> p = std::move(launched).value();
  Handshake h = ReadHandshake(p.get());
  std::unique_ptr<MuxClient> mux = Connect(h);
  ASSERT_TRUE(mux);

  std::vector<std::shared_ptr<grpc::Channel>> served;
  int refused = 0;
  // At two descriptors a stream, 200 streams would need 400 against a limit of 128, so some must
  // be refused whatever StressCount returns.
  const int streams = std::max(200, base::testing::StressCount(400));
  for (int i = 0; i < streams; i++) {
    auto channel = mux->NewChannel();
    // Opening a channel succeeds even when the plugin will reset its stream; the refusal shows
    // only in the call that follows.
    ASSERT_TRUE(channel.ok()) << channel.error().text();
    if (Who(*channel) == "main") {
      // Keeping the channel keeps its stream open, so its descriptors stay in use and the limit is
      // really reached.
      served.push_back(*channel);
    } else {
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  ASSERT_FALSE(served.empty());
  // The plugin still runs, and every stream it took still answers.
  EXPECT_FALSE(p->Wait(0ms).ok());
  for (const auto& channel : served) EXPECT_EQ(Who(channel), "main");
  EXPECT_TRUE(p->WaitForStderr("stream refused", 1, kWait));
  ShutdownPlugin(served.front());
  EXPECT_EQ(ExitCode(p.get()), 0);
}

TEST_F(MuxTest, ManyChannelsShareTheOneConnection) {
  Muxed m = ServeMuxed();
  ASSERT_TRUE(ok(m));
  MuxClient* mux = m.mux.get();
  const Handshake& h = m.handshake;
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; i++) {
    callers.emplace_back([&] {
      auto channel = mux->NewChannel();
      // A failed assertion here leaves only this thread's lambda. The missing answers then show in
      // the total, which is 4 threads times 10 calls, or 40.
      ASSERT_TRUE(channel.ok());
      for (int j = 0; j < 10; j++) {
        if (Who(*channel) == "main") answered++;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), 40);

  // A second connection to the socket is left alone: the plugin keeps serving the first and
  // never speaks on the second.
  base::Result<base::UniqueFd> dialled = net::DialUnix(h.address);
  ASSERT_TRUE(dialled.ok()) << dialled.error().text();
  // Release gives up ownership, so the test closes the descriptor itself at the end.
  int second = dialled->Release();
  auto channel = mux->NewChannel();
  ASSERT_TRUE(channel.ok());
  EXPECT_EQ(Who(*channel), "main");
  pollfd pf{second, POLLIN, 0};
  // A zero timeout makes this an instant check. The result 0 also rules out a hangup, which poll
  // reports unasked, so the plugin has neither written to the connection nor closed it.
  EXPECT_EQ(::poll(&pf, 1, 0), 0);
  ShutdownPlugin(*channel);
  EXPECT_EQ(ExitCode(m.process.get()), 0);
  ::close(second);
}

TEST_F(MuxTest, APluginWhoseHostNeverConnectsStopsServingAndExitsZero) {
  auto p = Launch("1");
  ASSERT_NE(p, nullptr);
  Handshake h = ReadHandshake(p.get());
  // Nobody connects or asks for shutdown, so this waits for the plugin to give up by itself.
  EXPECT_EQ(ExitCode(p.get()), 0);
  EXPECT_NE(p->Stderr().find("error establishing yamux session: timed out waiting for connection "
                             "to be established"),
            std::string::npos)
      << p->Stderr();
  EXPECT_FALSE(std::filesystem::exists(h.address));
}

TEST_F(MuxTest, MutualTLSRunsInsideEveryStream) {
  auto host = HostTLS::New();
  ASSERT_TRUE(host.ok()) << host.error().text();
  for (const std::string binary : {PLUGIN_BINARY, MUX_TEST_PLUGIN_BINARY}) {
    SCOPED_TRACE(binary);
    auto p = Launch("1", {"PLUGIN_CLIENT_CERT=" + host->client_cert_pem()}, binary);
    ASSERT_NE(p, nullptr);
    Handshake h = ReadHandshake(p.get());
    ASSERT_FALSE(h.server_cert.empty());
    // Each start announces a fresh certificate, so the TLS config is rebuilt for each binary after
    // its handshake line is read.
    auto plugin_pem = HostTLS::AnnouncedPEM(h.server_cert);
    ASSERT_TRUE(plugin_pem.ok()) << plugin_pem.error().text();
    auto config = tls::Config::New(host->own().cert_pem, host->own().key_pem,
                                   tls::ParseCertPool(*plugin_pem));
    ASSERT_TRUE(config.ok()) << config.error().text();
    auto mux = MuxClient::Connect(h.address, MuxClient::Options{*config});
    ASSERT_TRUE(mux.ok()) << mux.error().text();

    std::vector<std::shared_ptr<grpc::Channel>> channels;
    for (int i = 0; i < 3; i++) {
      auto channel = (*mux)->NewChannel();
      ASSERT_TRUE(channel.ok()) << channel.error().text();
      auto health = HostClient(*channel).HealthCheck("plugin");
      ASSERT_TRUE(health.ok()) << health.error().text();
      EXPECT_EQ(*health, "SERVING");
      channels.push_back(*channel);
    }
    // A stream that skips TLS gets no answer from the main server.
    auto plain = (*mux)->session().OpenStream();
    ASSERT_TRUE(plain.ok());
    // OpenStream yields the bare stream beneath TLS, so these HTTP/2 bytes arrive where the server
    // expects a TLS handshake.
    ASSERT_TRUE((*plain)->Write(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n")).status.ok());
    char buf[256];
    yamux::IoResult r;
    // Bytes that arrive before the end, such as a TLS alert, are read and dropped; what counts is
    // that the stream ends by EOF or reset.
    do {
      r = (*plain)->Read(buf);
    } while (r.status.ok());
    EXPECT_TRUE(r.status.error().SameAs(base::ErrEOF()) ||
                r.status.error().SameAs(yamux::ErrConnectionReset()))
        << r.status.error().text();

    // Using the first channel also shows that the failed plain stream left the older ones working.
    ShutdownPlugin(channels.front());
    EXPECT_EQ(ExitCode(p.get()), 0);
  }
}

}  // namespace
}  // namespace mux_test
}  // namespace host_emulator
