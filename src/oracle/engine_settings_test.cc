/*
 * Checks how a configuration's template text becomes a username. CheckEngineSettings compiles the
 * text, then GenerateUsername renders it with a display name and a role name and validates the
 * result. The cases cover the default template, output that is no Oracle identifier, and settings
 * without a template.
 */
#include "oracle/engine_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace oracle {
namespace {

using nlohmann::json;
using ::testing::MatchesRegex;

EngineSettings SettingsWithTemplate(const std::string& text) {
  json config = json::object();
  // An empty text leaves the key out, so the default template is chosen by absence.
  if (!text.empty()) config["username_template"] = text;
  auto settings = CheckEngineSettings(config);
  EXPECT_TRUE(settings.ok()) << settings.error().text();
  return settings.ok() ? *settings : EngineSettings{};
}

TEST(GenerateUsernameTest, TheDefaultTemplateGivesAnOracleIdentifier) {
  auto name = GenerateUsername(SettingsWithTemplate(""), {"john.doe-admin", "readonly"});
  ASSERT_TRUE(name.ok()) << name.error().text();
  EXPECT_THAT(*name, MatchesRegex("Q_JOHN_DOE_READONLY_[A-Z0-9]{10}"));
}

TEST(GenerateUsernameTest, NamesThatAreNoIdentifierFailAsNewUserFails) {
  // "john.doe-admin" has 14 bytes, so `len` gives "14_readonly", which starts with a digit. "Q"
  // plus 130 random characters is 131 bytes, over the limit of 128. A truncation to 20 leaves the
  // 14 bytes whole, with their dot and dash.
  struct Case {
    std::string username_template;
    std::string want;  // the start of the error
  } cases[] = {
      {"{{.DisplayName}}", "failed to generate username: invalid username \"john.doe-admin\": "},
      {"{{.DisplayName | len}}_{{.RoleName}}",
       "failed to generate username: invalid username \"14_readonly\": "},
      {"Q{{ random 130 }}", "failed to generate username: invalid username \"Q"},
      {"{{ .DisplayName | truncate_sha256 20 }}",
       "failed to generate username: invalid username \"john.doe-admin\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.username_template);
    // Each renders on the empty names of Initialize's trial: only a NewUser finds the fault.
    auto name =
        GenerateUsername(SettingsWithTemplate(c.username_template), {"john.doe-admin", "readonly"});
    ASSERT_FALSE(name.ok()) << *name;
    EXPECT_THAT(name.error().text(), ::testing::StartsWith(c.want));
  }
}

TEST(GenerateUsernameTest, BeforeInitializeThereIsNoTemplate) {
  auto name = GenerateUsername(EngineSettings{}, {"a", "b"});
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error().text(),
            "failed to generate username: failed to generate: template not initialized");
}

}  // namespace
}  // namespace oracle
