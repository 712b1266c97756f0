#include "oci/ora_error.h"

#include <array>
#include <cstring>

#include "base/format.h"

namespace oci {
OraError ReadError(const Api& api, void* errhp, int32_t rc) {
  OraError e;
  if (rc == kOCI_INVALID_HANDLE) {
    e.text = "OCI_INVALID_HANDLE";
    return e;
  }
  std::array<unsigned char, kOCI_ERROR_MAXMSG_SIZE2> buf{};
  int32_t code = 0;
  if (errhp != nullptr && api.error_get(errhp, 1, nullptr, &code, buf.data(), buf.size(),
                                        kOCI_HTYPE_ERROR) == kOCI_SUCCESS) {
    e.code = code;
    const auto* p = reinterpret_cast<const char*>(buf.data());
    e.text = TrimErrorText(std::string(p, strnlen(p, buf.size())));
    return e;
  }
  e.text = base::Format("oracle client call failed with status %d", rc);
  return e;
}

}  // namespace oci
