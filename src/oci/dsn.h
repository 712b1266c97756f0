// The connection string of the "oci8" driver and its parser:
//   [oracle://][user[(:|/)password]@]connect-descriptor[?key=value(&|;)...]
// with percent-escapes in the user, password and descriptor, and the parameters as, loc,
// isolation, questionph, prefetch_rows, prefetch_memory and stmt_cache_size. Pure functions;
// a parsed DSN is a plain value.
#ifndef OCI_DSN_H_
#define OCI_DSN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "oci/zone.h"

namespace oci {

struct DSN {
  std::string connect;   // empty: the client's default local database
  std::string username;  // empty: external credentials
  std::string password;
  uint32_t prefetch_rows = 0;
  uint32_t prefetch_memory = 4096;
  std::shared_ptr<const Zone> location = Zone::UTC();
  uint32_t transaction_mode = 0;  // OCI_TRANS_* flags; 0: the client's default
  bool question_placeholders = false;
  uint32_t session_mode = 0;     // OCI_SYSDBA, OCI_SYSOPER or OCI_SYSASM; 0: a normal session
  uint32_t stmt_cache_size = 0;  // 0: leave the client's default
};

// Parses `dsn`. Errors: "empty dsn"; "invalid URL escape \"%zz\"" (a URL error by kind, so
// that it never reaches the host with the text around it); "Invalid as: V",
// "Invalid loc: V: reason", "Invalid isolation: V", "Invalid questionph: V",
// "invalid prefetch_rows: V", "invalid prefetch_memory: V", "invalid stmt_cache_size: V".
base::Result<DSN> ParseDSN(std::string_view dsn);

// Percent-decodes `s`: "%" and two hexadecimal digits become that byte; with `plus_is_space`
// a "+" becomes a space. A bad escape fails as ParseDSN describes.
base::Result<std::string> Unescape(std::string_view s, bool plus_is_space);

}  // namespace oci

#endif  // OCI_DSN_H_
