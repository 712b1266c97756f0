// Feeds arbitrary bytes to the network driver's decoding as if a hostile server had sent them:
// the packet framer, every packet of the connection phase and of a conversation, the network
// services answer, and the replies of calls (set-up, login, describes, rows, errors) in any
// field version and cut into any pieces, with every fetched column read into a value. Nothing
// may crash, and no reply may grow past its bound. Seeds are kept as hex text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/seed_text.h"
#include "oci/zone.h"
#include "ocinet/reply.h"
#include "ocinet/values.h"
#include "oranet/ano.h"
#include "oranet/packet.h"
#include "oranet/packet_framer.h"
#include "oranet/ttc_constants.h"

namespace {

namespace ttc = oranet::ttc;

void ReadAll(ocinet::ReplyReader& reader, std::string_view bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    auto done = reader.Feed(bytes.substr(at, piece));
    if (!done.ok() || *done) break;
  }
  const ocinet::Reply& reply = reader.reply();
  // Every row costs at least its message code: no input may make more rows than it has bytes.
  FUZZ_CHECK(reply.rows.size() <= bytes.size());
  if (!reply.describe) return;
  for (const auto& row : reply.rows) {
    for (size_t i = 0; i < row.size() && i < reply.describe->columns.size(); ++i) {
      (void)ocinet::DecodeColumn(reply.describe->columns[i], row[i], *oci::Zone::UTC());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t raw_size) {
  std::string storage;
  const std::string_view in = fuzz::SeedBytes(raw, raw_size, &storage);
  const auto* data = reinterpret_cast<const uint8_t*>(in.data());
  const size_t size = in.size();
  if (size < 2) return 0;
  const uint8_t knobs = data[0];
  ttc::Dialect dialect;
  dialect.field_version = static_cast<uint8_t>(
      ttc::kFieldVersion12_1 + data[1] % (ttc::kFieldVersionMax - ttc::kFieldVersion12_1 + 1));
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t piece = 1 + (knobs >> 4) * 37;
  const bool end_of_request = knobs & 2;

  // The stream as packets, and each packet as the driver reads it.
  oranet::PacketFramer framer;
  framer.Negotiated(knobs & 1, 65535);
  ocinet::ReplyReader conversation(dialect, end_of_request);
  for (size_t at = 0; at < bytes.size(); at += piece) {
    framer.Append(bytes.substr(at, piece));
    while (true) {
      auto packet = framer.Next();
      if (!packet.ok() || !*packet) break;
      const std::string& p = **packet;
      switch (static_cast<oranet::PacketType>(static_cast<uint8_t>(p[4]))) {
        case oranet::PacketType::kAccept:
          (void)oranet::DecodeAccept(p);
          break;
        case oranet::PacketType::kRefuse:
          (void)oranet::DecodeRefuse(p);
          break;
        case oranet::PacketType::kRedirect:
          (void)oranet::DecodeRedirect(p);
          break;
        case oranet::PacketType::kMarker:
          (void)oranet::DecodeMarker(p);
          break;
        case oranet::PacketType::kData: {
          auto d = oranet::DecodeData(p);
          if (!d.ok()) break;
          if (auto na = oranet::DecodeNa(d->payload); na.ok()) {
            (void)oranet::CheckServerNaResponse(*na);
          }
          (void)conversation.Feed(d->payload);
          break;
        }
        default:
          break;
      }
    }
  }

  // The same bytes as the payload of one reply, for a fetch of a described cursor too.
  ocinet::ReplyReader whole(dialect, end_of_request, knobs & 4 ? 3 : 0);
  ReadAll(whole, bytes, piece);
  return 0;
}
