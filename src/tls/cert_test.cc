#include "tls/cert.h"

#include <ctime>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tls {
namespace {

X509* ParseDER(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

std::string NameEntry(X509_NAME* name, int nid) {
  char buf[256] = {0};
  X509_NAME_get_text_by_NID(name, nid, buf, sizeof buf);
  return buf;
}

bool Critical(X509* cert, int nid) {
  int idx = X509_get_ext_by_NID(cert, nid, -1);
  return idx >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert, idx)) == 1;
}

time_t AsTime(const ASN1_TIME* t) {
  struct tm tm = {};
  ASN1_TIME_to_tm(t, &tm);
  return timegm(&tm);
}

TEST(CertTest, CertificateFollowsTheTemplate) {
  time_t before = std::time(nullptr);
  base::Result<GeneratedCert> gen = GenerateCert();
  time_t after = std::time(nullptr);
  ASSERT_TRUE(gen.ok()) << gen.error().text();
  EXPECT_EQ(gen->key_pem.rfind("-----BEGIN EC PRIVATE KEY-----", 0), 0u);
  base::Result<std::string> der = CertificateDER(gen->cert_pem);
  ASSERT_TRUE(der.ok());
  X509* cert = ParseDER(*der);
  ASSERT_NE(cert, nullptr);

  EXPECT_EQ(X509_get_version(cert), 2);
  X509_NAME* subject = X509_get_subject_name(cert);
  EXPECT_EQ(NameEntry(subject, NID_commonName), "localhost");
  EXPECT_EQ(NameEntry(subject, NID_organizationName), "Orlenbury");
  EXPECT_EQ(X509_NAME_entry_count(subject), 2);
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert)), 0);

  EXPECT_EQ(X509_get_key_usage(cert),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT |
                                  KU_KEY_CERT_SIGN));
  EXPECT_TRUE(Critical(cert, NID_key_usage));
  EXPECT_TRUE(Critical(cert, NID_basic_constraints));
  EXPECT_FALSE(Critical(cert, NID_ext_key_usage));

  auto* eku =
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
  ASSERT_NE(eku, nullptr);
  ASSERT_EQ(sk_ASN1_OBJECT_num(eku), 2);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)), NID_client_auth);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 1)), NID_server_auth);
  EXTENDED_KEY_USAGE_free(eku);

  auto* bc = static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr));
  ASSERT_NE(bc, nullptr);
  EXPECT_TRUE(bc->ca);
  EXPECT_EQ(bc->pathlen, nullptr);
  BASIC_CONSTRAINTS_free(bc);

  auto* san =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(san, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(san), 1);
  GENERAL_NAME* dns = sk_GENERAL_NAME_value(san, 0);
  ASSERT_EQ(dns->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns->d.dNSName))),
            "localhost");
  GENERAL_NAMES_free(san);

  EXPECT_NE(X509_get0_subject_key_id(cert), nullptr);
  EXPECT_EQ(X509_get0_authority_key_id(cert), nullptr);
  EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA512);
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  char curve[64] = {0};
  size_t len = 0;
  EVP_PKEY_get_utf8_string_param(pub, "group", curve, sizeof curve, &len);
  EXPECT_STREQ(curve, "secp521r1");  // OpenSSL's name for NIST P-521

  time_t not_before = AsTime(X509_get0_notBefore(cert));
  time_t not_after = AsTime(X509_get0_notAfter(cert));
  EXPECT_GE(not_before, before - 30);
  EXPECT_LE(not_before, after - 30);
  EXPECT_GE(not_after, before + 262980L * 3600L);
  EXPECT_LE(not_after, after + 262980L * 3600L);

  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);
  X509_free(cert);
}

TEST(CertTest, TwoStartsGiveDifferentKeysAndSerials) {
  base::Result<GeneratedCert> a = GenerateCert();
  base::Result<GeneratedCert> b = GenerateCert();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->key_pem, b->key_pem);
  X509* ca = ParseDER(*CertificateDER(a->cert_pem));
  X509* cb = ParseDER(*CertificateDER(b->cert_pem));
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(ca), X509_get0_serialNumber(cb)), 0);
  X509_free(ca);
  X509_free(cb);
}

}  // namespace
}  // namespace tls
