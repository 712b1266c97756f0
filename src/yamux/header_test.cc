/*
 * Pins the header's byte layout in both directions and its text form, using values whose bytes
 * differ so that a swapped field shows.
 */
#include "yamux/header.h"

#include <cstring>

#include <gtest/gtest.h>

namespace yamux {
namespace {

TEST(HeaderTest, EncodesBigEndianFields) {
  Header h = Header::Encode(kTypeWindowUpdate, kFlagSYN | kFlagFIN, 0x01020304, 0xA0B0C0D0);
  // SYN | FIN is 1 | 4 = 5, which lands in the low flags byte.
  const uint8_t want[kHeaderSize] = {0, 1, 0, 5, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0};
  EXPECT_EQ(0, std::memcmp(want, h.data(), kHeaderSize));
}

TEST(HeaderTest, DecodesEveryField) {
  const uint8_t raw[kHeaderSize] = {7, 3, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 1, 0};
  Header h = Header::FromBytes(raw);
  EXPECT_EQ(7, h.Version());
  EXPECT_EQ(3, h.MsgType());
  // Bytes 1 and 2 give 1 << 8 | 2 = 258.
  EXPECT_EQ(0x0102, h.Flags());
  EXPECT_EQ(0xFFFFFFFEu, h.StreamID());
  EXPECT_EQ(256u, h.Length());
}

TEST(HeaderTest, TextFormIsDecimal) {
  EXPECT_EQ("Vsn:0 Type:0 Flags:10 StreamID:4294967295 Length:100",
            Header::Encode(kTypeData, kFlagACK | kFlagRST, 0xFFFFFFFF, 100).String());
}

}  // namespace
}  // namespace yamux
