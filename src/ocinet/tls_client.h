// The TLS client settings of tcps connections: the server's certificate is verified against
// the system's trust store, or against the CA certificates of one PEM file when one is
// configured, and must name the host that was dialled. A TlsClient holds one OpenSSL context; it is
// immutable once made and safe to share between connections and threads.
#ifndef OCINET_TLS_CLIENT_H_
#define OCINET_TLS_CLIENT_H_

#include <memory>
#include <string>

#include "base/result.h"

struct ssl_ctx_st;

namespace ocinet {

// Names a PEM file of CA certificates to trust instead of the system's store.
inline constexpr char kTlsCaFileEnv[] = "ORACLE_NET_TLS_CA_FILE";

class TlsClient {
 public:
  // A client trusting the CA certificates in `ca_file`, or the system's store when it is "".
  static base::Result<std::shared_ptr<const TlsClient>> Make(const std::string& ca_file);
  // The process's client, from kTlsCaFileEnv, made once; a later change of the variable is
  // not seen.
  static base::Result<std::shared_ptr<const TlsClient>> Default();
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  ::ssl_ctx_st* ctx() const { return ctx_; }

 private:
  explicit TlsClient(::ssl_ctx_st* ctx) : ctx_(ctx) {}
  ::ssl_ctx_st* ctx_;
};

}  // namespace ocinet

#endif  // OCINET_TLS_CLIENT_H_
