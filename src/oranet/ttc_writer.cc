/*
 * Appends protocol values to the output string, building the wider encodings from U8 and Raw.
 * Integers take the smallest permitted width, and byte strings switch from a one-byte length to
 * chunks once they outgrow it. Nothing is buffered or reported, so the order of calls is the order
 * of the bytes.
 */
#include "oranet/ttc_writer.h"

namespace oranet {
namespace {

// Largest length a byte string carries in its one-byte prefix; 253 to 255 are indicators.
constexpr size_t kMaxShortLength = 252;
constexpr uint8_t kLongLengthIndicator = 254;
// Chunk size of long byte strings, as Oracle's own clients write them.
constexpr size_t kChunkSize = 65536;

}  // namespace

void Writer::U16BE(uint16_t v) {
  U8(static_cast<uint8_t>(v >> 8));
  U8(static_cast<uint8_t>(v));
}

void Writer::U16LE(uint16_t v) {
  U8(static_cast<uint8_t>(v));
  U8(static_cast<uint8_t>(v >> 8));
}

void Writer::U32BE(uint32_t v) {
  U16BE(static_cast<uint16_t>(v >> 16));
  U16BE(static_cast<uint16_t>(v));
}

void Writer::U64BE(uint64_t v) {
  U32BE(static_cast<uint32_t>(v >> 32));
  U32BE(static_cast<uint32_t>(v));
}

// Widths of 3, 5, 6 and 7 bytes do not occur: 70000 (0x011170) is padded to four and goes out as
// 04 00 01 11 70.
void Writer::Universal(uint64_t v) {
  if (v == 0) {
    U8(0);
  } else if (v <= 0xff) {
    U8(1);
    U8(static_cast<uint8_t>(v));
  } else if (v <= 0xffff) {
    U8(2);
    U16BE(static_cast<uint16_t>(v));
  } else if (v <= 0xffffffff) {
    U8(4);
    U32BE(static_cast<uint32_t>(v));
  } else {
    U8(8);
    U64BE(v);
  }
}

void Writer::SB4(int32_t v) { SB8(v); }

void Writer::SB8(int64_t v) {
  const uint8_t sign = v < 0 ? 0x80 : 0;
  // Negating in unsigned arithmetic is defined for the smallest int64_t too, where -v would
  // overflow; its magnitude is 2^63. As an example, -300 gives 82 01 2C.
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  if (magnitude == 0) {
    U8(0);
  } else if (magnitude <= 0xff) {
    U8(1 | sign);
    U8(static_cast<uint8_t>(magnitude));
  } else if (magnitude <= 0xffff) {
    U8(2 | sign);
    U16BE(static_cast<uint16_t>(magnitude));
  } else if (magnitude <= 0xffffffff) {
    U8(4 | sign);
    U32BE(static_cast<uint32_t>(magnitude));
  } else {
    U8(8 | sign);
    U64BE(magnitude);
  }
}

void Writer::BytesWithLength(std::string_view bytes) {
  if (bytes.size() <= kMaxShortLength) {
    U8(static_cast<uint8_t>(bytes.size()));
    Raw(bytes);
    return;
  }
  U8(kLongLengthIndicator);
  // A string of 253 bytes becomes FE, 01 FD, the bytes, then 00. Longer ones repeat length and
  // bytes for every 65536.
  while (!bytes.empty()) {
    std::string_view chunk = bytes.substr(0, kChunkSize);
    UB4(static_cast<uint32_t>(chunk.size()));
    Raw(chunk);
    bytes.remove_prefix(chunk.size());
  }
  // This zero chunk length marks the end, so the total is not announced.
  UB4(0);
}

void Writer::KeyValue(std::string_view key, std::string_view value, uint32_t flags) {
  UB4(static_cast<uint32_t>(key.size()));
  // Written even for an empty key, as one zero byte, whereas an empty value leaves just its zero
  // length.
  BytesWithLength(key);
  UB4(static_cast<uint32_t>(value.size()));
  if (!value.empty()) BytesWithLength(value);
  UB4(flags);
}

}  // namespace oranet
