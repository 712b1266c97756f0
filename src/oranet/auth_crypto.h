// The cryptography of Oracle's password login ("O5LOGON"), for both ends: the 11g verifier
// (SHA-1 over the password and a 10-byte salt) and the 12c verifier (SHA-512 over a PBKDF2-
// SHA512 key of the password, with a 16-byte salt and an iteration count); the session-key
// exchange, where each side sends a random key encrypted under a key derived from the
// verifier and both combine the two into a "combo" key; and what travels under the combo key:
// the password, the 12c "speedy key" and the server's proof that it knew the verifier. AES-CBC
// with a zero IV throughout, as the protocol has it. Pure functions over byte strings (apart
// from the random bytes callers pass in); thread-safe.
#ifndef ORANET_AUTH_CRYPTO_H_
#define ORANET_AUTH_CRYPTO_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace oranet {

constexpr size_t kSalt11gSize = 10;
constexpr size_t kSalt12cSize = 16;
constexpr uint32_t kDefaultPbkdf2Iterations = 4096;  // Oracle's default verifier cost
constexpr uint32_t kDefaultSderCount = 3;            // rounds of the 12c combo-key derivation
constexpr size_t kServerKey11gSize = 48;
constexpr size_t kServerKey12cSize = 32;

struct Verifier11g {
  std::string salt;  // 10 bytes
  std::string hash;  // SHA-1(password || salt), 20 bytes
};

struct Verifier12c {
  std::string salt;  // 16 bytes
  uint32_t iterations = kDefaultPbkdf2Iterations;
  std::string hash;  // SHA-512(PasswordKey12c || salt), 64 bytes
};

// Upper-case hexadecimal, as the login exchange carries binary values.
std::string Hex(std::string_view bytes);
base::Result<std::string> Unhex(std::string_view hex);

Verifier11g MakeVerifier11g(std::string_view password, std::string salt);
Verifier12c MakeVerifier12c(std::string_view password, std::string salt, uint32_t iterations);
// PBKDF2-SHA512(password, salt || "AUTH_PBKDF2_SPEEDY_KEY", iterations), 64 bytes: the key the
// 12c verifier hashes and the client proves it holds.
std::string PasswordKey12c(std::string_view password, std::string_view salt, uint32_t iterations);
// SHA-512(password_key || salt): the 12c verifier's hash of a password key.
std::string HashPasswordKey12c(std::string_view password_key, std::string_view salt);

// The key that encrypts the session keys: the 11g hash and four zero bytes (AES-192), or the
// first 32 bytes of the 12c hash (AES-256).
std::string SessionCipherKey(const Verifier11g& v);
std::string SessionCipherKey(const Verifier12c& v);

// AES-CBC, zero IV, no padding; `data` must be whole 16-byte blocks. The key's length (16,
// 24 or 32) picks the variant.
base::Result<std::string> AesCbcEncrypt(std::string_view key, std::string_view data);
base::Result<std::string> AesCbcDecrypt(std::string_view key, std::string_view data);

// The combo keys: 11g from bytes 16 to 40 of both 48-byte session keys (MD5 of their XOR, 24
// bytes); 12c by PBKDF2-SHA512 over the hexadecimal text of client key || server key.
std::string ComboKey11g(std::string_view server_key, std::string_view client_key);
std::string ComboKey12c(std::string_view server_key, std::string_view client_key,
                        std::string_view csk_salt, uint32_t sder_count);

// The password (AUTH_PASSWORD): `random16` || password, padded to whole blocks (n bytes of
// value n), encrypted under the combo key, in hexadecimal.
base::Result<std::string> EncryptPassword(std::string_view combo_key, std::string_view password,
                                          std::string_view random16);
base::Result<std::string> DecryptPassword(std::string_view combo_key, std::string_view hex);
// The 12c speedy key (AUTH_PBKDF2_SPEEDY_KEY): `random16` || the 64-byte password key,
// encrypted, in hexadecimal.
base::Result<std::string> EncryptSpeedyKey(std::string_view combo_key,
                                           std::string_view password_key,
                                           std::string_view random16);
base::Result<std::string> DecryptSpeedyKey(std::string_view combo_key, std::string_view hex);
// The server's proof (AUTH_SVR_RESPONSE): `random16` || "SERVER_TO_CLIENT", encrypted, in
// hexadecimal; a client accepts it only if it decrypts to that text under its own combo key.
base::Result<std::string> MakeServerResponse(std::string_view combo_key, std::string_view random16);
bool CheckServerResponse(std::string_view combo_key, std::string_view hex);

// True when `a` and `b` hold the same bytes, in time independent of where they differ.
bool SameBytes(std::string_view a, std::string_view b);

}  // namespace oranet

#endif  // ORANET_AUTH_CRYPTO_H_
