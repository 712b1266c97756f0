// The password verifiers an account keeps for logins over Oracle Net, as Oracle's dictionary
// holds them: the 11g verifier (SHA-1 with a 10-byte salt) and the 12c verifier (PBKDF2-SHA512
// with a 16-byte salt and an iteration count). Which of them an account gets is chosen per
// account, else per database, else by the process: the client library derives none (a 12c
// verifier costs milliseconds), the network listener both. Values and pure functions, apart
// from the process-wide default, which is read and set atomically.
#ifndef TOOLS_ORACLE_STANDIN_NET_VERIFIERS_H_
#define TOOLS_ORACLE_STANDIN_NET_VERIFIERS_H_

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "oranet/auth_crypto.h"

namespace oracle_standin {

// Bits of a set of verifier types.
constexpr uint8_t kVerifierType11g = 1;
constexpr uint8_t kVerifierType12c = 2;

struct NetVerifiers {
  std::optional<oranet::Verifier11g> v11g;
  std::optional<oranet::Verifier12c> v12c;

  bool empty() const { return !v11g && !v12c; }
};

// Fresh verifiers of the chosen `types` for `password`, with random salts.
NetVerifiers MakeNetVerifiers(const std::string& password, uint8_t types);

// {"11G": {"salt": hex, "hash": hex}, "12C": {"salt": hex, "hash": hex, "iterations": n}};
// nothing and `*error` set on a malformed object.
std::optional<NetVerifiers> NetVerifiersFromJson(const nlohmann::json& j, std::string* error);
nlohmann::json NetVerifiersToJson(const NetVerifiers& v);
// ["11G", "12C"] (either case); nothing and `*error` set on anything else.
std::optional<uint8_t> VerifierTypesFromJson(const nlohmann::json& j, std::string* error);
nlohmann::json VerifierTypesToJson(uint8_t types);

// The types a process derives when neither the account nor the database chooses.
void SetDefaultVerifierTypes(uint8_t types);
uint8_t DefaultVerifierTypes();

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_NET_VERIFIERS_H_
