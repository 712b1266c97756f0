/*
 * Exercises the conversions between wire messages and records: how numbers are typed, which maps
 * and timestamps are refused, and which update requests count as a change. Number and Ts build
 * small protobuf inputs, which the tests convert and compare field by field or, for failures, by
 * exact error text. Rewording a message in the conversion code therefore breaks these tests. No
 * state is shared between tests, so they can run in any order.
 */
#include "dbplugin/marshalling.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace dbplugin {
namespace {

using google::protobuf::Struct;
using google::protobuf::Timestamp;
using google::protobuf::Value;

Value Number(double d) {
  Value v;
  v.set_number_value(d);
  return v;
}

// Nothing is validated here, so out-of-range parts such as -1 nanoseconds reach the code under
// test.
Timestamp Ts(int64_t seconds, int32_t nanos) {
  Timestamp t;
  t.set_seconds(seconds);
  t.set_nanos(nanos);
  return t;
}

// The inputs 4 and 3 are both whole numbers, so their different results show that position alone
// decides between integer and float.
TEST(StructToMapTest, TopLevelWholeNumbersBecomeIntegersNestedOnesStayFloats) {
  Struct s;
  (*s.mutable_fields())["four"] = Number(4);
  (*s.mutable_fields())["half"] = Number(2.5);
  (*s.mutable_fields())["negative"] = Number(-7);
  (*s.mutable_fields())["huge"] = Number(1e300);
  (*s.mutable_fields())["inf"] = Number(std::numeric_limits<double>::infinity());
  (*s.mutable_fields())["text"].set_string_value("123456");
  (*s.mutable_fields())["flag"].set_bool_value(true);
  (*s.mutable_fields())["nothing"].set_null_value(google::protobuf::NULL_VALUE);
  (*s.mutable_fields())["unset"];
  Struct* nested = (*s.mutable_fields())["nested"].mutable_struct_value();
  (*nested->mutable_fields())["three"] = Number(3);
  auto* list = (*s.mutable_fields())["list"].mutable_list_value();
  *list->add_values() = Number(1);
  list->add_values()->set_string_value("x");

  ConfigMap m = StructToMap(s);
  EXPECT_TRUE(m["four"].is_number_integer());
  EXPECT_EQ(m["four"].get<int64_t>(), 4);
  EXPECT_TRUE(m["half"].is_number_float());
  EXPECT_EQ(m["half"].get<double>(), 2.5);
  EXPECT_EQ(m["negative"].get<int64_t>(), -7);
  EXPECT_TRUE(m["negative"].is_number_integer());
  EXPECT_TRUE(m["huge"].is_number_float());  // beyond 64 bits: kept as it came
  // Infinity equals its own floor, so the wholeness test would let it through; the upper bound is
  // what keeps it a float.
  EXPECT_TRUE(m["inf"].is_number_float());
  // A text made of digits must stay a text, or a numeric password would change its type.
  EXPECT_TRUE(m["text"].is_string());
  EXPECT_EQ(m["text"], "123456");
  EXPECT_EQ(m["flag"], true);
  EXPECT_TRUE(m["nothing"].is_null());
  // Naming the key without assigning to it created a Value with no kind set, which comes out like
  // an explicit null.
  EXPECT_TRUE(m["unset"].is_null());
  EXPECT_TRUE(m["nested"]["three"].is_number_float());
  EXPECT_EQ(m["nested"]["three"].get<double>(), 3.0);
  // An element of a top-level list already counts as nested, so 1 stays a float.
  EXPECT_TRUE(m["list"][0].is_number_float());
  EXPECT_EQ(m["list"][1], "x");
}

// The accepted range is half open: -2^63 is the smallest signed 64-bit integer, while 2^63 is one
// more than the largest.
TEST(StructToMapTest, RangeEdgesOfTheIntegerConversion) {
  Struct s;
  (*s.mutable_fields())["min"] = Number(-9223372036854775808.0);
  (*s.mutable_fields())["two63"] = Number(9223372036854775808.0);
  (*s.mutable_fields())["nan"] = Number(std::nan(""));
  ConfigMap m = StructToMap(s);
  EXPECT_TRUE(m["min"].is_number_integer());
  EXPECT_EQ(m["min"].get<int64_t>(), std::numeric_limits<int64_t>::min());
  // This value equals the limit, so it fails the strict comparison and is kept as a double.
  EXPECT_TRUE(m["two63"].is_number_float());
  EXPECT_TRUE(m["nan"].is_number_float());
}

TEST(StructToMapTest, EmptyStructGivesEmptyMap) {
  ConfigMap m = StructToMap(Struct());
  // Being empty is not enough, since a null map is empty too; the result has to be an object.
  EXPECT_TRUE(m.is_object());
  EXPECT_TRUE(m.empty());
}

TEST(MapToStructTest, ConvertsEveryKindAndNeverParsesTexts) {
  // The explicit types choose between the signed and unsigned branches. A braced list whose
  // elements are all pairs starting with a text becomes an object, so "nested" is an object while
  // "list" is an array.
  ConfigMap m = {{"int", int64_t{-4}},
                 {"uint", uint64_t{18446744073709551615ull}},
                 {"float", 2.5},
                 {"password", "123456"},
                 {"flag", false},
                 {"none", nullptr},
                 {"list", {1, "a", nullptr}},
                 {"nested", {{"k", {{"deeper", true}}}}}};
  base::Result<Struct> got = MapToStruct(m);
  ASSERT_TRUE(got.ok()) << got.error().text();
  const auto& f = got->fields();
  EXPECT_EQ(f.at("int").number_value(), -4);
  // 2^64-1 has no exact double and rounds up to 2^64. The literal rounds the same way, so the two
  // compare equal.
  EXPECT_EQ(f.at("uint").number_value(), 18446744073709551615.0);
  EXPECT_EQ(f.at("float").number_value(), 2.5);
  EXPECT_EQ(f.at("password").kind_case(), Value::kStringValue);
  EXPECT_EQ(f.at("password").string_value(), "123456");
  EXPECT_EQ(f.at("flag").kind_case(), Value::kBoolValue);
  EXPECT_EQ(f.at("none").kind_case(), Value::kNullValue);
  // The null element keeps its place in the list and is counted.
  EXPECT_EQ(f.at("list").list_value().values_size(), 3);
  EXPECT_TRUE(f.at("nested")
                  .struct_value()
                  .fields()
                  .at("k")
                  .struct_value()
                  .fields()
                  .at("deeper")
                  .bool_value());
}

// The 10 becomes an integer in the map and a double again on the way back, while the nested 1 is a
// double throughout; both must end up as they began.
TEST(MapToStructTest, RoundTripsWhatStructToMapProduces) {
  Struct s;
  (*s.mutable_fields())["n"] = Number(10);
  (*s.mutable_fields())["f"] = Number(0.25);
  (*(*s.mutable_fields())["o"].mutable_struct_value()->mutable_fields())["x"] = Number(1);
  base::Result<Struct> back = MapToStruct(StructToMap(s));
  ASSERT_TRUE(back.ok());
  // Map entries may be serialized in any order, so the lengths are compared and not the bytes.
  EXPECT_EQ(back->SerializeAsString().size(), s.SerializeAsString().size());
  EXPECT_EQ(back->fields().at("n").number_value(), 10);
  EXPECT_EQ(back->fields().at("o").struct_value().fields().at("x").number_value(), 1);
}

TEST(MapToStructTest, Failures) {
  ConfigMap deep = ConfigMap::object();
  ConfigMap* at = &deep;
  // Each round stores a new object under "d" and moves `at` to it. The root plus 150 children
  // makes 151 levels, and the conversion stops at level 101.
  for (int i = 0; i < 150; i++) at = &((*at)["d"] = ConfigMap::object());
  ConfigMap deep_list = ConfigMap::array();
  // Each round wraps the previous list in a new one. The case table puts the result under an
  // object, so the outermost list is level 2 and refusal comes at level 101 again.
  for (int i = 0; i < 150; i++) deep_list = ConfigMap::array({deep_list});

  // Each row holds one fault, so the expected text shows which check fired. The byte 0xff never
  // occurs in UTF-8, 0xc3 starts a two-byte sequence that is cut short, and 0x80 is a continuation
  // byte with no lead.
  struct Case {
    const char* name;
    ConfigMap map;
    const char* error;
  } cases[] = {
      {"bad string", {{"k", std::string("a\xff")}}, "invalid UTF-8 in string: \"a\\xff\""},
      {"bad key", {{std::string("\xc3"), 1}}, "invalid UTF-8 in string: \"\\xc3\""},
      {"bad nested", {{"o", {{"k", std::string("\x80")}}}}, "invalid UTF-8 in string: \"\\x80\""},
      {"binary", {{"b", ConfigMap::binary({1, 2})}}, "invalid type: binary"},
      {"not an object", ConfigMap::array({1}), "invalid type: array"},
      {"too deep", deep, "configuration nested deeper than 100 levels"},
      {"too deep list", {{"l", deep_list}}, "configuration nested deeper than 100 levels"},
  };
  for (const Case& c : cases) {
    base::Result<Struct> got = MapToStruct(c.map);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().text(), c.error) << c.name;
  }
  // Null is tested apart from the table because it succeeds, giving a Struct with no fields.
  base::Result<Struct> null = MapToStruct(nullptr);
  ASSERT_TRUE(null.ok());
  EXPECT_TRUE(null->fields().empty());
}

TEST(TimestampTest, RangeChecks) {
  // The valid rows include both inclusive ends, and the rows beyond them miss by one second. The
  // last row is wrong in seconds and nanoseconds and expects the seconds message, which fixes the
  // order of the checks.
  struct Case {
    Timestamp t;
    const char* error;  // null: valid
  } cases[] = {
      {Ts(-62135596800, 0), nullptr},
      {Ts(253402300799, 999999999), nullptr},
      {Ts(0, 0), nullptr},
      {Ts(-62135596801, 0), "timestamp: seconds:-62135596801 before 0001-01-01"},
      {Ts(INT64_MIN, 5), "timestamp: seconds:-9223372036854775808 nanos:5 before 0001-01-01"},
      {Ts(253402300800, 0), "timestamp: seconds:253402300800 after 10000-01-01"},
      {Ts(1, -1), "timestamp: seconds:1 nanos:-1: nanos not in range [0, 1e9)"},
      {Ts(0, 1000000000), "timestamp: nanos:1000000000: nanos not in range [0, 1e9)"},
      {Ts(-62135596801, -1), "timestamp: seconds:-62135596801 nanos:-1 before 0001-01-01"},
  };
  for (const Case& c : cases) {
    base::Result<Instant> got = TimestampToInstant(c.t);
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      // Both parts must arrive as they were sent, with no carrying between them.
      EXPECT_EQ(got->seconds, c.t.seconds());
      EXPECT_EQ(got->nanos, c.t.nanos());
    } else {
      ASSERT_FALSE(got.ok()) << c.t.seconds();
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  // The zero instant is the first second of year 1, not the Unix epoch. The update builder relies
  // on this to tell an empty expiration from a real one.
  EXPECT_TRUE(TimestampToInstant(Ts(-62135596800, 0))->IsZero());
  EXPECT_EQ(TimestampCompactText(Timestamp()), "");
}

// The two statement lists and the text fields get different values, so a mix-up between fields of
// the same type would show.
TEST(NewUserRequestTest, CopiesEveryField) {
  v5::NewUserRequest in;
  in.mutable_username_config()->set_display_name("disp");
  in.mutable_username_config()->set_role_name("role");
  in.set_password("pw");
  in.mutable_statements()->add_commands("CREATE");
  in.mutable_rollback_statements()->add_commands("DROP");
  // The number has to come through as it is; the conversion does not compare it with a list of
  // types.
  in.set_credential_type(9);
  // The length is given because a plain C string would end at the leading NUL and leave the key
  // empty. The key is treated as bytes, not text.
  in.set_public_key(std::string("\0\1", 2));
  in.set_subject("CN=x");
  // The expiration comes from the argument, already converted, and not from the message.
  NewUserRequest out = NewUserRequestFromProto(in, Instant::FromUnix(5, 6));
  EXPECT_EQ(out.username_config.display_name, "disp");
  EXPECT_EQ(out.username_config.role_name, "role");
  EXPECT_EQ(out.password, "pw");
  EXPECT_EQ(out.statements.commands, std::vector<std::string>{"CREATE"});
  EXPECT_EQ(out.rollback_statements.commands, std::vector<std::string>{"DROP"});
  EXPECT_EQ(out.credential_type.value(), 9);
  EXPECT_EQ(out.public_key, std::string("\0\1", 2));
  EXPECT_EQ(out.subject, "CN=x");
  EXPECT_EQ(out.expiration, Instant::FromUnix(5, 6));
}

TEST(UpdateUserRequestFromProtoTest, BuildsOrRefuses) {
  auto with_password = [](const char* pw) {
    v5::UpdateUserRequest r;
    r.set_username("u");
    r.mutable_password()->set_new_password(pw);
    // The statements are added even for an empty password, so that row also shows that statements
    // alone are not a change.
    r.mutable_password()->mutable_statements()->add_commands("ALTER");
    return r;
  };
  auto with_expiration = [](Timestamp t) {
    v5::UpdateUserRequest r;
    r.set_username("u");
    *r.mutable_expiration()->mutable_new_expiration() = t;
    return r;
  };
  v5::UpdateUserRequest empty_key;
  empty_key.set_username("u");
  // Calling the mutable accessor marks the submessage present while its key stays empty, so only
  // the emptiness test can drop it.
  empty_key.mutable_public_key();
  v5::UpdateUserRequest exp_without_time;
  exp_without_time.set_username("u");
  // The expiration is present and has statements but no timestamp, so it must be skipped and not
  // read as 1970.
  exp_without_time.mutable_expiration()->mutable_statements()->add_commands("x");
  // The zero instant would be refused alone; here the password change carries the request.
  v5::UpdateUserRequest zero_exp_and_pw = with_password("pw");
  *zero_exp_and_pw.mutable_expiration()->mutable_new_expiration() = Ts(kZeroInstantSeconds, 0);

  struct Case {
    const char* name;
    v5::UpdateUserRequest in;
    const char* error;
  } cases[] = {
      {"password", with_password("pw"), nullptr},
      {"empty password", with_password(""), "update user request has no changes"},
      {"empty public key", empty_key, "update user request has no changes"},
      {"zero expiration only", with_expiration(Ts(kZeroInstantSeconds, 0)),
       "update user request has no changes"},
      {"expiration without timestamp", exp_without_time, "update user request has no changes"},
      {"expiration", with_expiration(Ts(100, 0)), nullptr},
      {"bad expiration", with_expiration(Ts(1, -1)),
       "unable to parse new expiration: timestamp: seconds:1 nanos:-1: nanos not in range [0, "
       "1e9)"},
      {"zero expiration with password", zero_exp_and_pw, nullptr},
  };
  for (const Case& c : cases) {
    base::Result<UpdateUserRequest> got = UpdateUserRequestFromProto(c.in);
    if (c.error != nullptr) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    } else {
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.error().text();
    }
  }

  // The table checks only that this request is accepted; the lines below check what was kept.
  base::Result<UpdateUserRequest> pw = UpdateUserRequestFromProto(zero_exp_and_pw);
  ASSERT_TRUE(pw.ok());
  ASSERT_TRUE(pw->password.has_value());
  EXPECT_EQ(pw->password->new_password, "pw");
  EXPECT_EQ(pw->password->statements.commands, std::vector<std::string>{"ALTER"});
  ASSERT_TRUE(pw->expiration.has_value());
  // The zero expiration is still handed on, although it did not count as a change.
  EXPECT_TRUE(pw->expiration->new_expiration.IsZero());
  EXPECT_FALSE(pw->public_key.has_value());
}

// The public key is what makes this request acceptable, since the other fields set here would be
// refused without it.
TEST(UpdateUserRequestFromProtoTest, CopiesScalarsAndPublicKey) {
  v5::UpdateUserRequest in;
  in.set_username("u");
  // A negative number passes through unchanged as well.
  in.set_credential_type(-3);
  in.set_self_managed_password("old");
  in.mutable_public_key()->set_new_public_key("KEY");
  in.mutable_public_key()->mutable_statements()->add_commands("S");
  base::Result<UpdateUserRequest> got = UpdateUserRequestFromProto(in);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->username, "u");
  EXPECT_EQ(got->credential_type.value(), -3);
  EXPECT_EQ(got->self_managed_password, "old");
  ASSERT_TRUE(got->public_key.has_value());
  EXPECT_EQ(got->public_key->new_public_key, "KEY");
  EXPECT_EQ(got->public_key->statements.commands, std::vector<std::string>{"S"});
  EXPECT_FALSE(got->password.has_value());
  EXPECT_FALSE(got->expiration.has_value());
}

}  // namespace
}  // namespace dbplugin
