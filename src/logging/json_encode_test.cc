/*
 * Pins the exact text the encoder gives for strings, floats and mixed values, and the status it
 * returns for values it refuses. Rows are encoded into a fresh string and compared with the
 * expected text; successful output then goes through nlohmann::json, so a table entry that is not
 * JSON fails even when the encoder agrees with it.
 */
#include "logging/json_encode.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace logging {
namespace {

TEST(JSONEncodeTest, Strings) {
  struct Case {
    std::string in;
    bool html;
    std::string want;
  };
  const Case cases[] = {
      {"plain", true, "\"plain\""},
      {"q\"b\\", true, "\"q\\\"b\\\\\""},
      {"\b\f\n\r\t", true, "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\0", 3), true, "\"\\u0001\\u001f\\u0000\""},
      {"<a&b>", true, "\"\\u003ca\\u0026b\\u003e\""},
      {"<a&b>", false, "\"<a&b>\""},
      {"del\x7f é", true, "\"del\x7f é\""},
      {"bad\xff\xc3", true, "\"bad\\ufffd\\ufffd\""},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", false, "\"ls\\u2028ps\\u2029\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJSONString(&out, c.in, c.html);
    EXPECT_EQ(out, c.want);
    // Whatever went in, a JSON parser reads it back.
    EXPECT_TRUE(nlohmann::json::accept(out)) << out;
  }
}

TEST(JSONEncodeTest, FloatsShortestRoundTrip) {
  struct Case {
    Value v;
    std::string want;
  };
  // The rows sit on both sides of the switch to exponents: 1e20 is written out in full but 1e21 is
  // not, and 1e-6 stays decimal while 1e-7 does not.
  const Case cases[] = {
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {100.0, "100"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {0.1f, "0.1"},
      {1e21f, "1e+21"},
      {123456789.0, "123456789"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(AppendJSONValue(&out, c.v, true), JSONStatus::kOk);
    EXPECT_EQ(out, c.want);
    const double back = nlohmann::json::parse(out).get<double>();
    // The shortest text of a float identifies it among floats only: "0.1" parsed as a double
    // differs from 0.1f widened to double, so both sides are narrowed before comparing.
    if (c.v.is_float32()) {
      EXPECT_EQ(static_cast<float>(back), static_cast<float>(c.v.float_value()));
    } else {
      EXPECT_EQ(back, c.v.float_value());
    }
  }
}

TEST(JSONEncodeTest, ValuesAndFailures) {
  struct Case {
    Value v;
    JSONStatus status;
    std::string want;  // when kOk
  };
  // A duration is encoded as its nanosecond count, so 3 ms gives 3000000. The failing rows nested
  // in a List or Object check that an inner failure reaches the caller.
  const Case cases[] = {
      {nullptr, JSONStatus::kOk, "null"},
      {true, JSONStatus::kOk, "true"},
      {-7, JSONStatus::kOk, "-7"},
      {18446744073709551615ull, JSONStatus::kOk, "18446744073709551615"},
      {Hex(255), JSONStatus::kOk, "255"},
      {Octal(8), JSONStatus::kOk, "8"},
      {Binary(5), JSONStatus::kOk, "5"},
      {Quote("q"), JSONStatus::kOk, "\"q\""},
      {Format("%d-%s", 3, "x"), JSONStatus::kOk, "\"3-x\""},
      {base::Error::New("bad <x>"), JSONStatus::kOk, "\"bad \\u003cx\\u003e\""},
      {std::chrono::milliseconds(3), JSONStatus::kOk, "3000000"},
      {List({1, "a", nullptr}), JSONStatus::kOk, "[1,\"a\",null]"},
      {List({}), JSONStatus::kOk, "[]"},
      {Object({{"Name", "/tmp/p"}, {"Net", "unix"}}), JSONStatus::kOk,
       "{\"Name\":\"/tmp/p\",\"Net\":\"unix\"}"},
      {std::nan(""), JSONStatus::kUnsupportedValue, ""},
      {-std::numeric_limits<double>::infinity(), JSONStatus::kUnsupportedValue, ""},
      {List({1, std::nan("")}), JSONStatus::kUnsupportedValue, ""},
      {std::complex<double>(1, 2), JSONStatus::kUnsupportedType, ""},
      {Object({{"c", std::complex<float>(1, 2)}}), JSONStatus::kUnsupportedType, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(AppendJSONValue(&out, c.v, true), c.status) << c.want;
    // After a failure the output may be partial, so its content is left unchecked.
    if (c.status == JSONStatus::kOk) {
      EXPECT_EQ(out, c.want);
      EXPECT_TRUE(nlohmann::json::accept(out)) << out;
    }
  }
}

}  // namespace
}  // namespace logging
