/*
 * Checks the login cryptography in two ways: fixed inputs against answers computed elsewhere, and
 * whole exchanges in which each end derives its own keys. The fixed answers catch a mistake that
 * encryption and decryption share, which a round trip would hide. The exchange goes from cipher
 * key to session keys, combo key, password and server proof, each step needing the one before.
 */
#include "oranet/auth_crypto.h"

#include <string>

#include <gtest/gtest.h>

namespace oranet {
namespace {

// Gives `n` consecutive byte values from `from` on, so inputs are repeatable and, up to 256 bytes,
// no two positions match: Bytes(0x10, 16) is 0x10 to 0x1F.
std::string Bytes(int from, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(from + i));
  return s;
}

// Values computed independently (Python's hashlib and the openssl command line).
TEST(AuthCryptoTest, VerifiersMatchKnownAnswers) {
  EXPECT_EQ(Hex(MakeVerifier11g("tiger", Bytes(1, 10)).hash),
            "7B6F64293543572726E717DE67E4CCFD30B605BA");
  EXPECT_EQ(Hex(PasswordKey12c("tiger", Bytes(0x10, 16), 4096)),
            "29C7D07C5B45AB005480A73A8F2851CBF03EDE128E0EF298E3F6A7FCFF98B4AF"
            "1B850E188AD7F8F8C486BBFA0F747647FE20631986B647946DFD22B55125F562");
  EXPECT_EQ(Hex(MakeVerifier12c("tiger", Bytes(0x10, 16), 4096).hash),
            "7854B0D33BC27378673C135EC3F216156ECF9ACD0BDD00DD253A930D0FB25B48"
            "988794FEBF53BE2BC08CBED86C4E53629D43DC8B84DD89E7913E35CAD0E1358D");
}

TEST(AuthCryptoTest, ComboKeysAndCipherMatchKnownAnswers) {
  // The two keys differ because the 12c derivation joins client key and server key in a fixed
  // order; equal keys would hide a swap.
  const std::string a = Bytes(0xA0, 48), b = Bytes(0x30, 48);
  EXPECT_EQ(Hex(ComboKey12c(a, b, Bytes(0xC0, 16), 3)),
            "1FAA939634F46B409DA526A4D592AB07343DB05463DAC9A220A8608592DD171B");
  EXPECT_EQ(Hex(ComboKey11g(a, b)), "918ACFBDA467FF7753F1F4A44F9CFE9C6955E4636DA71751");
  auto enc = AesCbcEncrypt(Bytes(0, 32), Bytes(0x40, 32));
  ASSERT_TRUE(enc.ok());
  EXPECT_EQ(Hex(*enc), "A37EDF3F975ABAEF937B62C78D5BB157A36E5F05BA7CCE858453A779401A16DD");
  EXPECT_EQ(*AesCbcDecrypt(Bytes(0, 32), *enc), Bytes(0x40, 32));
  EXPECT_FALSE(AesCbcEncrypt(Bytes(0, 32), "not whole").ok());
  // The data is one whole block, so only the 20-byte key can cause this refusal.
  EXPECT_FALSE(AesCbcEncrypt(Bytes(0, 20), Bytes(0, 16)).ok());
}

// Both ends of a login, each with only what it knows: the server its verifier, the client
// the password.
TEST(AuthCryptoTest, ExchangeAgreesOnlyWhenThePasswordIsRight) {
  for (bool twelve : {false, true}) {
    for (const char* attempt : {"s3cret pw", "wrong"}) {
      const std::string password = "s3cret pw";
      Verifier11g v11 = MakeVerifier11g(password, Bytes(1, 10));
      Verifier12c v12 = MakeVerifier12c(password, Bytes(0x10, 16), 64);
      const std::string server_cipher = twelve ? SessionCipherKey(v12) : SessionCipherKey(v11);
      const std::string server_key = Bytes(0x50, twelve ? 32 : 48);
      auto sent = AesCbcEncrypt(server_cipher, server_key);
      ASSERT_TRUE(sent.ok());

      // The client derives the cipher key from the password it was given.
      const std::string client_cipher =
          twelve ? SessionCipherKey(MakeVerifier12c(attempt, Bytes(0x10, 16), 64))
                 : SessionCipherKey(MakeVerifier11g(attempt, Bytes(1, 10)));
      // CBC without padding cannot notice a wrong key: a wrong password yields other bytes, not an
      // error, and the mismatch shows only once the combo keys are used.
      auto their_server_key = AesCbcDecrypt(client_cipher, *sent);
      ASSERT_TRUE(their_server_key.ok());
      const std::string client_key = Bytes(0x90, twelve ? 32 : 48);
      auto client_sent = AesCbcEncrypt(client_cipher, client_key);
      const std::string csk = Bytes(0x60, 16);
      const std::string client_combo = twelve ? ComboKey12c(*their_server_key, client_key, csk, 3)
                                              : ComboKey11g(*their_server_key, client_key);
      auto password_hex = EncryptPassword(client_combo, attempt, Bytes(0, 16));
      ASSERT_TRUE(password_hex.ok());

      auto got_client_key = AesCbcDecrypt(server_cipher, *client_sent);
      const std::string server_combo = twelve ? ComboKey12c(server_key, *got_client_key, csk, 3)
                                              : ComboKey11g(server_key, *got_client_key);
      auto got_password = DecryptPassword(server_combo, *password_hex);
      const bool right = std::string(attempt) == password;
      if (right) {
        ASSERT_TRUE(got_password.ok());
        EXPECT_EQ(*got_password, password);
        auto proof = MakeServerResponse(server_combo, Bytes(7, 16));
        ASSERT_TRUE(proof.ok());
        EXPECT_TRUE(CheckServerResponse(client_combo, *proof));
      } else {
        // Under a wrong combo key the padding bytes are arbitrary and can look valid by chance, so
        // either an error or a different text counts as a refusal.
        EXPECT_TRUE(!got_password.ok() || *got_password != password);
        auto proof = MakeServerResponse(server_combo, Bytes(7, 16));
        EXPECT_FALSE(CheckServerResponse(client_combo, *proof))
            << "a server without the verifier cannot prove itself";
      }
    }
  }
}

TEST(AuthCryptoTest, PasswordsOfEveryLengthRoundTrip) {
  const std::string combo = Bytes(3, 32);
  // The lengths sit around block edges: after the 16 random bytes, 15 leaves one byte to fill and
  // 17 leaves fifteen. One cipher block is 32 hexadecimal digits, hence the size check.
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 100u}) {
    std::string pw(n, 'p');
    auto hex = EncryptPassword(combo, pw, Bytes(0, 16));
    ASSERT_TRUE(hex.ok());
    EXPECT_EQ(hex->size() % 32, 0u);
    EXPECT_EQ(*DecryptPassword(combo, *hex), pw);
  }
  const std::string key = Bytes(9, 64);
  auto speedy = EncryptSpeedyKey(combo, key, Bytes(0, 16));
  ASSERT_TRUE(speedy.ok());
  // 16 random bytes and the 64-byte key make 80, already whole blocks, so the text has 160 digits
  // and no padding.
  EXPECT_EQ(speedy->size(), 160u);
  EXPECT_EQ(*DecryptSpeedyKey(combo, *speedy), key);
  // The first text is not hexadecimal; the second decodes to a single byte, which is not a whole
  // block.
  EXPECT_FALSE(DecryptPassword(combo, "ZZ").ok());
  EXPECT_FALSE(DecryptPassword(combo, "00").ok());
}

}  // namespace
}  // namespace oranet
