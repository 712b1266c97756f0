// Automatic mutual TLS through the real plugin binary: the certificate the handshake line
// announces, the connections that are accepted and the ones refused at the handshake.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "net/unix_socket.h"
#include "plugin/handshake_cookie.h"
#include "tls/config.h"
#include "tools/host_emulator/database_client.h"
#include "tools/host_emulator/handshake.h"
#include "tools/host_emulator/host_client.h"
#include "tools/host_emulator/host_tls.h"
#include "tools/host_emulator/plugin_process.h"

namespace host_emulator {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 30s;  // a generous bound for events on a loaded machine

class MutualTLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // refused handshakes close sockets under our raw clients
    char tmpl[] = "/tmp/mtls-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    base::Result<HostTLS> host = HostTLS::New();
    ASSERT_TRUE(host.ok());
    host_ = std::make_unique<HostTLS>(std::move(host).value());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Starts the plugin with our certificate and reads its handshake line.
  Handshake Start(std::unique_ptr<PluginProcess>* out, const std::string& client_cert) {
    LaunchOptions options;
    options.path = PLUGIN_BINARY;
    options.env = {
        "PATH=/usr/bin:/bin", "TMPDIR=" + dir_, "PLUGIN_PROTOCOL_VERSIONS=5",
        std::string(plugin::kDatabaseMagicCookieKey) + "=" + plugin::kDatabaseMagicCookieValue,
        "PLUGIN_CLIENT_CERT=" + client_cert};
    auto p = PluginProcess::Launch(options);
    EXPECT_TRUE(p.ok());
    if (!p.ok()) return {};
    *out = std::move(p).value();
    auto line = (*out)->ReadHandshakeLine(kWait);
    EXPECT_TRUE(line.ok()) << (*out)->Stderr();
    if (!line.ok()) return {};
    auto h = ParseHandshakeLine(*line);
    EXPECT_TRUE(h.ok()) << *line;
    return h.ok() ? *h : Handshake{};
  }

  // A channel that presents `own` and trusts only the announced certificate.
  std::shared_ptr<grpc::Channel> Channel(const Handshake& h, const HostTLS& own) {
    auto creds = own.Credentials(h.server_cert);
    EXPECT_TRUE(creds.ok());
    return grpc::CreateCustomChannel(h.Target(), *creds, HostTLS::ChannelArgs());
  }

  std::string dir_;
  std::unique_ptr<HostTLS> host_;
};

X509* AnnouncedCertificate(const Handshake& h) {
  auto pem = HostTLS::AnnouncedPEM(h.server_cert);
  if (!pem.ok()) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

TEST_F(MutualTLSTest, HandshakeLineCarriesTheFreshCertificate) {
  time_t before = std::time(nullptr);
  std::unique_ptr<PluginProcess> p;
  Handshake h = Start(&p, host_->client_cert_pem());
  ASSERT_FALSE(h.server_cert.empty());
  EXPECT_EQ(h.server_cert.find('='), std::string::npos) << "unpadded base64";
  X509* cert = AnnouncedCertificate(h);
  ASSERT_NE(cert, nullptr);
  char cn[64] = {0}, org[64] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_organizationName, org, sizeof org);
  EXPECT_STREQ(cn, "localhost");
  EXPECT_STREQ(org, "Orlenbury");
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ca(cert), 1);
  EXPECT_TRUE(X509_get_extended_key_usage(cert) & XKU_SSL_CLIENT);
  EXPECT_TRUE(X509_get_extended_key_usage(cert) & XKU_SSL_SERVER);
  struct tm tm = {};
  ASN1_TIME_to_tm(X509_get0_notBefore(cert), &tm);
  time_t not_before = timegm(&tm);
  EXPECT_GE(not_before, before - 30 - 5);
  EXPECT_LE(not_before, std::time(nullptr) - 30);
  X509_free(cert);
  ASSERT_TRUE(p->Signal(SIGKILL).ok());
}

TEST_F(MutualTLSTest, TwoStartsAnnounceDifferentKeysAndSerials) {
  std::unique_ptr<PluginProcess> a, b;
  Handshake ha = Start(&a, host_->client_cert_pem());
  Handshake hb = Start(&b, host_->client_cert_pem());
  X509* ca = AnnouncedCertificate(ha);
  X509* cb = AnnouncedCertificate(hb);
  ASSERT_TRUE(ca && cb);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(ca), X509_get0_serialNumber(cb)), 0);
  EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(ca), X509_get0_pubkey(cb)), 1);
  X509_free(ca);
  X509_free(cb);
  ASSERT_TRUE(a->Signal(SIGKILL).ok());
  ASSERT_TRUE(b->Signal(SIGKILL).ok());
}

TEST_F(MutualTLSTest, TheHostIsServedOverTLSAndASilentClientDelaysNobody) {
  std::unique_ptr<PluginProcess> p;
  Handshake h = Start(&p, host_->client_cert_pem());

  // A client that connects and never speaks holds only its own handshake.
  base::Result<base::UniqueFd> silent = net::DialUnix(h.address);
  ASSERT_TRUE(silent.ok()) << silent.error().text();

  HostClient client(Channel(h, *host_));
  auto health = client.HealthCheck("plugin");
  ASSERT_TRUE(health.ok()) << health.error().text();
  EXPECT_EQ(*health, "SERVING");
  host_emulator::DatabaseClient db(client.channel());
  auto type = db.CallByName("Database/Type", "{}", {});
  ASSERT_TRUE(type.ok()) << host_emulator::FormatStatus(type.status);
  EXPECT_NE(type.reply.find("oci8"), std::string::npos) << type.reply;

  silent->Reset();
  EXPECT_TRUE(client.Shutdown().ok());
  auto exit = p->Wait(kWait);
  ASSERT_TRUE(exit.ok());
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->code, 0);
}

// Connects with OpenSSL directly: the given certificate (or none), at most `max_version`.
// True when the plugin accepted the connection and answered.
bool RawClientAccepted(const std::string& path, const tls::GeneratedCert* cert, int max_version) {
  base::Result<base::UniqueFd> conn = net::DialUnix(path);
  if (!conn.ok()) return false;
  int fd = conn->Release();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, max_version);
  static const unsigned char kH2[] = {2, 'h', '2'};
  SSL_CTX_set_alpn_protos(ctx, kH2, sizeof kH2);
  if (cert) EXPECT_TRUE(tls::UseKeyPair(ctx, cert->cert_pem, cert->key_pem).ok());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  bool ok = SSL_connect(ssl) == 1;
  if (ok) {
    // The HTTP/2 preface gets a SETTINGS frame back only from a server that accepted us; a
    // refused client certificate shows up here under TLS 1.3.
    static const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    SSL_write(ssl, kPreface, sizeof kPreface - 1);
    char buf[9];
    ok = SSL_read(ssl, buf, sizeof buf) > 0;
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
  ERR_clear_error();
  return ok;
}

TEST_F(MutualTLSTest, ClientsTheHostDidNotVouchForAreRefused) {
  std::unique_ptr<PluginProcess> p;
  Handshake h = Start(&p, host_->client_cert_pem());
  base::Result<HostTLS> stranger = HostTLS::New();
  ASSERT_TRUE(stranger.ok());

  EXPECT_TRUE(RawClientAccepted(h.address, &host_->own(), TLS1_3_VERSION)) << "the control case";
  EXPECT_FALSE(RawClientAccepted(h.address, nullptr, TLS1_3_VERSION)) << "no certificate";
  EXPECT_FALSE(RawClientAccepted(h.address, &stranger->own(), TLS1_3_VERSION)) << "a stranger";
  EXPECT_FALSE(RawClientAccepted(h.address, &host_->own(), TLS1_1_VERSION)) << "TLS 1.1";

  // Through gRPC too: a stranger's channel never gets an answer.
  HostClient other(Channel(h, *stranger));
  EXPECT_FALSE(other.HealthCheck("plugin").ok());
  // A plaintext client gets nothing either.
  HostClient plain(h.Target());
  EXPECT_FALSE(plain.HealthCheck("plugin").ok());
  ASSERT_TRUE(p->Signal(SIGKILL).ok());
}

}  // namespace
}  // namespace host_emulator
