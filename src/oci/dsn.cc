/*
 * Turns a connection string into a DSN by cutting first and decoding afterwards, so an escaped
 * separator stays data. ParseDSN splits off the credentials at the last "@" and the parameters at
 * the last "?", then runs each piece through Unescape. The parameters go through ParseParams,
 * which drops pairs it can't decode, and then one by one through ApplyParam, which checks the
 * values. The first error ends the parse and no partial DSN is returned.
 */
#include "oci/dsn.h"

#include <charconv>
#include <map>
#include <optional>

#include "base/format.h"
#include "base/quote.h"
#include "base/strconv.h"
#include "oci/oci_api.h"

namespace oci {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A bad escape: the message names only the escape itself (at most three bytes), and the
// error is a URL error by kind so the error scrubber hides it entirely from the host.
base::Error EscapeError(std::string_view bad) {
  // The same text serves the outer error and the URL error wrapped inside it, so the kind can be
  // found without changing the message.
  const std::string text = "invalid URL escape " + base::Quote(bad);
  return base::Error::Wrap(text,
                           base::Error::URL("parse", std::string(bad), base::Error::New(text)));
}

// Parameters in the order given; a key keeps its first value.
std::map<std::string, std::string> ParseParams(std::string_view s) {
  std::map<std::string, std::string> params;
  size_t start = 0;
  // "<=" is enough to end the loop: the last piece sets start to size + 1. An empty string makes
  // one pass with an empty pair.
  while (start <= s.size()) {
    size_t end = s.find_first_of("&;", start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view pair = s.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), true);
    // A pair without "=" is all key, with an empty value.
    auto value = Unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!key.ok() || !value.ok()) continue;
    // emplace leaves an existing key alone, which is what makes the first value win.
    params.emplace(std::move(*key), std::move(*value));
  }
  return params;
}

std::optional<uint32_t> ParseUint32(const std::string& s) {
  uint32_t n = 0;
  const char* last = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), last, n, 10);
  // from_chars takes no sign or space for an unsigned number and reports 4294967296 as out of
  // range; "1.5" stops at the dot, short of last.
  if (s.empty() || ec != std::errc() || p != last) return std::nullopt;
  return n;
}

base::Status ApplyParam(const std::string& key, const std::string& v, DSN* out) {
  if (key == "as") {
    if (v == "sysdba" || v == "SYSDBA")
      out->session_mode = kOCI_SYSDBA;
    else if (v == "sysoper" || v == "SYSOPER")
      out->session_mode = kOCI_SYSOPER;
    else if (v == "sysasm" || v == "SYSASM")
      out->session_mode = kOCI_SYSASM;
    else
      return base::Errorf("Invalid as: %v", v);
  } else if (key == "loc") {
    auto zone = Zone::Load(v);
    if (!zone.ok()) return base::Errorf("Invalid loc: %v: %v", v, zone.error());
    out->location = *zone;
  } else if (key == "isolation") {
    if (v == "READONLY")
      out->transaction_mode = kOCI_TRANS_READONLY;
    else if (v == "SERIALIZABLE")
      out->transaction_mode = kOCI_TRANS_SERIALIZABLE;
    else if (v == "DEFAULT")
      out->transaction_mode = kOCI_TRANS_READWRITE;
    else
      return base::Errorf("Invalid isolation: %v", v);
  } else if (key == "questionph") {
    auto b = base::ParseBool(v);
    if (!b) return base::Errorf("Invalid questionph: %v", v);
    out->question_placeholders = *b;
  } else if (key == "prefetch_rows" || key == "prefetch_memory" || key == "stmt_cache_size") {
    auto n = ParseUint32(v);
    if (!n) return base::Errorf("invalid %s: %v", key, v);
    if (key == "prefetch_rows")
      out->prefetch_rows = *n;
    else if (key == "prefetch_memory")
      out->prefetch_memory = *n;
    else
      out->stmt_cache_size = *n;
  }
  // An unknown key also ends here, accepted and without effect.
  return base::OkStatus();
}

}  // namespace

base::Result<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the string: "%4" at the end fails because 0 + 2 >= 2. substr
      // clamps, so the error then names just what is there.
      if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
        return EscapeError(s.substr(i, 3));
      }
      // "%6F" gives 6 * 16 + 15 = 111, the letter "o".
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

base::Result<DSN> ParseDSN(std::string_view dsn) {
  if (dsn.empty()) return base::Error::New("empty dsn");
  constexpr std::string_view kPrefix = "oracle://";
  if (dsn.substr(0, kPrefix.size()) == kPrefix) dsn.remove_prefix(kPrefix.size());

  DSN out;
  std::string_view rest = dsn;
  if (const size_t at = dsn.rfind('@'); at != std::string_view::npos) {
    const std::string_view cred = dsn.substr(0, at);
    rest = dsn.substr(at + 1);
    if (!cred.empty()) {
      // The first ":" or "/" ends the user name, so a password may hold both unescaped:
      // "scott/pa:ss/wd" gives "pa:ss/wd". In a user name they must be escaped.
      const size_t cut = cred.find_first_of(":/");
      ASSIGN_OR_RETURN(out.username, Unescape(cred.substr(0, cut), false));
      if (cut != std::string_view::npos) {
        ASSIGN_OR_RETURN(out.password, Unescape(cred.substr(cut + 1), false));
      }
    }
  }
  std::string_view params;
  if (const size_t q = rest.rfind('?'); q != std::string_view::npos) {
    params = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  ASSIGN_OR_RETURN(out.connect, Unescape(rest, false));
  // The map yields its keys in sorted order, so with several bad values the smallest key is the
  // one reported.
  for (const auto& [key, value] : ParseParams(params)) {
    RETURN_IF_ERROR(ApplyParam(key, value, &out));
  }
  return out;
}

}  // namespace oci
