#include "oci/ora_error.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/format.h"

namespace oci {
namespace {

// The numbers that at least two of the widely used client drivers treat as a dead session.
// ORA-00031 ("session marked for kill") is not among them here: it is what the killer hears
// when the victim cannot end at once, and the killer's own session is as healthy as before.
constexpr std::array<int32_t, 25> kLost = {
    22,   28,   45,   378,  602,   603,   609,   1012,  1041,  1043,  1089,  1092, 2396,
    3113, 3114, 3122, 3135, 12153, 12537, 12547, 12570, 12583, 27146, 28511, 56600};

}  // namespace

bool IsConnectionLost(int32_t code) {
  return code != 0 && std::find(kLost.begin(), kLost.end(), code) != kLost.end();
}

std::string TrimErrorText(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() <= kMaxErrorText) return text;
  size_t cut = kMaxErrorText;
  // Step back over continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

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
