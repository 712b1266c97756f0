// The broker over a multiplexed connection, end to end: host knocks routed to a brokered
// server, and the plugin's own dials knocking first.
#include <future>

#include <gtest/gtest.h>

#include "tests/mux_test_util.h"
#include "tools/host_emulator/host_tls.h"

namespace host_emulator {
namespace mux_test {
namespace {

using namespace std::chrono_literals;

// Drives the broker in both directions over one multiplexed connection. In the first test the host
// dials: the test plugin is told to serve an id, the host knocks for it, the next stream lands on
// that brokered server and the one after returns to the main server. In the other two the plugin
// dials: the test reads its knock, acknowledges it, and only then accepts the plugin's stream and
// serves it as the host. The Dial call stays unanswered until that exchange ends, so it runs on
// its own thread.
TEST_F(MuxTest, AKnockedIdTakesTheNextStreamAndTheOneAfterGoesToTheMainServer) {
  Muxed m = ServeMuxed();
  ASSERT_TRUE(ok(m));
  BrokerClient broker(m.main);
  auto accepted = Call(m.main, "/test.Mux/Accept", "7");
  ASSERT_TRUE(accepted.ok()) << accepted.error().text();

  auto seven = m.mux->DialBroker(broker, 7);
  ASSERT_TRUE(seven.ok()) << seven.error().text();
  EXPECT_EQ(Who(*seven), "broker 7");
  auto after = m.mux->NewChannel();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(Who(*after), "main");
  // The brokered connection keeps working beside the main ones.
  EXPECT_EQ(Who(*seven), "broker 7");

  ShutdownPlugin(m.main);
  EXPECT_EQ(ExitCode(m.process.get()), 0);
}

TEST_F(MuxTest, ThePluginsOwnDialKnocksFirstAndReportsARefusal) {
  struct Case {
    std::string refusal;  // the acknowledgement's error text
    std::string want;     // what "/test.Mux/Dial" answers, or its error
  };
  const Case cases[] = {
      {"", "host"},
      {"host refused",
       "/test.Mux/Dial: failed to knock before dialling client: failed to knock "
       "for id 5: host refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Muxed m = ServeMuxed();
    ASSERT_TRUE(ok(m));
    BrokerClient broker(m.main);
    HostServer host_server;

    // On an early return the future's destructor waits for the call to end before m, which the
    // lambda uses by reference, is destroyed.
    auto dialled = std::async(std::launch::async, [&] {
      base::Result<std::string> r = Call(m.main, "/test.Mux/Dial", "5");
      return r.ok() ? *r : r.error().text();
    });
    auto knock = broker.Recv();
    ASSERT_TRUE(knock.ok()) << knock.error().text();
    EXPECT_EQ(knock->service_id(), 5u);
    EXPECT_TRUE(knock->knock().knock());
    EXPECT_FALSE(knock->knock().ack());
    // The answer starts as a copy of the knock, so it keeps service id 5 and the knock flag; ack
    // and error are all that change.
    plugin::ConnInfo ack = *knock;
    ack.mutable_knock()->set_ack(true);
    ack.mutable_knock()->set_error(c.refusal);
    ASSERT_TRUE(broker.Send(ack).ok());
    // A refused knock must fail the dial before a stream is opened, so AcceptConn would have
    // nothing to take.
    if (c.refusal.empty()) {
      auto conn = m.mux->AcceptConn();
      ASSERT_TRUE(conn.ok()) << conn.error().text();
      host_server.Serve(std::move(conn).value());
    }
    EXPECT_EQ(dialled.get(), c.want);
    ShutdownPlugin(m.main);
    EXPECT_EQ(ExitCode(m.process.get()), 0);
  }
}

TEST_F(MuxTest, ThePluginsOwnDialRunsMutualTLSInsideItsStream) {
  auto host = HostTLS::New();
  ASSERT_TRUE(host.ok());
  Muxed m;
  m.process = Launch("1", {"PLUGIN_CLIENT_CERT=" + host->client_cert_pem()});
  ASSERT_NE(m.process, nullptr);
  // The session is built by hand because its TLS config needs the plugin's certificate, which is
  // known only once the handshake line is read.
  m.handshake = ReadHandshake(m.process.get());
  auto plugin_pem = HostTLS::AnnouncedPEM(m.handshake.server_cert);
  ASSERT_TRUE(plugin_pem.ok()) << plugin_pem.error().text();
  // The host presents the certificate the plugin was given in its environment, and its pool holds
  // just the one the plugin announced.
  auto config =
      tls::Config::New(host->own().cert_pem, host->own().key_pem, tls::ParseCertPool(*plugin_pem));
  ASSERT_TRUE(config.ok());
  auto mux = MuxClient::Connect(m.handshake.address, MuxClient::Options{*config});
  ASSERT_TRUE(mux.ok()) << mux.error().text();
  m.mux = std::move(mux).value();
  auto main = m.mux->NewChannel();
  ASSERT_TRUE(main.ok()) << main.error().text();
  m.main = *main;

  BrokerClient broker(m.main);
  HostServer host_server;
  auto dialled = std::async(std::launch::async, [&] {
    base::Result<std::string> r = Call(m.main, "/test.Mux/Dial", "5");
    return r.ok() ? *r : r.error().text();
  });
  auto knock = broker.Recv();
  ASSERT_TRUE(knock.ok()) << knock.error().text();
  plugin::ConnInfo ack = *knock;
  ack.mutable_knock()->set_ack(true);
  ASSERT_TRUE(broker.Send(ack).ok());
  // The host answers the plugin's stream as the TLS server, with its own certificate.
  auto conn = m.mux->AcceptConn();
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  host_server.Serve(std::move(conn).value());
  EXPECT_EQ(dialled.get(), "host");
  ShutdownPlugin(m.main);
  EXPECT_EQ(ExitCode(m.process.get()), 0);
}

}  // namespace
}  // namespace mux_test
}  // namespace host_emulator
