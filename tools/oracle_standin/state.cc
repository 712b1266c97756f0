/*
 * Turns a JSON document into a State and back, and makes and checks the salted password verifiers
 * its accounts carry. StateFromJson hands each part of the document to a reader such as
 * AccountFromJson or TableFromJson; these throw at the first bad value, and StateFromJson turns
 * that into an empty result with a message, so a caller never gets half a state. StateToJson
 * writes the same keys and leaves out various values that reading would default anyway, so a new
 * field needs a change on both sides. EmptyState builds a starting state from environment
 * variables instead.
 */
#include "tools/oracle_standin/state.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "tools/oracle_standin/stuck_services.h"

namespace oracle_standin {
namespace {

using nlohmann::json;

// Two lower-case digits per byte, high half first: the byte 0xAF becomes "af", so a 16-byte salt
// gives 32 characters.
std::string Hex(const unsigned char* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// SHA-256 over salt, colon and password, as 64 hex digits. The salt goes in as its hex text and
// not as raw bytes, so CheckVerifier can use the piece it cuts from a verifier unchanged.
std::string Digest(const std::string& salt, const std::string& password) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::string input = salt + ":" + password;
  EVP_Digest(input.data(), input.size(), md, &len, EVP_sha256(), nullptr);
  return Hex(md, len);
}

std::string Upper(std::string s) {
  // The cast to unsigned char matters: toupper has undefined behaviour for negative values, which
  // bytes above 127 are where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Raised while reading a state document; StateFromJson reports it.
struct BadState : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Looks up an optional member and checks its type. A missing key and an explicit null both give
// the shared null value, so the helpers below need one test to apply their defaults. The result
// refers into `obj` or to that static null, so it must not outlive the document.
const json& Member(const json& obj, const char* key, json::value_t type, const char* what) {
  static const json kNull;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return kNull;
  // The JSON library stores a parsed 5 as unsigned and -5 as signed, so comparing types alone
  // would refuse one of them. Where a float is wanted, whole numbers pass too: "sleep_scale": 0 is
  // valid.
  bool ok = it->type() == type ||
            (type == json::value_t::number_integer && it->is_number_integer()) ||
            (type == json::value_t::number_float && it->is_number());
  if (!ok) throw BadState(std::string(what) + ": \"" + key + "\" has the wrong type");
  return *it;
}

std::string Text(const json& obj, const char* key, const char* what) {
  const json& v = Member(obj, key, json::value_t::string, what);
  return v.is_null() ? std::string() : v.get<std::string>();
}

int64_t Int(const json& obj, const char* key, int64_t def, const char* what) {
  const json& v = Member(obj, key, json::value_t::number_integer, what);
  return v.is_null() ? def : v.get<int64_t>();
}

bool Bool(const json& obj, const char* key, const char* what) {
  const json& v = Member(obj, key, json::value_t::boolean, what);
  return v.is_null() ? false : v.get<bool>();
}

std::vector<std::string> Strings(const json& obj, const char* key, const char* what) {
  const json& v = Member(obj, key, json::value_t::array, what);
  std::vector<std::string> out;
  if (v.is_null()) return out;
  for (const auto& e : v) {
    if (!e.is_string()) throw BadState(std::string(what) + ": \"" + key + "\" must hold texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Returns the types to use and, apart from that, records in `chosen` whether the document named
// them. A fallback leaves `chosen` empty, so StateToJson and AccountToJson write the key only
// where it was set explicitly.
uint8_t VerifierTypes(const json& obj, const char* what, uint8_t fallback,
                      std::optional<uint8_t>* chosen) {
  auto it = obj.find("verifier_types");
  if (it == obj.end() || it->is_null()) return fallback;
  std::string why;
  *chosen = VerifierTypesFromJson(*it, &why);
  if (!*chosen) throw BadState(std::string(what) + ": " + why);
  return **chosen;
}

// Account names in the file follow the identifier rule: written as they are stored. A clear
// password gets the network verifiers of the account's types, else `default_types`.
Account AccountFromJson(const json& j, const char* what, uint8_t default_types) {
  if (!j.is_object()) throw BadState(std::string(what) + " must be an object");
  Account a;
  a.name = Text(j, "username", what);
  if (a.name.empty()) throw BadState(std::string(what) + " needs a \"username\"");
  std::string hash = Text(j, "password_hash", what);
  std::string clear = Text(j, "password", what);
  // The account's own choice comes before the default of the whole state, and matters only when
  // network verifiers are derived from a clear password below.
  const uint8_t types = VerifierTypes(j, what, default_types, &a.verifier_types);
  std::string why;
  // The key is tested first because indexing a const JSON object with a missing key is undefined
  // behaviour.
  auto net = NetVerifiersFromJson(j.contains("verifiers") ? j["verifiers"] : json(), &why);
  if (!net) throw BadState(std::string(what) + ": " + why);
  a.net = std::move(*net);
  // A stored hash wins over a clear password, which is then ignored. With neither, the verifier
  // stays empty and CheckVerifier refuses every password for the account.
  if (!hash.empty()) {
    a.verifier = hash;
  } else if (!clear.empty()) {
    a.verifier = MakeVerifier(clear);
    // Network verifiers given in the document are kept; they are derived from the clear password
    // only when there are none.
    if (a.net.empty()) a.net = MakeNetVerifiers(clear, types);
  }
  a.locked = Bool(j, "locked", what);
  a.external = Bool(j, "external", what);
  a.expired = Bool(j, "expired", what);
  a.in_grace = Bool(j, "in_grace", what);
  for (auto& g : Strings(j, "grants", what)) a.grants.insert(Upper(g));
  return a;
}

// Writes the hash and the network verifiers but no clear password, so a document read with
// "password" comes back with "password_hash". Flags other than "locked" appear only when true, as
// reading takes a missing flag for false.
json AccountToJson(const Account& a) {
  json j = {{"username", a.name}, {"locked", a.locked}};
  if (!a.verifier.empty()) j["password_hash"] = a.verifier;
  if (!a.net.empty()) j["verifiers"] = NetVerifiersToJson(a.net);
  if (a.verifier_types) j["verifier_types"] = VerifierTypesToJson(*a.verifier_types);
  if (a.external) j["external"] = true;
  if (a.expired) j["expired"] = true;
  if (a.in_grace) j["in_grace"] = true;
  j["grants"] = json::array();
  for (const auto& g : a.grants) j["grants"].push_back(g);
  return j;
}

Value ValueFromJson(const json& v) {
  if (v.is_null()) return Value::Null();
  // Integers are tested before numbers in general, because is_number holds for them as well and
  // would turn every integer into a real. Booleans become 1 or 0 and are therefore written back as
  // numbers.
  if (v.is_number_integer()) return Value::Int(v.get<int64_t>());
  if (v.is_number()) return Value::Real(v.get<double>());
  if (v.is_string()) return Value::Text(v.get<std::string>());
  if (v.is_boolean()) return Value::Int(v.get<bool>() ? 1 : 0);
  throw BadState("table cells must be null, numbers or texts");
}

json ValueToJson(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull:
      return nullptr;
    case Value::Kind::kInt:
      return v.i;
    case Value::Kind::kReal:
      return v.r;
    case Value::Kind::kText:
      return v.s;
  }
  return nullptr;
}

// Reads a column from its SQL type text. The NUMBER family and INTEGER become numbers; every other
// type is held as text, with `described_as` recording the special ones. A type name not known here
// is thus accepted as text of length 4000.
ColumnDef ColumnFromJson(const json& j) {
  if (!j.is_object()) throw BadState("a table column must be an object");
  ColumnDef c;
  c.name = Text(j, "name", "column");
  std::string type = Upper(Text(j, "type", "column"));
  if (c.name.empty()) throw BadState("a table column needs a \"name\"");
  if (type.rfind("NUMBER", 0) == 0 || type == "INTEGER" || type == "INT") {
    c.type = ColType::kNumber;
    int precision = 0, scale = 0;
    // The result counts the parts found: NUMBER(10,2) gives 2, NUMBER(10) gives 1 with scale 0,
    // and plain NUMBER gives none and keeps the column's default precision.
    int n = std::sscanf(type.c_str(), "NUMBER(%d,%d)", &precision, &scale);
    if (type == "INTEGER" || type == "INT") {
      n = 2;
      // INTEGER is handled as NUMBER(38,0), which is also how ColumnToJson writes it back.
      precision = 38;
    }
    if (n >= 1) {
      c.precision = precision;
      c.scale = n == 2 ? scale : 0;
    }
  } else {
    c.type = ColType::kText;
    c.length = 4000;
    size_t open = type.find('(');
    const std::string base = type.substr(0, open);
    if (base == "DATE") c.described_as = kDescribeDate;
    if (base == "CLOB") c.described_as = kDescribeClob;
    if (base == "TIMESTAMP") c.described_as = kDescribeTimestamp;
    if (base == "CHAR" || base == "NCHAR") c.described_as = kDescribeChar;
    // The number after the bracket is the length, as in VARCHAR2(30). For a timestamp it is the
    // precision of the fractional seconds, so TIMESTAMP(6) keeps the length of 4000.
    if (open != std::string::npos && c.described_as != kDescribeTimestamp) {
      c.length = std::atoi(type.c_str() + open + 1);
    }
    // Catches a zero or negative length and also a bracket without a number, for which atoi gives
    // 0.
    if (c.length <= 0) throw BadState("column " + c.name + ": bad length");
  }
  c.not_null = Bool(j, "not_null", "column");
  return c;
}

json ColumnToJson(const ColumnDef& c) {
  // These types are written without a length, since the one they hold is normally the 4000 set on
  // reading and not part of the type. CHAR and VARCHAR2 carry theirs.
  const char* named = c.described_as == kDescribeDate        ? "DATE"
                      : c.described_as == kDescribeClob      ? "CLOB"
                      : c.described_as == kDescribeTimestamp ? "TIMESTAMP"
                                                             : nullptr;
  const std::string text_type =
      named ? std::string(named)
            : std::string(c.described_as == kDescribeChar ? "CHAR(" : "VARCHAR2(") +
                  std::to_string(c.length) + ")";
  // Precision 0 stands for a NUMBER without limits. Otherwise both parts are written, so
  // NUMBER(10) comes back as NUMBER(10,0), which reads the same.
  json j = {{"name", c.name},
            {"type", c.type == ColType::kText ? text_type
                     : c.precision == 0       ? std::string("NUMBER")
                                              : "NUMBER(" + std::to_string(c.precision) + "," +
                                              std::to_string(c.scale) + ")"}};
  if (c.not_null) j["not_null"] = true;
  return j;
}

TableData TableFromJson(const json& j) {
  if (!j.is_object()) throw BadState("a table must be an object");
  TableData t;
  t.owner = Text(j, "owner", "table");
  t.name = Text(j, "name", "table");
  if (t.owner.empty() || t.name.empty()) throw BadState("a table needs \"owner\" and \"name\"");
  const json& cols = Member(j, "columns", json::value_t::array, "table");
  if (cols.is_null() || cols.empty()) throw BadState("table " + t.name + " needs columns");
  for (const auto& c : cols) t.columns.push_back(ColumnFromJson(c));
  const json& rows = Member(j, "rows", json::value_t::array, "table");
  const json& rowids = Member(j, "rowids", json::value_t::array, "table");
  if (!rows.is_null()) {
    for (size_t i = 0; i < rows.size(); ++i) {
      // Values are matched to columns by position, so a short or long row is refused here rather
      // than leaving cells without a column.
      if (!rows[i].is_array() || rows[i].size() != t.columns.size()) {
        throw BadState("table " + t.name + ": every row needs one cell per column");
      }
      Row r;
      // Row ids are optional and taken by position; a row without one gets its place counted from
      // 1. With "rowids" [5, 9] and three rows, the ids are 5, 9 and 3.
      r.rowid = (!rowids.is_null() && i < rowids.size() && rowids[i].is_number_integer())
                    ? rowids[i].get<int64_t>()
                    : static_cast<int64_t>(i + 1);
      for (const auto& cell : rows[i]) r.values.push_back(ValueFromJson(cell));
      // The next id must stay above every id in use, or a new row would share one. With ids 5 and
      // 9 it is at least 10, and a larger "next_rowid" in the document raises it further, so ids
      // of deleted rows are not given out again.
      t.next_rowid = std::max(t.next_rowid, r.rowid + 1);
      t.rows.push_back(std::move(r));
    }
  }
  t.next_rowid = std::max(t.next_rowid, Int(j, "next_rowid", 1, "table"));
  return t;
}

json TableToJson(const TableData& t) {
  json j = {{"owner", t.owner}, {"name", t.name}, {"next_rowid", t.next_rowid}};
  j["columns"] = json::array();
  for (const auto& c : t.columns) j["columns"].push_back(ColumnToJson(c));
  j["rows"] = json::array();
  j["rowids"] = json::array();
  for (const auto& r : t.rows) {
    json row = json::array();
    for (const auto& v : r.values) row.push_back(ValueToJson(v));
    j["rows"].push_back(row);
    j["rowids"].push_back(r.rowid);
  }
  return j;
}

// A missing or null "faults" gives the defaults of Faults. View names and match texts are put in
// upper case here, so whoever compares with them must use upper case too.
Faults FaultsFromJson(const json& j) {
  Faults f;
  if (j.is_null()) return f;
  if (!j.is_object()) throw BadState("\"faults\" must be an object");
  for (auto& v : Strings(j, "unreadable_views", "faults")) f.unreadable_views.insert(Upper(v));
  f.ping_fails = Bool(j, "ping_fails", "faults");
  const json& lose = Member(j, "lose_connection", json::value_t::object, "faults");
  if (!lose.is_null()) {
    f.lose_after = Int(lose, "after", 0, "lose_connection");
    // The mere presence of the object arms the fault once: {} means after 0, times 1. FaultsToJson
    // leaves the object out when "times" is not above 0.
    f.lose_times = Int(lose, "times", 1, "lose_connection");
    f.lose_match = Upper(Text(lose, "match", "lose_connection"));
  }
  const json& slow = Member(j, "slow_statements", json::value_t::array, "faults");
  if (!slow.is_null()) {
    for (const auto& s : slow) {
      if (!s.is_object()) throw BadState("\"slow_statements\" must hold objects");
      SlowStatement st;
      st.match = Upper(Text(s, "match", "slow_statements"));
      const json& secs = Member(s, "seconds", json::value_t::number_float, "slow_statements");
      // A slow statement without "seconds" takes an hour, which in practice means it hangs until
      // something ends it.
      st.seconds = secs.is_null() ? 3600 : secs.get<double>();
      f.slow.push_back(st);
    }
  }
  f.attach_error = static_cast<int>(Int(j, "attach_error", 0, "faults"));
  f.kill_pending = Bool(j, "kill_pending", "faults");
  f.black_hole = Bool(j, "black_hole", "faults");
  f.detach_hangs = Bool(j, "detach_hangs", "faults");
  try {
    f.stuck_services = StuckServicesFromJson(j);
  } catch (const std::runtime_error& e) {
    // Rethrown as BadState because StateFromJson catches that type and the JSON library's
    // exceptions, but not a plain runtime_error, which would escape to the caller.
    throw BadState(e.what());
  }
  f.net_encryption_required = Bool(j, "net_encryption_required", "faults");
  f.net_redirect = Bool(j, "net_redirect", "faults");
  f.net_resend = Bool(j, "net_resend", "faults");
  f.net_wrong_server_proof = Bool(j, "net_wrong_server_proof", "faults");
  return f;
}

json FaultsToJson(const Faults& f) {
  json j = json::object();
  if (!f.unreadable_views.empty()) {
    j["unreadable_views"] = json::array();
    for (const auto& v : f.unreadable_views) j["unreadable_views"].push_back(v);
  }
  if (f.ping_fails) j["ping_fails"] = true;
  if (f.lose_times > 0) {
    j["lose_connection"] = {{"after", f.lose_after}, {"times", f.lose_times}};
    if (!f.lose_match.empty()) j["lose_connection"]["match"] = f.lose_match;
  }
  if (!f.slow.empty()) {
    j["slow_statements"] = json::array();
    for (const auto& s : f.slow) {
      j["slow_statements"].push_back({{"match", s.match}, {"seconds", s.seconds}});
    }
  }
  if (f.attach_error) j["attach_error"] = f.attach_error;
  if (f.kill_pending) j["kill_pending"] = true;
  if (f.black_hole) j["black_hole"] = true;
  if (f.detach_hangs) j["detach_hangs"] = true;
  if (!f.stuck_services.empty()) j["stuck_services"] = f.stuck_services;
  if (f.net_encryption_required) j["net_encryption_required"] = true;
  if (f.net_redirect) j["net_redirect"] = true;
  if (f.net_resend) j["net_resend"] = true;
  if (f.net_wrong_server_proof) j["net_wrong_server_proof"] = true;
  return j;
}

}  // namespace

// Gives "sha256:", the salt in hex, a colon and the digest. The salt is new on each call, so the
// same password yields different texts and verifiers can be compared only through CheckVerifier.
std::string MakeVerifier(const std::string& password) {
  unsigned char salt[16];
  // Without random bytes the salt would be predictable, so the process stops rather than store
  // such a verifier.
  if (RAND_bytes(salt, sizeof(salt)) != 1) std::abort();
  std::string s = Hex(salt, sizeof(salt));
  return "sha256:" + s + ":" + Digest(s, password);
}

bool CheckVerifier(const std::string& verifier, const std::string& password) {
  if (verifier.rfind("sha256:", 0) != 0) return false;
  // The search starts at 7, the length of "sha256:", and finds the colon between salt and digest.
  // A text with no such colon matches no password.
  size_t colon = verifier.find(':', 7);
  if (colon == std::string::npos) return false;
  std::string salt = verifier.substr(7, colon - 7);
  std::string want = verifier.substr(colon + 1);
  std::string got = Digest(salt, password);
  // Constant-time comparison: the verifier is a secret of its own.
  if (got.size() != want.size()) return false;
  unsigned char diff = 0;
  // Collects the differing bits of all characters instead of stopping at the first mismatch, so
  // the time taken does not show how much of the digest agreed.
  for (size_t i = 0; i < got.size(); ++i) diff |= static_cast<unsigned char>(got[i] ^ want[i]);
  return diff == 0;
}

std::optional<State> StateFromJson(const json& j, std::string* error) {
  try {
    if (!j.is_object()) throw BadState("the state must be a JSON object");
    State s;
    // Read before any account, because the administrator and the accounts fall back on these
    // types.
    const uint8_t types = VerifierTypes(j, "state", DefaultVerifierTypes(), &s.verifier_types);
    const json& admin = Member(j, "admin", json::value_t::object, "state");
    if (!admin.is_null()) s.admin = AccountFromJson(admin, "\"admin\"", types);
    const json& accounts = Member(j, "accounts", json::value_t::array, "state");
    if (!accounts.is_null()) {
      for (const auto& a : accounts) {
        Account acc = AccountFromJson(a, "an account", types);
        std::string name = acc.name;
        // Keyed by the name exactly as written, without changing its case. When a name is listed
        // twice, the later entry replaces the earlier one.
        s.accounts[name] = std::move(acc);
      }
    }
    const json& roles = Member(j, "roles", json::value_t::object, "state");
    if (!roles.is_null()) {
      for (auto it = roles.begin(); it != roles.end(); ++it) {
        // The role is entered before its list is read, so a role with an empty list still exists.
        // Its name keeps its case, while its grants are put in upper case like those of an
        // account.
        auto& grants = s.roles[it.key()];
        if (!it->is_array()) throw BadState("each role must map to a list of grants");
        for (const auto& g : *it) {
          if (!g.is_string()) throw BadState("each role must map to a list of grants");
          grants.insert(Upper(g.get<std::string>()));
        }
      }
    }
    s.next_sid = Int(j, "next_sid", 100, "state");
    s.next_serial = Int(j, "next_serial", 1, "state");
    s.instance = Int(j, "instance", 1, "state");
    const json& sessions = Member(j, "sessions", json::value_t::array, "state");
    if (!sessions.is_null()) {
      for (const auto& r : sessions) {
        if (!r.is_object()) throw BadState("a session must be an object");
        SessionRow row;
        row.inst_id = Int(r, "inst_id", 1, "session");
        row.sid = Int(r, "sid", 0, "session");
        // Both spellings are accepted and "serial#" wins when both are present; StateToJson writes
        // that one. With neither, the serial is 1.
        row.serial = Int(r, "serial#", Int(r, "serial", 1, "session"), "session");
        row.username = Text(r, "username", "session");
        row.pid = Int(r, "pid", 0, "session");
        row.killed = Bool(r, "killed", "session");
        if (row.sid <= 0) throw BadState("a session needs a positive \"sid\"");
        // The session number is the key of the map, so a repeated one is an error even when the
        // two rows name different instances.
        if (!s.sessions.emplace(row.sid, row).second) {
          throw BadState("two sessions share sid " + std::to_string(row.sid));
        }
        // Keeps new session numbers clear of those loaded: with the default of 100, a stored sid
        // of 250 moves the next one to 251.
        s.next_sid = std::max(s.next_sid, row.sid + 1);
      }
    }
    const json& tables = Member(j, "tables", json::value_t::array, "state");
    if (!tables.is_null()) {
      for (const auto& t : tables) {
        TableData td = TableFromJson(t);
        std::string key = TableKey(td.owner, td.name);
        s.tables[key] = std::move(td);
      }
    }
    s.faults = FaultsFromJson(j.contains("faults") ? j["faults"] : json());
    const json& scale = Member(j, "sleep_scale", json::value_t::number_float, "state");
    if (!scale.is_null()) s.sleep_scale = scale.get<double>();
    if (s.sleep_scale < 0) throw BadState("\"sleep_scale\" must not be negative");
    const json& trip = Member(j, "round_trip_ms", json::value_t::number_float, "state");
    if (!trip.is_null()) s.round_trip_ms = trip.get<double>();
    // Written as a negated range so that a NaN, for which every comparison is false, is refused as
    // well.
    if (!(s.round_trip_ms >= 0 && s.round_trip_ms <= 60000)) {
      throw BadState("\"round_trip_ms\" must be between 0 and 60000");
    }
    s.services = Strings(j, "services", "state");
    s.external_user = Text(j, "external_user", "state");
    s.server_version = static_cast<int>(Int(j, "server_version", 19, "state"));
    if (s.server_version != 12 && s.server_version != 19 && s.server_version != 21 &&
        s.server_version != 23) {
      throw BadState("\"server_version\" must be 12, 19, 21 or 23");
    }
    return s;
  } catch (const BadState& e) {
    *error = e.what();
  } catch (const json::exception& e) {
    *error = e.what();
  }
  // Reached only from the two handlers above, with the message already in `error`.
  return std::nullopt;
}

// Tells whether the document still holds a password in clear for the administrator or an account.
// It looks at the raw JSON because a State keeps only verifiers, and it tolerates any shape, as
// the document may not have been checked yet.
bool HasClearPasswords(const json& j) {
  auto clear = [](const json& account) {
    return account.is_object() && account.contains("password") && !account["password"].is_null();
  };
  if (!j.is_object()) return false;
  if (j.contains("admin") && clear(j["admin"])) return true;
  if (j.contains("accounts") && j["accounts"].is_array()) {
    for (const auto& a : j["accounts"]) {
      if (clear(a)) return true;
    }
  }
  return false;
}

json StateToJson(const State& s) {
  json j = json::object();
  if (s.admin) j["admin"] = AccountToJson(*s.admin);
  j["accounts"] = json::array();
  for (const auto& [name, a] : s.accounts) j["accounts"].push_back(AccountToJson(a));
  if (!s.roles.empty()) {
    j["roles"] = json::object();
    for (const auto& [name, grants] : s.roles) {
      j["roles"][name] = json::array();
      for (const auto& g : grants) j["roles"][name].push_back(g);
    }
  }
  j["sessions"] = json::array();
  for (const auto& [sid, r] : s.sessions) {
    json row = {
        {"inst_id", r.inst_id}, {"sid", r.sid}, {"serial#", r.serial}, {"username", r.username}};
    // A pid of 0 means none and is left out, as reading defaults to 0.
    if (r.pid) row["pid"] = r.pid;
    if (r.killed) row["killed"] = true;
    j["sessions"].push_back(row);
  }
  j["tables"] = json::array();
  for (const auto& [key, t] : s.tables) j["tables"].push_back(TableToJson(t));
  j["faults"] = FaultsToJson(s.faults);
  j["next_sid"] = s.next_sid;
  j["next_serial"] = s.next_serial;
  j["instance"] = s.instance;
  j["sleep_scale"] = s.sleep_scale;
  if (s.round_trip_ms > 0) j["round_trip_ms"] = s.round_trip_ms;
  if (!s.services.empty()) j["services"] = s.services;
  if (!s.external_user.empty()) j["external_user"] = s.external_user;
  if (s.verifier_types) j["verifier_types"] = VerifierTypesToJson(*s.verifier_types);
  // Written only when it differs from 19, the value StateFromJson assumes; the two must change
  // together.
  if (s.server_version != 19) j["server_version"] = s.server_version;
  return j;
}

// Follows the rule for SQL identifiers: alice becomes ALICE, while "Mixed" in double quotes loses
// the quotes and keeps its case. A lone quote character is too short to be a pair and is treated
// as an ordinary name.
std::string NormalizeUserName(const std::string& name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    return name.substr(1, name.size() - 2);
  }
  return Upper(name);
}

State EmptyState() {
  State s;
  const char* user = std::getenv("ORACLE_STANDIN_ADMIN_USER");
  const char* password = std::getenv("ORACLE_STANDIN_ADMIN_PASSWORD");
  // Both variables must be set and not empty; otherwise there is no administrator at all rather
  // than one without a password.
  if (user && *user && password && *password) {
    Account a;
    a.name = NormalizeUserName(user);
    a.verifier = MakeVerifier(password);
    a.net = MakeNetVerifiers(password, DefaultVerifierTypes());
    s.admin = a;
  }
  if (const char* trip = std::getenv("ORACLE_STANDIN_ROUND_TRIP_MS"); trip && *trip) {
    char* end = nullptr;
    const double ms = std::strtod(trip, &end);
    // The whole text must be a number within the range StateFromJson accepts. A value such as
    // "5ms" stops at the m and is ignored, leaving the default, whereas a bad value in a document
    // is an error.
    if (*end == '\0' && ms >= 0 && ms <= 60000) s.round_trip_ms = ms;
  }
  s.faults.stuck_services = StuckServicesFromEnv();
  return s;
}

}  // namespace oracle_standin
