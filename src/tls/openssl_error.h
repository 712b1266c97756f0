// Turns the OpenSSL thread-local error queue into a base::Error. Thread-safe.
#ifndef TLS_OPENSSL_ERROR_H_
#define TLS_OPENSSL_ERROR_H_

#include <string>

#include "base/error.h"

namespace tls {

// An error "what: <first queued OpenSSL reason>"; clears the queue.
base::Error OpenSSLError(const std::string& what);

}  // namespace tls

#endif  // TLS_OPENSSL_ERROR_H_
