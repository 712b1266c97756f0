/*
 * Exercises DecodeSettings with small JSON maps. The tests cover values converted between types,
 * the choice between spellings of a key, the list of keys left over, and the exact error texts.
 * The table-driven ones decode each case into a fresh ConnectionSettings, so no case sees values
 * from another.
 */
#include "connutil/config_decoder.h"

#include <gtest/gtest.h>

namespace connutil {
namespace {

using nlohmann::json;

// Each case decodes a one-key map and inspects the settings afterwards. Numbers given as text go
// through the integer parser, so "0x10" is 16, while the float 7.9 is truncated to 7 and empty
// text stores zero.
TEST(DecodeSettingsTest, WeakConversions) {
  struct Case {
    json map;
    // Receives the whole settings, so a case can also check a field that its key must not touch.
    std::function<void(const ConnectionSettings&)> check;
  };
  const Case cases[] = {
      {{{"max_open_connections", "3"}}, [](auto& s) { EXPECT_EQ(s.max_open_connections, 3); }},
      {{{"max_open_connections", "0x10"}}, [](auto& s) { EXPECT_EQ(s.max_open_connections, 16); }},
      {{{"max_open_connections", ""}}, [](auto& s) { EXPECT_EQ(s.max_open_connections, 0); }},
      {{{"max_open_connections", 7.9}}, [](auto& s) { EXPECT_EQ(s.max_open_connections, 7); }},
      {{{"max_open_connections", true}}, [](auto& s) { EXPECT_EQ(s.max_open_connections, 1); }},
      {{{"max_idle_connections", -2}}, [](auto& s) { EXPECT_EQ(s.max_idle_connections, -2); }},
      {{{"username", 12}}, [](auto& s) { EXPECT_EQ(s.username, "12"); }},
      {{{"username", 1.5}}, [](auto& s) { EXPECT_EQ(s.username, "1.5"); }},
      {{{"username", true}}, [](auto& s) { EXPECT_EQ(s.username, "1"); }},
      {{{"password", false}}, [](auto& s) { EXPECT_EQ(s.password, "0"); }},
      {{{"disable_escaping", "true"}}, [](auto& s) { EXPECT_TRUE(s.disable_escaping); }},
      {{{"disable_escaping", ""}}, [](auto& s) { EXPECT_FALSE(s.disable_escaping); }},
      {{{"disable_escaping", 2}}, [](auto& s) { EXPECT_TRUE(s.disable_escaping); }},
      {{{"self_managed", 0.0}}, [](auto& s) { EXPECT_FALSE(s.self_managed); }},
      {{{"max_connection_lifetime", json::array({1})}},
       [](auto& s) { EXPECT_EQ(s.max_connection_lifetime_raw, json::array({1})); }},
      // Case-insensitive keys, and the fields that carry no key of their own.
      {{{"CONNECTION_URL", "u"}}, [](auto& s) { EXPECT_EQ(s.connection_url, "u"); }},
      {{{"Auth_Type", "cert"}}, [](auto& s) { EXPECT_EQ(s.auth_type, "cert"); }},
      {{{"type", "other"}}, [](auto& s) { EXPECT_EQ(s.type, "other"); }},
      {{{"initialized", "t"}}, [](auto& s) { EXPECT_TRUE(s.initialized); }},
      {{{"use_private_ip", "not even a bool"}}, [](auto& s) { EXPECT_EQ(s.username, "kept"); }},
      {{{"unknown", json::array()}}, [](auto& s) { EXPECT_EQ(s.username, "kept"); }},
  };
  for (const Case& c : cases) {
    ConnectionSettings s;
    // A non-default value shows whether the field was left alone: the use_private_ip and unknown
    // cases expect it back, the username cases expect it overwritten.
    s.username = "kept";
    base::Status st = DecodeSettings(c.map, &s);
    ASSERT_TRUE(st.ok()) << c.map.dump() << ": " << st.error().text();
    c.check(s);
  }
}

// The default json object keeps its keys sorted, so "USERNAME" comes before "username" when
// iterated. The exact value wins only because lookup tries the exact key before scanning with case
// ignored.
TEST(DecodeSettingsTest, ExactKeyWinsOverFoldedOne) {
  ConnectionSettings s;
  ASSERT_TRUE(DecodeSettings({{"USERNAME", "folded"}, {"username", "exact"}}, &s).ok());
  EXPECT_EQ(s.username, "exact");
  // Long s folds to "s", as key matching ignores case the Unicode way.
  ASSERT_TRUE(DecodeSettings({{"\xC5\xBF"
                               "elf_managed",
                               true}},
                             &s)
                  .ok());
  // The bytes C5 BF decode to U+017F: 0x05 << 6 gives 0x140, and 0x3F from the second byte
  // completes it. The key literal is split after them because "e" is a hexadecimal digit and would
  // extend the escape.
  EXPECT_TRUE(s.self_managed);
}

// A key counts as taken once a setting looks it up, even if its value is ignored, which is why
// use_private_ip is not listed in the first case.
TEST(DecodeSettingsTest, KeysNoSettingTookAreListed) {
  struct Case {
    json map;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{{"connection_url", "u"}, {"USERNAME", "a"}, {"use_private_ip", true}, {"type", "x"}}, {}},
      {{{"connection_url", "u"}, {"extra", 1}, {"username_template", "t"}},
       {"extra", "username_template"}},
      // Of two spellings of one key only the exact one counts.
      {{{"username", "exact"}, {"Username", "shadowed"}}, {"Username"}},
      {json::object(), {}},
  };
  for (const Case& c : cases) {
    ConnectionSettings s;
    // Starts non-empty to show that the decoder replaces the list instead of appending to it.
    std::vector<std::string> unused = {"stale"};
    ASSERT_TRUE(DecodeSettings(c.map, &s, &unused).ok()) << c.map.dump();
    EXPECT_EQ(unused, c.want) << c.map.dump();
  }
}

// Messages are compared whole, so rewording one in the decoder breaks its case here. Two failures
// appear in the order the fields are decoded, not the map's: username precedes auth_type although
// auth_type sorts first.
TEST(DecodeSettingsTest, FailuresNameKeyAndKeepTheOtherFields) {
  struct Case {
    json map;
    std::string want;
  };
  const Case cases[] = {
      {{{"max_open_connections", "abc"}},
       "cannot parse 'max_open_connections' as int: ParseInt: parsing \"abc\": invalid syntax"},
      {{{"max_open_connections", json::array({1})}},
       "'max_open_connections' expected type 'int', got unconvertible type '[]interface {}', "
       "value: '[1]'"},
      {{{"max_open_connections", 1e300}},
       "cannot parse 'max_open_connections' as int: 1e+300 is out of range"},
      {{{"disable_escaping", "yes"}},
       "cannot parse 'disable_escaping' as bool: ParseBool: parsing \"yes\": invalid syntax"},
      {{{"username", nullptr}},
       "'username' expected type 'string', got unconvertible type '<nil>', value: 'null'"},
      // A password in a wrong form is not repeated in the message.
      {{{"password", json::array({"s3cret"})}},
       "'password' expected type 'string', got unconvertible type '[]interface {}', "
       "value: '[redacted]'"},
      {{{"rawconfig", "x"}},
       "'RawConfig' expected type 'map', got unconvertible type 'string', value: '\"x\"'"},
      // Bytes that are not UTF-8 are shown as U+FFFD, in values and in keys of nested maps.
      {{{"username", json::array({"a\xff"})}},
       "'username' expected type 'string', got unconvertible type '[]interface {}', "
       "value: '[\"a\xef\xbf\xbd\"]'"},
      {{{"max_idle_connections", {{"\xc3", 1}}}},
       "'max_idle_connections' expected type 'int', got unconvertible type "
       "'map[string]interface {}', value: '{\"\xef\xbf\xbd\":1}'"},
      {{{"auth_type", json::object()}, {"username", json::array()}},
       "2 errors decoding:\n* 'username' expected type 'string', got unconvertible type "
       "'[]interface {}', value: '[]'\n* 'auth_type' expected type 'string', got unconvertible "
       "type 'map[string]interface {}', value: '{}'"},
  };
  for (const Case& c : cases) {
    ConnectionSettings s;
    json map = c.map;
    // A convertible key added to each map lets the loop check that its value is stored despite the
    // failure beside it.
    map["connection_url"] = "decoded anyway";
    base::Status st = DecodeSettings(map, &s);
    ASSERT_FALSE(st.ok()) << map.dump();
    EXPECT_EQ(st.error().text(), c.want);
    EXPECT_EQ(s.connection_url, "decoded anyway");
  }
}

}  // namespace
}  // namespace connutil
