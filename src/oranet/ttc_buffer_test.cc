/*
 * Pins the byte forms that Writer produces and Reader accepts: integers behind a length byte, byte
 * strings that switch to chunks, and key-value pairs. Round trips also check that the reader ends
 * exactly where the data does. Handmade bytes then separate input that stops early (truncated)
 * from input that more bytes could not mend (malformed).
 */
#include <string>

#include <gtest/gtest.h>

#include "oranet/auth_crypto.h"
#include "oranet/ttc_reader.h"
#include "oranet/ttc_writer.h"

namespace oranet {
namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// The cases use lengths of 0, 1, 2, 4 and 8 bytes, so 65536 takes four with a leading zero
// although three would hold it.
TEST(TtcBufferTest, UniversalIntegersUseTheFewestBytes) {
  struct Case {
    uint64_t value;
    std::string bytes;
  } cases[] = {
      {0, Bytes({0})},
      {1, Bytes({1, 1})},
      {255, Bytes({1, 0xff})},
      {256, Bytes({2, 1, 0})},
      {65535, Bytes({2, 0xff, 0xff})},
      {65536, Bytes({4, 0, 1, 0, 0})},
      {0x7fffffff, Bytes({4, 0x7f, 0xff, 0xff, 0xff})},
      {0x100000000ULL, Bytes({8, 0, 0, 0, 1, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer(&out).UB8(c.value);
    EXPECT_EQ(Hex(out), Hex(c.bytes)) << c.value;
    Reader r(out);
    EXPECT_EQ(r.UB8(), c.value);
    EXPECT_TRUE(r.ok() && r.AtEnd());
  }
}

TEST(TtcBufferTest, SignedIntegersCarryTheSignInTheLengthByte) {
  // The sign sits apart from the magnitude, so the smallest value here has the magnitude
  // 2147483647.
  for (int32_t v : {0, 1, -1, 300, -300, 70000, -70000, INT32_MIN + 1}) {
    std::string out;
    Writer(&out).SB4(v);
    Reader r(out);
    EXPECT_EQ(r.SB4(), v);
    EXPECT_TRUE(r.ok() && r.AtEnd());
  }
  std::string out;
  Writer(&out).SB4(-2);
  // 0x81 is the sign bit 0x80 plus a length of 1, followed by the magnitude 2.
  EXPECT_EQ(Hex(out), "8102");
}

TEST(TtcBufferTest, ByteStringsAreChunkedBeyond252Bytes) {
  for (size_t n : {0u, 1u, 252u, 253u, 70000u}) {
    std::string value(n, 'x');
    std::string out;
    Writer(&out).BytesWithLength(value);
    if (n > 252) {
      // 254 in place of a length announces the chunked form; 252 is the longest plain string.
      EXPECT_EQ(static_cast<uint8_t>(out[0]), 254);
    }
    Reader r(out);
    std::string back;
    EXPECT_TRUE(r.BytesWithLengthInto(&back));
    EXPECT_EQ(back, value);
    EXPECT_TRUE(r.AtEnd());
  }
  // 255 stands for null: no value comes back, yet the reader has not failed.
  const std::string null_bytes = Bytes({255});
  Reader null_value(null_bytes);
  EXPECT_FALSE(null_value.BytesWithLength().has_value());
  EXPECT_TRUE(null_value.ok());
}

TEST(TtcBufferTest, ShortInputIsTruncatedAndImpossibleInputIsMalformed) {
  struct Case {
    std::string bytes;
    Reader::State state;
  } cases[] = {
      {Bytes({2, 1}), Reader::State::kTruncated},              // UB4 of two bytes, one present
      {Bytes({5, 1, 2, 3, 4, 5}), Reader::State::kMalformed},  // five-byte UB4
      {Bytes({0x81, 1}), Reader::State::kMalformed},           // negative UB4
      {Bytes({}), Reader::State::kTruncated},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    r.UB4();
    EXPECT_EQ(r.state(), c.state) << Hex(c.bytes);
    EXPECT_EQ(r.UB4(), 0u) << "reads after a failure return zero";
  }
  // A chunk length beyond the data cannot make the reader allocate it.
  const std::string huge_bytes = Bytes({254, 4, 0x7f, 0xff, 0xff, 0xff, 'a'});
  // One chunk announces 0x7fffffff bytes and only one follows.
  Reader huge(huge_bytes);
  std::string out;
  EXPECT_FALSE(huge.BytesWithLengthInto(&out));
  EXPECT_EQ(huge.state(), Reader::State::kTruncated);
}

TEST(TtcBufferTest, KeyValuePairsRoundTripAndCheckTheirLengths) {
  std::string out;
  Writer w(&out);
  w.KeyValue("AUTH_SESSKEY", "ABCD", 1);
  w.KeyValue("EMPTY", "", 0);
  Reader r(out);
  std::string k, v;
  uint32_t f = 9;
  ASSERT_TRUE(r.KeyValue(&k, &v, &f));
  EXPECT_EQ(k, "AUTH_SESSKEY");
  EXPECT_EQ(v, "ABCD");
  EXPECT_EQ(f, 1u);
  ASSERT_TRUE(r.KeyValue(&k, &v, &f));
  EXPECT_EQ(k, "EMPTY");
  EXPECT_EQ(v, "");
  // A key whose announced length differs from its bytes.
  std::string bad;
  Writer b(&bad);
  // Three bytes are announced and four given: nothing is missing, so the state is malformed and
  // not truncated.
  b.UB4(3);
  b.BytesWithLength("AUTH");
  Reader rb(bad);
  EXPECT_FALSE(rb.KeyValue(&k, &v, &f));
  EXPECT_EQ(rb.state(), Reader::State::kMalformed);
}

}  // namespace
}  // namespace oranet
