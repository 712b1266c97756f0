/*
 * Sends the negotiation messages through encoding and decoding and checks that the client accepts
 * a plain answer, reports a refusal with its ORA number and rejects damaged bytes. No network is
 * involved: each message is built by the same code that the two sides use.
 */
#include "oranet/ano.h"

#include <gtest/gtest.h>

namespace oranet {
namespace {

TEST(AnoTest, RequestAndResponseRoundTrip) {
  NaMessage req = ClientNaRequest(0x17700000, std::string(8, '\x01'));
  auto back = DecodeNa(EncodeNa(req));
  ASSERT_TRUE(back.ok()) << back.error().text();
  ASSERT_EQ(back->services.size(), 4u);
  EXPECT_EQ(back->services[0].service, kNaSupervisor);
  // The third supervisor sub-packet is the service list; index 2 of the services, used below, is
  // encryption.
  auto list = NaUb2ArrayOf(back->services[0].subpackets[2]);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->size(), 4u);
  EXPECT_EQ(*NaVersionOf(back->services[2].subpackets[0]), 0x17700000u);

  auto ok = DecodeNa(EncodeNa(ServerNaResponse(0x13000000, false)));
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(CheckServerNaResponse(*ok).ok());
}

TEST(AnoTest, RequiredEncryptionComesBackAsOra12660) {
  auto refused = DecodeNa(EncodeNa(ServerNaResponse(0x13000000, true)));
  ASSERT_TRUE(refused.ok());
  auto st = CheckServerNaResponse(*refused);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().text().find("ORA-12660"), std::string::npos) << st.error().text();
}

TEST(AnoTest, MalformedMessagesAreRejected) {
  std::string good = EncodeNa(ClientNaRequest(1, std::string(8, '\0')));
  std::string bad_magic = good;
  bad_magic[0] = 0;
  std::string bad_length = good;
  // Offset 5 is the low byte of the length that follows the four magic bytes, so the message now
  // announces one byte too many.
  bad_length[5] = static_cast<char>(bad_length[5] + 1);
  for (const std::string& s :
       {bad_magic, bad_length, good.substr(0, good.size() - 3), good + "x"}) {
    EXPECT_FALSE(DecodeNa(s).ok());
  }
}

}  // namespace
}  // namespace oranet
