// Errors of the Oracle client: the ORA- text read from an error handle (at most 1024 bytes),
// and the numbers that mean the session is gone, after which a connection must be dropped.
// Pure functions over the handles given; thread-compatible.
#ifndef OCI_ORA_ERROR_H_
#define OCI_ORA_ERROR_H_

#include <cstdint>
#include <string>

#include "base/error.h"
#include "oci/oci_api.h"
#include "oci/ora_codes.h"

namespace oci {

// An Oracle error: its number (0 when the client gave none) and text.
struct OraError {
  int32_t code = 0;
  std::string text;
};

// Reads the first diagnostic record of `errhp` after a call returned `rc`.
OraError ReadError(const Api& api, void* errhp, int32_t rc);

}  // namespace oci

#endif  // OCI_ORA_ERROR_H_
