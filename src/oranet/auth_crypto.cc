/*
 * Derives the keys and sealed values of a password logon for two verifier families, 11g on SHA-1
 * and MD5, 12c on PBKDF2 and SHA-512. A password and salt become a verifier, SessionCipherKey
 * turns that into the AES key for the session keys, and a ComboKey function mixes both sides'
 * session keys into the key that seals the password, the speedy key and the server's proof. Sealed
 * values are 16 random bytes and then the secret, in hexadecimal, so the matching readers drop the
 * first block. The functions hold no state; the caller supplies the random bytes.
 */
#include "oranet/auth_crypto.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace oranet {
namespace {

constexpr std::string_view kSpeedyKeySuffix = "AUTH_PBKDF2_SPEEDY_KEY";
// Sixteen characters, exactly one AES block, so the proof is sealed without padding.
constexpr std::string_view kServerProof = "SERVER_TO_CLIENT";
constexpr size_t kBlock = 16;

// Hashes `a` and then `b`, which gives the same digest as their concatenation.
std::string Digest(const EVP_MD* md, std::string_view a, std::string_view b = {}) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), md, nullptr);
  EVP_DigestUpdate(ctx.get(), a.data(), a.size());
  EVP_DigestUpdate(ctx.get(), b.data(), b.size());
  EVP_DigestFinal_ex(ctx.get(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Pbkdf2(std::string_view password, std::string_view salt, uint32_t iterations,
                   size_t length) {
  std::string out(length, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha512(),
                    static_cast<int>(length), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

const EVP_CIPHER* CipherFor(size_t key_size) {
  switch (key_size) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
  }
  return nullptr;
}

base::Result<std::string> Crypt(std::string_view key, std::string_view data, bool encrypt) {
  const EVP_CIPHER* cipher = CipherFor(key.size());
  if (!cipher) return base::Error::New("AES key of " + std::to_string(key.size()) + " bytes");
  // Padding is switched off below, so a partial block could not be processed; callers pad first or
  // pass whole blocks.
  if (data.size() % kBlock != 0) {
    return base::Error::New("AES data of " + std::to_string(data.size()) +
                            " bytes is not whole blocks");
  }
  // Every call starts from this same vector. In sealed values it is the random first block that
  // makes equal secrets encrypt differently, so random16 must be fresh each time.
  unsigned char iv[kBlock] = {};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, iv, encrypt ? 1 : 0) != 1) {
    return base::Error::New("AES initialisation failed");
  }
  // Has to follow the initialisation. With OpenSSL's default padding, encryption would add a block
  // and decryption would try to strip one.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // One spare block for what the cipher may write; the resize below cuts the text to its real
  // length.
  std::string out(data.size() + kBlock, '\0');
  int n = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1) {
    return base::Error::New("AES failed");
  }
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// `random16` and then `secret`, encrypted under `combo_key`, in hexadecimal; the plain text is
// wiped. `pad` fills the last block as PKCS#7 does, for a secret of any length.
base::Result<std::string> SealHex(std::string_view combo_key, std::string_view random16,
                                  std::string_view secret, bool pad) {
  std::string plain(random16);
  plain.append(secret);
  if (pad) {
    // With 16 random bytes and an 8-byte password, 24 % 16 = 8, so eight bytes of value 8 bring it
    // to 32. A 16-byte password gets a whole block of sixteens, so there is always a last byte to
    // read the padding length from.
    const size_t n = kBlock - plain.size() % kBlock;
    plain.append(n, static_cast<char>(n));
  }
  auto enc = Crypt(combo_key, plain, true);
  // Done before the result is checked, so the plain text is wiped on failure too.
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!enc.ok()) return enc.error();
  return Hex(*enc);
}

}  // namespace

// The upper case matters beyond looks: ComboKey12c feeds this text into PBKDF2, so lower case
// would give a different key.
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Accepts both cases and returns an error at the first character that is not a digit; "41" gives
// the byte 0x41.
base::Result<std::string> Unhex(std::string_view hex) {
  if (hex.size() % 2 != 0) return base::Error::New("hexadecimal text of odd length");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return base::Error::New("not hexadecimal text");
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

Verifier11g MakeVerifier11g(std::string_view password, std::string salt) {
  Verifier11g v;
  // Must come before the salt is moved away on the next line.
  v.hash = Digest(EVP_sha1(), password, salt);
  v.salt = std::move(salt);
  return v;
}

std::string PasswordKey12c(std::string_view password, std::string_view salt, uint32_t iterations) {
  std::string s(salt);
  s.append(kSpeedyKeySuffix);
  return Pbkdf2(password, s, iterations, 64);
}

// Starts from the password key, not the password, so the output of DecryptSpeedyKey can be turned
// into a hash comparable with Verifier12c's without running PBKDF2 again.
std::string HashPasswordKey12c(std::string_view password_key, std::string_view salt) {
  return Digest(EVP_sha512(), password_key, salt);
}

Verifier12c MakeVerifier12c(std::string_view password, std::string salt, uint32_t iterations) {
  Verifier12c v;
  v.iterations = iterations;
  v.hash = HashPasswordKey12c(PasswordKey12c(password, salt, iterations), salt);
  v.salt = std::move(salt);
  return v;
}

// SHA-1 gives 20 bytes; four zero bytes extend them to the 24 that select AES-192 in CipherFor.
std::string SessionCipherKey(const Verifier11g& v) { return v.hash + std::string(4, '\0'); }

// The first half of the 64-byte SHA-512 hash, which selects AES-256.
std::string SessionCipherKey(const Verifier12c& v) { return v.hash.substr(0, 32); }

base::Result<std::string> AesCbcEncrypt(std::string_view key, std::string_view data) {
  return Crypt(key, data, true);
}

base::Result<std::string> AesCbcDecrypt(std::string_view key, std::string_view data) {
  return Crypt(key, data, false);
}

// Mixes bytes 16 to 39 of the two session keys by XOR; bytes missing from a shorter key count as
// zero. The MD5 digests of the first 16 and the last 8 mixed bytes make 32 bytes, cut to 24 for
// AES-192.
std::string ComboKey11g(std::string_view server_key, std::string_view client_key) {
  std::string mixed(24, '\0');
  for (size_t i = 0; i < 24; ++i) {
    const size_t at = 16 + i;
    const char a = at < server_key.size() ? server_key[at] : 0;
    const char b = at < client_key.size() ? client_key[at] : 0;
    mixed[i] = static_cast<char>(a ^ b);
  }
  std::string key = Digest(EVP_md5(), std::string_view(mixed).substr(0, 16)) +
                    Digest(EVP_md5(), std::string_view(mixed).substr(16));
  return key.substr(0, 24);
}

std::string ComboKey12c(std::string_view server_key, std::string_view client_key,
                        std::string_view csk_salt, uint32_t sder_count) {
  // The client's half goes first; both sides must keep this order to reach the same key. Two
  // 32-byte halves become 128 hexadecimal characters, which serve as the PBKDF2 password.
  std::string both(client_key.substr(0, 32));
  both.append(server_key.substr(0, 32));
  return Pbkdf2(Hex(both), csk_salt, sder_count, 32);
}

base::Result<std::string> EncryptPassword(std::string_view combo_key, std::string_view password,
                                          std::string_view random16) {
  return SealHex(combo_key, random16, password, true);
}

base::Result<std::string> DecryptPassword(std::string_view combo_key, std::string_view hex) {
  auto bytes = Unhex(hex);
  if (!bytes.ok()) return bytes.error();
  auto plain = Crypt(combo_key, *bytes, false);
  if (!plain.ok()) return plain.error();
  // The last byte gives the padding length. Of 32 decrypted bytes ending in 8, the password is the
  // 8 bytes from offset 16; if they end in 16, it is empty.
  const size_t n = plain->empty() ? 0 : static_cast<uint8_t>(plain->back());
  if (plain->size() < kBlock + 1 || n < 1 || n > kBlock || plain->size() < kBlock + n) {
    return base::Error::New("the encrypted password does not decrypt");
  }
  // Every padding byte must repeat the length. A wrong key usually fails here, with the same
  // message as the range check above.
  for (size_t i = plain->size() - n; i < plain->size(); ++i) {
    if (static_cast<uint8_t>((*plain)[i]) != n) {
      return base::Error::New("the encrypted password does not decrypt");
    }
  }
  std::string password = plain->substr(kBlock, plain->size() - kBlock - n);
  OPENSSL_cleanse(plain->data(), plain->size());
  return password;
}

// No padding is added: 16 random bytes and the 64-byte key already make five whole blocks.
base::Result<std::string> EncryptSpeedyKey(std::string_view combo_key,
                                           std::string_view password_key,
                                           std::string_view random16) {
  return SealHex(combo_key, random16, password_key, false);
}

base::Result<std::string> DecryptSpeedyKey(std::string_view combo_key, std::string_view hex) {
  auto bytes = Unhex(hex);
  if (!bytes.ok()) return bytes.error();
  // 80 bytes exactly. Since there is no padding to check, a wrong combo key is not noticed here
  // and merely yields 64 different bytes, so the caller has to verify the result.
  if (bytes->size() != kBlock + 64) return base::Error::New("speedy key of the wrong length");
  auto plain = Crypt(combo_key, *bytes, false);
  if (!plain.ok()) return plain.error();
  return plain->substr(kBlock);
}

base::Result<std::string> MakeServerResponse(std::string_view combo_key,
                                             std::string_view random16) {
  return SealHex(combo_key, random16, kServerProof, false);
}

bool CheckServerResponse(std::string_view combo_key, std::string_view hex) {
  auto bytes = Unhex(hex);
  if (!bytes.ok() || bytes->size() < 2 * kBlock) return false;
  // Only the first two blocks are decrypted; CBC does not need later ones, so a longer response is
  // accepted and its rest ignored.
  auto plain = Crypt(combo_key, std::string_view(*bytes).substr(0, 2 * kBlock), false);
  return plain.ok() && plain->substr(kBlock, kBlock) == kServerProof;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ. The sizes are compared first, so it
// never reads past the shorter text.
bool SameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace oranet
