#include "tls/bridge.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/testing/threads.h"
#include "tls/cert.h"

namespace tls {
namespace {

using std::chrono::milliseconds;

struct Party {
  GeneratedCert cert;
};

std::shared_ptr<const Config> ConfigTrusting(const GeneratedCert& own, const GeneratedCert& peer) {
  base::Result<std::shared_ptr<const Config>> c =
      Config::New(own.cert_pem, own.key_pem, ParseCertPool(peer.cert_pem));
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text());
  return c.ok() ? *c : nullptr;
}

// Reads until `n` bytes arrived or the peer closed; waits on poll, so non-blocking fds work.
std::string ReadN(int fd, size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

void WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 10000);
    ssize_t w = write(fd, s.data() + off, s.size() - off);
    if (w > 0) off += static_cast<size_t>(w);
  }
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in the plugin process: a peer that hangs up must not end the process.
    signal(SIGPIPE, SIG_IGN);
    server_cert_ = *GenerateCert();
    host_cert_ = *GenerateCert();
    server_ = std::make_unique<Bridge>(ConfigTrusting(server_cert_, host_cert_), milliseconds(500));
  }

  // Starts the server side on one end of a socketpair; the future says how it ended.
  std::future<base::Result<int>> Serve(int fd) {
    auto p = std::make_shared<std::promise<base::Result<int>>>();
    auto f = p->get_future();
    server_->Start(
        fd, Bridge::Side::kServer, [p](int plain) { p->set_value(plain); },
        [p](const base::Error& e) { p->set_value(e); });
    return f;
  }

  GeneratedCert server_cert_, host_cert_;
  std::unique_ptr<Bridge> server_;
};

TEST_F(BridgeTest, MutuallyTrustedPeersCarryBytesBothWays) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto served = Serve(sv[0]);
  Bridge client(ConfigTrusting(host_cert_, server_cert_), milliseconds(5000));
  base::Result<int> client_plain = client.Dial(sv[1]);
  ASSERT_TRUE(client_plain.ok()) << client_plain.error().text();
  base::Result<int> server_plain = served.get();
  ASSERT_TRUE(server_plain.ok()) << server_plain.error().text();

  std::string big(300 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
  std::thread writer([&] { WriteAll(*client_plain, big); });
  EXPECT_EQ(ReadN(*server_plain, big.size()), big);
  writer.join();
  WriteAll(*server_plain, "pong");
  EXPECT_EQ(ReadN(*client_plain, 4), "pong");

  close(*client_plain);  // the client hangs up: the server's plaintext side sees the end
  EXPECT_EQ(ReadN(*server_plain, 1), "");
  close(*server_plain);
}

// A raw OpenSSL client with the given certificate (or none) and protocol ceiling.
bool RawClientHandshakes(int fd, const GeneratedCert* cert, int max_version) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, max_version);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  static const unsigned char kH2[] = {2, 'h', '2'};
  SSL_CTX_set_alpn_protos(ctx, kH2, sizeof kH2);
  if (cert) EXPECT_TRUE(UseKeyPair(ctx, cert->cert_pem, cert->key_pem).ok());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  bool ok = SSL_connect(ssl) == 1;
  if (ok) {
    // Under TLS 1.3 a refused client certificate is only reported after the handshake.
    char c;
    ok = SSL_read(ssl, &c, 1) > 0 || SSL_get_error(ssl, 0) == SSL_ERROR_WANT_READ;
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return ok;
}

TEST_F(BridgeTest, RefusesClientsItCannotVerify) {
  GeneratedCert stranger = *GenerateCert();
  const struct {
    const char* name;
    const GeneratedCert* cert;
    int max_version;
  } cases[] = {
      {"no certificate", nullptr, TLS1_3_VERSION},
      {"certificate not issued by the host", &stranger, TLS1_3_VERSION},
      {"only TLS 1.1", &host_cert_, TLS1_1_VERSION},
  };
  for (const auto& c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto served = Serve(sv[0]);
    std::thread client([&] {
      RawClientHandshakes(sv[1], c.cert, c.max_version);
      close(sv[1]);
    });
    base::Result<int> r = served.get();
    client.join();
    EXPECT_FALSE(r.ok()) << c.name;
    if (r.ok()) close(*r);
  }
}

TEST_F(BridgeTest, SilentClientIsDroppedWithoutDelayingOthers) {
  int silent[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, silent), 0);
  auto silent_served = Serve(silent[0]);

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto served = Serve(sv[1]);
  Bridge client(ConfigTrusting(host_cert_, server_cert_), milliseconds(5000));
  base::Result<int> plain = client.Dial(sv[0]);
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  base::Result<int> server_plain = served.get();
  ASSERT_TRUE(server_plain.ok());
  // The silent connection is still pending or already timed out; the other one got through.
  base::Result<int> silent_result = silent_served.get();
  ASSERT_FALSE(silent_result.ok());
  EXPECT_NE(silent_result.error().text().find("time limit"), std::string::npos);
  close(silent[1]);
  close(*plain);
  close(*server_plain);
}

// A connected pair through two bridges on loops of the test's own: the client's and the
// server's plaintext descriptors.
struct Tunnel {
  int client_plain = -1;
  int server_plain = -1;
};

class BackPressureTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    loops_ = std::move(io::EventLoops::New(1)).value();
    own_server_ = std::make_unique<Bridge>(ConfigTrusting(server_cert_, host_cert_),
                                           milliseconds(5000), loops_.get());
    client_ = std::make_unique<Bridge>(ConfigTrusting(host_cert_, server_cert_), milliseconds(5000),
                                       loops_.get());
  }

  Tunnel Open() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto p = std::make_shared<std::promise<int>>();
    auto served = p->get_future();
    own_server_->Start(
        sv[0], Bridge::Side::kServer, [p](int plain) { p->set_value(plain); },
        [p](const base::Error&) { p->set_value(-1); });
    Tunnel t;
    base::Result<int> c = client_->Dial(sv[1]);
    EXPECT_TRUE(c.ok());
    t.client_plain = c.ok() ? *c : -1;
    t.server_plain = served.get();
    return t;
  }

  // Writes without blocking until the descriptor takes no more; the bytes written.
  static std::string FillUntilFull(int fd, int seed) {
    std::string written;
    for (int round = 0;; ++round) {
      std::string chunk(4096, static_cast<char>('a' + (seed + round) % 26));
      ssize_t w = send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w <= 0) {
        // Full for now; the loop may still be moving bytes, so look again after it settles.
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 200) <= 0) return written;
        continue;
      }
      written.append(chunk, 0, static_cast<size_t>(w));
    }
  }

  // True when the loop thread woke at most a handful of times while nothing could move.
  bool LoopStaysAsleep() {
    io::EventLoop* loop = loops_->Next();
    uint64_t before = loop->WakeupsForTesting();
    std::this_thread::sleep_for(milliseconds(200));
    return loop->WakeupsForTesting() - before < 20;
  }

  // True once both bridges pump nothing (waits up to ten seconds).
  bool BridgesEnd() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (own_server_->ActiveForTesting() + client_->ActiveForTesting() > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }

  std::unique_ptr<io::EventLoops> loops_;
  std::unique_ptr<Bridge> own_server_;
  std::unique_ptr<Bridge> client_;
};

TEST_F(BackPressureTest, APeerThatStopsReadingHoldsTheSenderBackWithoutSpinning) {
  Tunnel t = Open();
  ASSERT_GE(t.server_plain, 0);
  // The host stops reading; the plugin's side writes until everything in between is full.
  std::string sent = FillUntilFull(t.server_plain, 1);
  EXPECT_GT(sent.size(), 0u);
  EXPECT_TRUE(LoopStaysAsleep());
  // Reading again gets every byte, in order; closing one end ends both bridges.
  std::thread reader([&] { EXPECT_EQ(ReadN(t.client_plain, sent.size()), sent); });
  reader.join();
  close(t.server_plain);
  EXPECT_EQ(ReadN(t.client_plain, 1), "");
  close(t.client_plain);
  EXPECT_TRUE(BridgesEnd());
}

TEST_F(BackPressureTest, APeerThatClosesWhileThePlaintextSideIsBackedUpLosesNothing) {
  Tunnel t = Open();
  ASSERT_GE(t.server_plain, 0);
  // The host sends while the plugin's side reads nothing, then hangs up.
  std::string sent = FillUntilFull(t.client_plain, 2);
  close(t.client_plain);
  EXPECT_TRUE(LoopStaysAsleep());
  // Everything sent before the close arrives, then the end of input, and the bridges end.
  EXPECT_EQ(ReadN(t.server_plain, sent.size() + 1), sent);
  close(t.server_plain);
  EXPECT_TRUE(BridgesEnd());
}

TEST_F(BackPressureTest, ConnectionsAddNoThreads) {
  std::vector<Tunnel> tunnels;
  tunnels.push_back(Open());
  const int threads = base::testing::ThreadCount();
  for (int i = 0; i < 50; ++i) tunnels.push_back(Open());
  EXPECT_EQ(threads, base::testing::ThreadCount());
  for (Tunnel& t : tunnels) {
    close(t.client_plain);
    close(t.server_plain);
  }
}

TEST(CertPoolTest, KeepsOnlyParsableCertificates) {
  GeneratedCert a = *GenerateCert();
  GeneratedCert b = *GenerateCert();
  std::string text = "junk\n" + a.key_pem + a.cert_pem +
                     "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + b.cert_pem;
  CertPool pool = ParseCertPool(text);
  EXPECT_EQ(pool.count, 2);
  EXPECT_EQ(ParseCertPool("not pem at all").count, 0);
}

}  // namespace
}  // namespace tls
