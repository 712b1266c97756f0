/*
 * Checks the packet encoders against their decoders, mostly by encoding a value, decoding the
 * bytes and comparing fields, with exact sizes where the layout depends on a version or a limit.
 * Broken headers and cut-off packets must come back as errors. The last test drives PacketFramer,
 * whose settings and leftover bytes carry over from one step to the next.
 */
#include "oranet/packet.h"

#include <gtest/gtest.h>

#include "oranet/auth_crypto.h"
#include "oranet/packet_framer.h"

namespace oranet {
namespace {

TEST(PacketTest, HeadersHoldSixteenOrThirtyTwoBitLengths) {
  std::string small = EncodeData(0, "abc", false);
  // Eight header bytes, two of data flags and three of payload make 13, or 0x000D, in the 16-bit
  // length field.
  EXPECT_EQ(Hex(small.substr(0, 8)), "000D000006000000");
  auto h = DecodeHeader(small, false);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->length, 13u);
  EXPECT_EQ(h->type, PacketType::kData);
  std::string large = EncodeData(kDataEndOfRequest, std::string(70000, 'x'), true);
  auto hl = DecodeHeader(large, true);
  ASSERT_TRUE(hl.ok());
  EXPECT_EQ(hl->length, large.size());
  auto data = DecodeData(large);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->flags, kDataEndOfRequest);
  EXPECT_EQ(data->payload.size(), 70000u);
  // The explicit size keeps the NUL bytes. Length 4 is below the header's own eight; the next
  // header has a valid length but the unknown type 0x63.
  EXPECT_FALSE(DecodeHeader(std::string("\x00\x04\x00\x00\x06\x00\x00\x00", 8), false).ok());
  EXPECT_FALSE(DecodeHeader(std::string("\x00\x08\x00\x00\x63\x00\x00\x00", 8), false).ok());
}

TEST(PacketTest, ConnectCarriesShortDataInlineAndAnnouncesLongData) {
  for (size_t n : {50u, 230u, 231u, 400u}) {
    ConnectPacket c;
    // 66048 needs more than 16 bits, so an SDU cut to 16 bits would come back as 512.
    c.sdu = 65536 + 512;
    // The fixed text takes 14 bytes, so the whole string is exactly n long, and 230 and 231 fall
    // on either side of the inline limit.
    c.connect_data = "(DESCRIPTION=" + std::string(n - 14, 'x') + ")";
    std::string bytes = EncodeConnect(c);
    auto back = DecodeConnect(bytes);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->data_length, c.connect_data.size());
    EXPECT_EQ(back->sdu, c.sdu);
    EXPECT_EQ(back->version, 319);
    if (n <= kMaxInlineConnectData) {
      EXPECT_EQ(back->connect_data, c.connect_data);
    } else {
      EXPECT_TRUE(back->connect_data.empty());
      EXPECT_EQ(bytes.size(), 74u);
    }
  }
  std::string truncated = EncodeConnect(ConnectPacket{}).substr(0, 40);
  EXPECT_FALSE(DecodeConnect(truncated).ok());
}

TEST(PacketTest, AcceptSizeFollowsItsVersion) {
  for (uint16_t v : {315, 318, 319}) {
    AcceptPacket a;
    a.version = v;
    a.sdu = 8192;
    a.flags2 = kAcceptEndOfRequest | kAcceptFastAuth;
    std::string bytes = EncodeAccept(a);
    // The four extra bytes are the flags2 word, which version 315 lacks and so decodes as zero.
    EXPECT_EQ(bytes.size(), v >= 318 ? 45u : 41u);
    auto back = DecodeAccept(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->version, v);
    EXPECT_EQ(back->flags2, v >= 318 ? a.flags2 : 0u);
  }
}

TEST(PacketTest, RefuseRedirectAndMarkersRoundTrip) {
  RefusePacket rf;
  rf.data = RefuseData(12514, 0x13000000);
  auto rback = DecodeRefuse(EncodeRefuse(rf));
  ASSERT_TRUE(rback.ok());
  EXPECT_EQ(rback->data, rf.data);
  EXPECT_NE(rf.data.find("(ERR=12514)"), std::string::npos);

  RedirectPacket rd{"(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=1))", "(DESCRIPTION=)"};
  auto dback = DecodeRedirect(EncodeRedirect(rd));
  ASSERT_TRUE(dback.ok());
  EXPECT_EQ(dback->address, rd.address);
  EXPECT_EQ(dback->connect_data, rd.connect_data);

  for (bool large : {false, true}) {
    auto m = DecodeMarker(EncodeMarker({kMarkerData, kMarkerReset}, large));
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->data, kMarkerReset);
  }
  EXPECT_FALSE(DecodeMarker(EncodePacket(PacketType::kMarker, 0, "\x07\x00\x01", false)).ok());
}

TEST(PacketTest, FramerCutsAStreamIntoPacketsAndBoundsThem) {
  PacketFramer f;
  const std::string connect = EncodeConnect(ConnectPacket{});
  const std::string stream = connect + EncodeRefuse(RefusePacket{});
  for (size_t i = 0; i < stream.size(); ++i) {
    f.Append(stream.substr(i, 1));
    auto p = f.Next();
    ASSERT_TRUE(p.ok());
    if (i + 1 == connect.size()) {
      ASSERT_TRUE(p->has_value()) << "the connect packet is whole";
      EXPECT_EQ(**p, connect);
    } else if (i + 1 < stream.size()) {
      EXPECT_FALSE(p->has_value()) << i;
    }
  }
  // The loop's last Next took the refuse packet, so the framing changes between packets. The new
  // packet is 2010 bytes long against a limit of 1000.
  f.Negotiated(true, 1000);
  f.Append(EncodeData(0, std::string(2000, 'x'), true));
  EXPECT_FALSE(f.Next().ok()) << "a packet beyond the SDU";
  PacketFramer junk;
  junk.Append(std::string("\x00\x02\x00\x00\x06\x00\x00\x00", 8));
  EXPECT_FALSE(junk.Next().ok());
}

}  // namespace
}  // namespace oranet
