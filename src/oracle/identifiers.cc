/*
 * Scans a name or password from the front, stops at the first character that breaks the rules and
 * turns it into an error. Names are judged byte by byte, passwords by decoded character. Neither
 * check keeps state.
 */
#include "oracle/identifiers.h"

#include "base/format.h"
#include "base/utf8.h"

namespace oracle {
namespace {

// Plain ASCII ranges ignore the locale, and bytes of multi-byte characters fail them.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

base::Status ValidateUsername(std::string_view username) {
  // The empty test must come first, because it guards the read of username[0].
  bool ok = !username.empty() && username.size() <= kMaxIdentifierBytes && IsLetter(username[0]);
  for (size_t i = 1; ok && i < username.size(); i++) {
    char c = username[i];
    ok = IsLetter(c) || IsDigit(c) || c == '_' || c == '$' || c == '#';
  }
  if (ok) return base::OkStatus();
  // A generated name may be of any length; the message quotes no more than Oracle would take,
  // so it stays small enough for a host's metadata limits.
  std::string quoted = base::Format("%q", username.substr(0, kMaxIdentifierBytes));
  if (username.size() > kMaxIdentifierBytes) {
    quoted += base::Format(" (first %d of %d bytes)", kMaxIdentifierBytes, username.size());
  }
  return base::Errorf(
      "invalid username %s: it must be an Oracle identifier of letters, digits, \"_\", \"$\" "
      "and \"#\" that starts with a letter and has at most %d bytes",
      quoted, kMaxIdentifierBytes);
}

base::Status ValidatePassword(std::string_view password) {
  for (size_t i = 0; i < password.size();) {
    size_t size;
    char32_t r = base::DecodeRune(password.substr(i), &size);
    // A byte that is not valid UTF-8 is judged by its own value. The C1 range below also asks for
    // size 2, the length of its UTF-8 encoding.
    if (size == 1 && r == base::kRuneError) r = static_cast<unsigned char>(password[i]);
    if (r == '"' || r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0x9F && size == 2)) {
      return base::Error::New(
          "invalid password: it must not contain a double quote, a NUL or another control "
          "character");
    }
    i += size;
  }
  return base::OkStatus();
}

}  // namespace oracle
