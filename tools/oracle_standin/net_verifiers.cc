/*
 * Makes the password verifiers of an account and converts them, and the sets of verifier types, to
 * and from JSON. A set of types is a bit mask, which the making of verifiers and both directions
 * of the type list share. The parsers return nothing and fill the error text at the first fault,
 * so a caller gets a complete result or none. The process-wide default mask is the one piece of
 * shared state; it is not consulted when verifiers are made here, so callers pass the types they
 * want.
 */
#include "tools/oracle_standin/net_verifiers.h"

#include <atomic>
#include <cstdlib>

#include "base/random.h"

namespace oracle_standin {
namespace {

using nlohmann::json;

std::atomic<uint8_t> default_types{0};

std::string Salt(size_t n) {
  std::string salt(n, '\0');
  // Without random bytes the process ends, since a salt left at zeros would be the same for
  // different accounts.
  if (!base::SecureRandomBytes(salt.data(), n).ok()) std::abort();
  return salt;
}

// The bytes of a hexadecimal member of `j`, which must have `size` of them.
bool HexMember(const json& j, const char* key, size_t size, std::string* out, std::string* error) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) {
    *error = std::string("a verifier needs a \"") + key + "\" text";
    return false;
  }
  auto bytes = oranet::Unhex(it->get<std::string>());
  // The size is counted after decoding: a 20-byte hash needs 40 hexadecimal digits.
  if (!bytes.ok() || bytes->size() != size) {
    *error = std::string("a verifier's \"") + key + "\" must be " + std::to_string(size) +
             " bytes in hexadecimal";
    return false;
  }
  *out = std::move(*bytes);
  return true;
}

}  // namespace

NetVerifiers MakeNetVerifiers(const std::string& password, uint8_t types) {
  NetVerifiers v;
  if (types & kVerifierType11g) {
    v.v11g = oranet::MakeVerifier11g(password, Salt(oranet::kSalt11gSize));
  }
  if (types & kVerifierType12c) {
    v.v12c = oranet::MakeVerifier12c(password, Salt(oranet::kSalt12cSize),
                                     oranet::kDefaultPbkdf2Iterations);
  }
  return v;
}

std::optional<NetVerifiers> NetVerifiersFromJson(const json& j, std::string* error) {
  NetVerifiers v;
  // JSON null means no verifiers and is no error: the result is an empty set, not an empty
  // optional.
  if (j.is_null()) return v;
  if (!j.is_object()) {
    *error = "\"verifiers\" must be an object";
    return std::nullopt;
  }
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string key = it.key();
    if (!it->is_object()) {
      *error = "verifier \"" + key + "\" must be an object";
      return std::nullopt;
    }
    // Both spellings fill the same member, so if an object has both, the one visited later stays.
    if (key == "11G" || key == "11g") {
      oranet::Verifier11g x;
      if (!HexMember(*it, "salt", oranet::kSalt11gSize, &x.salt, error) ||
          !HexMember(*it, "hash", 20, &x.hash, error)) {
        return std::nullopt;
      }
      v.v11g = std::move(x);
    } else if (key == "12C" || key == "12c") {
      oranet::Verifier12c x;
      if (!HexMember(*it, "salt", oranet::kSalt12cSize, &x.salt, error) ||
          !HexMember(*it, "hash", 64, &x.hash, error)) {
        return std::nullopt;
      }
      auto n = it->find("iterations");
      // Presence and type are tested before the number is read, and the range is checked in 64
      // bits, so the narrowing to 32 bits below cannot lose anything.
      if (n == it->end() || !n->is_number_integer() || n->get<int64_t>() < 1 ||
          n->get<int64_t>() > 10000000) {
        *error = "a 12C verifier needs \"iterations\" between 1 and 10000000";
        return std::nullopt;
      }
      x.iterations = static_cast<uint32_t>(n->get<int64_t>());
      v.v12c = std::move(x);
    } else {
      *error = "unknown verifier type \"" + key + "\" (11G or 12C)";
      return std::nullopt;
    }
  }
  return v;
}

json NetVerifiersToJson(const NetVerifiers& v) {
  json j = json::object();
  if (v.v11g) j["11G"] = {{"salt", oranet::Hex(v.v11g->salt)}, {"hash", oranet::Hex(v.v11g->hash)}};
  if (v.v12c) {
    j["12C"] = {{"salt", oranet::Hex(v.v12c->salt)},
                {"hash", oranet::Hex(v.v12c->hash)},
                {"iterations", v.v12c->iterations}};
  }
  return j;
}

// An empty list gives 0, a choice of no verifiers, which differs from the empty optional of an
// error. Repeated names set the same bit again.
std::optional<uint8_t> VerifierTypesFromJson(const json& j, std::string* error) {
  if (!j.is_array()) {
    *error = "\"verifier_types\" must be a list such as [\"11G\", \"12C\"]";
    return std::nullopt;
  }
  uint8_t types = 0;
  for (const auto& t : j) {
    const std::string s = t.is_string() ? t.get<std::string>() : "";
    if (s == "11G" || s == "11g") {
      types |= kVerifierType11g;
    } else if (s == "12C" || s == "12c") {
      types |= kVerifierType12c;
    } else {
      *error = "unknown verifier type in \"verifier_types\" (11G or 12C)";
      return std::nullopt;
    }
  }
  return types;
}

json VerifierTypesToJson(uint8_t types) {
  json j = json::array();
  if (types & kVerifierType11g) j.push_back("11G");
  if (types & kVerifierType12c) j.push_back("12C");
  return j;
}

void SetDefaultVerifierTypes(uint8_t types) { default_types.store(types); }

uint8_t DefaultVerifierTypes() { return default_types.load(); }

}  // namespace oracle_standin
