// The 12-byte frame header of the wire protocol and its constants: version, frame types, flags,
// Go Away codes and the initial stream window. A Header is a plain value; no locking needed.
#ifndef YAMUX_HEADER_H_
#define YAMUX_HEADER_H_

#include <array>
#include <cstdint>
#include <string>

namespace yamux {

inline constexpr uint8_t kProtoVersion = 0;
inline constexpr size_t kHeaderSize = 12;

// Frame types.
inline constexpr uint8_t kTypeData = 0;
inline constexpr uint8_t kTypeWindowUpdate = 1;
inline constexpr uint8_t kTypePing = 2;
inline constexpr uint8_t kTypeGoAway = 3;

// Flag bits.
inline constexpr uint16_t kFlagSYN = 1;
inline constexpr uint16_t kFlagACK = 2;
inline constexpr uint16_t kFlagFIN = 4;
inline constexpr uint16_t kFlagRST = 8;

// Go Away reason codes.
inline constexpr uint32_t kGoAwayNormal = 0;
inline constexpr uint32_t kGoAwayProtoErr = 1;
inline constexpr uint32_t kGoAwayInternalErr = 2;

// Every stream starts with this receive and send window on both sides.
inline constexpr uint32_t kInitialStreamWindow = 262144;

// Ids at or above this value are never used.
inline constexpr uint32_t kMaxStreamID = 0xFFFFFFFE;

// One frame header: version, type, flags, stream id and length, big-endian on the wire.
class Header {
 public:
  Header() { bytes_.fill(0); }
  // A header with version 0 and the given fields.
  static Header Encode(uint8_t type, uint16_t flags, uint32_t stream_id, uint32_t length);
  // The header held by the first 12 bytes at `p`.
  static Header FromBytes(const uint8_t* p);

  uint8_t Version() const { return bytes_[0]; }
  uint8_t MsgType() const { return bytes_[1]; }
  uint16_t Flags() const { return static_cast<uint16_t>(bytes_[2] << 8 | bytes_[3]); }
  uint32_t StreamID() const { return Get32(4); }
  uint32_t Length() const { return Get32(8); }
  // "Vsn:%d Type:%d Flags:%d StreamID:%d Length:%d".
  std::string String() const;

  const uint8_t* data() const { return bytes_.data(); }

 private:
  uint32_t Get32(int at) const {
    return uint32_t{bytes_[at]} << 24 | uint32_t{bytes_[at + 1]} << 16 |
           uint32_t{bytes_[at + 2]} << 8 | uint32_t{bytes_[at + 3]};
  }
  std::array<uint8_t, kHeaderSize> bytes_;
};

}  // namespace yamux

#endif  // YAMUX_HEADER_H_
