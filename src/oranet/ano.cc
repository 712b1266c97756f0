/*
 * Builds, encodes, decodes and checks the messages in which client and server settle on network
 * services. A sender makes a NaMessage with ClientNaRequest or ServerNaResponse and passes it to
 * EncodeNa; a receiver runs DecodeNa, which checks only the framing, and then the typed accessors
 * or CheckServerNaResponse, which check the meaning. Integers are big-endian throughout. The
 * functions share no state, and malformed input comes back as an error with one common prefix.
 */
#include "oranet/ano.h"

#include "oranet/ttc_reader.h"
#include "oranet/ttc_writer.h"

namespace oranet {
namespace {

// Magic number, total length, version, service count and flags: 13 bytes. EncodeNa must write its
// header in exactly these widths, or the announced length will be wrong.
constexpr size_t kHeaderSize = 4 + 2 + 4 + 2 + 1;

std::string ServiceName(uint16_t service) {
  switch (service) {
    case kNaAuthentication:
      return "authentication";
    case kNaEncryption:
      return "encryption";
    case kNaIntegrity:
      return "data integrity";
    case kNaSupervisor:
      return "supervisor";
  }
  return "service " + std::to_string(service);
}

base::Error Bad(std::string what) {
  return base::Error::New("malformed network services negotiation: " + what);
}

}  // namespace

NaSubPacket NaSubPacket::Version(uint32_t version) {
  std::string v;
  Writer(&v).U32BE(version);
  return NaSubPacket{kNaVersion, std::move(v)};
}

NaSubPacket NaSubPacket::Status(uint16_t status) {
  std::string v;
  Writer(&v).U16BE(status);
  return NaSubPacket{kNaStatus, std::move(v)};
}

NaSubPacket NaSubPacket::Ub1(uint8_t b) { return NaSubPacket{kNaUb1, std::string(1, char(b))}; }

NaSubPacket NaSubPacket::Ub2(uint16_t u) {
  std::string v;
  Writer(&v).U16BE(u);
  return NaSubPacket{kNaUb2, std::move(v)};
}

NaSubPacket NaSubPacket::Raw(std::string bytes) { return NaSubPacket{kNaRaw, std::move(bytes)}; }

NaSubPacket NaSubPacket::Text(std::string text) { return NaSubPacket{kNaString, std::move(text)}; }

// An array has no sub-packet type of its own: it travels as raw bytes that begin with the magic
// number, the element type and a 32-bit count. Four values take 4 + 2 + 4 + 8 = 18 bytes.
// NaUb2ArrayOf reads the same layout back.
NaSubPacket NaSubPacket::Ub2Array(const std::vector<uint16_t>& values) {
  std::string v;
  Writer w(&v);
  w.U32BE(kNaMagic);
  w.U16BE(kNaUb2);
  w.U32BE(static_cast<uint32_t>(values.size()));
  for (uint16_t x : values) w.U16BE(x);
  return NaSubPacket{kNaRaw, std::move(v)};
}

std::string EncodeNa(const NaMessage& m) {
  // The services are encoded first because the header, which goes in front, holds the total
  // length.
  std::string body;
  Writer b(&body);
  for (const auto& s : m.services) {
    b.U16BE(s.service);
    b.U16BE(static_cast<uint16_t>(s.subpackets.size()));
    b.U32BE(s.error);
    for (const auto& p : s.subpackets) {
      // Lengths and counts are 16 bits wide on the wire, so the whole message has to stay below
      // 65536 bytes to be decoded again.
      b.U16BE(static_cast<uint16_t>(p.value.size()));
      b.U16BE(p.type);
      b.Raw(p.value);
    }
  }
  std::string out;
  Writer w(&out);
  w.U32BE(kNaMagic);
  w.U16BE(static_cast<uint16_t>(kHeaderSize + body.size()));
  w.U32BE(m.version);
  w.U16BE(static_cast<uint16_t>(m.services.size()));
  w.U8(m.flags);
  w.Raw(body);
  return out;
}

// Reads a group of fields and then asks the reader once whether they were all present, so values
// read before that check must not be relied on.
base::Result<NaMessage> DecodeNa(std::string_view bytes) {
  Reader r(bytes);
  if (r.U32BE() != kNaMagic || !r.ok()) return Bad("no magic number");
  const uint16_t length = r.U16BE();
  NaMessage m;
  m.version = r.U32BE();
  const uint16_t count = r.U16BE();
  m.flags = r.U8();
  if (!r.ok()) return Bad(r.error());
  // The announced length includes the header, so a message without services announces 13.
  if (length != bytes.size()) {
    return Bad(std::to_string(bytes.size()) + " bytes announced as " + std::to_string(length));
  }
  if (count > 8) return Bad(std::to_string(count) + " services");
  for (uint16_t i = 0; i < count; ++i) {
    NaService s;
    s.service = r.U16BE();
    const uint16_t parts = r.U16BE();
    s.error = r.U32BE();
    // Checked before the loop, since a truncated message is noticed only after it: the limit
    // bounds the work done on a count that the bytes do not back up.
    if (parts > 64)
      return Bad(ServiceName(s.service) + " with " + std::to_string(parts) + " sub-packets");
    for (uint16_t j = 0; j < parts; ++j) {
      NaSubPacket p;
      const uint16_t size = r.U16BE();
      p.type = r.U16BE();
      p.value.assign(r.Raw(size));
      s.subpackets.push_back(std::move(p));
    }
    // Must come before the service is stored, so a half-read one never reaches the caller.
    if (!r.ok()) return Bad(r.error());
    m.services.push_back(std::move(s));
  }
  if (!r.AtEnd()) return Bad(std::to_string(r.remaining()) + " bytes after the services");
  return m;
}

base::Result<uint32_t> NaVersionOf(const NaSubPacket& p) {
  if (p.type != kNaVersion || p.value.size() != 4) return Bad("expected a version");
  return Reader(p.value).U32BE();
}

base::Result<uint16_t> NaStatusOf(const NaSubPacket& p) {
  if (p.type != kNaStatus || p.value.size() != 2) return Bad("expected a status");
  return Reader(p.value).U16BE();
}

base::Result<std::vector<uint16_t>> NaUb2ArrayOf(const NaSubPacket& p) {
  Reader r(p.value);
  // The order of the conditions is the order of the reads: type first, then the magic number, then
  // the element type.
  if (p.type != kNaRaw || r.U32BE() != kNaMagic || r.U16BE() != kNaUb2) {
    return Bad("expected an array");
  }
  const uint32_t n = r.U32BE();
  // The count is widened before doubling and compared with the bytes left, so the loop below
  // cannot run past the data: a count of 4 needs exactly 8 bytes.
  if (!r.ok() || r.remaining() != static_cast<size_t>(n) * 2) return Bad("array length");
  std::vector<uint16_t> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back(r.U16BE());
  return out;
}

// The supervisor comes first and lists the four services, itself included; each service opens with
// its version. For encryption and integrity, the one-byte raw value offers no driver.
NaMessage ClientNaRequest(uint32_t version, std::string cid) {
  NaMessage m;
  m.version = version;
  m.services.push_back(
      {kNaSupervisor,
       0,
       {NaSubPacket::Version(version), NaSubPacket::Raw(std::move(cid)),
        NaSubPacket::Ub2Array({kNaAuthentication, kNaEncryption, kNaIntegrity, kNaSupervisor})}});
  m.services.push_back(
      {kNaAuthentication,
       0,
       {NaSubPacket::Version(version), NaSubPacket::Ub2(kNaClientServer),
        NaSubPacket::Status(kNaAuthNotRequired), NaSubPacket::Ub1(2), NaSubPacket::Text("tcps")}});
  m.services.push_back(
      {kNaEncryption, 0, {NaSubPacket::Version(version), NaSubPacket::Raw(std::string(1, '\0'))}});
  m.services.push_back(
      {kNaIntegrity, 0, {NaSubPacket::Version(version), NaSubPacket::Raw(std::string(1, '\0'))}});
  return m;
}

NaMessage ServerNaResponse(uint32_t version, bool encryption_required) {
  NaMessage m;
  m.version = version;
  m.services.push_back(
      {kNaSupervisor,
       0,
       {NaSubPacket::Version(version), NaSubPacket::Status(kNaSupervisorOk),
        NaSubPacket::Ub2Array({kNaAuthentication, kNaEncryption, kNaIntegrity, kNaSupervisor})}});
  m.services.push_back(
      {kNaAuthentication, 0, {NaSubPacket::Version(version), NaSubPacket::Status(kNaAuthDontUse)}});
  if (encryption_required) {
    // A refusal has the error number in the service header and no sub-packets, which is why
    // CheckServerNaResponse looks at the error before it counts sub-packets.
    m.services.push_back({kNaEncryption, 12660, {}});
  } else {
    m.services.push_back({kNaEncryption, 0, {NaSubPacket::Version(version), NaSubPacket::Ub1(0)}});
  }
  m.services.push_back({kNaIntegrity, 0, {NaSubPacket::Version(version), NaSubPacket::Ub1(0)}});
  return m;
}

base::Status CheckServerNaResponse(const NaMessage& response) {
  for (const auto& s : response.services) {
    // Comes before the switch, so a refusal is reported with its ORA number even for a service
    // that the switch does not know.
    if (s.error != 0) {
      return base::Error::New("the server's " + ServiceName(s.service) +
                              " service refused the negotiation: ORA-" + std::to_string(s.error));
    }
    switch (s.service) {
      case kNaSupervisor: {
        // The exact count makes the indexes 1 and 2 below valid.
        if (s.subpackets.size() != 3) return Bad("supervisor answer");
        auto status = NaStatusOf(s.subpackets[1]);
        if (!status.ok()) return status.error();
        if (*status != kNaSupervisorOk) return Bad("supervisor status");
        // The list only has to be well formed; its entries are not compared with the request.
        if (auto list = NaUb2ArrayOf(s.subpackets[2]); !list.ok()) return list.error();
        break;
      }
      case kNaAuthentication: {
        // Extra sub-packets are accepted here, unlike for the other services; only the status
        // decides.
        if (s.subpackets.size() < 2) return Bad("authentication answer");
        auto status = NaStatusOf(s.subpackets[1]);
        if (!status.ok()) return status.error();
        if (*status != kNaAuthDontUse) return Bad("authentication status");
        break;
      }
      case kNaEncryption:
      case kNaIntegrity:
        // The second sub-packet names the chosen driver and must be 0, since this client has none
        // to run.
        if (s.subpackets.size() != 2 || s.subpackets[1].type != kNaUb1 ||
            s.subpackets[1].value != std::string(1, '\0')) {
          return Bad(ServiceName(s.service) + " answer chose a driver");
        }
        break;
      default:
        return Bad("unknown " + ServiceName(s.service));
    }
  }
  return base::OkStatus();
}

}  // namespace oranet
