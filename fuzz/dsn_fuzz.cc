// Parses arbitrary connection strings. Whatever parses, written back in the grammar's plainest
// form (every byte but letters and digits percent-escaped, every setting that differs from its
// default as a parameter), parses to the same settings. And the first two lines of the input,
// taken as administrator user and password and escaped the way the connection producer
// escapes them, come back from the parser unchanged, but for a user's ":" (the grammar cuts
// the user at its first ":" and the producer leaves ":" as it is).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connutil/path_escape.h"
#include "fuzz/fuzz_check.h"
#include "oci/dsn.h"
#include "oci/oci_api.h"

namespace {

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string Escape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    if (IsAlnum(c)) {
      out.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string SessionMode(uint32_t mode) {
  if (mode == oci::kOCI_SYSDBA) return "SYSDBA";
  if (mode == oci::kOCI_SYSOPER) return "SYSOPER";
  if (mode == oci::kOCI_SYSASM) return "SYSASM";
  FUZZ_CHECK(mode == 0);
  return "";
}

std::string Isolation(uint32_t mode) {
  if (mode == oci::kOCI_TRANS_READONLY) return "READONLY";
  if (mode == oci::kOCI_TRANS_SERIALIZABLE) return "SERIALIZABLE";
  if (mode == oci::kOCI_TRANS_READWRITE) return "DEFAULT";
  FUZZ_CHECK(mode == 0);
  return "";
}

std::string Format(const oci::DSN& d) {
  std::string out = Escape(d.username) + "/" + Escape(d.password) + "@" + Escape(d.connect);
  out += "?loc=" + Escape(d.location->name());
  out += "&questionph=" + std::string(d.question_placeholders ? "true" : "false");
  out += "&prefetch_rows=" + std::to_string(d.prefetch_rows);
  out += "&prefetch_memory=" + std::to_string(d.prefetch_memory);
  out += "&stmt_cache_size=" + std::to_string(d.stmt_cache_size);
  if (d.session_mode != 0) out += "&as=" + SessionMode(d.session_mode);
  if (d.transaction_mode != 0) out += "&isolation=" + Isolation(d.transaction_mode);
  return out;
}

void CheckSame(const oci::DSN& a, const oci::DSN& b) {
  FUZZ_CHECK(a.connect == b.connect);
  FUZZ_CHECK(a.username == b.username);
  FUZZ_CHECK(a.password == b.password);
  FUZZ_CHECK(a.prefetch_rows == b.prefetch_rows);
  FUZZ_CHECK(a.prefetch_memory == b.prefetch_memory);
  FUZZ_CHECK(a.location->name() == b.location->name());
  FUZZ_CHECK(a.transaction_mode == b.transaction_mode);
  FUZZ_CHECK(a.question_placeholders == b.question_placeholders);
  FUZZ_CHECK(a.session_mode == b.session_mode);
  FUZZ_CHECK(a.stmt_cache_size == b.stmt_cache_size);
}

void CheckEscapedCredentials(std::string_view in) {
  const size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return;
  const std::string_view user = in.substr(0, nl);
  std::string_view password = in.substr(nl + 1);
  password = password.substr(0, password.find('\n'));
  const std::string connect = "dbhost:1521/ORCLPDB1";
  base::Result<oci::DSN> d = oci::ParseDSN(connutil::PathEscape(user) + "/" +
                                           connutil::PathEscape(password) + "@" + connect);
  FUZZ_CHECK(d.ok());
  FUZZ_CHECK(d->connect == connect);
  const size_t colon = user.find(':');
  if (colon == std::string_view::npos) {
    FUZZ_CHECK(d->username == user);
    FUZZ_CHECK(d->password == password);
  } else {
    FUZZ_CHECK(d->username == user.substr(0, colon));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckEscapedCredentials(in);
  base::Result<oci::DSN> parsed = oci::ParseDSN(in);
  if (!parsed.ok()) {
    FUZZ_CHECK(!parsed.error().text().empty());
    return 0;
  }
  const std::string again = Format(*parsed);
  base::Result<oci::DSN> reparsed = oci::ParseDSN(again);
  if (!reparsed.ok()) {
    std::fprintf(stderr, "%s: %s\n", again.c_str(), reparsed.error().text().c_str());
  }
  FUZZ_CHECK(reparsed.ok());
  CheckSame(*parsed, *reparsed);
  return 0;
}
