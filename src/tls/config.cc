#include "tls/config.h"

#include <cstring>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "tls/openssl_error.h"

namespace tls {
namespace {

constexpr unsigned char kAlpnH2[] = {2, 'h', '2'};

int SelectH2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
             unsigned int inlen, void*) {
  for (unsigned int i = 0; i < inlen;) {
    unsigned int n = in[i];
    if (i + 1 + n > inlen) break;
    if (n == 2 && std::memcmp(in + i + 1, "h2", 2) == 0) {
      *out = in + i + 1;
      *outlen = 2;
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + n;
  }
  // A client that offers protocols but not h2 cannot speak gRPC to us.
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// Trusts exactly the pool's certificates; a pool certificate presented as the leaf verifies.
base::Status SetTrust(SSL_CTX* ctx, const CertPool& peers) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  BIO* bio = BIO_new_mem_buf(peers.pem.data(), static_cast<int>(peers.pem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the loop ends on "no start line"
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  return base::OkStatus();
}

SSL_CTX* NewContext(const SSL_METHOD* method) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Idle connections give their read and write buffers back (tens of KiB each).
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                            SSL_MODE_RELEASE_BUFFERS);
  return ctx;
}

}  // namespace

base::Status UseKeyPair(SSL_CTX* ctx, const std::string& cert_pem, const std::string& key_pem) {
  BIO* cb = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* cert = cb ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = kb ? PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(kb);
  bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) return OpenSSLError("load key pair");
  return base::OkStatus();
}

CertPool ParseCertPool(const std::string& pem_text) {
  CertPool pool;
  BIO* in = BIO_new_mem_buf(pem_text.data(), static_cast<int>(pem_text.size()));
  BIO* out = BIO_new(BIO_s_mem());
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  while (in && out && PEM_read_bio(in, &name, &header, &data, &len) == 1) {
    if (std::strcmp(name, "CERTIFICATE") == 0) {
      const unsigned char* p = data;
      if (X509* cert = d2i_X509(nullptr, &p, len)) {
        PEM_write_bio_X509(out, cert);
        X509_free(cert);
        pool.count++;
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  if (out) {
    char* text = nullptr;
    long n = BIO_get_mem_data(out, &text);
    pool.pem.assign(text, static_cast<size_t>(n));
  }
  BIO_free(in);
  BIO_free(out);
  return pool;
}

base::Result<std::shared_ptr<const Config>> Config::New(const std::string& cert_pem,
                                                        const std::string& key_pem,
                                                        const CertPool& peers) {
  std::shared_ptr<Config> c(new Config());
  c->cert_pem_ = cert_pem;
  c->key_pem_ = key_pem;
  c->roots_pem_ = peers.pem;
  c->server_ = NewContext(TLS_server_method());
  c->client_ = NewContext(TLS_client_method());
  if (c->server_ == nullptr || c->client_ == nullptr) return OpenSSLError("tls context");

  RETURN_IF_ERROR(UseKeyPair(c->server_, cert_pem, key_pem));
  RETURN_IF_ERROR(SetTrust(c->server_, peers));
  SSL_CTX_set_verify(c->server_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_alpn_select_cb(c->server_, SelectH2, nullptr);

  RETURN_IF_ERROR(UseKeyPair(c->client_, cert_pem, key_pem));
  RETURN_IF_ERROR(SetTrust(c->client_, peers));
  SSL_CTX_set_verify(c->client_, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_alpn_protos(c->client_, kAlpnH2, sizeof kAlpnH2) != 0) {
    return OpenSSLError("tls alpn");
  }
  return std::shared_ptr<const Config>(std::move(c));
}

base::Result<std::shared_ptr<const Config>> Config::NewOpenServer(const std::string& cert_pem,
                                                                  const std::string& key_pem) {
  std::shared_ptr<Config> c(new Config());
  c->cert_pem_ = cert_pem;
  c->key_pem_ = key_pem;
  c->server_ = NewContext(TLS_server_method());
  if (c->server_ == nullptr) return OpenSSLError("tls context");
  RETURN_IF_ERROR(UseKeyPair(c->server_, cert_pem, key_pem));
  return std::shared_ptr<const Config>(std::move(c));
}

Config::~Config() {
  SSL_CTX_free(server_);
  SSL_CTX_free(client_);
}

}  // namespace tls
