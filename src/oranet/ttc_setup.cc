/*
 * Encodes and decodes the messages that open a conversation, and builds and inspects the
 * capability vectors and the data format description they carry. Lists end at a zero rather than
 * having a count, so the decoders must tell a real zero from the one a failed read returns. Sizes
 * from the peer are bounded, and the few values later steps depend on, the national character set
 * and the field version, are checked for presence before a message is accepted.
 */
#include "oranet/ttc_setup.h"

namespace oranet::ttc {
namespace {

constexpr size_t kMaxBanner = 48;  // with its terminating zero
constexpr size_t kMaxTypes = 1024;

// The list of data types up to its zero: (type, conversion type, representation, 0) entries;
// a response leaves out the last two of a type the server does not take (conversion type 0),
// which a request never lists.
void DecodeTypes(Reader& r, bool request, std::vector<DataTypeEntry>* types) {
  types->clear();
  while (r.ok()) {
    DataTypeEntry e;
    // A read past the end also gives 0 and leaves the loop, so callers must check r.ok() before
    // they trust the list.
    e.type = r.U16BE();
    if (e.type == 0) break;
    e.conv_type = r.U16BE();
    if (e.conv_type == 0 && request && r.ok()) r.Fail("data type request without a conversion");
    // Conversion type 0 ends the entry here; reading on would take the next type's number for a
    // representation.
    if (e.conv_type != 0) {
      e.representation = r.U16BE();
      if (r.U16BE() != 0 && r.ok()) r.Fail("data type entry with a non-zero fourth field");
    }
    // Tested before the entry is added, so 1024 entries pass and the next one fails.
    if (types->size() >= kMaxTypes && r.ok()) r.Fail("more than 1024 data types");
    types->push_back(e);
  }
}

}  // namespace

void Encode(const ProtocolRequest& m, Writer& w) {
  w.U8(kMsgProtocol);
  // Versions are single bytes closed by a zero, so the list cannot carry a version 0. The default
  // {6} gives 06 00 ahead of the driver name.
  for (uint8_t v : m.versions) w.U8(v);
  w.U8(0);
  w.Raw(m.driver_name);
  w.U8(0);
}

bool Decode(Reader& r, ProtocolRequest* m) {
  m->versions.clear();
  while (true) {
    uint8_t v = r.U8();
    // Must precede the zero test, or running out of bytes would look like the end of the list.
    if (!r.ok()) return false;
    if (v == 0) break;
    if (m->versions.size() >= 16) {
      r.Fail("protocol request with more than 16 versions");
      return false;
    }
    m->versions.push_back(v);
  }
  if (m->versions.empty()) {
    r.Fail("protocol request without a version");
    return false;
  }
  m->driver_name = r.NullTerminated(256);
  return r.ok();
}

void Encode(const ProtocolResponse& m, Writer& w) {
  w.U8(kMsgProtocol);
  w.U8(m.version);
  w.U8(0);
  // Cut to 47 bytes, because Decode looks for the terminating zero within 48.
  w.Raw(m.banner.substr(0, kMaxBanner - 1));
  w.U8(0);
  w.U16LE(m.charset);
  w.U8(m.flags);
  w.U16LE(0);  // no elements
  w.U16BE(static_cast<uint16_t>(m.fdo.size()));
  w.Raw(m.fdo);
  w.BytesWithLength(m.compile_caps);
  w.BytesWithLength(m.runtime_caps);
}

bool Decode(Reader& r, ProtocolResponse* m) {
  m->version = r.U8();
  r.U8();
  m->banner = r.NullTerminated(kMaxBanner);
  m->charset = r.U16LE();
  m->flags = r.U8();
  const uint16_t elements = r.U16LE();
  // Elements take five bytes apiece and are skipped unread: a count of 3 passes over 15 bytes.
  r.Raw(static_cast<size_t>(elements) * 5);
  const uint16_t fdo_length = r.U16BE();
  // Raw gives a view, so assign copies the bytes and `fdo` does not depend on the packet's buffer.
  m->fdo.assign(r.Raw(fdo_length));
  r.BytesWithLengthInto(&m->compile_caps);
  r.BytesWithLengthInto(&m->runtime_caps);
  // NcharsetOfFdo returns 0 when it cannot reach the national set, and a response without one is
  // refused. The r.ok() test keeps an earlier failure from being examined as data.
  if (r.ok() && NcharsetOfFdo(m->fdo) == 0) r.Fail("data format description too short");
  return r.ok();
}

void Encode(const DataTypesRequest& m, Writer& w) {
  w.U8(kMsgDataTypes);
  w.U16LE(m.charset);
  w.U16LE(m.ncharset);
  w.U8(m.encoding);
  w.BytesWithLength(m.compile_caps);
  w.BytesWithLength(m.runtime_caps);
  for (const auto& t : m.types) {
    w.U16BE(t.type);
    w.U16BE(t.conv_type);
    w.U16BE(t.representation);
    w.U16BE(0);
  }
  w.U16BE(0);
}

bool Decode(Reader& r, DataTypesRequest* m) {
  m->charset = r.U16LE();
  m->ncharset = r.U16LE();
  m->encoding = r.U8();
  r.BytesWithLengthInto(&m->compile_caps);
  r.BytesWithLengthInto(&m->runtime_caps);
  DecodeTypes(r, true, &m->types);
  // The vector must reach past index kCapFieldVersion, otherwise Cap would report field version 0.
  if (r.ok() && m->compile_caps.size() <= static_cast<size_t>(kCapFieldVersion)) {
    r.Fail("compile-time capabilities without a field version");
  }
  return r.ok();
}

void Encode(const DataTypesResponse& m, Writer& w) {
  w.U8(kMsgDataTypes);
  for (const auto& t : m.types) {
    w.U16BE(t.type);
    w.U16BE(t.conv_type);
    // Must mirror DecodeTypes: a refused type is four bytes long, an accepted one eight.
    if (t.conv_type != 0) {
      w.U16BE(t.representation);
      w.U16BE(0);
    }
  }
  w.U16BE(0);
}

bool Decode(Reader& r, DataTypesResponse* m) {
  DecodeTypes(r, false, &m->types);
  return r.ok();
}

std::string MakeFdo(uint16_t ncharset) {
  // Six header bytes, of which the last two (offsets 5 and 6, zero here) give the lengths of
  // tables that follow; then the character set part, whose bytes 3 and 4 hold the national set.
  std::string fdo(6 + 5, '\0');
  fdo[0] = 0x04;
  // High byte first: 2000 (0x07D0) puts 0x07 at offset 9 and 0xD0 at offset 10, the last of the 11
  // bytes.
  fdo[6 + 3] = static_cast<char>(ncharset >> 8);
  fdo[6 + 4] = static_cast<char>(ncharset & 0xff);
  return fdo;
}

uint16_t NcharsetOfFdo(const std::string& fdo) {
  if (fdo.size() < 7) return 0;
  // The two length bytes move the character set part. Zeros give 6; lengths 2 and 3 give 11, so
  // the set is at offsets 14 and 15 and at least 16 bytes are needed. The casts to unsigned keep
  // bytes above 0x7F from counting as negative.
  const size_t ix = 6 + static_cast<uint8_t>(fdo[5]) + static_cast<uint8_t>(fdo[6]);
  if (fdo.size() < ix + 5) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(fdo[ix + 3]) << 8 |
                               static_cast<uint8_t>(fdo[ix + 4]));
}

// Starts from zeros and fills in the announced bytes; the rest stay 0. DataTypesRequest's decoder
// and Cap address the vector by the same indexes.
std::string ServerCompileCaps(uint8_t field_version, bool end_of_request) {
  std::string caps(kCompileCapsSize, '\0');
  caps[kCapSqlVersion] = 6;
  caps[kCapLogonTypes] = static_cast<char>(kCapLogonO5 | kCapLogonO7 | 0x02 | 0x40 | 0x80);
  caps[kCapFieldVersion] = static_cast<char>(field_version);
  caps[kCapTtc1] = static_cast<char>(0x01 | 0x08 | 0x20);
  // Without end-of-request support the whole byte stays 0, including its 0x04 bit.
  if (end_of_request) caps[kCapTtc4] = static_cast<char>(0x04 | kCapTtc4EndOfRequest);
  return caps;
}

std::string ServerRuntimeCaps() {
  std::string caps(kRuntimeCapsSize, '\0');
  caps[kRuntimeCapCompat] = 2;
  caps[kRuntimeCapTtc] = static_cast<char>(0x01 | kRuntimeCapTtc32k);
  return caps;
}

}  // namespace oranet::ttc
