/*
 * Tests the configuration checker against expected report lines and against the engine's own
 * Initialize, so that the two cannot drift apart unnoticed. Most tests start from one accepted
 * configuration, change a few keys through Config and compare the problems, notes and flags that
 * CheckConfig returns. InitializeError supplies the reference answer by running a real engine on
 * the same map. The last tests cover ConfigFromJSON, which makes such a map from a host's JSON
 * text. None of them needs a database.
 */
#include "tools/host_emulator/config_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/context.h"
#include "oracle/oracle.h"

namespace host_emulator {
namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// Tests search the report for this text or expect it to be replaced, so it must not occur by
// chance in an ordinary message.
constexpr char kPassword[] = "s3cr3t-Pw";

// A configuration the plugin accepts, with `changes` merged in (a null value removes a key).
json Config(const json& changes = json::object()) {
  json config = {{"connection_url", "{{username}}/{{password}}@db:1521/ORCL"},
                 {"username", "system"},
                 {"password", kPassword}};
  config.merge_patch(changes);
  return config;
}

// What the plugin's own Initialize (without connecting) says about `config`: "" when it
// accepts it.
std::string InitializeError(const json& config) {
  // A new engine for each call, so that settings from an earlier case cannot influence the answer.
  auto engine = oracle::New();
  EXPECT_TRUE(engine.ok());
  dbplugin::InitializeRequest request;
  request.config = config;
  auto done = (*engine)->Initialize(base::Context::Background(), request);
  return done.ok() ? "" : done.error().text();
}

// The baseline for the other tests: if Config() itself had a problem, their exact lists would fail
// too. The name ends in ten random characters, hence a pattern, which has to match the whole name.
// It has no lower-case letters, so the note about Oracle's upper-casing stays away.
TEST(CheckConfigTest, AnAcceptedConfigurationHasNoProblemsAndASampleName) {
  ConfigReport report = CheckConfig(Config());
  EXPECT_THAT(report.problems, IsEmpty());
  EXPECT_THAT(report.notes, IsEmpty());
  EXPECT_TRUE(report.initialize_checks_pass);
  EXPECT_THAT(report.sample_username, MatchesRegex("Q_JOHN_DOE_READONLY_[A-Z0-9]{10}"));
}

// Eight faulty keys must give eight lines. The map sorts its keys, so the lines follow the
// alphabet and not the order written here. The lifetime "abc" and the auth type "password" decode
// without error, so they pass the key-by-key stage and appear only with the connection settings.
// The undecodable max_idle_connections is left out of that later stage; otherwise its error would
// hide the driver's complaint about "as=bogus". The broken template is reported once, with the
// keys, and the username check then returns without a line.
TEST(CheckConfigTest, EveryFaultIsReportedNotJustTheFirst) {
  const json config = Config({{"max_open_conections", 5},
                              {"max_idle_connections", "many"},
                              {"max_connection_lifetime", "abc"},
                              {"auth_type", "password"},
                              {"split_statements", "yes"},
                              {"disconnect_sessions", 1},
                              {"username_template", "{{ .Nope"},
                              {"connection_url", "{{username}}/{{password}}@db?as=bogus"}});
  ConfigReport report = CheckConfig(config);
  EXPECT_FALSE(report.initialize_checks_pass);
  EXPECT_THAT(
      report.problems,
      ElementsAre(
          // The keys, in the map's order,
          "failed to parse 'disconnect_sessions' field: invalid type for key "
          "[disconnect_sessions]",
          "cannot parse 'max_idle_connections' as int: ParseInt: parsing \"many\": invalid syntax",
          "unknown key \"max_open_conections\": no setting takes it (Initialize ignores it and "
          "logs a warning)",
          "failed to parse 'split_statements' field: ParseBool: parsing \"yes\": invalid syntax",
          HasSubstr("unable to initialize username template: unable to parse template"),
          // then the connection settings' parts and the connection string.
          "invalid max_connection_lifetime: invalid duration \"abc\"",
          "invalid auth_type: password",
          "the driver refuses the connection string (at Initialize with verify_connection, else "
          "at the first operation): Invalid as: bogus"));
}

// Compares the report with Initialize itself instead of with fixed texts, so a reworded error
// needs no change here as long as both sides agree.
TEST(CheckConfigTest, InitializesOwnFirstErrorIsAlwaysAProblem) {
  const json cases[] = {
      json::object(),
      Config({{"connection_url", nullptr}}),
      Config({{"username", nullptr}, {"password", nullptr}}),
      Config({{"password", "x{{password}}"}}),
      Config({{"self_managed", true}}),
      Config({{"self_managed", true}, {"username", nullptr}, {"password", nullptr}}),
      Config({{"auth_type", "gcp_iam"}}),
      Config({{"max_open_connections", json::array()}, {"max_idle_connections", "x"}}),
      Config({{"username_template", 7}}),
      Config({{"username_template", "{{ .Missing }}"}}),
      Config({{"username_template", "{{ truncate 0 .RoleName }}"}}),
      Config({{"split_statements", "no way"}, {"connection_url", nullptr}}),
  };
  for (const json& config : cases) {
    SCOPED_TRACE(config.dump());
    const std::string initialize = InitializeError(config);
    ConfigReport report = CheckConfig(config);
    // Guards the case list: a configuration that Initialize accepts would have no error to look
    // for.
    ASSERT_NE(initialize, "");
    EXPECT_FALSE(report.initialize_checks_pass);
    if (initialize.find(" errors decoding:\n* ") == std::string::npos) {
      // Exactly one, not at least one: CheckConfig adds Initialize's error at the end only if the
      // separate checks have not reported it, and a second copy would mean that this comparison no
      // longer matches.
      EXPECT_EQ(std::count(report.problems.begin(), report.problems.end(), initialize), 1)
          << ::testing::PrintToString(report.problems);
      continue;
    }
    // The decoder's combined error comes as its parts.
    for (size_t at = initialize.find("\n* "); at != std::string::npos;) {
      // Each part lies between two "\n* " markers of three bytes. In "\n* a\n* b" the first pass
      // has at 0 and next 4 and takes one byte, "a". On the last pass next is npos, the oversized
      // length is cut by substr at the end of the text, and the loop stops.
      const size_t next = initialize.find("\n* ", at + 3);
      EXPECT_THAT(report.problems, Contains(initialize.substr(at + 3, next - at - 3)));
      at = next;
    }
  }
}

// These faults pass Initialize's checks and show only once the driver reads the string or is
// looked up by its type. The first case makes the driver quote the password back, which must come
// out as "[password]". For "mysql" the checker stops before parsing the string, so one line is
// expected there as well.
TEST(CheckConfigTest, TheConnectionStringIsReadAsTheDriverReadsItWithoutItsPassword) {
  struct Case {
    json changes;
    std::string problem;
  } cases[] = {
      {{{"connection_url", "{{username}}/{{password}}@db?isolation=" + std::string(kPassword)}},
       "the driver refuses the connection string (at Initialize with verify_connection, else at "
       "the first operation): Invalid isolation: [password]"},
      // Escaping off: the password's "%zz" reaches the driver as it is.
      {{{"disable_escaping", true}, {"password", "ab%zz" + std::string(kPassword)}},
       "the driver refuses the connection string (at Initialize with verify_connection, else at "
       "the first operation): unable to parse connection url (a \"%\" not followed by two "
       "hexadecimal digits)"},
      {{{"type", "mysql"}},
       "the type key names the driver \"mysql\", which the plugin does not have: every operation "
       "fails to connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    ConfigReport report = CheckConfig(Config(c.changes));
    EXPECT_THAT(report.problems, ElementsAre(c.problem));
    EXPECT_TRUE(report.initialize_checks_pass);  // Initialize finds it only when it connects
  }
  // With escaping the same password is fine.
  EXPECT_THAT(CheckConfig(Config({{"password", "ab%zz"}})).problems, IsEmpty());
}

// The sample names decide about problems, the empty and the long names only about notes. The first
// template gives "_" plus four characters for empty names. The second gives 2 + 64 + 1 + 64 = 131
// characters for the long names, but only 25 for the samples.
TEST(CheckConfigTest, UsernamesAreTriedAsNewUserMakesThem) {
  struct Case {
    std::string username_template;
    std::vector<std::string> problems;  // substrings, one each
    std::vector<std::string> notes;     // substrings, one each
  } cases[] = {
      // Bad characters for the sample names; a name starting with "_" for empty ones.
      {"{{.DisplayName}}_{{random 4}}",
       {"NewUser for display name \"john.doe-admin\" and role name \"readonly\": failed to "
        "generate username: invalid username \"john.doe-admin_"},
       {"NewUser for empty display and role names fails: failed to generate username: invalid "
        "username \"_"}},
      // Too long only for long names.
      {"{{ printf \"V_%s_%s\" .DisplayName .RoleName | uppercase | replace \"-\" \"_\" | replace "
       "\".\" \"_\" }}",
       {},
       {"NewUser for display and role names of 64 bytes each fails: failed to generate username: "
        "invalid username \"V_DDDD"}},
      // Valid, but not in the case Oracle keeps.
      {"v_{{ .RoleName }}_{{ random 8 }}",
       {},
       {"the username \"v_readonly_",
        "has lower-case letters: Oracle stores the user upper-cased"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.username_template);
    ConfigReport report = CheckConfig(Config({{"username_template", c.username_template}}));
    // These templates parse and run, which satisfies Initialize; the name they produce is judged
    // only when a user is created.
    EXPECT_TRUE(report.initialize_checks_pass);
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(report.problems.size(), c.problems.size())
        << ::testing::PrintToString(report.problems);
    for (size_t i = 0; i < c.problems.size(); i++) {
      EXPECT_THAT(report.problems[i], HasSubstr(c.problems[i]));
    }
    // Looser than the check of the problems: further notes are allowed, and two substrings may be
    // found in the same note, as in the lower-case case.
    for (const std::string& note : c.notes) {
      EXPECT_THAT(report.notes, Contains(HasSubstr(note)));
    }
    if (c.notes.empty()) EXPECT_THAT(report.notes, IsEmpty());
  }
}

// Puts the password in two places that messages quote: a connection string option that the driver
// refuses, and a template whose output is the password itself, so that it becomes the username
// being tried.
TEST(CheckConfigTest, NoTextRepeatsTheAdministratorPassword) {
  ConfigReport report = CheckConfig(
      Config({{"connection_url", "{{username}}/{{password}}@db?as=" + std::string(kPassword)},
              {"username_template", "{{ printf \"%s\" \"" + std::string(kPassword) + "\" }}"}}));
  // With an empty report the loop below would pass without having looked at anything.
  ASSERT_THAT(report.problems, Not(IsEmpty()));
  for (const auto& lines : {report.problems, report.notes}) {
    for (const std::string& line : lines) EXPECT_THAT(line, Not(HasSubstr(kPassword)));
  }
}

// A protobuf Struct holds every number as a double, so the integer type has to be restored after
// the conversion. At the top level 1e1 arrives as the integer 10 and 2.5 stays a float, while the
// nested 3 stays a float although it is whole.
TEST(ConfigFromJSONTest, NumbersArriveAsTheWireDeliversThem) {
  auto config = ConfigFromJSON(R"({"max_open_connections": 1e1, "max_connection_lifetime": 2.5,
                                   "nested": {"n": 3}})");
  ASSERT_TRUE(config.ok()) << config.error().text();
  EXPECT_TRUE((*config)["max_open_connections"].is_number_integer());
  EXPECT_EQ((*config)["max_open_connections"], 10);
  EXPECT_TRUE((*config)["max_connection_lifetime"].is_number_float());
  EXPECT_TRUE((*config)["nested"]["n"].is_number_float());
}

// The first text is six characters long, so the parser reports column 7, just past its end. The
// array is valid JSON and is refused by the object check, before the conversion to a Struct. Only
// the start of each message is compared, which leaves the JSON library's own wording free.
TEST(ConfigFromJSONTest, WhatIsNoConfigurationSaysWhy) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"a\": ", "not JSON: parse error at line 1, column 7: "},
      {"[1, 2]", "not a JSON object"},
      {"", "not JSON: "},
  };
  for (const Case& c : cases) {
    auto config = ConfigFromJSON(c.text);
    ASSERT_FALSE(config.ok()) << c.text;
    EXPECT_THAT(config.error().text(), ::testing::StartsWith(c.error));
  }
}

}  // namespace
}  // namespace host_emulator
