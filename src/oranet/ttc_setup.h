// The messages that open a two-task conversation: protocol negotiation (driver name; server
// banner, character set and capabilities), data type negotiation (character sets, capability
// vectors, the list of types and their representations) and the field version both ends then
// use. Encode functions write a whole message, its type byte first; Decode functions read
// what follows the type byte and return false (the reader says why) on a malformed message.
// Plain values; pure functions.
#ifndef ORANET_TTC_SETUP_H_
#define ORANET_TTC_SETUP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "oranet/ttc_constants.h"
#include "oranet/ttc_reader.h"
#include "oranet/ttc_writer.h"

namespace oranet::ttc {

// The layout choices both ends agree on during the set-up.
struct Dialect {
  uint8_t field_version = kFieldVersion19_1;
};

struct ProtocolRequest {
  std::vector<uint8_t> versions{6};  // protocol versions the client speaks, newest first
  std::string driver_name;
};

struct ProtocolResponse {
  uint8_t version = 6;
  std::string banner;  // up to 47 bytes
  uint16_t charset = kCharsetUtf8;
  uint8_t flags = 0;
  std::string fdo;  // the server's data format description; carries the national charset
  std::string compile_caps;
  std::string runtime_caps;
};

struct DataTypeEntry {
  uint16_t type = 0;
  uint16_t conv_type = 0;  // 0 in a response: the server does not take the type
  uint16_t representation = 0;
};

struct DataTypesRequest {
  uint16_t charset = kCharsetUtf8;
  uint16_t ncharset = kCharsetUtf8;
  uint8_t encoding = kEncodingMultiByte | kEncodingConvLength;
  std::string compile_caps;
  std::string runtime_caps;
  std::vector<DataTypeEntry> types;
};

struct DataTypesResponse {
  std::vector<DataTypeEntry> types;
};

void Encode(const ProtocolRequest& m, Writer& w);
bool Decode(Reader& r, ProtocolRequest* m);
void Encode(const ProtocolResponse& m, Writer& w);
bool Decode(Reader& r, ProtocolResponse* m);
void Encode(const DataTypesRequest& m, Writer& w);
bool Decode(Reader& r, DataTypesRequest* m);
void Encode(const DataTypesResponse& m, Writer& w);
bool Decode(Reader& r, DataTypesResponse* m);

// A data format description that announces `ncharset` as the national character set.
std::string MakeFdo(uint16_t ncharset);
// The national character set a data format description announces; 0 when it is too short.
uint16_t NcharsetOfFdo(const std::string& fdo);

// Compile-time capabilities of a server that speaks `field_version`, with end-of-request
// support announced when `end_of_request`.
std::string ServerCompileCaps(uint8_t field_version, bool end_of_request);
std::string ServerRuntimeCaps();
// The capability byte at `index`, 0 beyond the vector.
inline uint8_t Cap(const std::string& caps, int index) {
  return index < static_cast<int>(caps.size()) ? static_cast<uint8_t>(caps[index]) : 0;
}

}  // namespace oranet::ttc

#endif  // ORANET_TTC_SETUP_H_
