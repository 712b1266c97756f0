/*
 * Pops the calling thread's oldest OpenSSL error into a message, then drops the rest so none
 * reaches a later report.
 */
#include "tls/openssl_error.h"

#include <openssl/err.h>

namespace tls {

base::Error OpenSSLError(const std::string& what) {
  unsigned long code = ERR_get_error();
  std::string reason = "unknown error";
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    reason = buf;
  }
  ERR_clear_error();
  return base::Error::New(what + ": " + reason);
}

}  // namespace tls
