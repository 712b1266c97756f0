// The checks that guard what the engine splices into SQL text, on arbitrary names and
// passwords. A name passes only when no byte of it could end an identifier or start another
// token (an ASCII letter first, then letters, digits, "_", "$", "#"; at most 128 bytes); a
// password passes only without a double quote or a control character, and the password's
// refusal never repeats it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "oracle/identifiers.h"

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IdentifierByte(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
}

void CheckUsername(std::string_view name) {
  bool valid = !name.empty() && name.size() <= oracle::kMaxIdentifierBytes && IsLetter(name[0]);
  for (char c : name) valid = valid && IdentifierByte(c);
  const base::Status st = oracle::ValidateUsername(name);
  FUZZ_CHECK(st.ok() == valid);
}

// True when `password` holds a double quote, a C0 control, DEL, or a C1 control written as
// UTF-8 (a stray byte in 0x80..0x9F is no character and passes).
bool HasForbidden(std::string_view password) {
  while (!password.empty()) {
    size_t n;
    const char32_t r = base::DecodeRune(password, &n);
    const auto b = static_cast<unsigned char>(password[0]);
    if (b == '"' || b < 0x20 || b == 0x7F) return true;
    if (n == 2 && r >= 0x80 && r <= 0x9F) return true;
    password.remove_prefix(n);
  }
  return false;
}

void CheckPassword(std::string_view password) {
  const base::Status st = oracle::ValidatePassword(password);
  FUZZ_CHECK(st.ok() == !HasForbidden(password));
  if (st.ok()) return;
  // The refusal does not show the password (unless the password is a piece of what the refusal
  // of a lone quote says anyway).
  const std::string generic = oracle::ValidatePassword("\"").error().text();
  FUZZ_CHECK(st.error().text().find(password) == std::string::npos ||
             generic.find(password) != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckUsername(in);
  CheckPassword(in);
  return 0;
}
