/*
 * Pins down the small value types and helpers of the database interface: how credential types
 * print and validate, how a response's config receives the supported types, where the zero instant
 * lies and how a version is read from a database. Each test builds its own objects, so no state
 * passes between them.
 */
#include "dbplugin/database.h"

#include <gtest/gtest.h>

#include "dbplugin/testing/fake_database.h"

namespace dbplugin {
namespace {

TEST(CredentialTypeTest, TextsAndValidity) {
  // Values outside 0 to 2 still print, with the number in parentheses, but aren't valid. INT64_MIN
  // has no positive counterpart, so its text can't be made by negating first.
  struct Case {
    int64_t value;
    const char* text;
    bool valid;
  } cases[] = {
      {0, "password", true},
      {1, "rsa_private_key", true},
      {2, "client_certificate", true},
      {3, "CredentialType(3)", false},
      {-1, "CredentialType(-1)", false},
      {INT64_MIN, "CredentialType(-9223372036854775808)", false},
  };
  for (const Case& c : cases) {
    CredentialType t(c.value);
    EXPECT_EQ(t.String(), c.text) << c.value;
    EXPECT_EQ(t.IsACredentialType(), c.valid) << c.value;
  }
  EXPECT_EQ(CredentialType(), kCredentialTypePassword);
}

TEST(InitializeResponseTest, SetSupportedCredentialTypesKeepsOrderAndReplaces) {
  InitializeResponse resp;
  resp.config = {{"connection_url", "x"}, {"supported_credential_types", 7}};
  resp.SetSupportedCredentialTypes({kCredentialTypeClientCertificate, kCredentialTypePassword});
  EXPECT_EQ(resp.config["supported_credential_types"],
            ConfigMap::array({"client_certificate", "password"}));
  EXPECT_EQ(resp.config["connection_url"], "x");

  // An empty list must still write an array, replacing the two earlier names.
  resp.SetSupportedCredentialTypes({});
  EXPECT_TRUE(resp.config["supported_credential_types"].is_array());
  EXPECT_TRUE(resp.config["supported_credential_types"].empty());
}

TEST(InitializeResponseTest, SetSupportedCredentialTypesOnNullConfigMakesAnObject) {
  InitializeResponse resp;
  resp.config = nullptr;
  resp.SetSupportedCredentialTypes({CredentialType(5)});
  // A failure stops the test here, since the lookup below needs an object.
  ASSERT_TRUE(resp.config.is_object());
  EXPECT_EQ(resp.config["supported_credential_types"], ConfigMap::array({"CredentialType(5)"}));
}

TEST(InstantTest, DefaultIsTheZeroInstant) {
  Instant zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.seconds, -62135596800);
  EXPECT_FALSE(Instant::FromUnix(0, 0).IsZero());
  EXPECT_FALSE(Instant::FromUnix(kZeroInstantSeconds, 1).IsZero());
  // -62135596800 seconds is exactly -719162 days of 86400 seconds, which the calendar turns into 1
  // January of year 1.
  auto days = std::chrono::floor<std::chrono::days>(zero.ToSysSeconds());
  std::chrono::year_month_day ymd{days};
  EXPECT_EQ(static_cast<int>(ymd.year()), 1);
  EXPECT_EQ(static_cast<unsigned>(ymd.month()), 1u);
  EXPECT_EQ(static_cast<unsigned>(ymd.day()), 1u);
}

TEST(VersionTextTest, ReadsTheCapabilityOnlyWhenOffered) {
  dbplugin::testing::FakeDatabase plain;
  dbplugin::testing::FakeVersionedDatabase versioned("v1.2.3");
  EXPECT_EQ(VersionText(plain), "");
  EXPECT_EQ(VersionText(versioned), "v1.2.3");
}

}  // namespace
}  // namespace dbplugin
