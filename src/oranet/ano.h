// The network services negotiation ("advanced networking option") that follows an accept:
// the client lists what it offers for authentication, encryption and data integrity, the
// server answers with what it chose for each service, or an Oracle error number in a service's
// header when it cannot go on (ORA-12660 when it requires encryption the client declines).
// Messages are a header and services made of typed sub-packets; encoding and decoding are
// pure functions and check every length against the bytes present.
#ifndef ORANET_ANO_H_
#define ORANET_ANO_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace oranet {

// Services.
constexpr uint16_t kNaAuthentication = 1;
constexpr uint16_t kNaEncryption = 2;
constexpr uint16_t kNaIntegrity = 3;
constexpr uint16_t kNaSupervisor = 4;

// Sub-packet types.
constexpr uint16_t kNaString = 0;
constexpr uint16_t kNaRaw = 1;
constexpr uint16_t kNaUb1 = 2;
constexpr uint16_t kNaUb2 = 3;
constexpr uint16_t kNaVersion = 5;
constexpr uint16_t kNaStatus = 6;

constexpr uint32_t kNaMagic = 0xdeadbeef;
// Status values.
constexpr uint16_t kNaSupervisorOk = 0x001f;
constexpr uint16_t kNaAuthNotRequired = 0xfcff;
constexpr uint16_t kNaAuthDontUse = 0xfbff;
constexpr uint16_t kNaClientServer = 0xe0e1;

struct NaSubPacket {
  uint16_t type = kNaRaw;
  std::string value;

  static NaSubPacket Version(uint32_t version);
  static NaSubPacket Status(uint16_t status);
  static NaSubPacket Ub1(uint8_t v);
  static NaSubPacket Ub2(uint16_t v);
  static NaSubPacket Raw(std::string bytes);
  static NaSubPacket Text(std::string text);
  static NaSubPacket Ub2Array(const std::vector<uint16_t>& values);
};

struct NaService {
  uint16_t service = 0;
  uint32_t error = 0;  // an Oracle error number; 0 when the service agrees
  std::vector<NaSubPacket> subpackets;
};

struct NaMessage {
  uint32_t version = 0;
  uint8_t flags = 0;
  std::vector<NaService> services;
};

std::string EncodeNa(const NaMessage& message);
base::Result<NaMessage> DecodeNa(std::string_view bytes);

// What a sub-packet holds, checked against its type; errors name the service.
base::Result<uint32_t> NaVersionOf(const NaSubPacket& p);
base::Result<uint16_t> NaStatusOf(const NaSubPacket& p);
base::Result<std::vector<uint16_t>> NaUb2ArrayOf(const NaSubPacket& p);

// The request of a client that has no encryption or integrity drivers (and only the TLS
// authentication adapter), as Oracle's thin clients send it; `cid` is the 8-byte
// connection id.
NaMessage ClientNaRequest(uint32_t version, std::string cid);

// The server's answer to such a request: no authentication adapter, no encryption and no
// integrity; with `encryption_required`, the encryption service carries ORA-12660.
NaMessage ServerNaResponse(uint32_t version, bool encryption_required);

// Checks a server's answer as a client without drivers reads it: a service error comes back as
// "ORA-nnnnn" in the error's text.
base::Status CheckServerNaResponse(const NaMessage& response);

}  // namespace oranet

#endif  // ORANET_ANO_H_
